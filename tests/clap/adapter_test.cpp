// The adapter, black-box: kelvo-test.clap loaded through clap_entry and driven
// with the project's host library (see TestProcessor.cpp for what its output shows).

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <kelvo/clap_host/Instance.h>

#include "tests/support/PluginLibraryOnce.h"

namespace kc = kelvo::clap;
namespace kh = kelvo::clap::host;

namespace {

constexpr const char* kPluginId = "org.kelvo.test-plugin";
// The ids are made by the host library from each parameter's text id, so the tests name parameters
// as the processor does. Only kGain's number is pinned, in the parameter info test.
const kc::Id kGain = kh::paramIdFromText("gain");
const kc::Id kView = kh::paramIdFromText("view");
const kc::Id kFlag = kh::paramIdFromText("flag");
const kc::Id kWild = kh::paramIdFromText("wild");
// The largest block the tests promise at activate. Blocks longer than this must reach the
// processor in pieces no bigger than it.
constexpr std::uint32_t kMaxFrames = 512;

kh::PluginLibrary& library()
{
    return kelvo::test::pluginLibrary(KELVO_TEST_PLUGIN);
}

const kc::PluginFactory* factory()
{
    return library().factory();
}

// One instance on a host of the given kind.
struct Rig {
    // context is declared before instance, so the instance is created on a host that already
    // exists and is destroyed before that host. This lets the plug-in hand back its registrations.
    // instance can be null, so each test asserts on it first.
    explicit Rig(kh::HostOptions options = {}) : context(std::move(options))
    {
        instance = kh::Instance::create(library(), context, kPluginId);
    }
    kh::HostContext context;
    std::unique_ptr<kh::Instance> instance;

    // Sends one value event at time 0 through flush, the path a host uses while not processing.
    // Any events the plug-in sends out are dropped.
    void set(kc::Id id, double value)
    {
        kh::InputEventList in;
        in.paramValue(0, id, value);
        kh::OutputEventList out;
        instance->flush(in, out);
    }
    // An unknown id gives NaN, which equals no expected number, so such a check fails rather than
    // passes by chance.
    double value(kc::Id id) { return instance->value(id).value_or(std::nan("")); }
};

// Runs of equal (left, right) samples: in the probe view, one run per processBlock call.
struct Run {
    std::uint32_t start;
    float gain;
    float call;
};
// A run ends wherever either output channel changes. In the probe view the right channel counts
// calls, so a 1200-frame block cut at 512 gives runs starting at 0, 512 and 1024.
std::vector<Run> runs(kh::BlockBuffers& b, std::uint32_t frames)
{
    std::vector<Run> result;
    for (std::uint32_t i = 0; i < frames; ++i) {
        const float g = b.out(0)[i], c = b.out(1)[i];
        if (result.empty() || result.back().gain != g || result.back().call != c)
            result.push_back({i, g, c});
    }
    return result;
}

// The tests fill with 7, so silence written by the adapter cannot be mistaken for buffers it never
// touched.
void fill(kh::BlockBuffers& b, float v)
{
    for (auto& port : b.outputs)
        for (auto& ch : port)
            std::fill(ch.begin(), ch.end(), v);
}

// Only the first n samples are checked, because the buffers can be longer than the block that was
// processed.
bool allZero(const std::vector<float>& v, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i)
        if (v[i] != 0.0f)
            return false;
    return true;
}

} // namespace

// ---------------------------------------------------------------------------
// entry and factory

