/*
 * Shows a three-step parameter as stairs in a fixed 130-unit-wide box, scaled to the control's
 * width. The chosen stair is read from the parameter on every draw. A click or an arrow key writes
 * a new stair as one change gesture. The hopping character is not stored as a position: draw keeps
 * only the last stair seen, the stair it came from and the tick the hop began. The pure function
 * poseAt turns the age in ticks into a pose, so repeated draws within one tick give the same
 * picture.
 */
#include "ui/editor/controls/IntervalStairs.h"

#include "ui/editor/context/UiContext.h"
#include "ui/render/Fonts.h"
#include "ui/render/Palette.h"

#include <cmath>

namespace kelvo::ui {

namespace {

// The drawing's own box: 130 units wide, scaled to the control's width.
constexpr float kBoxWidth = 130.0f;

// Per stair: the standing line, the bounce period in ticks and the bounce height. Higher stairs
// have shorter periods and taller bounces.
constexpr float kStepTops[3] = {28.0f, 17.0f, 6.0f};
constexpr int kBouncePeriod[3] = {10, 8, 6};
constexpr float kBounceHeight[3] = {2.5f, 3.5f, 4.5f};
// A hop lasts 5 ticks, half a second at 100 ms per tick.
constexpr int kHopTicks = 5;

const char* const kStepNames[3] = {"fourth", "fifth", "octave"};

// Corners of each stair, in path order.
constexpr float kStairCorners[3][4][2] = {
    {{4.0f, 41.0f}, {4.6f, 28.0f}, {43.2f, 28.6f}, {44.0f, 41.0f}},
    {{47.0f, 41.0f}, {46.5f, 17.0f}, {87.7f, 16.5f}, {87.0f, 41.0f}},
    {{90.0f, 41.0f}, {90.8f, 6.0f}, {129.6f, 6.8f}, {130.0f, 41.0f}},
};

float stairCentre(int i)
{
    // Stair centres fall at 24, 67 and 110, 43 units apart, like the stairs themselves.
    return 24.0f + 43.0f * static_cast<float>(i);
}

Style fillWithOpacity(juce::Colour c, float opacity)
{
    Style s = fillOnly(c);
    s.opacity = opacity;
    return s;
}

} // namespace

IntervalStairs::IntervalStairs(UiContext& ctx) : SketchControl(ctx, "interval") {}

int IntervalStairs::step() const
{
    // The parameter's own range is mapped back to its index, rounded half to even and clamped to
    // 0..2.
    const float index = param->convertFrom0to1(param->getValue());
    return juce::jlimit(0, 2, roundHalfEven(index));
}

void IntervalStairs::select(int stair)
{
    param->beginChangeGesture();
    setNormalised(param->convertTo0to1(static_cast<float>(stair)));
    param->endChangeGesture();
}

void IntervalStairs::mouseDown(const juce::MouseEvent& e)
{
    // Maps the pointer into box units, then into 43-unit bands starting at 4. For example, xb = 50
    // gives floor(1.07) = 1, the fifth. The clamp sends presses beyond either end to the nearest
    // stair.
    const float xb = e.position.x * kBoxWidth / static_cast<float>(getWidth());
    select(juce::jlimit(0, 2, static_cast<int>(std::floor((xb - 4.0f) / 43.0f))));
}

bool IntervalStairs::keyPressed(const juce::KeyPress& key)
{
    const int code = key.getKeyCode();
    int direction = 0;
    if (code == juce::KeyPress::upKey || code == juce::KeyPress::rightKey)
        direction = 1;
    else if (code == juce::KeyPress::downKey || code == juce::KeyPress::leftKey)
        direction = -1;
    else
        return false;
    // At either end the same stair is written again, still as one gesture.
    select(juce::jlimit(0, 2, step() + direction));
    return true;
}

IntervalStairs::Pose IntervalStairs::poseAt(int age, int from, int to)
{
    // The crouch: wide and flat on the old stair.
    if (age == 0)
        return {stairCentre(from), kStepTops[from], 0.0f, 1.25f, 0.75f, false}; // crouch
    if (age < kHopTicks) {
        // A smoothstep ease with an arched lift of 28 u (1 - u), which peaks at 7 halfway. At age
        // 2, u = 0.4, so the ease is 0.352 and the lift is 6.72. The character is stretched tall
        // throughout the hop.
        const float u = static_cast<float>(age) / static_cast<float>(kHopTicks);
        const float e = (3.0f - 2.0f * u) * u * u;
        const float x0 = stairCentre(from);
        const float top0 = kStepTops[from];
        return {x0 + (stairCentre(to) - x0) * e,
                top0 + (kStepTops[to] - top0) * e,
                28.0f * u * (1.0f - u),
                0.9f,
                1.12f,
                false};
    }
    const int period = kBouncePeriod[to];
    const float height = kBounceHeight[to];
    // A parabolic bounce that restarts every period and peaks at the stair's height when phase =
    // 0.5. On the octave, age 8 gives phase 3 / 6 = 0.5, so the lift is 4.5.
    const float phase = static_cast<float>((age - kHopTicks) % period) / static_cast<float>(period);
    const float lift = 4.0f * height * phase * (1.0f - phase);
    Pose pose{stairCentre(to), kStepTops[to], lift, 1.0f, 1.0f, true};
    // Age 5 also has phase 0, so this test must come first for the landing squash to win over the
    // ordinary bounce squash.
    if (age == kHopTicks) {
        pose.sx = 1.35f; // landing
        pose.sy = 0.65f;
    } else if (phase == 0.0f) {
        pose.sx = 1.2f;
        pose.sy = 0.8f;
    } else if (lift < 0.6f * height) {
        pose.sx = 0.93f;
        pose.sy = 1.08f;
    }
    return pose;
}

void IntervalStairs::draw(Painter& painter) const
{
    const auto pal = palette(context.look);
    const int tick = context.tick;
    const int current = step();
    const float w = static_cast<float>(getWidth());
    const float s = w / kBoxWidth;
    const auto box = juce::AffineTransform::scale(s);

    for (int i = 0; i < 3; ++i) {
        juce::Path stair;
        stair.startNewSubPath(kStairCorners[i][0][0], kStairCorners[i][0][1]);
        for (int c = 1; c < 4; ++c)
            stair.lineTo(kStairCorners[i][c][0], kStairCorners[i][c][1]);
        stair.closeSubPath();
        // The chosen stair is haze, stairs below it are halo and stairs above are paper.
        Style style = fillOnly(i == current ? pal.haze : (i < current ? pal.halo : pal.paper));
        style.stroke = pal.ink;
        style.strokeWidth = 3.0f * s;
        drawLocal(painter, stair, style, box);
    }

    const juce::Font nameFont = gaegu(14.0f, true);
    // The caption sits below the stairs, whose bottoms are at 41 box units, scaled with the box.
    emitLabelLine(painter, "interval", nameFont, kStepNames[current], gaegu(11.0f, false), w / 2.0f,
                  0.72f * nameFont.getAscent() + 42.0f * s + 3.0f);

    // The first draw sets the age to exactly kHopTicks, so the character appears landed on the
    // current stair. A change restarts the age at 0 from the stair last aimed at. A change during
    // a hop therefore starts from that stair, not from where the character is drawn.
    if (lastStep < 0) {
        fromStep = lastStep = current;
        hopTick = tick - kHopTicks; // starts landed
    } else if (current != lastStep) {
        fromStep = lastStep;
        lastStep = current;
        hopTick = tick;
    }
    const Pose pose = poseAt(tick - hopTick, fromStep, current);

    if (pose.resting) {
        // The shadow shrinks and fades as the lift nears 9. A lift of 4.5 gives k = 0.5, a width
        // of 8.25 and an opacity of 0.21.
        const float k = juce::jlimit(0.0f, 1.0f, pose.lift / 9.0f);
        const float shadowW = 11.0f * (1.0f - k / 2.0f);
        juce::Path shadow;
        shadow.addEllipse(pose.x - shadowW / 2.0f, pose.top - 2.3f, shadowW, 2.2f);
        drawLocal(painter, shadow, fillWithOpacity(pal.ink, 0.3f * (1.0f - 0.6f * k)), box);
    }

    // The centre is placed so the ellipse's bottom sits at the standing line minus the lift,
    // whatever the squash.
    const float cy = pose.top - 5.5f * pose.sy - pose.lift;
    juce::Path body;
    body.addEllipse(pose.x - 5.5f * pose.sx, cy - 5.5f * pose.sy, 11.0f * pose.sx, 11.0f * pose.sy);
    Style bodyStyle = fillOnly(pal.verb);
    bodyStyle.stroke = pal.ink;
    bodyStyle.strokeWidth = 2.5f * s;
    drawLocal(painter, body, bodyStyle, box);

    juce::Path highlight;
    // JUCE arc angles run clockwise from straight up, so -1.45..-0.45 radians puts the highlight
    // on the upper left. The radius is 0.58 of the body's.
    highlight.addCentredArc(pose.x, cy, 3.19f * pose.sx, 3.19f * pose.sy, 0.0f, -1.45f, -0.45f, true);
    Style highlightStyle;
    highlightStyle.stroke = pal.verb.brighter(0.9f);
    highlightStyle.strokeWidth = 1.6f * s;
    drawLocal(painter, highlight, highlightStyle, box);
}

} // namespace kelvo::ui
