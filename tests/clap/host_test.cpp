// The project's CLAP host: its parsing, its rendering, and the command itself,
// checked against Debian's zam-plugins (known-good .clap files built by another
// framework) and against the adapter's test plug-in.

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <kelvo/clap_host/Render.h>

#include "engine/NumberText.h"

#include "tests/GlobalLocale.h"
#include "tests/support/RunCommand.h"

namespace kc = kelvo::clap;
namespace kh = kelvo::clap::host;
namespace fs = std::filesystem;

namespace {

// Directory where the zam-plugins tests look for .clap files; each of those tests skips itself
// when the files are missing.
const std::string kZamDir = "/usr/lib/clap";

// Builds a path such as "ZamComp" → "/usr/lib/clap/ZamComp.clap".
std::string zam(const char* name)
{
    return kZamDir + "/" + name + ".clap";
}

// Runs the host tool built at KELVO_CLAP_HOST_TOOL with the arguments as one command line, so
// callers wrap paths in single quotes to keep them as single words.
kelvo::test::CommandResult run(const std::string& arguments)
{
    return kelvo::test::runCommand(std::string(KELVO_CLAP_HOST_TOOL) + " " + arguments);
}

fs::path scratchFile(const std::string& name)
{
    // The process id in the name keeps two test runs from writing the same scratch file at once.
    return fs::temp_directory_path() / ("kelvo-clap-host-" + std::to_string(::getpid()) + "-" + name);
}

} // namespace

TEST(ClapHostTool, IdTextsHashAsThePlugInNumbersThem)
{
    // The expected values fit h = 31·h + c over code points, starting from zero: "mix" gives
    // 109·961 + 105·31 + 120 = 108124, and the empty text stays 0.
    EXPECT_EQ(kh::paramIdFromText("haze"), 3195364u);
    EXPECT_EQ(kh::paramIdFromText("mix"), 108124u);
    EXPECT_EQ(kh::paramIdFromText(""), 0u);
    // The two UTF-8 bytes decode to one code point, so the hash is that code point alone (31·0 +
    // 0xE9).
    EXPECT_EQ(kh::paramIdFromText("\xc3\xa9"), 0xE9u); // by code point, not by byte
}

