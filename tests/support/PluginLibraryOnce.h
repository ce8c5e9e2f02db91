#pragma once

// The plug-in library a test program drives, opened on first use and kept open
// for the program's life (a CLAP library is initialised once per process). A
// library that cannot be opened fails the test and ends the program, since
// every test after it would only crash.

#include <kelvo/clap_host/PluginLibrary.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace kelvo::test {

inline clap::host::PluginLibrary& pluginLibrary(const char* path)
{
    static std::unique_ptr<clap::host::PluginLibrary> library = [path] {
        std::string error;
        auto opened = clap::host::PluginLibrary::open(path, error);
        if (opened == nullptr) {
            ADD_FAILURE() << error;
            std::abort();
        }
        return opened;
    }();
    return *library;
}

} // namespace kelvo::test
