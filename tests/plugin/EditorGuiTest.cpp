// kelvo's own editor through the gui extension, black-box: kelvo.clap opened
// through clap_entry, its editor embedded in a host window on a display of the
// test process's own, worked with XTest input aimed by the canvas's layout
// table, and read back from screenshots.

#include <chrono>
#include <cmath>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <kelvo/clap_host/EditorSession.h>
#include <kelvo/clap_host/HostWindow.h>
#include <kelvo/clap_host/Instance.h>

#include "tests/clap/GuiTestSupport.h"
#include "tests/plugin/PluginTestSupport.h"
#include "ui/editor/EditorCanvasLayout.h"

namespace {

using namespace plugintest;
namespace kt = kelvo::clap::test;
using Events = std::vector<kh::OutputEventList::Recorded>;
using Size = std::pair<std::uint32_t, std::uint32_t>;

// The layout table's units: scale() divides the editor's width by this, so 930 pixels wide gives
// 1.5 pixels a unit.
constexpr double kCanvasWidth = 620.0;
constexpr double kKnobDragRange = 140.0; // canvas units for a knob's whole range
// A notch is expected to move a value by 0.15 · 50 / 256 = 0.029296875.
constexpr double kWheelFactor = 0.15; // the wheel law's factor without shift
constexpr double kX11NotchDelta = 50.0 / 256.0; // the framework's wheel delta for one X11 notch

// One kelvo instance with a host window beside it; x places the window on the screen.
struct EditorRig {
    // Opens a 620 × 400 host window at (x, 0). Failures land in error, and ready() reports whether
    // both the instance and the window exist.
    explicit EditorRig(int x = 0) { window = kh::HostWindow::open(x, 0, 620, 400, error); }
    bool ready() const { return rig.instance != nullptr && window != nullptr; }
    bool open()
    {
        // Embeds an editor for the rig's instance in the window. Resetting session closes that
        // editor, and open() can then be called again on the same instance.
        session = kh::EditorSession::open(*rig.instance, *window, error);
        return session != nullptr;
    }
    const kc::PluginGui* gui() const { return rig.instance->extension<kc::PluginGui>(kc::kExtGui); }
    const kc::Plugin* plugin() const { return rig.instance->plugin(); }
    kh::HostContext& context() { return rig.context; }

    // Sends one value event at time 0 through a flush, the main-thread path, and drops whatever
    // the plug-in sends back.
    void set(const char* id, double value)
    {
        kh::InputEventList in;
        in.paramValue(0, idOf(id), value);
        kh::OutputEventList out;
        rig.instance->flush(in, out);
    }
    // A parameter with no value reads as −1.
    double value(const char* id) const { return rig.instance->value(idOf(id)).value_or(-1.0); }
    Events flushed()
    {
        // An empty flush collects what the plug-in has queued, such as the editor's gesture and
        // value events.
        kh::OutputEventList out;
        rig.instance->flush(kh::InputEventList{}, out);
        return out.events;
    }
    // window pixels per canvas unit at the editor's present width
    double scale() const { return session->size().first / kCanvasWidth; }
    // the centre of a knob's bounds, tilted as the canvas tilts it, in window pixels
    std::pair<int, int> knobCentre(const char* id) const
    {
        // Rotates the bounds' centre about the knob's pivot by its tilt, then scales to pixels.
        // For example, at 90 degrees an offset of (10, 0) from the pivot becomes (0, 10).
        const auto* place = kelvo::ui::knobPlace(id);
        // An unknown id fails the test and gives (0, 0) instead of dereferencing null.
        EXPECT_NE(place, nullptr) << id;
        if (place == nullptr)
            return {0, 0};
        const double cx = place->x + place->width / 2.0 - place->pivotX;
        const double cy = place->y + place->height / 2.0 - place->pivotY;
        const double a = place->tiltDegrees * M_PI / 180.0;
        const double x = place->pivotX + cx * std::cos(a) - cy * std::sin(a);
        const double y = place->pivotY + cx * std::sin(a) + cy * std::cos(a);
        return {static_cast<int>(std::lround(x * scale())), static_cast<int>(std::lround(y * scale()))};
    }
    bool painted()
    {
        // Idles the host until at least 99 % of a capture counts as covered, giving up after 3000.
        return context().idleUntil([&] { return kt::coverage(window->capture()) > 0.99; }, 3000);
    }

