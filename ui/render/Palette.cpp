/*
 * Builds the colour set of each look: every look starts from the off palette and overrides only
 * the colours that differ, so a field a look leaves alone keeps its off value.
 */
#include "ui/render/Palette.h"

namespace kelvo::ui {

namespace {

// The value is packed as juce reads it, alpha in the top byte, then red, green and blue.
juce::Colour argb(std::uint32_t v)
{
    return juce::Colour(static_cast<juce::uint32>(v));
}

// The base of every look, and the whole palette of the off look; its glow has alpha 0, so no glow
// is painted.
Palette offPalette()
{
    Palette p;
    p.paper = argb(0xFFECE3F6);
    p.ink = argb(0xFF2B1A3D);
    p.haze = argb(0xFF7B5BB5);
    p.hazeLight = argb(0xFF9B7FD0);
    p.lilac = argb(0xFFC9B6EA);
    p.verb = argb(0xFFD98BB8);
    p.mint = argb(0xFF9FD8C4);
    p.green = argb(0xFF5FB89A);
    p.amber = argb(0xFFE8A15A);
    p.sky = argb(0xFF9CC7EC);
    p.inkSoft = argb(0xFF4A3175);
    p.halo = argb(0xFFC9B6EA);
    p.highlight = argb(0xFFFFFFFF);
    p.periwinkle = argb(0xFF8C8FE0);
    p.rose = argb(0xFFD98BB8);
    p.violet = argb(0xFF7B5BB5);
    p.wash1 = argb(0xFF7B5BB5);
    p.wash2 = argb(0xFF8C8FE0);
    p.wash3 = argb(0xFFB07CC8);
    p.shade = argb(0xFF0E0818);
    p.wash4 = argb(0xFF9CC7EC);
    p.wash5 = argb(0xFF5FB89A);
    p.wash6 = argb(0xFFD98BB8);
    p.washGain = 1.0f;
    p.glow = argb(0x00000000);
    p.backing = argb(0xFFF0E3FF);
    p.backingShadow = argb(0x593B1F66);
    return p;
}

} // namespace

Palette palette(Look look)
{
    // Starting from off means dusk, for example, keeps off's ink, wash3, wash6, wash gain and
    // transparent glow.
    Palette p = offPalette();
    switch (look) {
    case Look::off:
        break;
    case Look::day:
        p.paper = argb(0xFFFDF8EC);
        p.halo = argb(0xFFF7E6A6);
        p.wash1 = argb(0xFFFFD36B);
        p.wash2 = argb(0xFFFFE58A);
        p.wash3 = argb(0xFFFFE58A);
        p.wash4 = argb(0xFFFFF07A);
        p.wash5 = argb(0xFFFFC24D);
        p.wash6 = argb(0xFFFFB877);
        // Only day strengthens the paper wash; every other look keeps the gain of 1 from the base.
        p.washGain = 1.5f;
        p.glow = argb(0xFFEBA04D);
        p.backing = argb(0xFFFFF5D4);
        p.backingShadow = argb(0x598A4A14);
        break;
    case Look::night:
        p.paper = argb(0xFF1E1430);
        p.ink = argb(0xFFEDE4FA);
        p.haze = argb(0xFFA98CE6);
        p.hazeLight = argb(0xFFBDA8EF);
        p.inkSoft = argb(0xFFCDBDEB);
        p.halo = argb(0xFF4D3B74);
        p.highlight = argb(0xFF0E0818);
        p.periwinkle = argb(0xFFAEB1F2);
        p.rose = argb(0xFFEAA8D0);
        p.violet = argb(0xFFA98CE6);
        p.backing = argb(0xFF342850);
        p.backingShadow = argb(0x8C0E0818);
        break;
    case Look::dusk:
        p.paper = argb(0xFFF3DCE2);
        p.halo = argb(0xFFE2B9CF);
        p.wash1 = argb(0xFFB0607F);
        p.wash2 = argb(0xFFE8A15A);
        p.wash4 = argb(0xFFF2B38F);
        p.wash5 = argb(0xFFC77FA6);
        p.backing = argb(0xFFFCE6E0);
        p.backingShadow = argb(0x59582036);
        break;
    // Reached only by a Look made from an integer outside 0..3; it keeps the off colours but makes
    // the backed groups' fill and shadow fully transparent.
    default:
        p.backing = argb(0x00000000);
        p.backingShadow = argb(0x00000000);
        break;
    }
    return p;
}

} // namespace kelvo::ui
