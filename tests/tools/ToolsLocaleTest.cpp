// The command-line tools in a process whose global locale writes a decimal comma
// (preloaded before main, as a host or a plug-in may install one): the fields they
// read, what they print and the states they save are those of the classic locale.

#include "tests/GlobalLocale.h"
#include "tests/support/RunCommand.h"

#include <kelvo/clap_host/Render.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using kelvo::test::CommandResult;

// The command as started, or (locale given) with the foreign locale preloaded.
CommandResult run(const std::string& command, const char* locale)
{
    const std::string environment = locale == nullptr
        ? ""
        : std::string("LD_PRELOAD='") + KELVO_FOREIGN_LOCALE + "' KELVO_TEST_LOCALE='" + locale + "' ";
    return kelvo::test::runCommand(environment + command);
}

std::vector<char> bytesOf(const fs::path& path)
{
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

fs::path scratch(const std::string& name)
{
    return fs::temp_directory_path() / ("kelvo-tools-locale-" + std::to_string(::getpid()) + "-" + name);
}

class ToolsUnderLocale : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override
    {
        if (!testlocale::byName(GetParam()))
            GTEST_SKIP() << "the machine has no locale " << GetParam();
    }

    // Runs the command as started and under the locale; both must succeed with the
    // same output and leave the same bytes in the file they write.
    void expectSameRuns(const std::string& command, const fs::path& written)
    {
        const CommandResult classic = run(command, nullptr);
        ASSERT_EQ(classic.status, 0) << classic.out;
        const auto classicBytes = bytesOf(written);
        ASSERT_FALSE(classicBytes.empty());
        fs::remove(written);

        const CommandResult foreign = run(command, GetParam());
        ASSERT_EQ(foreign.status, 0) << foreign.out;
        EXPECT_EQ(foreign.out, classic.out);
        EXPECT_TRUE(bytesOf(written) == classicBytes) << written << " differs";
    }
};

} // namespace

TEST_P(ToolsUnderLocale, TheRenderToolReadsItsFieldsAndPrintsAsUnderTheClassicLocale)
{
    const fs::path in = scratch("in.wav"), out = scratch("out.wav");
    std::vector<float> tone(4800);
    for (std::size_t i = 0; i < tone.size(); ++i)
        tone[i] = 0.4f * std::sin(0.07f * static_cast<float>(i));
    std::string error;
    ASSERT_TRUE(kelvo::clap::host::writeAudioFile(in.string(), {tone}, 48000, error)) << error;

    expectSameRuns(std::string(KELVO_RENDER_PATH) + " --tail 0.25 '" + in.string() + "' '" + out.string()
                       + "' mix=0.37 decay=2.5 tint=-0.35 hazeHighCutHz=1.84e3 rateHz=1.37",
                   out);
    fs::remove(in);
    fs::remove(out);
}

TEST_P(ToolsUnderLocale, TheHostToolListsSavesAndReloadsThePlugInAsUnderTheClassicLocale)
{
    const fs::path saved = scratch("state.bin"), resaved = scratch("state2.bin");
    const std::string tool = std::string(KELVO_CLAP_HOST_TOOL) + " '" + KELVO_CLAP_PATH + "'";
    expectSameRuns(tool + " --info mix=0.37 rate=0.83 decay:=11.25 hazehighcut:=1.29k tint:=35%warm --save-state '"
                       + saved.string() + "'",
                   saved);
    // The block saved under the locale reloads every value there.
    expectSameRuns(tool + " --load-state '" + saved.string() + "' --info --save-state '" + resaved.string() + "'",
                   resaved);
    EXPECT_TRUE(bytesOf(resaved) == bytesOf(saved));
    fs::remove(saved);
    fs::remove(resaved);
}

INSTANTIATE_TEST_SUITE_P(Locales, ToolsUnderLocale, ::testing::ValuesIn(testlocale::kNames),
                         [](const auto& info) { return testlocale::testName(info.param); });
