/*
 * Drives a plug-in's embedded X11 editor so its gui can be opened, sized and operated by synthetic
 * input. open checks and creates the gui, applies any scale, sizes the host window from the
 * plug-in's size, routes the plug-in's resize requests to that window, then parents and shows the
 * gui. The input methods move the pointer and press buttons through HostWindow, and pump the
 * HostContext idle loop after each step so the plug-in can handle it. The destructor clears the
 * resize callback before destroying the gui.
 */
#include <kelvo/clap_host/EditorSession.h>

#include <chrono>

namespace kelvo::clap::host {

namespace {
constexpr unsigned int kLeftButton = 1;
constexpr int kInputSettleMs = 30; // time the plug-in gets to take each input step
} // namespace

std::unique_ptr<EditorSession> EditorSession::open(Instance& instance, HostWindow& window, std::string& error,
                                                   double scale)
{
    const auto* gui = instance.extension<PluginGui>(kExtGui);
    if (gui == nullptr) {
        error = "the plug-in has no gui";
        return nullptr;
    }
    const Plugin* p = instance.plugin();
    if (!gui->isApiSupported(p, kWindowApiX11, false)) {
        error = "the plug-in cannot embed an x11 window";
        return nullptr;
    }
    if (!gui->create(p, kWindowApiX11, false)) {
        error = "the plug-in refused to create its gui";
        return nullptr;
    }
    // From here the session owns the gui, so every later failure return destroys it through the
    // destructor.
    std::unique_ptr<EditorSession> session(new EditorSession(instance, window, *gui));
    // A scale of zero or less leaves the plug-in's own scale alone; scale is set before size is
    // read so the first window size reflects it.
    if (scale > 0.0)
        gui->setScale(p, scale);
    const auto [w, h] = session->size();
    // A {0, 0} size means getSize failed, and the window then keeps its opening size.
    if (w > 0 && h > 0)
        window.resize(w, h);
    instance.context().onResizeRequest = [&window](std::uint32_t width, std::uint32_t height) {
        window.resize(width, height);
        return true;
    };
    Window parent{};
    parent.api = kWindowApiX11;
    parent.x11 = window.id();
    if (!gui->setParent(p, &parent)) {
        error = "the plug-in could not embed its gui";
        return nullptr; // the destructor destroys the gui
    }
    gui->show(p);
    return session;
}

EditorSession::~EditorSession()
{
    instance_.context().onResizeRequest = nullptr;
    gui_.destroy(instance_.plugin());
}

std::pair<std::uint32_t, std::uint32_t> EditorSession::size() const
{
    std::uint32_t w = 0, h = 0;
    // Any getSize failure collapses to {0, 0}.
    if (!gui_.getSize(plugin(), &w, &h))
        return {0, 0};
    return {w, h};
}

std::pair<std::uint32_t, std::uint32_t> EditorSession::resize(std::uint32_t width, std::uint32_t height)
{
    // The requested size is only set when the plug-in can resize and adjustSize accepts it,
    // possibly changing it; the window then follows whatever size the plug-in reports, so asking
    // 1000x700 of a fixed 800x600 gui leaves both at 800x600.
    if (gui_.canResize(plugin()) && gui_.adjustSize(plugin(), &width, &height))
        gui_.setSize(plugin(), width, height);
    const auto now = size();
    window_.resize(now.first, now.second);
    return now;
}

void EditorSession::pump(int ms)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The do-while calls idle at least once even when ms is zero or negative.
    do
        instance_.context().idle(5);
    while (std::chrono::steady_clock::now() < until);
}

void EditorSession::press(int x, int y)
{
    window_.movePointer(x, y);
    // Motion and press are pumped separately so the plug-in handles the move before the button
    // goes down.
    pump(kInputSettleMs);
    window_.button(kLeftButton, true);
    pump(kInputSettleMs);
}

void EditorSession::release()
{
    window_.button(kLeftButton, false);
    pump(kInputSettleMs);
}

void EditorSession::drag(int x0, int y0, int x1, int y1, int steps)
{
    press(x0, y0);
    for (int i = 1; i <= steps; ++i) {
        // Integer interpolation lands exactly on (x1, y1) at the last step; from x 0 to 10 in 3
        // steps it visits 3, 6 and 10. With steps of zero or less the loop is skipped and release
        // happens at the start point.
        window_.movePointer(x0 + (x1 - x0) * i / steps, y0 + (y1 - y0) * i / steps);
        pump(kInputSettleMs);
    }
    release();
}

void EditorSession::wheel(int x, int y, int notches)
{
    window_.movePointer(x, y);
    pump(kInputSettleMs);
    window_.wheel(notches);
    pump(kInputSettleMs);
}

} // namespace kelvo::clap::host
