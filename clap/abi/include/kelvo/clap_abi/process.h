/*
 * Declares the arguments of one process call and the status it returns. A Process carries the
 * frame count, optional transport, the audio buffers of every port and the event lists for the
 * block; kProcessSleep asks the host to stop calling until input or events arrive.
 */
#pragma once

#include <cstdint>

#include "clap/abi/include/kelvo/clap_abi/audio_buffer.h"
#include "clap/abi/include/kelvo/clap_abi/events.h"

namespace kelvo::clap {

using ProcessStatus = std::int32_t;
inline constexpr ProcessStatus kProcessError = 0;
inline constexpr ProcessStatus kProcessContinue = 1;
inline constexpr ProcessStatus kProcessContinueIfNotQuiet = 2;
inline constexpr ProcessStatus kProcessTail = 3;
inline constexpr ProcessStatus kProcessSleep = 4;

// Event times in inEvents and outEvents are offsets from 0 to framesCount into this block.
struct Process {
    std::int64_t steadyTime; // running sample count, -1 when unknown
    std::uint32_t framesCount;
    const EventTransport* transport; // null for a free-running host
    const AudioBuffer* audioInputs;
    AudioBuffer* audioOutputs;
    std::uint32_t audioInputsCount;
    std::uint32_t audioOutputsCount;
    const InputEvents* inEvents;
    const OutputEvents* outEvents;
};

} // namespace kelvo::clap