TEST(ClapHostTool, AssignmentsParse)
{
    // A frame of -1 means the text had no "@frame" part; for a case that must fail, only the text
    // and ok are read.
    struct Case {
        const char* text;
        bool ok;
        const char* key;
        std::int64_t frame;
        bool isText;
        const char* value;
    };
    // "@" introduces a start frame, ":=" marks a value given as text, and keys may hold spaces;
    // the failing cases lack "=", have an empty key, or have a frame that is not a non-negative
    // whole number.
    const Case cases[] = {
        {"haze=0.8", true, "haze", -1, false, "0.8"},
        {"mix@48000=0.2", true, "mix", 48000, false, "0.2"},
        {"mix:=35%", true, "mix", -1, true, "35%"},
        {"lowcut@10:=1.2k", true, "lowcut", 10, true, "1.2k"},
        {"verb low cut=0.5", true, "verb low cut", -1, false, "0.5"},
        {"haze", false, "", 0, false, ""},
        {"=1", false, "", 0, false, ""},
        {"@5=1", false, "", 0, false, ""},
        {"mix@soon=1", false, "", 0, false, ""},
        {"mix@-4=1", false, "", 0, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        kh::Assignment a;
        std::string error;
        // A wrong verdict stops the case, printing the parser's error message.
        ASSERT_EQ(kh::parseAssignment(c.text, a, error), c.ok) << error;
        if (!c.ok) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(a.key, c.key);
        EXPECT_EQ(a.frame, c.frame);
        EXPECT_EQ(a.isText, c.isText);
        EXPECT_EQ(a.value, c.value);
    }
}

TEST(ClapHostTool, RendersTheTestPlugInWithAutomation)
{
    std::string error;
    auto library = kh::PluginLibrary::open(KELVO_TEST_PLUGIN, error);
    ASSERT_NE(library, nullptr) << error;
    kh::HostContext context;
    // The id picks one plug-in out of the library opened from KELVO_TEST_PLUGIN.
    auto instance = kh::Instance::create(*library, context, "org.kelvo.test-plugin");
    ASSERT_NE(instance, nullptr);

    std::vector<kh::Assignment> assignments;
    // Mixes a text value, a plain value, an automated plain value and a key given as a bare number
    // with a text value, so every form must resolve against the live instance.
    for (const char* text : {"view:=probe", "gain=0.25", "gain@4800=0.75", "3165055@9000:=100"}) {
        kh::Assignment a;
        ASSERT_TRUE(kh::parseAssignment(text, a, error)) << error;
        assignments.push_back(a);
    }
    std::vector<kh::AutomationPoint> points;
    // Resolving turns each key into a parameter id and each value into an automation point; it can
    // fail, as the bad cases at the end show.
    ASSERT_TRUE(kh::resolveAssignments(*instance, assignments, points, error)) << error;

    // The input is silent, and the checks below expect each output sample to equal the gain in
    // force, so the automation can be read straight off the output.
    const std::vector<std::vector<float>> input(2, std::vector<float>(10000, 0.0f));
    std::vector<std::vector<float>> output;
    kh::RenderSettings settings;
    settings.sampleRate = 48000;
    // With 512-frame blocks, 4800 = 9·512 + 192 and 9000 = 17·512 + 296, which gives the in-block
    // offsets the comments below rely on.
    settings.blockSize = 512;
    ASSERT_TRUE(kh::render(*instance, input, points, settings, output, error)) << error;
    ASSERT_EQ(output.size(), 2u);
    ASSERT_EQ(output[0].size(), 10000u);
    // 4800 lies 192 into its block: a multiple of 64, so the value starts right there
    EXPECT_EQ(output[0][0], 0.25f);
    EXPECT_EQ(output[0][4799], 0.25f);
    EXPECT_EQ(output[0][4800], 0.75f);
    // 9000 lies 296 into its block: rounded up to 320, frame 9024
    EXPECT_EQ(output[0][9023], 0.75f);
    EXPECT_EQ(output[0][9024], 1.0f);
    // Rendering leaves the instance inactive again once it is done.
    EXPECT_FALSE(instance->isActive());

    // All four parse, so the rejection must come from resolving: an unknown key, a value out of
    // range, a value that is not a number, and a text value that is not valid UTF-8.
    for (const char* bad : {"nosuch=1", "gain=2", "gain=abc", "gain:=\xff"}) {
        SCOPED_TRACE(bad);
        kh::Assignment a;
        ASSERT_TRUE(kh::parseAssignment(bad, a, error));
        std::vector<kh::AutomationPoint> none;
        // Cleared so that the non-empty check below proves this call wrote the message.
        error.clear();
        EXPECT_FALSE(kh::resolveAssignments(*instance, {a}, none, error));
        EXPECT_FALSE(error.empty());
    }
}

TEST(ClapHostTool, ReportsTheTimeInsideTheProcessCallsWhenAsked)
{
    const fs::path out = scratchFile("timed.wav");
    // Half a second with no input file, written to a scratch WAV; the same command is run twice,
    // with and without --process-time.
    const std::string render = "'" + std::string(KELVO_TEST_PLUGIN) + "' --seconds 0.5 -o '" + out.string() + "'";
    const kelvo::test::CommandResult plain = run(render);
    ASSERT_EQ(plain.status, 0) << plain.out;
    // Without the flag, no timing line may appear.
    EXPECT_EQ(plain.out.find("process seconds"), std::string::npos);

    const kelvo::test::CommandResult timed = run(render + " --process-time");
    // Removed before the assertions so that a failing check does not leave the file behind.
    fs::remove(out);
    ASSERT_EQ(timed.status, 0) << timed.out;
    const std::string label = "process seconds: ";
    const auto at = timed.out.find(label);
    ASSERT_NE(at, std::string::npos) << timed.out;
    double seconds = -1.0;
    // Reads the text between the label and the end of its line as a number, which must be above
    // zero because the render did take time.
    ASSERT_TRUE(kelvo::numbers::wholeNumber(
        timed.out.substr(at + label.size(), timed.out.find('\n', at) - at - label.size()).c_str(), seconds))
        << timed.out;
    EXPECT_GT(seconds, 0.0);
}

TEST(ClapHostTool, SavesTheValuesItIsGivenWithoutARender)
{
    const auto file = scratchFile("state.bin");
    // Empty assignments keep the defaults 0.5 and 0; the text "30" must store 0.3; and a point at
    // a frame must leave the saved gain at its default.
    const struct {
        const char* assignments;
        double gain, flag;
    } cases[] = {
        {"gain=0.3 flag=1", 0.3, 1},
        {"gain:=30", 0.3, 0},
        {"", 0.5, 0},
        {"gain@100=0.9", 0.5, 0}, // an automation point belongs to a render
    };
    std::string error;
    auto library = kh::PluginLibrary::open(KELVO_TEST_PLUGIN, error);
    ASSERT_NE(library, nullptr) << error;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.assignments);
        const auto r =
            run(std::string("'") + KELVO_TEST_PLUGIN + "' " + c.assignments + " --save-state '" + file.string() + "'");
        ASSERT_EQ(r.status, 0) << r.out;
        std::ifstream f(file, std::ios::binary);
        // Reads the whole saved state file as raw bytes.
        const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        kh::HostContext context;
        // A fresh instance for each case, so the loaded state cannot mix with values from an
        // earlier case.
        auto instance = kh::Instance::create(*library, context, "org.kelvo.test-plugin");
        ASSERT_NE(instance, nullptr);
        ASSERT_TRUE(instance->load(bytes));
        // value_or(-1) turns a missing parameter into a value that fails the comparison instead of
        // throwing.
        EXPECT_NEAR(instance->value(kh::paramIdFromText("gain")).value_or(-1), c.gain, 1e-6);
        EXPECT_EQ(instance->value(kh::paramIdFromText("flag")).value_or(-1), c.flag);
    }
    fs::remove(file);
}

