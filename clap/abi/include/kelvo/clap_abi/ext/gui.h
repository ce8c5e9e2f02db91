/*
 * Declares the editor-window interface between plug-in and host. The host asks which window API
 * the plug-in supports, creates the gui, sets scale and parent, negotiates size and shows or hides
 * it; the plug-in in turn asks the host to resize, show or hide through HostGui. Window carries a
 * native handle whose meaning depends on its api text, so only the union member that matches api
 * may be read.
 */
#pragma once

#include <cstdint>

#include "clap/abi/include/kelvo/clap_abi/host.h"
#include "clap/abi/include/kelvo/clap_abi/plugin.h"

namespace kelvo::clap {

inline constexpr char kExtGui[] = "clap.gui";

inline constexpr char kWindowApiWin32[] = "win32";
inline constexpr char kWindowApiCocoa[] = "cocoa";
inline constexpr char kWindowApiX11[] = "x11";
inline constexpr char kWindowApiWayland[] = "wayland";

// api is one of the kWindowApi texts and decides which union member holds the handle; x11 is a
// window number rather than a pointer.
struct Window {
    const char* api;
    union {
        void* cocoa;
        unsigned long x11;
        void* win32;
        void* ptr;
    };
};

// When preserveAspectRatio is set, width over height should stay aspectRatioWidth to
// aspectRatioHeight.
struct GuiResizeHints {
    bool canResizeHorizontally;
    bool canResizeVertically;
    bool preserveAspectRatio;
    std::uint32_t aspectRatioWidth;
    std::uint32_t aspectRatioHeight;
};

// adjustSize rounds a proposed size to one the plug-in can take, in place; setParent embeds the
// gui in a host window.
struct PluginGui {
    bool (*isApiSupported)(const Plugin* plugin, const char* api, bool isFloating);
    bool (*getPreferredApi)(const Plugin* plugin, const char** api, bool* isFloating);
    bool (*create)(const Plugin* plugin, const char* api, bool isFloating);
    void (*destroy)(const Plugin* plugin);
    bool (*setScale)(const Plugin* plugin, double scale);
    bool (*getSize)(const Plugin* plugin, std::uint32_t* width, std::uint32_t* height);
    bool (*canResize)(const Plugin* plugin);
    bool (*getResizeHints)(const Plugin* plugin, GuiResizeHints* hints);
    bool (*adjustSize)(const Plugin* plugin, std::uint32_t* width, std::uint32_t* height);
    bool (*setSize)(const Plugin* plugin, std::uint32_t width, std::uint32_t height);
    bool (*setParent)(const Plugin* plugin, const Window* window);
    bool (*setTransient)(const Plugin* plugin, const Window* window);
    void (*suggestTitle)(const Plugin* plugin, const char* title);
    bool (*show)(const Plugin* plugin);
    bool (*hide)(const Plugin* plugin);
};

// closed tells the host the plug-in closed its own window; wasDestroyed says whether the gui
// itself is gone.
struct HostGui {
    void (*resizeHintsChanged)(const Host* host);
    bool (*requestResize)(const Host* host, std::uint32_t width, std::uint32_t height);
    bool (*requestShow)(const Host* host);
    bool (*requestHide)(const Host* host);
    void (*closed)(const Host* host, bool wasDestroyed);
};

} // namespace kelvo::clap
