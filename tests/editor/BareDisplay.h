#pragma once

// A bare virtual display has no window manager, so the window-manager atoms
// that the framework only looks up (and then sets as window properties) do not
// exist yet, and setting them fails the connection. This makes them, on a
// connection held open while the object lives so that the server keeps them;
// make one before the framework opens its own connection.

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
