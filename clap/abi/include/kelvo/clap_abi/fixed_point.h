#pragma once
// Musical and clock positions travel as 64-bit fixed point with 31 fraction bits.

#include <cstdint>

namespace kelvo::clap {

using BeatTime = std::int64_t;
using SecTime = std::int64_t;

inline constexpr std::int64_t kBeatTimeFactor = std::int64_t{1} << 31;
inline constexpr std::int64_t kSecTimeFactor = std::int64_t{1} << 31;

constexpr double beatsFromFixed(BeatTime t) noexcept
{
    return double(t) / double(kBeatTimeFactor);
}
constexpr double secondsFromFixed(SecTime t) noexcept
{
    return double(t) / double(kSecTimeFactor);
}

} // namespace kelvo::clap
