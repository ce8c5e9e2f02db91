#pragma once
// A host's own top-level X11 window, into which a plug-in embeds its editor:
// opened on the current display ($DISPLAY), resizable, captured into an image,
// and driven with pointer and wheel input through the XTest extension, as if a
// user worked it. It keeps its own display connection.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct _XDisplay; // Xlib's Display

namespace kelvo::clap::host {

struct Image {
    std::uint32_t width = 0, height = 0;
    std::vector<std::uint32_t> pixels; // 0xRRGGBB, rows top to bottom
    std::uint32_t at(std::uint32_t x, std::uint32_t y) const { return pixels[std::size_t{y} * width + x]; }
};

// Writes the image as an 8-bit RGB PNG; false with a reason on failure.
bool writePng(const Image& image, const std::string& path, std::string& error);

class HostWindow {
public:
    static constexpr std::uint32_t kBackground = 0x202020;

    // Null, with a reason, when there is no display or it lacks XTest.
    static std::unique_ptr<HostWindow> open(int x, int y, std::uint32_t width, std::uint32_t height,
                                            std::string& error);
    ~HostWindow();
    HostWindow(const HostWindow&) = delete;
    HostWindow& operator=(const HostWindow&) = delete;

    unsigned long id() const noexcept { return window_; }
    std::uint32_t width() const noexcept { return width_; }
    std::uint32_t height() const noexcept { return height_; }
    void resize(std::uint32_t width, std::uint32_t height);
    // windows embedded in this one, right now: all, or those shown
    std::size_t childCount() const;
    std::size_t shownChildCount() const;
    // what the window shows, embedded windows included
    Image capture() const;

    // input at window coordinates; each call reaches the server before it returns
    void movePointer(int x, int y);
    void button(unsigned int button, bool pressed);
    // whole wheel notches, up for positive counts
    void wheel(int notches);

private:
    HostWindow() = default;
    _XDisplay* display_ = nullptr;
    unsigned long window_ = 0;
    std::uint32_t width_ = 0, height_ = 0;
};

} // namespace kelvo::clap::host
