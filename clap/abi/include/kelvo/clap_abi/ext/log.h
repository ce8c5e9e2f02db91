/*
 * Lets a plug-in write text messages into the host's log, each tagged with one of the severities 0
 * to 6 below.
 */
#pragma once

#include <cstdint>

#include "clap/abi/include/kelvo/clap_abi/host.h"

namespace kelvo::clap {

inline constexpr char kExtLog[] = "clap.log";

using LogSeverity = std::int32_t;
inline constexpr LogSeverity kLogDebug = 0;
inline constexpr LogSeverity kLogInfo = 1;
inline constexpr LogSeverity kLogWarning = 2;
inline constexpr LogSeverity kLogError = 3;
inline constexpr LogSeverity kLogFatal = 4;
inline constexpr LogSeverity kLogHostMisbehaving = 5;
inline constexpr LogSeverity kLogPluginMisbehaving = 6;

// message is a zero-terminated text passed for the duration of the call.
struct HostLog {
    void (*log)(const Host* host, LogSeverity severity, const char* message);
};

} // namespace kelvo::clap
