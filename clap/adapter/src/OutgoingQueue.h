#pragma once
// Parameter changes and gestures made away from the audio thread, waiting for
// the next process or flush call to hand them to the host. Producers (main
// thread, editor) serialise among themselves; the audio-side consumer never
// waits for them.

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>

namespace kelvo::clap {

struct Outgoing {
    enum class Kind : std::uint8_t { value, gestureBegin, gestureEnd };
    Kind kind = Kind::value;
    int index = 0; // the parameter's index in the processor
    float value = 0.0f;
};

class OutgoingQueue {
public:
    static constexpr std::uint32_t kCapacity = 4096;

    bool push(const Outgoing& item)
    {
        std::lock_guard<std::mutex> lock(producers_);
        const auto tail = tail_.load(std::memory_order_relaxed);
        if (tail - head_.load(std::memory_order_acquire) >= kCapacity)
            return false;
        items_[tail % kCapacity] = item;
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }

    bool pop(Outgoing& item) noexcept
    {
        const auto head = head_.load(std::memory_order_relaxed);
        if (head == tail_.load(std::memory_order_acquire))
            return false;
        item = items_[head % kCapacity];
        head_.store(head + 1, std::memory_order_release);
        return true;
    }

private:
    std::array<Outgoing, kCapacity> items_{};
    std::atomic<std::uint32_t> head_{0};
    std::atomic<std::uint32_t> tail_{0};
    std::mutex producers_;
};

} // namespace kelvo::clap
