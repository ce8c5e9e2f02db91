#pragma once
// Global locales as a host, or another plug-in in the same process, may install
// them: a C++ locale with a decimal comma and grouping dots that needs nothing of
// the system, and the system's own locales where the machine has them.

#include <cctype>
#include <locale>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>

namespace testlocale {

struct CommaPunct : std::numpunct<char> {
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

inline constexpr const char* kComma = "comma";

// kComma or the name of a system locale; nullopt when the machine has no such locale.
inline std::optional<std::locale> byName(const std::string& name)
{
    if (name == kComma)
        return std::locale(std::locale::classic(), new CommaPunct);
    try {
        return std::locale(name);
    } catch (const std::runtime_error&) {
        return std::nullopt;
    }
}

// The names the locale tests run under.
inline const char* const kNames[] = {kComma, "de_DE.UTF-8"};

// A test name for a locale name ("de_DE.UTF-8" gives "de_DE_UTF_8").
inline std::string testName(std::string name)
{
    for (char& c : name)
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    return name;
}

// Whether the global locale changes what a default stream writes for a number.
inline bool changesStreams()
{
    std::ostringstream probe;
    probe << 1288.5;
    return probe.str() != "1288.5";
}

// Installs a global locale (for a named one the C library's too) for its lifetime.
class Global {
public:
    explicit Global(const std::locale& locale) : previous(std::locale::global(locale)) {}
    ~Global() { std::locale::global(previous); }
    Global(const Global&) = delete;
    Global& operator=(const Global&) = delete;

private:
    std::locale previous;
};

} // namespace testlocale
