#include "engine/Params.h"

#include <algorithm>
#include <cmath>

namespace kelvo {

namespace {

float sanitise(float v, float lo, float hi, float fallback)
{
    if (std::isnan(v))
        return fallback;
    return std::clamp(v, lo, hi);
}

float sanitise(float v, const ParamRange& r)
{
    return sanitise(v, r.min, r.max, r.def);
}

} // namespace

Params validateParams(const Params& in)
{
    Params p = in;
    p.haze = sanitise(in.haze, ranges::haze);
    p.rateHz = sanitise(in.rateHz, ranges::rateHz);
    p.width = sanitise(in.width, ranges::width);
    p.bloom = sanitise(in.bloom, ranges::bloom);
    p.decay = sanitise(in.decay, 0.5f, 12.0f, 4.0f);
    p.shine = sanitise(in.shine, ranges::shine);
    p.interval = std::min(in.interval, static_cast<std::uint32_t>(Interval::octave));
    p.tint = sanitise(in.tint, ranges::tint);
    p.feed = sanitise(in.feed, ranges::feed);
    p.mix = sanitise(in.mix, ranges::mix);
    p.blend = sanitise(in.blend, ranges::blend);
    p.space = sanitise(in.space, ranges::space);
    p.choir = sanitise(in.choir, ranges::choir);
    p.breathe = sanitise(in.breathe, ranges::breathe);
    p.burn = sanitise(in.burn, ranges::burn);
    p.lowCutHz = sanitise(in.lowCutHz, ranges::lowCutHz);
    p.highCutHz = sanitise(in.highCutHz, ranges::highCutHz);
    p.hazeLowCutHz = sanitise(in.hazeLowCutHz, ranges::hazeLowCutHz);
    p.hazeHighCutHz = sanitise(in.hazeHighCutHz, ranges::hazeHighCutHz);
    p.mode = in.mode < 4u ? in.mode : static_cast<std::uint32_t>(Mode::off);
    return p;
}

namespace mapping {

Voicing voicingFor(std::uint32_t mode)
{
    Voicing v;
    if (mode < 1u || mode > 3u)
        return v;
    const std::uint32_t i = mode - 1u;
    v.bloomScale = kBloomScale[i];
    v.upLevel = kUpLevel[i];
    v.downLevel = kDownLevel[i];
    v.shimmerHighPassHz = kShimmerHighPassHz[i];
    v.modCents = kModCents[i];
    v.vibrato = kVibrato[i];
    v.bell = kBell[i];
    v.releaseScale = kReleaseScale[i];
    v.releaseMax = kReleaseMax[i];
    v.grainSec = kGrainSec[i];
    v.shimmerDetuneCents = kShimmerDetuneCents[i];
    v.choirDetuneCents = kChoirDetuneCents[i];
    return v;
}

float chorusTapGain(float haze)
{
    int d = 1;
    while (d < 7 && !(haze <= kChorusTapHaze[d]))
        ++d;
    const float db = kChorusTapDb[d - 1]
        + (haze - kChorusTapHaze[d - 1]) * (kChorusTapDb[d] - kChorusTapDb[d - 1])
            / (kChorusTapHaze[d] - kChorusTapHaze[d - 1]);
    return std::pow(10.0f, db / 20.0f);
}

} // namespace mapping
} // namespace kelvo
