// The gui extension, black-box: kelvo-test.clap's editor opened through
// clap_entry in a host window, worked with XTest input and read back from
// screenshots, on a virtual display of the test process's own.

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <kelvo/clap_host/EditorSession.h>
#include <kelvo/clap_host/HostWindow.h>
#include <kelvo/clap_host/Instance.h>

#include "tests/clap/GuiTestSupport.h"
#include "tests/clap/TestEditorLayout.h"
#include "tests/support/PluginLibraryOnce.h"

namespace kc = kelvo::clap;
namespace kh = kelvo::clap::host;
using Layout = kelvo::clap::test::EditorLayout;
using kelvo::clap::test::coverage;
using kelvo::clap::test::distinctColours;
using kelvo::clap::test::openDescriptors;
using kelvo::clap::test::pngSize;

namespace {

// Plugin id passed to Instance::create to pick the test plug-in out of the library; every rig uses
// it.
constexpr const char* kPluginId = "org.kelvo.test-plugin";
// Gain's parameter id, derived from its text id; gestureOf keeps only events with this id.
const kc::Id kGain = kh::paramIdFromText("gain");
// JUCE's wheel delta for one notch of an X11 wheel
constexpr float kX11NotchDelta = 50.0f / 256.0f;

// Every rig takes its library from this helper, using the KELVO_TEST_PLUGIN path.
kh::PluginLibrary& library()
{
    return kelvo::test::pluginLibrary(KELVO_TEST_PLUGIN);
}

// One instance with a host window beside it; x places the window on the screen.
struct GuiRig {
    // The context is built first because it is declared before instance and window. A failed
    // create or open leaves that pointer null and the reason in error, so callers must check
    // ready() before anything else. The window starts at the layout's smallest editor size.
    explicit GuiRig(kh::HostOptions options = {}, int x = 0) : context(std::move(options))
    {
        instance = kh::Instance::create(library(), context, kPluginId);
        window = kh::HostWindow::open(x, 0, Layout::kMinWidth, Layout::kMinHeight, error);
    }
    bool ready() const { return instance != nullptr && window != nullptr; }
    // Tests reset session before calling this again, so only one editor session exists at a time.
    // The scale is handed to EditorSession::open unchanged.
    bool open(double scale = 0.0)
    {
        session = kh::EditorSession::open(*instance, *window, error, scale);
        return session != nullptr;
    }
    // Looked up afresh on each call; the result can be null, and OffersEmbeddedX11Only asserts it
    // is not.
    const kc::PluginGui* gui() const { return instance->extension<kc::PluginGui>(kc::kExtGui); }
    const kc::Plugin* plugin() const { return instance->plugin(); }

    // Sends one gain value at time 0 through a main-thread flush and discards whatever the plug-in
    // emits in reply.
    void set(double value)
    {
        kh::InputEventList in;
        in.paramValue(0, kGain, value);
        kh::OutputEventList out;
        instance->flush(in, out);
    }
    // Flushes with no input so the plug-in hands back whatever it has queued, such as the gestures
    // the editor produced since the last flush.
    std::vector<kh::OutputEventList::Recorded> flushed()
    {
        kh::OutputEventList out;
        instance->flush(kh::InputEventList{}, out);
        return out.events;
    }
    // the strip's centre line, at a fraction of its width, in window pixels
    std::pair<int, int> stripPoint(double along) const
    {
        // The strip spans the fractions kStripLeft..kStripRight of the current width, so the
        // result follows any resize. For example, along = 0.5 gives the midpoint between left and
        // right. y is always halfway between the strip's top and bottom fractions of the height.
        const auto [w, h] = session->size();
        const double left = w * Layout::kStripLeft, right = w * Layout::kStripRight;
        return {static_cast<int>(std::lround(left + (right - left) * along)),
                static_cast<int>(std::lround(h * (Layout::kStripTop + Layout::kStripBottom) / 2))};
    }

