/*
 * Declares the factory a plug-in library hands out for kPluginFactoryId, through which a host
 * lists the library's descriptors by index and creates an instance by descriptor id.
 */
#pragma once

#include <cstdint>

#include "clap/abi/include/kelvo/clap_abi/host.h"
#include "clap/abi/include/kelvo/clap_abi/plugin.h"

namespace kelvo::clap {

inline constexpr char kPluginFactoryId[] = "clap.plugin-factory";

struct PluginFactory {
    std::uint32_t (*getPluginCount)(const PluginFactory* factory);
    const PluginDescriptor* (*getPluginDescriptor)(const PluginFactory* factory, std::uint32_t index);
    const Plugin* (*createPlugin)(const PluginFactory* factory, const Host* host, const char* pluginId);
};

} // namespace kelvo::clap
