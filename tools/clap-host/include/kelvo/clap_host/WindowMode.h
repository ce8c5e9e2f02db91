#pragma once
// The host tool's window mode: the plug-in's editor in a window on the current
// X display, worked through a list of actions given on the command line.

#include <string>
#include <vector>

#include "tools/clap-host/include/kelvo/clap_host/Instance.h"

namespace kelvo::clap::host {

struct WindowAction {
    enum class Kind { run, drag, wheel, resize, screenshot };
    Kind kind = Kind::run;
    std::vector<int> numbers; // run: ms; drag: x0 y0 x1 y1; wheel: x y notches; resize: width height
    std::string path; // screenshot
};

// option is one of --run, --drag, --wheel, --resize, --screenshot; false with a
// message when the value does not fit it. Sets isAction false for other options.
bool parseWindowAction(const std::string& option, const char* value, bool& isAction, WindowAction& out,
                       std::string& error);

// Opens the editor, serves the host callbacks for a first paint, then performs
// the actions in order; scale 0 leaves the scale to the plug-in.
bool runWindow(Instance& instance, const std::vector<WindowAction>& actions, double scale, std::string& error);

} // namespace kelvo::clap::host
