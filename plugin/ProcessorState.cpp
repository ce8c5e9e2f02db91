// Saving and restoring the processor's state: the framework's binary XML block
// with every parameter and, once known, the editor width.

#include "plugin/KelvoProcessor.h"

#include "engine/NumberText.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <set>
#include <string_view>

namespace {

constexpr std::uint32_t kStateMagic = 0x21324356u;
const juce::Identifier kEditorWidth{"editorWidth"};
const juce::Identifier kId{"id"};
const juce::Identifier kValue{"value"};

// How a loaded value text reaches the framework's reader, which takes the number
// the text starts with and brings it into the parameter's range.
enum class LoadedValue { keep, rewrite, drop };

// A text without a number ("abc" would read as 0), NaN and the infinities are
// dropped so the parameter takes its default. A number beyond the double range
// becomes the float's largest of its sign and an underflow 0, so they reach the
// range like any other number; so does a number whose exponent has more digits
// than the framework's reader takes without overflowing (0e-99999999999).
LoadedValue classify(const std::string& text, double& value)
{
    using Kind = kelvo::numbers::Reading::Kind;
    const auto r = kelvo::numbers::leadingNumber(text);
    switch (r.kind) {
    case Kind::none:
        return LoadedValue::drop;
    case Kind::overflow:
        value = std::copysign(static_cast<double>(std::numeric_limits<float>::max()), r.value);
        return LoadedValue::rewrite;
    case Kind::underflow:
        value = 0.0;
        return LoadedValue::rewrite;
    case Kind::number:
        break;
    }
    if (!std::isfinite(r.value))
        return LoadedValue::drop;
    value = r.value;

    const std::string_view number(text.data(), r.length);
    auto e = number.find_first_of("eE");
    if (e == std::string_view::npos)
        return LoadedValue::keep;
    if (++e < number.size() && (number[e] == '+' || number[e] == '-'))
        ++e;
    while (e < number.size() && number[e] == '0')
        ++e;
    return number.size() - e > 4 ? LoadedValue::rewrite : LoadedValue::keep;
}

// The framework writes a number property through a stream that takes the process's
// global C++ locale, where a host may have put a decimal comma: every number in the
// tree becomes the text the framework writes for it under the classic locale.
void numbersToText(juce::ValueTree tree)
{
    for (int i = 0; i < tree.getNumProperties(); ++i) {
        const auto name = tree.getPropertyName(i);
        if (const juce::var& v = tree[name]; v.isDouble())
            tree.setProperty(name, juce::String(kelvo::numbers::stateText(static_cast<double>(v))), nullptr);
    }
    for (auto child : tree)
        numbersToText(child);
}

// Well-formed UTF-8 only (no overlong forms, surrogates or code points above
// U+10FFFF): the framework's string and XML code read past the end of a buffer
// that holds a broken sequence.
bool isValidUtf8(const unsigned char* s, std::size_t n)
{
    std::size_t i = 0;
    while (i < n) {
        const unsigned c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra = 0;
        unsigned lo = 0x80, hi = 0xBF; // allowed range of the second byte
        if (c >= 0xC2 && c <= 0xDF)
            extra = 1;
        else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            if (c == 0xE0)
                lo = 0xA0;
            if (c == 0xED)
                hi = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            if (c == 0xF0)
                lo = 0x90;
            if (c == 0xF4)
                hi = 0x8F;
        } else
            return false;
        if (n - i <= static_cast<std::size_t>(extra))
            return false;
        if (s[i + 1] < lo || s[i + 1] > hi)
            return false;
        for (int k = 2; k <= extra; ++k)
            if ((s[i + static_cast<std::size_t>(k)] & 0xC0u) != 0x80u)
                return false;
        i += static_cast<std::size_t>(extra) + 1;
    }
    return true;
}

// A reader over the text of a state that accepts the XML a state is written in
// (elements with quoted attributes, character references, text, comments and
// CDATA) and refuses what the framework's parser mishandles: a processing
// instruction inside an element makes it loop forever, the entities of a
// document type can recurse without end, and every level of nesting is a level
// of recursion. Only the root element is read; the parser stops there too.
class StateXmlCheck {
public:
    StateXmlCheck(const unsigned char* text, std::size_t size) : s(text), n(size) {}