    // Members are destroyed in reverse order, so the editor session goes before the window and the
    // window before the instance's rig.
    std::string error;
    Rig rig;
    std::unique_ptr<kh::HostWindow> window;
    std::unique_ptr<kh::EditorSession> session;
};

// One parameter's events as the host saw them.
struct Gesture {
    int begins = 0, ends = 0;
    std::vector<double> values;
    // false when the parameter has no events at all.
    bool framed = false; // its begin first, its end last
};
Gesture gestureOf(const Events& events, const char* id)
{
    Gesture g;
    std::vector<std::uint16_t> kinds;
    for (const auto& e : events) {
        if (e.paramId != idOf(id))
            continue;
        // kinds records every event type of the parameter, including those not counted below, so
        // that framed sees the true first and last.
        kinds.push_back(e.type);
        if (e.type == kc::kEventParamGestureBegin)
            ++g.begins;
        else if (e.type == kc::kEventParamGestureEnd)
            ++g.ends;
        else if (e.type == kc::kEventParamValue)
            g.values.push_back(e.value);
    }
    g.framed =
        !kinds.empty() && kinds.front() == kc::kEventParamGestureBegin && kinds.back() == kc::kEventParamGestureEnd;
    return g;
}

std::string savedText(const kh::Instance& instance)
{
    const auto state = instance.save();
    // An empty string when save gives nothing, so the regex search in the caller fails instead of
    // reading a missing state.
    return state ? std::string(state->begin(), state->end()) : std::string();
}

} // namespace

// ---------------------------------------------------------------------------
// life cycle

TEST(KelvoGui, OpensAndClosesRepeatedlyWithTwoInstances)
{
    REQUIRE_DISPLAY();
    // Two instances whose windows, 620 wide, sit at x 0 and 700 and so do not overlap.
    EditorRig a(0), b(700);
    ASSERT_TRUE(a.ready() && b.ready()) << a.error << b.error;
    // kelvo's editor takes about 0.2 s to open (the adapter's own 100 rounds run
    // against the test plug-in), so fewer rounds here keep the test to seconds
    constexpr int kRounds = 10;
    // The baselines are taken after the first round, so one-time setup is not counted as a leak.
    std::size_t descriptorsAfterFirst = 0, hostFdsAfterFirst = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int round = 0; round < kRounds; ++round) {
        for (EditorRig* rig : {&a, &b}) {
            const auto* gui = rig->gui();
            // Creates an embedded X11 editor (not floating), parents it to the host window's id
            // and shows it, then waits until the host window has exactly one shown child.
            ASSERT_TRUE(gui->create(rig->plugin(), "x11", false)) << "round " << round;
            kc::Window parent{};
            parent.api = kc::kWindowApiX11;
            parent.x11 = rig->window->id();
            ASSERT_TRUE(gui->setParent(rig->plugin(), &parent)) << "round " << round;
            ASSERT_TRUE(gui->show(rig->plugin()));
            ASSERT_TRUE(rig->context().idleUntil([&] { return rig->window->shownChildCount() == 1; }, 2000))
                << "round " << round << ": the editor's window is not shown inside the host's";
            // One more idle pass lets the shown editor run before it is hidden.
            rig->context().idle(1);
            ASSERT_TRUE(gui->hide(rig->plugin()));
        }
        // both open at once, then both closed
        for (EditorRig* rig : {&a, &b}) {
            rig->gui()->destroy(rig->plugin());
            ASSERT_TRUE(rig->context().idleUntil([&] { return rig->window->childCount() == 0; }, 2000))
                << "round " << round << ": the editor's window outlived destroy";
        }
        if (round == 0) {
            descriptorsAfterFirst = kt::openDescriptors();
            hostFdsAfterFirst = a.context().fds.size() + b.context().fds.size();
        }
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("%d rounds of two editors: %.0f ms, %.1f ms an editor\n", kRounds, ms, ms / (2 * kRounds));
    EXPECT_EQ(kt::openDescriptors(), descriptorsAfterFirst) << "descriptors leak with each editor";
    EXPECT_EQ(a.context().fds.size() + b.context().fds.size(), hostFdsAfterFirst) << "descriptors pile up in the host";
    // After the last destroy each host context is expected to hold exactly one timer.
    for (EditorRig* rig : {&a, &b})
        EXPECT_EQ(rig->context().timers.size(), 1u) << "timers outlive their editor";
    // both instances still work after it all
    ASSERT_TRUE(a.open()) << a.error;
    EXPECT_TRUE(a.painted());
}

// ---------------------------------------------------------------------------
// sizes

