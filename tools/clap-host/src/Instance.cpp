/*
 * Wraps one plug-in instance and its lifecycle: create instantiates it from the library's factory,
 * runs init and hands it to the HostContext so idle can call it, and the destructor deactivates,
 * detaches and destroys it in that order. activate also starts processing, and deactivate stops
 * both. The parameter, state and audio-port helpers give empty results when the plug-in lacks the
 * extension. BlockBuffers owns per-port sample storage and the pointer arrays a Process refers to,
 * and paramIdFromText hashes a text id into a number.
 */
#include <kelvo/clap_host/Instance.h>

#include <algorithm>
#include <cstring>

namespace kelvo::clap::host {

std::unique_ptr<Instance> Instance::create(const PluginLibrary& library, HostContext& context, const char* pluginId)
{
    const auto* factory = library.factory();
    // The context's host table goes to the plug-in, so its host callbacks reach that context.
    const Plugin* plugin = factory->createPlugin(factory, context.host(), pluginId);
    if (plugin == nullptr)
        return nullptr;
    // A missing init counts as a failed one, and the plug-in is destroyed either way.
    if (plugin->init == nullptr || !plugin->init(plugin)) {
        plugin->destroy(plugin);
        return nullptr;
    }
    // The context only sees the plug-in after init succeeds.
    context.setPlugin(plugin);
    return std::unique_ptr<Instance>(new Instance(context, plugin));
}

Instance::~Instance()
{
    // Deactivate first, then detach from the context so no idle call reaches the plug-in during or
    // after destroy.
    deactivate();
    context_.setPlugin(nullptr);
    plugin_->destroy(plugin_);
}

bool Instance::activate(double sampleRate, std::uint32_t minFrames, std::uint32_t maxFrames)
{
    // A second activate fails without calling the plug-in.
    if (active_)
        return false;
    if (!plugin_->activate(plugin_, sampleRate, minFrames, maxFrames))
        return false;
    active_ = true;
    sampleRate_ = sampleRate;
    // A refused startProcessing still leaves the instance active; processing_ only records whether
    // stopProcessing is owed.
    processing_ = plugin_->startProcessing(plugin_);
    return true;
}

void Instance::deactivate()
{
    if (!active_)
        return;
    if (processing_)
        plugin_->stopProcessing(plugin_);
    processing_ = false;
    plugin_->deactivate(plugin_);
    active_ = false;
}

std::vector<ParamDescription> Instance::describeParams() const
{
    std::vector<ParamDescription> result;
    const auto* p = params();
    if (p == nullptr)
        return result;
    const std::uint32_t n = p->count(plugin_);
    for (std::uint32_t i = 0; i < n; ++i) {
        ParamDescription d{};
        // Parameters whose info cannot be read are skipped, so result can be shorter than count.
        if (!p->getInfo(plugin_, i, &d.info))
            continue;
        // Forces termination so a name or module filling its whole array still reads as a C
        // string.
        d.info.name[sizeof d.info.name - 1] = '\0';
        d.info.module[sizeof d.info.module - 1] = '\0';
        // A failed getValue falls back to the default value, and a failed valueToText leaves the
        // text empty.
        d.value = value(d.info.id).value_or(d.info.defaultValue);
        d.text = text(d.info.id, d.value).value_or("");
        result.push_back(d);
    }
    return result;
}

std::optional<double> Instance::value(Id id) const
{
    const auto* p = params();
    double v = 0.0;
    if (p == nullptr || !p->getValue(plugin_, id, &v))
        return std::nullopt;
    return v;
}

std::optional<std::string> Instance::text(Id id, double v) const
{
    const auto* p = params();
    char buffer[256] = {};
    if (p == nullptr || !p->valueToText(plugin_, id, v, buffer, sizeof buffer))
        return std::nullopt;
    // Terminated again in case the plug-in filled all 256 bytes.
    buffer[sizeof buffer - 1] = '\0';
    return std::string(buffer);
}

std::optional<double> Instance::parse(Id id, const std::string& t) const
{
    const auto* p = params();
    double v = 0.0;
    if (p == nullptr || !p->textToValue(plugin_, id, t.c_str(), &v))
        return std::nullopt;
    return v;
}

void Instance::flush(const InputEventList& in, OutputEventList& out)
{
    // Queued input events go to the plug-in and anything it pushes lands in out; without the
    // params extension nothing is sent.
    if (const auto* p = params())
        p->flush(plugin_, in.list(), out.list());
}

namespace {
struct VectorWriter {
    std::vector<std::uint8_t> bytes;
    static std::int64_t write(const OutputStream* s, const void* data, std::uint64_t size)
    {
        auto& b = static_cast<VectorWriter*>(s->context)->bytes;
        const auto* p = static_cast<const std::uint8_t*>(data);
        b.insert(b.end(), p, p + size);
        return static_cast<std::int64_t>(size);
    }
};
struct VectorReader {
    const std::vector<std::uint8_t>* bytes;
    std::size_t pos = 0;
    static std::int64_t read(const InputStream* s, void* data, std::uint64_t size)
    {
        auto& r = *static_cast<VectorReader*>(s->context);
        // Requests past the end are cut short: 10 bytes read 4 at a time return 4, 4, 2, then 0.
        const std::size_t n = std::min<std::size_t>(size, r.bytes->size() - r.pos);
        std::memcpy(data, r.bytes->data() + r.pos, n);
        r.pos += n;
        return static_cast<std::int64_t>(n);
    }
};
} // namespace

std::optional<std::vector<std::uint8_t>> Instance::save() const
{
    const auto* s = state();
    if (s == nullptr)
        return std::nullopt;
    VectorWriter writer;
    OutputStream stream{&writer, VectorWriter::write};
    if (!s->save(plugin_, &stream))
        return std::nullopt;
    return std::move(writer.bytes);
}

bool Instance::load(const std::vector<std::uint8_t>& bytes) const
{
    const auto* s = state();
    if (s == nullptr)
        return false;
    // Every load reads from position 0 of bytes, which must outlive the call.
    VectorReader reader{&bytes};
    InputStream stream{&reader, VectorReader::read};
    return s->load(plugin_, &stream);
}

std::uint32_t Instance::mainChannels(bool isInput) const
{
    const auto* ports = audioPorts();
    if (ports == nullptr)
        return 0;
    const std::uint32_t n = ports->count(plugin_, isInput);
    for (std::uint32_t i = 0; i < n; ++i) {
        AudioPortInfo info{};
        // The first port flagged main gives the count, and a lone port counts as main without the
        // flag; ports whose info fails are skipped.
        if (ports->get(plugin_, i, isInput, &info) && ((info.flags & kAudioPortIsMain) != 0 || n == 1))
            return info.channelCount;
    }
    return 0;
}

std::vector<std::uint32_t> Instance::portChannels(bool isInput) const
{
    std::vector<std::uint32_t> result;
    const auto* ports = audioPorts();
    const std::uint32_t n = ports != nullptr ? ports->count(plugin_, isInput) : 0;
    for (std::uint32_t i = 0; i < n; ++i) {
        AudioPortInfo info{};
        // A port whose info cannot be read keeps its slot with 0 channels, so indices still match
        // the plug-in's ports.
        result.push_back(ports->get(plugin_, i, isInput, &info) ? info.channelCount : 0);
    }
    return result;
}

namespace {
std::vector<std::uint32_t> onePort(std::uint32_t channels)
{
    // Zero channels means no port at all, not an empty port.
    return channels > 0 ? std::vector<std::uint32_t>{channels} : std::vector<std::uint32_t>{};
}
} // namespace

BlockBuffers::BlockBuffers(std::uint32_t inChannels, std::uint32_t outChannels, std::uint32_t frames)
    : BlockBuffers(onePort(inChannels), onePort(outChannels), frames)
{}

BlockBuffers::BlockBuffers(const std::vector<std::uint32_t>& inPortChannels,
                           const std::vector<std::uint32_t>& outPortChannels, std::uint32_t frames)
{
    // Runs once for inputs and once for outputs; the buffers point into samples and pointers, so
    // neither may be resized while a Process made from them is in use.
    const auto build = [frames](const std::vector<std::uint32_t>& counts, auto& samples, auto& pointers, auto& ports) {
        samples.resize(counts.size());
        pointers.resize(counts.size());
        ports.resize(counts.size());
        for (std::size_t p = 0; p < counts.size(); ++p) {
            samples[p].assign(counts[p], std::vector<float>(frames, 0.0f));
            for (auto& c : samples[p])
                pointers[p].push_back(c.data());
            ports[p] = AudioBuffer{};
            ports[p].data32 = pointers[p].data();
            ports[p].channelCount = counts[p];
        }
    };
    build(inPortChannels, inputs, inPointers, inPorts);
    build(outPortChannels, outputs, outPointers, outPorts);
}

Process BlockBuffers::makeProcess(std::uint32_t frames, const InputEventList& events, OutputEventList& outEvents,
                                  std::int64_t steadyTime)
{
    Process p{};
    p.steadyTime = steadyTime;
    p.framesCount = frames;
    p.transport = nullptr;
    // An empty port list gives a null pointer with count 0.
    p.audioInputs = inPorts.empty() ? nullptr : inPorts.data();
    p.audioInputsCount = static_cast<std::uint32_t>(inPorts.size());
    p.audioOutputs = outPorts.empty() ? nullptr : outPorts.data();
    p.audioOutputsCount = static_cast<std::uint32_t>(outPorts.size());
    p.inEvents = events.list();
    p.outEvents = outEvents.list();
    return p;
}

std::uint32_t paramIdFromText(const std::string& idText)
{
    // decode UTF-8 to code points, then h = 31 h + c
    std::uint32_t h = 0;
    for (std::size_t i = 0; i < idText.size();) {
        const auto b = static_cast<unsigned char>(idText[i]);
        std::uint32_t c = b;
        int extra = 0;
        // Lead bytes set how many continuation bytes follow; "é" (0xC3 0xA9) gives 3 and then (3
        // << 6) | 0x29 = 233, and "ab" hashes to 31 * 97 + 98 = 3105.
        if (b >= 0xF0) {
            c = b & 0x07u;
            extra = 3;
        } else if (b >= 0xE0) {
            c = b & 0x0Fu;
            extra = 2;
        } else if (b >= 0xC0) {
            c = b & 0x1Fu;
            extra = 1;
        }
        ++i;
        // A sequence cut off at the end uses the bits read so far; any byte below 0xC0, a stray
        // continuation byte included, counts as its own value.
        for (int k = 0; k < extra && i < idText.size(); ++k, ++i)
            c = (c << 6) | (static_cast<unsigned char>(idText[i]) & 0x3Fu);
        // The hash wraps modulo 2^32 through uint32_t arithmetic.
        h = 31u * h + c;
    }
    return h;
}

} // namespace kelvo::clap::host
