#pragma once
// The seam between a plug-in library and the adapter: the plug-in provides its
// descriptor and a way to make its processor; the adapter does everything else
// (entry, factory, instances, extensions).

#include <memory>

#include <juce_audio_processors/juce_audio_processors.h>
#include <kelvo/clap_abi/plugin.h>

namespace kelvo::clap {

struct PluginDefinition {
    // Reported to hosts unchanged; every text must outlive the library.
    PluginDescriptor descriptor;
    // Called on the host's main thread for every new instance. May throw;
    // the adapter then reports that no plug-in could be made.
    std::unique_ptr<juce::AudioProcessor> (*createProcessor)();
    // Called on the audio thread right after processBlock; true when the processor is
    // quiet with quiet input and needs no further calls until input or events arrive.
    // Null: it never is.
    bool (*isAsleep)(const juce::AudioProcessor&) = nullptr;
};

// Defined exactly once by each plug-in library built with kelvo_add_clap_plugin.
const PluginDefinition& pluginDefinition();

} // namespace kelvo::clap
