#pragma once
// Shared pieces of the black-box tests of kelvo.clap: the loaded library, a
// host with one instance, the expected parameter table with its mappings, and
// rendering a signal through an instance in host blocks of given sizes.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <kelvo/clap_host/Instance.h>

namespace plugintest {

namespace kc = kelvo::clap;
namespace kh = kelvo::clap::host;

inline constexpr const char* kPluginId = "com.brenhal.kelvo";

// kelvo.clap opened once for the whole run, as a host opens it.
kh::PluginLibrary& library();

// One host context with one instance of the plug-in.
struct Rig {
    explicit Rig(kh::HostOptions options = {});
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;
    kh::HostContext context;
    std::unique_ptr<kh::Instance> instance;
};

// How a parameter's real value maps to the host's normalised 0..1.
enum class Mapping { linear, logarithmic, choice, toggle };

struct ParamSpec {
    const char* id;
    const char* name;
    Mapping mapping;
    double min, max, def; // choices: index range and default index
};

// The 21 parameters in host order.
const std::vector<ParamSpec>& paramSpecs();
const ParamSpec& spec(const std::string& id);
kc::Id idOf(const std::string& idText);

// Real value to the normalised value the host speaks, and back.
double toNormalised(const ParamSpec& s, double real);
double toReal(const ParamSpec& s, double normalised);

// ---------------------------------------------------------------------------
// rendering

using Signal = std::vector<std::vector<float>>; // channel, frame

// A reproducible test signal: decaying tones over low noise, different per channel.
Signal testSignal(std::uint32_t channels, std::uint32_t frames);

struct TimedEvent {
    enum class Type { value, modulation, gestureBegin, transport, note };
    std::uint64_t frame; // from the start of the render
    Type type;
    kc::Id id;
    double value;
    void* cookie = nullptr;
};

// Renders input through an active instance in host blocks of the given sizes
// (cycled until the input ends); events go into the block that holds their frame.
Signal render(kh::Instance& instance, const Signal& input, const std::vector<std::uint32_t>& blocks,
              const std::vector<TimedEvent>& events = {});

// The same through a fresh instance activated at the given rate and maximum block.
Signal renderFresh(const Signal& input, const std::vector<std::uint32_t>& blocks,
                   const std::vector<TimedEvent>& events = {}, double sampleRate = 48000.0,
                   std::uint32_t maxFrames = 1024);

// Sample-exact equality, naming the first channel and frame that differ.
testing::AssertionResult identical(const Signal& a, const Signal& b);
// Largest absolute difference over all channels (infinity when shapes differ).
double maxDifference(const Signal& a, const Signal& b);
double peak(const Signal& s);

} // namespace plugintest
