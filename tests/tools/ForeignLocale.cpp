// Preloaded into a tool under test: installs a foreign global locale before main
// runs, as a host or a plug-in in the same process may. KELVO_TEST_LOCALE names a
// system locale (then the C library's locale changes too); without it, a C++
// locale with a decimal comma that needs nothing of the system.

#include "tests/GlobalLocale.h"

#include <cstdlib>

namespace {

[[gnu::constructor]] void installForeignLocale()
{
    const char* name = std::getenv("KELVO_TEST_LOCALE");
    if (const auto locale = testlocale::byName(name != nullptr ? name : testlocale::kComma))
        std::locale::global(*locale);
}

} // namespace
