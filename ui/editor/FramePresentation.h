#pragma once

// The two cheap steps of showing the canvas's composed frame. The framework's
// software renderer blends every pixel of an ARGB image it draws, even an
// opaque one, but copies an RGB image's pixels; and it lays a fading image
// over the frame with a per-pixel blend of its own. A frame whose every pixel
// is opaque can be shown through an RGB view of its pixels, which gives the
// same bytes for less work, and the cross-fade can be mixed here, with the
// framework's own arithmetic, in one pass over both images.

#include <juce_graphics/juce_graphics.h>

namespace kelvo::ui {

// The pixels of image (32-bit ARGB) seen as an RGB image with the same pixel
// and line strides: no copy, and the view keeps the image alive. Drawing it
// copies red, green and blue and writes alpha 255, exactly what drawing the
// image itself gives when all its pixels are opaque.
juce::Image opaqueView(const juce::Image& image);

// out = frame with snapshot drawn over it at the given opacity, byte for byte
// what a juce::Graphics on a copy of frame gives for setOpacity(opacity) and
// drawImageAt(snapshot, 0, 0). frame and snapshot are 32-bit ARGB; out is made
// ARGB at frame's size unless it already is.
void crossFade(const juce::Image& frame, const juce::Image& snapshot, float opacity, juce::Image& out);

} // namespace kelvo::ui
