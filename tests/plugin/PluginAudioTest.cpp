// kelvo.clap processing audio for a host: block sizes, where a parameter event
// takes effect, repeatability, mono input, unusable host buffers and incoming
// values the plug-in must not take.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/plugin/PluginTestSupport.h"

using namespace plugintest;

namespace {

using Type = TimedEvent::Type;

// Looked up once by name and used as the target of most value events below.
const kc::Id kMix = idOf("mix");

// A value event that sets mix to the normalised value at the given frame of the render.
TimedEvent mixAt(std::uint64_t frame, double value)
{
    return {frame, Type::value, kMix, value};
}

// Prefills every output channel with a value the plug-in must overwrite.
void fillOutputs(kh::BlockBuffers& b, float v)
{
    // Fills every channel of every port, so a channel the plug-in forgets to write keeps 0.75 and
    // fails the silence checks.
    for (auto& port : b.outputs)
        for (auto& ch : port)
            std::fill(ch.begin(), ch.end(), v);
}

// Exact comparison: any nonzero sample, however small, counts as sound.
bool allZero(const std::vector<float>& v)
{
    for (const float x : v)
        if (x != 0.0f)
            return false;
    return true;
}

// Uses ADD_FAILURE instead of ASSERT because a fatal assertion cannot return from a function that
// has a value; the rig comes back either way and the test carries on.
std::unique_ptr<Rig> activeRig(double rate = 48000.0, std::uint32_t maxFrames = 1024)
{
    auto rig = std::make_unique<Rig>();
    if (rig->instance == nullptr || !rig->instance->activate(rate, 1, maxFrames))
        ADD_FAILURE() << "no active instance";
    return rig;
}

// Every parameter value the host can read is a finite normalised value.
testing::AssertionResult allValuesReportable(const kh::Instance& instance)
{
    // Returns at the first parameter that has no value, or whose value is not finite or lies
    // outside [0, 1], naming it in the message.
    for (const auto& s : paramSpecs()) {
        const auto v = instance.value(idOf(s.id));
        if (!v.has_value())
            return testing::AssertionFailure() << s.id << " has no value";
        if (!std::isfinite(*v) || *v < 0.0 || *v > 1.0)
            return testing::AssertionFailure() << s.id << " reports " << *v;
    }
    return testing::AssertionSuccess();
}

} // namespace

// ---------------------------------------------------------------------------
// life cycle

TEST(PluginProcess, SilenceBeforeActivationAndAfterDeactivation)
{
    Rig rig;
    ASSERT_NE(rig.instance, nullptr);
    const Signal input = testSignal(2, 256);
    // A fresh stereo block with real input, stale outputs and a mix event; it passes only if the
    // plug-in wrote zeros over both outputs.
    const auto silentBlock = [&] {
        kh::BlockBuffers b(2, 2, 256);
        b.in(0) = input[0];
        b.in(1) = input[1];
        fillOutputs(b, 0.75f);
        kh::InputEventList in;
        in.paramValue(10, kMix, 0.2); // taken, though nothing sounds yet
        kh::OutputEventList out;
        rig.instance->process(b.makeProcess(256, in, out));
        return allZero(b.out(0)) && allZero(b.out(1));
    };
    EXPECT_TRUE(silentBlock()) << "before the first activation";

    ASSERT_TRUE(rig.instance->activate(48000.0, 1, 256));
    // Kept as the reference for the reactivation check below.
    const Signal sounding = render(*rig.instance, input, {256});
    EXPECT_GT(peak(sounding), 0.05);
    rig.instance->deactivate();
    EXPECT_TRUE(silentBlock()) << "after deactivation";

    // Activated again, the engine starts from its reset state.
    ASSERT_TRUE(rig.instance->activate(48000.0, 1, 256));
    // Bit-identical output after deactivate and activate means no engine state survives between
    // activations.
    EXPECT_TRUE(identical(render(*rig.instance, input, {256}), sounding));
}

