/*
 * Lets a plug-in ask the host whether the calling thread is its main or its audio thread.
 */
#pragma once

#include "clap/abi/include/kelvo/clap_abi/host.h"

namespace kelvo::clap {

inline constexpr char kExtThreadCheck[] = "clap.thread-check";

struct HostThreadCheck {
    bool (*isMainThread)(const Host* host);
    bool (*isAudioThread)(const Host* host);
};

} // namespace kelvo::clap