    // Members are destroyed in reverse order, so session goes before window and instance, and
    // context outlives both.
    std::string error;
    kh::HostContext context;
    std::unique_ptr<kh::Instance> instance;
    std::unique_ptr<kh::HostWindow> window;
    std::unique_ptr<kh::EditorSession> session;
};

// events of one parameter as kinds and values, for comparing two deliveries
struct Gesture {
    // Counts of gesture-begin and gesture-end events for gain.
    int begins = 0, ends = 0;
    // Gain values in delivery order; the drag tests check that they never fall.
    std::vector<double> values;
    bool framed = false; // begin first, end last
};
// Events of other parameters are skipped, and event types other than begin, end and value are
// ignored.
Gesture gestureOf(const std::vector<kh::OutputEventList::Recorded>& events)
{
    Gesture g;
    for (const auto& e : events) {
        if (e.paramId != kGain)
            continue;
        if (e.type == kc::kEventParamGestureBegin)
            ++g.begins;
        else if (e.type == kc::kEventParamGestureEnd)
            ++g.ends;
        else if (e.type == kc::kEventParamValue)
            g.values.push_back(e.value);
    }
    // Unlike the counts, this looks at the whole unfiltered list. Take [begin, value, value, end]:
    // framed is true. If any other event comes first or last, framed is false.
    g.framed = !events.empty() && events.front().type == kc::kEventParamGestureBegin
        && events.back().type == kc::kEventParamGestureEnd;
    return g;
}

} // namespace

// ---------------------------------------------------------------------------
// what the gui offers

TEST(ClapGui, OffersEmbeddedX11Only)
{
    REQUIRE_DISPLAY();
    GuiRig rig;
    ASSERT_TRUE(rig.ready()) << rig.error;
    const auto* gui = rig.gui();
    ASSERT_NE(gui, nullptr);
    // Each API and floating pair with whether the plug-in must accept it. Null API names are
    // included so both floating values are covered.
    const struct {
        const char* api;
        bool floating;
        bool supported;
    } apis[] = {
        {"x11", false, true},    {"x11", true, false},    {"wayland", false, false}, {"win32", false, false},
        {"cocoa", false, false}, {nullptr, false, false}, {nullptr, true, false},
    };
    for (const auto& a : apis) {
        SCOPED_TRACE(a.api != nullptr ? a.api : "null");
        EXPECT_EQ(gui->isApiSupported(rig.plugin(), a.api, a.floating), a.supported);
        // An unsupported pair must also be refused by create, not just by the query.
        if (!a.supported) {
            EXPECT_FALSE(gui->create(rig.plugin(), a.api, a.floating));
        }
    }
    const char* api = nullptr;
    bool floating = true;
    ASSERT_TRUE(gui->getPreferredApi(rig.plugin(), &api, &floating));
    EXPECT_STREQ(api, "x11");
    EXPECT_FALSE(floating);

    // Before create there is no editor, so both the size query and embedding must fail.
    std::uint32_t w = 0, h = 0;
    EXPECT_FALSE(gui->getSize(rig.plugin(), &w, &h)) << "no size before create";
    kc::Window parent{};
    parent.api = kc::kWindowApiX11;
    parent.x11 = rig.window->id();
    EXPECT_FALSE(gui->setParent(rig.plugin(), &parent)) << "no embedding before create";

    // The thread is joined at once, so its expectation is recorded before the main-thread create
    // runs.
    std::thread([&] { EXPECT_FALSE(gui->create(rig.plugin(), "x11", false)) << "off the main thread"; }).join();
    ASSERT_TRUE(gui->create(rig.plugin(), "x11", false));
    // With one gui already created, a second create on the same instance must fail.
    EXPECT_FALSE(gui->create(rig.plugin(), "x11", false)) << "one gui at a time";
    std::thread([&] { EXPECT_FALSE(gui->getSize(rig.plugin(), &w, &h)) << "off the main thread"; }).join();
    EXPECT_TRUE(gui->canResize(rig.plugin()));
    kc::GuiResizeHints hints{};
    ASSERT_TRUE(gui->getResizeHints(rig.plugin(), &hints));
    EXPECT_TRUE(hints.canResizeHorizontally);
    EXPECT_TRUE(hints.canResizeVertically);
    EXPECT_TRUE(hints.preserveAspectRatio);
    // 620:400 is also the smallest size, the one the host window opens at.
    EXPECT_EQ(hints.aspectRatioWidth, 620u);
    EXPECT_EQ(hints.aspectRatioHeight, 400u);
    // setParent must refuse a non-X11 API and a zero X11 window id while a gui exists.
    parent.api = kc::kWindowApiWayland;
    EXPECT_FALSE(gui->setParent(rig.plugin(), &parent));
    parent.api = kc::kWindowApiX11;
    parent.x11 = 0;
    EXPECT_FALSE(gui->setParent(rig.plugin(), &parent));
    // No EditorSession owns this gui, so the test must destroy it itself.
    gui->destroy(rig.plugin());
}

