// The knob drawing dispatcher: limits the inputs and picks the drawing of the
// key (one source file per drawing in ui/render/knobs/).

#include "ui/render/KnobArt.h"
#include "ui/render/knobs/Shapes.h"

#include <cstdint>

namespace kelvo::ui {

using namespace art::shape;

std::vector<Layer> knobArt(KnobKey key, const ArtInput& in)
{
    // Read as unsigned so that negative keys fall out with the too large ones.
    const auto index = static_cast<std::uint32_t>(static_cast<std::int32_t>(key));
    if (index > 11u)
        return {};

    const float v = clamp01(in.value);
    const auto t = static_cast<float>(in.tick);
    const Palette& pal = in.palette;

    switch (key) {
    case KnobKey::haze:
        return art::haze(v, t, pal);
    case KnobKey::rate:
        return art::rate(v, t, pal);
    case KnobKey::width:
        return art::width(v, t, pal);
    case KnobKey::bloom:
        return art::bloom(v, t, in.bloomLevel, pal);
    case KnobKey::decay:
        return art::decay(v, t, pal);
    case KnobKey::shine:
        return art::shine(v, t, pal);
    case KnobKey::tint:
        return art::tint(v, t, pal);
    case KnobKey::mix:
        return art::mix(v, t, pal);
    case KnobKey::space:
        return art::space(v, t, pal);
    case KnobKey::choir:
        return art::choir(v, t, in.interval, in.mode, pal);
    case KnobKey::breathe:
        return art::breathe(v, t, in.breatheLevel, pal);
    case KnobKey::burn:
        return art::burn(v, t, in.burnLevel, pal);
    }
    return {};
}

} // namespace kelvo::ui
