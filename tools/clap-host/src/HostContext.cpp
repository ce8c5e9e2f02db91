/*
 * Implements the host side of the plug-in ABI for a host that runs everything on one thread. The
 * constructor fills the Host table with this object as hostData, and every callback recovers the
 * HostContext from it to count calls and record requests in public fields. extension hands out
 * constant tables per extension id: the full one, a variant with one function null when
 * HostOptions lists the id as incomplete, or null when extensions are off or the id is withheld.
 * idle is the event loop: it runs a pending main-thread callback, polls registered fds no longer
 * than the next timer allows, then fires due timers, and returns how many plug-in callbacks it
 * made.
 */
#include <kelvo/clap_host/HostContext.h>

#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <thread>

namespace kelvo::clap::host {
namespace {

// Callback bodies for the host extension tables; they keep no state of their own and reach their
// context through hostData.
struct Exts {
    static HostContext& ctx(const Host* h) { return *static_cast<HostContext*>(h->hostData); }

    static void log(const Host* h, LogSeverity s, const char* msg)
    {
        // A null message is stored as an empty string.
        ctx(h).logs.emplace_back(s, msg != nullptr ? msg : "");
    }
    static void rescan(const Host* h, std::uint32_t flags)
    {
        ++ctx(h).rescanCalls;
        // Flags from every rescan accumulate by OR, so the field holds the union of all rescans.
        ctx(h).rescanFlags |= flags;
    }
    static void clear(const Host* h, Id, std::uint32_t) { ++ctx(h).clearCalls; }
    static void requestFlush(const Host* h) { ++ctx(h).flushRequests; }
    static void markDirty(const Host* h) { ++ctx(h).dirtyMarks; }
    static void latencyChanged(const Host* h) { ++ctx(h).latencyChanges; }
    static void tailChanged(const Host* h) { ++ctx(h).tailChanges; }
    // Every rescan flag is reported as supported, and port rescans are accepted and ignored.
    static bool rescanFlagSupported(const Host*, std::uint32_t) { return true; }
    static void portsRescan(const Host*, std::uint32_t) {}
    static std::uint32_t dialects(const Host*) { return kNoteDialectClap | kNoteDialectMidi; }
    static void notePortsRescan(const Host*, std::uint32_t) {}
    static void guiHintsChanged(const Host* h) { ++ctx(h).guiHintChanges; }
    static bool guiRequestResize(const Host* h, std::uint32_t width, std::uint32_t height)
    {
        auto& c = ctx(h);
        c.resizeRequests.emplace_back(width, height);
        // The request is logged either way; with no onResizeRequest installed it is granted,
        // otherwise that callback decides.
        return !c.onResizeRequest || c.onResizeRequest(width, height);
    }
    // Show and hide requests are always refused; this one function fills both slots of kGui.
    static bool guiRequestShowOrHide(const Host*) { return false; }
    static void guiClosed(const Host* h, bool) { ++ctx(h).guiClosures; }
};

constexpr HostLog kLog{Exts::log};
// Each Incomplete table leaves one function pointer null; extension returns it in place of the
// full table when its id is in options_.incomplete.
constexpr HostLog kLogIncomplete{nullptr};
constexpr HostParams kParams{Exts::rescan, Exts::clear, Exts::requestFlush};
constexpr HostParams kParamsIncomplete{Exts::rescan, Exts::clear, nullptr};
constexpr HostState kState{Exts::markDirty};
constexpr HostState kStateIncomplete{nullptr};
constexpr HostLatency kLatency{Exts::latencyChanged};
constexpr HostLatency kLatencyIncomplete{nullptr};
constexpr HostTail kTail{Exts::tailChanged};
constexpr HostTail kTailIncomplete{nullptr};
constexpr HostAudioPorts kAudioPorts{Exts::rescanFlagSupported, Exts::portsRescan};
constexpr HostAudioPorts kAudioPortsIncomplete{Exts::rescanFlagSupported, nullptr};
constexpr HostNotePorts kNotePorts{Exts::dialects, Exts::notePortsRescan};
constexpr HostNotePorts kNotePortsIncomplete{Exts::dialects, nullptr};
constexpr HostGui kGui{Exts::guiHintsChanged, Exts::guiRequestResize, Exts::guiRequestShowOrHide,
                       Exts::guiRequestShowOrHide, Exts::guiClosed};
constexpr HostGui kGuiIncomplete{Exts::guiHintsChanged, nullptr, Exts::guiRequestShowOrHide, Exts::guiRequestShowOrHide,
                                 Exts::guiClosed};

} // namespace

struct HostCalls {
    // one thread plays both parts
    static bool isMain(const Host* h) { return std::this_thread::get_id() == Exts::ctx(h).thread_; }
    // Both checks compare against the thread that built the context, so on any other thread the
    // plug-in is neither main nor audio.
    static bool isAudio(const Host* h) { return std::this_thread::get_id() == Exts::ctx(h).thread_; }
    static bool registerTimer(const Host* h, std::uint32_t periodMs, Id* id)
    {
        auto& c = Exts::ctx(h);
        if (id == nullptr)
            return false;
        *id = c.nextTimerId_++;
        c.timers[*id] = periodMs;
        // The first firing comes one period after registration, not at once.
        c.timerDue_[*id] = std::chrono::steady_clock::now() + std::chrono::milliseconds(periodMs);
        return true;
    }
    static bool unregisterTimer(const Host* h, Id id)
    {
        auto& c = Exts::ctx(h);
        c.timerDue_.erase(id);
        // The id leaves both maps; the result tells whether it was registered.
        return c.timers.erase(id) == 1;
    }
    static bool registerFd(const Host* h, int fd, std::uint32_t flags)
    {
        auto& c = Exts::ctx(h);
        // Negative fds and fds already registered are refused; changing flags goes through
        // modifyFd.
        if (fd < 0 || c.fds.count(fd) != 0)
            return false;
        c.fds[fd] = flags;
        ++c.fdRegistrations;
        return true;
    }
    static bool modifyFd(const Host* h, int fd, std::uint32_t flags)
    {
        auto& c = Exts::ctx(h);
        auto it = c.fds.find(fd);
        if (it == c.fds.end())
            return false;
        it->second = flags;
        return true;
    }
    static bool unregisterFd(const Host* h, int fd) { return Exts::ctx(h).fds.erase(fd) == 1; }
    static void requestRestart(const Host* h) { ++Exts::ctx(h).restartRequests; }
    static void requestProcess(const Host* h) { ++Exts::ctx(h).processRequests; }
    static void requestCallback(const Host* h)
    {
        auto& c = Exts::ctx(h);
        ++c.callbackRequests;
        // onMainThread is not run here; the next idle runs it once, however many requests came in
        // between.
        c.callbackPending_ = true;
    }
};

namespace {
constexpr HostThreadCheck kThreadCheck{HostCalls::isMain, HostCalls::isAudio};
constexpr HostThreadCheck kThreadCheckIncomplete{HostCalls::isMain, nullptr};
constexpr HostTimerSupport kTimers{HostCalls::registerTimer, HostCalls::unregisterTimer};
constexpr HostTimerSupport kTimersIncomplete{HostCalls::registerTimer, nullptr};
constexpr HostPosixFdSupport kFds{HostCalls::registerFd, HostCalls::modifyFd, HostCalls::unregisterFd};
constexpr HostPosixFdSupport kFdsIncomplete{HostCalls::registerFd, nullptr, HostCalls::unregisterFd};
} // namespace

HostContext::HostContext(HostOptions options) : options_(std::move(options))
{
    // The constructing thread becomes the main and audio thread for isMain and isAudio.
    thread_ = std::this_thread::get_id();
    host_.clapVersion = kVersion;
    host_.hostData = this;
    host_.name = "kelvo-clap-host";
    host_.vendor = "brenhal";
    host_.url = "";
    host_.version = "1.0.0";
    host_.getExtension = getExtension;
    host_.requestRestart = HostCalls::requestRestart;
    host_.requestProcess = HostCalls::requestProcess;
    host_.requestCallback = HostCalls::requestCallback;
}

const void* HostContext::getExtension(const Host* h, const char* id)
{
    return id != nullptr ? self(h).extension(id) : nullptr;
}

const void* HostContext::extension(const char* id) const
{
    if (!options_.offerExtensions || options_.withheld.count(id) != 0)
        return nullptr;
    const bool whole = options_.incomplete.count(id) == 0;
    // Ids are matched by content with strcmp, so the plug-in's string need not be the same pointer
    // as the constants.
    const auto is = [id](const char* name) { return std::strcmp(id, name) == 0; };
    if (is(kExtLog))
        return whole ? &kLog : &kLogIncomplete;
    if (is(kExtThreadCheck))
        return whole ? &kThreadCheck : &kThreadCheckIncomplete;
    if (is(kExtParams))
        return whole ? &kParams : &kParamsIncomplete;
    if (is(kExtState))
        return whole ? &kState : &kStateIncomplete;
    if (is(kExtLatency))
        return whole ? &kLatency : &kLatencyIncomplete;
    if (is(kExtTail))
        return whole ? &kTail : &kTailIncomplete;
    if (is(kExtAudioPorts))
        return whole ? &kAudioPorts : &kAudioPortsIncomplete;
    if (is(kExtNotePorts))
        return whole ? &kNotePorts : &kNotePortsIncomplete;
    if (is(kExtTimerSupport))
        return whole ? &kTimers : &kTimersIncomplete;
    if (is(kExtPosixFdSupport))
        return whole ? &kFds : &kFdsIncomplete;
    if (is(kExtGui))
        return whole ? &kGui : &kGuiIncomplete;
    return nullptr;
}

int HostContext::idle(int timeoutMs)
{
    // With no plug-in set, idle neither calls nor waits and returns 0.
    if (plugin_ == nullptr)
        return 0;
    int calls = 0;
    const auto now = std::chrono::steady_clock::now();

    // The flag is cleared before onMainThread runs, so a request made during it waits for the next
    // idle.
    if (callbackPending_) {
        callbackPending_ = false;
        if (plugin_->onMainThread != nullptr)
            plugin_->onMainThread(plugin_);
        // Counted even when the plug-in has no onMainThread.
        ++calls;
    }

    // never wait past the next timer
    int wait = std::max(0, timeoutMs);
    // Overdue timers clamp the wait to 0: with timeoutMs 5, a timer due in 2 ms cuts the wait to 2
    // ms, and one 3 ms overdue removes it.
    for (const auto& [id, due] : timerDue_)
        wait = std::min<int>(wait,
                             static_cast<int>(std::max<long long>(
                                 0, std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count())));

    // The plug-in's fd extension is fetched again on every idle, not cached.
    const auto* fdExt = static_cast<const PluginPosixFdSupport*>(plugin_->getExtension(plugin_, kExtPosixFdSupport));
    if (!fds.empty()) {
        std::vector<pollfd> polled;
        for (const auto& [fd, flags] : fds) {
            short events = 0;
            if ((flags & kPosixFdRead) != 0)
                events |= POLLIN;
            if ((flags & kPosixFdWrite) != 0)
                events |= POLLOUT;
            // fds is walked in key order; an fd registered with neither read nor write still gets
            // error and hangup reports from poll.
            polled.push_back({fd, events, 0});
        }
        // With fds registered, poll does all the waiting; a timeout or a poll error runs no
        // handlers.
        if (poll(polled.data(), polled.size(), wait) > 0) {
            for (const auto& p : polled) {
                // Each fd is checked again in fds because an earlier onFd in this loop may have
                // unregistered it.
                if (p.revents == 0 || fds.count(p.fd) == 0 || fdExt == nullptr || fdExt->onFd == nullptr)
                    continue;
                std::uint32_t happened = 0;
                if ((p.revents & POLLIN) != 0)
                    happened |= kPosixFdRead;
                if ((p.revents & POLLOUT) != 0)
                    happened |= kPosixFdWrite;
                if ((p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0)
                    happened |= kPosixFdError;
                fdExt->onFd(plugin_, p.fd, happened);
                ++calls;
            }
        }
    } else if (wait > 0) {
        // With no fds, the wait is a plain sleep.
        std::this_thread::sleep_for(std::chrono::milliseconds(wait));
    }

    const auto* timerExt = static_cast<const PluginTimerSupport*>(plugin_->getExtension(plugin_, kExtTimerSupport));
    const auto later = std::chrono::steady_clock::now();
    const auto due = timerDue_; // the plug-in may register or unregister timers meanwhile
    for (const auto& [id, when] : due) {
        // Timers unregistered during this loop are skipped; timers registered during it are not in
        // the copy and wait for the next idle.
        if (later < when || timers.count(id) == 0)
            continue;
        // The next due time counts from now, not from the missed one, so a late timer fires once
        // rather than catching up; it is rescheduled even when the plug-in has no onTimer.
        timerDue_[id] = later + std::chrono::milliseconds(timers[id]);
        if (timerExt != nullptr && timerExt->onTimer != nullptr) {
            timerExt->onTimer(plugin_, id);
            ++calls;
        }
    }
    return calls;
}

} // namespace kelvo::clap::host
