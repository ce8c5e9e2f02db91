#pragma once
// Offline rendering of a whole signal through an instance, with parameter
// values and automation points, block by block.

#include <cstdint>
#include <string>
#include <vector>

#include "tools/clap-host/include/kelvo/clap_host/Instance.h"

namespace kelvo::clap::host {

// "key=value", "key@frame=value", "key:=text" or "key@frame:=text". The key is a
// parameter's name, its decimal id, or the ID text whose hash is its id.
struct Assignment {
    std::string key;
    std::int64_t frame = -1; // -1: before the first block
    bool isText = false;
    std::string value;
};
bool parseAssignment(const std::string& argument, Assignment& out, std::string& error);

struct AutomationPoint {
    std::int64_t frame; // -1: applied before activation
    Id id;
    double value;
};
// Resolves assignments against the instance's parameters (texts through the
// plug-in's text_to_value); false with a message on the first that fails.
bool resolveAssignments(const Instance& instance, const std::vector<Assignment>& assignments,
                        std::vector<AutomationPoint>& points, std::string& error);

struct RenderSettings {
    double sampleRate = 48000.0;
    std::uint32_t blockSize = 512;
    std::int64_t tailFrames = 0; // silence rendered after the input
    bool offline = true; // ask for the offline render mode when offered
};

// Renders input (channels x frames; may have no channels) and returns the
// output (the main output port's channels). The instance must not be active.
// processSeconds, when given, receives the calling thread's CPU time spent inside
// the plug-in's process calls.
bool render(Instance& instance, const std::vector<std::vector<float>>& input,
            const std::vector<AutomationPoint>& points, const RenderSettings& settings,
            std::vector<std::vector<float>>& output, std::string& error, double* processSeconds = nullptr);

// Audio files through libsndfile: planar float samples.
bool readAudioFile(const std::string& path, std::vector<std::vector<float>>& channels, double& sampleRate,
                   std::string& error);
bool writeAudioFile(const std::string& path, const std::vector<std::vector<float>>& channels, double sampleRate,
                    std::string& error);

// The descriptor, ports and parameters as text.
std::string describe(const PluginDescriptor& descriptor, Instance& instance);

} // namespace kelvo::clap::host
