#pragma once
// Runs of samples into and out of a kelvo::DelayLine (the same buffer contents and write
// position as sample-by-sample push and tap, copied in at most two contiguous pieces), and
// four Catmull-Rom reads side by side.

#include "DelayLine.h"
#include "Simd.h"

#include <algorithm>
#include <cstdint>

namespace kelvo {

namespace detail {
// A short copy, four floats at a time (runs are a few dozen samples), kept inline: the
// empty asm keeps the compiler from turning the loop into a library call, whose overhead
// would outweigh the copy.
inline void copyFloats(float* to, const float* from, int n)
{
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        simd::F4 v = simd::load(from + i);
#if KELVO_SIMD_SSE2 && defined(__GNUC__)
        __asm__("" : "+x"(v.v));
#endif
        simd::store(to + i, v);
    }
    for (; i < n; ++i)
        to[i] = from[i];
}
} // namespace detail

// As n calls of push(x[i]).
inline void pushRun(DelayLine& line, const float* x, int n)
{
    const std::uint32_t start = (line.writeIdx + 1u) & line.mask;
    const int first = std::min(n, static_cast<int>(line.mask - start + 1u));
    float* b = line.buffer.data();
    detail::copyFloats(b + start, x, first);
    if (n > first)
        detail::copyFloats(b, x + first, n - first);
    line.writeIdx = (line.writeIdx + static_cast<std::uint32_t>(n)) & line.mask;
}

// As n calls of push(0).
inline void pushZeros(DelayLine& line, int n)
{
    const std::uint32_t start = (line.writeIdx + 1u) & line.mask;
    const int first = std::min(n, static_cast<int>(line.mask - start + 1u));
    float* b = line.buffer.data();
    std::fill(b + start, b + start + first, 0.0f);
    if (n > first)
        std::fill(b, b + (n - first), 0.0f);
    line.writeIdx = (line.writeIdx + static_cast<std::uint32_t>(n)) & line.mask;
}

// out[i] = buffer[(from + i) & mask] for i = 0..n-1.
inline void readRun(const DelayLine& line, std::uint32_t from, float* out, int n)
{
    const std::uint32_t start = from & line.mask;
    const int first = std::min(n, static_cast<int>(line.mask - start + 1u));
    const float* b = line.buffer.data();
    detail::copyFloats(out, b + start, first);
    if (n > first)
        detail::copyFloats(out + first, b, n - first);
}

// As n rounds of push(x[i]) followed by out[i] = tap(delay): reads that reach back before
// the run come from the buffer as it was, the others from the run itself.
inline void pushThenTapRun(DelayLine& line, const float* x, std::uint32_t delay, float* out, int n)
{
    const std::uint32_t from = line.writeIdx + 1u - delay; // what sample 0 reads
    const int early = static_cast<int>(std::min<std::uint32_t>(delay, static_cast<std::uint32_t>(n)));
    readRun(line, from, out, early);
    pushRun(line, x, n);
    if (n > early)
        readRun(line, from + static_cast<std::uint32_t>(early), out + early, n - early);
}

// Four DelayLine::tapCubic reads at once, lane by lane the same arithmetic: lane k reads
// lines[k] counted back from the sample at newest[k] (its writeIdx for a plain tapCubic);
// each delay within 1 .. mask - 3.
inline simd::F4 tapCubic4(const DelayLine* const* lines, const std::uint32_t* newest, simd::F4 delay)
{
    using namespace simd;
    const I4 whole = truncate(delay);
    const F4 t = delay - toFloat(whole);
    alignas(16) std::int32_t back[4];
    store(back, whole);
    F4 y[4];
    for (int k = 0; k < 4; ++k) {
        const DelayLine& line = *lines[k];
        const float* b = line.buffer.data();
        const std::uint32_t mask = line.mask;
        const std::uint32_t n = newest[k] - static_cast<std::uint32_t>(back[k]);
        const std::uint32_t start = (n - 2u) & mask;
        if (start <= mask - 3u)
            y[k] = load(b + start);
        else
            y[k] = simd::set(b[start], b[(n - 1u) & mask], b[n & mask], b[(n + 1u) & mask]);
    }
    transpose(y[0], y[1], y[2], y[3]); // y[0] = y(n-2), ..., y[3] = y(n+1) of every read
    const F4 half = splat(0.5f);
    return y[3] * (((splat(-0.5f) * t + splat(1.0f)) * t - half) * t)
        + y[2] * (t * t * (splat(1.5f) * t - splat(2.5f)) + splat(1.0f))
        + y[1] * (((splat(-1.5f) * t + splat(2.0f)) * t + half) * t) + y[0] * ((half * t - half) * t * t);
}

