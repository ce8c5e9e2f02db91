// kelvo-render: runs a WAV file through the reverb engine offline.
//
//   kelvo-render [--block N] [--tail SECONDS] in.wav out.wav [field=value ...]
//
// Fields are the engine's record fields as the parameter table names them (the
// usage text lists them). Mono input is played on both channels.

#include "engine/Engine.h"
#include "engine/NumberText.h"
#include "engine/ParamTable.h"

#include <sndfile.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// Lists every field name from the parameter table and returns 2, so callers can return its result
// directly as the exit status.
int usage()
{
    std::fprintf(stderr, "usage: kelvo-render [--block N] [--tail SECONDS] in.wav out.wav [field=value ...]\nfields:");
    for (const kelvo::ParamSpec& spec : kelvo::kParamTable)
        std::fprintf(stderr, " %s", spec.field);
    std::fprintf(stderr, "\n");
    return 2;
}

// Both the option values and the field values go through this one parser, so anything it refuses
// is rejected the same way.
bool parseNumber(const std::string& text, double& out)
{
    return kelvo::numbers::wholeNumber(text, out);
}

// Floats take the value as it is; indices and toggles refuse a negative one.
bool setField(kelvo::Params& p, const std::string& name, double v)
{
    // Searches the table by name and stops at the first match; an unknown name falls through to
    // false, which main reports as a bad parameter.
    for (const kelvo::ParamSpec& spec : kelvo::kParamTable) {
        if (name != spec.field)
            continue;
        switch (spec.kind) {
        case kelvo::ParamKind::continuous:
            p.*spec.real = static_cast<float>(v);
            return true;
        case kelvo::ParamKind::choice:
            if (v < 0.0)
                return false;
            // The cast truncates, so 2.7 becomes index 2; no upper bound is checked here.
            p.*spec.index = static_cast<std::uint32_t>(v);
            return true;
        case kelvo::ParamKind::toggle:
            if (v < 0.0)
                return false;
            // Any value of 0.5 or above turns the flag on: 0.3 is off, 1 is on.
            p.*spec.flag = v >= 0.5;
            return true;
        }
    }
    return false;
}

struct SndfileCloser {
    void operator()(SNDFILE* f) const { sf_close(f); }
};
using SndfilePtr = std::unique_ptr<SNDFILE, SndfileCloser>;

} // namespace

int main(int argc, char** argv)
{
    int block = 256;
    double tailSeconds = 0.0;
    std::vector<std::string> positional;
    kelvo::Params params;

    // Options and field assignments may come in any order among the two file names. A trailing
    // --block with no value is kept as a positional argument, so the count check below fails and
    // usage is printed.
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        double v = 0.0;
        if ((arg == "--block" || arg == "--tail") && i + 1 < argc) {
            // --block must be at least 1 and --tail at least 0. The block size is then truncated
            // to an int, so 2.5 becomes 2.
            if (!parseNumber(argv[++i], v) || v < (arg == "--block" ? 1.0 : 0.0))
                return usage();
            (arg == "--block" ? block = static_cast<int>(v) : (tailSeconds = v, 0));
        } else if (const auto eq = arg.find('='); eq != std::string::npos) {
            if (!parseNumber(arg.substr(eq + 1), v) || !setField(params, arg.substr(0, eq), v)) {
                std::fprintf(stderr, "kelvo-render: bad parameter '%s'\n", arg.c_str());
                return 2;
            }
        } else {
            positional.push_back(arg);
        }
    }
    if (positional.size() != 2)
        return usage();

    SF_INFO inInfo{};
    SndfilePtr in(sf_open(positional[0].c_str(), SFM_READ, &inInfo));
    if (!in) {
        std::fprintf(stderr, "kelvo-render: cannot read %s: %s\n", positional[0].c_str(), sf_strerror(nullptr));
        return 1;
    }
    if (inInfo.channels < 1 || inInfo.channels > 2) {
        std::fprintf(stderr, "kelvo-render: %s has %d channels; mono or stereo expected\n", positional[0].c_str(),
                     inInfo.channels);
        return 1;
    }

    const double rate = inInfo.samplerate;
    // Silence is appended after the input: a tail of 1.5 s at 48000 Hz adds 72000 zero frames for
    // the reverb to ring into.
    const auto tailFrames = static_cast<sf_count_t>(tailSeconds * rate);
    const sf_count_t frames = inInfo.frames + tailFrames;
    std::vector<float> interleaved(static_cast<std::size_t>(inInfo.frames * inInfo.channels));
    if (sf_readf_float(in.get(), interleaved.data(), inInfo.frames) != inInfo.frames) {
        std::fprintf(stderr, "kelvo-render: short read from %s\n", positional[0].c_str());
        return 1;
    }

    std::vector<float> left(static_cast<std::size_t>(frames), 0.0f), right(left.size(), 0.0f);
    for (sf_count_t f = 0; f < inInfo.frames; ++f) {
        const auto i = static_cast<std::size_t>(f);
        // Input frames are interleaved, so frame i of a stereo file sits at 2i and 2i+1; for mono
        // input the left sample is copied to the right channel.
        left[i] = interleaved[i * static_cast<std::size_t>(inInfo.channels)];
        right[i] = inInfo.channels == 2 ? interleaved[i * 2 + 1] : left[i];
    }

    auto engine = std::make_unique<kelvo::Engine>();
    engine->prepare(rate, block);
    // The last block takes whatever remains: 1000 frames with a block of 256 run as 256, 256, 256
    // and 232.
    for (sf_count_t off = 0; off < frames; off += block) {
        const int n = static_cast<int>(std::min<sf_count_t>(block, frames - off));
        engine->setParams(params);
        // Processing is in place, so left and right hold the rendered output once the loop ends.
        engine->process(left.data() + off, right.data() + off, n);
    }

    SF_INFO outInfo{};
    outInfo.samplerate = inInfo.samplerate;
    outInfo.channels = 2;
    outInfo.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SndfilePtr out(sf_open(positional[1].c_str(), SFM_WRITE, &outInfo));
    if (!out) {
        std::fprintf(stderr, "kelvo-render: cannot write %s: %s\n", positional[1].c_str(), sf_strerror(nullptr));
        return 1;
    }
    // No PEAK chunk: it carries a time stamp, and the same render should give the same bytes.
    sf_command(out.get(), SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    // The output is interleaved again for libsndfile, and the largest absolute sample on either
    // channel is tracked for the summary line.
    std::vector<float> stereo(static_cast<std::size_t>(frames) * 2);
    float peak = 0.0f;
    for (std::size_t i = 0; i < left.size(); ++i) {
        stereo[2 * i] = left[i];
        stereo[2 * i + 1] = right[i];
        peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
    }
    if (sf_writef_float(out.get(), stereo.data(), frames) != frames) {
        std::fprintf(stderr, "kelvo-render: short write to %s\n", positional[1].c_str());
        return 1;
    }
    // The summary line gives the total frame count including the tail, the input rate, the block
    // size and the output peak.
    std::printf("kelvo-render: %lld frames at %s Hz, block %d, output peak %s\n", static_cast<long long>(frames),
                kelvo::numbers::fixed(rate, 0).c_str(), block, kelvo::numbers::fixed(peak, 4).c_str());
    return 0;
}
