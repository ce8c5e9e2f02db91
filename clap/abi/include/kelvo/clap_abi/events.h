/*
 * Declares the fixed-layout event records that host and plug-in exchange within a block, each
 * starting with EventHeader, and the host-owned lists that carry them. A reader picks the record
 * by header.spaceId and header.type and checks header.size before reading past the header, as
 * ClapPlugin's eventAs does before casting. Input lists are read by index through size and get;
 * output is pushed one event at a time through tryPush, which may refuse. Types and flags are
 * plain integer constants, so every record stays a C-compatible struct.
 */
#pragma once
// Timed events exchanged during processing.

#include <cstdint>

#include "clap/abi/include/kelvo/clap_abi/fixed_point.h"
#include "clap/abi/include/kelvo/clap_abi/id.h"

namespace kelvo::clap {

// Common prefix of every record; a pointer to it is cast to the full record once type and size
// agree.
struct EventHeader {
    std::uint32_t size; // of the whole event record, header included
    std::uint32_t time; // sample offset into the current block
    std::uint16_t spaceId;
    std::uint16_t type;
    std::uint32_t flags;
};

// The type numbers below apply only in this space; ClapPlugin ignores events from any other space.
inline constexpr std::uint16_t kCoreEventSpaceId = 0;

// EventHeader::flags
inline constexpr std::uint32_t kEventIsLive = 1u << 0;
inline constexpr std::uint32_t kEventDontRecord = 1u << 1;

// EventHeader::type in the core space
inline constexpr std::uint16_t kEventNoteOn = 0;
inline constexpr std::uint16_t kEventNoteOff = 1;
inline constexpr std::uint16_t kEventNoteChoke = 2;
inline constexpr std::uint16_t kEventNoteEnd = 3;
inline constexpr std::uint16_t kEventNoteExpression = 4;
inline constexpr std::uint16_t kEventParamValue = 5;
inline constexpr std::uint16_t kEventParamMod = 6;
inline constexpr std::uint16_t kEventParamGestureBegin = 7;
inline constexpr std::uint16_t kEventParamGestureEnd = 8;
inline constexpr std::uint16_t kEventTransport = 9;
inline constexpr std::uint16_t kEventMidi = 10;
inline constexpr std::uint16_t kEventMidiSysex = 11;
inline constexpr std::uint16_t kEventMidi2 = 12;

// Note on, off, choke and end share this layout; the -1 values let one event address many notes at
// once.
struct EventNote {
    EventHeader header;
    std::int32_t noteId; // -1 for any
    std::int16_t portIndex;
    std::int16_t channel; // 0..15, -1 for any
    std::int16_t key; // 0..127, -1 for any
    double velocity; // 0..1
};

// EventNoteExpression::expressionId
inline constexpr std::int32_t kNoteExpressionVolume = 0;
inline constexpr std::int32_t kNoteExpressionPan = 1;
inline constexpr std::int32_t kNoteExpressionTuning = 2;
inline constexpr std::int32_t kNoteExpressionVibrato = 3;
inline constexpr std::int32_t kNoteExpressionExpression = 4;
inline constexpr std::int32_t kNoteExpressionBrightness = 5;
inline constexpr std::int32_t kNoteExpressionPressure = 6;

// Changes one expression of a note; expressionId takes one of the kNoteExpression values above.
struct EventNoteExpression {
    EventHeader header;
    std::int32_t expressionId;
    std::int32_t noteId;
    std::int16_t portIndex;
    std::int16_t channel;
    std::int16_t key;
    double value;
};

// Sets a parameter; ClapPlugin reads value as the normalised 0..1 it reports in ParamInfo and
// clamps it into that range.
struct EventParamValue {
    EventHeader header;
    Id paramId;
    void* cookie; // a hint from the plug-in; never to be trusted
    std::int32_t noteId;
    std::int16_t portIndex;
    std::int16_t channel;
    std::int16_t key;
    double value;
};

// Offsets a parameter by amount without changing its stored value; ClapPlugin cuts the block at
// these but applies nothing.
struct EventParamMod {
    EventHeader header;
    Id paramId;
    void* cookie;
    std::int32_t noteId;
    std::int16_t portIndex;
    std::int16_t channel;
    std::int16_t key;
    double amount;
};

// Marks the start or end of a user's drag on one parameter, told apart by header.type.
struct EventParamGesture {
    EventHeader header;
    Id paramId;
};

// EventTransport::flags
inline constexpr std::uint32_t kTransportHasTempo = 1u << 0;
inline constexpr std::uint32_t kTransportHasBeatsTimeline = 1u << 1;
inline constexpr std::uint32_t kTransportHasSecondsTimeline = 1u << 2;
inline constexpr std::uint32_t kTransportHasTimeSignature = 1u << 3;
inline constexpr std::uint32_t kTransportIsPlaying = 1u << 4;
inline constexpr std::uint32_t kTransportIsRecording = 1u << 5;
inline constexpr std::uint32_t kTransportIsLoopActive = 1u << 6;
inline constexpr std::uint32_t kTransportIsWithinPreRoll = 1u << 7;

// Each field is meaningful only when its kTransportHas bit is set in flags; positions use the
// fixed-point types, so beatsFromFixed or secondsFromFixed turns them into doubles.
struct EventTransport {
    EventHeader header;
    std::uint32_t flags;
    BeatTime songPosBeats;
    SecTime songPosSeconds;
    double tempo; // beats per minute
    double tempoInc; // tempo change per sample
    BeatTime loopStartBeats;
    BeatTime loopEndBeats;
    SecTime loopStartSeconds;
    SecTime loopEndSeconds;
    BeatTime barStart;
    std::int32_t barNumber;
    std::uint16_t timeSigNumerator;
    std::uint16_t timeSigDenominator;
};

// One short MIDI message of up to three bytes.
struct EventMidi {
    EventHeader header;
    std::uint16_t portIndex;
    std::uint8_t data[3];
};

// The message bytes lie outside the record, at buffer for size bytes.
struct EventMidiSysex {
    EventHeader header;
    std::uint16_t portIndex;
    const std::uint8_t* buffer;
    std::uint32_t size;
};

// A MIDI 2 packet of four 32-bit words.
struct EventMidi2 {
    EventHeader header;
    std::uint16_t portIndex;
    std::uint32_t data[4];
};

// Host-owned event lists; input events come sorted by time.
struct InputEvents {
    // context belongs to the list's owner; both functions receive the list itself and can reach it
    // from there.
    void* context;
    std::uint32_t (*size)(const InputEvents* list);
    const EventHeader* (*get)(const InputEvents* list, std::uint32_t index);
};

// Output is pushed one event at a time; the host copies what it accepts from the pointer passed.
struct OutputEvents {
    void* context;
    // false when the host could not take the event
    bool (*tryPush)(const OutputEvents* list, const EventHeader* event);
};

} // namespace kelvo::clap
