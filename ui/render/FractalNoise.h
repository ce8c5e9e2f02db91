#pragma once

// Skia's fractal Perlin noise (SkPerlinNoiseShader::MakeFractalNoise with two
// octaves, no tile stitching, drawn under a plain scale onto transparent black)
// made a whole row at a time: the same float operations in the same order as
// Skia's per-pixel shader, so the bytes are Skia's, with about a twentieth of
// the instructions.
// The lattice work that depends only on the column is done once per texture,
// the work that depends only on the row once per row, and the four channels
// of a pixel share one vector.

#include <array>
#include <cstdint>
#include <vector>

namespace kelvo::ui {

class FractalNoise {
public:
    // frequency in cycles per design unit, scale in pixels per design unit;
    // grey applies Skia's saturation-0 colour matrix to every pixel.
    FractalNoise(int seed, float frequency, float scale, int width, bool grey);

    enum class Kernel {
        narrow, // four lanes (SSE2), everywhere
        wide, // eight lanes (AVX2) where the CPU has them, otherwise narrow
    };

    // Row y of the texture: width premultiplied pixels in the N32 (BGRA) order.
    // Both kernels give the same bytes.
    void row(int y, std::uint32_t* out, Kernel kernel = Kernel::wide) const;

    // Whether the wide kernel runs here.
    static bool wideAvailable();

    static constexpr int kOctaves = 2;
    static constexpr int kBlock = 256; // lattice size

    // One value per channel: R, G, B, A.
    struct alignas(16) Lanes {
        float channel[4];
    };

    // Per column and octave: where the column falls in its lattice cell.
    struct Column {
        float fraction; // position in the cell
        float smooth; // the cell's blend weight for it
        // The lattice entries of the cell's two corners, as offsets in floats
        // into a table of four lanes per entry.
        std::int32_t left;
        std::int32_t right;
    };

    // Per row and octave: the same across the row.
    struct Row {
        float fraction;
        float smooth;
        int top; // the cell's lattice rows
        int bottom;
    };

private:
    Row rowAt(int y, int octave) const;

    float frequency; // cycles per pixel
    int width;
    bool grey;
    // Gradients of the four channels side by side (R, G, B, A), twice over so
    // that a lattice row offset needs no wrap.
    std::array<Lanes, 2 * kBlock> gradientX{};
    std::array<Lanes, 2 * kBlock> gradientY{};
    std::vector<std::array<Column, kOctaves>> columns;
};

} // namespace kelvo::ui