TEST(PluginProcess, ActivationRefusesRatesAndSizesItCannotRun)
{
    Rig rig;
    ASSERT_NE(rig.instance, nullptr);
    // Zero, negative, NaN and infinite rates are each refused, as is a maximum block of 0 frames.
    for (const double rate : {0.0, -48000.0, std::nan(""), std::numeric_limits<double>::infinity()})
        EXPECT_FALSE(rig.instance->activate(rate, 1, 512)) << rate;
    EXPECT_FALSE(rig.instance->activate(48000.0, 1, 0));
    // Valid arguments still succeed after the refusals, so a refused call leaves the instance
    // usable.
    EXPECT_TRUE(rig.instance->activate(48000.0, 1, 512));
}

// ---------------------------------------------------------------------------
// block sizes

TEST(PluginProcess, BlockSizesDoNotChangeTheSound)
{
    // Long enough for the reverb's tail to join the dry signal.
    const Signal input = testSignal(2, 8192);
    // The reference: one host block of all 8192 frames, with the engine prepared for that size.
    const Signal whole = renderFresh(input, {8192}, {}, 48000.0, 8192);
    ASSERT_GT(peak(whole), 0.05);

    struct Plan {
        const char* name;
        std::vector<std::uint32_t> blocks;
        std::uint32_t maxFrames;
    };
    // Host blocks repeat cyclically over the input; the last plan hands the plug-in 8192 frames
    // after promising at most 300, so it must cope with blocks longer than its activation allowed.
    const Plan plans[] = {
        {"single samples", {1}, 8192},
        {"single samples, prepared for one", {1}, 1},
        {"odd sizes", {1, 7, 63, 64, 65, 127, 333, 2, 1000, 31}, 8192},
        {"odd sizes, prepared for 100", {97, 3, 100, 51}, 100},
        {"longer than promised", {8192}, 300},
    };
    for (const auto& plan : plans) {
        SCOPED_TRACE(plan.name);
        const Signal cut = renderFresh(input, plan.blocks, {}, 48000.0, plan.maxFrames);
        // Sample by sample the engine runs the same either way; allow only rounding.
        EXPECT_LT(maxDifference(cut, whole), 1e-6);
    }
}

// ---------------------------------------------------------------------------
// where a parameter event takes effect

namespace {

// Events of a test render and, for each, the frame from which the rule says it
// applies (kNoCut: it does not cut and has no sound of its own; left out of the reference).
constexpr std::uint64_t kNoCut = ~std::uint64_t{0};
// effective holds one frame per event, in the same order; kNoCut marks events that make no cut.
struct CutCase {
    const char* name;
    std::vector<std::uint32_t> blocks;
    std::vector<TimedEvent> events;
    std::vector<std::uint64_t> effective;
};

// The reference: host blocks cut by hand at every effective frame, with each
// event at the start of the block that begins there.
Signal reference(const Signal& input, const CutCase& c, std::uint64_t shift)
{
    // Host block edges, with the block sizes repeating: for {250, 256} over 768 frames the edges
    // are 0, 250, 506 and 756.
    const std::uint64_t total = input[0].size();
    std::vector<std::uint64_t> edges;
    for (std::uint64_t start = 0, b = 0; start < total; ++b) {
        edges.push_back(start);
        start += c.blocks[b % c.blocks.size()];
    }
    std::vector<TimedEvent> moved;
    for (std::size_t i = 0; i < c.events.size(); ++i) {
        if (c.effective[i] == kNoCut)
            continue;
        TimedEvent e = c.events[i];
        // shift moves each cut later for the negative check; clamping to total - 1 keeps a shifted
        // event inside the render.
        e.frame = std::min(c.effective[i] + shift, total - 1);
        moved.push_back(e);
        edges.push_back(e.frame);
    }
    // Sorting and removing duplicates merge a cut that falls on a host block edge, and several
    // events with the same effective frame, into one edge.
    std::sort(edges.begin(), edges.end());
    edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
    std::vector<std::uint32_t> blocks;
    for (std::size_t i = 0; i < edges.size(); ++i)
        blocks.push_back(static_cast<std::uint32_t>((i + 1 < edges.size() ? edges[i + 1] : total) - edges[i]));
    return renderFresh(input, blocks, moved);
}

} // namespace

