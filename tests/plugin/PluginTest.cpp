// kelvo.clap seen from a host: entry, factory and descriptor, the parameters
// with their texts, ports, latency and tail, and Debian's qtractor scanner.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/plugin/PluginTestSupport.h"
#include "tests/support/RunCommand.h"

using namespace plugintest;

namespace {

// Runs fn in a child process whose standard output is a pipe, and returns what
// reached the pipe. The child leaves with _exit, so text the code under test
// left unflushed in the stdio buffer is lost, as it would be in a host that crashes.
std::string stdoutOfChild(void (*fn)())
{
    // The child writes into `fds[1]` and the parent reads from `fds[0]`.
    int fds[2];
    if (pipe(fds) != 0)
        return "<no pipe>";
    // Flushing before the fork keeps output the parent has buffered from being written a second
    // time by the child's copy.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        // The child's standard output now goes into the pipe. Both original descriptors are closed
        // so that only standard output holds the write end.
        dup2(fds[1], STDOUT_FILENO);
        close(fds[0]);
        close(fds[1]);
        // Full buffering means only text the code under test flushes itself reaches the pipe
        // before `_exit`.
        setvbuf(stdout, nullptr, _IOFBF, BUFSIZ);
        fn();
        // `_exit` skips stdio flushing, exit handlers and the test framework's teardown in the
        // child.
        _exit(0);
    }
    // The parent must close its write end, or `read` would never see end-of-file and the loop
    // would never finish.
    close(fds[1]);
    std::string text;
    char buffer[512];
    ssize_t n;
    // Reading before `waitpid` lets a child that writes more than the pipe holds keep running
    // rather than block.
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A nonzero exit, such as the lambdas' `_exit(3)`, `_exit(4)` or `_exit(5)`, or a crash
    // returns a marker string that fails the caller's comparison.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "<child failed>";
    return text;
}

// Tests pass the factory back as its own first argument, in the C calling style.
const kc::PluginFactory* factory()
{
    return library().factory();
}

} // namespace

// ---------------------------------------------------------------------------
// entry, factory, descriptor

TEST(PluginEntry, EntryOffersOnlyThePluginFactory)
{
    const auto& entry = library().entry();
    EXPECT_EQ(entry.clapVersion.major, 1u);
    EXPECT_EQ(entry.clapVersion.minor, 2u);
    EXPECT_EQ(entry.clapVersion.revision, 7u);
    EXPECT_NE(entry.getFactory("clap.plugin-factory"), nullptr);
    // The trailing space, upper-case and empty variants must all miss, so the lookup must compare
    // exact bytes.
    for (const char* other : {"clap.preset-discovery-factory", "clap.plugin-invalidation-factory",
                              "clap.plugin-factory ", "CLAP.PLUGIN-FACTORY", ""})
        EXPECT_EQ(entry.getFactory(other), nullptr) << "'" << other << "'";
    // A null factory id must give null rather than fail.
    EXPECT_EQ(entry.getFactory(nullptr), nullptr);
}

TEST(PluginEntry, FactoryHoldsOneDescriptorWithTheProductsFields)
{
    const auto* f = factory();
    ASSERT_EQ(f->getPluginCount(f), 1u);
    const auto* d = f->getPluginDescriptor(f, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->clapVersion.major, 1u);
    EXPECT_EQ(d->clapVersion.minor, 2u);
    EXPECT_EQ(d->clapVersion.revision, 7u);
    EXPECT_STREQ(d->id, "com.brenhal.kelvo");
    EXPECT_STREQ(d->name, "kelvo");
    EXPECT_STREQ(d->vendor, "brenhal");
    EXPECT_STREQ(d->version, "1.0.0");
    EXPECT_STREQ(d->description, "kelvo");
    ASSERT_NE(d->url, nullptr);
    EXPECT_GT(std::strlen(d->url), 0u);
    // The manual and support addresses are expected to be the same text as `url`.
    EXPECT_STREQ(d->manualUrl, d->url);
    EXPECT_STREQ(d->supportUrl, d->url);

    ASSERT_NE(d->features, nullptr);
    std::vector<std::string> features;
    // The cap of 16 stops the loop if the feature list lacks its null terminator.
    for (auto p = d->features; *p != nullptr && features.size() < 16; ++p)
        features.emplace_back(*p);
    EXPECT_EQ(features, (std::vector<std::string>{"audio-effect", "reverb", "chorus", "pitch-shifter", "stereo"}));

    // Out-of-range indices, including the maximum `uint32_t`, are expected to return the same
    // descriptor as index 0.
    for (const std::uint32_t index : {1u, 2u, 0xFFFFFFFFu})
        EXPECT_EQ(f->getPluginDescriptor(f, index), d) << index;
}

