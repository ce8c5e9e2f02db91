#include "ui/render/NoiseBaker.h"

#include "ui/render/FractalNoise.h"

#include <SkData.h>
#include <SkImageInfo.h>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

namespace kelvo::ui {

namespace {

constexpr int kBandRows = 16; // short enough that waiting for a band a worker holds is brief
constexpr int kWorkerNice = 10; // below the message and audio threads: the workers use spare time

// Half the cores the host lets this process run on (a host may pin its GUI
// to a few), at least one and at most four: enough to make a new size's first
// textures while the resize hold shows the old frame.
int workerCount()
{
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const int cores = sched_getaffinity(0, sizeof(allowed), &allowed) == 0
        ? CPU_COUNT(&allowed)
        : static_cast<int>(std::thread::hardware_concurrency());
    return std::clamp(cores / 2, 1, 4);
}

static_assert(kN32_SkColorType == kBGRA_8888_SkColorType, "the noise rows are made in BGRA order");

} // namespace

struct NoiseBaker::Job {
    explicit Job(const NoiseKey& k)
        : key(k), info(SkImageInfo::MakeN32Premul(k.width, k.height)),
          noise(k.seed, k.frequency, k.scale, k.width, k.grey), bands((k.height + kBandRows - 1) / kBandRows)
    {
        if (k.width > 0 && k.height > 0)
            pixels = SkData::MakeUninitialized(info.minRowBytes() * static_cast<size_t>(k.height));
        if (pixels == nullptr)
            bands = 0;
    }

    bool finished() const { return done == bands; }

    const NoiseKey key;
    const SkImageInfo info;
    const FractalNoise noise;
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
    auto* const pixels = static_cast<std::uint8_t*>(job.pixels->writable_data());
    const size_t rowBytes = job.info.minRowBytes();
    for (int y = band * kBandRows, bottom = std::min(job.key.height, y + kBandRows); y < bottom; ++y)
        job.noise.row(y, reinterpret_cast<std::uint32_t*>(pixels + static_cast<size_t>(y) * rowBytes));
}

} // namespace kelvo::ui