// The rule the cases encode: an event less than 64 frames past the start of the current piece
// applies from that start; otherwise a new piece begins at the next multiple of 64 from it, capped
// at the host block end. In the chain case, 64 cuts at 64; 130 is 66 past 64, so it rounds to 192;
// 250 is 58 past 192 and joins it; 320 is 64 into the second block and cuts there.
TEST(PluginProcess, ParameterEventsTakeEffectWhereTheSixtyFourSampleRuleCuts)
{
    const kc::Id haze = idOf("haze");
    const CutCase cases[] = {
        {"at the block start", {256}, {mixAt(0, 0.9)}, {0}},
        {"10 frames in: from the piece start", {256}, {mixAt(10, 0.9)}, {0}},
        {"63 frames in: from the piece start", {256}, {mixAt(63, 0.9)}, {0}},
        {"64 frames in: a cut at 64", {256}, {mixAt(64, 0.9)}, {64}},
        {"65 frames in: rounded up to 128", {256}, {mixAt(65, 0.9)}, {128}},
        {"at 128: a cut at 128", {256}, {mixAt(128, 0.9)}, {128}},
        {"a second event within 64 of the new piece joins it", {256}, {mixAt(70, 0.9), mixAt(150, 0.1)}, {128, 128}},
        {"pieces chain from each cut",
         {256, 256},
         {mixAt(64, 0.9), mixAt(130, 0.1), mixAt(250, 0.7), mixAt(256 + 64, 0.3)},
         {64, 192, 192, 320}},
        {"a cut rounded past the block end waits for the next block",
         {256, 256},
         {mixAt(10, 0.9), mixAt(200, 0.1)},
         {0, 256}},
        {"an odd block end is the limit", {250, 256}, {mixAt(200, 0.9)}, {250}},
        {"modulation cuts", {256}, {{100, Type::modulation, haze, 0.2}, mixAt(150, 0.9)}, {128, 128}},
        {"transport cuts", {256}, {{100, Type::transport, 0, 0.0}, mixAt(150, 0.9)}, {128, 128}},
        {"a gesture does not cut", {256}, {{100, Type::gestureBegin, kMix, 0.0}, mixAt(150, 0.9)}, {kNoCut, 192}},
        {"a note does not cut", {256}, {{100, Type::note, 0, 0.0}, mixAt(150, 0.9)}, {kNoCut, 192}},
        {"two parameters at once", {256}, {mixAt(100, 0.9), {101, Type::value, haze, 0.0}}, {128, 128}},
    };
    // 768 frames cover three host blocks of 256, leaving room for the two-block cases and for the
    // shifted references.
    const Signal input = testSignal(2, 768);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.events.size(), c.effective.size());
        const Signal got = renderFresh(input, c.blocks, c.events);
        EXPECT_TRUE(identical(got, reference(input, c, 0)));
        // The comparison can tell neighbouring boundaries apart.
        EXPECT_FALSE(identical(got, reference(input, c, 64)));
    }
}

// ---------------------------------------------------------------------------
// repeatability and input channels

