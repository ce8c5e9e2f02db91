// libFuzzer target: any bytes a host may hand back as saved state go through
// setStateInformation and then getStateInformation on a processor of its own.
// Besides what the sanitizers catch, it aborts when a parameter ends up not
// finite or outside its range, when the saved block is badly framed, or when
// that block does not load back to the same values and editor width.

#include "plugin/KelvoProcessor.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

[[noreturn]] void fail(const char* what, const juce::String& detail)
{
    std::fprintf(stderr, "state_fuzz: %s: %s\n", what, detail.toRawUTF8());
    std::abort();
}

void checkParameters(const KelvoProcessor& processor)
{
    for (auto* base : processor.getParameters()) {
        auto* param = dynamic_cast<juce::RangedAudioParameter*>(base);
        if (param == nullptr)
            fail("parameter without a range", base->getName(64));
        const float normalised = param->getValue();
        if (!std::isfinite(normalised) || normalised < 0.0f || normalised > 1.0f)
            fail("normalised value out of 0..1", param->paramID + " = " + juce::String(normalised));
        const auto& range = param->getNormalisableRange();
        const float raw = processor.parameters.getRawParameterValue(param->paramID)->load();
        if (!std::isfinite(raw) || raw < range.start || raw > range.end)
            fail("value out of range", param->paramID + " = " + juce::String(raw));
    }
}

std::uint32_t readU32(const juce::MemoryBlock& b, std::size_t at)
{
    const auto* p = static_cast<const std::uint8_t*>(b.getData()) + at;
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

void checkFraming(const juce::MemoryBlock& b)
{
    if (b.getSize() < 9 || readU32(b, 0) != 0x21324356u || readU32(b, 4) != b.getSize() - 9
        || static_cast<const char*>(b.getData())[b.getSize() - 1] != 0)
        fail("badly framed block", juce::String(static_cast<int>(b.getSize())) + " bytes");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size > (1u << 20))
        return 0;

    KelvoProcessor processor;
    processor.setStateInformation(data, static_cast<int>(size));
    checkParameters(processor);

    juce::MemoryBlock saved;
    processor.getStateInformation(saved);
    checkFraming(saved);

    // What was saved must come back: a project reopens as it was stored.
    KelvoProcessor reopened;
    reopened.setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
    checkParameters(reopened);
    if ((processor.editorWidth > 0 ? processor.editorWidth : 0) != reopened.editorWidth)
        fail("editor width not restored",
             juce::String(processor.editorWidth) + " became " + juce::String(reopened.editorWidth));
    for (auto* base : processor.getParameters()) {
        const auto& id = dynamic_cast<juce::RangedAudioParameter*>(base)->paramID;
        const float before = processor.parameters.getRawParameterValue(id)->load();
        const float after = reopened.parameters.getRawParameterValue(id)->load();
        if (std::fabs(after - before) > 1e-5f * std::max(1.0f, std::fabs(before)))
            fail("value not restored", id + " " + juce::String(before, 9) + " became " + juce::String(after, 9));
    }
    return 0;
}
