#pragma once
// The filters of the verb bus, on the network's output: the network's tone one-pole, a
// -3 dB bell at 300 Hz, the verb path's band cut, and the 120 Hz fourth-order high-pass of
// the side signal that keeps the lows of the wide verb in the middle.

#include "engine/Fdn.h"
#include "engine/WhereFilter.h"
#include "engine/dsp/CpuFeatures.h"
#include "engine/dsp/Denormal.h"
#include "engine/dsp/SvfTPT.h"

namespace kelvo {

// The verb bus without its band cut, over n samples in place on l and r, all filters in one
// pass of four lanes: the tone one-pole (its pole stepped by poleStep before each sample) and
// the bell of each channel; then side[i] = the two side high-pass sections in turn on
// l[i] - r[i]. wide: in AVX's encoding of the same four-lane operations (the same bits),
// where the CPU has it.
void toneBellSideRun(float& pole, float poleStep, float& toneL, float& toneR, SvfTPT& bellL, SvfTPT& bellR,
                     float bellGain, SvfTPT& sideHighPass1, SvfTPT& sideHighPass2, float* l, float* r, float* side,
                     int n, bool wide = cpuHasWideKernels());

// Another signal's band cut, run beside the verb path's own so that the two cascades overlap.
struct CutBeside {
    WhereFilter* cut = nullptr;
    float* left = nullptr;
    float* right = nullptr;
};

struct VerbBus {
    SvfTPT sideHighPass1, sideHighPass2;
    SvfTPT bellL, bellR;
    float bellGain = 0.0f;
    bool wideKernels = cpuHasWideKernels(); // the runs' encoding: toneBellSideRun's choice and its own

    void prepare(double sampleRate);
    void reset();
    void flushState()
    {
        flushDenormals(sideHighPass1.ic1eq, sideHighPass1.ic2eq, sideHighPass2.ic1eq, sideHighPass2.ic2eq, bellL.ic1eq,
                       bellL.ic2eq, bellR.ic1eq, bellR.ic2eq);
    }

    // n samples in place on the network's verb outputs l and r: the tone (its pole stepped
    // before each sample), the bell and the band cut (while enabled); side[i] = the side
    // high-pass of l[i] - r[i] after them. beside's cut (while enabled) runs over its own n
    // samples alongside.
    void process(Fdn::Tone tone, WhereFilter& cut, float* l, float* r, float* side, int n, CutBeside beside = {});

private:
    // process with the band cut between the bell and the side high-pass.
    void toneBellCutSide(Fdn::Tone tone, WhereFilter& cut, float* l, float* r, float* side, int n,
                         const CutBeside& beside);
    // Its parts before and after the cut, in either encoding.
    void toneBell(Fdn::Tone tone, float* l, float* r, int n);
    void sideHighPass(const float* l, const float* r, float* side, int n);
    void toneBellWide(Fdn::Tone tone, float* l, float* r, int n);
    void sideHighPassWide(const float* l, const float* r, float* side, int n);
};

} // namespace kelvo
