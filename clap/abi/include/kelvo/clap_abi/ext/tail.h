#pragma once

#include <cstdint>

#include "clap/abi/include/kelvo/clap_abi/host.h"
#include "clap/abi/include/kelvo/clap_abi/plugin.h"

namespace kelvo::clap {

inline constexpr char kExtTail[] = "clap.tail";

// A tail this long or longer means one that never ends.
inline constexpr std::uint32_t kInfiniteTail = 0x7FFFFFFFu;

struct PluginTail {
    std::uint32_t (*get)(const Plugin* plugin); // in samples
};

struct HostTail {
    void (*changed)(const Host* host);
};

} // namespace kelvo::clap