TEST(ClapGui, OpensAndClosesRepeatedlyWithTwoInstances)
{
    REQUIRE_DISPLAY();
    // The second window starts at x = 700, to the right of the first 620-pixel-wide one, so the
    // two do not overlap.
    GuiRig a({}, 0), b({}, 700);
    ASSERT_TRUE(a.ready() && b.ready()) << a.error << b.error;
    // Baselines are taken after round 0, so allocations made only on first use do not count as
    // leaks.
    std::size_t descriptorsAfterFirst = 0, hostFdsAfterFirst = 0;
    for (int round = 0; round < 100; ++round) {
        for (GuiRig* rig : {&a, &b}) {
            const auto* gui = rig->gui();
            ASSERT_TRUE(gui->create(rig->plugin(), "x11", false)) << "round " << round;
            kc::Window parent{};
            parent.api = kc::kWindowApiX11;
            parent.x11 = rig->window->id();
            ASSERT_TRUE(gui->setParent(rig->plugin(), &parent)) << "round " << round;
            ASSERT_TRUE(gui->show(rig->plugin()));
            // The wait ends when the host window holds one child; if that has not happened within
            // the timeout, the round fails.
            ASSERT_TRUE(rig->context.idleUntil([&] { return rig->window->childCount() == 1; }, 2000))
                << "round " << round << ": the editor's window is not inside the host's";
            rig->context.idle(1);
            ASSERT_TRUE(gui->hide(rig->plugin()));
        }
        // both open at once, then both closed
        for (GuiRig* rig : {&a, &b}) {
            // Both editors are shown and hidden before either is destroyed, so two guis coexist in
            // every round.
            rig->gui()->destroy(rig->plugin());
            ASSERT_TRUE(rig->context.idleUntil([&] { return rig->window->childCount() == 0; }, 2000))
                << "round " << round << ": the editor's window outlived destroy";
        }
        if (round == 0) {
            descriptorsAfterFirst = openDescriptors();
            hostFdsAfterFirst = a.context.fds.size();
        }
    }
    // After 100 rounds the process and the host must hold exactly the descriptors they held after
    // the first.
    EXPECT_EQ(openDescriptors(), descriptorsAfterFirst) << "descriptors leak with each gui";
    EXPECT_EQ(a.context.fds.size(), hostFdsAfterFirst);
    // After every destroy, each context must still have exactly one registered timer.
    EXPECT_EQ(a.context.timers.size(), 1u);
    EXPECT_EQ(b.context.timers.size(), 1u);
}

// ---------------------------------------------------------------------------
// sizes

