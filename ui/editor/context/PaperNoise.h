#pragma once

// The paper's value noise: a hashed lattice on integer nodes with 32-bit
// wrap-around arithmetic, and its quintic interpolation.

#include <cstdint>

namespace kelvo::ui {

// Lattice value of the integer node (i, j, k), -1..1.
float paperLattice(std::int32_t i, std::int32_t j, std::int32_t k);

// 3-D value noise with a quintic fade between lattice values, -1..1.
float paperNoise(float x, float y, float z);

} // namespace kelvo::ui
