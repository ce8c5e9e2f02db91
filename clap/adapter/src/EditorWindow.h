#pragma once
// The processor's editor inside a host's X11 window. A top-level holder goes on
// the desktop as a child of the host's window and carries the editor, scaled
// to the host's pixels; every size the host proposes passes through the
// editor's own bounds constrainer. Main thread only.

#include <cstdint>
#include <functional>
#include <memory>

#include <juce_audio_processors/juce_audio_processors.h>

namespace kelvo::clap {

class EditorWindow final : private juce::Component, private juce::ComponentListener {
public:
    // Called with the window's new size in pixels when the editor resized
    // itself; false when the host refuses that size.
    using ResizeRequest = std::function<bool(std::uint32_t width, std::uint32_t height)>;

    EditorWindow(std::unique_ptr<juce::AudioProcessorEditor> editor, ResizeRequest onResize);
    ~EditorWindow() override;
    EditorWindow(const EditorWindow&) = delete;
    EditorWindow& operator=(const EditorWindow&) = delete;

    // Embeds the window into the host's window (an X11 window id); false when
    // the display cannot be used.
    bool setParent(unsigned long x11Window);
    bool setScale(double scale);
    void setShown(bool shown);

    std::uint32_t width() const;
    std::uint32_t height() const;
    bool canResize() const;
    // the editor's; only while canResize()
    const juce::ComponentBoundsConstrainer& constrainer() const { return *editor_->getConstrainer(); }
    // The size the editor would take for a proposed one, without taking it.
    bool adjust(std::uint32_t& width, std::uint32_t& height) const;
    bool setWindowSize(std::uint32_t width, std::uint32_t height);

private:
    void componentMovedOrResized(juce::Component&, bool wasMoved, bool wasResized) override;
    void paint(juce::Graphics&) override;
    void fitToEditor();
    void releaseHeldButtons();
    void applyScale();
    // JUCE's own display scale (pixels per holder unit) and the host's pixels
    // per editor unit: the host's scale when it set one, else JUCE's.
    double platformScale() const;
    double pixelScale() const;
    std::uint32_t toPixels(int logical) const;
    int toLogical(std::uint32_t pixels) const;

    std::unique_ptr<juce::AudioProcessorEditor> editor_;
    ResizeRequest onResize_;
    double hostScale_ = 0.0; // 0: the host set none
    std::uint32_t reportedWidth_ = 0, reportedHeight_ = 0;
    bool settingSize_ = false;
};

} // namespace kelvo::clap