TEST(PluginProcess, TwoInstancesSoundTheSameEvenWhenInterleaved)
{
    const Signal input = testSignal(2, 2048);
    const std::vector<TimedEvent> events = {
        mixAt(300, 0.8), {700, Type::value, idOf("shine"), 1.0}, {1500, Type::value, idOf("mode"), 2.0 / 3.0}};
    auto a = activeRig();
    auto b = activeRig();
    // Block by block in turn, so that state shared between instances would show.
    Signal outA(2, std::vector<float>(2048)), outB(2, std::vector<float>(2048));
    // Eight pieces of 256; each event moves into the piece that holds its frame, renumbered from
    // the piece start.
    for (std::uint32_t start = 0; start < 2048; start += 256) {
        Signal piece(2);
        std::vector<TimedEvent> local;
        for (std::uint32_t c = 0; c < 2; ++c)
            piece[c].assign(input[c].begin() + start, input[c].begin() + start + 256);
        for (auto e : events)
            if (e.frame >= start && e.frame < start + 256) {
                e.frame -= start;
                local.push_back(e);
            }
        const Signal pa = render(*a->instance, piece, {256}, local);
        const Signal pb = render(*b->instance, piece, {256}, local);
        for (std::uint32_t c = 0; c < 2; ++c) {
            std::copy(pa[c].begin(), pa[c].end(), outA[c].begin() + start);
            std::copy(pb[c].begin(), pb[c].end(), outB[c].begin() + start);
        }
    }
    EXPECT_GT(peak(outA), 0.05);
    EXPECT_TRUE(identical(outA, outB));
    EXPECT_TRUE(identical(outA, renderFresh(input, {256}, events))); // alone, in the same blocks
}

TEST(PluginProcess, MonoInputFeedsBothChannels)
{
    // A single input channel must sound the same as that signal given on both channels.
    const Signal mono = testSignal(1, 1024);
    const Signal doubled = {mono[0], mono[0]};
    const Signal fromMono = renderFresh(mono, {128}); // render prefills the outputs with stale values
    EXPECT_GT(peak(fromMono), 0.05);
    EXPECT_TRUE(identical(fromMono, renderFresh(doubled, {128})));
}

