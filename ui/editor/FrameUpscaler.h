#pragma once

// Bilinear magnification of the canvas's composed frame to the window's pixels
// when those are denser than the frame (above twice the design size). Pixel
// centres are aligned, as in the framework's own stretched-image drawing, but
// each source row is magnified sideways once through precomputed column taps
// and each target row is then a plain blend of two such rows: the framework's
// general transformed-image path costs several times more, on every paint.

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <vector>

namespace kelvo::ui {

class FrameUpscaler {
public:
    // Fills target with source (premultiplied ARGB) magnified to width x
    // height; target is made anew only when it is not already that size.
    void upscale(const juce::Image& source, juce::Image& target, int width, int height);

private:
    struct Tap {
        int first; // left (or upper) source pixel
        int second; // right (or lower) source pixel, clamped to the edge
        std::uint32_t weight; // of the second, 0..256
    };

    static void makeTaps(std::vector<Tap>& taps, int sourceSize, int targetSize);

    std::vector<Tap> columns;
    std::vector<Tap> rows;
    int columnsFor[2] = {0, 0}; // source and target widths the column taps were made for
    int rowsFor[2] = {0, 0};
    std::vector<std::uint32_t> upper; // source rows magnified sideways
    std::vector<std::uint32_t> lower;
};

} // namespace kelvo::ui
