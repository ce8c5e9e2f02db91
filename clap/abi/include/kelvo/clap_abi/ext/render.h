/*
 * Tells a plug-in whether it renders in real time or offline, and lets it say it cannot run
 * offline.
 */
#pragma once

#include <cstdint>

#include "clap/abi/include/kelvo/clap_abi/plugin.h"

namespace kelvo::clap {

inline constexpr char kExtRender[] = "clap.render";

using RenderMode = std::int32_t;
inline constexpr RenderMode kRenderRealtime = 0;
inline constexpr RenderMode kRenderOffline = 1;

// set returns false for a mode the plug-in does not accept.
struct PluginRender {
    bool (*hasHardRealtimeRequirement)(const Plugin* plugin);
    bool (*set)(const Plugin* plugin, RenderMode mode);
};

} // namespace kelvo::clap