class ClapHostToolUnderLocale : public ::testing::TestWithParam<const char*> {};

TEST_P(ClapHostToolUnderLocale, ReadsAndPrintsNumbersAsUnderTheClassicLocale)
{
    const auto locale = testlocale::byName(GetParam());
    // Skips when the machine cannot build the named locale.
    if (!locale)
        GTEST_SKIP() << "the machine has no locale " << GetParam();
    std::string error;
    auto library = kh::PluginLibrary::open(KELVO_TEST_PLUGIN, error);
    ASSERT_NE(library, nullptr) << error;
    kh::HostContext context;
    auto instance = kh::Instance::create(*library, context, "org.kelvo.test-plugin");
    ASSERT_NE(instance, nullptr);
    const auto* descriptor = library->descriptors().at(0);

    struct Seen {
        std::string listing, rangeError;
        std::vector<kh::AutomationPoint> points;
    };
    // Collects the parameter listing, the points from the first three assignments and the error
    // for the out-of-range "gain=1.5", once under the classic locale and once under the
    // parameter's locale.
    const auto see = [&] {
        Seen seen;
        seen.listing = kh::describe(*descriptor, *instance);
        std::vector<kh::Assignment> assignments;
        // "7.5e-1" checks that exponent notation is read too.
        for (const char* text : {"gain=0.25", "gain@4800=7.5e-1", "3165055@9000:=100", "gain=1.5"}) {
            kh::Assignment a;
            EXPECT_TRUE(kh::parseAssignment(text, a, error)) << error;
            assignments.push_back(a);
        }
        // The range constructor leaves out the last assignment, which is resolved alone below and
        // must fail.
        EXPECT_TRUE(kh::resolveAssignments(*instance, {assignments.begin(), assignments.end() - 1}, seen.points, error))
            << error;
        std::vector<kh::AutomationPoint> none;
        EXPECT_FALSE(kh::resolveAssignments(*instance, {assignments.back()}, none, seen.rangeError));
        return seen;
    };
    const Seen classic = see();

    const testlocale::Global global(*locale);
    // Confirms the locale switch reached the streams, so matching results below really show
    // independence from the locale.
    ASSERT_TRUE(testlocale::changesStreams());
    const Seen now = see();
    EXPECT_EQ(now.listing, classic.listing);
    EXPECT_EQ(now.rangeError, classic.rangeError);
    ASSERT_EQ(now.points.size(), classic.points.size());
    for (std::size_t i = 0; i < now.points.size(); ++i) {
        EXPECT_EQ(now.points[i].frame, classic.points[i].frame);
        EXPECT_EQ(now.points[i].id, classic.points[i].id);
        // Exact equality: the values must come out bit for bit the same under both locales.
        EXPECT_EQ(now.points[i].value, classic.points[i].value);
    }
}