TEST(PluginEntry, CreateMakesAPluginForItsIdOnly)
{
    Rig rig;
    ASSERT_NE(rig.instance, nullptr);
    EXPECT_STREQ(rig.instance->plugin()->desc->id, kPluginId);

    // The id is compared as exact bytes.
    kh::HostContext context;
    for (const char* other :
         {"com.brenhal.kelvo2", "com.brenhal.kelv", "COM.BRENHAL.KELVO", " com.brenhal.kelvo", ""}) {
        // Each refused id prints a warning line, as the next test shows. Capturing keeps that line
        // out of the test log, and `GetCapturedStdout` ends the capture; its text is discarded.
        testing::internal::CaptureStdout();
        EXPECT_EQ(factory()->createPlugin(factory(), context.host(), other), nullptr) << "'" << other << "'";
        testing::internal::GetCapturedStdout();
    }
}

TEST(PluginEntry, WrongIdWritesOneFlushedWarningLine)
{
    // Running in a child also proves the warning is flushed. Under full buffering and `_exit`, an
    // unflushed line would be lost and `out` would be empty.
    const std::string out = stdoutOfChild([] {
        kh::HostContext context;
        if (factory()->createPlugin(factory(), context.host(), "org.other.reverb") != nullptr)
            _exit(3);
    });
    EXPECT_EQ(out,
              "Warning: CLAP asked for plugin_id 'org.other.reverb' and JuceCLAPWrapper ID is "
              "'com.brenhal.kelvo'\n");
}

TEST(PluginEntry, NullIdOrHostMakesNothingAndPrintsNothing)
{
    // Each wrongly accepted call exits with its own code, which `stdoutOfChild` turns into "<child
    // failed>".
    const std::string out = stdoutOfChild([] {
        kh::HostContext context;
        if (factory()->createPlugin(factory(), context.host(), nullptr) != nullptr)
            _exit(3);
        if (factory()->createPlugin(factory(), nullptr, kPluginId) != nullptr)
            _exit(4);
        if (factory()->createPlugin(factory(), nullptr, nullptr) != nullptr)
            _exit(5);
    });
    EXPECT_EQ(out, "");
}

// ---------------------------------------------------------------------------
// parameters

TEST(PluginParams, TwentyOneParametersWithHashedIdsNamesFlagsAndNormalisedDefaults)
{
    EXPECT_EQ(idOf("haze"), 3195364u);
    EXPECT_EQ(idOf("mix"), 108124u);

    Rig rig;
    ASSERT_NE(rig.instance, nullptr);
    const auto* params = rig.instance->params();
    ASSERT_NE(params, nullptr);
    const auto& specs = paramSpecs();
    // The parameter count must equal the table size, which is 21 entries.
    ASSERT_EQ(params->count(rig.instance->plugin()), specs.size());

    for (std::uint32_t i = 0; i < specs.size(); ++i) {
        const auto& s = specs[i];
        SCOPED_TRACE(s.id);
        kc::ParamInfo info{};
        ASSERT_TRUE(params->getInfo(rig.instance->plugin(), i, &info));
        EXPECT_EQ(info.id, idOf(s.id));
        EXPECT_STREQ(info.name, s.name);
        EXPECT_STREQ(info.module, "");
        // Only toggles are expected to carry the stepped flag; choice parameters such as mode and
        // interval are not.
        const std::uint32_t flags = kc::kParamIsAutomatable | (s.mapping == Mapping::toggle ? kc::kParamIsStepped : 0u);
        EXPECT_EQ(info.flags, flags);
        EXPECT_EQ(info.minValue, 0.0);
        EXPECT_EQ(info.maxValue, 1.0);
        // The plug-in computes in single precision.
        EXPECT_NEAR(info.defaultValue, toNormalised(s, s.def), 1e-6);
        // A new instance must hold its defaults. For rate, 0.4 on 0.05..2.05 normalises to ln 8 /
        // ln 41 ≈ 0.560.
        const auto value = rig.instance->value(info.id);
        ASSERT_TRUE(value.has_value());
        EXPECT_NEAR(*value, toNormalised(s, s.def), 1e-6);
    }
    kc::ParamInfo info{};
    // An index equal to the count is the first one out of range.
    EXPECT_FALSE(params->getInfo(rig.instance->plugin(), static_cast<std::uint32_t>(specs.size()), &info));
    double v = 0.0;
    // 12345 is not the hash of any parameter id, so the lookup must fail.
    EXPECT_FALSE(params->getValue(rig.instance->plugin(), 12345u, &v));
}

