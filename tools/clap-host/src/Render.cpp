/*
 * Turns command-line parameter assignments into automation points and renders audio through a
 * plug-in instance block by block, using libsndfile to read and write the audio; it also builds a
 * text report on a plug-in. parseAssignment splits one argument, and resolveAssignments matches it
 * against the instance's parameters and checks its value. render applies points with a negative
 * frame before activation and feeds the others into each block's event list. render needs an
 * inactive instance and leaves it deactivated. Numbers in messages and in the report go through
 * classic-locale streams.
 */
#include <kelvo/clap_host/Render.h>

#include <sndfile.h>

#include "engine/NumberText.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <locale>
#include <sstream>

#include <time.h>

namespace kelvo::clap::host {

namespace {

bool parseNumber(const std::string& text, double& out)
{
    // Anything the shared number parser yields that is infinite or NaN is rejected too.
    return kelvo::numbers::wholeNumber(text, out) && std::isfinite(out);
}

// A stream whose numbers read the same under any global locale.
std::ostringstream classicStream()
{
    std::ostringstream s;
    s.imbue(std::locale::classic());
    return s;
}

// Accepts only a non-negative decimal that runs to the end of the text. Example: "4800" gives
// 4800, while "48k", "-1" and an out-of-range value (errno set) fail.
bool parseInteger(const std::string& text, std::int64_t& out)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    // strtoll only sets errno on failure, so it is cleared first to tell a range error from a
    // stale value.
    errno = 0;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (errno != 0 || end != text.c_str() + text.size() || v < 0)
        return false;
    out = v;
    return true;
}

} // namespace

bool parseAssignment(const std::string& argument, Assignment& out, std::string& error)
{
    const auto eq = argument.find('=');
    // The first '=' splits the key from the value, so the value may itself contain '='; a leading
    // '=' leaves no key and is refused.
    if (eq == std::string::npos || eq == 0) {
        error = "'" + argument + "' is not of the form name[@frame]=value or name[@frame]:=text";
        return false;
    }
    Assignment a;
    std::string left = argument.substr(0, eq);
    a.value = argument.substr(eq + 1);
    // A ':' just before the '=' (the ":=" form) marks the value as text for the plug-in to convert
    // rather than a number.
    if (!left.empty() && left.back() == ':') {
        a.isText = true;
        left.pop_back();
    }
    const auto at = left.find('@');
    // Without '@', find gives npos, substr keeps the whole left side as the key and frame keeps
    // the value Assignment starts with. Example: "mix@4800:=35%" gives key "mix", frame 4800 and
    // text "35%".
    a.key = left.substr(0, at);
    if (at != std::string::npos && !parseInteger(left.substr(at + 1), a.frame)) {
        error = "'" + argument + "': the frame after @ must be a whole number of samples";
        return false;
    }
    if (a.key.empty()) {
        error = "'" + argument + "' names no parameter";
        return false;
    }
    out = a;
    return true;
}

bool resolveAssignments(const Instance& instance, const std::vector<Assignment>& assignments,
                        std::vector<AutomationPoint>& points, std::string& error)
{
    // The parameter list is fetched once and searched for every assignment.
    const auto params = instance.describeParams();
    for (const auto& a : assignments) {
        const ParamDescription* found = nullptr;
        double numericKey = 0.0;
        // The first pass matches the exact name, or, when the key reads as a number, an equal id.
        const bool keyIsNumber = parseNumber(a.key, numericKey);
        const std::uint32_t hashed = paramIdFromText(a.key);
        for (const auto& p : params)
            if (a.key == p.info.name || (keyIsNumber && numericKey == static_cast<double>(p.info.id))) {
                found = &p;
                break;
            }
        // Only if that fails is the key compared through paramIdFromText, so a name or numeric-id
        // match always takes precedence over it.
        if (found == nullptr)
            for (const auto& p : params)
                if (p.info.id == hashed) {
                    found = &p;
                    break;
                }
        if (found == nullptr) {
            error = "the plug-in has no parameter '" + a.key + "'";
            return false;
        }
        double v = 0.0;
        if (a.isText) {
            // Text values go to the plug-in's own parser for that id and are not range-checked
            // here.
            const auto parsed = instance.parse(found->info.id, a.value);
            if (!parsed) {
                error = "the plug-in cannot read '" + a.value + "' for " + a.key;
                return false;
            }
            v = *parsed;
        } else if (!parseNumber(a.value, v)) {
            error = "'" + a.value + "' is not a number (use " + a.key + ":=" + a.value + " for a text)";
            return false;
        } else if (v < found->info.minValue || v > found->info.maxValue) {
            auto s = classicStream();
            s << a.key << " takes values from " << found->info.minValue << " to " << found->info.maxValue;
            error = s.str();
            return false;
        }
        // Points keep assignment order here; render sorts the timed ones itself.
        points.push_back({a.frame, found->info.id, v});
    }
    return true;
}