// Each instance is named from its locale by testlocale::testName.
INSTANTIATE_TEST_SUITE_P(Locales, ClapHostToolUnderLocale, ::testing::ValuesIn(testlocale::kNames),
                         [](const auto& info) { return testlocale::testName(info.param); });

TEST(ClapHostTool, QtractorsScannerAcceptsTheTestPlugIn)
{
    const std::string scanner = "/usr/lib/x86_64-linux-gnu/qtractor/qtractor_plugin_scan";
    if (!fs::exists(scanner))
        GTEST_SKIP() << "qtractor is not installed (scripts/setup installs it)";
    // The scanner reads "CLAP:<path>" on standard input and prints one '|'-separated line per
    // plug-in.
    const auto scan = kelvo::test::runCommand("echo 'CLAP:" + std::string(KELVO_TEST_PLUGIN) + "' | " + scanner);
    EXPECT_EQ(scan.status, 0);
    const std::string& out = scan.out;
    // type|name|audio in:out|midi in:out|params in:out|flags|path|index|id
    std::vector<std::string> fields;
    // Only the first line is split.
    std::string line = out.substr(0, out.find('\n'));
    // The last field is taken when find returns npos, since substr then runs to the end of the
    // line.
    for (std::size_t start = 0;;) {
        const auto bar = line.find('|', start);
        fields.push_back(line.substr(start, bar - start));
        if (bar == std::string::npos)
            break;
        start = bar + 1;
    }
    // At least seven fields, because the path sits at index 6.
    ASSERT_GE(fields.size(), 7u) << out;
    EXPECT_EQ(fields[0], "CLAP");
    EXPECT_EQ(fields[1], "kelvo test");
    EXPECT_EQ(fields[2], "2:2") << "two main input and output channels";
    EXPECT_EQ(fields[3], "0:0") << "no MIDI";
    EXPECT_EQ(fields[4], "4:0") << "four parameters";
    EXPECT_EQ(fields[6], KELVO_TEST_PLUGIN);
}

TEST(ZamPlugins, LoadDescribeAndRenderKnownGoodPlugIns)
{
    for (const char* name : {"ZamComp", "ZamEQ2", "ZamDelay"}) {
        SCOPED_TRACE(name);
        // GTEST_SKIP returns from the whole test, so one missing plug-in skips the rest as well.
        if (!fs::exists(zam(name)))
            GTEST_SKIP() << "zam-plugins is not installed (scripts/setup installs it)";
        std::string error;
        auto library = kh::PluginLibrary::open(zam(name), error);
        ASSERT_NE(library, nullptr) << error;
        const auto descriptors = library->descriptors();
        ASSERT_EQ(descriptors.size(), 1u);
        // Each library holds exactly one plug-in whose id is "com.zamaudio." followed by the file
        // name.
        EXPECT_EQ(std::string(descriptors[0]->id), std::string("com.zamaudio.") + name);

        kh::HostContext context;
        auto instance = kh::Instance::create(*library, context, descriptors[0]->id);
        ASSERT_NE(instance, nullptr);
        const std::string text = kh::describe(*descriptors[0], *instance);
        EXPECT_NE(text.find(std::string("plugin com.zamaudio.") + name), std::string::npos);
        const auto params = instance->describeParams();
        EXPECT_FALSE(params.empty());
        for (const auto& p : params)
            EXPECT_LE(p.info.minValue, p.info.maxValue) << p.info.name;

        // This channel count sizes the input and is the number of output channels expected.
        const std::uint32_t channels = instance->mainChannels(false);
        ASSERT_GE(channels, 1u);
        // 22050 frames is half a second at 44100 Hz, and it is not a multiple of 300, so the last
        // block is a partial one.
        std::vector<std::vector<float>> input(channels, std::vector<float>(22050, 0.0f));
        for (std::size_t i = 0; i < input[0].size(); ++i)
            for (auto& ch : input)
                ch[i] = 0.25f * std::sin(0.05f * static_cast<float>(i));
        std::vector<std::vector<float>> output;
        kh::RenderSettings settings;
        settings.sampleRate = 44100;
        settings.blockSize = 300; // not a power of two on purpose
        ASSERT_TRUE(kh::render(*instance, input, {}, settings, output, error)) << error;
        ASSERT_EQ(output.size(), channels);
        double energy = 0.0;
        for (float v : output[0]) {
            ASSERT_TRUE(std::isfinite(v));
            // Summed in double; the input alone carries several hundred units of energy, so the
            // bound of 1.0 only rejects near-silence.
            energy += static_cast<double>(v) * v;
        }
        EXPECT_GT(energy, 1.0) << "a sine through the effect should come out";
    }
}

