#pragma once
// 32-bit xorshift noise (shifts 13, 17, 5); stages seed it with fixed constants.

#include <cstdint>

namespace kelvo {

struct XorShift32 {
    std::uint32_t s = 1u;

    std::uint32_t next()
    {
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return s;
    }

    // Uniform in [-1, 1).
    float nextBipolar() { return static_cast<float>(next() >> 8) * (1.0f / 8388608.0f) - 1.0f; }

    // Uniform in [0, 1).
    float nextUnit() { return static_cast<float>(next() >> 8) * (1.0f / 16777216.0f); }
};

// A four-character code read big-endian, the first character in the top byte.
constexpr std::uint32_t fourCC(const char (&c)[5])
{
    return (static_cast<std::uint32_t>(static_cast<unsigned char>(c[0])) << 24)
        | (static_cast<std::uint32_t>(static_cast<unsigned char>(c[1])) << 16)
        | (static_cast<std::uint32_t>(static_cast<unsigned char>(c[2])) << 8)
        | static_cast<std::uint32_t>(static_cast<unsigned char>(c[3]));
}

} // namespace kelvo