namespace {

// Measures CPU time of the calling thread only, so work the plug-in does on other threads is not
// counted.
double threadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

} // namespace

bool render(Instance& instance, const std::vector<std::vector<float>>& input,
            const std::vector<AutomationPoint>& points, const RenderSettings& settings,
            std::vector<std::vector<float>>& output, std::string& error, double* processSeconds)
{
    // activate is called below with this render's settings, so an instance that is already active
    // is refused rather than reconfigured.
    if (instance.isActive()) {
        error = "the instance is already active";
        return false;
    }
    // The negated comparison also rejects a NaN sample rate.
    if (settings.blockSize == 0 || !(settings.sampleRate > 0.0)) {
        error = "block size and sample rate must be positive";
        return false;
    }
    const Plugin* plugin = instance.plugin();

    std::vector<AutomationPoint> timed;
    InputEventList before;
    // Points with a negative frame are applied once at time 0 before activation; the rest are
    // collected for the blocks.
    for (const auto& p : points) {
        if (p.frame < 0)
            before.paramValue(0, p.id, p.value);
        else
            timed.push_back(p);
    }
    // stable_sort keeps assignment order among points on the same frame, so a later value for a
    // parameter reaches the plug-in after an earlier one.
    std::stable_sort(timed.begin(), timed.end(),
                     [](const AutomationPoint& a, const AutomationPoint& b) { return a.frame < b.frame; });
    // A params extension is needed only when there are pre-render values to flush; events the
    // plug-in sends back from that flush are discarded.
    if (before.size() > 0) {
        if (instance.params() == nullptr) {
            error = "the plug-in has no parameters";
            return false;
        }
        OutputEventList ignored;
        instance.flush(before, ignored);
    }

    // Offline mode is requested only when the plug-in exposes the render extension; otherwise
    // rendering goes ahead without asking.
    if (settings.offline)
        if (const auto* r = instance.extension<PluginRender>(kExtRender))
            r->set(plugin, kRenderOffline);

    if (!instance.activate(settings.sampleRate, 1, settings.blockSize)) {
        error = "the plug-in refused to activate";
        return false;
    }

    // every port gets buffers; the signal goes through the first of each direction
    const auto inPortChannels = instance.portChannels(true);
    const auto outPortChannels = instance.portChannels(false);
    const std::uint32_t inChannels = inPortChannels.empty() ? 0 : inPortChannels[0];
    const std::uint32_t outChannels = outPortChannels.empty() ? 0 : outPortChannels[0];
    // Length is the first input channel's frames plus a tail, with a negative tail counted as 0.
    // Example: 48000 input frames and a tail of 24000 give 72000 zero-filled frames per output
    // channel.
    const std::int64_t inputFrames = input.empty() ? 0 : static_cast<std::int64_t>(input[0].size());
    const std::int64_t total = inputFrames + std::max<std::int64_t>(0, settings.tailFrames);
    output.assign(outChannels, std::vector<float>(static_cast<std::size_t>(total), 0.0f));

    BlockBuffers buffers(inPortChannels, outPortChannels, settings.blockSize);
    InputEventList events;
    OutputEventList outEvents;
    std::size_t next = 0;
    bool ok = true;
    for (std::int64_t pos = 0; pos < total;) {
        // Every block holds blockSize frames except possibly the last. Example: a total of 1000
        // with blocks of 512 gives blocks of 512 and 488.
        const auto n = static_cast<std::uint32_t>(std::min<std::int64_t>(settings.blockSize, total - pos));
        events.clear();
        outEvents.events.clear();
        // Each pending point before this block's end is queued at its offset from the block start.
        // Example: a point at frame 600 in the block starting at 512 goes in at offset 88.
        while (next < timed.size() && timed[next].frame < pos + n) {
            events.paramValue(static_cast<std::uint32_t>(std::max<std::int64_t>(0, timed[next].frame - pos)),
                              timed[next].id, timed[next].value);
            ++next;
        }
        for (std::uint32_t c = 0; c < inChannels; ++c) {
            // a mono file feeds every channel of the port
            const std::vector<float>* src = c < input.size() ? &input[c] : input.size() == 1 ? &input[0] : nullptr;
            for (std::uint32_t i = 0; i < n; ++i) {
                const std::int64_t f = pos + i;
                buffers.in(c)[i] = (src != nullptr && f < inputFrames) ? (*src)[static_cast<std::size_t>(f)] : 0.0f;
            }
        }
        const Process pr = buffers.makeProcess(n, events, outEvents, pos);
        // Only the process call is timed, and its time is added to whatever the caller's total
        // already holds.
        const double before = processSeconds != nullptr ? threadCpuSeconds() : 0.0;
        const ProcessStatus status = instance.process(pr);
        if (processSeconds != nullptr)
            *processSeconds += threadCpuSeconds() - before;
        // The loop stops on an error, but the instance is still deactivated below; output keeps
        // the frames rendered so far and zeros after them.
        if (status == kProcessError) {
            error = "the plug-in reported a processing error at frame " + std::to_string(pos);
            ok = false;
            break;
        }
        for (std::uint32_t c = 0; c < outChannels; ++c)
            std::copy_n(buffers.out(c).begin(), n, output[c].begin() + pos);
        pos += n;
        instance.context().idle(0);
    }
    // Deactivation runs on success and on error alike, so the instance can be activated again.
    instance.deactivate();
    return ok;
}

