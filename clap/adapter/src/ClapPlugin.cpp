/*
 * Presents a JUCE AudioProcessor to a host as a plug-in instance behind the C function tables of
 * the abi headers. Every host call enters through a static Trampolines function that finds the
 * ClapPlugin through pluginData and turns an exception into a fallback result. process splits the
 * host block at parameter and transport events, copies host audio into a scratch buffer, runs
 * processBlock and copies the result back. Host parameter events set JUCE parameters with the echo
 * held back by applyingThread_; the processor's own changes reach the host directly inside process
 * or flush, or are queued and a flush requested. Main-thread duties collect as bits in pending_
 * and run in servicePending.
 */
#include "clap/adapter/src/ClapPlugin.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <kelvo/clap_adapter/ParamId.h>

namespace kelvo::clap {

namespace {

// pending_ bits: the low three are the host's parameter rescan flags
constexpr std::uint32_t kPendingRescanMask = kParamRescanValues | kParamRescanText | kParamRescanInfo;
// Placed above the three rescan bits so all share pending_ without overlap; servicePending tests
// each on its own.
constexpr std::uint32_t kPendingLatency = 1u << 8;
constexpr std::uint32_t kPendingDirty = 1u << 9;

// Size of the stack buffer loadState reads each stream chunk into.
constexpr std::uint32_t kStateChunk = 4096;

// Copies UTF-8 text into a host buffer, cut at a character boundary.
bool copyText(const char* text, char* buffer, std::size_t capacity) noexcept
{
    // Nothing is written when there is no room, not even the terminating zero.
    if (buffer == nullptr || capacity == 0)
        return false;
    std::size_t n = std::strlen(text);
    // Example with capacity 4 and the bytes 61 62 C3 A9: n becomes 3, byte 3 is a continuation
    // byte, so n drops to 2 and "ab" is copied without the split character.
    if (n >= capacity) {
        n = capacity - 1;
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0u) == 0x80u)
            --n;
    }
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
    return true;
}

// Callers reject non-finite values before calling, so the result lies in 0..1.
float clampUnit(double v) noexcept
{
    return static_cast<float>(std::clamp(v, 0.0, 1.0));
}

// The normalised value a host may see: finite and within 0..1.
double reportable(float v, float fallback) noexcept
{
    // Example: a NaN value with fallback 0.3 reports 0.3; with both non-finite it reports 0.
    if (!std::isfinite(v))
        v = std::isfinite(fallback) ? fallback : 0.0f;
    return std::clamp(static_cast<double>(v), 0.0, 1.0);
}

template <typename Event>
const Event* eventAs(const EventHeader& h) noexcept
{
    // A record shorter than the struct yields null, so no field past its end is read.
    return h.size >= sizeof(Event) ? reinterpret_cast<const Event*>(&h) : nullptr;
}

} // namespace

// ---------------------------------------------------------------------------
// ABI trampolines: every host call lands here, finds its instance and never
// lets an exception escape into the host.

struct Trampolines {
    // pluginData was set to the owning ClapPlugin in the constructor.
    static ClapPlugin* self(const Plugin* p) noexcept
    {
        return p != nullptr ? static_cast<ClapPlugin*>(p->pluginData) : nullptr;
    }

    // A missing instance or any exception from f yields fallback, so no exception leaves through
    // the C boundary.
    template <typename R, typename F>
    static R guarded(const Plugin* p, R fallback, F&& f) noexcept
    {
        auto* s = self(p);
        if (s == nullptr)
            return fallback;
        try {
            return f(*s);
        } catch (...) {
            return fallback;
        }
    }

    template <typename F>
    static void guardedVoid(const Plugin* p, F&& f) noexcept
    {
        auto* s = self(p);
        if (s == nullptr)
            return;
        try {
            f(*s);
        } catch (...) {
        }
    }

    // plugin
    static bool init(const Plugin* p)
    {
        return guarded(p, false, [](ClapPlugin& s) { return s.init(); });
    }
    static void destroy(const Plugin* p)
    {
        guardedVoid(p, [](ClapPlugin& s) { s.destroy(); });
    }
    // The smallest frame count the host offers is not needed and is dropped.
    static bool activate(const Plugin* p, double rate, std::uint32_t, std::uint32_t maxFrames)
    {
        return guarded(p, false, [&](ClapPlugin& s) { return s.activate(rate, maxFrames); });
    }
    static void deactivate(const Plugin* p)
    {
        guardedVoid(p, [](ClapPlugin& s) { s.deactivate(); });
    }
    // Processing needs no setup beyond activate, so this only checks that the instance exists.
    static bool startProcessing(const Plugin* p) { return self(p) != nullptr; }
    static void stopProcessing(const Plugin*) {}
    static void reset(const Plugin* p)
    {
        guardedVoid(p, [](ClapPlugin& s) { s.reset(); });
    }
    static ProcessStatus process(const Plugin* p, const Process* pr)
    {
        // Checked here, before the lambda dereferences it.
        if (pr == nullptr)
            return kProcessError;
        return guarded(p, kProcessError, [&](ClapPlugin& s) { return s.process(*pr); });
    }
    static const void* getExtension(const Plugin* p, const char* id)
    {
        return guarded(p, static_cast<const void*>(nullptr), [&](ClapPlugin& s) { return s.extension(id); });
    }
    static void onMainThread(const Plugin* p)
    {
        guardedVoid(p, [](ClapPlugin& s) { s.onMainThread(); });
    }

    // params
    static std::uint32_t paramCount(const Plugin* p)
    {
        return guarded(p, 0u, [](ClapPlugin& s) { return s.paramCount(); });
    }
    static bool paramInfo(const Plugin* p, std::uint32_t index, ParamInfo* info)
    {
        if (info == nullptr)
            return false;
        return guarded(p, false, [&](ClapPlugin& s) { return s.paramInfo(index, *info); });
    }
    static bool paramValue(const Plugin* p, Id id, double* value)
    {
        if (value == nullptr)
            return false;
        return guarded(p, false, [&](ClapPlugin& s) { return s.paramValue(id, *value); });
    }
    static bool valueToText(const Plugin* p, Id id, double value, char* buffer, std::uint32_t capacity)
    {
        return guarded(p, false, [&](ClapPlugin& s) { return s.valueToText(id, value, buffer, capacity); });
    }
    static bool textToValue(const Plugin* p, Id id, const char* text, double* value)
    {
        if (text == nullptr || value == nullptr)
            return false;
        return guarded(p, false, [&](ClapPlugin& s) { return s.textToValue(id, text, *value); });
    }
    static void flush(const Plugin* p, const InputEvents* in, const OutputEvents* out)
    {
        guardedVoid(p, [&](ClapPlugin& s) { s.flush(in, out); });
    }

