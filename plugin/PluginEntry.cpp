// What the CLAP adapter needs to know of this plug-in: its descriptor and how
// to make its processor. This is where the module joins each processor to its
// editor, by the factory the processor is made with.

#include "plugin/KelvoProcessor.h"
#include "ui/editor/KelvoEditor.h"

#include <kelvo/clap_adapter/PluginDefinition.h>

namespace {

constexpr const char* kVendorUrl = "https://brenhal.example/kelvo";
const char* const kFeatures[] = {"audio-effect", "reverb", "chorus", "pitch-shifter", "stereo", nullptr};

} // namespace

const kelvo::clap::PluginDefinition& kelvo::clap::pluginDefinition()
{
    static const PluginDefinition definition{
        {kVersion, "com.brenhal.kelvo", "kelvo", "brenhal", kVendorUrl, kVendorUrl, kVendorUrl, "1.0.0", "kelvo",
         kFeatures},
        [] { return std::unique_ptr<juce::AudioProcessor>(new KelvoProcessor(&KelvoEditor::create)); },
        [](const juce::AudioProcessor& p) { return static_cast<const KelvoProcessor&>(p).isAsleep(); }};
    return definition;
}
