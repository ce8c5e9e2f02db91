// kelvo-clap-host: loads a .clap the way a host does and renders audio through it.

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include <kelvo/clap_host/Render.h>
#include <kelvo/clap_host/WindowMode.h>

#include "engine/NumberText.h"

using namespace kelvo::clap;
using namespace kelvo::clap::host;

namespace {

const char* const kUsage = R"(usage: kelvo-clap-host PLUGIN.clap [options] [assignments]

options:
  --list               list the plug-ins the library offers
  --id ID              the plug-in to load (default: the library's first)
  --info               print the descriptor, audio ports and parameters
  -i, --input FILE     audio file to render (its sample rate is the rate used)
  -o, --output FILE    rendered result (32-bit float WAV)
  --rate HZ            sample rate when there is no input file (default 48000)
  --seconds S          length to render when there is no input file
  --impulse            with --seconds: a unit impulse at the start instead of silence
  --tail S             seconds of silence rendered after the input
  --block N            block size in samples (default 512)
  --realtime           do not ask for the offline render mode
  --process-time       print the CPU time spent inside the plug-in's process calls
  --load-state FILE    load the plug-in's state from FILE before rendering
  --save-state FILE    save the plug-in's state to FILE at the end

window mode (the plug-in's editor in a window on $DISPLAY; actions run in the
order given, after a first 300 ms of serving the plug-in; coordinates are in
window pixels):
  --window             open the editor (implied by any action below)
  --scale S            ask the editor for a scale factor (set_scale)
  --run MS             serve the plug-in's timers and descriptors for MS ms
  --drag X0,Y0,X1,Y1   press the left button at X0,Y0, move to X1,Y1, release
  --wheel X,Y,N        N wheel notches at X,Y (negative: down)
  --resize WxH         resize the window as a user would (adjust_size, set_size)
  --screenshot FILE    write what the window shows as a PNG

assignments (parameter values; a parameter is named by its name, its id, or
the ID text whose 31-hash is its id):
  name=VALUE           value in the parameter's own range, set before rendering
  name@FRAME=VALUE     automation point at sample FRAME
  name:=TEXT           a text the plug-in converts (for example "mix:=35%")
  name@FRAME:=TEXT
)";

// Runtime failures exit with status 1, while missing or unreadable option values exit with 2
// through value and number.
int fail(const std::string& message)
{
    std::fprintf(stderr, "kelvo-clap-host: %s\n", message.c_str());
    return 1;
}

// Option numbers use the same whole-number parser as parameter values.
bool toDouble(const char* s, double& out)
{
    return kelvo::numbers::wholeNumber(s, out);
}

} // namespace

