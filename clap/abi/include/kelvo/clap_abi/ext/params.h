/*
 * Declares the parameter interface: the plug-in reports each parameter's range and flags, reads
 * current values, converts values to and from text, and takes parameter events outside of
 * processing through flush. The host learns of changes through rescan, drops automation or
 * modulation through clear, and when asked through requestFlush calls flush, which hands the
 * plug-in's own queued events back through its output list.
 */
#pragma once

#include <cstdint>

#include "clap/abi/include/kelvo/clap_abi/events.h"
#include "clap/abi/include/kelvo/clap_abi/host.h"
#include "clap/abi/include/kelvo/clap_abi/id.h"
#include "clap/abi/include/kelvo/clap_abi/plugin.h"
#include "clap/abi/include/kelvo/clap_abi/string_sizes.h"

namespace kelvo::clap {

inline constexpr char kExtParams[] = "clap.params";

// ParamInfo::flags
inline constexpr std::uint32_t kParamIsStepped = 1u << 0;
inline constexpr std::uint32_t kParamIsPeriodic = 1u << 1;
inline constexpr std::uint32_t kParamIsHidden = 1u << 2;
inline constexpr std::uint32_t kParamIsReadonly = 1u << 3;
inline constexpr std::uint32_t kParamIsBypass = 1u << 4;
inline constexpr std::uint32_t kParamIsAutomatable = 1u << 5;
inline constexpr std::uint32_t kParamIsAutomatablePerNoteId = 1u << 6;
inline constexpr std::uint32_t kParamIsAutomatablePerKey = 1u << 7;
inline constexpr std::uint32_t kParamIsAutomatablePerChannel = 1u << 8;
inline constexpr std::uint32_t kParamIsAutomatablePerPort = 1u << 9;
inline constexpr std::uint32_t kParamIsModulatable = 1u << 10;
inline constexpr std::uint32_t kParamIsModulatablePerNoteId = 1u << 11;
inline constexpr std::uint32_t kParamIsModulatablePerKey = 1u << 12;
inline constexpr std::uint32_t kParamIsModulatablePerChannel = 1u << 13;
inline constexpr std::uint32_t kParamIsModulatablePerPort = 1u << 14;
inline constexpr std::uint32_t kParamRequiresProcess = 1u << 15;
inline constexpr std::uint32_t kParamIsEnum = 1u << 16;

// cookie is handed back in parameter events; minValue to maxValue is the range the value and
// default lie in.
struct ParamInfo {
    Id id;
    std::uint32_t flags;
    void* cookie;
    char name[kNameSize];
    char module[kPathSize]; // group path, "" for none
    double minValue;
    double maxValue;
    double defaultValue;
};

// getInfo is indexed from 0 to count minus one; the other functions take the parameter's id.
struct PluginParams {
    std::uint32_t (*count)(const Plugin* plugin);
    bool (*getInfo)(const Plugin* plugin, std::uint32_t paramIndex, ParamInfo* info);
    bool (*getValue)(const Plugin* plugin, Id paramId, double* value);
    bool (*valueToText)(const Plugin* plugin, Id paramId, double value, char* buffer, std::uint32_t capacity);
    bool (*textToValue)(const Plugin* plugin, Id paramId, const char* text, double* value);
    // applies parameter events outside of process and hands back the plug-in's own
    void (*flush)(const Plugin* plugin, const InputEvents* in, const OutputEvents* out);
};

// HostParams::rescan flags
inline constexpr std::uint32_t kParamRescanValues = 1u << 0;
inline constexpr std::uint32_t kParamRescanText = 1u << 1;
inline constexpr std::uint32_t kParamRescanInfo = 1u << 2;
inline constexpr std::uint32_t kParamRescanAll = 1u << 3; // only while deactivated

// HostParams::clear flags
inline constexpr std::uint32_t kParamClearAll = 1u << 0;
inline constexpr std::uint32_t kParamClearAutomations = 1u << 1;
inline constexpr std::uint32_t kParamClearModulations = 1u << 2;

// requestFlush asks the host to call PluginParams::flush soon, even while no audio is processed.
struct HostParams {
    void (*rescan)(const Host* host, std::uint32_t flags);
    void (*clear)(const Host* host, Id paramId, std::uint32_t flags);
    void (*requestFlush)(const Host* host);
};

} // namespace kelvo::clap