TEST(PluginParams, LogarithmicMidpointsSitAtTheGeometricMeans)
{
    Rig rig;
    ASSERT_NE(rig.instance, nullptr);
    struct Case {
        const char* id;
        double real;
    };
    // Each value is the geometric mean of its range: lowcut sqrt(20*20000) ≈ 632.456, rate
    // sqrt(0.05*2.05) ≈ 0.32016, decay sqrt(0.5*12) ≈ 2.449. Each must therefore parse to 0.5.
    for (const Case& c :
         {Case{"lowcut", 632.456}, Case{"hazehighcut", 632.456}, Case{"rate", 0.32016}, Case{"decay", 2.44949}}) {
        SCOPED_TRACE(c.id);
        // `std::to_string` writes six decimals, such as "632.456000", which the parser must
        // accept.
        const auto p = rig.instance->parse(idOf(c.id), std::to_string(c.real));
        ASSERT_TRUE(p.has_value());
        EXPECT_NEAR(*p, 0.5, 1e-5);
    }
}

TEST(PluginParams, ValuesToTexts)
{
    struct Case {
        const char* id;
        double real;
        const char* text;
    };
    // Tint reads warm below zero and cold above it. A magnitude that rounds to 0% reads "even":
    // 0.0049 gives 0.49%, so "even", while 0.0051 gives "1%". Frequencies from 1000 up use kHz
    // with two decimals. Below 1000 they stay in Hz even when rounding reaches 1000, as 999.7
    // gives "1000 Hz".
    const Case cases[] = {
        {"haze", 0.45, "45%"},
        {"width", 0.7, "70%"},
        {"mix", 0.0, "0%"},
        {"mix", 1.0, "100%"},
        {"burn", 0.005, "0%"}, // 0.5 exactly, to the even neighbour
        {"burn", 0.015, "2%"},
        {"burn", 0.025, "2%"},
        {"feed", 0.994, "99%"},
        {"rate", 0.4, "0.40 Hz"},
        {"rate", 0.05, "0.05 Hz"},
        {"rate", 2.05, "2.05 Hz"},
        {"rate", 0.999, "1.00 Hz"},
        {"decay", 4.0, "4.0 s"},
        {"decay", 0.5, "0.5 s"},
        {"decay", 12.0, "12.0 s"},
        {"decay", 1.96, "2.0 s"},
        {"tint", 0.0, "even"},
        {"tint", -0.35, "35% warm"},
        {"tint", 0.004, "even"},
        {"tint", 0.5, "50% cold"},
        {"tint", -0.0049, "even"},
        {"tint", 0.0049, "even"},
        {"tint", -0.0051, "1% warm"},
        {"tint", 0.0051, "1% cold"},
        {"tint", -1.0, "100% warm"},
        {"tint", 1.0, "100% cold"},
        {"lowcut", 20.0, "20 Hz"},
        {"lowcut", 632.46, "632 Hz"},
        {"highcut", 999.7, "1000 Hz"},
        {"highcut", 999.4, "999 Hz"},
        {"hazelowcut", 1000.0, "1.00 kHz"},
        {"hazehighcut", 1234.0, "1.23 kHz"},
        {"hazehighcut", 20000.0, "20.00 kHz"},
        {"interval", 0, "+5"},
        {"interval", 1, "+7"},
        {"interval", 2, "+12"},
        {"mode", 0, "off"},
        {"mode", 1, "day"},
        {"mode", 2, "night"},
        {"mode", 3, "dusk"},
        {"bypass", 0, "Off"},
        {"bypass", 1, "On"},
    };
    Rig rig;
    ASSERT_NE(rig.instance, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " " + std::to_string(c.real));
        // The text call takes a normalised value, so each real value passes through `toNormalised`
        // first.
        EXPECT_EQ(rig.instance->text(idOf(c.id), toNormalised(spec(c.id), c.real)), c.text);
    }
}