TEST(ClapEntry, EntryAndFactoryAnswerAsAHostExpects)
{
    // The entry must report CLAP 1.2.7 and answer only the released plug-in factory id; the draft
    // id and a null id get nothing.
    const auto& entry = library().entry();
    EXPECT_EQ(entry.clapVersion.major, 1u);
    EXPECT_EQ(entry.clapVersion.minor, 2u);
    EXPECT_EQ(entry.clapVersion.revision, 7u);
    EXPECT_NE(entry.getFactory("clap.plugin-factory"), nullptr);
    EXPECT_EQ(entry.getFactory("clap.plugin-factory-draft"), nullptr);
    EXPECT_EQ(entry.getFactory(nullptr), nullptr);

    const auto* f = factory();
    EXPECT_EQ(f->getPluginCount(f), 1u);
    const auto* d = f->getPluginDescriptor(f, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(f->getPluginDescriptor(f, 7), d); // one descriptor for every index
    EXPECT_STREQ(d->id, kPluginId);
    EXPECT_STREQ(d->name, "kelvo test");
    EXPECT_EQ(d->clapVersion.minor, 2u);
    ASSERT_NE(d->features, nullptr);
    EXPECT_STREQ(d->features[0], "audio-effect");
    EXPECT_STREQ(d->features[1], "stereo");
    EXPECT_EQ(d->features[2], nullptr);
}

TEST(ClapEntry, WrongIdPrintsOneWarningLineAndMakesNothing)
{
    kh::HostContext context;
    testing::internal::CaptureStdout();
    // The full warning text is compared, so any change to the wording or the newline fails this
    // test.
    const auto* p = factory()->createPlugin(factory(), context.host(), "com.other.plugin");
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(out,
              "Warning: CLAP asked for plugin_id 'com.other.plugin' and JuceCLAPWrapper ID is "
              "'org.kelvo.test-plugin'\n");
}

TEST(ClapEntry, NullIdNullHostOrOldHostMakeNothing)
{
    kh::HostContext context;
    testing::internal::CaptureStdout();
    // A null id, a null host and a host claiming a pre-1.0 version are all refused. Unlike a wrong
    // id, none of them prints anything.
    EXPECT_EQ(factory()->createPlugin(factory(), context.host(), nullptr), nullptr);
    EXPECT_EQ(factory()->createPlugin(factory(), nullptr, kPluginId), nullptr);
    kc::Host draft = *context.host();
    draft.clapVersion = {0, 26, 0};
    EXPECT_EQ(factory()->createPlugin(factory(), &draft, kPluginId), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST(ClapEntry, OnlyTheEntryIsExported)
{
    // nm -D --defined-only lists the defined dynamic symbols. The last word on each line is the
    // symbol name, so the set holds names only and must contain clap_entry alone.
    const std::string command = std::string(KELVO_NM) + " -D --defined-only '" + KELVO_TEST_PLUGIN + "'";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> names;
    char line[1024];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
            s.pop_back();
        const auto space = s.find_last_of(' ');
        names.insert(space == std::string::npos ? s : s.substr(space + 1));
    }
    // A zero exit status means nm really ran, so an empty or partial listing cannot pass
    // unnoticed.
    EXPECT_EQ(pclose(pipe), 0);
    EXPECT_EQ(names, std::set<std::string>{"clap_entry"});
}

// ---------------------------------------------------------------------------
// parameters

TEST(ClapParams, InfoReportsHashedIdsNamesFlagsAndNormalisedDefaults)
{
    Rig rig;
    ASSERT_NE(rig.instance, nullptr);
    EXPECT_EQ(kGain, 3165055u); // 31-hash of "gain", worked by hand
    struct Expected {
        const char* name;
        kc::Id id;
        std::uint32_t flags;
        double def;
    };
    const Expected expected[] = {
        {"gain", kGain, kc::kParamIsAutomatable, 0.5},
        {"view", kView, kc::kParamIsAutomatable, 0.0},
        {"flag", kFlag, kc::kParamIsAutomatable | kc::kParamIsStepped, 0.0},
        {"wild", kWild, kc::kParamIsAutomatable, 0.0}, // its own default is not a number
    };
    // The order is the processor's: the three tree parameters, then the one added with
    // addParameter afterwards.
    const auto params = rig.instance->describeParams();
    ASSERT_EQ(params.size(), std::size(expected));
    for (std::size_t i = 0; i < params.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        const auto& info = params[i].info;
        EXPECT_STREQ(info.name, expected[i].name);
        EXPECT_EQ(info.id, expected[i].id);
        EXPECT_EQ(info.flags, expected[i].flags);
        EXPECT_EQ(info.cookie, nullptr);
        EXPECT_STREQ(info.module, "");
        EXPECT_EQ(info.minValue, 0.0);
        EXPECT_EQ(info.maxValue, 1.0);
        EXPECT_EQ(info.defaultValue, expected[i].def);
        // This holds for "wild" too, whose own value is NaN.
        EXPECT_TRUE(std::isfinite(params[i].value));
    }
    kc::ParamInfo info{};
    // Index 4 is one past the four parameters.
    EXPECT_FALSE(rig.instance->params()->getInfo(rig.instance->plugin(), 4, &info));
}

TEST(ClapParams, TextsGoThroughTheProcessorBothWays)
{
    Rig rig;
    ASSERT_NE(rig.instance, nullptr);
    auto& in = *rig.instance;
    // Texts come from the processor's own functions: 0.25 becomes "25%", and "40" is parsed as 40
    // times 0.01.
    EXPECT_EQ(in.text(kGain, 0.25), "25%");
    EXPECT_EQ(in.text(kView, 1.0), "probe");
    EXPECT_EQ(in.text(kFlag, 1.0), "On");
    EXPECT_EQ(in.text(kGain, 7.0), "100%"); // clamped into 0..1 first
    EXPECT_NEAR(in.parse(kGain, "40").value_or(-1), 0.4, 1e-7);
    EXPECT_EQ(in.parse(kView, "probe"), 1.0);
    EXPECT_EQ(in.parse(kFlag, "on"), 1.0);

    // refusals: unknown id, not-a-number in or out, bad UTF-8, no room
    EXPECT_FALSE(in.text(12345, 0.5));
    EXPECT_FALSE(in.parse(12345, "1"));
    EXPECT_FALSE(in.text(kGain, std::nan("")));
    EXPECT_FALSE(in.text(kGain, std::numeric_limits<double>::infinity()));
    // The processor's getValueForText for "wild" gives NaN, so the parse is refused.
    EXPECT_FALSE(in.parse(kWild, "3"));
    EXPECT_FALSE(in.parse(kGain, "\xff\xfe"));
    const auto* p = in.params();
    char small[3] = {'x', 'x', 'x'};
    // "25%" needs 4 bytes with its terminator, so a 3-byte buffer receives the cut text "25" and
    // the call still succeeds. A size of 0 or a null buffer is refused.
    ASSERT_TRUE(p->valueToText(in.plugin(), kGain, 0.25, small, sizeof small));
    EXPECT_STREQ(small, "25");
    EXPECT_FALSE(p->valueToText(in.plugin(), kGain, 0.25, small, 0));
    EXPECT_FALSE(p->valueToText(in.plugin(), kGain, 0.25, nullptr, 16));
    double v = 0;
    EXPECT_FALSE(p->textToValue(in.plugin(), kGain, nullptr, &v));
}

TEST(ClapParams, IncomingValuesAreCheckedAndFoundById)
{
    Rig rig;
    ASSERT_NE(rig.instance, nullptr);
    struct Case {
        const char* what;
        kc::Id id;
        double sent;
        void* cookie;
        double expectedGain;
    };
    int junk = 0;
    // All cases run in order on one instance, so each expected gain builds on the case before. NaN
    // and infinity leave 0.75; the unknown id leaves the 0.0 set just before it; an unrecognised
    // cookie is ignored and the id is used.
    const Case cases[] = {
        {"plain value", kGain, 0.75, nullptr, 0.75},
        {"not a number is dropped", kGain, std::nan(""), nullptr, 0.75},
        {"infinity is dropped", kGain, -std::numeric_limits<double>::infinity(), nullptr, 0.75},
        {"above range clamps", kGain, 1.7, nullptr, 1.0},
        {"below range clamps", kGain, -3.0, nullptr, 0.0},
        {"unknown id is ignored", 99, 0.3, nullptr, 0.0},
        {"a foreign cookie is not trusted", kGain, 0.125, &junk, 0.125},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        kh::InputEventList in;
        in.paramValue(0, c.id, c.sent, c.cookie);
        kh::OutputEventList out;
        rig.instance->flush(in, out);
        EXPECT_EQ(rig.value(kGain), c.expectedGain);
        // Values the host sends must not come back to it as output events.
        EXPECT_TRUE(out.events.empty()) << "a host change must not come back";
    }
    // a parameter whose own value is not a number is still reported as a number
    EXPECT_EQ(rig.value(kWild), 0.0);
    // An unknown id gives an empty optional rather than a number.
    EXPECT_FALSE(rig.instance->value(12345));
}

// ---------------------------------------------------------------------------
// ports, latency, tail, render mode

TEST(ClapPorts, BusesBecomeOneStereoPortEachWayAndNoNotePorts)
{
    Rig rig;
    ASSERT_NE(rig.instance, nullptr);
    const auto* ports = rig.instance->audioPorts();
    ASSERT_NE(ports, nullptr);
    const auto* plugin = rig.instance->plugin();
    // Input and output are checked alike: one main stereo port each way, no in-place pair, and
    // nothing at index 1.
    for (bool isInput : {true, false}) {
        SCOPED_TRACE(isInput ? "input" : "output");
        ASSERT_EQ(ports->count(plugin, isInput), 1u);
        kc::AudioPortInfo info{};
        ASSERT_TRUE(ports->get(plugin, 0, isInput, &info));
        EXPECT_STREQ(info.name, isInput ? "Input" : "Output");
        EXPECT_EQ(info.channelCount, 2u);
        EXPECT_EQ(info.flags, kc::kAudioPortIsMain);
        EXPECT_STREQ(info.portType, kc::kPortStereo);
        EXPECT_EQ(info.inPlacePair, kc::kInvalidId);
        EXPECT_FALSE(ports->get(plugin, 1, isInput, &info));
    }
    const auto* notes = rig.instance->extension<kc::PluginNotePorts>(kc::kExtNotePorts);
    ASSERT_NE(notes, nullptr);
    EXPECT_EQ(notes->count(plugin, true), 0u);
    EXPECT_EQ(notes->count(plugin, false), 0u);
    EXPECT_NE(rig.instance->extension<void>(kc::kExtGui), nullptr); // the processor has an editor
    EXPECT_EQ(rig.instance->extension<void>(nullptr), nullptr);
}

TEST(ClapTail, TailIsThirtySecondsOfSamplesWhileActiveAndLatencyZero)
{
    struct Case {
        double rate;
        std::uint32_t tail;
    };
    // The tail is 30 seconds times the rate, for example 44100 × 30 = 1323000 frames. It reads 0
    // before activation and after deactivation.
    for (const auto& c : {Case{44100, 1323000}, Case{48000, 1440000}, Case{96000, 2880000}}) {
        SCOPED_TRACE(c.rate);
        Rig rig;
        ASSERT_NE(rig.instance, nullptr);
        const auto* plugin = rig.instance->plugin();
        const auto* tail = rig.instance->extension<kc::PluginTail>(kc::kExtTail);
        const auto* latency = rig.instance->extension<kc::PluginLatency>(kc::kExtLatency);
        ASSERT_NE(tail, nullptr);
        ASSERT_NE(latency, nullptr);
        EXPECT_EQ(tail->get(plugin), 0u);
        ASSERT_TRUE(rig.instance->activate(c.rate, 1, kMaxFrames));
        EXPECT_EQ(tail->get(plugin), c.tail);
        EXPECT_EQ(latency->get(plugin), 0u);
        rig.instance->deactivate();
        EXPECT_EQ(tail->get(plugin), 0u);
        EXPECT_EQ(latency->get(plugin), 0u);
    }
}

TEST(ClapRender, ModesAreTakenAndABadOneIsLogged)
{
    Rig rig;
    ASSERT_NE(rig.instance, nullptr);
    const auto* render = rig.instance->extension<kc::PluginRender>(kc::kExtRender);
    ASSERT_NE(render, nullptr);
    const auto* plugin = rig.instance->plugin();
    EXPECT_FALSE(render->hasHardRealtimeRequirement(plugin));
    // Offline and realtime are both accepted. Mode 5 is neither, so it is refused and logged once
    // as host misbehaviour.
    EXPECT_TRUE(render->set(plugin, kc::kRenderOffline));
    EXPECT_TRUE(render->set(plugin, kc::kRenderRealtime));
    // The log is checked empty before the bad call, so the one entry afterwards comes from mode 5.
    EXPECT_TRUE(rig.context.logs.empty());
    EXPECT_FALSE(render->set(plugin, 5));
    ASSERT_EQ(rig.context.logs.size(), 1u);
    EXPECT_EQ(rig.context.logs[0].first, kc::kLogHostMisbehaving);
    EXPECT_NE(rig.context.logs[0].second.find("render mode 5"), std::string::npos);
}

// ---------------------------------------------------------------------------
// activation and processing

TEST(ClapActivate, RefusesRatesAndBlockSizesItCannotUse)
{
    Rig rig;
    ASSERT_NE(rig.instance, nullptr);
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        double rate;
        std::uint32_t maxFrames;
    };
    // Zero, negative, NaN and infinite rates are refused, and so are maximum blocks of 0 and
    // 0x80000000. The latter is one above the 0x7fffffff that the huge-promise test accepts.
    for (const auto& c : {Case{0, 512}, Case{-48000, 512}, Case{std::nan(""), 512}, Case{inf, 512}, Case{48000, 0},
                          Case{48000, 0x80000000u}}) {
        SCOPED_TRACE(std::to_string(c.rate) + " / " + std::to_string(c.maxFrames));
        EXPECT_FALSE(rig.instance->activate(c.rate, 1, c.maxFrames));
    }
    EXPECT_TRUE(rig.instance->activate(48000, 1, kMaxFrames));
    const auto* plugin = rig.instance->plugin();
    // The plug-in's own activate is called directly to show that a second activation is refused.
    EXPECT_FALSE(plugin->activate(plugin, 48000, 1, kMaxFrames)) << "already active";
}

TEST(ClapProcess, OutsideActivationTheOutputIsSilenceAndAnError)
{
    Rig rig;
    ASSERT_NE(rig.instance, nullptr);
    kh::BlockBuffers b(2, 2, 64);
    kh::InputEventList events;
    events.paramValue(0, kGain, 0.75);
    kh::OutputEventList out;

    fill(b, 7.0f);
    // Processing while inactive reports an error and zeroes the output that was filled with 7, but
    // its parameter events are still applied.
    EXPECT_EQ(rig.instance->process(b.makeProcess(64, events, out)), kc::kProcessError);
    EXPECT_TRUE(allZero(b.out(0), 64) && allZero(b.out(1), 64));
    EXPECT_EQ(rig.value(kGain), 0.75) << "events still count";

    // After activate and deactivate, the instance is inactive again and must behave as it did
    // before activation.
    ASSERT_TRUE(rig.instance->activate(48000, 1, kMaxFrames));
    rig.instance->deactivate();
    fill(b, 7.0f);
    EXPECT_EQ(rig.instance->process(b.makeProcess(64, kh::InputEventList{}, out)), kc::kProcessError);
    EXPECT_TRUE(allZero(b.out(0), 64) && allZero(b.out(1), 64));
}

TEST(ClapProcess, AnyBlockLengthPassesTheInputThroughInFittingPieces)
{
    Rig rig;
    ASSERT_NE(rig.instance, nullptr);
    ASSERT_TRUE(rig.instance->activate(44100, 1, kMaxFrames));
    kh::BlockBuffers b(2, 2, 1200);
    kh::OutputEventList out;
    kh::InputEventList none;
    float x = 0.0f;
    // 1200 is more than the host promised: it must be run in pieces of at most 512
    for (std::uint32_t n : {1u, 7u, 333u, 512u, 64u, 1200u, 0u, 1u}) {
        SCOPED_TRACE(n);
        for (std::uint32_t i = 0; i < n; ++i) {
            b.in(0)[i] = x += 0.001f;
            b.in(1)[i] = -x;
        }
        ASSERT_EQ(rig.instance->process(b.makeProcess(n, none, out)), kc::kProcessContinue);
        for (std::uint32_t i = 0; i < n; ++i) {
            ASSERT_EQ(b.out(0)[i], b.in(0)[i]);
            ASSERT_EQ(b.out(1)[i], b.in(1)[i]);
        }
    }

    // With the probe view on, each piece shows as its own run, so run lengths reveal the cuts:
    // 1200 becomes 512 + 512 + 176.
    rig.set(kView, 1.0);
    const auto calls = [&](std::uint32_t n) {
        EXPECT_EQ(rig.instance->process(b.makeProcess(n, none, out)), kc::kProcessContinue);
        std::vector<std::uint32_t> lengths;
        const auto r = runs(b, n);
        for (std::size_t i = 0; i < r.size(); ++i)
            lengths.push_back((i + 1 < r.size() ? r[i + 1].start : n) - r[i].start);
        return lengths;
    };
    EXPECT_EQ(calls(1), std::vector<std::uint32_t>{1});
    EXPECT_EQ(calls(333), std::vector<std::uint32_t>{333});
    EXPECT_EQ(calls(1200), (std::vector<std::uint32_t>{512, 512, 176}));
}

TEST(ClapProcess, SleepIsReportedWhenTheProcessorIsAsleepAndNothingArrives)
{
    // The test processor is asleep after a block of zeros while its gain is 0.
    struct Case {
        const char* what;
        double gain;
        float input; // at one sample of the block
        bool event;
        std::uint32_t frames;
        kc::ProcessStatus expected;
    };
    // The cases share one instance and run in order. The single non-zero sample sits mid-block on
    // the right channel. An event or a 0-frame block gives continue even while the processor is
    // asleep.
    const Case cases[] = {
        {"asleep, quiet input, no event", 0.0, 0.0f, false, 256, kc::kProcessSleep},
        {"input arrives", 0.0, 0.001f, false, 256, kc::kProcessContinue},
        {"an event arrives", 0.0, 0.0f, true, 256, kc::kProcessContinue},
        {"not asleep", 0.5, 0.0f, false, 256, kc::kProcessContinue},
        {"asleep again", 0.0, 0.0f, false, 1, kc::kProcessSleep},
        {"an empty block", 0.0, 0.0f, false, 0, kc::kProcessContinue},
    };
    Rig rig;
    ASSERT_NE(rig.instance, nullptr);
    ASSERT_TRUE(rig.instance->activate(48000, 1, kMaxFrames));
    kh::BlockBuffers b(2, 2, 256);
    kh::OutputEventList out;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The gain is set through flush before each block, because the processor's asleep state
        // depends on it being 0.
        rig.set(kGain, c.gain);
        std::fill(b.in(0).begin(), b.in(0).end(), 0.0f);
        std::fill(b.in(1).begin(), b.in(1).end(), 0.0f);
        b.in(1)[c.frames / 2] = c.input;
        kh::InputEventList events;
        if (c.event)
            events.paramValue(0, kView, 0.0);
        EXPECT_EQ(rig.instance->process(b.makeProcess(c.frames, events, out)), c.expected);
    }
}