    // audio and note ports
    static std::uint32_t portCount(const Plugin* p, bool isInput)
    {
        return guarded(p, 0u, [&](ClapPlugin& s) { return s.portCount(isInput); });
    }
    static bool portInfo(const Plugin* p, std::uint32_t index, bool isInput, AudioPortInfo* info)
    {
        if (info == nullptr)
            return false;
        return guarded(p, false, [&](ClapPlugin& s) { return s.portInfo(index, isInput, *info); });
    }
    // No note ports are offered, so the host sees zero and every lookup fails.
    static std::uint32_t notePortCount(const Plugin*, bool) { return 0; }
    static bool notePortInfo(const Plugin*, std::uint32_t, bool, NotePortInfo*) { return false; }

    // state
    static bool save(const Plugin* p, const OutputStream* stream)
    {
        // A stream without its function is refused before the instance is looked up.
        if (stream == nullptr || stream->write == nullptr)
            return false;
        return guarded(p, false, [&](ClapPlugin& s) { return s.saveState(*stream); });
    }
    static bool load(const Plugin* p, const InputStream* stream)
    {
        if (stream == nullptr || stream->read == nullptr)
            return false;
        return guarded(p, false, [&](ClapPlugin& s) { return s.loadState(*stream); });
    }

    // latency, tail, render
    static std::uint32_t latency(const Plugin* p)
    {
        return guarded(p, 0u, [](ClapPlugin& s) { return s.latency(); });
    }
    static std::uint32_t tail(const Plugin* p)
    {
        return guarded(p, 0u, [](ClapPlugin& s) { return s.tail(); });
    }
    // Reports that offline rendering is acceptable.
    static bool hardRealtime(const Plugin*) { return false; }
    static bool setRender(const Plugin* p, RenderMode mode)
    {
        return guarded(p, false, [&](ClapPlugin& s) { return s.setRenderMode(mode); });
    }

    // main-thread pumping
    static void onTimer(const Plugin* p, Id timerId)
    {
        // Timer and descriptor callbacks go straight to pump_, which drives JUCE's message loop.
        guardedVoid(p, [&](ClapPlugin& s) { s.pump_.onTimer(timerId); });
    }
    static void onFd(const Plugin* p, int fd, std::uint32_t flags)
    {
        guardedVoid(p, [&](ClapPlugin& s) { s.pump_.onFd(fd, flags); });
    }

    // gui
    static bool guiApiSupported(const Plugin*, const char* api, bool isFloating)
    {
        // Needs no instance: support depends on the API and floating flag alone.
        return ClapPlugin::guiApiSupported(api, isFloating);
    }
    // The one API and mode guiApiSupported accepts: an embedded X11 window.
    static bool guiPreferredApi(const Plugin*, const char** api, bool* isFloating)
    {
        if (api == nullptr || isFloating == nullptr)
            return false;
        *api = kWindowApiX11;
        *isFloating = false;
        return true;
    }
    static bool guiCreate(const Plugin* p, const char* api, bool isFloating)
    {
        return guarded(p, false, [&](ClapPlugin& s) { return s.guiCreate(api, isFloating); });
    }
    static void guiDestroy(const Plugin* p)
    {
        guardedVoid(p, [](ClapPlugin& s) { s.guiDestroy(); });
    }
    static bool guiSetScale(const Plugin* p, double scale)
    {
        return guarded(p, false, [&](ClapPlugin& s) { return s.guiSetScale(scale); });
    }
    static bool guiGetSize(const Plugin* p, std::uint32_t* width, std::uint32_t* height)
    {
        if (width == nullptr || height == nullptr)
            return false;
        return guarded(p, false, [&](ClapPlugin& s) { return s.guiGetSize(*width, *height); });
    }
    static bool guiCanResize(const Plugin* p)
    {
        return guarded(p, false, [](ClapPlugin& s) { return s.guiCanResize(); });
    }
    static bool guiResizeHints(const Plugin* p, GuiResizeHints* hints)
    {
        if (hints == nullptr)
            return false;
        return guarded(p, false, [&](ClapPlugin& s) { return s.guiResizeHints(*hints); });
    }
    static bool guiAdjustSize(const Plugin* p, std::uint32_t* width, std::uint32_t* height)
    {
        if (width == nullptr || height == nullptr)
            return false;
        return guarded(p, false, [&](ClapPlugin& s) { return s.guiAdjustSize(*width, *height); });
    }
    static bool guiSetSize(const Plugin* p, std::uint32_t width, std::uint32_t height)
    {
        return guarded(p, false, [&](ClapPlugin& s) { return s.guiSetSize(width, height); });
    }
    static bool guiSetParent(const Plugin* p, const Window* window)
    {
        if (window == nullptr)
            return false;
        return guarded(p, false, [&](ClapPlugin& s) { return s.guiSetParent(*window); });
    }
    // floating windows only, which the adapter does not make
    static bool guiSetTransient(const Plugin*, const Window*) { return false; }
    static void guiSuggestTitle(const Plugin*, const char*) {}
    static bool guiShow(const Plugin* p)
    {
        return guarded(p, false, [](ClapPlugin& s) { return s.guiSetShown(true); });
    }
    static bool guiHide(const Plugin* p)
    {
        return guarded(p, false, [](ClapPlugin& s) { return s.guiSetShown(false); });
    }

    // These tables are shared by all instances, and extension hands out their addresses.
    static constexpr PluginParams params{paramCount, paramInfo, paramValue, valueToText, textToValue, flush};
    static constexpr PluginAudioPorts audioPorts{portCount, portInfo};
    static constexpr PluginNotePorts notePorts{notePortCount, notePortInfo};
    static constexpr PluginState state{save, load};
    static constexpr PluginLatency latencyExt{latency};
    static constexpr PluginTail tailExt{tail};
    static constexpr PluginRender render{hardRealtime, setRender};
    static constexpr PluginTimerSupport timerSupport{onTimer};
    static constexpr PluginPosixFdSupport fdSupport{onFd};
    static constexpr PluginGui gui{guiApiSupported, guiPreferredApi, guiCreate,       guiDestroy,    guiSetScale,
                                   guiGetSize,      guiCanResize,    guiResizeHints,  guiAdjustSize, guiSetSize,
                                   guiSetParent,    guiSetTransient, guiSuggestTitle, guiShow,       guiHide};
};

// ---------------------------------------------------------------------------
// creation and life cycle

const Plugin* ClapPlugin::create(const Host* host, const PluginDefinition& definition) noexcept
{
    // Without a host or a way to make the processor no instance can exist.
    if (host == nullptr || definition.createProcessor == nullptr)
        return nullptr;
    try {
        auto* instance = new ClapPlugin(host, definition);
        // A constructor that got no processor leaves an unusable object, which is deleted here.
        if (instance->processor_ == nullptr) {
            delete instance;
            return nullptr;
        }
        // The host sees the address of plugin_; the object lives until destroy deletes it.
        return &instance->plugin_;
    } catch (...) {
        return nullptr;
    }
}

