#pragma once
// What the black-box gui tests share: a virtual X display of the test
// process's own (XTest moves the one pointer of a display, so processes that
// run side by side must not share one; without Xvfb the current display
// serves), and measures of what a host window shows.

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include <kelvo/clap_host/HostWindow.h>

namespace kelvo::clap::test {

// Whether a host window can be opened: a display with XTest.
bool haveDisplay();

#define REQUIRE_DISPLAY()                                                                                              \
    if (!kelvo::clap::test::haveDisplay())                                                                             \
    GTEST_SKIP() << "no X display with XTest (scripts/test starts one)"

// descriptors this process has open
std::size_t openDescriptors();

// share of pixels that are not the host window's own background
double coverage(const host::Image& image);

std::size_t distinctColours(const host::Image& image);

// the width and height in a PNG file's header; 0 x 0 when it is not a PNG
std::pair<std::uint32_t, std::uint32_t> pngSize(const std::string& path);

} // namespace kelvo::clap::test