TEST(PluginParams, TextRequestsTheHostCannotMeanAreRefused)
{
    Rig rig;
    ASSERT_NE(rig.instance, nullptr);
    const auto* params = rig.instance->params();
    const auto* plugin = rig.instance->plugin();
    char buffer[64];
    // A NaN value and an unknown id must both be refused rather than produce text.
    EXPECT_FALSE(params->valueToText(plugin, idOf("mix"), std::nan(""), buffer, sizeof buffer));
    EXPECT_FALSE(params->valueToText(plugin, 12345u, 0.5, buffer, sizeof buffer));
    double v = 0.0;
    EXPECT_FALSE(params->textToValue(plugin, 12345u, "50", &v));
    // A short buffer gets a terminated prefix.
    char tiny[4] = {'x', 'x', 'x', 'x'};
    // Normalised 1.0 on highcut is 20000 Hz, which reads "20.00 kHz". Four bytes keep three
    // characters and the terminator.
    ASSERT_TRUE(params->valueToText(plugin, idOf("highcut"), 1.0, tiny, sizeof tiny));
    EXPECT_STREQ(tiny, "20.");
}

TEST(PluginParams, TextsToValues)
{
    struct Case {
        const char* id;
        const char* text;
        double real;
    };
    // The expected rules are these. A plain number on a percent parameter means percent, so "0.5"
    // gives 0.005. Out-of-range input clamps, so "150" gives 1 and "-3" gives 0. NaN, or infinity
    // in single precision, gives the default: mix 0.5, haze 0.45, decay 4.0. Unreadable text gives
    // the minimum, such as width 0 or rate 0.05. Units are case-insensitive, and "k" multiplies by
    // 1000. In "-35% warm" the minus sign and "warm" do not cancel out.
    const Case cases[] = {
        // percent
        {"mix", "45%", 0.45},
        {"mix", "  70 %", 0.7},
        {"mix", "0.5", 0.005},
        {"mix", "150", 1.0},
        {"mix", "-3", 0.0},
        {"mix", "nan", 0.5},
        {"haze", "inf", 0.45},
        {"haze", "-inf", 0.45},
        {"haze", "1e39", 0.45}, // infinite in single precision
        {"haze", "1e38", 1.0},
        {"width", "wide", 0.0},
        {"width", "", 0.0},
        // rate and decay
        {"rate", "0.4 Hz", 0.4},
        {"rate", "1.5", 1.5},
        {"rate", "3", 2.05},
        {"rate", "nan", 0.4},
        {"rate", "fast", 0.05},
        {"decay", "4.0 s", 4.0},
        {"decay", "7.25", 7.25},
        {"decay", "20", 12.0},
        {"decay", "inf", 4.0},
        {"decay", "long", 0.5},
        {"decay", "1e-3", 0.5},
        // tint
        {"tint", "35", 0.35},
        {"tint", "35% cold", 0.35},
        {"tint", "35% warm", -0.35},
        {"tint", "-35", -0.35},
        {"tint", "-35% warm", -0.35},
        {"tint", "20 WaRm", -0.2},
        {"tint", "200% cold", 1.0},
        {"tint", "200% warm", -1.0},
        {"tint", "nan", 0.0},
        {"tint", "inf warm", 0.0},
        {"tint", "even", 0.0},
        // frequency
        {"lowcut", "1.2k", 1200.0},
        {"lowcut", "2K", 2000.0},
        {"lowcut", "0.5 kHz", 500.0},
        {"lowcut", "440 Hz", 440.0},
        {"lowcut", "1.2", 20.0},
        {"lowcut", "25 khz", 20000.0},
        {"highcut", "nan", 20000.0},
        {"hazelowcut", "nan", 20.0},
        {"hazehighcut", "inf k", 20000.0},
        {"highcut", "low", 20.0},
        {"highcut", "-5k", 20.0},
        // the framework's own texts
        {"interval", "+7", 1},
        {"interval", "+12", 2},
        {"mode", "night", 2},
        {"mode", "dusk", 3},
        {"bypass", "On", 1},
        {"bypass", "off", 0},
    };
    Rig rig;
    ASSERT_NE(rig.instance, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " '" + c.text + "'");
        const auto p = rig.instance->parse(idOf(c.id), c.text);
        ASSERT_TRUE(p.has_value());
        // Every accepted text must land inside the host's 0..1 range.
        EXPECT_GE(*p, 0.0);
        EXPECT_LE(*p, 1.0);
        EXPECT_NEAR(*p, toNormalised(spec(c.id), c.real), 1e-6);
    }
}

// ---------------------------------------------------------------------------
// ports, latency, tail