TEST(PluginProcess, MissingInputIsSilence)
{
    const std::uint32_t frames = 512;
    const Signal silence(2, std::vector<float>(frames, 0.0f));
    // What genuinely silent input sounds like; every broken-input case must give exactly this.
    const Signal expected = renderFresh(silence, {frames});

    // spoil edits the block after makeProcess, so that the process structure the plug-in receives
    // no longer leads to the input samples.
    struct Case {
        const char* name;
        void (*spoil)(kh::BlockBuffers&, kc::Process&);
    };
    const Case cases[] = {
        {"no input port", [](kh::BlockBuffers&, kc::Process& p) { p.audioInputsCount = 0; }},
        {"null port list", [](kh::BlockBuffers&, kc::Process& p) { p.audioInputs = nullptr; }},
        {"null channel list", [](kh::BlockBuffers& b, kc::Process&) { b.inPorts[0].data32 = nullptr; }},
        {"null channels",
         [](kh::BlockBuffers& b, kc::Process&) {
             b.inPointers[0][0] = nullptr;
             b.inPointers[0][1] = nullptr;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto rig = activeRig();
        kh::BlockBuffers b(2, 2, frames);
        b.in(0).assign(frames, 0.9f); // must not be read
        b.in(1).assign(frames, 0.9f);
        fillOutputs(b, 0.75f);
        kh::InputEventList in;
        kh::OutputEventList out;
        auto process = b.makeProcess(frames, in, out);
        // Applied to the built process and its pointer arrays, so the plug-in gets the broken form
        // while the input buffers still hold 0.9.
        c.spoil(b, process);
        rig->instance->process(process);
        EXPECT_TRUE(identical({b.out(0), b.out(1)}, expected));
    }
}

// A host that heeds the sleep status stops calling: whenever the plug-in reports it, every
// later call with quiet input must give silence, so that nothing of the tail is lost.
TEST(PluginProcess, SleepsOnlyOnceTheTailHasRungOutAndWakesForInputAndEvents)
{
    const std::uint32_t frames = 512;
    auto rig = activeRig(48000.0, frames);
    const Signal music = testSignal(2, 24000);
    kh::BlockBuffers b(2, 2, frames);
    kh::OutputEventList out;
    struct Block {
        kc::ProcessStatus status;
        bool silent;
    };
    // One block of input (from music at `from`, quiet past its end), with or without an event.
    const auto run = [&](std::size_t from, bool event) {
        for (std::uint32_t c = 0; c < 2; ++c)
            for (std::uint32_t i = 0; i < frames; ++i)
                b.in(c)[i] = from + i < music[c].size() ? music[c][from + i] : 0.0f;
        fillOutputs(b, 0.75f);
        kh::InputEventList in;
        if (event)
            in.paramValue(0, kMix, 0.6);
        const kc::ProcessStatus status = rig->instance->process(b.makeProcess(frames, in, out));
        return Block{status, allZero(b.out(0)) && allZero(b.out(1))};
    };
    // An index past the end of the music, so run feeds all-zero input.
    const std::size_t quiet = music[0].size();
    // Counts quiet blocks until the first sleep status; 94 blocks of 512 frames are 48128 frames,
    // about one second at 48 kHz, so the limit of 40 * 94 blocks gives up after about 40 s and
    // returns -1.
    const auto blocksUntilSleep = [&] {
        for (int k = 0; k < 40 * 94; ++k) // 40 s
            if (run(quiet, false).status == kc::kProcessSleep)
                return k;
        return -1;
    };

    EXPECT_GE(blocksUntilSleep(), 0) << "quiet input from the start";
    // The 24000 music frames take 47 blocks, the last one partly quiet; none of them may report
    // sleep while input arrives.
    for (std::size_t at = 0; at < quiet; at += frames)
        ASSERT_EQ(run(at, false).status, kc::kProcessContinue) << "input at " << at;
    const int tailBlocks = blocksUntilSleep();
    ASSERT_GE(tailBlocks, 0);
    // 47 blocks of 512 are 24064 frames, about 0.5 s at 48 kHz.
    EXPECT_GT(tailBlocks, 47) << "the tail rings for more than half a second";
    for (int k = 0; k < 200; ++k) { // a host that keeps calling hears nothing more
        const Block asleep = run(quiet, false);
        ASSERT_TRUE(asleep.silent) << "block " << k << " after the first sleep";
        ASSERT_EQ(asleep.status, kc::kProcessSleep) << "block " << k << " after the first sleep";
    }
    // A parameter event with quiet input must wake the plug-in.
    EXPECT_EQ(run(quiet, true).status, kc::kProcessContinue) << "an event";
    EXPECT_GE(blocksUntilSleep(), 0) << "asleep again after the event";
}

TEST(PluginProcess, UnusableOutputBuffersGetSilenceAndTheNextGoodBlockSounds)
{
    const std::uint32_t frames = 256;
    struct Case {
        const char* name;
        std::vector<std::uint32_t> outPorts;
        void (*spoil)(kh::BlockBuffers&, kc::Process&);
    };
    // The first two cases give a wrong channel count or no port at all; the rest null the port
    // list, the first port's channel list or one channel pointer after the block is built.
    const Case cases[] = {
        {"one output channel", {1}, nullptr},
        {"no output port", {}, nullptr},
        {"null port list", {2}, [](kh::BlockBuffers&, kc::Process& p) { p.audioOutputs = nullptr; }},
        {"null channel list", {2}, [](kh::BlockBuffers& b, kc::Process&) { b.outPorts[0].data32 = nullptr; }},
        {"null right channel", {2}, [](kh::BlockBuffers& b, kc::Process&) { b.outPointers[0][1] = nullptr; }},
        {"null left channel", {2}, [](kh::BlockBuffers& b, kc::Process&) { b.outPointers[0][0] = nullptr; }},
    };
    const Signal input = testSignal(2, frames);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto rig = activeRig();
        kh::BlockBuffers b({2}, c.outPorts, frames);
        b.in(0) = input[0];
        b.in(1) = input[1];
        fillOutputs(b, 0.75f);
        kh::InputEventList in;
        kh::OutputEventList out;
        auto process = b.makeProcess(frames, in, out);
        if (c.spoil != nullptr)
            c.spoil(b, process);
        rig->instance->process(process);
        for (std::size_t p = 0; p < b.outputs.size(); ++p)
            for (std::size_t ch = 0; ch < b.outputs[p].size(); ++ch) {
                // Only channels the plug-in could reach through the process structure are checked;
                // a nulled pointer hides its buffer, which then keeps its 0.75.
                const bool reachable = process.audioOutputs != nullptr && b.outPorts[p].data32 != nullptr
                    && b.outPointers[p][ch] != nullptr;
                if (reachable) {
                    EXPECT_TRUE(allZero(b.outputs[p][ch])) << "channel " << ch;
                }
            }
        // A normal render on the same instance must sound, so an unusable block does not leave the
        // instance muted.
        EXPECT_GT(peak(render(*rig->instance, input, {frames})), 0.05);
    }
}

TEST(PluginProcess, ExtraOutputChannelsAreSilenced)
{
    const std::uint32_t frames = 256;
    const Signal input = testSignal(2, frames);
    auto rig = activeRig();
    // Stereo input; the outputs are a three-channel port and a stereo second port. The first two
    // channels of port 0 must match a plain stereo render, while the third channel and the whole
    // second port get zeros.
    kh::BlockBuffers b({2}, {3, 2}, frames);
    b.in(0) = input[0];
    b.in(1) = input[1];
    fillOutputs(b, 0.75f);
    kh::InputEventList in;
    kh::OutputEventList out;
    // Extra channels are no reason to report an error.
    EXPECT_NE(rig->instance->process(b.makeProcess(frames, in, out)), kc::kProcessError);
    EXPECT_TRUE(identical({b.out(0), b.out(1)}, renderFresh(input, {frames})));
    EXPECT_TRUE(allZero(b.outputs[0][2]));
    EXPECT_TRUE(allZero(b.outputs[1][0]));
    EXPECT_TRUE(allZero(b.outputs[1][1]));
}

// ---------------------------------------------------------------------------
// incoming values

TEST(PluginProcess, IncomingValuesAreCheckedAndFoundById)
{
    const Signal input = testSignal(2, 512);
    // untouched keeps mix at its default, which is reported below as 0.5; full and none set mix to
    // 1 and 0, giving the sounds that clamped values must reproduce.
    const Signal untouched = renderFresh(input, {512});
    const Signal full = renderFresh(input, {512}, {mixAt(0, 1.0)});
    const Signal none = renderFresh(input, {512}, {mixAt(0, 0.0)});
    ASSERT_FALSE(identical(untouched, full));

    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        TimedEvent event;
        const Signal& expected;
        double reported; // mix as the host then reads it
    };
    // Its address is a cookie unrelated to any parameter; the event must still land on mix by its
    // id.
    static int cookieTarget = 0;
    const Case cases[] = {
        {"not a number is dropped", mixAt(0, std::nan("")), untouched, 0.5},
        {"infinity is dropped", mixAt(0, inf), untouched, 0.5},
        {"minus infinity is dropped", mixAt(0, -inf), untouched, 0.5},
        {"above the range is clamped", mixAt(0, 1.7), full, 1.0},
        {"below the range is clamped", mixAt(0, -3.0), none, 0.0},
        {"a bogus cookie is ignored", {0, Type::value, kMix, 1.0, &cookieTarget}, full, 1.0},
        {"an unknown id is ignored", {0, Type::value, 12345u, 1.0}, untouched, 0.5},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto rig = activeRig();
        EXPECT_TRUE(identical(render(*rig->instance, input, {512}, {c.event}), c.expected));
        EXPECT_EQ(rig->instance->value(kMix), c.reported);
        // Whatever was sent, every parameter must still read as a finite value in [0, 1].
        EXPECT_TRUE(allValuesReportable(*rig->instance));

        // The same through a flush outside processing.
        Rig idle;
        ASSERT_NE(idle.instance, nullptr);
        kh::InputEventList in;
        in.paramValue(0, c.event.id, c.event.value, c.event.cookie);
        kh::OutputEventList out;
        idle.instance->flush(in, out);
        EXPECT_EQ(idle.instance->value(kMix), c.reported);
        EXPECT_TRUE(out.events.empty()) << "a host change is not echoed back";
    }
}

