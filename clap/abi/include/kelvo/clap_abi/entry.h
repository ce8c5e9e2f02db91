#pragma once
// The one symbol a plug-in library exports: an object named clap_entry of this type.

#include "clap/abi/include/kelvo/clap_abi/version.h"

namespace kelvo::clap {

struct PluginEntry {
    Version clapVersion;
    bool (*init)(const char* pluginPath);
    void (*deinit)();
    const void* (*getFactory)(const char* factoryId);
};

inline constexpr char kEntrySymbol[] = "clap_entry";

} // namespace kelvo::clap
