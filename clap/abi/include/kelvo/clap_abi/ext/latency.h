/*
 * Lets the host ask for the plug-in's processing latency and be told through HostLatency::changed
 * that it moved.
 */
#pragma once

#include <cstdint>

#include "clap/abi/include/kelvo/clap_abi/host.h"
#include "clap/abi/include/kelvo/clap_abi/plugin.h"

namespace kelvo::clap {

inline constexpr char kExtLatency[] = "clap.latency";

struct PluginLatency {
    std::uint32_t (*get)(const Plugin* plugin); // in samples
};

struct HostLatency {
    void (*changed)(const Host* host);
};

} // namespace kelvo::clap
