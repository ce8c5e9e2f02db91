/*
 * Edits a pair of cut-frequency parameters as one band: the low edge is the base class's parameter
 * and the high edge a second one looked up by ID. applied() is the one view of the pair, limited
 * to 20..20000 Hz and widened to an octave when the edges are too close. Drawing and every input
 * path read it. Before a press, wheel step or key changes an edge, settleEdges writes that view
 * back, and moveEdge then keeps the octave gap in normalised units. A drag holds the base's
 * gesture on one edge from press to release; wheel and key steps each open their own.
 */
#include "ui/editor/controls/RangeSlider.h"

#include "ui/editor/context/UiContext.h"
#include "ui/render/Fonts.h"

#include <cmath>

namespace kelvo::ui {

namespace {

// One octave of the normalised range: both edges map 20..20000 Hz by log.
constexpr float kOctave = 0.100343332f;
constexpr float kMinHz = 20.0f;
constexpr float kMaxHz = 20000.0f;
constexpr float kSqrt2 = 1.41421354f;

// Maps a normalised value to a local x with an 8-unit margin on each side: with w = 216, 0 gives
// 8, 0.5 gives 108 and 1 gives 208.
float xOf(float v, float w)
{
    return 8.0f + v * (w - 16.0f);
}

// Inverse of xOf. An x inside a margin gives a value below 0 or above 1, which moveEdge clamps.
float valueAt(float x, float w)
{
    return (x - 8.0f) / (w - 16.0f);
}

} // namespace

// Below 1000 Hz the text is whole hertz. Above it, kilohertz are shown whole from 10 kHz up or
// within 0.05 of a whole number, and with one decimal otherwise: 1500 gives 1.5 khz, 2030 gives 2
// khz and 12345 gives 12 khz.
juce::String hzText(float hz)
{
    if (hz < 1000.0f)
        return juce::String(roundHalfEven(hz)) + " hz";
    const float k = hz / 1000.0f;
    if (k >= 10.0f || std::fabs(k - std::round(k)) < 0.05f)
        return juce::String(roundHalfEven(k)) + " khz";
    return decimals(k, 1) + " khz";
}

RangeSlider::RangeSlider(UiContext& ctx, const char* lowId, const char* highId, const char* labelText,
                         juce::Colour Palette::*bandColour)
    : SketchControl(ctx, lowId), highParam(ctx.params.getParameter(highId)), label(labelText), colour(bandColour)
{
    jassert(highParam != nullptr);
    setTitle(label);
    setHelpText(
        "the range the " + label
        + " is heard in: drag either bracket sideways or scroll over it, arrow keys, double-click for all of it");
}

juce::RangedAudioParameter& RangeSlider::edgeParam(int edge) const
{
    // Any edge other than high, including an out-of-range number, selects the low parameter.
    return edge == high ? *highParam : *param;
}

std::pair<float, float> RangeSlider::applied() const
{
    float lo = param->convertFrom0to1(param->getValue());
    float hi = highParam->convertFrom0to1(highParam->getValue());
    // A stored value that maps to not-a-number falls back to its own end of the range, so a broken
    // low reads as 20 Hz and a broken high as 20000 Hz.
    lo = std::isnan(lo) ? kMinHz : juce::jlimit(kMinHz, kMaxHz, lo);
    hi = std::isnan(hi) ? kMaxHz : juce::jlimit(kMinHz, kMaxHz, hi);
    // Example: 1000 and 1500 Hz are closer than an octave, so m = sqrt(1.5e6) ≈ 1224.7 and the
    // pair shows as about 866..1732 Hz. A crossed 5000 and 100 gives m ≈ 707 and shows as
    // 500..1000 Hz.
    if (2.0f * lo > hi) {
        // Closer than an octave, or crossed: one octave around the geometric centre.
        const float m = juce::jlimit(28.2842712f, 14142.1357f, std::sqrt(lo * hi));
        lo = m / kSqrt2;
        hi = m * kSqrt2;
    }
    return {param->convertTo0to1(lo), highParam->convertTo0to1(hi)};
}

void RangeSlider::settleEdges()
{
    const auto [lo, hi] = applied();
    const float shown[] = {lo, hi};
    for (int edge : {low, high}) {
        auto& p = edgeParam(edge);
        // Written too when the stored value is not a number.
        if (!(std::fabs(p.getValue() - shown[edge]) <= 0.00001f)) {
            // Each edge that changes gets its own gesture. An edge already within 1e-5 of the
            // shown value is left alone, and the host is not notified.
            p.beginChangeGesture();
            p.setValueNotifyingHost(shown[edge]);
            p.endChangeGesture();
        }
    }
}

int RangeSlider::nearerEdge(float localX) const
{
    const float w = static_cast<float>(getWidth());
    // Distances are measured to the stored values, not to the widened ones drawn; a tie picks the
    // low edge.
    const float toLow = std::fabs(localX - xOf(param->getValue(), w));
    const float toHigh = std::fabs(localX - xOf(highParam->getValue(), w));
    return toHigh < toLow ? high : low;
}

void RangeSlider::moveEdge(int edge, float q)
{
    float v = q;
    // kOctave is one octave in normalised units. The high edge may not come closer than that above
    // the stored low, and the low may not come closer below the stored high.
    if (edge == high) {
        const float lo = param->getValue();
        if (lo + kOctave > v)
            v = lo + kOctave;
    } else {
        const float hi = highParam->getValue();
        if (v > hi - kOctave)
            v = hi - kOctave;
    }
    // The clamp comes after the octave rule, so at the ends of the range the clamp decides.
    v = juce::jlimit(0.0f, 1.0f, v);
    if (v < 0.00001f)
        v = 0.0f;
    else if (v > 0.99999f)
        v = 1.0f;
    edgeParam(edge).setValueNotifyingHost(v);
    repaintCanvas();
}

void RangeSlider::repaintCanvas()
{
    // The canvas draws every control, so the parent is repainted rather than this component.
    if (auto* parent = getParentComponent())
        parent->repaint();
}

void RangeSlider::mouseDown(const juce::MouseEvent& e)
{
    // A second pointer pressed during a drag is ignored. Only the source recorded here may move or
    // release the edge.
    if (dragSource >= 0)
        return;
    // Settling first makes the stored edges equal the brackets on screen, so nearerEdge and the
    // octave limit work on what the user sees.
    settleEdges();
    dragEdge = nearerEdge(e.position.x);
    dragSource = e.source.getIndex();
    drag.begin(edgeParam(dragEdge));
    // The picked edge jumps to the press position at once.
    mouseDrag(e);
}

void RangeSlider::mouseDrag(const juce::MouseEvent& e)
{
    if (dragSource < 0 || e.source.getIndex() != dragSource)
        return;
    moveEdge(dragEdge, valueAt(e.position.x, static_cast<float>(getWidth())));
}

void RangeSlider::mouseUp(const juce::MouseEvent& e)
{
    if (dragSource < 0 || e.source.getIndex() != dragSource)
        return;
    dragSource = -1;
    drag.end();
}

void RangeSlider::mouseDoubleClick(const juce::MouseEvent&)
{
    // Both defaults are written as stored, without the octave rule. If they are closer than an
    // octave, applied() widens them on screen.
    for (int edge : {low, high}) {
        auto& p = edgeParam(edge);
        p.beginChangeGesture();
        p.setValueNotifyingHost(p.getDefaultValue());
        p.endChangeGesture();
    }
    repaintCanvas();
}

void RangeSlider::mouseWheelMove(const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    // 0 while a mouse button is down.
    const float step = wheelStep(e, wheel);
    // Wheel input during a drag is dropped, so the drag keeps sole control of the value.
    if (step == 0.0f || dragSource >= 0)
        return;
    settleEdges();
    dragEdge = nearerEdge(e.position.x);
    auto& p = edgeParam(dragEdge);
    p.beginChangeGesture();
    // step is in normalised units: a deltaY of 0.1 moves the nearer edge by 0.015.
    moveEdge(dragEdge, p.getValue() + step);
    p.endChangeGesture();
}

bool RangeSlider::keyPressed(const juce::KeyPress& key)
{
    const int code = key.getKeyCode();
    float direction = 0.0f;
    if (code == juce::KeyPress::upKey || code == juce::KeyPress::rightKey)
        direction = 1.0f;
    else if (code == juce::KeyPress::downKey || code == juce::KeyPress::leftKey)
        direction = -1.0f;
    else
        return false;
    // A drag owns the value: swallow the key.
    if (dragSource >= 0)
        return true;
    // Keys move dragEdge, the edge picked by the last press or wheel step; it is the low edge
    // until then.
    settleEdges();
    // A step of 0.02 is about a fifth of an octave (kOctave ≈ 0.1003); with shift, 0.005 is about
    // a twentieth.
    const float step = key.getModifiers().isShiftDown() ? 0.005f : 0.02f;
    auto& p = edgeParam(dragEdge);
    p.beginChangeGesture();
    moveEdge(dragEdge, p.getValue() + direction * step);
    p.endChangeGesture();
    return true;
}

void RangeSlider::draw(Painter& painter) const
{
    const auto pal = palette(context.look);
    const float w = static_cast<float>(getWidth());
    const float h = static_cast<float>(getHeight());
    // Draws the shown range, so a stored pair closer than an octave already appears widened.
    const auto [lo, hi] = applied();
    const float xl = xOf(lo, w);
    const float xh = xOf(hi, w);

    juce::Path rail;
    // Rail, band and brackets share the 8-unit margins of xOf.
    rail.startNewSubPath(8.0f, 9.0f);
    rail.lineTo(w - 8.0f, 9.0f);
    drawLocal(painter, rail, strokeOnly(pal.inkSoft, 1.3f, 0.6f));

    juce::Path band;
    band.addRoundedRectangle(xl, 6.0f, xh - xl, 6.0f, 3.0f);
    drawLocal(painter, band, fillOnly(pal.*colour));

    juce::Path brackets;
    // Each bracket opens toward the band, with its 3.5-unit arms pointing inward from the edge
    // line.
    brackets.startNewSubPath(xl + 3.5f, 2.0f);
    brackets.lineTo(xl, 2.0f);
    brackets.lineTo(xl, 16.0f);
    brackets.lineTo(xl + 3.5f, 16.0f);
    brackets.startNewSubPath(xh - 3.5f, 2.0f);
    brackets.lineTo(xh, 2.0f);
    brackets.lineTo(xh, 16.0f);
    brackets.lineTo(xh - 3.5f, 16.0f);
    drawLocal(painter, brackets, strokeOnly(pal.ink, 2.2f, 1.0f));

    // The caption reads the shown range converted back to hertz.
    const juce::String value = hzText(param->convertFrom0to1(lo)) + " - " + hzText(highParam->convertFrom0to1(hi));
    emitLabelLine(painter, label, gaegu(13.0f, true), value, gaegu(10.5f, false), w / 2.0f, h - 3.0f);
}

} // namespace kelvo::ui
