#pragma once
// The host side offered to one plug-in instance: the host record, the host
// extensions (each can be withheld or offered incomplete, for testing how a
// plug-in copes) and a single-threaded main loop that serves the plug-in's
// timers, file descriptors and callback requests. Everything runs on the thread
// that made the context; it is both the main and the audio thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <kelvo/clap_abi/all.h>

namespace kelvo::clap::host {

struct HostOptions {
    bool offerExtensions = true; // false: get_extension answers null for everything
    std::set<std::string> withheld; // extension ids not offered
    std::set<std::string> incomplete; // extension ids offered with one call missing
    bool echoLog = false; // also print plug-in log lines to stderr
};

class HostContext {
public:
    explicit HostContext(HostOptions options = {});
    HostContext(const HostContext&) = delete;
    HostContext& operator=(const HostContext&) = delete;

    const Host* host() const noexcept { return &host_; }

    // The plug-in whose timers, descriptors and callbacks idle() serves.
    void setPlugin(const Plugin* plugin) noexcept { plugin_ = plugin; }
    // Serves what is due now, waiting at most timeoutMs for a descriptor; returns
    // the number of plug-in callbacks made.
    int idle(int timeoutMs = 0);
    // Repeats idle() until pred holds or the time runs out.
    template <typename Pred>
    bool idleUntil(Pred pred, int timeoutMs)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!pred()) {
            if (std::chrono::steady_clock::now() >= until)
                return false;
            idle(5);
        }
        return true;
    }

    // what the plug-in asked of the host
    std::vector<std::pair<LogSeverity, std::string>> logs;
    int rescanCalls = 0;
    std::uint32_t rescanFlags = 0; // accumulated
    int clearCalls = 0;
    int flushRequests = 0;
    int callbackRequests = 0;
    int restartRequests = 0;
    int processRequests = 0;
    int dirtyMarks = 0;
    int latencyChanges = 0;
    int tailChanges = 0;
    int fdRegistrations = 0;
    std::map<Id, std::uint32_t> timers; // id -> period
    std::map<int, std::uint32_t> fds; // fd -> flags
    std::vector<std::pair<std::uint32_t, std::uint32_t>> resizeRequests; // the gui's request_resize sizes
    int guiHintChanges = 0;
    int guiClosures = 0;
    // answers the gui's request_resize (the window mode resizes its window); accepted when unset
    std::function<bool(std::uint32_t width, std::uint32_t height)> onResizeRequest;

private:
    friend struct HostCalls;
    static HostContext& self(const Host* h) { return *static_cast<HostContext*>(h->hostData); }
    static const void* getExtension(const Host* h, const char* id);
    const void* extension(const char* id) const;

    HostOptions options_;
    std::thread::id thread_;
    Host host_{};
    const Plugin* plugin_ = nullptr;
    bool callbackPending_ = false;
    Id nextTimerId_ = 1;
    std::map<Id, std::chrono::steady_clock::time_point> timerDue_;
};

} // namespace kelvo::clap::host