TEST(KelvoGui, EverySizeLandsOnAnAllowedSize)
{
    REQUIRE_DISPLAY();
    EditorRig rig;
    ASSERT_TRUE(rig.ready()) << rig.error;
    ASSERT_TRUE(rig.open()) << rig.error;
    // Each row gives a proposal and the size it must become. The height follows the width at 400 /
    // 620 (700 gives 451.6, rounded to 452), and the width is held between 620 and 1860 (4000
    // becomes 1860 × 1200).
    EXPECT_EQ(rig.session->size(), Size(620, 400)) << "a fresh instance opens at the smallest size";
    const struct {
        std::uint32_t w, h, expectW, expectH;
    } cases[] = {
        {100, 100, 620, 400}, {620, 400, 620, 400},     {700, 500, 700, 452},
        {930, 600, 930, 600}, {4000, 4000, 1860, 1200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        std::uint32_t w = c.w, h = c.h;
        ASSERT_TRUE(rig.gui()->adjustSize(rig.plugin(), &w, &h));
        EXPECT_EQ(Size(w, h), Size(c.expectW, c.expectH));
        // setSize gets the raw proposal, yet the session must report the adjusted size.
        ASSERT_TRUE(rig.gui()->setSize(rig.plugin(), c.w, c.h)) << "set_size takes the proposal unadjusted";
        EXPECT_EQ(rig.session->size(), Size(c.expectW, c.expectH));
        // The host window follows the editor's size before the check that the editor fills it.
        rig.window->resize(c.expectW, c.expectH);
        EXPECT_TRUE(rig.painted()) << "the editor does not fill the window at its size";
    }
}

TEST(KelvoGui, WidthIsSavedWithTheStateAndReopens)
{
    REQUIRE_DISPLAY();
    std::vector<std::uint8_t> saved;
    {
        EditorRig rig;
        ASSERT_TRUE(rig.ready()) << rig.error;
        ASSERT_TRUE(rig.open()) << rig.error;
        ASSERT_TRUE(rig.gui()->setSize(rig.plugin(), 930, 600));
        const std::string text = savedText(*rig.rig.instance);
        std::smatch m;
        // The width is read from the saved text as the digits of an editorWidth attribute.
        ASSERT_TRUE(std::regex_search(text, m, std::regex("editorWidth=\"([0-9]+)\""))) << text;
        EXPECT_EQ(std::stoi(m[1]), 930);
        saved = *rig.rig.instance->save();

        // Closing and reopening on the same instance must keep the width without a save.
        rig.session.reset();
        ASSERT_TRUE(rig.open()) << rig.error;
        EXPECT_EQ(rig.session->size(), Size(930, 600)) << "the next editor opens where the last one was";
    }
    EditorRig fresh;
    ASSERT_TRUE(fresh.ready()) << fresh.error;
    // A new instance that loads the saved bytes must open at the saved width.
    ASSERT_TRUE(fresh.rig.instance->load(saved));
    ASSERT_TRUE(fresh.open()) << fresh.error;
    EXPECT_EQ(fresh.session->size(), Size(930, 600)) << "a reloaded project opens at its width";
}

// ---------------------------------------------------------------------------
// parameters between the editor and the host

TEST(KelvoGui, KnobDragReachesTheHostAsOneGesture)
{
    REQUIRE_DISPLAY();
    // 56 canvas units of a 140-unit range is 0.4, so the drag should end near 0.2 + 0.4 = 0.6.
    constexpr double kFrom = 0.2, kUp = 56.0; // canvas units upwards: 0.4 of the range
    const struct {
        std::uint32_t width;
        bool throughProcess;
    } cases[] = {{620, false}, {620, true}, {930, false}, {930, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + (c.throughProcess ? " wide, while processing" : " wide, idle"));
        EditorRig rig;
        ASSERT_TRUE(rig.ready()) << rig.error;
        ASSERT_TRUE(rig.open()) << rig.error;
        // Integer arithmetic gives 400 for 620 and exactly 600 for 930.
        ASSERT_EQ(rig.session->resize(c.width, c.width * 400 / 620), Size(c.width, c.width * 400 / 620));
        rig.set("mix", kFrom);
        if (c.throughProcess) {
            // Once active, the events are read from the output of process calls instead of from a
            // flush.
            ASSERT_TRUE(rig.rig.instance->activate(48000, 1, 512));
        }
        ASSERT_TRUE(rig.painted());
        const auto [x, y] = rig.knobCentre("mix");
        const int flushesBefore = rig.context().flushRequests;
        // The drag's length is scaled from canvas units to pixels, so it moves the value by the
        // same amount at either width.
        rig.session->drag(x, y, x, y - static_cast<int>(std::lround(kUp * rig.scale())));
        EXPECT_GT(rig.context().flushRequests, flushesBefore) << "the host was not asked to flush";

        Events events;
        if (c.throughProcess) {
            kh::BlockBuffers buffers(2, 2, 64);
            kh::OutputEventList out;
            rig.rig.instance->process(buffers.makeProcess(64, kh::InputEventList{}, out));
            events = out.events;
            kh::OutputEventList again;
            // A second block must bring nothing new, since the first already delivered the
            // gesture.
            rig.rig.instance->process(buffers.makeProcess(64, kh::InputEventList{}, again));
            EXPECT_TRUE(again.events.empty()) << "events are delivered once";
        } else {
            events = rig.flushed();
        }
        const auto g = gestureOf(events, "mix");
        EXPECT_EQ(g.begins, 1);
        EXPECT_EQ(g.ends, 1);
        EXPECT_TRUE(g.framed);
        // At least three values: the drag must report intermediate steps, not just an end value.
        ASSERT_GE(g.values.size(), 3u);
        for (std::size_t i = 1; i < g.values.size(); ++i)
            EXPECT_GE(g.values[i], g.values[i - 1]) << "the value falls during an upward drag";
        EXPECT_GE(g.values.front(), kFrom);
        EXPECT_NEAR(g.values.back(), kFrom + kUp / kKnobDragRange, 0.01);
        // The host's value must equal the last value reported, exactly.
        EXPECT_EQ(rig.value("mix"), g.values.back());
        for (const auto& e : events)
            EXPECT_EQ(e.paramId, idOf("mix")) << "a drag on the mix knob moved another parameter";
    }
}

TEST(KelvoGui, WheelNotchMovesAKnobByOneStep)
{
    REQUIRE_DISPLAY();
    EditorRig rig;
    ASSERT_TRUE(rig.ready()) << rig.error;
    ASSERT_TRUE(rig.open()) << rig.error;
    ASSERT_TRUE(rig.painted());
    // the mix knob, a small tilted knob and a big one
    for (const char* id : {"mix", "rate", "haze"}) {
        rig.set(id, 0.4);
        const auto [x, y] = rig.knobCentre(id);
        // Each notch must be its own gesture; +1, −1, −1 leaves the knob one notch below 0.4.
        for (const int notches : {1, -1, -1}) {
            SCOPED_TRACE(std::string(id) + ", " + std::to_string(notches) + " notch");
            const double before = rig.value(id);
            rig.session->wheel(x, y, notches);
            const auto g = gestureOf(rig.flushed(), id);
            EXPECT_EQ(g.begins, 1);
            EXPECT_EQ(g.ends, 1);
            // The change is a signed multiple of 0.029296875, to within 1e-6.
            EXPECT_NEAR(rig.value(id) - before, notches * kWheelFactor * kX11NotchDelta, 1e-6);
        }
    }
}

TEST(KelvoGui, ClosingDuringADragEndsTheGesture)
{
    REQUIRE_DISPLAY();
    EditorRig rig;
    ASSERT_TRUE(rig.ready()) << rig.error;
    ASSERT_TRUE(rig.open()) << rig.error;
    ASSERT_TRUE(rig.painted());
    const auto [x, y] = rig.knobCentre("mix");
    // Presses on the knob, moves the pointer 30 pixels up and pumps the editor, so the drag has
    // begun when the editor is closed.
    rig.session->press(x, y);
    rig.window->movePointer(x, y - 30);
    rig.session->pump(60);
    rig.session.reset(); // the host closes the editor with the button still down
    // The events are read after the close; the end of the gesture must be among them.
    const auto g = gestureOf(rig.flushed(), "mix");
    // The button is released only after the editor is gone.
    rig.window->button(1, false);
    rig.context().idle(20);
    EXPECT_EQ(g.begins, 1);
    EXPECT_EQ(g.ends, 1) << "the host's automation stays touched";
    EXPECT_TRUE(g.framed);
    EXPECT_FALSE(g.values.empty()) << "the drag never reached the knob";
}

namespace {

// share of the pixels in a knob's bounds (untilted) dark enough to be ink
double inkIn(const kh::Image& image, const char* id, double scale)
{
    const auto* place = kelvo::ui::knobPlace(id);
    // Weighted luminance of a pixel packed as 0x..RRGGBB; a pixel below 140 counts as ink, so a
    // mid grey of 128 is ink.
    const auto luminance = [](std::uint32_t p) {
        return 0.3 * ((p >> 16) & 255) + 0.59 * ((p >> 8) & 255) + 0.11 * (p & 255);
    };
    std::size_t ink = 0, all = 0;
    // The rectangle ignores the knob's tilt, so for tilted knobs it covers their area only
    // roughly.
    for (auto y = static_cast<std::uint32_t>(place->y * scale); y < (place->y + place->height) * scale; ++y)
        for (auto x = static_cast<std::uint32_t>(place->x * scale); x < (place->x + place->width) * scale; ++x) {
            ++all;
            ink += luminance(image.at(x, y)) < 140.0 ? 1 : 0;
        }
    // An empty rectangle gives 0 instead of dividing by zero.
    return all == 0 ? 0.0 : static_cast<double>(ink) / static_cast<double>(all);
}

} // namespace

TEST(KelvoGui, HostChangesRepaintTheEditor)
{
    REQUIRE_DISPLAY();
    // an empty mix cup against a full one: several per cent of the knob's area
    constexpr double kInkGained = 0.03;
    // Two routes for the same change: a main-thread flush, and an event inside a process block on
    // an active instance.
    for (const bool throughProcess : {false, true}) {
        SCOPED_TRACE(throughProcess ? "automation while processing" : "a change on the main thread");
        EditorRig rig;
        ASSERT_TRUE(rig.ready()) << rig.error;
        ASSERT_TRUE(rig.open()) << rig.error;
        rig.set("mix", 0.0);
        if (throughProcess) {
            ASSERT_TRUE(rig.rig.instance->activate(48000, 1, 512));
        }
        ASSERT_TRUE(rig.painted());
        // The baseline capture is taken after 200 pumps of the editor.
        rig.session->pump(200);
        const auto before = rig.window->capture();
        const double inkBefore = inkIn(before, "mix", rig.scale());

        if (throughProcess) {
            kh::BlockBuffers buffers(2, 2, 64);
            kh::InputEventList in;
            // The value event sits at sample offset 10 in a 64-frame block.
            in.paramValue(10, idOf("mix"), 1.0);
            kh::OutputEventList out;
            rig.rig.instance->process(buffers.makeProcess(64, in, out));
        } else {
            rig.set("mix", 1.0);
        }
        // Polls captures until the mix knob's ink share has grown by more than 0.03 over the
        // baseline, for up to 3000.
        EXPECT_TRUE(rig.context().idleUntil(
            [&] { return inkIn(rig.window->capture(), "mix", rig.scale()) > inkBefore + kInkGained; }, 3000))
            << "the mix knob does not show the host's value; ink share stayed near " << inkBefore;
        EXPECT_NE(rig.window->capture().pixels, before.pixels);
    }
}

// ---------------------------------------------------------------------------
// screenshots

TEST(KelvoGui, ScreenshotIsTheWindowAndShowsTheEditor)
{
    REQUIRE_DISPLAY();
    EditorRig rig;
    ASSERT_TRUE(rig.ready()) << rig.error;
    ASSERT_TRUE(rig.open()) << rig.error;
    for (const auto& [w, h] : {Size(620, 400), Size(930, 600)}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        // Each size is set directly; both are whole multiples of the 620 × 400 ratio, so they are
        // kept exactly.
        ASSERT_EQ(rig.session->resize(w, h), Size(w, h));
        ASSERT_TRUE(rig.painted()) << "the editor does not cover the window";
        const auto image = rig.window->capture();
        EXPECT_EQ(Size(image.width, image.height), Size(w, h));
        // paper, shading and ink: far from one flat colour, with ink on every knob
        EXPECT_GE(kt::distinctColours(image), 1000u);
        for (const auto& place : kelvo::ui::kKnobPlaces) {
            // Every knob in the layout table needs more than 1 % ink in its rectangle at this
            // width's scale.
            EXPECT_GT(inkIn(image, place.paramId, w / kCanvasWidth), 0.01) << "no ink on " << place.paramId;
        }
        // The capture is written as a PNG in the test's temp directory, its stored size is read
        // back, and the file is removed.
        const std::string path = testing::TempDir() + "kelvo-editor-shot.png";
        std::string error;
        ASSERT_TRUE(kh::writePng(image, path, error)) << error;
        EXPECT_EQ(kt::pngSize(path), Size(w, h));
        std::remove(path.c_str());
    }
}
