#pragma once

// The editor's colour look follows the voicing mode: a look is the index of its
// mode.

#include "engine/Params.h"
#include "ui/render/Painter.h"

#include <cstdint>

namespace kelvo::ui {

static_assert(static_cast<std::int32_t>(Look::off) == static_cast<std::int32_t>(kelvo::Mode::off)
                  && static_cast<std::int32_t>(Look::day) == static_cast<std::int32_t>(kelvo::Mode::day)
                  && static_cast<std::int32_t>(Look::night) == static_cast<std::int32_t>(kelvo::Mode::night)
                  && static_cast<std::int32_t>(Look::dusk) == static_cast<std::int32_t>(kelvo::Mode::dusk),
              "a look is the index of its mode");

constexpr Look lookForMode(kelvo::Mode mode)
{
    return static_cast<Look>(static_cast<std::int32_t>(mode));
}

} // namespace kelvo::ui
