/*
 * Sanitises a parameter record and maps a mode or haze value to stage constants. validateParams
 * copies the input, then clamps each continuous field to its range and resets each out-of-range
 * choice index to its default. voicingFor and chorusTapGain read the per-mode and haze-curve
 * tables.
 */
#include "engine/Params.h"

#include "engine/ParamTable.h"

#include <algorithm>
#include <cmath>

namespace kelvo {

namespace {

float sanitise(float v, const ParamRange& r)
{
    // NaN would pass through std::clamp, so it takes the default instead.
    if (std::isnan(v))
        return r.def;
    return std::clamp(v, r.min, r.max);
}

} // namespace

Params validateParams(const Params& in)
{
    Params p = in;
    forEachParam([&](auto row) {
        // The row index is a compile-time constant, so the kind branches below are chosen at
        // compile time.
        constexpr const ParamSpec& spec = kParamTable[decltype(row)::value];
        if constexpr (spec.kind == ParamKind::continuous) {
            p.*spec.real = sanitise(in.*spec.real, spec.range);
        } else if constexpr (spec.kind == ParamKind::choice) {
            if (in.*spec.index >= spec.choices.count)
                p.*spec.index = static_cast<std::uint32_t>(spec.range.def);
        }
    });
    return p;
}

namespace mapping {

Voicing voicingFor(std::uint32_t mode)
{
    Voicing v;
    // Mode 0, or any mode above 3, keeps the built-in "off" record.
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
    // Finds the first breakpoint at or above haze, capped at 7. For haze 0.5, d stops at 5 (0.6),
    // giving 0.05·0.6/0.15 = 0.2 dB, about 1.023 linear.
    while (d < 7 && !(haze <= kChorusTapHaze[d]))
        ++d;
    const float db = kChorusTapDb[d - 1]
        + (haze - kChorusTapHaze[d - 1]) * (kChorusTapDb[d] - kChorusTapDb[d - 1])
            / (kChorusTapHaze[d] - kChorusTapHaze[d - 1]);
    return std::pow(10.0f, db / 20.0f);
}

} // namespace mapping
} // namespace kelvo
