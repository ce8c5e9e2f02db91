#pragma once
// One CLAP plug-in instance wrapped around one juce::AudioProcessor.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

#include <kelvo/clap_abi/all.h>
#include <kelvo/clap_adapter/PluginDefinition.h>

#include "clap/adapter/src/EditorWindow.h"
#include "clap/adapter/src/MessagePump.h"
#include "clap/adapter/src/OutgoingQueue.h"

namespace kelvo::clap {

class ClapPlugin final : private juce::AudioProcessorListener, private juce::AudioPlayHead {
public:
    // Returns null, never throws, when the processor cannot be made.
    static const Plugin* create(const Host* host, const PluginDefinition& definition) noexcept;

    ~ClapPlugin() override;
    ClapPlugin(const ClapPlugin&) = delete;
    ClapPlugin& operator=(const ClapPlugin&) = delete;

    // Pieces of a host block handed to the processor start at multiples of this
    // many samples: an event closer than this to the current piece's start takes
    // effect at that start, a later one at the next multiple.
    static constexpr std::uint32_t kCutQuantum = 64;
    // Longest piece the processor is given; a host promising more gets its blocks in
    // pieces, so the scratch buffers stay small whatever it promises.
    static constexpr std::uint32_t kLongestPiece = 8192;

private:
    ClapPlugin(const Host* host, const PluginDefinition& definition);

    struct ParamSlot {
        juce::AudioProcessorParameter* param;
        Id id;
    };
    struct PortMap {
        int firstChannel; // in the processor's block buffer
        int numChannels;
        juce::String name;
        bool isMain;
    };

    // host-facing entry points (static trampolines are in the .cpp)
    friend struct Trampolines;
    bool init();
    void destroy();
    bool activate(double sampleRate, std::uint32_t maxFrames);
    void deactivate();
    void reset();
    ProcessStatus process(const Process& process);
    const void* extension(const char* id) const;
    void onMainThread();

    std::uint32_t paramCount() const;
    bool paramInfo(std::uint32_t index, ParamInfo& info) const;
    bool paramValue(Id id, double& value) const;
    bool valueToText(Id id, double value, char* buffer, std::uint32_t capacity) const;
    bool textToValue(Id id, const char* text, double& value) const;
    void flush(const InputEvents* in, const OutputEvents* out);

    std::uint32_t portCount(bool isInput) const;
    bool portInfo(std::uint32_t index, bool isInput, AudioPortInfo& info) const;

    bool saveState(const OutputStream& stream);
    bool loadState(const InputStream& stream);

    std::uint32_t latency() const;
    std::uint32_t tail() const;
    bool setRenderMode(RenderMode mode);

    // gui (main thread; anything else is refused)
    static bool guiApiSupported(const char* api, bool isFloating);
    bool guiCreate(const char* api, bool isFloating);
    void guiDestroy();
    bool guiSetParent(const Window& window);
    bool guiSetScale(double scale);
    bool guiGetSize(std::uint32_t& width, std::uint32_t& height) const;
    bool guiCanResize() const;
    bool guiResizeHints(GuiResizeHints& hints) const;
    bool guiAdjustSize(std::uint32_t& width, std::uint32_t& height) const;
    bool guiSetSize(std::uint32_t width, std::uint32_t height);
    bool guiSetShown(bool shown);
    void endOpenGestures();

    // helpers
    template <typename Ext, typename... Members>
    const Ext* queryHost(const char* id, Members Ext::*... members);
    void log(LogSeverity severity, const std::string& message) const;
    bool isMainThread() const;
    int indexForId(Id id) const noexcept;
    std::vector<PortMap> ports(bool isInput) const;

    void applyEvent(const EventHeader& header);
    void applyParamValue(Id id, double value);
    void renderPieces(const Process& process, std::uint32_t start, std::uint32_t end);
    void renderChunk(const Process& process, std::uint32_t offset, std::uint32_t length);
    static bool outputsUsable(const Process& process, const std::vector<PortMap>& outputs);
    static void silenceOutputs(const Process& process);
    bool pushOut(const OutputEvents* out, const Outgoing& item, std::uint32_t time) const;
    void drainQueued(const OutputEvents* out);
    void queueOrPush(const Outgoing& item);
    void requestMainThreadWork(std::uint32_t flags);
    void servicePending();

    // juce::AudioProcessorListener
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value) override;
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override;
    void audioProcessorParameterChangeGestureBegin(juce::AudioProcessor*, int index) override;
    void audioProcessorParameterChangeGestureEnd(juce::AudioProcessor*, int index) override;
    bool isEchoOrLoad() const noexcept;

    // juce::AudioPlayHead
    juce::Optional<PositionInfo> getPosition() const override;

    Plugin plugin_{};
    const Host* host_;
    const PluginDefinition& definition_;
    std::thread::id mainThread_;

    // Keeps JUCE initialised for as long as this instance lives: declared before
    // the processor so that it is made first and released last.
    juce::ScopedJuceInitialiser_GUI juceInit_;
    std::unique_ptr<juce::AudioProcessor> processor_;

    std::vector<ParamSlot> params_; // processor order
    std::vector<std::pair<Id, int>> indexById_; // sorted by id

    // host extensions, null where absent or only partly implemented
    const HostLog* hostLog_ = nullptr;
    const HostThreadCheck* hostThreadCheck_ = nullptr;
    const HostParams* hostParams_ = nullptr;
    const HostState* hostState_ = nullptr;
    const HostLatency* hostLatency_ = nullptr;
    const HostTimerSupport* hostTimers_ = nullptr;
    const HostPosixFdSupport* hostFds_ = nullptr;
    const HostGui* hostGui_ = nullptr;
    bool initialised_ = false;

    MessagePump pump_;

    // the editor while the host has a gui open; declared after the processor so
    // that it goes first
    std::unique_ptr<EditorWindow> gui_;
    // per parameter: gestures begun and not yet ended, so a gui closed in the
    // middle of a drag can end them
    std::unique_ptr<std::atomic<int>[]> openGestures_;

    // activation (main thread writes while the audio thread is not running)
    bool active_ = false;
    double sampleRate_ = 0.0;
    std::uint32_t maxFrames_ = 0;
    std::vector<PortMap> inPorts_, outPorts_;
    int bufferChannels_ = 0;
    juce::AudioBuffer<float> scratch_;
    std::vector<float*> channelPointers_;
    juce::AudioBuffer<float> view_;
    juce::MidiBuffer midi_;

    // audio-thread state of the current call
    std::uint32_t blockFrames_ = 0;
    std::uint32_t pieceStart_ = 0;
    const OutputEvents* currentOut_ = nullptr;
    EventTransport transport_{};
    bool hasTransport_ = false;
    std::uint32_t transportTime_ = 0;

    // which thread is where, for telling host changes from the processor's own
    std::atomic<std::thread::id> audioCallThread_{};
    std::atomic<std::thread::id> applyingThread_{};
    std::atomic<std::thread::id> loadingThread_{};

    OutgoingQueue queue_;
    std::atomic<bool> flushRequested_{false};
    std::atomic<std::uint32_t> pending_{0};
    std::uint32_t reportedLatency_ = 0;
    std::mutex stateMutex_;
};

} // namespace kelvo::clap