    bool accepts()
    {
        skipBlanks();
        if (startsWith("<?xml")) {
            if (!skipPast("<?xml", "?>"))
                return false;
        }
        for (;;) {
            skipBlanks();
            if (!startsWith("<!--"))
                break;
            if (!skipPast("<!--", "-->"))
                return false;
        }
        return element(0);
    }

private:
    static constexpr int kMaxDepth = 64;
    const unsigned char* s;
    std::size_t n;
    std::size_t i = 0;

    bool more() const { return i < n; }
    unsigned char at(std::size_t k = 0) const { return i + k < n ? s[i + k] : 0; }
    bool startsWith(const char* t) const
    {
        const std::size_t len = std::strlen(t);
        return n - i >= len && std::memcmp(s + i, t, len) == 0;
    }
    // Steps over the opener and then past the first end after it, as the parser
    // does ("<!-->" opens a comment, it does not close one).
    bool skipPast(const char* opener, const char* t)
    {
        i += std::strlen(opener);
        const std::size_t len = std::strlen(t);
        for (; n - i >= len; ++i)
            if (std::memcmp(s + i, t, len) == 0) {
                i += len;
                return true;
            }
        return false;
    }
    static bool isBlank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
    static bool isNameChar(unsigned char c)
    {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'
            || c == ':' || c == '.';
    }
    void skipBlanks()
    {
        while (more() && isBlank(at()))
            ++i;
    }
    bool name()
    {
        const std::size_t start = i;
        while (more() && isNameChar(at()))
            ++i;
        return i > start;
    }

