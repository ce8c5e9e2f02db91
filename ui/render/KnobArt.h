#pragma once

// The animated drawings on the faces of the twelve knobs. Each drawing is a
// list of layers in a 92 by 92 design box (origin top left, y down, centre
// 46, 46); the knob scales the box into place and hands every layer to
// Painter::path. The drawings hold no randomness of their own (the painter's
// boil makes them tremble): they are pure functions of value, tick, live
// levels, interval, mode and palette.

#include "ui/render/Painter.h"
#include "ui/render/Palette.h"

#include <cstdint>
#include <vector>

namespace kelvo::ui {

// Which knob's drawing is made.
enum class KnobKey : std::int32_t {
    haze = 0,
    rate = 1,
    width = 2,
    bloom = 3,
    decay = 4,
    shine = 5,
    tint = 6,
    mix = 7,
    space = 8,
    choir = 9,
    breathe = 10,
    burn = 11,
};

// Everything a knob's drawing depends on, filled by the knob for every draw.
struct ArtInput {
    float value = 0.0f; // normalised value; knobArt limits it to 0..1
    std::int32_t tick = 0; // animation tick (one per 100 ms), used as time
    float bloomLevel = 0.0f; // live bloom level (bloom knob), used as it is
    std::int32_t interval = 2; // 0 fourth, 1 fifth, 2 octave (choir knob)
    std::int32_t mode = 0; // 0 off, 1 day, 2 night, 3 dusk (choir knob)
    float breatheLevel = 0.0f; // live breathe level (breathe knob), limited to 0..1
    float burnLevel = 0.0f; // live burn level (burn knob), limited to 0..1
    Palette palette = kelvo::ui::palette(Look::off);
};

// The drawing of one knob, first layer drawn first. A key outside haze..burn
// gives no layers. A value that is not a number draws as 0.
std::vector<Layer> knobArt(KnobKey key, const ArtInput& in);

// The drawing of each knob. value is already limited to 0..1 and time is the
// tick as a float.
namespace art {

std::vector<Layer> haze(float value, float time, const Palette& palette);
std::vector<Layer> rate(float value, float time, const Palette& palette);
std::vector<Layer> width(float value, float time, const Palette& palette);
std::vector<Layer> bloom(float value, float time, float bloomLevel, const Palette& palette);
std::vector<Layer> decay(float value, float time, const Palette& palette);
std::vector<Layer> shine(float value, float time, const Palette& palette);
std::vector<Layer> tint(float value, float time, const Palette& palette);
std::vector<Layer> mix(float value, float time, const Palette& palette);
std::vector<Layer> space(float value, float time, const Palette& palette);
std::vector<Layer> choir(float value, float time, int interval, int mode, const Palette& palette);
std::vector<Layer> breathe(float value, float time, float breatheLevel, const Palette& palette);
std::vector<Layer> burn(float value, float time, float burnLevel, const Palette& palette);

} // namespace art

} // namespace kelvo::ui