TEST(ClapGui, EverySizeGoesThroughTheConstrainer)
{
    REQUIRE_DISPLAY();
    GuiRig rig;
    ASSERT_TRUE(rig.ready()) << rig.error;
    ASSERT_TRUE(rig.open()) << rig.error;
    // The host window starts at 620x400, and a fresh instance has no saved width, so this is the
    // expected size.
    EXPECT_EQ(rig.session->size(), std::make_pair(620u, 400u)) << "a fresh instance opens at the smallest size";
    const auto* gui = rig.gui();
    // The constrainer keeps the 620:400 ratio between 620x400 and 1860x1200. 700x500 is width-led:
    // 700 / 1.55 = 451.6, so 452. 1000x500 is height-led: 500 × 1.55 = 775. 621x2000 gives 621 /
    // 1.55 = 400.6, so 401. 4000x4000 clamps to the maximum, and 0x0 and 100x100 clamp to the
    // minimum.
    const struct {
        std::uint32_t w, h, expectW, expectH;
    } cases[] = {
        {100, 100, 620, 400},     {620, 400, 620, 400},  {700, 500, 700, 452},  {930, 600, 930, 600},
        {4000, 4000, 1860, 1200}, {1000, 500, 775, 500}, {621, 2000, 621, 401}, {0, 0, 620, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        std::uint32_t w = c.w, h = c.h;
        ASSERT_TRUE(gui->adjustSize(rig.plugin(), &w, &h));
        EXPECT_EQ(w, c.expectW);
        EXPECT_EQ(h, c.expectH);
        // set_size takes the proposal as given, and still lands on the allowed size
        ASSERT_TRUE(gui->setSize(rig.plugin(), c.w, c.h));
        EXPECT_EQ(rig.session->size(), std::make_pair(c.expectW, c.expectH));
    }
}

TEST(ClapGui, WidthIsSavedWithTheStateAndReopens)
{
    REQUIRE_DISPLAY();
    std::vector<std::uint8_t> saved;
    {
        GuiRig rig;
        ASSERT_TRUE(rig.ready()) << rig.error;
        ASSERT_TRUE(rig.open()) << rig.error;
        // The width set here must show up in the saved state as an editorWidth attribute.
        ASSERT_TRUE(rig.gui()->setSize(rig.plugin(), 930, 600));
        const auto state = rig.instance->save();
        ASSERT_TRUE(state);
        saved = *state;
        const std::string text(saved.begin(), saved.end());
        std::smatch m;
        ASSERT_TRUE(std::regex_search(text, m, std::regex("editorWidth=\"([0-9]+)\"")));
        EXPECT_EQ(std::stoi(m[1]), 930);

        // The old session goes first, so the reopened editor on the same instance gets its size
        // from the instance alone.
        rig.session.reset();
        ASSERT_TRUE(rig.open()) << rig.error;
        EXPECT_EQ(rig.session->size(), std::make_pair(930u, 600u)) << "the next gui opens where the last one was";
    }
    // A new instance that loads the saved bytes must open at the saved width, 930x600.
    GuiRig fresh;
    ASSERT_TRUE(fresh.ready()) << fresh.error;
    ASSERT_TRUE(fresh.instance->load(saved));
    ASSERT_TRUE(fresh.open()) << fresh.error;
    EXPECT_EQ(fresh.session->size(), std::make_pair(930u, 600u)) << "a reloaded project opens at its width";
}

TEST(ClapGui, ScaleMultipliesThePixelSize)
{
    REQUIRE_DISPLAY();
    GuiRig rig;
    ASSERT_TRUE(rig.ready()) << rig.error;
    ASSERT_TRUE(rig.open()) << rig.error;
    const auto* gui = rig.gui();
    // Zero, negative, NaN and huge factors are all refused.
    for (double bad : {0.0, -1.0, std::nan(""), 1e9})
        EXPECT_FALSE(gui->setScale(rig.plugin(), bad)) << bad;
    const struct {
        double scale;
        std::uint32_t w, h; // at the smallest editor size
    } cases[] = {{2.0, 1240, 800}, {1.5, 930, 600}, {1.0, 620, 400}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scale);
        // Shrinking to 1x1 first clamps the editor to its smallest size, so each case starts from
        // 620x400 in editor units. Scale 2.0 then gives 1240x800 pixels.
        ASSERT_TRUE(gui->setSize(rig.plugin(), 1, 1));
        ASSERT_TRUE(gui->setScale(rig.plugin(), c.scale));
        EXPECT_EQ(rig.session->size(), std::make_pair(c.w, c.h));
        std::uint32_t w = 1, h = 1;
        ASSERT_TRUE(gui->adjustSize(rig.plugin(), &w, &h));
        EXPECT_EQ(std::make_pair(w, h), std::make_pair(c.w, c.h)) << "limits hold in editor units";
        // The host window is brought to the scaled size so that the coverage check compares like
        // with like.
        rig.window->resize(c.w, c.h);
        EXPECT_TRUE(rig.context.idleUntil([&] { return coverage(rig.window->capture()) > 0.99; }, 3000))
            << "the scaled editor does not fill its window";
    }
}

