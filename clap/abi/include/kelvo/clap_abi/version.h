#pragma once
// The interface version a plug-in or host is written against.

#include <cstdint>

namespace kelvo::clap {

struct Version {
    std::uint32_t major;
    std::uint32_t minor;
    std::uint32_t revision;
};

// The interface revision these declarations describe.
inline constexpr Version kVersion{1, 2, 7};

// Every 1.x revision shares one binary layout; 0.x were unstable drafts.
constexpr bool isCompatible(const Version& v) noexcept
{
    return v.major >= 1;
}

} // namespace kelvo::clap