ClapPlugin::ClapPlugin(const Host* host, const PluginDefinition& definition)
    : host_(host), definition_(definition), mainThread_(std::this_thread::get_id())
{
    // May throw; create catches it and reports no plug-in.
    processor_ = definition_.createProcessor();
    if (processor_ == nullptr)
        return;

    const auto& all = processor_->getParameters();
    params_.reserve(static_cast<std::size_t>(all.size()));
    for (int i = 0; i < all.size(); ++i) {
        auto* param = all[i];
        // A parameter without an ID text gets its index as text, so its number follows from its
        // position.
        juce::String idText = juce::String(i);
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*>(param))
            idText = withId->paramID;
        // params_ keeps processor order; the host's number comes from hashing the ID text.
        params_.push_back({param, paramIdFromText(idText)});
        indexById_.emplace_back(params_.back().id, i);
    }
    // Pairs sort by id, then index, so indexForId can binary-search; of colliding ids the lowest
    // index sorts first.
    std::sort(indexById_.begin(), indexById_.end());
    // One counter of open drags per parameter, touched by the gesture callbacks and guiDestroy.
    openGestures_ = std::make_unique<std::atomic<int>[]>(params_.size());

    // The starting point servicePending compares later latency against; a negative count is taken
    // as 0.
    reportedLatency_ = static_cast<std::uint32_t>(std::max(0, processor_->getLatencySamples()));
    // The processor reads its position through getPosition and reports changes through the
    // listener callbacks below.
    processor_->setPlayHead(this);
    processor_->addListener(this);

    // Only the life-cycle entries are set here; extension tables come through getExtension.
    plugin_.desc = &definition_.descriptor;
    plugin_.pluginData = this;
    plugin_.init = Trampolines::init;
    plugin_.destroy = Trampolines::destroy;
    plugin_.activate = Trampolines::activate;
    plugin_.deactivate = Trampolines::deactivate;
    plugin_.startProcessing = Trampolines::startProcessing;
    plugin_.stopProcessing = Trampolines::stopProcessing;
    plugin_.reset = Trampolines::reset;
    plugin_.process = Trampolines::process;
    plugin_.getExtension = Trampolines::getExtension;
    plugin_.onMainThread = Trampolines::onMainThread;
}

ClapPlugin::~ClapPlugin()
{
    // A host that destroys the plug-in with its gui open hears nothing more from it.
    if (processor_ != nullptr)
        processor_->removeListener(this);
    // The editor goes before the pump and processor it depends on.
    gui_.reset();
    pump_.detach();
    if (processor_ != nullptr) {
        // The play head is cleared before the processor goes, as this object stops being one.
        processor_->setPlayHead(nullptr);
        processor_.reset();
    }
}

template <typename Ext, typename... Members>
const Ext* ClapPlugin::queryHost(const char* id, Members Ext::*... members)
{
    // A host without getExtension offers no extensions at all.
    if (host_->getExtension == nullptr)
        return nullptr;
    const auto* ext = static_cast<const Ext*>(host_->getExtension(host_, id));
    if (ext == nullptr)
        return nullptr;
    // Fold over every listed member: one null function pointer rejects the whole extension.
    if (((ext->*members == nullptr) || ...)) {
        log(kLogHostMisbehaving,
            std::string("the host's ") + id + " extension is only partly implemented; the plug-in does without it");
        return nullptr;
    }
    return ext;
}

bool ClapPlugin::init()
{
    // A second init leaves everything as the first one set it.
    if (initialised_)
        return true;
    initialised_ = true;
    // Overrides the constructor's thread; isMainThread falls back to this when the host cannot
    // say.
    mainThread_ = std::this_thread::get_id();

    hostLog_ = queryHost<HostLog>(kExtLog, &HostLog::log);
    hostThreadCheck_ =
        queryHost<HostThreadCheck>(kExtThreadCheck, &HostThreadCheck::isMainThread, &HostThreadCheck::isAudioThread);
    hostParams_ = queryHost<HostParams>(kExtParams, &HostParams::rescan, &HostParams::clear, &HostParams::requestFlush);
    hostState_ = queryHost<HostState>(kExtState, &HostState::markDirty);
    hostLatency_ = queryHost<HostLatency>(kExtLatency, &HostLatency::changed);
    hostTimers_ = queryHost<HostTimerSupport>(kExtTimerSupport, &HostTimerSupport::registerTimer,
                                              &HostTimerSupport::unregisterTimer);
    hostFds_ = queryHost<HostPosixFdSupport>(kExtPosixFdSupport, &HostPosixFdSupport::registerFd,
                                             &HostPosixFdSupport::modifyFd, &HostPosixFdSupport::unregisterFd);
    hostGui_ = queryHost<HostGui>(kExtGui, &HostGui::resizeHintsChanged, &HostGui::requestResize, &HostGui::requestShow,
                                  &HostGui::requestHide, &HostGui::closed);

    // JUCE's message thread is the host's main thread from here on.
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
    // The pump gets the host and whichever of its timer and descriptor extensions passed the
    // checks above.
    pump_.attach({host_, hostTimers_, hostFds_, [this] { return isMainThread(); }});
    return true;
}

void ClapPlugin::destroy()
{
    // A host that destroys an active instance still gets releaseResources before the object goes.
    if (active_)
        deactivate();
    // Nothing touches members after this; the trampoline returns straight away.
    delete this;
}

void ClapPlugin::log(LogSeverity severity, const std::string& message) const
{
    if (hostLog_ != nullptr) {
        hostLog_->log(host_, severity, message.c_str());
        return;
    }
    // Without the host's log, messages go to stderr prefixed by the descriptor id, or "clap" when
    // it has none.
    std::fprintf(stderr, "%s: %s\n", definition_.descriptor.id != nullptr ? definition_.descriptor.id : "clap",
                 message.c_str());
    std::fflush(stderr);
}

bool ClapPlugin::isMainThread() const
{
    // The host's answer wins; otherwise the thread recorded in init, or at construction before it.
    if (hostThreadCheck_ != nullptr)
        return hostThreadCheck_->isMainThread(host_);
    return std::this_thread::get_id() == mainThread_;
}

const void* ClapPlugin::extension(const char* id) const
{
    if (id == nullptr)
        return nullptr;
    // Ids compare as whole texts, so a prefix never matches.
    const auto is = [id](const char* name) { return std::strcmp(id, name) == 0; };
    if (is(kExtParams))
        return &Trampolines::params;
    if (is(kExtAudioPorts))
        return &Trampolines::audioPorts;
    if (is(kExtNotePorts))
        return &Trampolines::notePorts;
    if (is(kExtState))
        return &Trampolines::state;
    if (is(kExtLatency))
        return &Trampolines::latencyExt;
    if (is(kExtTail))
        return &Trampolines::tailExt;
    if (is(kExtRender))
        return &Trampolines::render;
    if (is(kExtTimerSupport))
        return &Trampolines::timerSupport;
    if (is(kExtPosixFdSupport))
        return &Trampolines::fdSupport;
    // The gui table is offered only when the processor has an editor to show.
    if (is(kExtGui) && processor_->hasEditor())
        return &Trampolines::gui;
    return nullptr;
}