int main(int argc, char** argv)
{
    std::string path, id, inputPath, outputPath, loadPath, savePath;
    bool list = false, info = false, impulse = false, realtime = false, processTime = false;
    double rate = 48000.0, seconds = -1.0, tailSeconds = 0.0, block = 512;
    std::vector<Assignment> assignments;
    bool window = false;
    double scale = 0.0;
    std::vector<WindowAction> windowActions;

    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Consumes the next argument, exiting with status 2 when there is none.
        const auto value = [&](const char* what) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "kelvo-clap-host: %s needs a value\n", what);
                std::exit(2);
            }
            return argv[++i];
        };
        const auto number = [&](const char* what, double& out) {
            if (!toDouble(value(what), out)) {
                std::fprintf(stderr, "kelvo-clap-host: %s needs a number\n", what);
                std::exit(2);
            }
        };
        bool isAction = false;
        WindowAction action;
        std::string actionError;
        // Every argument is first offered to parseWindowAction along with the one after it; an
        // action consumes both, and a window option with a bad or missing value ends the program
        // here.
        if (!parseWindowAction(a, i + 1 < argc ? argv[i + 1] : nullptr, isAction, action, actionError))
            return fail(actionError);
        if (isAction) {
            windowActions.push_back(action);
            window = true;
            ++i;
        } else if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (a == "--window")
            window = true;
        else if (a == "--scale")
            number("--scale", scale);
        else if (a == "--list")
            list = true;
        else if (a == "--info")
            info = true;
        else if (a == "--impulse")
            impulse = true;
        else if (a == "--realtime")
            realtime = true;
        else if (a == "--process-time")
            processTime = true;
        else if (a == "--id")
            id = value("--id");
        else if (a == "-i" || a == "--input")
            inputPath = value("--input");
        else if (a == "-o" || a == "--output")
            outputPath = value("--output");
        else if (a == "--load-state")
            loadPath = value("--load-state");
        else if (a == "--save-state")
            savePath = value("--save-state");
        else if (a == "--rate")
            number("--rate", rate);
        else if (a == "--seconds")
            number("--seconds", seconds);
        else if (a == "--tail")
            number("--tail", tailSeconds);
        else if (a == "--block")
            number("--block", block);
        else if (!a.empty() && a[0] == '-')
            return fail("unknown option " + a + "\n" + kUsage);
        else if (path.empty())
            path = a;
        else {
            // After the plug-in path, every argument that does not start with '-' is parsed as a
            // parameter assignment.
            Assignment as;
            std::string error;
            if (!parseAssignment(a, as, error))
                return fail(error);
            assignments.push_back(as);
        }
    }
    if (path.empty()) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // Checked after parsing, since options may come in any order; the negated tests also reject
    // NaN. --seconds is checked only when rendering.
    if (!(block >= 1 && block <= 1 << 20) || !(rate > 0) || tailSeconds < 0)
        return fail("block size, rate and tail must be positive");

    std::string error;
    auto library = PluginLibrary::open(path, error);
    if (library == nullptr)
        return fail(error);
    const auto descriptors = library->descriptors();
    // --list ends the program after listing unless --info, --input or --output is also given;
    // --window or --save-state alone do not keep it going.
    if (list) {
        for (const auto* d : descriptors)
            std::printf("%s\t%s\n", d->id != nullptr ? d->id : "", d->name != nullptr ? d->name : "");
        if (!info && inputPath.empty() && outputPath.empty())
            return 0;
    }
    const PluginDescriptor* chosen = nullptr;
    // With no --id, the first descriptor is taken; otherwise the first whose id matches, and a
    // descriptor with a null id never matches.
    for (const auto* d : descriptors)
        if (id.empty() || (d->id != nullptr && id == d->id)) {
            chosen = d;
            break;
        }
    if (chosen == nullptr)
        return fail(id.empty() ? "the library offers no plug-in" : "the library offers no plug-in '" + id + "'");

    HostContext context;
    auto instance = Instance::create(*library, context, chosen->id);
    if (instance == nullptr)
        return fail(std::string("could not create ") + chosen->id);

    // State is loaded before any assignment is applied, so values given on the command line
    // override the loaded ones.
    if (!loadPath.empty()) {
        std::ifstream f(loadPath, std::ios::binary);
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
        // The stream counts as unreadable only when it is in a failed state without having reached
        // end of file, as happens when the file cannot be opened.
        if (!f.good() && !f.eof())
            return fail("cannot read " + loadPath);
        if (!instance->load(bytes))
            return fail("the plug-in refused the state in " + loadPath);
    }

    std::vector<AutomationPoint> points;
    if (!resolveAssignments(*instance, assignments, points, error))
        return fail(error);

    // Values set before rendering: a render applies them itself, but the listing
    // shows them and a save without a render saves them.
    if (info || outputPath.empty()) {
        // With both --info and --output, these values are flushed here and flushed again by
        // render.
        InputEventList before;
        for (const auto& p : points)
            if (p.frame < 0)
                before.paramValue(0, p.id, p.value);
        OutputEventList ignored;
        if (before.size() > 0)
            instance->flush(before, ignored);
    }
    if (info)
        std::fputs(describe(*chosen, *instance).c_str(), stdout);

    if (window) {
        // The editor gets the frame-less values before it opens; points with a frame play no part
        // in window mode.
        InputEventList before;
        for (const auto& p : points)
            if (p.frame < 0)
                before.paramValue(0, p.id, p.value);
        OutputEventList ignored;
        if (before.size() > 0)
            instance->flush(before, ignored);
        if (!runWindow(*instance, windowActions, scale, error))
            return fail(error);
    }

    if (!outputPath.empty()) {
        std::vector<std::vector<float>> input, output;
        if (!inputPath.empty()) {
            // An input file's rate replaces --rate, both for rendering and for the written file.
            if (!readAudioFile(inputPath, input, rate, error))
                return fail(error);
        } else {
            if (seconds < 0)
                return fail("give an input file or --seconds");
            // The length rounds to the nearest frame: 0.5 s at 48000 Hz gives 24000 frames of
            // silence, and --impulse sets only the first sample to 1.
            const auto frames = static_cast<std::size_t>(seconds * rate + 0.5);
            input.assign(1, std::vector<float>(frames, 0.0f));
            if (impulse && frames > 0)
                input[0][0] = 1.0f;
        }
        RenderSettings settings;
        settings.sampleRate = rate;
        settings.blockSize = static_cast<std::uint32_t>(block);
        // The tail rounds the same way: 0.25 s at 48000 Hz gives 12000 frames.
        settings.tailFrames = static_cast<std::int64_t>(tailSeconds * rate + 0.5);
        settings.offline = !realtime;
        double processSeconds = 0.0;
        if (!render(*instance, input, points, settings, output, error, &processSeconds))
            return fail(error);
        if (processTime)
            std::printf("process seconds: %s\n", kelvo::numbers::fixed(processSeconds, 6).c_str());
        // The output file is written at the rate actually used, which is the input file's rate
        // when there is one.
        if (!writeAudioFile(outputPath, output, rate, error))
            return fail(error);
    } else if (!inputPath.empty()) {
        return fail("--input needs --output");
    }

    if (!savePath.empty()) {
        // Saving comes after any render and window session, so the saved state includes their
        // changes.
        const auto bytes = instance->save();
        if (!bytes)
            return fail("the plug-in could not save its state");
        std::ofstream f(savePath, std::ios::binary);
        f.write(reinterpret_cast<const char*>(bytes->data()), static_cast<std::streamsize>(bytes->size()));
        // Open and write failures both leave the stream failed and are reported together here.
        if (!f)
            return fail("cannot write " + savePath);
    }
    return 0;
}
