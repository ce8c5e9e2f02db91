/*
 * Declares how a plug-in lists its audio ports to the host and how the host is told to list them
 * again. The host calls count, then get for each index below it, separately for inputs and
 * outputs; get fills an AudioPortInfo. After the plug-in's port layout changes, it calls
 * HostAudioPorts::rescan with the flags naming what changed, first checking each flag with
 * isRescanFlagSupported.
 */
#pragma once

#include <cstdint>

#include "clap/abi/include/kelvo/clap_abi/host.h"
#include "clap/abi/include/kelvo/clap_abi/id.h"
#include "clap/abi/include/kelvo/clap_abi/plugin.h"
#include "clap/abi/include/kelvo/clap_abi/string_sizes.h"

namespace kelvo::clap {

inline constexpr char kExtAudioPorts[] = "clap.audio-ports";
inline constexpr char kPortMono[] = "mono";
inline constexpr char kPortStereo[] = "stereo";

// AudioPortInfo::flags
inline constexpr std::uint32_t kAudioPortIsMain = 1u << 0;
inline constexpr std::uint32_t kAudioPortSupports64Bits = 1u << 1;
inline constexpr std::uint32_t kAudioPortPrefers64Bits = 1u << 2;
inline constexpr std::uint32_t kAudioPortRequiresCommonSampleSize = 1u << 3;

// id names the port across calls; channelCount and portType together describe its layout.
struct AudioPortInfo {
    Id id;
    char name[kNameSize];
    std::uint32_t flags;
    std::uint32_t channelCount;
    const char* portType; // kPortMono, kPortStereo, another type or null
    Id inPlacePair; // kInvalidId when none
};

// get returns false for an index at or beyond count.
struct PluginAudioPorts {
    std::uint32_t (*count)(const Plugin* plugin, bool isInput);
    bool (*get)(const Plugin* plugin, std::uint32_t index, bool isInput, AudioPortInfo* info);
};

// HostAudioPorts::rescan flags
inline constexpr std::uint32_t kAudioPortsRescanNames = 1u << 0;
inline constexpr std::uint32_t kAudioPortsRescanFlags = 1u << 1;
inline constexpr std::uint32_t kAudioPortsRescanChannelCount = 1u << 2;
inline constexpr std::uint32_t kAudioPortsRescanPortType = 1u << 3;
inline constexpr std::uint32_t kAudioPortsRescanInPlacePair = 1u << 4;
inline constexpr std::uint32_t kAudioPortsRescanList = 1u << 5;

// isRescanFlagSupported says whether rescan will honour a given kAudioPortsRescan flag.
struct HostAudioPorts {
    bool (*isRescanFlagSupported)(const Host* host, std::uint32_t flag);
    void (*rescan)(const Host* host, std::uint32_t flags);
};

} // namespace kelvo::clap
