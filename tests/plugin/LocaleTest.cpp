// kelvo.clap in a process whose global locale writes a decimal comma (a host, or
// another plug-in, may install one): the value texts, text entry and the saved
// state must be exactly those of the classic locale.

#include "tests/GlobalLocale.h"
#include "tests/plugin/PluginTestSupport.h"

#include <string>
#include <utility>
#include <vector>

using namespace plugintest;

namespace {

// Runs each test under one locale name from the list; SetUp skips the whole test, body included,
// when the machine cannot build that locale, so the test bodies may dereference locale freely.
class PluginUnderLocale : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        locale = testlocale::byName(GetParam());
        if (!locale)
            GTEST_SKIP() << "the machine has no locale " << GetParam();
    }

    std::optional<std::locale> locale;
};

// Sends each pair as a parameter value event at frame 0, with the id looked up by name, and
// delivers them through flush, so no activation or audio is needed.
void apply(kh::Instance& instance, const std::vector<std::pair<const char*, double>>& normalised)
{
    kh::InputEventList in;
    for (const auto& [id, v] : normalised)
        in.paramValue(0, idOf(id), v);
    kh::OutputEventList out;
    instance.flush(in, out);
}

// Every parameter away from its default, with texts that carry decimals and thousands.
const std::vector<std::pair<const char*, double>> kMoves = {
    {"haze", 0.11},       {"rate", 0.83},   {"width", 0.27}, {"bloom", 0.91}, {"decay", 0.62},   {"shine", 0.05},
    {"interval", 0.5},    {"tint", 0.2},    {"feed", 0.77},  {"mix", 0.37},   {"blend", 0.66},   {"space", 0.12},
    {"choir", 0.48},      {"breathe", 0.7}, {"burn", 0.31},  {"lowcut", 0.4}, {"highcut", 0.55}, {"hazelowcut", 0.2},
    {"hazehighcut", 0.6}, {"mode", 1},      {"bypass", 1},
};

} // namespace

TEST_P(PluginUnderLocale, ValueTextsAndTextEntryAreThoseOfTheClassicLocale)
{
    Rig rig;
    ASSERT_NE(rig.instance, nullptr);
    // Real values in each parameter's own units, chosen so that the texts carry fractions,
    // thousands, negatives and discrete choices; each is converted to normalised before use.
    const std::pair<const char*, double> reals[] = {
        {"rate", 0.4},        {"rate", 1.37},    {"decay", 4.0},       {"decay", 11.25}, {"hazehighcut", 1840},
        {"highcut", 12345.0}, {"lowcut", 999.7}, {"hazelowcut", 20.0}, {"mix", 0.37},    {"tint", -0.35},
        {"interval", 1},      {"mode", 2},       {"bypass", 1},
    };
    struct Seen {
        std::string text;
        double typedBack;
    };
    // Turns a real value into its shown text and parses that text back; a refused text becomes
    // "(refused)" and a failed parse becomes -1.0, so a refusal can only match another refusal.
    const auto see = [&](const char* id, double real) {
        const double normalised = toNormalised(spec(id), real);
        const std::string text = rig.instance->text(idOf(id), normalised).value_or("(refused)");
        return Seen{text, rig.instance->parse(idOf(id), text).value_or(-1.0)};
    };
    // Recorded while the process still has the classic global locale, before the Global below
    // takes effect.
    std::vector<Seen> classic;
    for (const auto& [id, real] : reals)
        classic.push_back(see(id, real));

    // From here the locale under test is the global one; the assertion guards against a switch
    // that leaves streams unchanged, which would let every comparison below pass without testing
    // anything.
    const testlocale::Global global(*locale);
    ASSERT_TRUE(testlocale::changesStreams());
    for (std::size_t i = 0; i < std::size(reals); ++i) {
        const auto& [id, real] = reals[i];
        SCOPED_TRACE(std::string(id) + " " + classic[i].text);
        const Seen now = see(id, real);
        EXPECT_EQ(now.text, classic[i].text);
        EXPECT_EQ(now.typedBack, classic[i].typedBack);
    }
    // Texts typed with a decimal point, as the plug-in shows them.
    EXPECT_NEAR(toReal(spec("hazehighcut"), rig.instance->parse(idOf("hazehighcut"), "1.29 kHz").value_or(0)), 1290,
                0.01);
    EXPECT_NEAR(toReal(spec("rate"), rig.instance->parse(idOf("rate"), "0.75 Hz").value_or(0)), 0.75, 1e-6);
}

TEST_P(PluginUnderLocale, SavedStateIsTheClassicBlockAndReloadsEveryValue)
{
    // The reference block is saved under the classic locale; the second rig makes the same moves
    // under the test locale and must save the very same bytes.
    Rig reference;
    ASSERT_NE(reference.instance, nullptr);
    apply(*reference.instance, kMoves);
    const auto classicBlock = reference.instance->save();
    ASSERT_TRUE(classicBlock.has_value());

    const testlocale::Global global(*locale);
    ASSERT_TRUE(testlocale::changesStreams());
    Rig moved;
    apply(*moved.instance, kMoves);
    const auto movedBlock = moved.instance->save();
    ASSERT_TRUE(movedBlock.has_value());
    EXPECT_EQ(*movedBlock, *classicBlock);

    // Both blocks, reloaded into fresh rigs under the test locale, must restore each moved value
    // exactly and save back to the classic block.
    for (const auto& block : {*classicBlock, *movedBlock}) {
        Rig reopened;
        ASSERT_TRUE(reopened.instance->load(block));
        for (const auto& [id, v] : kMoves)
            EXPECT_EQ(reopened.instance->value(idOf(id)), reference.instance->value(idOf(id))) << id;
        EXPECT_EQ(reopened.instance->save(), classicBlock);
    }
}

// One instance per name in kNames; testName turns each name into a test name the framework
// accepts.
INSTANTIATE_TEST_SUITE_P(Locales, PluginUnderLocale, ::testing::ValuesIn(testlocale::kNames),
                         [](const auto& info) { return testlocale::testName(info.param); });