void ClapPlugin::onMainThread()
{
    // The pump's work runs first, then the duties collected in pending_.
    pump_.onMainThread();
    servicePending();
}

// ---------------------------------------------------------------------------
// activation

std::vector<ClapPlugin::PortMap> ClapPlugin::ports(bool isInput) const
{
    // Built fresh on every call from the current bus layout.
    std::vector<PortMap> result;
    for (int b = 0; b < processor_->getBusCount(isInput); ++b) {
        const auto* bus = processor_->getBus(isInput, b);
        // Disabled or empty buses are skipped, so list positions count only the buses that carry
        // channels.
        if (bus == nullptr || !bus->isEnabled() || bus->getNumberOfChannels() <= 0)
            continue;
        // firstChannel is where the bus starts inside processBlock's buffer; only bus 0 may be the
        // main port.
        result.push_back({processor_->getChannelIndexInProcessBlockBuffer(isInput, b, 0), bus->getNumberOfChannels(),
                          bus->getName(), b == 0});
    }
    return result;
}

bool ClapPlugin::activate(double sampleRate, std::uint32_t maxFrames)
{
    // A second activate without a deactivate fails and leaves the first one in place.
    if (active_)
        return false;
    // Rejects a non-finite or non-positive rate and frame counts of zero or beyond an int, as JUCE
    // takes int sizes.
    if (!std::isfinite(sampleRate) || sampleRate <= 0.0 || maxFrames == 0
        || maxFrames > static_cast<std::uint32_t>(INT_MAX))
        return false;
    // Larger host blocks are cut to this size by renderPieces, so buffers are sized for at most
    // kLongestPiece frames.
    const std::uint32_t pieceFrames = std::min(maxFrames, kLongestPiece);
    try {
        inPorts_ = ports(true);
        outPorts_ = ports(false);
        // processBlock works in place on one buffer, so it needs as many channels as the larger
        // side.
        bufferChannels_ = std::max(processor_->getTotalNumInputChannels(), processor_->getTotalNumOutputChannels());
        scratch_.setSize(bufferChannels_, static_cast<int>(pieceFrames), false, true, false);
        // Fixed pointers into scratch_, reused by every renderChunk without allocation.
        channelPointers_.assign(static_cast<std::size_t>(bufferChannels_), nullptr);
        for (int c = 0; c < bufferChannels_; ++c)
            channelPointers_[static_cast<std::size_t>(c)] = scratch_.getWritePointer(c);
        // Reserves room up front so processBlock's MIDI buffer does not grow in the audio call.
        midi_.ensureSize(2048);

        // The processor is prepared for the piece length, not the host's maximum.
        processor_->setRateAndBufferSizeDetails(sampleRate, static_cast<int>(pieceFrames));
        processor_->prepareToPlay(sampleRate, static_cast<int>(pieceFrames));
    } catch (...) {
        return false;
    }
    // State changes only after everything above succeeded, so a failed activate leaves the
    // instance inactive.
    sampleRate_ = sampleRate;
    maxFrames_ = pieceFrames;
    // Any transport from before this activation is forgotten; getPosition reports nothing until a
    // new one arrives.
    hasTransport_ = false;
    active_ = true;
    return true;
}

void ClapPlugin::deactivate()
{
    if (!active_)
        return;
    // Cleared first, so process silences outputs instead of calling a processor being released.
    active_ = false;
    processor_->releaseResources();
}

void ClapPlugin::reset()
{
    // An inactive processor has nothing to reset.
    if (active_)
        processor_->reset();
}

// ---------------------------------------------------------------------------
// processing

int ClapPlugin::indexForId(Id id) const noexcept
{
    // Pairing with INT_MIN finds the first entry with this id; an unknown id gives -1.
    const auto it = std::lower_bound(indexById_.begin(), indexById_.end(), std::make_pair(id, INT_MIN));
    return it != indexById_.end() && it->first == id ? it->second : -1;
}

void ClapPlugin::applyParamValue(Id id, double value)
{
    const int index = indexForId(id);
    if (index < 0 || !std::isfinite(value))
        return;
    // Host values outside 0..1 are clamped to the normalised range JUCE parameters use.
    const float v = clampUnit(value);
    auto* param = params_[static_cast<std::size_t>(index)].param;
    // An unchanged value sends no notifications at all.
    if (param->getValue() == v)
        return;
    // The change comes from the host: it must reach the processor's listeners
    // (which keep the raw values) but must not be echoed back to the host.
    applyingThread_.store(std::this_thread::get_id());
    param->setValue(v);
    param->sendValueChangedMessageToListeners(v);
    // Cleared again so later changes on this thread reach the host as usual.
    applyingThread_.store(std::thread::id{});
}

void ClapPlugin::applyEvent(const EventHeader& h)
{
    // Events from other spaces are skipped whatever their type.
    if (h.spaceId != kCoreEventSpaceId)
        return;
    switch (h.type) {
    case kEventParamValue:
        if (const auto* e = eventAs<EventParamValue>(h))
            applyParamValue(e->paramId, e->value);
        break;
    case kEventTransport:
        if (const auto* e = eventAs<EventTransport>(h)) {
            // An event inside the block overrides the transport the Process carried; getPosition
            // measures from transportTime_.
            transport_ = *e;
            hasTransport_ = true;
            // Clamped to the block, and 0 inside flush, where blockFrames_ is 0.
            transportTime_ = std::min(h.time, blockFrames_);
        }
        break;
    default:
        // Modulation has no target in a JUCE processor; notes and MIDI are not taken.
        break;
    }
}

bool ClapPlugin::outputsUsable(const Process& pr, const std::vector<PortMap>& outputs)
{
    // A processor without outputs can always run.
    if (outputs.empty())
        return true;
    // Only the main output port is checked strictly: it needs 32-bit data and at least the bus's
    // channels, each non-null.
    if (pr.audioOutputsCount < 1 || pr.audioOutputs == nullptr)
        return false;
    const auto& main = pr.audioOutputs[0];
    if (main.data32 == nullptr || main.channelCount < static_cast<std::uint32_t>(outputs[0].numChannels))
        return false;
    for (std::uint32_t c = 0; c < main.channelCount; ++c)
        if (main.data32[c] == nullptr)
            return false;
    return true;
}

void ClapPlugin::silenceOutputs(const Process& pr)
{
    if (pr.audioOutputs == nullptr)
        return;
    // Every 32-bit channel of every port is zeroed for the whole block; ports given only 64-bit
    // data are left as they are.
    for (std::uint32_t p = 0; p < pr.audioOutputsCount; ++p) {
        auto& port = pr.audioOutputs[p];
        if (port.data32 == nullptr)
            continue;
        for (std::uint32_t c = 0; c < port.channelCount; ++c)
            if (port.data32[c] != nullptr)
                std::fill_n(port.data32[c], pr.framesCount, 0.0f);
        // Zeroed data is no longer flagged constant from an earlier block.
        port.constantMask = 0;
    }
}

