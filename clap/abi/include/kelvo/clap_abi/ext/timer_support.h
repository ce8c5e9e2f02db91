/*
 * Lets a plug-in have the host call onTimer on its main thread every periodMs milliseconds, under
 * an id the host hands out.
 */
#pragma once

#include <cstdint>

#include "clap/abi/include/kelvo/clap_abi/host.h"
#include "clap/abi/include/kelvo/clap_abi/id.h"
#include "clap/abi/include/kelvo/clap_abi/plugin.h"

namespace kelvo::clap {

inline constexpr char kExtTimerSupport[] = "clap.timer-support";

struct PluginTimerSupport {
    void (*onTimer)(const Plugin* plugin, Id timerId);
};

struct HostTimerSupport {
    // The host writes the new timer's id through timerId; false means no timer was made.
    bool (*registerTimer)(const Host* host, std::uint32_t periodMs, Id* timerId);
    bool (*unregisterTimer)(const Host* host, Id timerId);
};

} // namespace kelvo::clap
