#pragma once

// Writing images as PNG files, for the tools that render pictures.

#include <juce_graphics/juce_graphics.h>

namespace kelvo::tools {

// Writes image to file as PNG, replacing what was there. False when the file
// cannot be written.
bool writePng(const juce::Image& image, const juce::File& file);

} // namespace kelvo::tools
