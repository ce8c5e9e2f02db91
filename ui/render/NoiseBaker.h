#pragma once

// The painter's noise textures, made band by band: ahead of use on worker
// threads, and at once on the message thread when a frame needs one that is
// not ready (the workers then help with its remaining bands). Every band's
// rows come from the same generator (Skia's fractal noise, row by row) into
// one buffer, so a texture's pixels do not depend on who made which band or
// when.
// Only finished images leave the baker.

#include <SkImage.h>
#include <SkRefCnt.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kelvo::ui {

// What one noise texture is made for.
struct NoiseKey {
    std::int32_t seed = 0;
    float frequency = 0.0f; // cycles per design unit
    std::int32_t width = 0; // pixels
    std::int32_t height = 0;
    float scale = 1.0f; // pixels per design unit
    bool grey = false; // saturation 0: the grain; otherwise four independent channels (the boil)

    bool operator==(const NoiseKey& other) const noexcept
    {
        return seed == other.seed && frequency == other.frequency && width == other.width && height == other.height
            && scale == other.scale && grey == other.grey;
    }
};

class NoiseBaker {
public:
    NoiseBaker() = default;
    ~NoiseBaker();
    NoiseBaker(const NoiseBaker&) = delete;
    NoiseBaker& operator=(const NoiseBaker&) = delete;

    // Queues keys to be made ahead on the workers, first key first. Waiting or
    // finished textures of keys not in the list are dropped.
    void prepare(const std::vector<NoiseKey>& keys);

    // The texture for key: a finished one handed over, otherwise finished now
    // on the calling thread. Null when its pixels cannot be had.
    sk_sp<SkImage> take(const NoiseKey& key);

    // Textures queued or finished and not yet taken.
    int pending() const;

private:
    struct Job;

    void startWorkers();
    void work();
    std::shared_ptr<Job> claimable() const;
    static void drawBand(const Job& job, int band);

    mutable std::mutex mutex;
    std::condition_variable changed; // a band was finished or work arrived
    std::vector<std::shared_ptr<Job>> jobs; // in the order they are wanted
    std::vector<std::thread> workers;
    bool stopping = false;
};

} // namespace kelvo::ui
