// Saving and restoring the processor's state: the framework's binary XML block
// with every parameter and, once known, the editor width.

#include "KelvoProcessor.h"

#include <charconv>
#include <cmath>

namespace {

const juce::Identifier kEditorWidth{"editorWidth"};
const juce::Identifier kValue{"value"};

// True when the text starts (after blanks and one '+') with a finite decimal number.
bool isFiniteNumber(const juce::String& text)
{
    const std::string s = text.toStdString();
    const char* p = s.c_str();
    const char* end = p + s.size();
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r'))
        ++p;
    if (p < end && *p == '+')
        ++p;
    double v = 0.0;
    const auto [next, ec] = std::from_chars(p, end, v, std::chars_format::general);
    return ec == std::errc() && next != p && std::isfinite(v);
}

} // namespace

void KelvoProcessor::getStateInformation(juce::MemoryBlock& dest)
{
    const auto state = parameters.copyState();
    const std::unique_ptr<juce::XmlElement> xml(state.createXml());
    if (xml == nullptr)
        return;
    if (editorWidth > 0)
        xml->setAttribute(kEditorWidth, editorWidth);
    copyXmlToBinary(*xml, dest);
}

void KelvoProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    const std::unique_ptr<juce::XmlElement> xml(getXmlFromBinary(data, sizeInBytes));
    if (xml == nullptr || !xml->hasTagName(parameters.state.getType()))
        return;

    if (xml->hasAttribute(kEditorWidth.toString()))
        editorWidth = xml->getIntAttribute(kEditorWidth);
    xml->removeAttribute(kEditorWidth);

    // A value that is no number ("abc" reads as 0, "nan" as NaN) is dropped so the
    // parameter takes its default; nothing non-finite may reach the host or the engine.
    for (auto* child : xml->getChildIterator())
        if (child->hasAttribute(kValue.toString()) && !isFiniteNumber(child->getStringAttribute(kValue)))
            child->removeAttribute(kValue);

    parameters.replaceState(juce::ValueTree::fromXml(*xml));
    updateHostDisplay(ChangeDetails().withParameterInfoChanged(true));
}