ProcessStatus ClapPlugin::process(const Process& pr)
{
    // Marks the audio call, so processor changes made on this thread go straight to currentOut_.
    audioCallThread_.store(std::this_thread::get_id());
    currentOut_ = pr.outEvents;
    blockFrames_ = pr.framesCount;
    pieceStart_ = 0;
    // Changes queued from other threads reach the host first, at time 0.
    drainQueued(pr.outEvents);
    // A null transport keeps the last one seen, so getPosition still answers.
    if (pr.transport != nullptr) {
        transport_ = *pr.transport;
        hasTransport_ = true;
        transportTime_ = 0;
    }

    const std::uint32_t frames = pr.framesCount;
    // Events are applied below even when the block cannot be rendered.
    const bool usable = active_ && outputsUsable(pr, outPorts_);

    const InputEvents* in = pr.inEvents;
    // A list missing either function is treated as empty.
    const std::uint32_t count = (in != nullptr && in->size != nullptr && in->get != nullptr) ? in->size(in) : 0;

    std::uint32_t pos = 0;
    for (std::uint32_t i = 0; i < count; ++i) {
        const EventHeader* h = in->get(in, i);
        if (h == nullptr)
            continue;
        // Times past the block end are pinned to its end.
        const std::uint32_t t = std::min(h->time, frames);
        // Only parameter and transport events can split the block; other events take effect at the
        // next piece.
        const bool cuts = h->spaceId == kCoreEventSpaceId
            && (h->type == kEventParamValue || h->type == kEventParamMod || h->type == kEventTransport);
        // A split needs at least kCutQuantum frames since the last one; a closer event is applied
        // before the piece holding its sample.
        if (usable && cuts && t >= pos + kCutQuantum) {
            // The piece ends at t rounded up to a multiple of kCutQuantum, capped at the block, so
            // the event takes hold at or just after its own sample.
            const std::uint32_t end = std::min(
                frames, static_cast<std::uint32_t>((std::uint64_t{t} + kCutQuantum - 1) / kCutQuantum * kCutQuantum));
            renderPieces(pr, pos, end);
            pos = end;
        }
        // Applied after the pieces before it are rendered, so those use the old value.
        applyEvent(*h);
    }

    // Sleep is offered only after a block with no events, some frames, a processor that is not
    // suspended and an isAsleep hook that says so.
    ProcessStatus status = kProcessContinue;
    if (usable) {
        renderPieces(pr, pos, frames);
        // Asleep with quiet input: the host may stop calling until input or events arrive.
        if (count == 0 && frames > 0 && definition_.isAsleep != nullptr && !processor_->isSuspended()
            && definition_.isAsleep(*processor_))
            status = kProcessSleep;
    } else {
        // An unrenderable empty block is not an error; one with frames is, and its outputs stay
        // silent.
        silenceOutputs(pr);
        if (frames > 0)
            status = kProcessError;
    }

    currentOut_ = nullptr;
    audioCallThread_.store(std::thread::id{});
    return status;
}

void ClapPlugin::renderPieces(const Process& pr, std::uint32_t start, std::uint32_t end)
{
    // A host block longer than it promised at activation is run in chunks that fit.
    while (start < end) {
        // Example with maxFrames_ 512 and the range 0 to 1200: chunks of 512, 512 and 176.
        const std::uint32_t length = std::min(end - start, maxFrames_);
        renderChunk(pr, start, length);
        start += length;
    }
}

void ClapPlugin::renderChunk(const Process& pr, std::uint32_t offset, std::uint32_t length)
{
    const auto n = static_cast<int>(length);
    // getPosition and direct pushes read this, so events and positions carry the chunk's offset.
    pieceStart_ = offset;

    // The whole scratch area is cleared first, so channels no input feeds start silent.
    for (int c = 0; c < bufferChannels_; ++c)
        juce::FloatVectorOperations::clear(channelPointers_[static_cast<std::size_t>(c)], n);

    for (std::size_t p = 0; p < inPorts_.size(); ++p) {
        if (p >= pr.audioInputsCount || pr.audioInputs == nullptr)
            break;
        const auto& port = pr.audioInputs[p];
        if (port.data32 == nullptr || port.channelCount == 0)
            continue;
        const auto& map = inPorts_[p];
        // Host input port p feeds processor bus p by position in the filtered list.
        for (int c = 0; c < map.numChannels; ++c) {
            // A one-channel host input feeds every channel of the bus.
            const std::uint32_t src = port.channelCount == 1 ? 0u : static_cast<std::uint32_t>(c);
            if (src >= port.channelCount || port.data32[src] == nullptr)
                continue;
            std::memcpy(channelPointers_[static_cast<std::size_t>(map.firstChannel + c)], port.data32[src] + offset,
                        length * sizeof(float));
        }
    }

    // A suspended processor is not called; its outputs become silence.
    if (processor_->isSuspended()) {
        for (int c = 0; c < bufferChannels_; ++c)
            juce::FloatVectorOperations::clear(channelPointers_[static_cast<std::size_t>(c)], n);
    } else {
        // view_ wraps the fixed pointers and this chunk's length, so processBlock sees exactly n
        // frames.
        view_.setDataToReferTo(channelPointers_.data(), bufferChannels_, n);
        processor_->processBlock(view_, midi_);
        // No MIDI is delivered, so whatever processBlock left in the buffer is dropped before the
        // next chunk.
        midi_.clear();
    }

    // Host output port p takes processor bus p; the loop also stops at the ports the host offers.
    for (std::size_t p = 0; p < outPorts_.size() && p < pr.audioOutputsCount; ++p) {
        auto& port = pr.audioOutputs[p];
        if (port.data32 == nullptr)
            continue;
        const auto& map = outPorts_[p];
        // The written data is not flagged constant.
        port.constantMask = 0;
        for (std::uint32_t c = 0; c < port.channelCount; ++c) {
            float* dst = port.data32[c];
            if (dst == nullptr)
                continue;
            // Host channels beyond the bus's count get silence.
            if (static_cast<int>(c) < map.numChannels)
                std::memcpy(dst + offset, channelPointers_[static_cast<std::size_t>(map.firstChannel) + c],
                            length * sizeof(float));
            else
                std::fill_n(dst + offset, length, 0.0f);
        }
    }
    // ports the processor does not have stay silent
    for (std::uint32_t p = static_cast<std::uint32_t>(outPorts_.size()); p < pr.audioOutputsCount; ++p) {
        auto& port = pr.audioOutputs[p];
        if (port.data32 == nullptr)
            continue;
        for (std::uint32_t c = 0; c < port.channelCount; ++c)
            if (port.data32[c] != nullptr)
                std::fill_n(port.data32[c] + offset, length, 0.0f);
    }
}

// ---------------------------------------------------------------------------
// parameters

std::uint32_t ClapPlugin::paramCount() const
{
    return static_cast<std::uint32_t>(params_.size());
}