// Four reads of one line, counted back from the sample at newestIdx.
inline simd::F4 tapCubic4(const DelayLine& line, simd::F4 delay, std::uint32_t newestIdx)
{
    const DelayLine* const lines[4] = {&line, &line, &line, &line};
    const std::uint32_t newest[4] = {newestIdx, newestIdx, newestIdx, newestIdx};
    return tapCubic4(lines, newest, delay);
}

inline simd::F4 tapCubic4(const DelayLine& line, simd::F4 delay) { return tapCubic4(line, delay, line.writeIdx); }

// Reads of one line for four consecutive samples: lane j is tapCubic4(line, delay, newest0 + j)'s
// lane j. While the four delays share their whole part (a slowly moving tap) the four
// samples around them are neighbours in the buffer and load without a gather.
inline simd::F4 tapCubicSpan4(const DelayLine& line, simd::F4 delay, std::uint32_t newest0)
{
    using namespace simd;
    const I4 whole = truncate(delay);
    const std::uint32_t back = static_cast<std::uint32_t>(firstLane(whole));
    const std::uint32_t mask = line.mask;
    const std::uint32_t start = (newest0 - back - 2u) & mask;
    if (!lanesEqual(whole) || start > mask - 6u) {
        const DelayLine* const lines[4] = {&line, &line, &line, &line};
        const std::uint32_t newest[4] = {newest0, newest0 + 1u, newest0 + 2u, newest0 + 3u};
        return tapCubic4(lines, newest, delay);
    }
    const float* b = line.buffer.data() + start;
    const F4 t = delay - toFloat(whole);
    const F4 half = splat(0.5f);
    return load(b + 3) * (((splat(-0.5f) * t + splat(1.0f)) * t - half) * t)
        + load(b + 2) * (t * t * (splat(1.5f) * t - splat(2.5f)) + splat(1.0f))
        + load(b + 1) * (((splat(-1.5f) * t + splat(2.0f)) * t + half) * t) + load(b) * ((half * t - half) * t * t);
}

// The Catmull-Rom interpolation of tapCubic in its difference (Horner) form, which needs
// about half the operations; it agrees with tapCubic to rounding. p0..p3 are y(n-2),
// y(n-1), y(n), y(n+1) of each lane and t the fraction of its delay (0 reads y(n)).
inline simd::F4 catmullRom4(simd::F4 p0, simd::F4 p1, simd::F4 p2, simd::F4 p3, simd::F4 t)
{
    using namespace simd;
    const F4 half = splat(0.5f);
    const F4 c1 = half * (p1 - p3);
    const F4 c3 = half * (p0 - p3) + splat(1.5f) * (p2 - p1);
    const F4 c2 = (p3 - p2) + c1 - c3;
    return ((c3 * t + c2) * t + c1) * t + p2;
}

// Four reads of one line counted back from the sample at newestIdx, as tapCubic4 but
// interpolated by catmullRom4; each delay within 1 .. mask - 3.
inline simd::F4 tapCubic4Horner(const DelayLine& line, simd::F4 delay, std::uint32_t newestIdx)
{
    using namespace simd;
    const I4 whole = truncate(delay);
    const F4 t = delay - toFloat(whole);
    alignas(16) std::int32_t back[4];
    store(back, whole);
    const float* b = line.buffer.data();
    const std::uint32_t mask = line.mask;
    F4 y[4];
    for (int k = 0; k < 4; ++k) {
        const std::uint32_t n = newestIdx - static_cast<std::uint32_t>(back[k]);
        const std::uint32_t start = (n - 2u) & mask;
        if (start <= mask - 3u)
            y[k] = load(b + start);
        else
            y[k] = simd::set(b[start], b[(n - 1u) & mask], b[n & mask], b[(n + 1u) & mask]);
    }
    transpose(y[0], y[1], y[2], y[3]);
    return catmullRom4(y[0], y[1], y[2], y[3], t);
}

} // namespace kelvo
