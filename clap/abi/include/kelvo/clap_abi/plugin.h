/*
 * Declares the plug-in descriptor and the instance table the host calls through. An instance is a
 * struct of function pointers plus pluginData, and every function receives the instance pointer
 * back, so the plug-in finds its own object through pluginData. The functions cover the life cycle
 * from init through activate, processing and deactivate to destroy, and getExtension hands out
 * further tables by id.
 */
#pragma once

#include <cstdint>

#include "clap/abi/include/kelvo/clap_abi/host.h"
#include "clap/abi/include/kelvo/clap_abi/process.h"
#include "clap/abi/include/kelvo/clap_abi/version.h"

namespace kelvo::clap {

struct PluginDescriptor {
    Version clapVersion;
    const char* id;
    const char* name;
    const char* vendor;
    const char* url;
    const char* manualUrl;
    const char* supportUrl;
    const char* version;
    const char* description;
    const char* const* features; // null-terminated list
};

// pluginData is the plug-in's own; activate passes the sample rate and the smallest and largest
// frame counts process will see.
struct Plugin {
    const PluginDescriptor* desc;
    void* pluginData;
    bool (*init)(const Plugin* plugin);
    void (*destroy)(const Plugin* plugin);
    bool (*activate)(const Plugin* plugin, double sampleRate, std::uint32_t minFramesCount,
                     std::uint32_t maxFramesCount);
    void (*deactivate)(const Plugin* plugin);
    bool (*startProcessing)(const Plugin* plugin);
    void (*stopProcessing)(const Plugin* plugin);
    void (*reset)(const Plugin* plugin);
    ProcessStatus (*process)(const Plugin* plugin, const Process* process);
    const void* (*getExtension)(const Plugin* plugin, const char* id);
    void (*onMainThread)(const Plugin* plugin);
};

} // namespace kelvo::clap
