#pragma once
// A plug-in's editor open in a host window, the way a host opens one through
// the gui extension: create (x11, embedded), scale, size, set_parent, show; and
// destroy at the end. The host's timers and descriptors are served by pump().

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include <kelvo/clap_abi/all.h>

#include "tools/clap-host/include/kelvo/clap_host/HostWindow.h"
#include "tools/clap-host/include/kelvo/clap_host/Instance.h"

namespace kelvo::clap::host {

class EditorSession {
public:
    // Null, with a reason, when the plug-in has no gui or refuses one. The
    // host window follows the editor's size, and its request_resize.
    static std::unique_ptr<EditorSession> open(Instance& instance, HostWindow& window, std::string& error,
                                               double scale = 0.0);
    ~EditorSession(); // gui destroy
    EditorSession(const EditorSession&) = delete;
    EditorSession& operator=(const EditorSession&) = delete;

    const PluginGui& gui() const noexcept { return gui_; }
    const Plugin* plugin() const noexcept { return instance_.plugin(); }
    std::pair<std::uint32_t, std::uint32_t> size() const;
    // a user resizing the host window: adjust_size, set_size, then the window
    // takes the size the editor took; returns that size
    std::pair<std::uint32_t, std::uint32_t> resize(std::uint32_t width, std::uint32_t height);

    // Serves the plug-in's timers, descriptors and callbacks for ms milliseconds.
    void pump(int ms);
    // Input through XTest at window coordinates, with the host served meanwhile.
    void drag(int x0, int y0, int x1, int y1, int steps = 12);
    void press(int x, int y);
    void release();
    void wheel(int x, int y, int notches);

private:
    EditorSession(Instance& instance, HostWindow& window, const PluginGui& gui)
        : instance_(instance), window_(window), gui_(gui)
    {}
    Instance& instance_;
    HostWindow& window_;
    const PluginGui& gui_;
};

} // namespace kelvo::clap::host