bool ClapPlugin::paramInfo(std::uint32_t index, ParamInfo& info) const
{
    // Indices at or beyond the list fail without touching info.
    if (index >= params_.size())
        return false;
    const auto& slot = params_[index];
    // Zeroed first so flags and text fields start empty.
    std::memset(&info, 0, sizeof info);
    info.id = slot.id;
    if (slot.param->isAutomatable())
        info.flags |= kParamIsAutomatable;
    // In a 0..1 range only a two-state parameter is truly stepped.
    if (slot.param->isBoolean())
        info.flags |= kParamIsStepped;
    info.cookie = nullptr;
    // JUCE cuts the name at kNameSize - 1 characters; copyText then cuts it at that many bytes on
    // a character boundary.
    copyText(slot.param->getName(static_cast<int>(kNameSize) - 1).toRawUTF8(), info.name, kNameSize);
    info.module[0] = '\0';
    info.minValue = 0.0;
    info.maxValue = 1.0;
    // Values are reported normalised, so min, max and default all lie in 0..1.
    info.defaultValue = reportable(slot.param->getDefaultValue(), 0.0f);
    return true;
}

bool ClapPlugin::paramValue(Id id, double& value) const
{
    const int index = indexForId(id);
    if (index < 0)
        return false;
    const auto* param = params_[static_cast<std::size_t>(index)].param;
    // A non-finite current value falls back to the default, then to 0.
    value = reportable(param->getValue(), param->getDefaultValue());
    return true;
}

bool ClapPlugin::valueToText(Id id, double value, char* buffer, std::uint32_t capacity) const
{
    const int index = indexForId(id);
    if (index < 0 || buffer == nullptr || capacity == 0 || !std::isfinite(value))
        return false;
    const auto* param = params_[static_cast<std::size_t>(index)].param;
    // The length limit counts characters while capacity counts bytes; copyText trims the UTF-8 to
    // fit.
    const auto text =
        param->getText(clampUnit(value), static_cast<int>(std::min<std::uint32_t>(capacity, INT_MAX)) - 1);
    return copyText(text.toRawUTF8(), buffer, capacity);
}

bool ClapPlugin::textToValue(Id id, const char* text, double& value) const
{
    const int index = indexForId(id);
    if (index < 0)
        return false;
    const auto length = std::strlen(text);
    // Text that is not valid UTF-8 is refused before JUCE parses it.
    if (!juce::CharPointer_UTF8::isValidString(text, static_cast<int>(std::min<std::size_t>(length, INT_MAX))))
        return false;
    const float v = params_[static_cast<std::size_t>(index)].param->getValueForText(juce::String::fromUTF8(text));
    if (!std::isfinite(v))
        return false;
    // Parsed values outside the range are clamped rather than refused.
    value = std::clamp(static_cast<double>(v), 0.0, 1.0);
    return true;
}

void ClapPlugin::flush(const InputEvents* in, const OutputEvents* out)
{
    // Marked like process so processor changes made during these events go straight to out.
    audioCallThread_.store(std::this_thread::get_id());
    currentOut_ = out;
    // A zero block length pins transport event times to 0 and pushes to time 0.
    blockFrames_ = 0;
    pieceStart_ = 0;
    const std::uint32_t count = (in != nullptr && in->size != nullptr && in->get != nullptr) ? in->size(in) : 0;
    for (std::uint32_t i = 0; i < count; ++i)
        if (const EventHeader* h = in->get(in, i))
            applyEvent(*h);
    // Queued changes go after the host's events have been applied.
    drainQueued(out);
    currentOut_ = nullptr;
    audioCallThread_.store(std::thread::id{});
}

bool ClapPlugin::pushOut(const OutputEvents* out, const Outgoing& item, std::uint32_t time) const
{
    // A missing list or an index outside params_ pushes nothing and reports false.
    if (out == nullptr || out->tryPush == nullptr || item.index < 0
        || static_cast<std::size_t>(item.index) >= params_.size())
        return false;
    const Id id = params_[static_cast<std::size_t>(item.index)].id;
    if (item.kind == Outgoing::Kind::value) {
        EventParamValue e{};
        // Wildcard note, port, channel and key: the value applies to the parameter as a whole.
        e.header = {sizeof e, time, kCoreEventSpaceId, kEventParamValue, 0};
        e.paramId = id;
        e.cookie = nullptr;
        e.noteId = -1;
        e.portIndex = -1;
        e.channel = -1;
        e.key = -1;
        e.value = item.value;
        // The host's answer is returned; drainQueued does not requeue an item the host refused.
        return out->tryPush(out, &e.header);
    }
    EventParamGesture e{};
    e.header = {sizeof e, time, kCoreEventSpaceId,
                item.kind == Outgoing::Kind::gestureBegin ? kEventParamGestureBegin : kEventParamGestureEnd, 0};
    e.paramId = id;
    return out->tryPush(out, &e.header);
}

void ClapPlugin::drainQueued(const OutputEvents* out)
{
    if (out == nullptr || out->tryPush == nullptr)
        return; // kept for a call that can take them
    // Cleared before popping, so a change queued during the drain asks for a new flush.
    flushRequested_.store(false);
    Outgoing item;
    // Items go out in the order they were queued, all at time 0.
    while (queue_.pop(item))
        pushOut(out, item, 0);
}

bool ClapPlugin::isEchoOrLoad() const noexcept
{
    const auto me = std::this_thread::get_id();
    // True on the thread applying a host value or loading state, whose changes must not go back as
    // events.
    return applyingThread_.load() == me || loadingThread_.load() == me;
}

void ClapPlugin::queueOrPush(const Outgoing& item)
{
    if (audioCallThread_.load() == std::this_thread::get_id()) {
        // made by the processor inside process or flush: straight to the host
        pushOut(currentOut_, item, pieceStart_);
        return;
    }
    // Queued from any other thread; only the first item since the last drain asks the host for a
    // flush.
    queue_.push(item);
    if (hostParams_ != nullptr && !flushRequested_.exchange(true))
        hostParams_->requestFlush(host_);
}

void ClapPlugin::audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value)
{
    // Host-made and load-made changes, indices outside the list and non-finite values send
    // nothing.
    if (isEchoOrLoad() || index < 0 || static_cast<std::size_t>(index) >= params_.size() || !std::isfinite(value))
        return;
    queueOrPush({Outgoing::Kind::value, index, clampUnit(value)});
}

void ClapPlugin::audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index)
{
    if (isEchoOrLoad() || index < 0 || static_cast<std::size_t>(index) >= params_.size())
        return;
    // Counted so guiDestroy can close drags the editor left open.
    openGestures_[static_cast<std::size_t>(index)].fetch_add(1);
    queueOrPush({Outgoing::Kind::gestureBegin, index, 0.0f});
}

void ClapPlugin::audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index)
{
    if (isEchoOrLoad() || index < 0 || static_cast<std::size_t>(index) >= params_.size())
        return;
    auto& open = openGestures_[static_cast<std::size_t>(index)];
    // Decrements without going below zero, so an unmatched end leaves the count at 0; the event is
    // sent either way.
    for (int n = open.load(); n > 0 && !open.compare_exchange_weak(n, n - 1);) {
    }
    queueOrPush({Outgoing::Kind::gestureEnd, index, 0.0f});
}

