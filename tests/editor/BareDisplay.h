#pragma once

// A bare virtual display has no window manager, so the window-manager atoms
// that the framework only looks up (and then sets as window properties) do not
// exist yet, and setting them fails the connection. This makes them, on a
// connection held open while the object lives so that the server keeps them;
// make one before the framework opens its own connection.
//
// A plug-in's framework leaves X error handling to its host (it installs its
// own handler only in stand-alone applications), and Xlib's default handler
// ends the process. Errors are normal where other clients share the display:
// a window that another test process focused can be gone by the time the
// framework asks about it. Like a host, this installs a handler that ignores
// them.

struct _XDisplay;

namespace kelvo::ui::test {

class BareDisplay {
public:
    BareDisplay();
    ~BareDisplay();

    BareDisplay(const BareDisplay&) = delete;
    BareDisplay& operator=(const BareDisplay&) = delete;

private:
    _XDisplay* display;
};

} // namespace kelvo::ui::test