TEST(ClapGui, ResizeCornerAsksTheHostToResize)
{
    REQUIRE_DISPLAY();
    for (const bool accepts : {true, false}) {
        SCOPED_TRACE(accepts ? "a host that accepts" : "a host that refuses");
        GuiRig rig;
        ASSERT_TRUE(rig.ready()) << rig.error;
        ASSERT_TRUE(rig.open()) << rig.error;
        if (!accepts)
            rig.context.onResizeRequest = [](std::uint32_t, std::uint32_t) { return false; };
        rig.session->pump(200);
        // Starts 5 pixels inside the bottom-right corner of the 620x400 editor and drags right and
        // down.
        rig.session->drag(615, 395, 915, 500);
        ASSERT_FALSE(rig.context.resizeRequests.empty()) << "the editor resized itself without telling the host";
        const auto [w, h] = rig.context.resizeRequests.back();
        EXPECT_GT(w, 620u);
        EXPECT_LE(w, 1860u);
        // The requested height must follow the 620:400 aspect from the width, rounded.
        EXPECT_EQ(h, static_cast<std::uint32_t>(std::lround(w / Layout::kAspect)));
        // A refused request must leave editor, window and saved width all at the smallest size.
        const auto expected = accepts ? std::make_pair(w, h) : std::make_pair(620u, 400u);
        EXPECT_EQ(rig.session->size(), expected);
        EXPECT_EQ(rig.window->width(), expected.first) << "the host window follows what the host accepted";
        const auto state = rig.instance->save();
        ASSERT_TRUE(state);
        EXPECT_NE(
            std::string(state->begin(), state->end()).find("editorWidth=\"" + std::to_string(expected.first) + "\""),
            std::string::npos);
    }
}

TEST(ClapGui, HostsMayOrderTheCallsDifferently)
{
    REQUIRE_DISPLAY();
    GuiRig rig;
    ASSERT_TRUE(rig.ready()) << rig.error;
    std::string error;
    // A second host window at x = 700, used later to move the editor out of the first.
    auto second = kh::HostWindow::open(700, 0, 620, 400, error);
    ASSERT_NE(second, nullptr) << error;
    const auto* gui = rig.gui();
    const auto* p = rig.plugin();
    const auto embedIn = [&](const kh::HostWindow& w) {
        kc::Window parent{};
        parent.api = kc::kWindowApiX11;
        parent.x11 = w.id();
        return gui->setParent(p, &parent);
    };
    // Waits until the window has exactly n shown children, or the timeout runs out.
    const auto shown = [&](const kh::HostWindow& w, std::size_t n) {
        return rig.context.idleUntil([&] { return w.shownChildCount() == n; }, 2000);
    };

    ASSERT_TRUE(gui->create(p, "x11", false));
    // a size known from the last session, set before the window exists
    ASSERT_TRUE(gui->setSize(p, 930, 600));
    rig.window->resize(930, 600);
    ASSERT_TRUE(embedIn(*rig.window));
    // show has not been called, yet the embedded editor must be visible.
    EXPECT_TRUE(shown(*rig.window, 1)) << "a host that never calls show sees nothing";
    EXPECT_TRUE(rig.context.idleUntil([&] { return coverage(rig.window->capture()) > 0.99; }, 3000))
        << "the size set before embedding is not the window's";

    ASSERT_TRUE(gui->hide(p));
    EXPECT_TRUE(shown(*rig.window, 0));
    ASSERT_TRUE(gui->show(p));
    EXPECT_TRUE(shown(*rig.window, 1));

    // moved to another host window (a host re-docking its plug-in windows)
    ASSERT_TRUE(embedIn(*second));
    EXPECT_TRUE(rig.context.idleUntil([&] { return rig.window->childCount() == 0; }, 2000));
    EXPECT_TRUE(shown(*second, 1));
    gui->destroy(p);
    EXPECT_TRUE(rig.context.idleUntil([&] { return second->childCount() == 0; }, 2000));
}

// ---------------------------------------------------------------------------
// parameters between editor and host

