// The library's entry record and its one plug-in factory.

#include <cstdio>
#include <cstring>

#include <kelvo/clap_abi/entry.h>
#include <kelvo/clap_abi/plugin_factory.h>
#include <kelvo/clap_adapter/PluginDefinition.h>

#include "clap/adapter/src/ClapPlugin.h"

namespace kelvo::clap {
namespace {

bool entryInit(const char*)
{
    return true;
}

void entryDeinit() {}

std::uint32_t pluginCount(const PluginFactory*)
{
    return 1;
}

// Any index gives the same descriptor; the host only asks for index 0, as pluginCount reports
// exactly one.
const PluginDescriptor* pluginDescriptor(const PluginFactory*, std::uint32_t)
{
    return &pluginDefinition().descriptor;
}

const Plugin* createPlugin(const PluginFactory*, const Host* host, const char* pluginId)
{
    if (pluginId == nullptr)
        return nullptr;
    const auto& definition = pluginDefinition();
    // A mismatched id is reported on standard output and refused with null rather than creating
    // the one plug-in this library offers.
    if (std::strcmp(pluginId, definition.descriptor.id) != 0) {
        std::printf("Warning: CLAP asked for plugin_id '%s' and JuceCLAPWrapper ID is '%s'\n", pluginId,
                    definition.descriptor.id);
        std::fflush(stdout);
        return nullptr;
    }
    // Calls through a host of an older, incompatible layout would go wrong.
    if (host == nullptr || !isCompatible(host->clapVersion))
        return nullptr;
    // Null here means the processor could not be made; the host sees that as a failed creation.
    return ClapPlugin::create(host, definition);
}

constexpr PluginFactory kFactory{pluginCount, pluginDescriptor, createPlugin};

// Only the plug-in factory id is answered; a null or any other id gets null.
const void* entryGetFactory(const char* factoryId)
{
    if (factoryId != nullptr && std::strcmp(factoryId, kPluginFactoryId) == 0)
        return &kFactory;
    return nullptr;
}

} // namespace
} // namespace kelvo::clap

// Default visibility keeps this symbol exported, so a host can look it up by name even when other
// symbols are hidden.
extern "C" __attribute__((visibility("default"))) const kelvo::clap::PluginEntry clap_entry{
    kelvo::clap::kVersion, kelvo::clap::entryInit, kelvo::clap::entryDeinit, kelvo::clap::entryGetFactory};