    // "&amp;" and the other four, or a numeric reference to a character other than 0 or a surrogate.
    bool reference()
    {
        ++i; // '&'
        for (const char* named : {"amp;", "lt;", "gt;", "quot;", "apos;"})
            if (startsWith(named)) {
                i += std::strlen(named);
                return true;
            }
        if (at() != '#')
            return false;
        ++i;
        const bool hex = at() == 'x' || at() == 'X';
        if (hex)
            ++i;
        std::uint32_t code = 0;
        int digits = 0;
        for (; more() && at() != ';'; ++i, ++digits) {
            const unsigned char c = at();
            int d = -1;
            if (c >= '0' && c <= '9')
                d = c - '0';
            else if (hex && c >= 'a' && c <= 'f')
                d = c - 'a' + 10;
            else if (hex && c >= 'A' && c <= 'F')
                d = c - 'A' + 10;
            if (d < 0 || digits >= 7)
                return false;
            code = code * (hex ? 16u : 10u) + static_cast<std::uint32_t>(d);
        }
        if (!more() || digits == 0 || code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        ++i; // ';'
        return true;
    }

    bool quoted()
    {
        const unsigned char quote = at();
        if (quote != '"' && quote != '\'')
            return false;
        for (++i; more();) {
            const unsigned char c = at();
            if (c == quote) {
                ++i;
                return true;
            }
            if (c == '<')
                return false;
            if (c == '&') {
                if (!reference())
                    return false;
            } else
                ++i;
        }
        return false;
    }

    // An element from its '<' to the end of its end tag.
    bool element(int depth)
    {
        if (depth >= kMaxDepth || at() != '<')
            return false;
        ++i;
        if (!name())
            return false;
        for (;;) {
            const bool blank = more() && isBlank(at());
            skipBlanks();
            if (startsWith("/>")) {
                i += 2;
                return true;
            }
            if (at() == '>') {
                ++i;
                break;
            }
            if (!blank || !name())
                return false;
            skipBlanks();
            if (at() != '=')
                return false;
            ++i;
            skipBlanks();
            if (!quoted())
                return false;
        }
        while (more()) {
            const unsigned char c = at();
            if (c == '&') {
                if (!reference())
                    return false;
            } else if (c != '<') {
                ++i;
            } else if (startsWith("</")) {
                i += 2;
                if (!name())
                    return false;
                skipBlanks();
                if (at() != '>')
                    return false;
                ++i;
                return true;
            } else if (startsWith("<!--")) {
                if (!skipPast("<!--", "-->"))
                    return false;
            } else if (startsWith("<![CDATA[")) {
                if (!skipPast("<![CDATA[", "]]>"))
                    return false;
            } else if (!element(depth + 1)) {
                return false;
            }
        }
        return false;
    }
};

std::uint32_t readLittleEndian(const unsigned char* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

// The framework's binary XML reader, with the text cut at its first zero byte
// and refused unless it is well-formed UTF-8 that the check above accepts.
std::unique_ptr<juce::XmlElement> xmlFromBinary(const void* data, int sizeInBytes)
{
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (bytes == nullptr || sizeInBytes < 9 || readLittleEndian(bytes) != kStateMagic)
        return nullptr;
    const auto length = static_cast<std::int32_t>(readLittleEndian(bytes + 4));
    if (length <= 0)
        return nullptr;
    const auto* text = bytes + 8;
    const std::size_t available = std::min(static_cast<std::size_t>(length), static_cast<std::size_t>(sizeInBytes) - 8);
    const auto* zero = static_cast<const unsigned char*>(std::memchr(text, 0, available));
    const std::size_t n = zero != nullptr ? static_cast<std::size_t>(zero - text) : available;
    if (n == 0 || !isValidUtf8(text, n) || !StateXmlCheck(text, n).accepts())
        return nullptr;
    return juce::parseXML(juce::String::fromUTF8(reinterpret_cast<const char*>(text), static_cast<int>(n)));
}

// The tree reads the first of two attributes with one name and the writer keeps
// the last, so a block with both would save another value than the one in use:
// only the first is kept.
void dropRepeatedAttributes(juce::XmlElement& element)
{
    std::set<juce::String> seen;
    juce::StringArray names, values;
    bool repeated = false;
    for (int i = 0; i < element.getNumAttributes(); ++i) {
        const auto name = element.getAttributeName(i);
        if (!seen.insert(name).second) {
            repeated = true;
            continue;
        }
        names.add(name);
        values.add(element.getAttributeValue(i));
    }
    if (repeated) {
        element.removeAllAttributes();
        for (int i = 0; i < names.size(); ++i)
            element.setAttribute(names[i], values[i]);
    }
    for (auto* child : element.getChildIterator())
        dropRepeatedAttributes(*child);
}

// The child the parameter tree connects a parameter to: the last one with its id.
juce::ValueTree childWithId(const juce::ValueTree& state, const juce::String& id)
{
    for (int i = state.getNumChildren(); --i >= 0;)
        if (state.getChild(i).getProperty(kId).toString() == id)
            return state.getChild(i);
    return {};
}

} // namespace

void KelvoProcessor::getStateInformation(juce::MemoryBlock& dest)
{
    auto state = parameters.copyState();

    // The framework writes a value into the tree only when a parameter reports a
    // change, so a child may lack its value or keep a loaded text its parameter
    // never took (out of range, say): every child gets the current value.
    for (auto* p : getParameters())
        if (auto* param = dynamic_cast<juce::RangedAudioParameter*>(p)) {
            auto child = childWithId(state, param->paramID);
            const float value = parameters.getRawParameterValue(param->paramID)->load();
            if (child.isValid() && (!child.hasProperty(kValue) || static_cast<float>(child[kValue]) != value))
                child.setProperty(kValue, value, nullptr);
        }

    numbersToText(state);
    const std::unique_ptr<juce::XmlElement> xml(state.createXml());
    if (xml == nullptr)
        return;
    if (editorWidth > 0)
        xml->setAttribute(kEditorWidth, editorWidth);
    copyXmlToBinary(*xml, dest);
}

void KelvoProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    const std::unique_ptr<juce::XmlElement> xml(xmlFromBinary(data, sizeInBytes));
    if (xml == nullptr || !xml->hasTagName(parameters.state.getType()))
        return;
    dropRepeatedAttributes(*xml);

    if (xml->hasAttribute(kEditorWidth.toString()))
        editorWidth = kelvo::numbers::leadingInt(xml->getStringAttribute(kEditorWidth).toStdString());
    xml->removeAttribute(kEditorWidth);

    for (auto* child : xml->getChildIterator()) {
        if (!child->hasAttribute(kValue.toString()))
            continue;
        double number = 0.0;
        switch (classify(child->getStringAttribute(kValue).toStdString(), number)) {
        case LoadedValue::keep:
            break;
        case LoadedValue::rewrite:
            child->setAttribute(kValue, juce::String(kelvo::numbers::stateText(number)));
            break;
        case LoadedValue::drop:
            child->removeAttribute(kValue);
            break;
        }
    }

    parameters.replaceState(juce::ValueTree::fromXml(*xml));
    updateHostDisplay(ChangeDetails().withParameterInfoChanged(true));
}