bool readAudioFile(const std::string& path, std::vector<std::vector<float>>& channels, double& sampleRate,
                   std::string& error)
{
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    if (f == nullptr) {
        error = path + ": " + sf_strerror(nullptr);
        return false;
    }
    // libsndfile reads interleaved frames; they are split into one vector per channel, sized by
    // the frames actually read.
    std::vector<float> interleaved(static_cast<std::size_t>(info.frames) * static_cast<std::size_t>(info.channels));
    const sf_count_t got = sf_readf_float(f, interleaved.data(), info.frames);
    sf_close(f);
    channels.assign(static_cast<std::size_t>(info.channels), std::vector<float>(static_cast<std::size_t>(got)));
    for (sf_count_t i = 0; i < got; ++i)
        for (int c = 0; c < info.channels; ++c)
            channels[static_cast<std::size_t>(c)][static_cast<std::size_t>(i)] =
                interleaved[static_cast<std::size_t>(i) * static_cast<std::size_t>(info.channels)
                            + static_cast<std::size_t>(c)];
    // The file's own rate is reported back to the caller.
    sampleRate = info.samplerate;
    return true;
}

bool writeAudioFile(const std::string& path, const std::vector<std::vector<float>>& channels, double sampleRate,
                    std::string& error)
{
    if (channels.empty()) {
        error = "nothing to write: the plug-in has no audio output";
        return false;
    }
    SF_INFO info{};
    info.channels = static_cast<int>(channels.size());
    // The WAV header holds an integer rate, so the rate is rounded: 44100.4 gives 44100.
    info.samplerate = static_cast<int>(std::lround(sampleRate));
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    if (f == nullptr) {
        error = path + ": " + sf_strerror(nullptr);
        return false;
    }
    // No PEAK chunk: it carries a time stamp, and the same render should give the same bytes.
    sf_command(f, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    // Channel 0 sets the frame count, so every other channel must hold at least that many frames.
    const std::size_t frames = channels[0].size();
    std::vector<float> interleaved(frames * channels.size());
    for (std::size_t i = 0; i < frames; ++i)
        for (std::size_t c = 0; c < channels.size(); ++c)
            interleaved[i * channels.size() + c] = channels[c][i];
    const sf_count_t written = sf_writef_float(f, interleaved.data(), static_cast<sf_count_t>(frames));
    sf_close(f);
    // A short write is an error, even though the file has already been closed with whatever was
    // written.
    if (written != static_cast<sf_count_t>(frames)) {
        error = path + ": short write";
        return false;
    }
    return true;
}

namespace {
// Descriptor strings may be null; they print as empty.
const char* orEmpty(const char* s)
{
    return s != nullptr ? s : "";
}

// Names the set flag bits in table order, separated by commas; bits not in the table are ignored,
// and no named bit gives "-". Example: the stepped and automatable bits give
// "stepped,automatable".
std::string flagsText(std::uint32_t f)
{
    static const std::pair<std::uint32_t, const char*> names[] = {{kParamIsStepped, "stepped"},
                                                                  {kParamIsPeriodic, "periodic"},
                                                                  {kParamIsHidden, "hidden"},
                                                                  {kParamIsReadonly, "readonly"},
                                                                  {kParamIsBypass, "bypass"},
                                                                  {kParamIsAutomatable, "automatable"},
                                                                  {kParamIsModulatable, "modulatable"},
                                                                  {kParamRequiresProcess, "requires-process"},
                                                                  {kParamIsEnum, "enum"}};
    std::string s;
    for (const auto& [bit, name] : names)
        if ((f & bit) != 0)
            s += (s.empty() ? "" : ",") + std::string(name);
    return s.empty() ? "-" : s;
}
} // namespace

std::string describe(const PluginDescriptor& d, Instance& instance)
{
    auto s = classicStream();
    s << "plugin " << orEmpty(d.id) << "\n";
    s << "  name: " << orEmpty(d.name) << "\n";
    s << "  vendor: " << orEmpty(d.vendor) << "\n";
    s << "  version: " << orEmpty(d.version) << "\n";
    s << "  clap version: " << d.clapVersion.major << "." << d.clapVersion.minor << "." << d.clapVersion.revision
      << "\n";
    s << "  url: " << orEmpty(d.url) << "\n";
    s << "  manual url: " << orEmpty(d.manualUrl) << "\n";
    s << "  support url: " << orEmpty(d.supportUrl) << "\n";
    s << "  description: " << orEmpty(d.description) << "\n";
    s << "  features:";
    // features is a null-terminated array that may itself be null.
    if (d.features != nullptr)
        for (auto f = d.features; *f != nullptr; ++f)
            s << " " << *f;
    s << "\n";

    const Plugin* p = instance.plugin();
    for (bool isInput : {true, false}) {
        const auto* ports = instance.audioPorts();
        // Without the audio-ports extension, both directions report 0 ports.
        const std::uint32_t n = ports != nullptr ? ports->count(p, isInput) : 0;
        s << (isInput ? "audio inputs: " : "audio outputs: ") << n << "\n";
        for (std::uint32_t i = 0; i < n; ++i) {
            AudioPortInfo info{};
            // A port whose info cannot be fetched is skipped, though it is still counted in the
            // number printed above.
            if (!ports->get(p, i, isInput, &info))
                continue;
            // The name is forced to end in a NUL before printing, in case the plug-in filled the
            // whole buffer.
            info.name[sizeof info.name - 1] = '\0';
            s << "  [" << i << "] id " << info.id << " \"" << info.name << "\" " << info.channelCount << " ch"
              << ((info.flags & kAudioPortIsMain) != 0 ? ", main" : "")
              << (info.portType != nullptr ? std::string(", ") + info.portType : std::string()) << "\n";
        }
    }
    const auto* notes = instance.extension<PluginNotePorts>(kExtNotePorts);
    s << "note inputs: " << (notes != nullptr ? notes->count(p, true) : 0)
      << ", note outputs: " << (notes != nullptr ? notes->count(p, false) : 0) << "\n";
    if (const auto* lat = instance.extension<PluginLatency>(kExtLatency))
        s << "latency: " << lat->get(p) << " samples\n";

    const auto params = instance.describeParams();
    s << "params: " << params.size() << "\n";
    for (const auto& d2 : params) {
        s << "  id " << d2.info.id << " \"" << d2.info.name << "\"";
        // The module is shown only when it is not empty.
        if (d2.info.module[0] != '\0')
            s << " module \"" << d2.info.module << "\"";
        s << " range " << d2.info.minValue << ".." << d2.info.maxValue << " default " << d2.info.defaultValue
          << " value " << d2.value << " \"" << d2.text << "\" flags " << flagsText(d2.info.flags) << "\n";
    }
    return s.str();
}

} // namespace kelvo::clap::host
