/*
 * Encodes an image as PNG into a file.
 */
#include "tools/support/PngFile.h"

namespace kelvo::tools {

bool writePng(const juce::Image& image, const juce::File& file)
{
    // FileOutputStream appends to an existing file, so the old file is deleted first.
    file.deleteFile();
    juce::FileOutputStream out(file);
    if (!out.openedOk())
        return false;
    juce::PNGImageFormat png;
    return png.writeImageToStream(image, out);
}

} // namespace kelvo::tools
