#pragma once
// Up to four kelvo::SvfTPT sections (a left and a right one, or two such pairs) ticked
// side by side in the lanes of one vector: the same arithmetic, lane by lane, as
// SvfTPT::tickDoubled. Load the sections before a run of samples and store them back after.

#include "engine/dsp/Simd.h"
#include "engine/dsp/SvfTPT.h"

namespace kelvo {

struct SvfLanes {
    simd::F4 a1, a2, a3, k, ic1eq, ic2eq;
    simd::F4 halfK; // k / 2, on twice the band output

    // Lanes 0 and 1 (2 and 3 idle).
    SvfLanes(const SvfTPT& l, const SvfTPT& r) : SvfLanes(l, r, SvfTPT{}, SvfTPT{}) {}

    SvfLanes(const SvfTPT& s0, const SvfTPT& s1, const SvfTPT& s2, const SvfTPT& s3)
        : a1(simd::set(s0.a1, s1.a1, s2.a1, s3.a1)), a2(simd::set(s0.a2, s1.a2, s2.a2, s3.a2)),
          a3(simd::set(s0.a3, s1.a3, s2.a3, s3.a3)), k(simd::set(s0.k, s1.k, s2.k, s3.k)),
          ic1eq(simd::set(s0.ic1eq, s1.ic1eq, s2.ic1eq, s3.ic1eq)),
          ic2eq(simd::set(s0.ic2eq, s1.ic2eq, s2.ic2eq, s3.ic2eq)), halfK(simd::splat(0.5f) * k)
    {}

    // The states back into the sections.
    void storeTo(SvfTPT& l, SvfTPT& r) const
    {
        SvfTPT idle2, idle3;
        storeTo(l, r, idle2, idle3);
    }
    void storeTo(SvfTPT& s0, SvfTPT& s1, SvfTPT& s2, SvfTPT& s3) const
    {
        alignas(16) float x1[4], x2[4];
        simd::store(x1, ic1eq);
        simd::store(x2, ic2eq);
        SvfTPT* s[4] = {&s0, &s1, &s2, &s3};
        for (int i = 0; i < 4; ++i) {
            s[i]->ic1eq = x1[i];
            s[i]->ic2eq = x2[i];
        }
    }

    // One step of the states: twice the low-pass and twice the band-pass output.
    void tickDoubled(simd::F4 x, simd::F4& low2, simd::F4& band2)
    {
        const simd::F4 e = x - ic2eq;
        band2 = a1 * ic1eq + a2 * e;
        low2 = (ic2eq + ic2eq) + a2 * ic1eq + a3 * e;
        ic1eq = band2 - ic1eq;
        ic2eq = low2 - ic2eq;
    }

    simd::F4 lowPass(simd::F4 x)
    {
        simd::F4 low2, band2;
        tickDoubled(x, low2, band2);
        return simd::splat(0.5f) * low2;
    }

    // As SvfTPT::highPass.
    simd::F4 highPass(simd::F4 x)
    {
        const simd::F4 half = simd::splat(0.5f);
        simd::F4 low2, band2;
        tickDoubled(x, low2, band2);
        return x - halfK * band2 - half * low2;
    }
};

} // namespace kelvo
