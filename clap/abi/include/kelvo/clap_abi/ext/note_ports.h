/*
 * Declares note ports, through which note events reach or leave a plug-in. Each port lists the
 * dialects it accepts as a bit set of kNoteDialect values and names the one it prefers. The host
 * enumerates ports through count and get, and the plug-in asks for a fresh enumeration with
 * rescan.
 */
#pragma once

#include <cstdint>

#include "clap/abi/include/kelvo/clap_abi/host.h"
#include "clap/abi/include/kelvo/clap_abi/id.h"
#include "clap/abi/include/kelvo/clap_abi/plugin.h"
#include "clap/abi/include/kelvo/clap_abi/string_sizes.h"

namespace kelvo::clap {

inline constexpr char kExtNotePorts[] = "clap.note-ports";

// note dialects
inline constexpr std::uint32_t kNoteDialectClap = 1u << 0;
inline constexpr std::uint32_t kNoteDialectMidi = 1u << 1;
inline constexpr std::uint32_t kNoteDialectMidiMpe = 1u << 2;
inline constexpr std::uint32_t kNoteDialectMidi2 = 1u << 3;

// supportedDialects is a bit set of kNoteDialect values; preferredDialect should be one of the
// bits in it.
struct NotePortInfo {
    Id id;
    std::uint32_t supportedDialects;
    std::uint32_t preferredDialect;
    char name[kNameSize];
};

struct PluginNotePorts {
    std::uint32_t (*count)(const Plugin* plugin, bool isInput);
    bool (*get)(const Plugin* plugin, std::uint32_t index, bool isInput, NotePortInfo* info);
};

// Flags for HostNotePorts::rescan: all port facts, or only the names.
inline constexpr std::uint32_t kNotePortsRescanAll = 1u << 0;
inline constexpr std::uint32_t kNotePortsRescanNames = 1u << 1;

struct HostNotePorts {
    std::uint32_t (*supportedDialects)(const Host* host);
    void (*rescan)(const Host* host, std::uint32_t flags);
};

} // namespace kelvo::clap
