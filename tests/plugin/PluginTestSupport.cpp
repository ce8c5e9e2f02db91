/*
 * Provides the shared fixtures for the plug-in tests. `library()` and `Rig` open the built plug-in
 * and create an instance of it. `paramSpecs` holds the expected parameter table, and
 * `toNormalised`/`toReal` convert between real values and the host's 0..1 range using the same
 * linear or logarithmic mapping. `testSignal` builds repeatable audio. `render` feeds that audio
 * through an instance block by block, with timed events. `identical`, `maxDifference` and `peak`
 * then compare or measure the output.
 */
#include "tests/plugin/PluginTestSupport.h"
#include "tests/support/PluginLibraryOnce.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <sstream>

namespace plugintest {

kh::PluginLibrary& library()
{
    // Every call uses the same library path, `KELVO_CLAP_PATH`, so all tests work against one
    // built plug-in file.
    return kelvo::test::pluginLibrary(KELVO_CLAP_PATH);
}

Rig::Rig(kh::HostOptions options) : context(std::move(options))
{
    // `instance` is null when creation fails; callers check it before using it.
    instance = kh::Instance::create(library(), context, kPluginId);
}

const std::vector<ParamSpec>& paramSpecs()
{
    using M = Mapping;
    // The order must match the plug-in's parameter indices, because the tests compare `getInfo`
    // index i with entry i. Each entry holds the id text, display name, mapping, real minimum,
    // maximum and default.
    static const std::vector<ParamSpec> specs = {
        {"haze", "haze", M::linear, 0.0, 1.0, 0.45},
        {"rate", "rate", M::logarithmic, 0.05, 2.05, 0.4},
        {"width", "width", M::linear, 0.0, 1.0, 0.7},
        {"bloom", "bloom", M::linear, 0.0, 1.0, 0.5},
        {"decay", "decay", M::logarithmic, 0.5, 12.0, 4.0},
        {"shine", "shine", M::linear, 0.0, 1.0, 0.5},
        {"interval", "interval", M::choice, 0.0, 2.0, 2.0},
        {"tint", "tint", M::linear, -1.0, 1.0, 0.0},
        {"feed", "feed", M::linear, 0.0, 1.0, 0.5},
        {"mix", "mix", M::linear, 0.0, 1.0, 0.5},
        {"blend", "blend", M::linear, 0.0, 1.0, 0.5},
        {"space", "space", M::linear, 0.0, 1.0, 0.5},
        {"choir", "choir", M::linear, 0.0, 1.0, 0.0},
        {"breathe", "breathe", M::linear, 0.0, 1.0, 0.0},
        {"burn", "burn", M::linear, 0.0, 1.0, 0.0},
        {"lowcut", "verb low cut", M::logarithmic, 20.0, 20000.0, 20.0},
        {"highcut", "verb high cut", M::logarithmic, 20.0, 20000.0, 20000.0},
        {"hazelowcut", "haze low cut", M::logarithmic, 20.0, 20000.0, 20.0},
        {"hazehighcut", "haze high cut", M::logarithmic, 20.0, 20000.0, 20000.0},
        {"mode", "mode", M::choice, 0.0, 3.0, 0.0},
        {"bypass", "bypass", M::toggle, 0.0, 1.0, 0.0},
    };
    return specs;
}

const ParamSpec& spec(const std::string& id)
{
    for (const auto& s : paramSpecs())
        if (id == s.id)
            return s;
    // An unknown id records a test failure but still returns the first entry, so the caller can go
    // on without crashing.
    ADD_FAILURE() << "no parameter " << id;
    return paramSpecs().front();
}

kc::Id idOf(const std::string& idText)
{
    // Written out here rather than taken from the host library, so that both are checked.
    std::uint32_t h = 0;
    for (const unsigned char c : idText)
        h = 31u * h + c; // the ids are ASCII
    return h;
}

double toNormalised(const ParamSpec& s, double real)
{
    // Geometric means map to the middle. For lowcut, ln(632.456/20)/ln(1000) = ln(31.62)/ln(1000)
    // = 0.5.
    if (s.mapping == Mapping::logarithmic)
        return std::log(real / s.min) / std::log(s.max / s.min);
    return (real - s.min) / (s.max - s.min);
}

double toReal(const ParamSpec& s, double normalised)
{
    // This is the inverse of the logarithmic branch above. For lowcut, 20 * 1000^0.5 = 632.456.
    if (s.mapping == Mapping::logarithmic)
        return s.min * std::pow(s.max / s.min, normalised);
    return s.min + (s.max - s.min) * normalised;
}

Signal testSignal(std::uint32_t channels, std::uint32_t frames)
{
    Signal s(channels, std::vector<float>(frames, 0.0f));
    // The generator state is fixed at the start and carries on from one channel to the next. The
    // same sizes therefore always give the same signal, while the channels still differ from each
    // other.
    std::uint32_t noise = 0x9E3779B9u;
    for (std::uint32_t c = 0; c < channels; ++c) {
        for (std::uint32_t i = 0; i < frames; ++i) {
            noise ^= noise << 13;
            noise ^= noise >> 17;
            noise ^= noise << 5;
            // Time assumes 48 kHz whatever rate the instance runs at. The burst envelope restarts
            // every 0.25 s and decays by e^-6 within each period.
            const double t = i / 48000.0;
            // The first tone is 220 Hz on channel 0 and 330 Hz on channel 1. A 1375 Hz tone is
            // added to both channels.
            const double burst = std::exp(-6.0 * std::fmod(t, 0.25))
                * (0.3 * std::sin(2.0 * M_PI * (220.0 + 110.0 * c) * t) + 0.15 * std::sin(2.0 * M_PI * 1375.0 * t));
            // The noise word is scaled to [0,1), centred, and scaled again, so the hiss stays
            // within ±0.01.
            const double hiss = 0.02 * (static_cast<double>(noise) / 4294967296.0 - 0.5);
            s[c][i] = static_cast<float>(burst + hiss);
        }
    }
    return s;
}

namespace {

void addEvent(kh::InputEventList& list, const TimedEvent& e, std::uint32_t time)
{
    switch (e.type) {
    case TimedEvent::Type::value:
        list.paramValue(time, e.id, e.value, e.cookie);
        break;
    case TimedEvent::Type::modulation:
        list.paramMod(time, e.id, e.value);
        break;
    case TimedEvent::Type::gestureBegin:
        list.gesture(time, e.id, true);
        break;
    case TimedEvent::Type::transport:
        // Transport and note events carry fixed arguments; only their frame varies.
        list.transport(time, 120.0, true);
        break;
    case TimedEvent::Type::note:
        list.noteOn(time, 60);
        break;
    }
}

} // namespace

Signal render(kh::Instance& instance, const Signal& input, const std::vector<std::uint32_t>& blocks,
              const std::vector<TimedEvent>& events)
{
    const auto inChannels = static_cast<std::uint32_t>(input.size());
    // With empty input, total is 0. No block runs, and the result is two empty channels.
    const std::uint32_t total = input.empty() ? 0 : static_cast<std::uint32_t>(input[0].size());
    Signal output(2, std::vector<float>(total, 0.0f));
    std::uint32_t start = 0;
    for (std::size_t b = 0; start < total; ++b) {
        // Block sizes repeat in a cycle, and the last block is cut short. For example, blocks
        // {64,100} over 300 frames give 64, 100, 64, 72.
        const std::uint32_t frames = std::min(blocks[b % blocks.size()], total - start);
        kh::BlockBuffers buffers(inChannels, 2, frames);
        for (std::uint32_t c = 0; c < inChannels; ++c)
            std::copy_n(input[c].begin() + start, frames, buffers.in(c).begin());
        for (std::uint32_t c = 0; c < 2; ++c) // stale host data the plug-in must overwrite
            std::fill(buffers.out(c).begin(), buffers.out(c).end(), 0.75f);
        kh::InputEventList in;
        for (const auto& e : events)
            if (e.frame >= start && e.frame < start + frames)
                addEvent(in, e, static_cast<std::uint32_t>(e.frame - start));
        kh::OutputEventList out;
        // The block's start frame is passed along with the frame count and the event lists.
        const auto process = buffers.makeProcess(frames, in, out, start);
        // An error from one block is recorded, and rendering continues with the next block.
        EXPECT_NE(instance.process(process), kc::kProcessError) << "block at " << start;
        for (std::uint32_t c = 0; c < 2; ++c)
            std::copy_n(buffers.out(c).begin(), frames, output[c].begin() + start);
        start += frames;
    }
    return output;
}

Signal renderFresh(const Signal& input, const std::vector<std::uint32_t>& blocks, const std::vector<TimedEvent>& events,
                   double sampleRate, std::uint32_t maxFrames)
{
    Rig rig;
    // On failure it returns an empty `Signal`, not two channels.
    if (rig.instance == nullptr || !rig.instance->activate(sampleRate, 1, maxFrames)) {
        ADD_FAILURE() << "no active instance";
        return {};
    }
    return render(*rig.instance, input, blocks, events);
}

testing::AssertionResult identical(const Signal& a, const Signal& b)
{
    if (a.size() != b.size())
        return testing::AssertionFailure() << a.size() << " channels against " << b.size();
    for (std::size_t c = 0; c < a.size(); ++c) {
        if (a[c].size() != b[c].size())
            return testing::AssertionFailure() << "channel " << c << " lengths differ";
        for (std::size_t i = 0; i < a[c].size(); ++i)
            if (!(a[c][i] == b[c][i]))
                return testing::AssertionFailure()
                    << "channel " << c << " frame " << i << ": " << a[c][i] << " against " << b[c][i];
    }
    return testing::AssertionSuccess();
}

double maxDifference(const Signal& a, const Signal& b)
{
    if (a.size() != b.size())
        return std::numeric_limits<double>::infinity();
    double d = 0.0;
    for (std::size_t c = 0; c < a.size(); ++c) {
        if (a[c].size() != b[c].size())
            return std::numeric_limits<double>::infinity();
        for (std::size_t i = 0; i < a[c].size(); ++i) {
            const double e = std::fabs(static_cast<double>(a[c][i]) - b[c][i]);
            // The negated `<=` also catches a NaN difference, which is then reported as infinity.
            if (!(e <= d))
                d = std::isnan(e) ? std::numeric_limits<double>::infinity() : e;
        }
    }
    return d;
}

double peak(const Signal& s)
{
    double p = 0.0;
    // Measures the largest absolute sample over all channels; an empty signal gives 0.
    for (const auto& ch : s)
        for (const float v : ch)
            p = std::max(p, static_cast<double>(std::fabs(v)));
    return p;
}

} // namespace plugintest
