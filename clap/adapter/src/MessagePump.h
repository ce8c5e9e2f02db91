#pragma once
// Runs JUCE's message loop from the host's main-thread callbacks: JUCE on Linux
// keeps its work behind file descriptors (its message queue's socket, later the
// X display), so each one is registered with the host's fd support and serviced
// when the host reports it ready; the host timer polls them as a fallback.

#include <atomic>
#include <functional>
#include <vector>

#include <juce_events/juce_events.h>
#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <kelvo/clap_abi/ext/posix_fd_support.h>
#include <kelvo/clap_abi/ext/timer_support.h>

namespace kelvo::clap {

class MessagePump final : private juce::LinuxEventLoopInternal::Listener {
public:
    struct HostSide {
        const Host* host = nullptr;
        const HostTimerSupport* timers = nullptr;
        const HostPosixFdSupport* fds = nullptr;
        std::function<bool()> isMainThread;
    };

    static constexpr std::uint32_t kTimerPeriodMs = 10;

    MessagePump() = default;
    ~MessagePump() override;
    MessagePump(const MessagePump&) = delete;
    MessagePump& operator=(const MessagePump&) = delete;

    // main thread; registers the timer and every descriptor JUCE has now
    void attach(HostSide side);
    // main thread; hands every registration back to the host
    void detach();

    void onTimer(Id timerId);
    void onFd(int fd, std::uint32_t flags);
    // main thread: brings the host's registrations in line with JUCE's descriptors
    void syncDescriptors();
    // main thread: catches up with descriptor changes made on other threads
    void onMainThread();

    bool hasTimer() const noexcept { return timerRegistered_; }
    const std::vector<int>& registeredDescriptors() const noexcept { return registered_; }

private:
    void fdCallbacksChanged() override;
    bool calledOnMainThread() const;
    static void dispatchReady();

    HostSide side_;
    bool attached_ = false;
    bool timerRegistered_ = false;
    Id timerId_ = kInvalidId;
    std::vector<int> registered_;
    std::atomic<bool> resyncWanted_{false};
};

} // namespace kelvo::clap