TEST(ClapProcess, AHugePromiseStillRunsInBoundedPieces)
{
    // A host may promise up to INT_MAX frames; the processor never sees more than 8192 at once,
    // so nothing is sized for the promise.
    Rig rig;
    ASSERT_NE(rig.instance, nullptr);
    rig.set(kView, 1.0);
    // 0x7fffffff is the largest promise. The 20000-frame block still arrives in pieces of 8192:
    // 20000 − 2 × 8192 = 3616.
    ASSERT_TRUE(rig.instance->activate(48000, 1, 0x7fffffffu));
    kh::BlockBuffers b(2, 2, 20000);
    kh::OutputEventList out;
    ASSERT_EQ(rig.instance->process(b.makeProcess(20000, kh::InputEventList{}, out)), kc::kProcessContinue);
    std::vector<std::uint32_t> lengths;
    const auto r = runs(b, 20000);
    for (std::size_t i = 0; i < r.size(); ++i)
        lengths.push_back((i + 1 < r.size() ? r[i + 1].start : 20000) - r[i].start);
    EXPECT_EQ(lengths, (std::vector<std::uint32_t>{8192, 8192, 3616}));
}

TEST(ClapProcess, ResetReachesTheProcessor)
{
    Rig rig;
    ASSERT_NE(rig.instance, nullptr);
    rig.set(kView, 1.0);
    ASSERT_TRUE(rig.instance->activate(48000, 1, kMaxFrames));
    kh::BlockBuffers b(2, 2, 64);
    kh::OutputEventList out;
    kh::InputEventList none;
    rig.instance->process(b.makeProcess(64, none, out));
    rig.instance->process(b.makeProcess(64, none, out));
    // The right channel counts calls since activation, so the second block shows 2. After reset
    // the count starts again at 1.
    EXPECT_EQ(b.out(1)[0], 2.0f);
    rig.instance->plugin()->reset(rig.instance->plugin());
    rig.instance->process(b.makeProcess(64, none, out));
    EXPECT_EQ(b.out(1)[0], 1.0f);
}