void ClapPlugin::audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details)
{
    std::uint32_t flags = 0;
    // New parameter info rescans values, text and info; a program change rescans only values and
    // text.
    if (details.parameterInfoChanged)
        flags |= kParamRescanValues | kParamRescanText | kParamRescanInfo;
    if (details.programChanged)
        flags |= kParamRescanValues | kParamRescanText;
    if (details.latencyChanged)
        flags |= kPendingLatency;
    if (details.nonParameterStateChanged)
        flags |= kPendingDirty;
    if (flags != 0)
        requestMainThreadWork(flags);
}

void ClapPlugin::requestMainThreadWork(std::uint32_t flags)
{
    // Bits accumulate, so several requests before service are handled in one pass.
    pending_.fetch_or(flags);
    const auto me = std::this_thread::get_id();
    // During a load the bits wait; loadState's own request afterwards services them together.
    if (loadingThread_.load() == me)
        return; // the load answers once it is done
    // Served now only on the main thread and outside process or flush; otherwise the host is asked
    // to call onMainThread.
    if (audioCallThread_.load() != me && isMainThread())
        servicePending();
    else if (host_->requestCallback != nullptr)
        host_->requestCallback(host_);
}

void ClapPlugin::servicePending()
{
    // Takes all bits at once, so a request that arrives meanwhile waits for the next pass.
    const std::uint32_t flags = pending_.exchange(0);
    if ((flags & kPendingRescanMask) != 0 && hostParams_ != nullptr)
        hostParams_->rescan(host_, flags & kPendingRescanMask);
    if ((flags & kPendingLatency) != 0) {
        const std::uint32_t now = latency();
        // Only a real change is reported, and the new value is kept even when the host cannot be
        // told.
        if (now != reportedLatency_) {
            reportedLatency_ = now;
            // An active instance asks for a restart; an inactive one reports the change through
            // the latency extension.
            if (active_) {
                if (host_->requestRestart != nullptr)
                    host_->requestRestart(host_);
            } else if (hostLatency_ != nullptr) {
                hostLatency_->changed(host_);
            }
        }
    }
    if ((flags & kPendingDirty) != 0 && hostState_ != nullptr)
        hostState_->markDirty(host_);
}

// ---------------------------------------------------------------------------
// ports

std::uint32_t ClapPlugin::portCount(bool isInput) const
{
    // Counts the current layout, which may differ from the one taken at activation.
    return static_cast<std::uint32_t>(ports(isInput).size());
}

bool ClapPlugin::portInfo(std::uint32_t index, bool isInput, AudioPortInfo& info) const
{
    const auto list = ports(isInput);
    if (index >= list.size())
        return false;
    const auto& port = list[index];
    std::memset(&info, 0, sizeof info);
    // The id is the position among the listed ports.
    info.id = index;
    copyText(port.name.toRawUTF8(), info.name, kNameSize);
    // Main only when it comes from bus 0 and is first in the list.
    info.flags = port.isMain && index == 0 ? kAudioPortIsMain : 0;
    info.channelCount = static_cast<std::uint32_t>(port.numChannels);
    // Other channel counts get no type text.
    info.portType = port.numChannels == 1 ? kPortMono : port.numChannels == 2 ? kPortStereo : nullptr;
    info.inPlacePair = kInvalidId;
    return true;
}

// ---------------------------------------------------------------------------
// state

bool ClapPlugin::saveState(const OutputStream& stream)
{
    // Save and load exclude each other.
    std::lock_guard<std::mutex> lock(stateMutex_);
    juce::MemoryBlock block;
    processor_->getStateInformation(block);
    const auto* data = static_cast<const char*>(block.getData());
    std::uint64_t left = block.getSize();
    while (left > 0) {
        // A stream that takes nothing, or claims more than it was given, has failed.
        const std::int64_t n = stream.write(&stream, data, left);
        if (n <= 0 || static_cast<std::uint64_t>(n) > left)
            return false;
        // Advances by what the stream took, so partial writes continue where they stopped.
        data += n;
        left -= static_cast<std::uint64_t>(n);
    }
    return true;
}

bool ClapPlugin::loadState(const InputStream& stream)
{
    std::lock_guard<std::mutex> lock(stateMutex_);
    juce::MemoryBlock data;
    char chunk[kStateChunk];
    for (;;) {
        // Reads until the stream reports its end with 0.
        const std::int64_t n = stream.read(&stream, chunk, sizeof chunk);
        if (n == 0)
            break;
        // A negative result or a count beyond the buffer fails the load.
        if (n < 0 || static_cast<std::uint64_t>(n) > sizeof chunk)
            return false;
        // The total must fit the int that setStateInformation takes.
        if (data.getSize() + static_cast<std::size_t>(n) > static_cast<std::size_t>(INT_MAX))
            return false;
        data.append(chunk, static_cast<std::size_t>(n));
    }
    // An empty stream is not valid state.
    if (data.getSize() == 0)
        return false;

    // The values arrive as a whole: no per-parameter events go back to the host,
    // which rescans them afterwards instead.
    loadingThread_.store(std::this_thread::get_id());
    try {
        processor_->setStateInformation(data.getData(), static_cast<int>(data.getSize()));
    } catch (...) {
        // The mark is cleared before rethrowing; the trampoline turns the exception into false.
        loadingThread_.store(std::thread::id{});
        throw;
    }
    loadingThread_.store(std::thread::id{});
    // The host rereads all values at once; bits held back during the load are serviced along with
    // these.
    requestMainThreadWork(kParamRescanValues | kParamRescanText);
    return true;
}

// ---------------------------------------------------------------------------
// gui

bool ClapPlugin::guiApiSupported(const char* api, bool isFloating)
{
    // Only an embedded X11 window is supported.
    return api != nullptr && !isFloating && std::strcmp(api, kWindowApiX11) == 0;
}

bool ClapPlugin::guiCreate(const char* api, bool isFloating)
{
    // Fails off the main thread, when a gui already exists or for an unsupported API.
    if (!isMainThread() || gui_ != nullptr || !guiApiSupported(api, isFloating))
        return false;
    if (!pump_.hasTimer()) {
        // Without the host's timer nothing would run JUCE's message loop reliably:
        // the editor would open frozen.
        log(kLogError, "the host offers no working clap.timer-support, which the editor needs to run; no gui is made");
        return false;
    }
    // A processor that makes no editor leaves no gui.
    std::unique_ptr<juce::AudioProcessorEditor> editor(processor_->createEditorIfNeeded());
    if (editor == nullptr)
        return false;
    // The editor's resize wishes reach the host only when its gui extension passed the checks in
    // init.
    gui_ = std::make_unique<EditorWindow>(std::move(editor), [this](std::uint32_t w, std::uint32_t h) {
        return hostGui_ != nullptr && hostGui_->requestResize(host_, w, h);
    });
    pump_.syncDescriptors(); // the editor may have opened the display
    return true;
}