TEST(ClapGui, DragReachesTheHostAsOneGesture)
{
    REQUIRE_DISPLAY();
    for (const bool throughProcess : {false, true}) {
        SCOPED_TRACE(throughProcess ? "while processing" : "from the main thread");
        GuiRig rig;
        ASSERT_TRUE(rig.ready()) << rig.error;
        ASSERT_TRUE(rig.open()) << rig.error;
        rig.set(0.0);
        if (throughProcess) {
            // Once activated, the editor's events come out through process() instead of the
            // main-thread flush.
            ASSERT_TRUE(rig.instance->activate(48000, 1, 512));
        }
        rig.session->pump(100);
        // The baseline is taken after pumping, so only flush requests caused by the drag count.
        const int flushesBefore = rig.context.flushRequests;
        const auto [x0, y] = rig.stripPoint(0.2);
        // Only the x coordinate is used; the drag stays on one horizontal line.
        const auto [x1, unused] = rig.stripPoint(0.8);
        rig.session->drag(x0, y, x1, y);
        EXPECT_GT(rig.context.flushRequests, flushesBefore) << "the host was not asked to flush";

        std::vector<kh::OutputEventList::Recorded> events;
        if (throughProcess) {
            kh::BlockBuffers b(2, 2, 64);
            kh::OutputEventList out;
            rig.instance->process(b.makeProcess(64, kh::InputEventList{}, out));
            events = out.events;
            kh::OutputEventList again;
            // A second process block with no new input must carry none of the drag's events again.
            rig.instance->process(b.makeProcess(64, kh::InputEventList{}, again));
            EXPECT_TRUE(again.events.empty()) << "events are delivered once";
        } else {
            events = rig.flushed();
        }
        const auto g = gestureOf(events);
        EXPECT_TRUE(g.framed);
        EXPECT_EQ(g.begins, 1);
        EXPECT_EQ(g.ends, 1);
        // At least three values: the start, one or more moves, and the end.
        ASSERT_GE(g.values.size(), 3u);
        for (std::size_t i = 1; i < g.values.size(); ++i)
            EXPECT_GE(g.values[i], g.values[i - 1]) << "values fall during a rightward drag";
        // The press lands at 0.2 of the strip and the release at 0.8, so the first and last values
        // must match those fractions to within 0.01.
        EXPECT_NEAR(g.values.front(), 0.2, 0.01);
        EXPECT_NEAR(g.values.back(), 0.8, 0.01);
        // After the gesture, the instance's own value must equal the last value delivered to the
        // host.
        EXPECT_EQ(rig.instance->value(kGain).value_or(-1.0), g.values.back());
    }
}

TEST(ClapGui, ClosingDuringADragEndsTheGesture)
{
    REQUIRE_DISPLAY();
    GuiRig rig;
    ASSERT_TRUE(rig.ready()) << rig.error;
    ASSERT_TRUE(rig.open()) << rig.error;
    rig.session->pump(100);
    const auto [x0, y] = rig.stripPoint(0.3);
    // The button is pressed and the pointer moved 40 pixels, but never released while the editor
    // exists.
    rig.session->press(x0, y);
    rig.window->movePointer(x0 + 40, y);
    rig.session->pump(60);
    // Destroying the session mid-drag must itself queue the gesture end. flushed() is read before
    // the button is released, so the release cannot supply it.
    rig.session.reset(); // the host closes the editor with the button still down
    const auto g = gestureOf(rig.flushed());
    // The release reaches a window with no editor in it and must not start another gesture.
    rig.window->button(1, false);
    rig.context.idle(20);
    EXPECT_EQ(g.begins, 1);
    EXPECT_EQ(g.ends, 1) << "the host's automation stays touched";
    EXPECT_TRUE(g.framed);

    // the next editor's gestures stand on their own
    ASSERT_TRUE(rig.open()) << rig.error;
    rig.session->pump(100);
    const auto [x1, y1] = rig.stripPoint(0.5);
    rig.session->drag(x1, y1, x1 + 30, y1);
    const auto next = gestureOf(rig.flushed());
    EXPECT_EQ(next.begins, 1);
    EXPECT_EQ(next.ends, 1);
}

TEST(ClapGui, WheelNotchMovesByOneStep)
{
    REQUIRE_DISPLAY();
    GuiRig rig;
    ASSERT_TRUE(rig.ready()) << rig.error;
    ASSERT_TRUE(rig.open()) << rig.error;
    // Starting in the middle of the range leaves room for one step up and two steps down.
    rig.set(0.5);
    rig.session->pump(100);
    const auto [x, y] = rig.stripPoint(0.5);
    for (const int notches : {1, -1, -1}) {
        SCOPED_TRACE(notches);
        const double before = rig.instance->value(kGain).value_or(-1.0);
        // Each scroll is one separate gesture. A notch moves gain by 50/256 of a wheel unit times
        // kWheelStep, upward for positive notches and downward for negative ones.
        rig.session->wheel(x, y, notches);
        const auto g = gestureOf(rig.flushed());
        EXPECT_EQ(g.begins, 1);
        EXPECT_EQ(g.ends, 1);
        EXPECT_NEAR(rig.instance->value(kGain).value_or(-1.0) - before, notches * kX11NotchDelta * Layout::kWheelStep,
                    1e-6);
    }
}

