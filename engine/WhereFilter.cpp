#include "engine/WhereFilter.h"

#include "engine/dsp/Denormal.h"

#include <algorithm>
#include <cmath>

namespace kelvo {

void WhereFilter::prepare(double rate, int period)
{
    sampleRate = rate;
    controlPeriod = std::max(1, period);
    smoothCoef = static_cast<float>(1.0 - std::exp(-static_cast<double>(controlPeriod) / (0.03 * sampleRate)));
    mixStep = static_cast<float>(1.0 / static_cast<double>(std::max(1L, std::lround(0.03 * sampleRate))));
    reset();
}

void WhereFilter::reset()
{
    for (SvfTPT* s : {&hp1L, &hp2L, &hp1R, &hp2R, &lp1L, &lp2L, &lp1R, &lp2R})
        s->reset();
    currentLog2Low = targetLog2Low;
    currentLog2High = targetLog2High;
    applyDesign();
    rampRemaining = 0;
    mix = 0.0f;
    enabled = !isFullRange();
}

void WhereFilter::designInto(SvfTPT (&sections)[4]) const
{
    const double cap = 0.49 * sampleRate;
    const double low = std::min(std::max(std::exp2(static_cast<double>(currentLog2Low)), 1.0), cap);
    const double high = std::min(std::max(std::exp2(static_cast<double>(currentLog2High)), 1.0), cap);
    sections[0].design(low, SvfTPT::kButterworth4a, sampleRate);
    sections[1].design(low, SvfTPT::kButterworth4b, sampleRate);
    sections[2].design(high, SvfTPT::kButterworth4a, sampleRate);
    sections[3].design(high, SvfTPT::kButterworth4b, sampleRate);
}

// Puts the current edges' coefficients on all eight sections at once (states untouched).
void WhereFilter::applyDesign()
{
    SvfTPT d[4];
    designInto(d);
    SvfTPT* left[4] = {&hp1L, &hp2L, &lp1L, &lp2L};
    for (int s = 0; s < 4; ++s) {
        left[s]->a1 = d[s].a1;
        left[s]->a2 = d[s].a2;
        left[s]->a3 = d[s].a3;
        left[s]->k = d[s].k;
    }
    copyLeftToRight();
}

void WhereFilter::setRange(float lowHz, float highHz, bool snap)
{
    float low = std::isnan(lowHz) ? 20.0f : std::clamp(lowHz, 20.0f, 20000.0f);
    float high = std::isnan(highHz) ? 20000.0f : std::clamp(highHz, 20.0f, 20000.0f);
    if (2.0f * low > high) {
        // Keep at least one octave around the geometric centre (also for crossed edges).
        const float c = std::clamp(std::sqrt(low * high), 28.284271f, 14142.136f);
        high = c * 1.41421356f;
        low = c / 1.41421356f;
    }
    targetLog2Low = std::log2(low);
    targetLog2High = std::log2(high);
    if (!isFullRange())
        enabled = true;
    if (snap) {
        currentLog2Low = targetLog2Low;
        currentLog2High = targetLog2High;
        applyDesign();
        rampRemaining = 0;
        mix = isFullRange() ? 0.0f : 1.0f;
    }
}

void WhereFilter::control()
{
    if (!enabled || (currentLog2Low == targetLog2Low && currentLog2High == targetLog2High))
        return;
    currentLog2Low += (targetLog2Low - currentLog2Low) * smoothCoef;
    currentLog2High += (targetLog2High - currentLog2High) * smoothCoef;
    if (std::fabs(targetLog2Low - currentLog2Low) <= 1e-4f)
        currentLog2Low = targetLog2Low;
    if (std::fabs(targetLog2High - currentLog2High) <= 1e-4f)
        currentLog2High = targetLog2High;

    SvfTPT d[4];
    designInto(d);
    const SvfTPT* left[4] = {&hp1L, &hp2L, &lp1L, &lp2L};
    const float period = static_cast<float>(controlPeriod);
    for (int s = 0; s < 4; ++s) {
        const float now[3] = {left[s]->a1, left[s]->a2, left[s]->a3};
        const float next[3] = {d[s].a1, d[s].a2, d[s].a3};
        for (int j = 0; j < 3; ++j) {
            rampTarget[3 * s + j] = next[j];
            rampDelta[3 * s + j] = (next[j] - now[j]) / period;
        }
    }
    rampRemaining = controlPeriod;
}

void WhereFilter::idle()
{
    if (!enabled)
        return;
    if (currentLog2Low != targetLog2Low || currentLog2High != targetLog2High || rampRemaining > 0) {
        currentLog2Low = targetLog2Low;
        currentLog2High = targetLog2High;
        applyDesign();
        rampRemaining = 0;
    }
    if (isFullRange()) {
        enabled = false;
        reset();
    } else {
        mix = 1.0f;
    }
}

void WhereFilter::flushState()
{
    for (SvfTPT* s : {&hp1L, &hp2L, &hp1R, &hp2R, &lp1L, &lp2L, &lp1R, &lp2R})
        flushDenormals(s->ic1eq, s->ic2eq);
}

} // namespace kelvo
