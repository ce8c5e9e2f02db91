#pragma once

#include <cstdint>

#include <juce_core/juce_core.h>

namespace kelvo::clap {

// Hosts store automation under a parameter's number, so the number must follow
// from the ID text alone: h = 31 h + code point over the text, wrapping at 32 bits.
inline std::uint32_t paramIdFromText(const juce::String& idText) noexcept
{
    std::uint32_t h = 0;
    for (auto p = idText.getCharPointer(); !p.isEmpty();)
        h = 31u * h + static_cast<std::uint32_t>(p.getAndAdvance());
    return h;
}

} // namespace kelvo::clap
