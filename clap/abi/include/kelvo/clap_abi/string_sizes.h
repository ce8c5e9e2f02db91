#pragma once

#include <cstddef>

namespace kelvo::clap {

// Capacities of the fixed text fields, terminating zero included.
inline constexpr std::size_t kNameSize = 256;
inline constexpr std::size_t kPathSize = 1024;

} // namespace kelvo::clap
