/*
 * Opens a private X connection for the object's lifetime, makes window-manager atoms exist on the
 * server, and keeps X errors from ending the test process.
 */
#include "tests/editor/BareDisplay.h"

#include <X11/Xlib.h>

#include <initializer_list>

namespace kelvo::ui::test {

namespace {

int ignoreError(Display*, XErrorEvent*)
{
    return 0;
}

} // namespace

BareDisplay::BareDisplay() : display(XOpenDisplay(nullptr))
{
    // Set before the null check and process-wide, so it covers every Xlib connection, the
    // framework's included, even when no display opened.
    XSetErrorHandler(ignoreError);
    if (display == nullptr)
        return;
    for (const char* name : {"WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                             "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN"})
        XInternAtom(display, name, False);
    // Waits until the server has handled each intern, so the atoms exist before the constructor
    // returns.
    XSync(display, False);
}

BareDisplay::~BareDisplay()
{
    if (display != nullptr)
        XCloseDisplay(display);
}

} // namespace kelvo::ui::test
