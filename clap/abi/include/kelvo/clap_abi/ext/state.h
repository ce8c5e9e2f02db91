/*
 * Saves and restores a plug-in's state through host byte streams, and lets the plug-in mark its
 * state as changed.
 */
#pragma once

#include "clap/abi/include/kelvo/clap_abi/host.h"
#include "clap/abi/include/kelvo/clap_abi/plugin.h"
#include "clap/abi/include/kelvo/clap_abi/stream.h"

namespace kelvo::clap {

inline constexpr char kExtState[] = "clap.state";

struct PluginState {
    bool (*save)(const Plugin* plugin, const OutputStream* stream);
    bool (*load)(const Plugin* plugin, const InputStream* stream);
};

struct HostState {
    void (*markDirty)(const Host* host);
};

} // namespace kelvo::clap
