/*
 * Gives the host an X11 top-level window to embed plug-in editors in, with ways to inspect and
 * drive it. open connects to the display with a few retries, requires XTest, creates window
 * manager atoms and maps the window. capture reads the window's pixels, at the size stored by open
 * and resize, into an Image that writePng saves as 8-bit RGB, and movePointer, button and wheel
 * synthesise input through XTest. Most calls end in XSync so the server has handled them before
 * the caller continues.
 */
#include <kelvo/clap_host/HostWindow.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <png.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <thread>

namespace kelvo::clap::host {

namespace {

// X button numbers of the wheel
constexpr unsigned int kWheelUp = 4, kWheelDown = 5;

// Frees the libpng structs and closes the file on every return path of writePng, including after
// libpng's longjmp.
struct PngWriter {
    std::FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngWriter()
    {
        if (png != nullptr)
            png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
        if (file != nullptr)
            std::fclose(file);
    }
};

// Hosts install an X error handler: Xlib's default one ends the process, and a
// plug-in's toolkit leaves X errors to its host. This one reports and goes on.
int reportXError(Display* display, XErrorEvent* event)
{
    char text[128] = {};
    XGetErrorText(display, event->error_code, text, sizeof text);
    std::fprintf(stderr, "kelvo-clap-host: X error: %s (request %d)\n", text, static_cast<int>(event->request_code));
    return 0;
}

} // namespace

bool writePng(const Image& image, const std::string& path, std::string& error)
{
    // The pixel count must equal width times height, so a partly built image is refused before any
    // file is opened.
    if (image.width == 0 || image.height == 0 || image.pixels.size() != std::size_t{image.width} * image.height) {
        error = "no image to write";
        return false;
    }
    PngWriter w;
    w.file = std::fopen(path.c_str(), "wb");
    if (w.file == nullptr) {
        error = "cannot write " + path;
        return false;
    }
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    // info stays null if either libpng struct fails, so one check covers both.
    w.info = w.png != nullptr ? png_create_info_struct(w.png) : nullptr;
    if (w.info == nullptr) {
        error = "libpng could not start";
        return false;
    }
    std::vector<png_byte> row(std::size_t{image.width} * 3);
    // libpng reports write errors by longjmp back here; the error return lets PngWriter free the
    // structs and close the file.
    if (setjmp(png_jmpbuf(w.png)) != 0) {
        error = "libpng failed writing " + path;
        return false;
    }
    png_init_io(w.png, w.file);
    png_set_IHDR(w.png, w.info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(w.png, w.info);
    for (std::uint32_t y = 0; y < image.height; ++y) {
        for (std::uint32_t x = 0; x < image.width; ++x) {
            const std::uint32_t p = image.at(x, y);
            // Pixels are 0xRRGGBB with the top byte ignored: 0x00336699 becomes the bytes 0x33,
            // 0x66, 0x99.
            row[std::size_t{x} * 3] = static_cast<png_byte>(p >> 16);
            row[std::size_t{x} * 3 + 1] = static_cast<png_byte>(p >> 8);
            row[std::size_t{x} * 3 + 2] = static_cast<png_byte>(p);
        }
        png_write_row(w.png, row.data());
    }
    png_write_end(w.png, nullptr);
    return true;
}

std::unique_ptr<HostWindow> HostWindow::open(int x, int y, std::uint32_t width, std::uint32_t height,
                                             std::string& error)
{
    std::unique_ptr<HostWindow> w(new HostWindow());
    // The handler is process-wide, so X errors caused by a plug-in's toolkit on its own connection
    // reach it too.
    XSetErrorHandler(reportXError);
    // Opening a display right after another client closed one fails now and
    // then (JUCE retries too).
    for (int attempt = 0; attempt < 5 && w->display_ == nullptr; ++attempt) {
        // Up to five attempts, 20 ms apart.
        if (attempt > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        w->display_ = XOpenDisplay(nullptr);
    }
    if (w->display_ == nullptr) {
        // An unset DISPLAY is reported as an empty name.
        error = std::string("cannot open the X display \"") + (std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "")
            + "\" (is DISPLAY set?)";
        return nullptr;
    }
    int event = 0, errorBase = 0, major = 0, minor = 0;
    if (!XTestQueryExtension(w->display_, &event, &errorBase, &major, &minor)) {
        error = "the X display has no XTest extension";
        // Returning null destroys w, whose destructor closes the display.
        return nullptr;
    }
    // A display without a window manager lacks the atoms a window manager makes,
    // and toolkits that look them up would fail.
    for (const char* name : {"WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                             "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN"})
        XInternAtom(w->display_, name, False);

    const int screen = DefaultScreen(w->display_);
    // These are the sizes capture reads; resize keeps them in step.
    w->width_ = width;
    w->height_ = height;
    w->window_ = XCreateSimpleWindow(w->display_, RootWindow(w->display_, screen), x, y, width, height, 0,
                                     BlackPixel(w->display_, screen), kBackground);
    XStoreName(w->display_, w->window_, "kelvo-clap-host");
    XMapWindow(w->display_, w->window_);
    // Syncing makes the window exist on the server before its id is handed to a plug-in.
    XSync(w->display_, False);
    return w;
}

HostWindow::~HostWindow()
{
    if (display_ == nullptr)
        return;
    if (window_ != 0)
        XDestroyWindow(display_, window_);
    XCloseDisplay(display_);
}

void HostWindow::resize(std::uint32_t width, std::uint32_t height)
{
    width_ = width;
    height_ = height;
    XResizeWindow(display_, window_, width, height);
    XSync(display_, False);
}

namespace {

std::size_t countChildren(::Display* display, ::Window window, bool shownOnly)
{
    ::Window root = 0, parent = 0, *children = nullptr;
    unsigned int count = 0;
    // Syncing first so children the plug-in has just created or mapped are counted.
    XSync(display, False);
    if (XQueryTree(display, window, &root, &parent, &children, &count) == 0)
        return 0;
    std::size_t n = 0;
    for (unsigned int i = 0; i < count; ++i) {
        XWindowAttributes a{};
        // shownOnly counts only viewable children, those mapped with all ancestors mapped; a child
        // whose attributes cannot be read is left out.
        if (!shownOnly || (XGetWindowAttributes(display, children[i], &a) != 0 && a.map_state == IsViewable))
            ++n;
    }
    if (children != nullptr)
        XFree(children);
    return n;
}

} // namespace

std::size_t HostWindow::childCount() const
{
    return countChildren(display_, window_, false);
}

std::size_t HostWindow::shownChildCount() const
{
    return countChildren(display_, window_, true);
}

Image HostWindow::capture() const
{
    Image image;
    XSync(display_, False);
    XImage* x = XGetImage(display_, window_, 0, 0, width_, height_, AllPlanes, ZPixmap);
    // A failed read gives an empty 0x0 Image, which writePng refuses.
    if (x == nullptr)
        return image;
    image.width = width_;
    image.height = height_;
    image.pixels.resize(std::size_t{width_} * height_);
    for (std::uint32_t yy = 0; yy < height_; ++yy)
        for (std::uint32_t xx = 0; xx < width_; ++xx)
            image.pixels[std::size_t{yy} * width_ + xx] =
                static_cast<std::uint32_t>(XGetPixel(x, static_cast<int>(xx), static_cast<int>(yy))) & 0xffffffu;
    XDestroyImage(x);
    return image;
}

void HostWindow::movePointer(int x, int y)
{
    const int screen = DefaultScreen(display_);
    int rootX = 0, rootY = 0;
    ::Window child = 0;
    // XTest moves the pointer in root coordinates, so the window-relative point is translated
    // first.
    XTranslateCoordinates(display_, window_, RootWindow(display_, screen), x, y, &rootX, &rootY, &child);
    XTestFakeMotionEvent(display_, screen, rootX, rootY, CurrentTime);
    XSync(display_, False);
}

void HostWindow::button(unsigned int button, bool pressed)
{
    XTestFakeButtonEvent(display_, button, pressed ? True : False, CurrentTime);
    XSync(display_, False);
}

void HostWindow::wheel(int notches)
{
    // Positive notches scroll up, zero or negative scroll down, each notch a press and release;
    // zero sends nothing.
    const unsigned int b = notches > 0 ? kWheelUp : kWheelDown;
    for (int i = 0; i < (notches > 0 ? notches : -notches); ++i) {
        button(b, true);
        button(b, false);
    }
}

} // namespace kelvo::clap::host