TEST(PluginPorts, OneStereoMainPortEachWayAndNoNotePorts)
{
    Rig rig;
    ASSERT_NE(rig.instance, nullptr);
    const auto* ports = rig.instance->audioPorts();
    const auto* plugin = rig.instance->plugin();
    ASSERT_NE(ports, nullptr);
    for (const bool isInput : {true, false}) {
        SCOPED_TRACE(isInput ? "input" : "output");
        ASSERT_EQ(ports->count(plugin, isInput), 1u);
        kc::AudioPortInfo info{};
        ASSERT_TRUE(ports->get(plugin, 0, isInput, &info));
        EXPECT_STREQ(info.name, isInput ? "Input" : "Output");
        EXPECT_EQ(info.flags & kc::kAudioPortIsMain, kc::kAudioPortIsMain);
        EXPECT_EQ(info.channelCount, 2u);
        ASSERT_NE(info.portType, nullptr);
        EXPECT_STREQ(info.portType, "stereo");
        EXPECT_FALSE(ports->get(plugin, 1, isInput, &info));
    }
    // The note-port extension is optional; if it is offered, it must report no ports in either
    // direction.
    if (const auto* notes = rig.instance->extension<kc::PluginNotePorts>(kc::kExtNotePorts)) {
        EXPECT_EQ(notes->count(plugin, true), 0u);
        EXPECT_EQ(notes->count(plugin, false), 0u);
    }
}

TEST(PluginPorts, NoLatencyAndThirtySecondsOfTailWhileActive)
{
    for (const double rate : {44100.0, 48000.0, 96000.0}) {
        SCOPED_TRACE(rate);
        Rig rig;
        ASSERT_NE(rig.instance, nullptr);
        const auto* latency = rig.instance->extension<kc::PluginLatency>(kc::kExtLatency);
        const auto* tail = rig.instance->extension<kc::PluginTail>(kc::kExtTail);
        ASSERT_NE(latency, nullptr);
        ASSERT_NE(tail, nullptr);
        const auto* plugin = rig.instance->plugin();
        // The tail is 0 while inactive. When active it is 30 s in samples, for example 1440000 at
        // 48000 Hz.
        EXPECT_EQ(tail->get(plugin), 0u);
        ASSERT_TRUE(rig.instance->activate(rate, 1, 512));
        EXPECT_EQ(latency->get(plugin), 0u);
        EXPECT_EQ(tail->get(plugin), static_cast<std::uint32_t>(30.0 * rate));
        // Deactivating must bring the tail back to 0.
        rig.instance->deactivate();
        EXPECT_EQ(tail->get(plugin), 0u);
        EXPECT_EQ(latency->get(plugin), 0u);
    }
}

// ---------------------------------------------------------------------------
// a real host's scanner

TEST(PluginInQtractor, ScannerSeesTwoMainChannelsEachWayAndTwentyOneParameters)
{
    // The scanner path is fixed, and the test is skipped wherever that file is not executable.
    const char* scanner = "/usr/lib/x86_64-linux-gnu/qtractor/qtractor_plugin_scan";
    if (access(scanner, X_OK) != 0)
        GTEST_SKIP() << scanner << " is not installed";

    const std::string path = KELVO_CLAP_PATH;
    // The scanner reads a "CLAP:<path>" request from standard input, and `timeout` limits a scan
    // that hangs to 20 s.
    const auto scan = kelvo::test::runCommand("echo 'CLAP:" + path + "' | timeout 20 " + scanner);
    const std::string& out = scan.out;
    EXPECT_EQ(scan.status, 0) << out;

    // CLAP|name|audio in:out|midi in:out|params in:out|flags|path|index|unique id
    std::string line;
    // Every output line is checked, and the last one starting with "CLAP|kelvo|" is kept.
    for (std::size_t start = 0; start < out.size();) {
        const auto end = out.find('\n', start);
        const std::string l = out.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (l.rfind("CLAP|kelvo|", 0) == 0)
            line = l;
        start = end == std::string::npos ? out.size() : end + 1;
    }
    ASSERT_FALSE(line.empty()) << out;
    std::vector<std::string> fields;
    // Splitting on '|' keeps empty fields, so the count matches the nine-field format above.
    for (std::size_t start = 0;;) {
        const auto bar = line.find('|', start);
        fields.push_back(line.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
        if (bar == std::string::npos)
            break;
        start = bar + 1;
    }
    ASSERT_EQ(fields.size(), 9u) << line;
    // The expected fields are audio 2:2, midi 0:0 and parameters 21:0, then the plug-in path and
    // index 0.
    EXPECT_EQ(fields[2], "2:2") << line;
    EXPECT_EQ(fields[3], "0:0") << line;
    EXPECT_EQ(fields[4], "21:0") << line;
    EXPECT_EQ(fields[6], path) << line;
    EXPECT_EQ(fields[7], "0") << line;
}
