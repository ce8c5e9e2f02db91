#pragma once

#include <cstdint>

namespace kelvo::clap {

// One audio port's channels for one process call. Exactly one of the two
// pointer arrays is set; bit n of constantMask says channel n holds one value.
struct AudioBuffer {
    float** data32;
    double** data64;
    std::uint32_t channelCount;
    std::uint32_t latency;
    std::uint64_t constantMask;
};

} // namespace kelvo::clap
