/*
 * Implements the editor's canvas. The constructor places and orders the controls. Each paint picks
 * a pixel density, redraws the ink image only when a key of everything it shows has changed,
 * composes paper and ink into the frame, and presents that frame, with a fading snapshot on top.
 * freezeFrame and stepFade are driven from outside and share two snapshot buffers: freezeFrame
 * flattens what is visible into a new snapshot, and stepFade runs the fade out and keeps the
 * buffer for reuse. While the window is being resized, the old frame is stretched for up to
 * kResizeHoldMs as noise textures for the new size are made in the shared cache.
 */
#include "ui/editor/EditorCanvas.h"

#include "ui/editor/EditorCanvasLayout.h"
#include "ui/editor/FramePresentation.h"
#include "ui/render/Fonts.h"
#include "ui/render/PainterCache.h"
#include "ui/render/Palette.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

namespace kelvo::ui {

namespace {

double monotonicMs()
{
    // A steady clock cannot jump backwards when the wall clock is changed, so the resize hold
    // times out correctly. Time is counted in whole microseconds and returned in milliseconds.
    const auto since = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<double>(std::chrono::duration_cast<std::chrono::microseconds>(since).count()) * 0.001;
}

juce::Colour grey(juce::Colour c)
{
    // Zero saturation keeps brightness and drops the hue, which greys out the bypass wash.
    return c.withSaturation(0.0f);
}

// Moves path so that the centre of its bounds lies at centre.
void centreOn(juce::Path& path, juce::Point<float> centre)
{
    const auto b = path.getBounds();
    // For example, bounds centred at (50, 20) moved to (310, 224.5) are translated by (260,
    // 204.5).
    path.applyTransform(juce::AffineTransform::translation(centre - b.getCentre()));
}

} // namespace

EditorCanvas::EditorCanvas(UiContext& contextToUse)
    : context(contextToUse), hazeKnob(context, KnobKey::haze, "haze"), bloomKnob(context, KnobKey::bloom, "bloom"),
      tintKnob(context, KnobKey::tint, "tint"), mixKnob(context, KnobKey::mix, "mix"),
      rateKnob(context, KnobKey::rate, "rate"), decayKnob(context, KnobKey::decay, "decay"),
      widthKnob(context, KnobKey::width, "width"), shineKnob(context, KnobKey::shine, "shine"),
      spaceKnob(context, KnobKey::space, "space"), choirKnob(context, KnobKey::choir, "choir"),
      breatheKnob(context, KnobKey::breathe, "breathe"), burnKnob(context, KnobKey::burn, "burn"), feedSlider(context),
      blendSlider(context), verbRange(context, "lowcut", "highcut", "verb", &Palette::verb),
      hazeRange(context, "hazelowcut", "hazehighcut", "haze", &Palette::haze), intervalStairs(context),
      modeButtons(context), bypassButton(context), cache(std::make_shared<PainterCache>())
{
    feedSlider.setHelpText("how much bloom flows back into haze; drag along the arc, scroll or use arrow keys");
    blendSlider.setHelpText("balance of haze and bloom in the wet sound; drag sideways, scroll or use arrow keys");
    intervalStairs.setHelpText("interval of the shimmer: click a step or use arrow keys");
    modeButtons.setHelpText("day and night voicings: click a button to latch it, both lit = dusk; keys d and n");
    bypassButton.setHelpText("bypass: the dry signal alone, crossfaded; click, space or return");

    setPaintingIsUnclipped(true);

    for (SketchKnob* knob : {&hazeKnob, &bloomKnob, &rateKnob, &spaceKnob, &widthKnob, &decayKnob, &choirKnob,
                             &shineKnob, &breatheKnob, &burnKnob, &tintKnob, &mixKnob}) {
        // Each knob's settings come from the layout table, found by its parameter id. Outside code
        // reads the same table, so it aims at the same bounds.
        const KnobPlace* place = knobPlace(knob->parameter().paramID.toRawUTF8());
        jassert(place != nullptr); // every knob has its row
        knob->artSize = place->artSize;
        knob->labelMode = place->labelMode;
        knob->nameHeight = place->nameHeight;
        knob->valueHeight = place->valueHeight;
        knob->lift = place->lift;
        knob->setBounds(place->x, place->y, place->width, place->height);
        // The tilt is a rotation about the table's pivot in the canvas's coordinates, applied on
        // top of the untilted bounds.
        knob->setTransform(
            juce::AffineTransform::rotation(juce::degreesToRadians(place->tiltDegrees), place->pivotX, place->pivotY));
    }

    blendSlider.setBounds(238, 184, 144, 40);
    feedSlider.setBounds(214, 75, 192, 85);
    verbRange.setBounds(170, 315, 280, 31);
    hazeRange.setBounds(170, 346, 280, 31);
    bypassButton.setBounds(526, 18, 60, 29);
    intervalStairs.setBounds(422, 13, 80, 42);
    modeButtons.setBounds(259, 17, 102, 29);

    for (juce::Component* child : std::initializer_list<juce::Component*>{
             &modeButtons, &intervalStairs, &rateKnob, &widthKnob, &choirKnob, &breatheKnob, &hazeKnob, &feedSlider,
             &blendSlider, &tintKnob, &mixKnob, &verbRange, &hazeRange, &bloomKnob, &spaceKnob, &decayKnob, &shineKnob,
             &burnKnob, &bypassButton}) {
        // The controls are drawn by the canvas and paint nothing themselves, so
        // the framework needs no clip for them: a tilted control's clip would
        // cost an edge table over the window on every paint.
        child->setPaintingIsUnclipped(true);
        // The order of adding sets the initial z-order, which decides which control receives a
        // click where bounds overlap.
        addAndMakeVisible(child);
    }
    // Raising the small knobs, without taking focus, lets them win clicks where they overlap
    // larger ones. For example, the haze knob spans x 112..232 and tint starts at 228, so the
    // overlap goes to tint, and tint's own overlap with mix goes to mix, which is raised later.
    for (juce::Component* front :
         std::initializer_list<juce::Component*>{&rateKnob, &widthKnob, &choirKnob, &breatheKnob, &spaceKnob,
                                                 &decayKnob, &shineKnob, &burnKnob, &tintKnob, &mixKnob})
        front->toFront(false);

    // The drawing order is kept separately from the z-order. Later entries are drawn over earlier
    // ones.
    paintOrder = {&modeButtons, &intervalStairs, &bypassButton, &feedSlider, &blendSlider, &hazeKnob,  &bloomKnob,
                  &tintKnob,    &mixKnob,        &rateKnob,     &spaceKnob,  &decayKnob,   &widthKnob, &shineKnob,
                  &choirKnob,   &breatheKnob,    &burnKnob,     &verbRange,  &hazeRange};
    // The key holds nine fixed entries plus one per parameter. Reserving both vectors here lets
    // paint build and copy the key without allocating.
    key.reserve(9 + static_cast<size_t>(context.params.processor.getParameters().size()));
    lastValues.reserve(key.capacity());
    setSize(kWidth, kHeight);
}

EditorCanvas::~EditorCanvas() = default;

float EditorCanvas::pixelScale(float physicalScale) noexcept
{
    // The negated comparison also maps NaN to 1. For example, 0.8 becomes 1, 1.5 stays 1.5 and 3
    // becomes 2.
    if (!(physicalScale >= 1.0f))
        return 1.0f;
    return std::min(physicalScale, 2.0f);
}

int EditorCanvas::targetSize(int units, float scale) noexcept
{
    // For example, 620 units at 1.5 give 930. Exact halves go to the even neighbour.
    return static_cast<int>(std::nearbyint(static_cast<double>(units) * static_cast<double>(scale)));
}

bool EditorCanvas::freezeFrame()
{
    // There is nothing to freeze before the first paint.
    if (!frameImage.isValid())
        return false;
    // Into the buffer of the snapshot before last when nothing else holds it.
    if (spareSnapshot.isValid() && spareSnapshot.getReferenceCount() > 1)
        spareSnapshot = {};
    // With no fade running, the weight is 0 and the result is a plain copy of the frame.
    // Otherwise, the result is what is on screen now; for example, fade 0.5 mixes the old snapshot
    // in at weight 0.5.
    crossFade(frameImage, snapshot, snapshot.isValid() && fade > 0.0f ? fadeWeight(fade) : 0.0f, spareSnapshot);
    // The mix becomes the snapshot, and the old snapshot's buffer becomes the spare.
    std::swap(snapshot, spareSnapshot);
    fade = 1.0f;
    return true;
}

bool EditorCanvas::stepFade(double dtMs)
{
    const float fadeBefore = fade;
    if (fadeBefore > 0.0f) {
        // A step of 45 ms lowers fade by 0.1, so a full fade from 1 takes 450 ms whatever the
        // frame rate.
        fade = std::max(0.0f, fadeBefore - static_cast<float>(dtMs / kFadeMs));
        if (fade <= 0.0f) {
            // The finished snapshot's buffer moves to the spare slot, and the previous spare is
            // released.
            std::swap(snapshot, spareSnapshot); // kept for the next freeze
            snapshot = {};
        }
    }
    // The step that ends a fade still returns true, so the caller can paint once more without the
    // snapshot.
    return fadeBefore > 0.0f;
}

void EditorCanvas::buildKey()
{
    key.clear();
    key.push_back(static_cast<float>(context.tick));
    key.push_back(static_cast<float>(context.boilState.seed));
    key.push_back(context.boilState.amplitude);
    key.push_back(context.boilState.frequency);
    key.push_back(context.bloomLevel);
    key.push_back(context.breatheLevel);
    key.push_back(context.burnLevel);
    key.push_back(static_cast<float>(context.look));
    key.push_back(context.bypassShown ? 1.0f : 0.0f);
    // Every parameter's normalised value is part of the key, so any parameter change leads to an
    // ink pass.
    for (auto* parameter : context.params.processor.getParameters())
        key.push_back(parameter->getValue());
}

void EditorCanvas::paint(juce::Graphics& g)
{
    const float s = pixelScale(g.getInternalContext().getPhysicalPixelScaleFactor());
    const int w = targetSize(kWidth, s);
    const int h = targetSize(kHeight, s);

    const double now = monotonicMs();
    // Width and height come from the same scale, so watching the width alone is enough to detect a
    // new size.
    if (w != lastTargetWidth) {
        lastTargetWidth = w;
        widthChangeMs = now;
        // The noise for the new size starts at once, while the hold below keeps showing the old
        // frame.
        prepareNoise(w, h);
    }

    // Without a peer, for example when painting into an image, the canvas never holds and always
    // draws the current state.
    const bool onScreen = getPeer() != nullptr;
    // The hold needs an existing frame of another width and less than 150 ms since the width
    // changed. The present step then stretches that old frame to the window.
    const bool held =
        onScreen && frameImage.isValid() && frameImage.getWidth() != w && now - widthChangeMs < kResizeHoldMs;
    if (!held) {
        // At a new size, both images are remade. Clearing lastValues forces an ink pass, and the
        // old snapshot is dropped because it no longer matches.
        if (!inkImage.isValid() || inkImage.getWidth() != w || inkImage.getHeight() != h) {
            frameImage = juce::Image(juce::Image::ARGB, w, h, true);
            inkImage = juce::Image(juce::Image::ARGB, w, h, true);
            lastValues.clear();
            snapshot = {};
        }
        buildKey();
        // The sizes are compared first so that std::equal never reads past the end of lastValues.
        // The comparison is exact, so any change redraws.
        const bool same = key.size() == lastValues.size() && std::equal(key.begin(), key.end(), lastValues.begin());
        // The scale is taken from the rounded width; for example, w 775 gives 1.25.
        const float scale = static_cast<float>(w) / static_cast<float>(kWidth);
        if (!same) {
            lastValues = key;
            inkPass(scale);
        }
        // Composing runs on every paint, because the paper image it lays down is not part of the
        // key.
        compositePass(scale);
    }
    present(g);
}

void EditorCanvas::prepareNoise(int w, int h)
{
    // The seed in use first, then the others in the order the animation
    // reaches them; made while the resize hold shows the old frame.
    std::vector<int> seeds;
    for (int i = 0; i < kBoilSeeds; ++i)
        seeds.push_back((context.boilState.seed - 1 + i) % kBoilSeeds + 1);
    cache->prepareNoise(w, h, static_cast<float>(w) / static_cast<float>(kWidth), context.boilState.frequency, seeds);
}

void EditorCanvas::inkPass(float scale)
{
    ++inkPassCount;
    auto painter = makeImagePainter(inkImage, scale, context.boilState, *cache);
    const auto pal = palette(context.look);

    // The frame and the header rule are drawn before beginContent, outside the content. The rule
    // at y 56 divides the header from the controls.
    const auto frameStyle = strokeOnly(pal.inkSoft, 1.5f, 0.6f);
    juce::Path frame;
    frame.addRoundedRectangle(7.0f, 7.0f, 606.0f, 386.0f, 14.0f);
    painter->path(frame, frameStyle);
    juce::Path rule;
    rule.startNewSubPath(7.0f, 56.0f);
    rule.lineTo(613.0f, 56.0f);
    painter->path(rule, frameStyle);

    painter->beginContent();
    // The header and all controls share one backed group. The bypass wash comes after the group
    // closes, so it lies over all of them.
    painter->beginBacked(pal.backing, 5.0f, pal.backingShadow);
    drawHeader(*painter, pal);
    for (const auto* control : paintOrder)
        control->draw(*painter);
    painter->endBacked();
    if (context.bypassShown)
        drawBypassWash(*painter, pal);
    painter->endContent();
}

void EditorCanvas::drawHeader(Painter& painter, const Palette& pal) const
{
    const auto title = gaegu(34.0f, true);
    const auto by = gaegu(13.0f, false);
    auto maker = gaegu(16.0f, true);
    // The maker's name is drawn with 0.0625 extra kerning, wider than the other header text.
    maker.setExtraKerningFactor(0.0625f);

    const float w = context.text.width("kelvo", title);
    auto titlePath = context.text.path("kelvo", title, 0.0f, 0.0f, juce::Justification::left);
    // The title is tilted by −2° about a point half its width along, 10 units above its baseline.
    titlePath.applyTransform(juce::AffineTransform::rotation(juce::degreesToRadians(-2.0f), w / 2.0f, -10.0f));
    const auto b = titlePath.getBounds();
    // The header band runs from y 7 to the rule at 56, 49 units high. The title's left gap from x
    // 7 is set equal to its vertical gap, (49 − height) / 2, and ty centres it on 31.5, the middle
    // of the band.
    const float tx = (49.0f - b.getHeight()) / 2.0f + 7.0f - b.getX();
    const float ty = 31.5f - (b.getY() + b.getHeight() / 2.0f);
    titlePath.applyTransform(juce::AffineTransform::translation(tx, ty));
    painter.path(titlePath, fillOnly(pal.ink));

    // "by" and the maker's name share the title's shifted baseline. They are placed after its
    // untilted width plus tx, with gaps of 8 and 4 units.
    const float x = w + tx + 8.0f;
    painter.path(context.text.path("by", by, x, ty, juce::Justification::left), fillOnly(pal.inkSoft));
    const float x2 = x + context.text.width("by", by) + 4.0f;
    painter.path(context.text.path("brenhal", maker, x2, ty, juce::Justification::left), fillOnly(pal.haze));
}

void EditorCanvas::drawBypassWash(Painter& painter, const Palette& pal) const
{
    juce::Path wash;
    wash.addRectangle(0.0f, 0.0f, static_cast<float>(kWidth), static_cast<float>(kHeight));
    // A grey copy of the paper at alpha 0xCC, 80%, covers the whole canvas.
    painter.path(wash, fillOnly(grey(pal.paper).withAlpha(static_cast<juce::uint8>(0xCC))));

    // A second, grey backed group holds the bypass button, drawn again here, and the large word,
    // so both stand out above the wash.
    painter.beginBacked(grey(pal.backing), 5.0f, grey(pal.backingShadow));
    bypassButton.draw(painter);
    auto text = context.text.path("bypassed", gaegu(110.0f, true), 0.0f, 0.0f, juce::Justification::left);
    // The text is rotated about the origin and then centred, so the rotation's pivot does not
    // affect where it ends up.
    text.applyTransform(juce::AffineTransform::rotation(juce::degreesToRadians(-2.0f)));
    // x 310 is the canvas's horizontal middle, and y 224.5 lies midway between the header rule at
    // 56 and the frame's bottom edge at 393.
    centreOn(text, {310.0f, 224.5f});
    painter.path(text, fillOnly(grey(pal.ink)));
    painter.endBacked();
}

void EditorCanvas::compositePass(float scale)
{
    auto painter = makeImagePainter(frameImage, scale, context.boilState, *cache);
    const auto pal = palette(context.look);
    painter->background(pal.paper, context.paper.image, 3.0f, context.boilState.seed, 0.08f);
    // The ink is laid over the paper to make the finished frame.
    painter->overlay(inkImage);
    // The paper colour covers every pixel, and source-over onto an opaque
    // pixel leaves it opaque.
    frameOpaque = pal.paper.isOpaque();
}

void EditorCanvas::present(juce::Graphics& g)
{
    if (!frameImage.isValid())
        return;
    // The saved state restores the resampling quality and opacity set below when present returns.
    const juce::Graphics::ScopedSaveState restore(g);
    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
    const int w = frameImage.getWidth();
    const int h = frameImage.getHeight();
    // The seams show only through pixels the frame leaves uncovered or
    // translucent. A clip inside the canvas's own area holds only pixels that
    // lie wholly on the frame, which covers each of them with opaque pixels.
    if (!frameOpaque || !juce::Rectangle<int>(0, 0, kWidth, kHeight).contains(g.getClipBounds())) {
        // Each strip stretches the frame's last column or row over three units. The strips reach
        // two units past the canvas's right and bottom edges.
        g.drawImage(frameImage, 619, 0, 3, kHeight, w - 1, 0, 1, h);
        g.drawImage(frameImage, 0, 399, 622, 3, 0, h - 1, w, 1);
    }

    const juce::Rectangle<float> area(0.0f, 0.0f, static_cast<float>(kWidth), static_cast<float>(kHeight));
    const bool fading = snapshot.isValid() && fade > 0.0f;
    const float physical = g.getInternalContext().getPhysicalPixelScaleFactor();
    // The unclamped scale is used here. pixelScale caps the frame at 2, so above that shownWidth
    // exceeds the frame width; for example, scale 3 gives 1860 against 1240.
    const int shownWidth = targetSize(kWidth, physical);
    // Opaque pixels drawn one per pixel are copied through an RGB view.
    const auto blit = [&](const juce::Image& image) {
        g.drawImage(frameOpaque ? opaqueView(image) : image, area, juce::RectanglePlacement::stretchToFit);
    };
    // When fading, the mix is made first so that the upscaler runs once on what should be seen.
    if (shownWidth > w) {
        const juce::Image* shown = &frameImage;
        if (fading) {
            crossFade(frameImage, snapshot, fadeWeight(fade), fadeMix);
            shown = &fadeMix;
        }
        upscaler.upscale(*shown, presentation, shownWidth, targetSize(kHeight, physical));
        blit(presentation); // one pixel per pixel
        return;
    }
    // Below the frame's width, for example at scale 0.75 with 465 pixels shown, the framework
    // shrinks the frame directly, not through the opaque view.
    if (shownWidth == w) {
        blit(frameImage);
    } else {
        g.drawImage(frameImage, area, juce::RectanglePlacement::stretchToFit);
    }
    if (fading) {
        // The snapshot is drawn on top at its smooth-step opacity; for example, fade 0.25 gives
        // 0.15625.
        g.setOpacity(fadeWeight(fade));
        g.drawImage(snapshot, area, juce::RectanglePlacement::stretchToFit);
    }
}

} // namespace kelvo::ui
