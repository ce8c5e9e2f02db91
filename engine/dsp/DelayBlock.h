#pragma once
// Runs of samples into and out of a kelvo::DelayLine (the same buffer contents and write
// position as sample-by-sample push and tap, copied in at most two contiguous pieces), and
// four Catmull-Rom reads side by side.

#include "engine/dsp/DelayLine.h"
#include "engine/dsp/Simd.h"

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

// DelayLine::tapCubic's Catmull-Rom weighting, lane by lane: p0..p3 are y(n-2), y(n-1),
// y(n), y(n+1) of each lane and t the fraction of its delay.
inline simd::F4 catmullRomWeights4(simd::F4 p0, simd::F4 p1, simd::F4 p2, simd::F4 p3, simd::F4 t)
{
    using namespace simd;
    const F4 half = splat(0.5f);
    return p3 * (((splat(-0.5f) * t + splat(1.0f)) * t - half) * t)
        + p2 * (t * t * (splat(1.5f) * t - splat(2.5f)) + splat(1.0f))
        + p1 * (((splat(-1.5f) * t + splat(2.0f)) * t + half) * t) + p0 * ((half * t - half) * t * t);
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
    return catmullRomWeights4(y[0], y[1], y[2], y[3], t);
}

// Four reads of one line, counted back from the sample at newestIdx.
inline simd::F4 tapCubic4(const DelayLine& line, simd::F4 delay, std::uint32_t newestIdx)
{
    const DelayLine* const lines[4] = {&line, &line, &line, &line};
    const std::uint32_t newest[4] = {newestIdx, newestIdx, newestIdx, newestIdx};
    return tapCubic4(lines, newest, delay);
}

inline simd::F4 tapCubic4(const DelayLine& line, simd::F4 delay)
{
    return tapCubic4(line, delay, line.writeIdx);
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

namespace detail {
// The four-sample windows y(n-2) .. y(n+1) of four reads of one line, transposed (window[j]
// holds point j of every read): read k counts back back[k] samples from newest + k * step.
inline void gatherWindows4(const DelayLine& line, const std::int32_t* back, std::uint32_t newest, std::uint32_t step,
                           simd::F4 window[4])
{
    const float* b = line.buffer.data();
    const std::uint32_t mask = line.mask;
    for (std::uint32_t k = 0; k < 4; ++k) {
        const std::uint32_t n = newest + k * step - static_cast<std::uint32_t>(back[k]);
        const std::uint32_t first = (n - 2u) & mask;
        if (first <= mask - 3u)
            window[k] = simd::load(b + first);
        else
            window[k] = simd::set(b[first], b[(n - 1u) & mask], b[n & mask], b[(n + 1u) & mask]);
    }
    simd::transpose(window[0], window[1], window[2], window[3]);
}
} // namespace detail

// Four reads of one line counted back from the sample at newestIdx, as tapCubic4 but
// interpolated by catmullRom4; each delay within 1 .. mask - 3.
inline simd::F4 tapCubic4Horner(const DelayLine& line, simd::F4 delay, std::uint32_t newestIdx)
{
    using namespace simd;
    const I4 whole = truncate(delay);
    alignas(16) std::int32_t back[4];
    store(back, whole);
    F4 y[4];
    detail::gatherWindows4(line, back, newestIdx, 0u, y);
    return catmullRom4(y[0], y[1], y[2], y[3], delay - toFloat(whole));
}

// catmullRom4's arithmetic on one read: the window y(n-2) .. y(n+1) around buffer index n
// (masked), at fraction t.
inline float tapCubicHornerAt(const DelayLine& line, std::uint32_t n, float t)
{
    const std::uint32_t mask = line.mask;
    const float p0 = line.buffer[(n - 2u) & mask];
    const float p1 = line.buffer[(n - 1u) & mask];
    const float p2 = line.buffer[n & mask];
    const float p3 = line.buffer[(n + 1u) & mask];
    const float c1 = 0.5f * (p1 - p3);
    const float c3 = 0.5f * (p0 - p3) + 1.5f * (p2 - p1);
    const float c2 = (p3 - p2) + c1 - c3;
    return ((c3 * t + c2) * t + c1) * t + p2;
}

// tapCubic's read with catmullRom4's arithmetic (lane by lane the same), for a scalar
// path that must match a vector one bit for bit; delay within 1 .. mask - 3.
inline float tapCubicHorner(const DelayLine& line, float delay)
{
    const int whole = static_cast<int>(delay);
    return tapCubicHornerAt(line, line.writeIdx - static_cast<std::uint32_t>(whole), delay - static_cast<float>(whole));
}

// Reads of one line for four consecutive samples: lane j reads the line as it stood with its
// newest sample at newest0 + j, weighted by interpolate (catmullRom4 or catmullRomWeights4).
// While the four delays share their whole part (a slowly moving tap) the four windows are
// neighbours in the buffer and load without a gather. Each delay within 1 .. mask - 3.
template <typename Interpolate>
inline simd::F4 tapSpan4(const DelayLine& line, simd::F4 delay, std::uint32_t newest0, Interpolate interpolate)
{
    using namespace simd;
    const I4 whole = truncate(delay);
    const F4 t = delay - toFloat(whole);
    const float* b = line.buffer.data();
    const std::uint32_t mask = line.mask;
    const std::uint32_t start = (newest0 - static_cast<std::uint32_t>(firstLane(whole)) - 2u) & mask;
    if (lanesEqual(whole) && start <= mask - 6u)
        return interpolate(load(b + start), load(b + start + 1), load(b + start + 2), load(b + start + 3), t);
    alignas(16) std::int32_t back[4];
    store(back, whole);
    F4 y[4];
    detail::gatherWindows4(line, back, newest0, 1u, y);
    return interpolate(y[0], y[1], y[2], y[3], t);
}

// tapSpan4 with catmullRom4: lane j is tapCubicHorner at that sample.
inline simd::F4 tapCubicSpan4(const DelayLine& line, simd::F4 delay, std::uint32_t newest0)
{
    return tapSpan4(line, delay, newest0, catmullRom4);
}

} // namespace kelvo
