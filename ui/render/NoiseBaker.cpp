#include "ui/render/NoiseBaker.h"

#include <SkCanvas.h>
#include <SkColorFilter.h>
#include <SkColorMatrix.h>
#include <SkData.h>
#include <SkImageInfo.h>
#include <SkPaint.h>
#include <SkPerlinNoiseShader.h>
#include <SkSurface.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace kelvo::ui {

namespace {

constexpr int kBandRows = 16; // short enough that waiting for a band a worker holds is brief
constexpr int kWorkerNice = 10; // below the message and audio threads: the workers use spare time

// Half the machine's cores, at least one and at most four: enough to make a
// new size's first textures while the resize hold shows the old frame.
int workerCount()
{
    return static_cast<int>(std::clamp(std::thread::hardware_concurrency() / 2u, 1u, 4u));
}

// Saturation 0: each colour channel becomes the luminance, alpha untouched.
const sk_sp<SkColorFilter>& greyFilter()
{
    static const sk_sp<SkColorFilter> filter = [] {
        SkColorMatrix matrix;
        matrix.setSaturation(0.0f);
        return SkColorFilter::MakeMatrixFilterRowMajor255(matrix.fMat);
    }();
    return filter;
}

} // namespace

struct NoiseBaker::Job {
    explicit Job(const NoiseKey& k)
        : key(k), info(SkImageInfo::MakeN32Premul(k.width, k.height)), bands((k.height + kBandRows - 1) / kBandRows)
    {
        if (k.width > 0 && k.height > 0)
            pixels = SkData::MakeUninitialized(info.minRowBytes() * static_cast<size_t>(k.height));
        if (pixels == nullptr)
            bands = 0;
    }

    bool finished() const { return done == bands; }

    const NoiseKey key;
    const SkImageInfo info;
    sk_sp<SkData> pixels;
    int bands;
    int claimed = 0; // bands handed to a thread
    int done = 0; // bands drawn
};

NoiseBaker::~NoiseBaker()
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        stopping = true;
    }
    changed.notify_all();
    for (auto& worker : workers)
        worker.join();
}

void NoiseBaker::prepare(const std::vector<NoiseKey>& keys)
{
    {
        const std::lock_guard<std::mutex> lock(mutex);
        std::vector<std::shared_ptr<Job>> wanted;
        const auto withKey = [](const NoiseKey& key) { return [&key](const auto& job) { return job->key == key; }; };
        for (const auto& key : keys) {
            if (std::any_of(wanted.begin(), wanted.end(), withKey(key)))
                continue;
            const auto known = std::find_if(jobs.begin(), jobs.end(), withKey(key));
            wanted.push_back(known != jobs.end() ? *known : std::make_shared<Job>(key));
        }
        // A dropped job that a worker is drawing is finished by that worker and then freed.
        jobs = std::move(wanted);
    }
    startWorkers();
    changed.notify_all();
}

sk_sp<SkImage> NoiseBaker::take(const NoiseKey& key)
{
    std::unique_lock<std::mutex> lock(mutex);
    auto found = std::find_if(jobs.begin(), jobs.end(), [&](const auto& job) { return job->key == key; });
    std::shared_ptr<Job> job;
    if (found != jobs.end()) {
        job = *found;
        jobs.erase(found);
    } else {
        job = std::make_shared<Job>(key);
    }
    // Wanted now: first in line, so that the workers help with it.
    jobs.insert(jobs.begin(), job);
    changed.notify_all();

    while (job->claimed < job->bands) {
        const int band = job->claimed++;
        lock.unlock();
        drawBand(*job, band);
        lock.lock();
        ++job->done;
    }
    changed.wait(lock, [&] { return job->finished(); });
    if (const auto at = std::find(jobs.begin(), jobs.end(), job); at != jobs.end())
        jobs.erase(at);
    lock.unlock();

    if (job->pixels == nullptr)
        return nullptr;
    return SkImage::MakeRasterData(job->info, job->pixels, job->info.minRowBytes());
}

int NoiseBaker::pending() const
{
    const std::lock_guard<std::mutex> lock(mutex);
    return static_cast<int>(jobs.size());
}

void NoiseBaker::startWorkers()
{
    if (!workers.empty())
        return;
    for (int i = 0, n = workerCount(); i < n; ++i)
        workers.emplace_back([this] { work(); });
}

std::shared_ptr<NoiseBaker::Job> NoiseBaker::claimable() const
{
    const auto job = std::find_if(jobs.begin(), jobs.end(), [](const auto& j) { return j->claimed < j->bands; });
    return job != jobs.end() ? *job : nullptr;
}

void NoiseBaker::work()
{
    // Linux threads carry their own nice value; failing to lower it changes nothing else.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kWorkerNice);
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
        changed.wait(lock, [&] { return stopping || claimable() != nullptr; });
        if (stopping)
            return;
        const auto job = claimable();
        const int band = job->claimed++;
        lock.unlock();
        drawBand(*job, band);
        lock.lock();
        if (++job->done == job->bands)
            changed.notify_all();
    }
}

void NoiseBaker::drawBand(const Job& job, int band)
{
    // Each band draws over the whole buffer clipped to its rows: the matrix
    // is the plain scale whichever band it is.
    const auto surface = SkSurface::MakeRasterDirect(job.info, job.pixels->writable_data(), job.info.minRowBytes());
    if (surface == nullptr)
        return;
    SkCanvas* const canvas = surface->getCanvas();
    const int top = band * kBandRows;
    const int bottom = std::min(job.key.height, top + kBandRows);
    // The noise is drawn source-over onto transparent black, as on a new surface.
    const size_t rowBytes = job.info.minRowBytes();
    std::memset(static_cast<std::uint8_t*>(job.pixels->writable_data()) + static_cast<size_t>(top) * rowBytes, 0,
                static_cast<size_t>(bottom - top) * rowBytes);
    canvas->clipRect(
        SkRect::MakeLTRB(0.0f, static_cast<float>(top), static_cast<float>(job.key.width), static_cast<float>(bottom)));
    canvas->scale(job.key.scale, job.key.scale);

    SkPaint paint;
    paint.setShader(SkPerlinNoiseShader::MakeFractalNoise(job.key.frequency, job.key.frequency, 2,
                                                          static_cast<float>(job.key.seed), nullptr));
    if (job.key.grey)
        paint.setColorFilter(greyFilter());
    paint.setAntiAlias(false);
    // The whole surface, whatever the scale: a 620 x 400 rectangle would
    // leave the last pixel row or column bare when the image is a little
    // larger than the scaled scene.
    canvas->drawPaint(paint);
}

} // namespace kelvo::ui
