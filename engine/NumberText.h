#pragma once
// Numbers as text, the same under every locale. A host, or another plug-in in the
// same process, may install a global C or C++ locale with a decimal comma and
// grouping dots; nothing here consults either (std::to_chars and std::from_chars
// never do), so saved states, value texts and the tools' fields read the same
// everywhere.

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

namespace kelvo::numbers {

namespace detail {

inline std::string toChars(double v, std::chars_format format, int precision)
{
    std::array<char, 512> buffer; // DBL_MAX in fixed notation takes 309 digits
    const auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), v, format, precision);
    return ec == std::errc() ? std::string(buffer.data(), end) : std::string();
}

// Trailing zeros of the decimals go, but one digit stays after the point.
inline std::string trimDecimals(std::string digits)
{
    const auto point = digits.find('.');
    if (point == std::string::npos)
        return digits;
    auto last = digits.find_last_not_of('0');
    if (last == point)
        ++last;
    digits.erase(last + 1);
    return digits;
}

// printf's "%.15e", shortened: trimmed decimals, the exponent without '+' and
// leading zeros, and no exponent at all when it is 0.
inline std::string shortScientific(double v)
{
    const std::string s = toChars(v, std::chars_format::scientific, 15);
    const auto e = s.find('e');
    if (e == std::string::npos)
        return s; // an infinity or NaN
    std::string exponent = s.substr(e + 1);
    const bool negative = exponent[0] == '-';
    exponent.erase(0, exponent.find_first_not_of("+-0"));
    const std::string mantissa = trimDecimals(s.substr(0, e));
    return exponent.empty() ? mantissa : mantissa + "e" + (negative ? "-" : "") + exponent;
}

constexpr bool isBlank(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The power of ten of the leading digit of a decimal text that std::from_chars
// found out of range, saturated: above 0 it overflowed, below 0 it underflowed.
inline long long magnitude(std::string_view number)
{
    constexpr long long kCap = 1000000000000LL; // far beyond any double's exponent
    std::size_t i = 0;
    long long integerDigits = 0, zerosAfterPoint = 0;
    bool point = false, nonZero = false;
    for (; i < number.size() && ((number[i] >= '0' && number[i] <= '9') || (number[i] == '.' && !point)); ++i) {
        if (number[i] == '.') {
            point = true;
            continue;
        }
        nonZero = nonZero || number[i] != '0';
        if (!point && nonZero)
            integerDigits = std::min(integerDigits + 1, kCap);
        else if (point && !nonZero)
            zerosAfterPoint = std::min(zerosAfterPoint + 1, kCap);
    }
    long long exponent = 0;
    bool negativeExponent = false;
    if (i < number.size() && (number[i] == 'e' || number[i] == 'E')) {
        ++i;
        if (i < number.size() && (number[i] == '-' || number[i] == '+'))
            negativeExponent = number[i++] == '-';
        for (; i < number.size() && number[i] >= '0' && number[i] <= '9'; ++i)
            exponent = std::min(exponent * 10 + (number[i] - '0'), kCap);
    }
    const long long leading = integerDigits > 0 ? integerDigits - 1 : -zerosAfterPoint - 1;
    return leading + (negativeExponent ? -exponent : exponent);
}

// The decimals a state text has for a magnitude a below 1e6: about 16 significant digits.
inline int stateDecimals(double a)
{
    if (a < 1.0)
        return a >= 0.1 ? 16 : a >= 0.01 ? 17 : a >= 0.001 ? 18 : a >= 0.0001 ? 19 : 20;
    return a < 10.0 ? 15 : a < 100.0 ? 14 : a < 1000.0 ? 13 : a < 10000.0 ? 12 : a < 100000.0 ? 11 : 10;
}

} // namespace detail

// printf's "%.*f" in the C locale: fixed notation with exactly `decimals` decimals.
inline std::string fixed(double v, int decimals)
{
    return detail::toChars(v, std::chars_format::fixed, decimals);
}

// The text a saved state carries for a value, as the framework has always written
// it under the classic locale: 15 decimals in scientific notation from 1e6 up and
// at 1e-5 and below, a whole number with one decimal, anything else with about 16
// significant digits; trailing zeros trimmed, one digit kept after the point.
inline std::string stateText(double v)
{
    const double a = std::fabs(v);
    if (!std::isfinite(v))
        return detail::toChars(v, std::chars_format::general, 6);
    if (a >= 1.0e6 || a <= 1.0e-5)
        return detail::shortScientific(v);
    if (std::trunc(v) == v)
        return fixed(v, 1);
    return detail::trimDecimals(fixed(v, detail::stateDecimals(a)));
}

// The decimal number a text starts with, after blanks and one sign.
struct Reading {
    enum class Kind {
        number, // value is the number; "inf" and "nan" read as infinity and NaN
        none, // no number: value is 0
        overflow, // beyond the double range: value is an infinity of its sign
        underflow, // too small for a double: value is a zero of its sign
    };
    Kind kind = Kind::none;
    double value = 0.0;
    std::size_t length = 0; // characters read, blanks and sign included; 0 for none
};

inline Reading leadingNumber(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && detail::isBlank(text[i]))
        ++i;
    const bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        ++i;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        return {}; // std::from_chars would take a second sign
    const char* first = text.data() + i;
    double v = 0.0;
    const auto [end, ec] = std::from_chars(first, text.data() + text.size(), v, std::chars_format::general);
    const auto length = static_cast<std::size_t>(end - text.data());
    if (ec == std::errc::result_out_of_range) {
        const bool overflow = detail::magnitude(std::string_view(first, static_cast<std::size_t>(end - first))) > 0;
        const double sign = negative ? -1.0 : 1.0;
        return overflow ? Reading{Reading::Kind::overflow, sign * HUGE_VAL, length}
                        : Reading{Reading::Kind::underflow, sign * 0.0, length};
    }
    if (ec != std::errc())
        return {};
    return {Reading::Kind::number, negative ? -v : v, length};
}

// The whole text, after blanks, is one number; out is its value (an infinity for an
// overflow, a zero for an underflow, as strtod gives them).
inline bool wholeNumber(std::string_view text, double& out)
{
    const Reading r = leadingNumber(text);
    if (r.kind == Reading::Kind::none || r.length != text.size())
        return false;
    out = r.value;
    return true;
}

// The decimal integer a text starts with, after blanks and one sign, saturated at
// the int's range; 0 when there are no digits.
inline int leadingInt(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && detail::isBlank(text[i]))
        ++i;
    const bool negative = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        ++i;
    long long v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        v = std::min(v * 10 + (text[i] - '0'), static_cast<long long>(INT_MAX) + 1);
    v = negative ? -v : v;
    return static_cast<int>(std::clamp(v, static_cast<long long>(INT_MIN), static_cast<long long>(INT_MAX)));
}

} // namespace kelvo::numbers
