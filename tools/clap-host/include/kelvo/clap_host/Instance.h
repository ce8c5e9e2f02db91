#pragma once
// One plug-in instance driven by the host: creation through the factory, the
// plug-in's extensions, activation and processing with the host's buffers.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <kelvo/clap_abi/all.h>

#include "tools/clap-host/include/kelvo/clap_host/EventLists.h"
#include "tools/clap-host/include/kelvo/clap_host/HostContext.h"
#include "tools/clap-host/include/kelvo/clap_host/PluginLibrary.h"

namespace kelvo::clap::host {

struct ParamDescription {
    ParamInfo info;
    double value;
    std::string text; // value_to_text of the current value, "" when refused
};

class Instance {
public:
    // null when the factory gives no plug-in or its init fails
    static std::unique_ptr<Instance> create(const PluginLibrary& library, HostContext& context, const char* pluginId);
    ~Instance(); // deactivates when active, then destroys
    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;

    const Plugin* plugin() const noexcept { return plugin_; }
    HostContext& context() noexcept { return context_; }

    template <typename Ext>
    const Ext* extension(const char* id) const
    {
        return static_cast<const Ext*>(plugin_->getExtension(plugin_, id));
    }
    const PluginParams* params() const { return extension<PluginParams>(kExtParams); }
    const PluginAudioPorts* audioPorts() const { return extension<PluginAudioPorts>(kExtAudioPorts); }
    const PluginState* state() const { return extension<PluginState>(kExtState); }

    bool activate(double sampleRate, std::uint32_t minFrames, std::uint32_t maxFrames);
    void deactivate();
    bool isActive() const noexcept { return active_; }
    double sampleRate() const noexcept { return sampleRate_; }

    // Parameter helpers; all through the params extension.
    std::vector<ParamDescription> describeParams() const;
    std::optional<double> value(Id id) const;
    std::optional<std::string> text(Id id, double value) const;
    std::optional<double> parse(Id id, const std::string& text) const;
    void flush(const InputEventList& in, OutputEventList& out);

    // State through the state extension, as one byte block.
    std::optional<std::vector<std::uint8_t>> save() const;
    bool load(const std::vector<std::uint8_t>& bytes) const;

    // The main audio ports' channel counts, 0 when there is no such port.
    std::uint32_t mainChannels(bool isInput) const;
    // Every audio port's channel count, in port order.
    std::vector<std::uint32_t> portChannels(bool isInput) const;

    ProcessStatus process(const Process& process) { return plugin_->process(plugin_, &process); }

private:
    Instance(HostContext& context, const Plugin* plugin) : context_(context), plugin_(plugin) {}
    HostContext& context_;
    const Plugin* plugin_;
    bool active_ = false;
    bool processing_ = false;
    double sampleRate_ = 0.0;
};

// One host block's buffers: every audio port of both directions, 32-bit floats.
struct BlockBuffers {
    BlockBuffers(const std::vector<std::uint32_t>& inPortChannels, const std::vector<std::uint32_t>& outPortChannels,
                 std::uint32_t frames);
    // one port each way (none for a count of 0)
    BlockBuffers(std::uint32_t inChannels, std::uint32_t outChannels, std::uint32_t frames);
    BlockBuffers(const BlockBuffers&) = delete;
    BlockBuffers& operator=(const BlockBuffers&) = delete;

    // samples of the first port's channels
    std::vector<float>& in(std::size_t channel) { return inputs[0][channel]; }
    std::vector<float>& out(std::size_t channel) { return outputs[0][channel]; }

    std::vector<std::vector<std::vector<float>>> inputs, outputs; // port, channel, frame
    std::vector<std::vector<float*>> inPointers, outPointers;
    std::vector<AudioBuffer> inPorts, outPorts;
    // a Process record over these buffers, the given events and frame count
    Process makeProcess(std::uint32_t frames, const InputEventList& events, OutputEventList& outEvents,
                        std::int64_t steadyTime = -1);
};

// A 32-bit hash of a parameter's ID text, as the project's plug-ins number them.
std::uint32_t paramIdFromText(const std::string& idText);

} // namespace kelvo::clap::host
