#pragma once

// What a canvas keeps between frames so that a steady animation allocates
// nothing per frame: noise textures, the content surface and the work
// buffers of backed groups. Owned by the canvas (shared pointer), handed to
// every painter by reference; message thread only.
//
// The contents are the Skia painter's own and are declared with it
// (ui/render/SkiaPainterCache.h), so that code drawing through a Painter
// never sees a Skia type.

#include <memory>
#include <vector>

namespace kelvo::ui {

struct PainterCache {
    struct Noise; // one cached noise texture
    struct Store; // everything the painter keeps

    PainterCache();
    ~PainterCache();
    PainterCache(const PainterCache&) = delete;
    PainterCache& operator=(const PainterCache&) = delete;

    // Has the noise textures that frames of this pixel size and scale will
    // need for the given boil seeds (each seed's boil and grain, in the order
    // given) made ahead on worker threads, so that no frame waits for them;
    // textures still waiting for another size are dropped. What the frames
    // show does not change: a texture not ready when a frame needs it is
    // finished there and then.
    void prepareNoise(int width, int height, float scale, float boilFrequency, const std::vector<int>& seeds);

    Store& store() noexcept { return *store_; }
    const Store& store() const noexcept { return *store_; }

private:
    std::unique_ptr<Store> store_;
};

} // namespace kelvo::ui
