#pragma once
// The whole stereo shimmer reverb: one plain class holding every stage by value.
// The processor owns one, prepares it on the main thread while the audio thread
// stays out, and calls setParams + process once per block on the audio thread.
//
// Signal flow, per sample while awake (x: the input; loop: the network's loop outputs of
// the sample before):
//
//   loop -> FeedLoop -> + x (+ Harmony voices) -> HazeChorus -> chorusCut -> chorus
//   loop -> ShimmerReturn -> shimmer                     x -> dryCut -> dry
//   shimmer + 0.6 dry + 0.8 chorus -> mid/side -> DC blocker -> Diffuser -> Fdn -> verb, loop
//                                early reflections (diffused lanes, network taps) -> + verb
//   verb -> VerbBus (tone, bell, verbCut, side high-pass) -> width, blend -> verb bus
//   chorus + Harmony presence -> harmonyCut -> width, tap gain, blend -> haze bus
//   verb bus + haze bus, ducked by Breathe -> Burn -> wet
//
// Per chunk: wet -> Tint -> OutputStage (dry/wet law, wet and sum limiters, bypass) -> out; a
// settled tint takes most of a long chunk's wet signal beside the later segments' DC blocker
// and the rest in the output stage's pass.
// BloomGate follows the input: its envelope opens the shimmer return sample by sample, and
// its level steers the feed loop and breathe at control rate (every sampleRate / 1500
// samples). Asleep, the wet path stops and only the slow parts move on.

#include "engine/BloomGate.h"
#include "engine/Breathe.h"
#include "engine/Burn.h"
#include "engine/Diffuser.h"
#include "engine/Fdn.h"
#include "engine/FeedLoop.h"
#include "engine/Harmony.h"
#include "engine/HazeChorus.h"
#include "engine/OutputStage.h"
#include "engine/Params.h"
#include "engine/ShimmerReturn.h"
#include "engine/Tint.h"
#include "engine/VerbBus.h"
#include "engine/WhereFilter.h"
#include "engine/dsp/CpuFeatures.h"
#include "engine/dsp/LinearRamp.h"
#include "engine/dsp/Memo.h"
#include "engine/dsp/OnePole.h"
#include "engine/dsp/SmoothstepFade.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <vector>

namespace kelvo {

class Engine {
public:
    // Hold state of one meter: a new peak shows at once, a lower one only when
    // the hold has run out, and then as the largest value seen during it.
    struct PeakHold {
        float held = 0.0f;
        float maxSince = 0.0f;
        int countdown = 0;
    };

    // Longest chunk the work buffers are sized for; longer host blocks are chunked.
    static constexpr int kMaxBlockLimit = 8192;
    // Longest segment: the samples between two control ticks run stage by stage in
    // segments of at most this many samples.
    static constexpr int kSegment = 64;
    static_assert(kSegment <= Diffuser::kMaxRun && kSegment <= Fdn::kMaxRun && kSegment <= ShimmerReturn::kMaxRun);

    Engine();

    // Main thread, with the audio thread kept out. Allocates; ends with reset().
    // A rate that is not a positive finite number leaves the engine as it was.
    void prepare(double sampleRate, int maxBlockSize);
    void reset();
    void setParams(const Params& params);
    void process(float* left, float* right, int numSamples);

    float holdPeak(PeakHold& h, float v, int n) const
    {
        v = std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 10000.0f);
        h.countdown -= n;
        if (v >= h.held) {
            h.held = v;
            h.maxSince = 0.0f;
            h.countdown = holdSamples;
        } else {
            h.maxSince = std::max(h.maxSince, v);
            if (h.countdown <= 0) {
                h.held = h.maxSince;
                h.maxSince = 0.0f;
                h.countdown = holdSamples;
            }
        }
        return h.held;
    }

    // Read-only views for the processor, the editor and tests.
    double getSampleRate() const { return sampleRate; }
    int getMaxBlock() const { return maxBlock; }
    int getControlPeriod() const { return controlPeriod; }
    int getTailSamples() const { return tailSamples; }
    bool isIdle() const { return idle; }

    // Whether the engine's runs and its stages' run kernels take AVX's encoding of their
    // four-lane operations (and the stages their eight-lane reads): the CPU's choice by
    // default; false keeps every one of them on the plain forms, which give the same bits.
    void useWideKernels(bool wide);

    // Asleep for whoever calls it: the wet path slept through the whole last process call,
    // the last change of parameters has had time to settle and the meters show nothing.
    // With quiet input, further calls would change nothing that can be heard or seen
    // until the input or a parameter moves.
    bool isAsleep() const;