namespace {

enum class Kind { value, mod, transport, gesture, note };
// gain is read only for value events; the other kinds use fixed values.
struct TimedEvent {
    Kind kind;
    std::uint32_t time;
    double gain;
};
// nextBlockGain is the gain the following event-free block sees at its first frame. It shows an
// event took effect by the block's end even where no cut was made for it.
struct CutCase {
    const char* name;
    std::vector<TimedEvent> events;
    std::vector<std::uint32_t> starts; // where the processor's calls begin
    std::vector<float> gains; // the gain each call sees
    float nextBlockGain;
};

} // namespace

TEST(ClapProcess, BlocksAreCutOnlyAtLateEventsOnMultiplesOf64)
{
    // The cases show the rule: an event at frame t cuts at t rounded up to a multiple of 64, so
    // 100 cuts at 128. Events within 64 frames after a cut join it (150 joins 128, 200 cuts again
    // at 256). A cut that would land at 512, the block end, is not made (449).
    const CutCase cases[] = {
        {"no events", {}, {0}, {0.5f}, 0.5f},
        {"value at 0", {{Kind::value, 0, 0.75}}, {0}, {0.75f}, 0.75f},
        {"value at 30 applies at the piece start", {{Kind::value, 30, 0.75}}, {0}, {0.75f}, 0.75f},
        {"value at 63", {{Kind::value, 63, 0.75}}, {0}, {0.75f}, 0.75f},
        {"value at 64 cuts there", {{Kind::value, 64, 0.75}}, {0, 64}, {0.5f, 0.75f}, 0.75f},
        {"value at 100 cuts at 128", {{Kind::value, 100, 0.75}}, {0, 128}, {0.5f, 0.75f}, 0.75f},
        {"a second value within 64 of the cut joins it",
         {{Kind::value, 100, 0.75}, {Kind::value, 150, 1.0}},
         {0, 128},
         {0.5f, 1.0f},
         1.0f},
        {"a second value 72 after the cut cuts again",
         {{Kind::value, 100, 0.75}, {Kind::value, 200, 1.0}},
         {0, 128, 256},
         {0.5f, 0.75f, 1.0f},
         1.0f},
        {"value at 448 cuts at 448", {{Kind::value, 448, 0.75}}, {0, 448}, {0.5f, 0.75f}, 0.75f},
        {"value at 449 rounds up to the block end", {{Kind::value, 449, 0.75}}, {0}, {0.5f}, 0.75f},
        {"modulation cuts", {{Kind::mod, 100, 0}}, {0, 128}, {0.5f, 0.5f}, 0.5f},
        {"transport cuts", {{Kind::transport, 100, 0}}, {0, 128}, {0.5f, 0.5f}, 0.5f},
        {"a gesture does not cut", {{Kind::gesture, 100, 0}}, {0}, {0.5f}, 0.5f},
        {"a note does not cut", {{Kind::note, 100, 0}}, {0}, {0.5f}, 0.5f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        ASSERT_NE(rig.instance, nullptr);
        rig.set(kView, 1.0);
        ASSERT_TRUE(rig.instance->activate(48000, 1, kMaxFrames));
        kh::BlockBuffers b(2, 2, kMaxFrames);
        kh::InputEventList events;
        for (const auto& e : c.events) {
            switch (e.kind) {
            case Kind::value:
                events.paramValue(e.time, kGain, e.gain);
                break;
            case Kind::mod:
                events.paramMod(e.time, kGain, 0.3);
                break;
            case Kind::transport:
                events.transport(e.time, 120.0, true);
                break;
            case Kind::gesture:
                events.gesture(e.time, kGain, true);
                break;
            case Kind::note:
                events.noteOn(e.time, 60);
                break;
            }
        }
        kh::OutputEventList out;
        ASSERT_EQ(rig.instance->process(b.makeProcess(kMaxFrames, events, out)), kc::kProcessContinue);
        // Runs split on the call count as well as the gain, so modulation and transport cuts show
        // as new starts even though the gain stays 0.5.
        const auto r = runs(b, kMaxFrames);
        std::vector<std::uint32_t> starts;
        std::vector<float> gains;
        for (const auto& run : r) {
            starts.push_back(run.start);
            gains.push_back(run.gain);
        }
        EXPECT_EQ(starts, c.starts);
        EXPECT_EQ(gains, c.gains);

        // A second 64-frame block with no events shows which gain the first block left in place.
        ASSERT_EQ(rig.instance->process(b.makeProcess(64, kh::InputEventList{}, out)), kc::kProcessContinue);
        EXPECT_EQ(b.out(0)[0], c.nextBlockGain);
    }
}

TEST(ClapProcess, UnusableHostBuffersGiveSilenceNotACrash)
{
    struct Case {
        const char* name;
        std::function<void(kh::BlockBuffers&, kc::Process&)> spoil;
    };
    // Each case spoils the buffers after makeProcess has built the process struct, so the adapter
    // meets the broken layout only while processing.
    const Case cases[] = {
        {"one output channel", [](kh::BlockBuffers& b, kc::Process&) { b.outPorts[0].channelCount = 1; }},
        {"null output channel", [](kh::BlockBuffers& b, kc::Process&) { b.outPointers[0][1] = nullptr; }},
        {"null channel array", [](kh::BlockBuffers& b, kc::Process&) { b.outPorts[0].data32 = nullptr; }},
        {"no output port", [](kh::BlockBuffers&, kc::Process& p) { p.audioOutputsCount = 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        ASSERT_NE(rig.instance, nullptr);
        ASSERT_TRUE(rig.instance->activate(48000, 1, kMaxFrames));
        kh::BlockBuffers b(2, 2, 128);
        std::fill(b.in(0).begin(), b.in(0).end(), 0.5f);
        fill(b, 7.0f);
        kh::OutputEventList out;
        kh::InputEventList none;
        auto pr = b.makeProcess(128, none, out);
        c.spoil(b, pr);
        EXPECT_EQ(rig.instance->process(pr), kc::kProcessError);
        // With no output port or a null channel array, there is no output left to check for
        // silence.
        EXPECT_TRUE(allZero(b.out(0), 128) || pr.audioOutputsCount == 0 || b.outPorts[0].data32 == nullptr);
        // the instance keeps working once the buffers are right again
        kh::BlockBuffers good(2, 2, 128);
        std::fill(good.in(0).begin(), good.in(0).end(), 0.5f);
        EXPECT_EQ(rig.instance->process(good.makeProcess(128, none, out)), kc::kProcessContinue);
        EXPECT_EQ(good.out(0)[127], 0.5f);
    }
}

TEST(ClapProcess, InputsAreMappedSafely)
{
    Rig rig;
    ASSERT_NE(rig.instance, nullptr);
    ASSERT_TRUE(rig.instance->activate(48000, 1, kMaxFrames));
    kh::OutputEventList out;
    kh::InputEventList none;

    // a one-channel input feeds both channels, whatever the output held before
    kh::BlockBuffers mono(1, 2, 100);
    for (std::uint32_t i = 0; i < 100; ++i)
        mono.in(0)[i] = 0.01f * static_cast<float>(i);
    fill(mono, 7.0f);
    ASSERT_EQ(rig.instance->process(mono.makeProcess(100, none, out)), kc::kProcessContinue);
    EXPECT_EQ(mono.out(0), mono.in(0));
    EXPECT_EQ(mono.out(1), mono.in(0));

    // no input port: silence in
    kh::BlockBuffers noInput(0, 2, 100);
    fill(noInput, 7.0f);
    ASSERT_EQ(rig.instance->process(noInput.makeProcess(100, none, out)), kc::kProcessContinue);
    EXPECT_TRUE(allZero(noInput.out(0), 100) && allZero(noInput.out(1), 100));

    // a null input channel reads as silence
    kh::BlockBuffers holes(2, 2, 100);
    std::fill(holes.in(0).begin(), holes.in(0).end(), 0.5f);
    holes.inPointers[0][1] = nullptr;
    ASSERT_EQ(rig.instance->process(holes.makeProcess(100, none, out)), kc::kProcessContinue);
    EXPECT_EQ(holes.out(0)[99], 0.5f);
    EXPECT_TRUE(allZero(holes.out(1), 100));

    // in place: the host hands the same channels in and out
    kh::BlockBuffers shared(2, 2, 100);
    for (std::uint32_t i = 0; i < 100; ++i)
        shared.out(0)[i] = shared.out(1)[i] = 0.25f;
    // Copying the output port into the input makes both point at the same channel arrays, so
    // pass-through must leave the 0.25 in place.
    shared.inPorts[0] = shared.outPorts[0];
    ASSERT_EQ(rig.instance->process(shared.makeProcess(100, none, out)), kc::kProcessContinue);
    EXPECT_EQ(shared.out(0)[50], 0.25f);
    EXPECT_EQ(shared.out(1)[99], 0.25f);
}

// ---------------------------------------------------------------------------
// changes made by the plug-in on the main thread, and the message loop

namespace {

// withheld lists the extension ids the host hides. hasTimer and hasFds are what the plug-in is
// then expected to register.
struct HostKind {
    const char* name;
    std::set<std::string> withheld;
    bool hasTimer;
    bool hasFds;
};

// Returns the first recorded event of the given type, or null.
const kh::OutputEventList::Recorded* find(const std::vector<kh::OutputEventList::Recorded>& events, std::uint16_t type)
{
    for (const auto& e : events)
        if (e.type == type)
            return &e;
    return nullptr;
}

} // namespace

TEST(ClapMainThread, ProcessorChangesReachTheHostAsGestureAndValueEvents)
{
    // Either the fd or the timer extension is withheld in turn, so each way of pumping JUCE's
    // message loop is tried alone.
    const HostKind kinds[] = {
        {"timer and fds", {}, true, true},
        {"timer only", {kc::kExtPosixFdSupport}, true, false},
        {"fds only", {kc::kExtTimerSupport}, false, true},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.name);
        kh::HostOptions options;
        options.withheld = kind.withheld;
        Rig rig(options);
        ASSERT_NE(rig.instance, nullptr);
        auto& ctx = rig.context;
        EXPECT_EQ(ctx.timers.size(), kind.hasTimer ? 1u : 0u);
        const std::size_t initialFds = ctx.fds.size();
        EXPECT_EQ(initialFds > 0, kind.hasFds) << "JUCE's own descriptors are registered at init";

        rig.set(kFlag, 1.0);
        // Once the flag is on, the processor's timer sets gain to 0.25 inside a gesture, and the
        // adapter then asks the host for a flush. That request only comes if the host's idle
        // pumping reaches JUCE.
        ASSERT_TRUE(ctx.idleUntil([&] { return ctx.flushRequests > 0; }, 3000))
            << "the processor's timer never ran: JUCE's message loop is not pumped";
        kh::InputEventList none;
        kh::OutputEventList out;
        // The flush must carry the queued changes in order: gesture begin, value, gesture end, all
        // for "gain".
        rig.instance->flush(none, out);
        ASSERT_EQ(out.events.size(), 3u);
        EXPECT_EQ(out.events[0].type, kc::kEventParamGestureBegin);
        EXPECT_EQ(out.events[1].type, kc::kEventParamValue);
        EXPECT_EQ(out.events[1].value, 0.25);
        EXPECT_EQ(out.events[2].type, kc::kEventParamGestureEnd);
        for (const auto& e : out.events)
            EXPECT_EQ(e.paramId, kGain);
        EXPECT_EQ(rig.value(kGain), 0.25);

        // the pipe JUCE was given later is followed, both ways
        if (kind.hasFds) {
            EXPECT_EQ(ctx.fds.size(), initialFds + 1);
            rig.set(kFlag, 0.0);
            EXPECT_TRUE(ctx.idleUntil([&] { return ctx.fds.size() == initialFds; }, 3000));
        }
    }
}

TEST(ClapMainThread, QueuedChangesAlsoLeaveThroughProcess)
{
    Rig rig;
    ASSERT_NE(rig.instance, nullptr);
    ASSERT_TRUE(rig.instance->activate(48000, 1, kMaxFrames));
    kh::BlockBuffers b(2, 2, 64);
    kh::InputEventList events;
    events.paramValue(0, kFlag, 1.0);
    kh::OutputEventList out;
    rig.instance->process(b.makeProcess(64, events, out));
    // The flag is acted on later, on the main thread, so nothing can leave in this first block.
    EXPECT_TRUE(out.events.empty());
    ASSERT_TRUE(rig.context.idleUntil([&] { return rig.context.flushRequests > 0; }, 3000));
    // With the instance active, the queued change leaves through the next process call instead of
    // a flush.
    rig.instance->process(b.makeProcess(64, kh::InputEventList{}, out));
    ASSERT_NE(find(out.events, kc::kEventParamValue), nullptr);
    EXPECT_EQ(find(out.events, kc::kEventParamValue)->value, 0.25);
}

TEST(ClapMainThread, ChangesArriveWhileAnotherThreadProcesses)
{
    Rig rig;
    ASSERT_NE(rig.instance, nullptr);
    ASSERT_TRUE(rig.instance->activate(48000, 1, kMaxFrames));
    std::atomic<bool> stop{false};
    std::vector<kh::OutputEventList::Recorded> seen; // touched by the audio thread only until joined
    std::thread audio([&] {
        kh::BlockBuffers b(2, 2, 64);
        kh::InputEventList first, none;
        // The flag is set at frame 3 of the first block only; later blocks carry no events.
        first.paramValue(3, kFlag, 1.0);
        for (bool once = true; !stop.load(); once = false) {
            kh::OutputEventList out;
            rig.instance->process(b.makeProcess(64, once ? first : none, out));
            seen.insert(seen.end(), out.events.begin(), out.events.end());
            std::this_thread::yield();
        }
    });
    const bool acted = rig.context.idleUntil([&] { return rig.context.flushRequests > 0; }, 3000);
    // A short pause gives the audio thread time to run a process call after the flush request.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop = true;
    audio.join();
    ASSERT_TRUE(acted);
    // Exactly three events must be seen, so the change is delivered once and not repeated in later
    // blocks.
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].type, kc::kEventParamGestureBegin);
    EXPECT_EQ(seen[1].type, kc::kEventParamValue);
    EXPECT_EQ(seen[2].type, kc::kEventParamGestureEnd);
}