// Bypass is a switch on a normalised scale: 0.5 already counts as on, while 0.49 still counts as
// off.
TEST(PluginProcess, BypassCountsAsOnFromOneHalf)
{
    const kc::Id bypass = idOf("bypass");
    const Signal input = testSignal(2, 2048);
    const Signal on = renderFresh(input, {256}, {{0, Type::value, bypass, 1.0}});
    const Signal off = renderFresh(input, {256}, {{0, Type::value, bypass, 0.0}});
    ASSERT_FALSE(identical(on, off));
    EXPECT_TRUE(identical(renderFresh(input, {256}, {{0, Type::value, bypass, 0.5}}), on));
    EXPECT_TRUE(identical(renderFresh(input, {256}, {{0, Type::value, bypass, 0.49}}), off));
}

namespace {

// A saved block in the framework's binary XML form around the given XML text.
std::vector<std::uint8_t> stateBlock(const std::string& xml)
{
    // Layout: a four-byte little-endian marker, the text length as four little-endian bytes, the
    // text itself and a terminating zero byte.
    std::vector<std::uint8_t> bytes;
    const auto little = [&bytes](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    little(0x21324356u);
    little(static_cast<std::uint32_t>(xml.size()));
    for (const char c : xml)
        bytes.push_back(static_cast<std::uint8_t>(c));
    bytes.push_back(0);
    return bytes;
}

} // namespace

TEST(PluginProcess, ValuesFromAStateThatAreNoNumbersNeverReachTheHostOrTheSound)
{
    auto rig = activeRig();
    // Every non-number spelling, signed and unsigned infinities, a decimal overflow, and a rate of
    // 50, far beyond its range.
    const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?> <KELVO>"
                            "<PARAM id=\"mix\" value=\"nan\"/><PARAM id=\"haze\" value=\"inf\"/>"
                            "<PARAM id=\"decay\" value=\"-inf\"/><PARAM id=\"lowcut\" value=\"1e999\"/>"
                            "<PARAM id=\"tint\" value=\"-nan\"/><PARAM id=\"mode\" value=\"NaN\"/>"
                            "<PARAM id=\"bypass\" value=\"nan\"/><PARAM id=\"rate\" value=\"50\"/></KELVO>";
    ASSERT_TRUE(rig->instance->load(stateBlock(xml)));
    EXPECT_TRUE(allValuesReportable(*rig->instance));
    EXPECT_NEAR(*rig->instance->value(kMix), 0.5, 1e-6);
    EXPECT_NEAR(*rig->instance->value(idOf("rate")), 1.0, 1e-6); // clamped to its end
    // Texts that are no number at all give the default.
    for (const auto* id : {"mix", "tint", "mode", "bypass"}) {
        SCOPED_TRACE(id);
        char buffer[64] = {};
        // valueToText is called through the params extension, as a host would call it, and must
        // accept each defaulted value.
        const auto* params = rig->instance->params();
        const double v = *rig->instance->value(idOf(id));
        EXPECT_NEAR(v, toNormalised(spec(id), spec(id).def), 1e-6);
        EXPECT_TRUE(params->valueToText(rig->instance->plugin(), idOf(id), v, buffer, sizeof buffer));
    }
    // The loaded values must leave the audio finite and audible.
    const Signal out = render(*rig->instance, testSignal(2, 1024), {256});
    for (const auto& ch : out)
        for (const float x : ch)
            ASSERT_TRUE(std::isfinite(x));
    EXPECT_GT(peak(out), 0.05);
}