    // Meters: written by the audio thread, read by the editor without locking.
    std::atomic<float> meterGate{0.0f};
    std::atomic<float> meterInput{0.0f};
    std::atomic<float> meterWet{0.0f};
    std::atomic<float> meterBurn{0.0f};
    std::atomic<float> meterBreathe{0.0f};

private:
    void processChunk(float* left, float* right, int n);
    void controlTick();
    void processSegment(int start, int n);
    void runSegmentWide(int start, int n);
    void runSegment(int start, int n);
    void idleSamples(int first, int count);
    void runLoops(int start, int first, int count);
    void wetBus(int start, int first, int count);
    float mixToOutput(float* left, float* right, int n);
    float shimmerLevelDb();

    double sampleRate = 48000.0;
    bool wideKernels = cpuHasWideKernels();
    int maxBlock = 512;
    bool snapNext = true;
    Params lastRecord; // as setParams last received it
    Params applied; // validated: what the stages were last told
    int controlPeriod = 32;
    int countdown = 0;
    bool idle = true;
    int silentSamples = 0;
    int tailSamples = 0;
    float inputPeakSinceTick = 0.0f;
    bool sleptThrough = false; // the wet path slept through the whole last process call
    int settleSamples = 0; // how long a parameter change takes to settle
    int settling = 0; // samples left until the last parameter change has settled

    HazeChorus chorus;
    Harmony harmony;
    Diffuser diffuser;
    Fdn fdn;
    ShimmerReturn shimmer;
    BloomGate bloomGate;
    FeedLoop feedLoop;
    Breathe breathe;
    Burn burn;
    WhereFilter verbCut, chorusCut, dryCut, harmonyCut;
    VerbBus verbBus;
    Tint tint;
    OutputStage output;

    float loopFeedbackL = 0.0f;
    float loopFeedbackR = 0.0f;

    std::vector<float> inL, inR, wetL, wetR;

    LinearRamp hazeBlend, verbBlend;
    LinearRamp chorusTapGain, width;

    float widthCache = -1.0f;
    float verbSideGain = 0.5f;
    float hazeSideGain = 0.5f;
    SmoothstepFade erAmount;
    // The verb's DC blocker: 5 Hz high-passes of the mid and side lanes before the diffuser,
    // so that no DC reaches the network, which would sum it up coherently.
    OnePoleTPT verbDcBlockMid, verbDcBlockSide;

    PeakHold inputHold, wetHold, burnHold;
    int holdSamples = 4800;

    // Segment scratch: per sample of the running segment (index 0..n-1), what one stage
    // hands to the next. Each stage runs through the whole segment in sample order, so the
    // result is that of running the stages sample by sample; the network's reads reach far
    // enough back that they never need a write of the same segment.
    // Control-tick laws, recomputed only when their inputs move.
    Memo<1> rateLaw;
    Memo<2> shimmerLevelLaw;

    int segmentLimit = kSegment;
    bool inputSilent = false; // the chunk's input is exact +0 throughout
    bool wetSilent = false; // no sample of the chunk ran the wet path
    bool wetZeroed = false; // the chunk's wet signal was set to zeros as it began
    // The tint, settled for the chunk, runs beside the segments' DC blocker on the wet signal
    // of the segments before: the chunk's first tintDone samples are tinted, their peak tintPeak.
    bool tintSettled = false;
    int tintDone = 0;
    float tintPeak = 0.0f;
    struct Segment {
        float xL[kSegment], xR[kSegment]; // sanitised input
        float peak[kSegment], gate[kSegment]; // detector peak, smoothed bloom envelope
        float loopL[kSegment + 1], loopR[kSegment + 1]; // [k] = loop output before sample k
        alignas(16) float feedback[Fdn::kLines][Fdn::kMaxRun]; // line-major
        alignas(16) float lanes[Diffuser::kLanes][kSegment]; // lane-major
        alignas(16) float tap[Fdn::kLines][kSegment];
        float shimmerL[kSegment], shimmerR[kSegment];
        float feedL[kSegment], feedR[kSegment];
        float er[kSegment], erFade[kSegment]; // early-reflection amount and space-fade weight
        float chorusL[kSegment], chorusR[kSegment]; // chorus input, then its output
        float harmonyL[kSegment], harmonyR[kSegment]; // the harmony's share of the haze bus
        bool harmonyCutDue = false; // its band cut still to run, beside the verb's
        float dryL[kSegment], dryR[kSegment]; // dry input to the diffuser
        float verbL[kSegment], verbR[kSegment]; // network output
    };
    Segment seg;
};

} // namespace kelvo