TEST(ClapGui, HostChangesRepaintTheEditor)
{
    REQUIRE_DISPLAY();
    for (const bool throughProcess : {false, true}) {
        SCOPED_TRACE(throughProcess ? "automation while processing" : "a change on the main thread");
        GuiRig rig;
        ASSERT_TRUE(rig.ready()) << rig.error;
        ASSERT_TRUE(rig.open()) << rig.error;
        rig.set(0.2);
        if (throughProcess) {
            ASSERT_TRUE(rig.instance->activate(48000, 1, 512));
        }
        // One sample point near the strip's left end and one at its middle. At gain 0.2 they
        // differ; once the fill passes the middle, they match.
        const auto [leftX, y] = rig.stripPoint(0.02);
        const auto [midX, unused] = rig.stripPoint(0.5);
        const auto filled = [&](const kh::Image& i) { return i.at(midX, y) == i.at(leftX, y); };
        // Waiting for full coverage ensures the before image shows a painted editor and not the
        // empty window.
        ASSERT_TRUE(rig.context.idleUntil([&] { return coverage(rig.window->capture()) > 0.99; }, 3000));
        const auto before = rig.window->capture();
        EXPECT_FALSE(filled(before));

        if (throughProcess) {
            kh::BlockBuffers b(2, 2, 64);
            kh::InputEventList in;
            // The change arrives at sample 10 of a 64-sample block, so it comes through the audio
            // path rather than a main-thread flush.
            in.paramValue(10, kGain, 0.8);
            kh::OutputEventList out;
            rig.instance->process(b.makeProcess(64, in, out));
        } else {
            rig.set(0.8);
        }
        EXPECT_TRUE(rig.context.idleUntil([&] { return filled(rig.window->capture()); }, 3000))
            << "the editor did not repaint";
        // Besides the fill test, the whole picture must differ from the one taken before.
        EXPECT_NE(rig.window->capture().pixels, before.pixels);
    }
}

// ---------------------------------------------------------------------------
// screenshots

TEST(ClapGui, ScreenshotShowsTheWholeEditor)
{
    REQUIRE_DISPLAY();
    GuiRig rig;
    ASSERT_TRUE(rig.ready()) << rig.error;
    ASSERT_TRUE(rig.open()) << rig.error;
    for (const auto& [w, h] : {std::make_pair(620u, 400u), std::make_pair(930u, 600u)}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        // resize returns the size the editor actually took; both sizes here have the allowed
        // aspect, so they come back unchanged.
        EXPECT_EQ(rig.session->resize(w, h), std::make_pair(w, h));
        ASSERT_TRUE(rig.context.idleUntil([&] { return coverage(rig.window->capture()) > 0.99; }, 3000))
            << "the editor does not cover the window";
        const auto image = rig.window->capture();
        EXPECT_EQ(image.width, w);
        EXPECT_EQ(image.height, h);
        // At least three distinct colours, so a window filled with a single colour fails.
        EXPECT_GE(distinctColours(image), 3u) << "the editor shows one flat colour";

        const std::string path = testing::TempDir() + "kelvo-gui-shot.png";
        std::string error;
        ASSERT_TRUE(kh::writePng(image, path, error)) << error;
        // The PNG header must report the same size as the captured image.
        EXPECT_EQ(pngSize(path), std::make_pair(w, h));
        std::remove(path.c_str());
    }
}

// ---------------------------------------------------------------------------
// hosts that cannot run an editor

TEST(ClapGui, HostsWithoutATimerGetNoGui)
{
    REQUIRE_DISPLAY();
    // Each host leaves out an extension or offers an incomplete one, with whether the editor may
    // still be created.
    const struct {
        const char* name;
        std::set<std::string> withheld, incomplete;
        bool created;
    } hosts[] = {
        {"no timer support", {kc::kExtTimerSupport}, {}, false},
        {"timer support without unregister", {}, {kc::kExtTimerSupport}, false},
        {"timer but no descriptors", {kc::kExtPosixFdSupport}, {}, true},
    };
    for (const auto& host : hosts) {
        SCOPED_TRACE(host.name);
        kh::HostOptions options;
        options.withheld = host.withheld;
        options.incomplete = host.incomplete;
        GuiRig rig(options);
        ASSERT_TRUE(rig.ready()) << rig.error;
        const std::size_t logsBefore = rig.context.logs.size();
        EXPECT_EQ(rig.open(), host.created) << rig.error;
        if (!host.created) {
            // Refusing must add exactly one log entry, and that entry must name the timer-support
            // extension.
            ASSERT_EQ(rig.context.logs.size(), logsBefore + 1);
            EXPECT_NE(rig.context.logs.back().second.find("clap.timer-support"), std::string::npos);
            std::uint32_t w = 0, h = 0;
            // A refused create leaves no gui behind, so size queries still fail.
            EXPECT_FALSE(rig.gui()->getSize(rig.plugin(), &w, &h));
            continue;
        }
        // Without descriptor support the editor is still created and must paint.
        EXPECT_TRUE(rig.context.idleUntil([&] { return coverage(rig.window->capture()) > 0.99; }, 3000))
            << "the editor never painted: the message loop is not run";
    }
}

