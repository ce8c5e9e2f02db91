#include "clap/adapter/src/EditorWindow.h"

#include <cmath>

namespace kelvo::clap {

namespace {
constexpr double kLargestScale = 8.0;
}

EditorWindow::EditorWindow(std::unique_ptr<juce::AudioProcessorEditor> editor, ResizeRequest onResize)
    : editor_(std::move(editor)), onResize_(std::move(onResize))
{
    setOpaque(true);
    addAndMakeVisible(*editor_);
    editor_->addComponentListener(this);
    applyScale();
    reportedWidth_ = width();
    reportedHeight_ = height();
}

EditorWindow::~EditorWindow()
{
    releaseHeldButtons();
    editor_->removeComponentListener(this);
    removeChildComponent(editor_.get());
    editor_.reset();
}

void EditorWindow::releaseHeldButtons()
{
    // A window closed under a held button never sees the release: JUCE's
    // process-wide mouse state would keep the button down for the next editor,
    // and this editor's drag would stay open. The release goes in through the
    // peer, as the display would have sent it.
    auto* peer = getPeer();
    auto& mods = juce::ModifierKeys::currentModifiers;
    if (peer == nullptr || !mods.isAnyMouseButtonDown())
        return;
    mods = mods.withoutMouseButtons();
    const auto& source = juce::Desktop::getInstance().getMainMouseSource();
    peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse,
                           peer->globalToLocal(source.getScreenPosition()), mods,
                           juce::MouseInputSource::defaultPressure, juce::MouseInputSource::defaultOrientation,
                           juce::Time::currentTimeMillis());
}

double EditorWindow::platformScale() const
{
    // the window's own once it exists, the main display's before
    double s = 1.0;
    if (const auto* peer = getPeer())
        s = peer->getPlatformScaleFactor();
    else if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        s = display->scale;
    return std::isfinite(s) && s > 0.0 ? s : 1.0;
}

double EditorWindow::pixelScale() const
{
    return hostScale_ > 0.0 ? hostScale_ : platformScale();
}

std::uint32_t EditorWindow::toPixels(int logical) const
{
    return static_cast<std::uint32_t>(std::max(0L, std::lround(logical * pixelScale())));
}

int EditorWindow::toLogical(std::uint32_t pixels) const
{
    return static_cast<int>(std::lround(static_cast<double>(pixels) / pixelScale()));
}

void EditorWindow::applyScale()
{
    editor_->setScaleFactor(static_cast<float>(pixelScale() / platformScale()));
    fitToEditor();
}

void EditorWindow::fitToEditor()
{
    editor_->setTopLeftPosition(0, 0);
    const auto area = editor_->getBoundsInParent();
    setSize(std::max(1, area.getRight()), std::max(1, area.getBottom()));
}

void EditorWindow::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::black);
}

bool EditorWindow::setParent(unsigned long x11Window)
{
    if (x11Window == 0)
        return false;
    if (isOnDesktop())
        removeFromDesktop();
    setVisible(true); // some hosts embed without ever calling show
    addToDesktop(0, reinterpret_cast<void*>(static_cast<std::uintptr_t>(x11Window)));
    const auto* peer = getPeer();
    if (peer == nullptr || peer->getNativeHandle() == nullptr) {
        removeFromDesktop();
        return false;
    }
    setTopLeftPosition(0, 0);
    applyScale(); // the window's display scale is known once it exists
    const std::uint32_t w = width(), h = height();
    if (w != reportedWidth_ || h != reportedHeight_) {
        reportedWidth_ = w;
        reportedHeight_ = h;
        if (onResize_)
            onResize_(w, h);
    }
    return true;
}

bool EditorWindow::setScale(double scale)
{
    if (!std::isfinite(scale) || scale <= 0.0 || scale > kLargestScale)
        return false;
    hostScale_ = scale;
    applyScale();
    reportedWidth_ = width();
    reportedHeight_ = height();
    return true;
}

void EditorWindow::setShown(bool shown)
{
    setVisible(shown);
}

std::uint32_t EditorWindow::width() const
{
    return toPixels(editor_->getWidth());
}

std::uint32_t EditorWindow::height() const
{
    return toPixels(editor_->getHeight());
}

bool EditorWindow::canResize() const
{
    return editor_->isResizable() && editor_->getConstrainer() != nullptr;
}

bool EditorWindow::adjust(std::uint32_t& width, std::uint32_t& height) const
{
    if (!canResize())
        return false;
    juce::Rectangle<int> bounds(0, 0, toLogical(width), toLogical(height));
    auto& c = *editor_->getConstrainer();
    // With a fixed ratio the proposed size's tighter side leads, so the result
    // fits inside the proposal wherever the limits allow; the constrainer picks
    // its leading side by its own rule only when both sides are stretched.
    const double ratio = c.getFixedAspectRatio();
    const bool widthLeads = ratio <= 0.0 || bounds.getWidth() <= bounds.getHeight() * ratio;
    const bool heightLeads = ratio <= 0.0 || !widthLeads;
    c.checkBounds(bounds, editor_->getLocalBounds(), {}, false, false, heightLeads, widthLeads);
    width = toPixels(bounds.getWidth());
    height = toPixels(bounds.getHeight());
    return true;
}

bool EditorWindow::setWindowSize(std::uint32_t width, std::uint32_t height)
{
    if (!adjust(width, height))
        return false;
    settingSize_ = true;
    editor_->setSize(toLogical(width), toLogical(height));
    settingSize_ = false;
    fitToEditor();
    reportedWidth_ = this->width();
    reportedHeight_ = this->height();
    return true;
}

void EditorWindow::componentMovedOrResized(juce::Component&, bool, bool wasResized)
{
    if (!wasResized || settingSize_)
        return;
    fitToEditor();
    // The editor resized itself (its corner): the host's window has to follow,
    // and a host that refuses keeps the editor at the size it knows.
    const std::uint32_t w = width(), h = height();
    if (w == reportedWidth_ && h == reportedHeight_)
        return;
    if (onResize_ && onResize_(w, h)) {
        reportedWidth_ = w;
        reportedHeight_ = h;
        return;
    }
    settingSize_ = true;
    editor_->setSize(toLogical(reportedWidth_), toLogical(reportedHeight_));
    settingSize_ = false;
    fitToEditor();
}

} // namespace kelvo::clap
