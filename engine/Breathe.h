#pragma once
// Input-keyed ducking of the wet signal: a control-rate follower of the held input level
// (fast attack, short hold, amount-dependent release) turned into two per-sample gains,
// the verb bus ducked by up to 30 dB and the haze bus by a third of that in decibels.

#include "engine/dsp/ControlGlide.h"
#include "engine/dsp/Denormal.h"
#include "engine/dsp/LinearRamp.h"
#include "engine/dsp/Memo.h"

namespace kelvo {

struct Breathe {
    double sampleRate = 48000.0;
    double controlRate = 1500.0;
    int controlPeriod = 1;
    int holdTicks = 0;
    int holdCount = 0;
    float lastAmount = -1.0f;
    bool active = false;
    float attackCoef = 0.0f;
    float releaseCoef = 0.0f;
    float envelope = 0.0f;
    float depthDb = 0.0f;
    ControlGlide verbGain{1.0f, 0.0f, 1.0f};
    ControlGlide hazeGain{1.0f, 0.0f, 1.0f};
    LinearRamp amount;

    void prepare(double rate, int period);
    void reset();
    // breathe is already validated (NaN became 0).
    void setAmount(float breathe, bool snap);
    // levelDb: the bloom gate's held broadband input level.
    void control(float levelDb);

    // Per sample, while active (wet bus) and always while the engine sleeps.
    void advance()
    {
        verbGain.advance();
        hazeGain.advance();
    }

    void flushState() { flushDenormal(envelope); }

private:
    // The depth scale of the amount and the two gains of the depth, recomputed on change.
    Memo<1> depthLaw, verbLaw, hazeLaw;
};

} // namespace kelvo