TEST(ClapMainThread, CallbacksFromAnotherThreadPumpNothing)
{
    Rig rig;
    ASSERT_NE(rig.instance, nullptr);
    ASSERT_EQ(rig.context.timers.size(), 1u);
    const kc::Id timer = rig.context.timers.begin()->first;
    const auto* timers = rig.instance->extension<kc::PluginTimerSupport>(kc::kExtTimerSupport);
    const auto* fds = rig.instance->extension<kc::PluginPosixFdSupport>(kc::kExtPosixFdSupport);
    ASSERT_NE(timers, nullptr);
    ASSERT_NE(fds, nullptr);
    std::vector<int> descriptors;
    for (const auto& [fd, flags] : rig.context.fds)
        descriptors.push_back(fd);

    rig.set(kFlag, 1.0); // the processor acts on its next JUCE timer tick
    std::thread other([&] {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
        while (std::chrono::steady_clock::now() < until) {
            // Timer and fd callbacks come from a thread that is not the main thread for 150 ms.
            // They must not run JUCE's messages, so the processor's change must not happen yet.
            timers->onTimer(rig.instance->plugin(), timer);
            for (int fd : descriptors)
                fds->onFd(rig.instance->plugin(), fd, kc::kPosixFdRead);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    other.join();
    EXPECT_EQ(rig.context.flushRequests, 0) << "JUCE's messages ran on a thread that is not the host's main thread";
    // Gain is still its default 0.5. Once the main thread idles afterwards, the flush request does
    // arrive.
    EXPECT_EQ(rig.value(kGain), 0.5);
    EXPECT_TRUE(rig.context.idleUntil([&] { return rig.context.flushRequests > 0; }, 3000));
}

TEST(ClapMainThread, RegistrationsAreHandedBackOnDestroy)
{
    kh::HostContext context;
    auto instance = kh::Instance::create(library(), context, kPluginId);
    ASSERT_NE(instance, nullptr);
    EXPECT_EQ(context.timers.size(), 1u);
    // The host recorded 10 for the plug-in's one timer.
    EXPECT_EQ(context.timers.begin()->second, 10u);
    EXPECT_FALSE(context.fds.empty());
    // Destroying the instance must unregister the timer and every fd before the context goes away.
    instance.reset();
    EXPECT_TRUE(context.timers.empty());
    EXPECT_TRUE(context.fds.empty());
}

// ---------------------------------------------------------------------------
// hosts that offer little

TEST(ClapHostQuirks, WorksInAHostWithNoExtensionAtAll)
{
    kh::HostOptions options;
    // With no host extensions at all, values, state and processing still work, and nothing is
    // logged.
    options.offerExtensions = false;
    Rig rig(options);
    ASSERT_NE(rig.instance, nullptr);
    rig.set(kGain, 0.75);
    EXPECT_EQ(rig.value(kGain), 0.75);
    const auto saved = rig.instance->save();
    ASSERT_TRUE(saved);
    rig.set(kGain, 0.125);
    EXPECT_TRUE(rig.instance->load(*saved));
    EXPECT_EQ(rig.value(kGain), 0.75);
    ASSERT_TRUE(rig.instance->activate(48000, 1, kMaxFrames));
    kh::BlockBuffers b(2, 2, 64);
    std::fill(b.in(1).begin(), b.in(1).end(), 0.5f);
    kh::OutputEventList out;
    EXPECT_EQ(rig.instance->process(b.makeProcess(64, kh::InputEventList{}, out)), kc::kProcessContinue);
    EXPECT_EQ(b.out(1)[63], 0.5f);
    EXPECT_TRUE(rig.context.logs.empty());
}

TEST(ClapHostQuirks, PartlyImplementedExtensionsAreReportedAndNotUsed)
{
    {
        SCOPED_TRACE("through the host's log");
        kh::HostOptions options;
        // A partly implemented params extension is reported once, as host misbehaviour, through
        // the host's own log.
        options.incomplete = {kc::kExtParams};
        Rig rig(options);
        ASSERT_NE(rig.instance, nullptr);
        ASSERT_EQ(rig.context.logs.size(), 1u);
        EXPECT_EQ(rig.context.logs[0].first, kc::kLogHostMisbehaving);
        EXPECT_NE(rig.context.logs[0].second.find("clap.params"), std::string::npos);
        EXPECT_NE(rig.context.logs[0].second.find("partly implemented"), std::string::npos);
    }
    {
        SCOPED_TRACE("on standard error when the log itself is incomplete");
        kh::HostOptions options;
        // When the log extension is itself incomplete, reports go to standard error instead, and
        // the incomplete timer support is not used.
        options.incomplete = {kc::kExtLog, kc::kExtTimerSupport};
        testing::internal::CaptureStderr();
        Rig rig(options);
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_NE(rig.instance, nullptr);
        EXPECT_NE(err.find("clap.log"), std::string::npos);
        EXPECT_NE(err.find("clap.timer-support"), std::string::npos);
        EXPECT_TRUE(rig.context.timers.empty()) << "an incomplete timer extension is not used";
    }
}

TEST(ClapHostQuirks, TwoInstancesKeepTheirOwnValues)
{
    // Setting gain on a must leave b at the default 0.5.
    Rig a, b;
    ASSERT_NE(a.instance, nullptr);
    ASSERT_NE(b.instance, nullptr);
    a.set(kGain, 0.75);
    EXPECT_EQ(a.value(kGain), 0.75);
    EXPECT_EQ(b.value(kGain), 0.5);
}

// ---------------------------------------------------------------------------
// state over CLAP streams

namespace {

// A stream that moves at most `step` bytes per call and fails as told.
struct Stream {
    std::vector<std::uint8_t> bytes;
    std::size_t pos = 0;
    std::size_t step = 1;
    std::size_t failAt = SIZE_MAX; // once pos reaches this, report an error
    bool zero = false; // report that nothing moved
    bool overclaim = false; // report more bytes than asked

    // failAt is compared with pos before any bytes move. With a step of 64 and failAt 10, the
    // first call moves 64 bytes and the second fails. zero reports that nothing moved, and
    // overclaim reports one byte more than was asked.
    std::int64_t answer(std::uint64_t asked, std::size_t n)
    {
        if (pos >= failAt)
            return -1;
        if (zero)
            return 0;
        pos += n;
        return overclaim ? static_cast<std::int64_t>(asked) + 1 : static_cast<std::int64_t>(n);
    }
    static std::int64_t write(const kc::OutputStream* s, const void* data, std::uint64_t size)
    {
        auto& me = *static_cast<Stream*>(s->context);
        // At most step bytes are taken per call, so with a step of 1 the adapter must keep calling
        // until everything is written.
        const std::size_t n = std::min<std::size_t>(size, me.step);
        if (me.pos < me.failAt && !me.zero)
            me.bytes.insert(me.bytes.end(), static_cast<const std::uint8_t*>(data),
                            static_cast<const std::uint8_t*>(data) + n);
        return me.answer(size, n);
    }
    static std::int64_t read(const kc::InputStream* s, void* data, std::uint64_t size)
    {
        auto& me = *static_cast<Stream*>(s->context);
        const std::size_t n = std::min<std::size_t>({size, me.step, me.bytes.size() - me.pos});
        // Reading past the data returns 0 for end of stream, unless the failure point has already
        // been reached.
        if (n == 0 && me.pos < me.failAt)
            return 0;
        std::memcpy(data, me.bytes.data() + std::min(me.pos, me.bytes.size()), n);
        return me.answer(size, n);
    }
};

// Wraps the Stream in a CLAP stream whose context points back at it and calls the plug-in's state
// extension directly, bypassing the host library's own save and load.
bool save(kh::Instance& in, Stream& s)
{
    kc::OutputStream out{&s, Stream::write};
    return in.state()->save(in.plugin(), &out);
}
bool load(kh::Instance& in, Stream& s)
{
    kc::InputStream src{&s, Stream::read};
    return in.state()->load(in.plugin(), &src);
}

} // namespace

TEST(ClapState, RoundTripsOverOneBytePerCallStreams)
{
    Rig a;
    ASSERT_NE(a.instance, nullptr);
    a.set(kGain, 0.75);
    a.set(kView, 1.0);
    Stream s;
    ASSERT_TRUE(save(*a.instance, s));
    // The host library's whole-block save serves as the reference for the byte-by-byte save.
    const auto whole = a.instance->save();
    ASSERT_TRUE(whole);
    EXPECT_EQ(s.bytes, *whole) << "the block does not depend on how the stream takes it";

    Rig b;
    ASSERT_NE(b.instance, nullptr);
    // s is rewound so that b reads exactly what a wrote, still one byte per call.
    s.pos = 0;
    ASSERT_TRUE(load(*b.instance, s));
    EXPECT_EQ(b.value(kGain), 0.75);
    EXPECT_EQ(b.value(kView), 1.0);
    // The load asks the host to rescan values. The info rescan comes from the processor's
    // setStateInformation, which reports that parameter info changed.
    EXPECT_GE(b.context.rescanCalls, 1);
    EXPECT_NE(b.context.rescanFlags & kc::kParamRescanValues, 0u);
    EXPECT_NE(b.context.rescanFlags & kc::kParamRescanInfo, 0u) << "the processor's own notice is passed on";
    EXPECT_EQ(b.context.flushRequests, 0) << "loaded values are not sent back as changes";
}

TEST(ClapState, FailingStreamsFail)
{
    Rig rig;
    ASSERT_NE(rig.instance, nullptr);
    const auto good = rig.instance->save();
    ASSERT_TRUE(good);

    struct Case {
        const char* name;
        std::size_t failAt;
        bool zero;
        bool overclaim;
    };
    const Case cases[] = {
        {"error at once", 0, false, false},
        {"error part way", 10, false, false},
        {"nothing moved", SIZE_MAX, true, false},
        {"claims more than asked", SIZE_MAX, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Stream w;
        w.step = 64;
        w.failAt = c.failAt;
        w.zero = c.zero;
        w.overclaim = c.overclaim;
        EXPECT_FALSE(save(*rig.instance, w));

        // Gain is moved to 0.125 before each load, so finding 0.125 afterwards proves the failed
        // load left the state alone.
        rig.set(kGain, 0.125);
        Stream r;
        r.bytes = *good;
        r.step = 64;
        r.failAt = c.failAt;
        r.zero = c.zero;
        r.overclaim = c.overclaim;
        EXPECT_FALSE(load(*rig.instance, r));
        EXPECT_EQ(rig.value(kGain), 0.125) << "a failed load changes nothing";
    }

    // An empty stream returns 0 on the first read, and the load fails.
    Stream empty;
    EXPECT_FALSE(load(*rig.instance, empty));
    // A stream with no write function, and a null input stream, are both refused.
    kc::OutputStream noWrite{nullptr, nullptr};
    EXPECT_FALSE(rig.instance->state()->save(rig.instance->plugin(), &noWrite));
    EXPECT_FALSE(rig.instance->state()->load(rig.instance->plugin(), nullptr));

    // bytes the processor cannot use are its business: the load itself worked
    Stream junk;
    // Five bytes that are not the processor's state make setStateInformation return early, so the
    // load succeeds and the gain stays as it was.
    junk.bytes = {1, 2, 3, 4, 5};
    EXPECT_TRUE(load(*rig.instance, junk));
    EXPECT_EQ(rig.value(kGain), 0.125);
}
