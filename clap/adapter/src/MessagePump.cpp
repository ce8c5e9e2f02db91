#include "clap/adapter/src/MessagePump.h"

#include <algorithm>

namespace juce {
// Defined by juce_events for Linux: services every descriptor that is ready now.
bool dispatchNextMessageOnSystemQueue(bool returnIfNoPendingMessages);
} // namespace juce

namespace kelvo::clap {

MessagePump::~MessagePump()
{
    detach();
}

void MessagePump::attach(HostSide side)
{
    if (attached_)
        return;
    side_ = std::move(side);
    attached_ = true;
    juce::LinuxEventLoopInternal::registerLinuxEventLoopListener(*this);

    if (side_.timers != nullptr) {
        Id id = kInvalidId;
        if (side_.timers->registerTimer(side_.host, kTimerPeriodMs, &id)) {
            timerRegistered_ = true;
            timerId_ = id;
        }
    }
    syncDescriptors();
}

void MessagePump::detach()
{
    if (!attached_)
        return;
    juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener(*this);
    if (side_.fds != nullptr)
        for (int fd : registered_)
            side_.fds->unregisterFd(side_.host, fd);
    registered_.clear();
    if (timerRegistered_ && side_.timers != nullptr)
        side_.timers->unregisterTimer(side_.host, timerId_);
    timerRegistered_ = false;
    timerId_ = kInvalidId;
    attached_ = false;
}

void MessagePump::dispatchReady()
{
    // Bounded, so a descriptor that stays ready cannot hold the host's main thread.
    for (int i = 0; i < 64; ++i)
        if (!juce::dispatchNextMessageOnSystemQueue(true))
            break;
}

bool MessagePump::calledOnMainThread() const
{
    // JUCE's messages, the editor's among them, run on its message thread only;
    // a host calling from elsewhere (its audio thread) gets nothing pumped.
    return !side_.isMainThread || side_.isMainThread();
}

void MessagePump::onTimer(Id timerId)
{
    if (!attached_ || !timerRegistered_ || timerId != timerId_ || !calledOnMainThread())
        return;
    onMainThread();
    dispatchReady();
}

void MessagePump::onMainThread()
{
    if (resyncWanted_.exchange(false))
        syncDescriptors();
}

void MessagePump::onFd(int fd, std::uint32_t)
{
    if (!attached_ || std::find(registered_.begin(), registered_.end(), fd) == registered_.end()
        || !calledOnMainThread())
        return;
    juce::LinuxEventLoopInternal::invokeEventLoopCallbackForFd(fd);
}

void MessagePump::syncDescriptors()
{
    if (!attached_ || side_.fds == nullptr)
        return;
    auto wanted = juce::LinuxEventLoopInternal::getRegisteredFds();
    std::sort(wanted.begin(), wanted.end());

    for (auto it = registered_.begin(); it != registered_.end();) {
        if (!std::binary_search(wanted.begin(), wanted.end(), *it)) {
            side_.fds->unregisterFd(side_.host, *it);
            it = registered_.erase(it);
        } else {
            ++it;
        }
    }
    for (int fd : wanted) {
        if (std::find(registered_.begin(), registered_.end(), fd) != registered_.end())
            continue;
        if (side_.fds->registerFd(side_.host, fd, kPosixFdRead | kPosixFdError))
            registered_.push_back(fd);
    }
}

void MessagePump::fdCallbacksChanged()
{
    // JUCE calls this from whichever thread added or removed a descriptor; the
    // host may only be told on its main thread.
    if (side_.isMainThread && side_.isMainThread()) {
        syncDescriptors();
        return;
    }
    resyncWanted_ = true;
    if (side_.host != nullptr && side_.host->requestCallback != nullptr)
        side_.host->requestCallback(side_.host);
}

} // namespace kelvo::clap
