#pragma once

// The drawing interface every control, the knob artwork and the canvas draw
// through, and the small records they describe their drawing with.
//
// Coordinates are design units of the fixed 620 by 400 scene (origin top left,
// y down); a painter maps them to pixels with one uniform scale.

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace kelvo::ui {

// Fill and stroke of one path. Colours are ARGB, not premultiplied.
struct Style {
    std::optional<juce::Colour> fill; // absent: not filled
    std::optional<juce::Colour> stroke; // absent: not stroked
    float strokeWidth = 1.0f; // design units; a stroke needs a width above 0
    float opacity = 1.0f; // 0..1, multiplied into both colours' alpha
};

// One path with its style: the unit of knob artwork (first element drawn first).
struct Layer {
    juce::Path path;
    Style style;
};

// The jitter of the current frame: every pixel of the content layer shows the
// content found (noise - 0.5) * amplitude design units away in each axis.
struct BoilState {
    std::int32_t seed = 1; // selects and seeds the boil noise field
    float amplitude = 0.0f; // design units
    float frequency = 0.03f; // cycles per design unit
};

// Colour look, equal to the index of the "mode" choice.
enum class Look : std::int32_t { off = 0, day = 1, night = 2, dusk = 3 };

struct PainterCache;

// Abstract painter over one image for one pass. See makeImagePainter.
class Painter {
public:
    Painter() = default;
    Painter(const Painter&) = delete;
    Painter& operator=(const Painter&) = delete;

    // Ends the pass: an open content layer is discarded, an open backed group dropped.
    virtual ~Painter() = default;

    // Paints colour over everything, then the paper image (top left at the
    // origin, each texel paperScale design units wide), then the grey grain
    // texture made for grainSeed at opacity grainAlpha, laid 1:1 on the pixels.
    virtual void background(juce::Colour colour, const juce::Image& paper, float paperScale, int grainSeed,
                            float grainAlpha) = 0;

    // Opens the content layer: later drawing goes to an off-screen layer that
    // endContent composites with the boil displacement. Layers do not nest.
    virtual void beginContent() = 0;

    // Fills, then strokes (round caps and joins, anti-aliased) a path in
    // design units. Inside an open backed group the paints are queued.
    virtual void path(const juce::Path& path, const Style& style) = 0;

    // Composites the open content layer onto the image, displaced by the boil.
    virtual void endContent() = 0;

    // Opens a backed group (spread in design units); a second call restarts it.
    virtual void beginBacked(juce::Colour fill, float spread, juce::Colour shadow) = 0;

    // Paints the group's soft backing and shadow, then its paths in call order.
    virtual void endBacked() = 0;

    // Draws image 1:1 at the top left pixel, ignoring the design-unit scale.
    virtual void overlay(const juce::Image& image) = 0;
};

// Makes the painter over image, which must be a 32-bit ARGB (premultiplied)
// image; it is cleared to transparent black and drawn into in place. One
// design unit is scale pixels. cache must outlive the painter; boil is copied.
// An image that cannot be drawn into (null, empty or not ARGB) still gives a
// painter, one that does nothing. Destroy the painter before anyone else uses
// the image.
std::unique_ptr<Painter> makeImagePainter(juce::Image& image, float scale, const BoilState& boil, PainterCache& cache);

} // namespace kelvo::ui
