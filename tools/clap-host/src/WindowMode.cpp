/*
 * Parses the window-mode command-line actions and plays them against a plug-in's editor shown in a
 * host window. parseWindowAction matches an option against a table of forms, each giving the
 * separator and number of integers it takes, and fills a WindowAction. runWindow opens a 620 by
 * 400 window, starts an EditorSession on it, serves the plug-in for a first paint, then runs the
 * actions in the order given.
 */
#include <kelvo/clap_host/WindowMode.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include <kelvo/clap_host/EditorSession.h>
#include <kelvo/clap_host/HostWindow.h>

namespace kelvo::clap::host {

namespace {

// Milliseconds the plug-in is served after opening and after each resize, before the next action.
constexpr int kFirstPaintMs = 300;

// "a,b,c" or "WxH": exactly count integers
bool parseNumbers(const std::string& text, char separator, std::size_t count, std::vector<int>& out)
{
    out.clear();
    std::stringstream in(text);
    std::string part;
    while (std::getline(in, part, separator)) {
        char* end = nullptr;
        const long v = std::strtol(part.c_str(), &end, 10);
        // Empty parts, trailing characters and values outside ±100000 fail. getline yields no part
        // after a trailing separator, so "1,2," still counts as two numbers.
        if (part.empty() || *end != '\0' || v < -100000 || v > 100000)
            return false;
        out.push_back(static_cast<int>(v));
    }
    return out.size() == count;
}

} // namespace

bool parseWindowAction(const std::string& option, const char* value, bool& isAction, WindowAction& out,
                       std::string& error)
{
    struct Form {
        const char* option;
        WindowAction::Kind kind;
        char separator;
        std::size_t count;
        const char* shape;
    };
    static const Form forms[] = {
        {"--run", WindowAction::Kind::run, ',', 1, "MS"},
        {"--drag", WindowAction::Kind::drag, ',', 4, "X0,Y0,X1,Y1"},
        {"--wheel", WindowAction::Kind::wheel, ',', 3, "X,Y,NOTCHES"},
        {"--resize", WindowAction::Kind::resize, 'x', 2, "WIDTHxHEIGHT"},
        {"--screenshot", WindowAction::Kind::screenshot, 0, 0, "FILE.png"},
    };
    // Options not in the table leave isAction false and return true, so the caller can try its own
    // options.
    isAction = false;
    const auto refuse = [&](const std::string& why) {
        error = option + " needs " + why;
        return false;
    };
    for (const auto& f : forms) {
        if (option != f.option)
            continue;
        isAction = true;
        out = {};
        out.kind = f.kind;
        // A screenshot needs only a non-empty path, while every other form needs exactly count
        // integers; a missing (null) value fails all forms.
        const bool ok = value != nullptr
            && (f.kind == WindowAction::Kind::screenshot ? *value != '\0'
                                                         : parseNumbers(value, f.separator, f.count, out.numbers));
        if (!ok)
            return refuse(f.shape);
        // out.numbers is filled at this point, so indexing it is within the count checked above.
        if (f.kind == WindowAction::Kind::run && out.numbers[0] < 0)
            return refuse("a time of 0 ms or more");
        if (f.kind == WindowAction::Kind::resize && (out.numbers[0] <= 0 || out.numbers[1] <= 0))
            return refuse("a positive size");
        if (f.kind == WindowAction::Kind::screenshot)
            out.path = value;
        return true;
    }
    return true;
}

bool runWindow(Instance& instance, const std::vector<WindowAction>& actions, double scale, std::string& error)
{
    auto window = HostWindow::open(0, 0, 620, 400, error);
    if (window == nullptr)
        return false;
    auto session = EditorSession::open(instance, *window, error, scale);
    if (session == nullptr) {
        // When the editor session cannot open, the plug-in's collected log lines are printed to
        // stderr alongside the error.
        for (const auto& [severity, line] : instance.context().logs)
            std::fprintf(stderr, "plug-in log (%d): %s\n", severity, line.c_str());
        return false;
    }
    session->pump(kFirstPaintMs);
    for (const auto& a : actions) {
        const auto& n = a.numbers;
        switch (a.kind) {
        case WindowAction::Kind::run:
            session->pump(n[0]);
            break;
        case WindowAction::Kind::drag:
            session->drag(n[0], n[1], n[2], n[3]);
            break;
        case WindowAction::Kind::wheel:
            session->wheel(n[0], n[1], n[2]);
            break;
        case WindowAction::Kind::resize: {
            // The size the session ends up with can differ from the one asked for, so it is
            // printed, and the plug-in is served again before the next action.
            const auto [w, h] = session->resize(static_cast<std::uint32_t>(n[0]), static_cast<std::uint32_t>(n[1]));
            std::printf("window %ux%u\n", w, h);
            session->pump(kFirstPaintMs);
            break;
        }
        case WindowAction::Kind::screenshot:
            // A failed screenshot ends the run, and the remaining actions are skipped.
            if (!writePng(window->capture(), a.path, error))
                return false;
            break;
        }
    }
    return true;
}

} // namespace kelvo::clap::host