// ---------------------------------------------------------------------------
// the host tool's window mode

namespace {

struct ToolRun {
    int status;
    std::string output;
};
ToolRun runTool(const std::string& arguments)
{
    // 2>&1 folds stderr into the captured output, where the complaint checks look for their
    // messages.
    const std::string command = std::string(KELVO_CLAP_HOST_TOOL) + " " + KELVO_TEST_PLUGIN + " " + arguments + " 2>&1";
    // The status stays -1 if popen fails, and the tests treat that as failure.
    ToolRun run{-1, {}};
    if (FILE* p = popen(command.c_str(), "r")) {
        char buffer[512];
        // Output is appended in chunks of at most 511 characters, so a long line arrives in pieces
        // but stays intact.
        while (std::fgets(buffer, sizeof buffer, p) != nullptr)
            run.output += buffer;
        // pclose returns the command's wait status, which is zero only after a clean exit.
        run.status = pclose(p);
    }
    return run;
}

} // namespace

TEST(ClapHostWindowMode, ResizesDragsAndPhotographsTheEditor)
{
    REQUIRE_DISPLAY();
    const std::string shot = testing::TempDir() + "kelvo-tool-shot.png";
    const std::string state = testing::TempDir() + "kelvo-tool-state.bin";
    // A 930x700 request comes back as 930x600 because 930 / 1.55 = 600; the screenshot and the
    // saved editorWidth must match it.
    const auto run = runTool("--resize 930x700 --drag 150,300,700,300 --wheel 400,300,-2 --screenshot " + shot
                             + " --save-state " + state);
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("window 930x600"), std::string::npos) << run.output;
    EXPECT_EQ(pngSize(shot), std::make_pair(930u, 600u));
    std::ifstream f(state, std::ios::binary);
    const std::string saved((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    EXPECT_NE(saved.find("editorWidth=\"930\""), std::string::npos);
    std::smatch gain;
    // The saved gain value is parsed from the state so that it can be compared with the requested
    // input.
    ASSERT_TRUE(std::regex_search(saved, gain, std::regex("id=\"gain\" value=\"([0-9.]+)\"")));
    // dragged to about 0.82 of the strip, then two notches down
    EXPECT_NEAR(std::stod(gain[1]),
                (700.0 / 930.0 - Layout::kStripLeft) / (Layout::kStripRight - Layout::kStripLeft)
                    - 2 * kX11NotchDelta * Layout::kWheelStep,
                0.01);
    std::remove(shot.c_str());
    std::remove(state.c_str());
}

TEST(ClapHostWindowMode, MalformedActionsAreRefused)
{
    // Each case gives one malformed option and the message the tool must print for it. Unlike the
    // tests above, this one does not require a display.
    const struct {
        const char* arguments;
        const char* complaint;
    } cases[] = {
        {"--drag 1,2,3", "--drag needs X0,Y0,X1,Y1"},         {"--wheel 1,2,x", "--wheel needs X,Y,NOTCHES"},
        {"--resize 0x400", "--resize needs a positive size"}, {"--resize 930", "--resize needs WIDTHxHEIGHT"},
        {"--run -5", "--run needs a time of 0 ms or more"},   {"--screenshot", "--screenshot needs FILE.png"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const auto run = runTool(c.arguments);
        // A malformed option must give a nonzero exit status as well as the message.
        EXPECT_NE(run.status, 0);
        EXPECT_NE(run.output.find(c.complaint), std::string::npos) << run.output;
    }
}
