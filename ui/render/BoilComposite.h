#pragma once

// The boil displacement of the content layer on raw pixels: every target
// pixel takes the content pixel the noise points it at (nearest, never
// outside) and lays it over itself with premultiplied source-over.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelvo::ui {

// Which 16-pixel tiles of the content hold a byte other than 0: one byte per
// tile, rows of tilesPerRow; the composite finds them as it goes.
struct ContentTiles {
    static constexpr int kTile = 16;
    int tilesPerRow = 0;
    std::vector<std::uint8_t> used;
    std::vector<int> inReach; // work row of the composite
};

// Whether no red or green byte of a noise image exceeds its alpha, which
// bounds every shift to the table's premultiplied part.
bool premultipliedNoise(const std::uint8_t* noise, std::size_t stride, int width, int height, int redByte);

// Three images of one size, 32-bit premultiplied pixels. The noise's red
// channel is byte redByte of a pixel (0 or 2); green is byte 1, alpha byte 3.
struct BoilPixels {
    const std::uint8_t* noise = nullptr;
    std::size_t noiseStride = 0;
    int redByte = 2;
    bool noisePremultiplied = false; // as premultipliedNoise found it
    const std::uint8_t* content = nullptr;
    std::size_t contentStride = 0;
    ContentTiles* contentTiles = nullptr; // room for the content's map, or null
    std::uint8_t* target = nullptr;
    std::size_t targetStride = 0;
    int width = 0;
    int height = 0;
    float k = 0.0f; // the displacement amplitude in pixels
};

// The ways of running the composite; all give the same bytes. plain is one
// pixel at a time, sse2 four (the x86-64 baseline), avx2 eight where the CPU
// has it.
enum class BoilKernel { plain, sse2, avx2 };

// Whether kernel exists in this build.
bool boilKernelAvailable(BoilKernel kernel);

// The fastest kernel available here.
BoilKernel fastestBoilKernel();

// With premultiplied noise and room for the content's map, the pixels whose
// reach holds only clear content are passed over: they could not change.
void boilComposite(const BoilPixels& pixels, BoilKernel kernel);

} // namespace kelvo::ui