void ClapPlugin::guiDestroy()
{
    // Does nothing without a gui or off the main thread.
    if (gui_ == nullptr || !isMainThread())
        return;
    gui_.reset();
    // A drag cut short by the closing window would leave the host's automation touched.
    endOpenGestures();
    pump_.syncDescriptors();
}

void ClapPlugin::endOpenGestures()
{
    // Each open drag of each parameter gets its own end, and every counter goes back to 0.
    for (std::size_t i = 0; i < params_.size(); ++i)
        for (int n = openGestures_[i].exchange(0); n > 0; --n)
            params_[i].param->endChangeGesture();
}

bool ClapPlugin::guiSetParent(const Window& window)
{
    if (gui_ == nullptr || !isMainThread() || window.api == nullptr || std::strcmp(window.api, kWindowApiX11) != 0)
        return false;
    // Only an X11 window is accepted, so its handle is the x11 member of the union.
    const bool embedded = gui_->setParent(window.x11);
    pump_.syncDescriptors();
    return embedded;
}

bool ClapPlugin::guiSetScale(double scale)
{
    return gui_ != nullptr && isMainThread() && gui_->setScale(scale);
}

bool ClapPlugin::guiGetSize(std::uint32_t& width, std::uint32_t& height) const
{
    if (gui_ == nullptr || !isMainThread())
        return false;
    width = gui_->width();
    height = gui_->height();
    return true;
}

bool ClapPlugin::guiCanResize() const
{
    return gui_ != nullptr && isMainThread() && gui_->canResize();
}

bool ClapPlugin::guiResizeHints(GuiResizeHints& hints) const
{
    if (!guiCanResize())
        return false;
    const auto& constrainer = gui_->constrainer();
    hints.canResizeHorizontally = true;
    hints.canResizeVertically = true;
    hints.preserveAspectRatio = false;
    hints.aspectRatioWidth = 0;
    hints.aspectRatioHeight = 0;
    const double ratio = constrainer.getFixedAspectRatio();
    if (ratio > 0.0) {
        // in whole numbers: the smallest size when it has the ratio, else per mille
        const int w = constrainer.getMinimumWidth(), h = constrainer.getMinimumHeight();
        // Example: minimum 400 by 300 with ratio 1.3333 gives 400:300; ratio 1.5 without a minimum
        // gives 1500:1000.
        const bool minimumHasRatio = w > 0 && h > 0 && std::abs(w / static_cast<double>(h) - ratio) < 1e-3;
        hints.preserveAspectRatio = true;
        hints.aspectRatioWidth =
            minimumHasRatio ? static_cast<std::uint32_t>(w) : static_cast<std::uint32_t>(std::lround(ratio * 1000.0));
        hints.aspectRatioHeight = minimumHasRatio ? static_cast<std::uint32_t>(h) : 1000u;
    }
    return true;
}

bool ClapPlugin::guiAdjustSize(std::uint32_t& width, std::uint32_t& height) const
{
    return gui_ != nullptr && isMainThread() && gui_->adjust(width, height);
}

bool ClapPlugin::guiSetSize(std::uint32_t width, std::uint32_t height)
{
    return gui_ != nullptr && isMainThread() && gui_->setWindowSize(width, height);
}

bool ClapPlugin::guiSetShown(bool shown)
{
    if (gui_ == nullptr || !isMainThread())
        return false;
    gui_->setShown(shown);
    return true;
}

// ---------------------------------------------------------------------------
// latency, tail, render mode, play head

std::uint32_t ClapPlugin::latency() const
{
    // A negative count from the processor is reported as 0.
    return static_cast<std::uint32_t>(std::max(0, processor_->getLatencySamples()));
}

std::uint32_t ClapPlugin::tail() const
{
    // An inactive instance has no sample rate to convert with.
    if (!active_)
        return 0;
    const double seconds = processor_->getTailLengthSeconds();
    // Zero, negative and NaN lengths all give 0.
    if (!(seconds > 0.0))
        return 0;
    // Example: 2.5 seconds at 48000 Hz gives 120000 samples.
    const double samples = std::round(seconds * sampleRate_);
    // Anything at or beyond kInfiniteTail, infinity included, is reported as kInfiniteTail.
    if (!(samples < static_cast<double>(kInfiniteTail)))
        return kInfiniteTail;
    return static_cast<std::uint32_t>(samples);
}

bool ClapPlugin::setRenderMode(RenderMode mode)
{
    // Modes other than the two defined are logged as host misbehaviour and refused.
    if (mode != kRenderRealtime && mode != kRenderOffline) {
        log(kLogHostMisbehaving, "the host asked for render mode " + std::to_string(mode) + ", which does not exist");
        return false;
    }
    // Offline rendering is passed on as non-realtime processing.
    processor_->setNonRealtime(mode == kRenderOffline);
    return true;
}

juce::Optional<juce::AudioPlayHead::PositionInfo> ClapPlugin::getPosition() const
{
    // No transport since activation: the processor sees no position at all.
    if (!hasTransport_)
        return {};
    PositionInfo info;
    const auto& t = transport_;
    // Frames between the transport's reference point and the chunk being rendered; only the
    // seconds timeline below is moved by it.
    const auto sinceEvent = static_cast<std::int64_t>(pieceStart_) - static_cast<std::int64_t>(transportTime_);
    if ((t.flags & kTransportHasTempo) != 0)
        info.setBpm(t.tempo);
    if ((t.flags & kTransportHasTimeSignature) != 0)
        info.setTimeSignature(juce::AudioPlayHead::TimeSignature{t.timeSigNumerator, t.timeSigDenominator});
    if ((t.flags & kTransportHasBeatsTimeline) != 0) {
        // Beat positions are converted from 31-bit fixed point as the event holds them.
        info.setPpqPosition(beatsFromFixed(t.songPosBeats));
        info.setPpqPositionOfLastBarStart(beatsFromFixed(t.barStart));
        info.setBarCount(t.barNumber);
        info.setLoopPoints(
            juce::AudioPlayHead::LoopPoints{beatsFromFixed(t.loopStartBeats), beatsFromFixed(t.loopEndBeats)});
    }
    if ((t.flags & kTransportHasSecondsTimeline) != 0 && sampleRate_ > 0.0) {
        const double seconds = secondsFromFixed(t.songPosSeconds);
        info.setTimeInSeconds(seconds + static_cast<double>(sinceEvent) / sampleRate_);
        // Example at 48000 Hz, 2 seconds and a chunk at 256: 96256 samples and 2.00533 seconds.
        info.setTimeInSamples(static_cast<std::int64_t>(std::llround(seconds * sampleRate_)) + sinceEvent);
    }
    // Play, record and loop state come from flags whether or not any timeline bit is set.
    info.setIsPlaying((t.flags & kTransportIsPlaying) != 0);
    info.setIsRecording((t.flags & kTransportIsRecording) != 0);
    info.setIsLooping((t.flags & kTransportIsLoopActive) != 0);
    return info;
}

} // namespace kelvo::clap
