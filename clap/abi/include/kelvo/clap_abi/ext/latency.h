#pragma once

#include <cstdint>

#include "../host.h"
#include "../plugin.h"

namespace kelvo::clap {

inline constexpr char kExtLatency[] = "clap.latency";

struct PluginLatency {
    std::uint32_t (*get)(const Plugin* plugin);  // in samples
};

struct HostLatency {
    void (*changed)(const Host* host);
};

} // namespace kelvo::clap
