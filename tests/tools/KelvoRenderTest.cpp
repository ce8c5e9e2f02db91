// Runs the kelvo-render tool on a WAV file it writes itself.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const std::string kTool = KELVO_RENDER_PATH;

std::string tempPath(const char* name)
{
    return ::testing::TempDir() + name;
}

// ASSERT_NE inside a void helper returns only from the helper, so a failed open leaves the calling
// test running.
void writeMono(const std::string& path, int rate, const std::vector<float>& samples)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    sf_writef_float(f, samples.data(), static_cast<sf_count_t>(samples.size()));
    sf_close(f);
}

std::vector<float> readStereo(const std::string& path, SF_INFO& info)
{
    info = {};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (!f)
        return {};
    // Samples are interleaved: channel c of frame i is at i * channels + c, which the tests index
    // as 2 * i and 2 * i + 1.
    std::vector<float> data(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(f, data.data(), info.frames);
    sf_close(f);
    return data;
}

int runTool(const std::string& args)
{
    // Returns system()'s raw wait status, which is zero only when the tool exits with 0; the tests
    // compare nothing else.
    return std::system((kTool + " " + args + " > /dev/null 2>&1").c_str());
}

TEST(KelvoRender, RendersMonoToStereoWithParametersAndTail)
{
    const std::string in = tempPath("kelvo_render_in.wav"), out = tempPath("kelvo_render_out.wav");
    // 0.1 s at 44100 Hz: a sine burst in the first 2205 frames, then 2205 frames of silence.
    std::vector<float> samples(4410, 0.0f);
    for (std::size_t i = 0; i < 2205; ++i)
        samples[i] = 0.5f * std::sin(0.05f * static_cast<float>(i));
    writeMono(in, 44100, samples);

    ASSERT_EQ(runTool("--block 100 --tail 0.5 " + in + " " + out + " mix=0 decay=2"), 0);
    SF_INFO info;
    const auto data = readStereo(out, info);
    EXPECT_EQ(info.samplerate, 44100);
    EXPECT_EQ(info.channels, 2);
    // The 0.5 s tail adds 0.5 * 44100 = 22050 frames after the 4410 input frames.
    EXPECT_EQ(info.frames, 4410 + 22050);
    // mix=0 is exactly the dry signal on both channels.
    for (std::size_t i = 0; i < samples.size(); ++i) {
        ASSERT_EQ(data[2 * i], samples[i]) << i;
        ASSERT_EQ(data[2 * i + 1], samples[i]) << i;
    }

    ASSERT_EQ(runTool(in + " " + out + " mix=1"), 0);
    const auto wet = readStereo(out, info);
    double tailEnergy = 0.0;
    // Index 2 * 2205 is the first stereo frame after the burst, so only the silence and the tail
    // add to the energy.
    for (std::size_t i = 2 * 2205; i < wet.size(); ++i)
        tailEnergy += static_cast<double>(wet[i]) * wet[i];
    EXPECT_GT(tailEnergy, 1e-4) << "the reverb rings after the input stops";
}

TEST(KelvoRender, TakesEveryFieldOfTheEnginesRecord)
{
    const std::string in = tempPath("kelvo_render_in3.wav"), out = tempPath("kelvo_render_out3.wav");
    writeMono(in, 48000, std::vector<float>(480, 0.1f));
    const char* const fields[] = {
        "haze=0.3",           "rateHz=1.1",  "width=0.2", "bloom=0.9",    "decay=7",        "shine=0.1",
        "interval=1",         "tint=-0.4",   "feed=0.7",  "mix=0.8",      "blend=0.3",      "space=0.9",
        "choir=0.6",          "breathe=0.3", "burn=0.4",  "lowCutHz=200", "highCutHz=5000", "hazeLowCutHz=100",
        "hazeHighCutHz=8000", "mode=3",      "bypass=0"};
    // Each field gets its own run, so a rejected field fails only its own expectation, which is
    // labelled with the field.
    for (const char* field : fields)
        EXPECT_EQ(runTool(in + " " + out + " " + field), 0) << field;
}

TEST(KelvoRender, RejectsBadArguments)
{
    const std::string in = tempPath("kelvo_render_in2.wav"), out = tempPath("kelvo_render_out2.wav");
    writeMono(in, 48000, std::vector<float>(480, 0.1f));
    // Each run must exit non-zero: an unknown field, an unparsable value, a zero block size, no
    // output path, and an input file that does not exist.
    EXPECT_NE(runTool(in + " " + out + " nosuchfield=1"), 0);
    EXPECT_NE(runTool(in + " " + out + " mix=abc"), 0);
    EXPECT_NE(runTool("--block 0 " + in + " " + out), 0);
    EXPECT_NE(runTool(in), 0);
    EXPECT_NE(runTool(tempPath("missing.wav") + " " + out), 0);
}

} // namespace