TEST(ZamPlugins, TheCommandRendersAFileAndReportsErrors)
{
    if (!fs::exists(zam("ZamComp")))
        GTEST_SKIP() << "zam-plugins is not installed (scripts/setup installs it)";
    const auto out = scratchFile("zamcomp.wav");
    const auto in = scratchFile("in.wav");
    std::string error;
    // One channel of 4410 frames at 0.5, which is 0.1 s at 44100 Hz.
    ASSERT_TRUE(kh::writeAudioFile(in.string(), {std::vector<float>(4410, 0.5f)}, 44100, error)) << error;

    // With --info, an assignment is shown as the parameter's current value instead of being
    // rendered.
    const auto info = run("'" + zam("ZamComp") + "' --info Threshold=-20");
    EXPECT_EQ(info.status, 0) << info.out;
    EXPECT_NE(info.out.find("plugin com.zamaudio.ZamComp"), std::string::npos);
    EXPECT_NE(info.out.find("\"Threshold\" module \"thr\" range -80..0 default 0 value -20"), std::string::npos)
        << info.out;

    // Uses 100-frame blocks, an automation point at frame 2000 and a 0.05 s tail.
    const auto rendered = run("'" + zam("ZamComp") + "' -i '" + in.string() + "' -o '" + out.string()
                              + "' --block 100 Ratio=8 Threshold@2000=-30 --tail 0.05");
    ASSERT_EQ(rendered.status, 0) << rendered.out;
    std::vector<std::vector<float>> channels;
    double rate = 0;
    ASSERT_TRUE(kh::readAudioFile(out.string(), channels, rate, error)) << error;
    EXPECT_EQ(rate, 44100.0);
    ASSERT_EQ(channels.size(), 1u);
    // The tail adds 0.05 · 44100 = 2205 frames to the 4410 input frames.
    EXPECT_EQ(channels[0].size(), 4410u + 2205u);

    struct Bad {
        std::string args;
        const char* message;
    };
    // Each command must exit with status 1 and print the given text: an unknown parameter, a value
    // outside Ratio's 1..20, a missing file, an absent plug-in id, and a render with neither an
    // input file nor --seconds.
    const Bad bads[] = {
        {"'" + zam("ZamComp") + "' --info Nosuch=1", "no parameter 'Nosuch'"},
        {"'" + zam("ZamComp") + "' --info Ratio=100", "Ratio takes values from 1 to 20"},
        {"/nonexistent/x.clap --info", "/nonexistent/x.clap"},
        {"'" + zam("ZamComp") + "' --id com.zamaudio.Other --info", "no plug-in 'com.zamaudio.Other'"},
        {"'" + zam("ZamComp") + "' -o '" + out.string() + "'", "give an input file or --seconds"},
    };
    for (const auto& b : bads) {
        SCOPED_TRACE(b.args);
        const auto r = run(b.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find(b.message), std::string::npos) << r.out;
    }
    fs::remove(out);
    fs::remove(in);
}
