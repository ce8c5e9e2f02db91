#pragma once

#include <cstdint>

#include "../host.h"
#include "../id.h"
#include "../plugin.h"

namespace kelvo::clap {

inline constexpr char kExtTimerSupport[] = "clap.timer-support";

struct PluginTimerSupport {
    void (*onTimer)(const Plugin* plugin, Id timerId);
};

struct HostTimerSupport {
    bool (*registerTimer)(const Host* host, std::uint32_t periodMs, Id* timerId);
    bool (*unregisterTimer)(const Host* host, Id timerId);
};

} // namespace kelvo::clap
