#pragma once

#include <cstdint>

namespace kelvo::clap {

// Identifier of a parameter, port, timer or similar object.
using Id = std::uint32_t;
inline constexpr Id kInvalidId = 0xFFFFFFFFu;

} // namespace kelvo::clap
