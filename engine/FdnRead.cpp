// The run form of the network's reads: many samples of fractional reads at once.
#include "engine/Fdn.h"

#include "engine/dsp/CpuFeatures.h"

#include <algorithm>

#if KELVO_WIDE_KERNELS
#include <immintrin.h>
#endif

namespace kelvo {

bool Fdn::quadRunInside(int q, const std::int32_t* readOffset, int n, simd::I4& base) const
{
    // The offsets move by a fixed step per sample, so over the run they stay between their
    // first and last values (a running sum of one step is monotonic); a sample's margin
    // covers the rounding of the running sum. Within that margin the whole samples of the
    // run bound its window starts, and so whether any window wraps.
    using namespace simd;
    const int j0 = 4 * q;
    const I4 offsets = load(readOffset + j0);
    const D2 count = splat(static_cast<double>(n));
    const D2 lowest = splat(4.0);
    const D2 one = splat(1.0);
    int inside = 3;
    I4 nearest[2], farthest[2];
    for (int h = 0; h < 4; h += 2) {
        const D2 a = toDouble(h == 0 ? offsets : highPair(offsets)) + load(modOffset + j0 + h);
        const D2 b = a + load(modOffsetStep + j0 + h) * count;
        const D2 lo = min(a, b);
        const D2 hi = max(a, b);
        inside &= lessEqualMask(lowest, lo) & lessEqualMask(hi, load(readLimit + j0 + h) - one);
        nearest[h / 2] = truncate(lo);
        farthest[h / 2] = truncate(hi);
    }
    if (inside == 3) {
        // Sample i's window starts at writeIdx - 4 + i - whole, whole within one sample of
        // [nearest, farthest].
        const I4 nearestWhole = joinLow(nearest[0], nearest[1]) - splat(1u);
        const I4 farthestWhole = joinLow(farthest[0], farthest[1]) + splat(1u);
        const DelayLine* l = &lines[static_cast<std::size_t>(j0)];
        const I4 writeIdx = setInts(static_cast<std::int32_t>(l[0].writeIdx), static_cast<std::int32_t>(l[1].writeIdx),
                                    static_cast<std::int32_t>(l[2].writeIdx), static_cast<std::int32_t>(l[3].writeIdx));
        const I4 mask = setInts(static_cast<std::int32_t>(l[0].mask), static_cast<std::int32_t>(l[1].mask),
                                static_cast<std::int32_t>(l[2].mask), static_cast<std::int32_t>(l[3].mask));
        const I4 first = (writeIdx - splat(4u) - farthestWhole) & mask;
        const I4 last = first + splat(static_cast<std::uint32_t>(n - 1)) + (farthestWhole - nearestWhole);
        base = first + farthestWhole;
        return greaterMask(last, mask - splat(7u)) == 0;
    }
    return false;
}

void Fdn::readLinesRun(const std::int32_t* readOffset, int n, float (*v)[kLines], double* modEnd) const
{
    simd::I4 base[2];
    bool inside[2];
#if KELVO_WIDE_KERNELS
    if (wideReads) {
        const int quads = quadRunsInsideWide(readOffset, n, base);
        if (quads == 3) {
            readInsideWide(0, 2, readOffset, n, v, modEnd, base);
            return;
        }
        inside[0] = (quads & 1) != 0;
        inside[1] = (quads & 2) != 0;
    } else
#endif
    {
        inside[0] = quadRunInside(0, readOffset, n, base[0]);
        inside[1] = quadRunInside(1, readOffset, n, base[1]);
    }
    for (int q = 0; q < 2; ++q) {
        if (inside[q])
            readQuadRunInside(q, readOffset, n, v, modEnd, base[q]);
        else
            readQuadRunChecked(q, readOffset, n, v, modEnd);
    }
}

void Fdn::readQuadRunChecked(int q, const std::int32_t* readOffset, int n, float (*v)[kLines], double* modEnd) const
{
    using namespace simd;
    const int j0 = 4 * q;
    const I4 offsets = load(readOffset + j0);
    const D2 offset01 = toDouble(offsets);
    const D2 offset23 = toDouble(highPair(offsets));
    D2 mod01 = load(modOffset + j0);
    D2 mod23 = load(modOffset + j0 + 2);
    const D2 step01 = load(modOffsetStep + j0);
    const D2 step23 = load(modOffsetStep + j0 + 2);
    const D2 limit01 = load(readLimit + j0);
    const D2 limit23 = load(readLimit + j0 + 2);
    const D2 lowest = splat(3.0);
    const D2 phases = splat(static_cast<double>(Sinc8Table::kPhases));
    const D2 half = splat(0.5);

    // Window start of sample i: writeIdx + i + 3 - whole - 7, wrapped by the mask.
    alignas(16) std::int32_t starts[4], masks[4], lastStarts[4];
    const float* buffers[4];
    for (int t = 0; t < 4; ++t) {
        const DelayLine& line = lines[static_cast<std::size_t>(j0 + t)];
        starts[t] = static_cast<std::int32_t>(line.writeIdx - 4u);
        masks[t] = static_cast<std::int32_t>(line.mask);
        lastStarts[t] = static_cast<std::int32_t>(line.mask - 7u);
        buffers[t] = line.buffer.data();
    }
    I4 base = load(starts);
    const I4 mask = load(masks);
    const I4 lastStart = load(lastStarts);
    const I4 one = splat(1u);

    for (int i = 0; i < n; ++i) {
        mod01 = mod01 + step01;
        mod23 = mod23 + step23;
        D2 d01 = offset01 + mod01;
        D2 d23 = offset23 + mod23;
        d01 = min(max(d01, lowest), limit01);
        d23 = min(max(d23, lowest), limit23);
        const I4 i01 = truncate(d01);
        const I4 i23 = truncate(d23);
        const I4 k01 = truncate((d01 - toDouble(i01)) * phases + half);
        const I4 k23 = truncate((d23 - toDouble(i23)) * phases + half);
        const I4 start = (base - joinLow(i01, i23)) & mask;
        base = base + one;
        alignas(16) std::uint32_t s[4], r[4];
        store(s, start);
        store(r, joinLow(k01, k23));
        const int wraps = greaterMask(start, lastStart);
        F4 p[4];
        for (int t = 0; t < 4; ++t) {
            const float* window = buffers[t] + s[t];
            alignas(16) float gathered[Sinc8Table::kTaps];
            if (wraps & (1 << t)) {
                const auto m = static_cast<std::uint32_t>(masks[t]);
                for (int u = 0; u < Sinc8Table::kTaps; ++u)
                    gathered[u] = buffers[t][(s[t] + static_cast<std::uint32_t>(u)) & m];
                window = gathered;
            }
            const float* c = reversedRows[r[t]];
            p[t] = load(window) * loadAligned(c) + load(window + 4) * loadAligned(c + 4);
        }
        transpose(p[0], p[1], p[2], p[3]);
        store(v[i] + j0, (p[0] + p[1]) + (p[2] + p[3]));
    }
    if (modEnd != nullptr) {
        store(modEnd + j0, mod01);
        store(modEnd + j0 + 2, mod23);
    }
}

void Fdn::readQuadRunInside(int q, const std::int32_t* readOffset, int n, float (*v)[kLines], double* modEnd,
                            simd::I4 base) const
{
    // Positions counted in 1/512 samples: scaling by a power of two is exact, so each sum
    // is 512 times the one of the checked form, its truncation holds the whole samples in
    // its top bits, and the rounded position less 512 whole samples is the row (the same
    // integer as rounding 512 times the fraction on its own).
    using namespace simd;
    static_assert(Sinc8Table::kPhases == 512 && Sinc8Table::kTaps == 8);
#if KELVO_WIDE_KERNELS
    if (wideReads) {
        readInsideWide(q, 1, readOffset, n, v, modEnd, &base);
        return;
    }
#endif
    const int j0 = 4 * q;
    const D2 phases = splat(512.0);
    const I4 offsets = load(readOffset + j0);
    const D2 offset01 = toDouble(offsets) * phases;
    const D2 offset23 = toDouble(highPair(offsets)) * phases;
    D2 mod01 = load(modOffset + j0) * phases;
    D2 mod23 = load(modOffset + j0 + 2) * phases;
    const D2 step01 = load(modOffsetStep + j0) * phases;
    const D2 step23 = load(modOffsetStep + j0 + 2) * phases;
    const D2 half = splat(0.5);

    const float* buffers[4];
    for (int t = 0; t < 4; ++t)
        buffers[t] = lines[static_cast<std::size_t>(j0 + t)].buffer.data();
    const I4 one = splat(1u);
    const I4 wholeBits = splat(~511u);
    const float* rows = reversedRows[0];

    // First every sample's window starts and row offsets, then the windows. No start
    // needs the mask: base is sample 0's start plus the run's farthest whole delay, and
    // base + i - whole never leaves the piece quadRunInside found.
    WindowReads at[kMaxRun];
    for (int i = 0; i < n; ++i) {
        mod01 = mod01 + step01;
        mod23 = mod23 + step23;
        const D2 d01 = offset01 + mod01;
        const D2 d23 = offset23 + mod23;
        const I4 scaled = joinLow(truncate(d01), truncate(d23));
        const I4 rounded = joinLow(truncate(d01 + half), truncate(d23 + half));
        store(at[i].s, base - shiftLanesRight<9>(scaled));
        store(at[i].r, shiftLanesLeft<3>(rounded - (scaled & wholeBits))); // row times its eight taps
        base = base + one;
    }
    for (int i = 0; i < n; ++i) {
        F4 p[4];
        for (int t = 0; t < 4; ++t) {
            const float* window = buffers[t] + at[i].s[t];
            const float* c = rows + at[i].r[t];
            p[t] = load(window) * loadAligned(c) + load(window + 4) * loadAligned(c + 4);
        }
        // Line t's (p[t]0 + p[t]1) + (p[t]2 + p[t]3), the sums of a transpose in fewer shuffles.
        F4 e, o;
        deinterleave(p[0], p[1], e, o);
        const F4 sums01 = e + o;
        deinterleave(p[2], p[3], e, o);
        const F4 sums23 = e + o;
        deinterleave(sums01, sums23, e, o);
        store(v[i] + j0, e + o);
    }
    if (modEnd != nullptr) {
        const D2 unscale = splat(1.0 / 512.0);
        store(modEnd + j0, mod01 * unscale);
        store(modEnd + j0 + 2, mod23 * unscale);
    }
}

#if KELVO_WIDE_KERNELS
KELVO_AVX_KERNEL int Fdn::quadRunsInsideWide(const std::int32_t* readOffset, int n, simd::I4* base) const
{
    // quadRunInside's arithmetic with each quad's four doubles in one vector.
    const __m256d count = _mm256_set1_pd(static_cast<double>(n));
    const __m256d lowest = _mm256_set1_pd(4.0);
    const __m256d one = _mm256_set1_pd(1.0);
    int inside = 0;
    for (int q = 0; q < 2; ++q) {
        const int j0 = 4 * q;
        const __m256d a =
            _mm256_add_pd(_mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(readOffset + j0))),
                          _mm256_loadu_pd(modOffset + j0));
        const __m256d b = _mm256_add_pd(a, _mm256_mul_pd(_mm256_loadu_pd(modOffsetStep + j0), count));
        const __m256d lo = _mm256_min_pd(a, b);
        const __m256d hi = _mm256_max_pd(a, b);
        const int positions = _mm256_movemask_pd(_mm256_cmp_pd(lowest, lo, _CMP_LE_OS))
            & _mm256_movemask_pd(_mm256_cmp_pd(hi, _mm256_sub_pd(_mm256_loadu_pd(readLimit + j0), one), _CMP_LE_OS));
        const __m128i nearestWhole = _mm_sub_epi32(_mm256_cvttpd_epi32(lo), _mm_set1_epi32(1));
        const __m128i farthestWhole = _mm_add_epi32(_mm256_cvttpd_epi32(hi), _mm_set1_epi32(1));
        const DelayLine* l = &lines[static_cast<std::size_t>(j0)];
        const __m128i writeIdx = _mm_setr_epi32(static_cast<int>(l[0].writeIdx), static_cast<int>(l[1].writeIdx),
                                                static_cast<int>(l[2].writeIdx), static_cast<int>(l[3].writeIdx));
        const __m128i mask = _mm_setr_epi32(static_cast<int>(l[0].mask), static_cast<int>(l[1].mask),
                                            static_cast<int>(l[2].mask), static_cast<int>(l[3].mask));
        const __m128i first =
            _mm_and_si128(_mm_sub_epi32(_mm_sub_epi32(writeIdx, _mm_set1_epi32(4)), farthestWhole), mask);
        const __m128i last =
            _mm_add_epi32(_mm_add_epi32(first, _mm_set1_epi32(n - 1)), _mm_sub_epi32(farthestWhole, nearestWhole));
        base[q].v = _mm_add_epi32(first, farthestWhole);
        const bool pieces =
            _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(last, _mm_sub_epi32(mask, _mm_set1_epi32(7))))) == 0;
        if (positions == 0xF && pieces)
            inside |= 1 << q;
    }
    return inside;
}

void Fdn::readInsideWide(int q0, int quads, const std::int32_t* readOffset, int n, float (*v)[kLines], double* modEnd,
                         const simd::I4* base) const
{
    // readQuadRunInside's two passes for all the quads' lines in each.
    const int j0 = 4 * q0;
    const float* buffers[kLines];
    for (int t = 0; t < 4 * quads; ++t)
        buffers[t] = lines[static_cast<std::size_t>(j0 + t)].buffer.data();
    double* const end = modEnd != nullptr ? modEnd + j0 : nullptr;
    WindowReads at[2 * kMaxRun];
    if (quads == 2) {
        windowPositionsWide<2>(readOffset + j0, modOffset + j0, modOffsetStep + j0, base, n, at, end);
        sumWindowsWide<2>(at, n, buffers, reversedRows[0], v, j0);
    } else {
        windowPositionsWide<1>(readOffset + j0, modOffset + j0, modOffsetStep + j0, base, n, at, end);
        sumWindowsWide<1>(at, n, buffers, reversedRows[0], v, j0);
    }
}

template <int Quads>
KELVO_AVX_KERNEL void Fdn::windowPositionsWide(const std::int32_t* readOffset, const double* mod, const double* step,
                                               const simd::I4* base, int n, WindowReads* at, double* modEnd)
{
    // readQuadRunInside's positions with each quad's four doubles in one vector, the quads
    // side by side.
    const __m256d phases = _mm256_set1_pd(512.0);
    __m256d offsets[Quads], steps[Quads], mods[Quads];
    __m128i starts[Quads];
    for (int k = 0; k < Quads; ++k) {
        offsets[k] = _mm256_mul_pd(
            _mm256_cvtepi32_pd(_mm_loadu_si128(reinterpret_cast<const __m128i*>(readOffset + 4 * k))), phases);
        steps[k] = _mm256_mul_pd(_mm256_loadu_pd(step + 4 * k), phases);
        mods[k] = _mm256_mul_pd(_mm256_loadu_pd(mod + 4 * k), phases);
        starts[k] = base[k].v;
    }
    const __m256d half = _mm256_set1_pd(0.5);
    const __m128i one = _mm_set1_epi32(1);
    const __m128i wholeBits = _mm_set1_epi32(~511);
    for (int i = 0; i < n; ++i) {
        for (int k = 0; k < Quads; ++k) {
            WindowReads& w = at[i * Quads + k];
            mods[k] = _mm256_add_pd(mods[k], steps[k]);
            const __m256d d = _mm256_add_pd(offsets[k], mods[k]);
            const __m128i scaled = _mm256_cvttpd_epi32(d);
            const __m128i rounded = _mm256_cvttpd_epi32(_mm256_add_pd(d, half));
            _mm_store_si128(reinterpret_cast<__m128i*>(w.s), _mm_sub_epi32(starts[k], _mm_srli_epi32(scaled, 9)));
            _mm_store_si128(reinterpret_cast<__m128i*>(w.r),
                            _mm_slli_epi32(_mm_sub_epi32(rounded, _mm_and_si128(scaled, wholeBits)), 3));
            starts[k] = _mm_add_epi32(starts[k], one);
        }
    }
    if (modEnd != nullptr)
        for (int k = 0; k < Quads; ++k)
            _mm256_storeu_pd(modEnd + 4 * k, _mm256_mul_pd(mods[k], _mm256_set1_pd(1.0 / 512.0)));
}

template <int Quads>
KELVO_AVX_KERNEL void Fdn::sumWindowsWide(const WindowReads* at, int n, const float* const* buffers, const float* rows,
                                          float (*v)[kLines], int j0)
{
    // Each window's eight products in one vector; its halves added are readQuadRunInside's
    // p[t].
    if constexpr (Quads == 2) {
        // Both quads: line t's halves added beside line t + 4's, then three horizontal adds
        // give every line's (p[t]0 + p[t]1) + (p[t]2 + p[t]3) in line order.
        const float* const b[kLines] = {buffers[0], buffers[1], buffers[2], buffers[3],
                                        buffers[4], buffers[5], buffers[6], buffers[7]};
        for (int i = 0; i < n; ++i) {
            const WindowReads& low = at[2 * i];
            const WindowReads& high = at[2 * i + 1];
            __m256 h[4];
            for (int t = 0; t < 4; ++t) {
                const __m256 a = _mm256_mul_ps(_mm256_loadu_ps(b[t] + low.s[t]), _mm256_loadu_ps(rows + low.r[t]));
                const __m256 e =
                    _mm256_mul_ps(_mm256_loadu_ps(b[t + 4] + high.s[t]), _mm256_loadu_ps(rows + high.r[t]));
                h[t] = _mm256_add_ps(_mm256_permute2f128_ps(a, e, 0x20), _mm256_permute2f128_ps(a, e, 0x31));
            }
            _mm256_storeu_ps(v[i] + j0, _mm256_hadd_ps(_mm256_hadd_ps(h[0], h[1]), _mm256_hadd_ps(h[2], h[3])));
        }
        return;
    }
    // Lines 0 and 2 of a quad share one vector's halves, 1 and 3 another's, so that one
    // shuffle of the two gives both of its first deinterleaves side by side.
    for (int i = 0; i < n; ++i) {
        for (int k = 0; k < Quads; ++k) {
            const WindowReads& w = at[i * Quads + k];
            const float* const* b = buffers + 4 * k;
            __m256 p[4];
            for (int t = 0; t < 4; ++t)
                p[t] = _mm256_mul_ps(_mm256_loadu_ps(b[t] + w.s[t]), _mm256_loadu_ps(rows + w.r[t]));
            const __m256 p02 =
                _mm256_add_ps(_mm256_permute2f128_ps(p[0], p[2], 0x20), _mm256_permute2f128_ps(p[0], p[2], 0x31));
            const __m256 p13 =
                _mm256_add_ps(_mm256_permute2f128_ps(p[1], p[3], 0x20), _mm256_permute2f128_ps(p[1], p[3], 0x31));
            const __m256 sums = _mm256_add_ps(_mm256_shuffle_ps(p02, p13, _MM_SHUFFLE(2, 0, 2, 0)),
                                              _mm256_shuffle_ps(p02, p13, _MM_SHUFFLE(3, 1, 3, 1)));
            const __m128 sums01 = _mm256_castps256_ps128(sums);
            const __m128 sums23 = _mm256_extractf128_ps(sums, 1);
            _mm_storeu_ps(v[i] + j0 + 4 * k,
                          _mm_add_ps(_mm_shuffle_ps(sums01, sums23, _MM_SHUFFLE(2, 0, 2, 0)),
                                     _mm_shuffle_ps(sums01, sums23, _MM_SHUFFLE(3, 1, 3, 1))));
        }
    }
}
#endif

#if KELVO_WIDE_KERNELS
KELVO_AVX_KERNEL void Fdn::writeRunWide(const float* feedback, int feedbackStride, const float* lanes, int stride,
                                        int n)
{
    // The last one to seven samples of a piece through a masked load and store: the sums
    // of the lanes kept are the same, the others never touch memory.
    alignas(32) static constexpr std::int32_t kKeep[16] = {-1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0};
    const auto addRunWide = [](float* to, const float* a, const float* b, int count) KELVO_AVX_KERNEL {
        int i = 0;
        for (; i + 8 <= count; i += 8)
            _mm256_storeu_ps(to + i, _mm256_add_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i)));
        if (i < count) {
            const __m256i keep = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kKeep + 8 - (count - i)));
            _mm256_maskstore_ps(to + i, keep,
                                _mm256_add_ps(_mm256_maskload_ps(a + i, keep), _mm256_maskload_ps(b + i, keep)));
        }
    };
    for (int j = 0; j < kLines; ++j) {
        DelayLine& line = lines[static_cast<std::size_t>(j)];
        const float* f = feedback + j * feedbackStride;
        const float* x = lanes + j * stride;
        const std::uint32_t start = (line.writeIdx + 1u) & line.mask;
        const auto room = static_cast<int>(line.mask - start + 1u);
        float* b = line.buffer.data();
        if (n <= room) {
            addRunWide(b + start, f, x, n);
        } else {
            addRunWide(b + start, f, x, room);
            addRunWide(b, f + room, x + room, n - room);
        }
        line.writeIdx = (line.writeIdx + static_cast<std::uint32_t>(n)) & line.mask;
    }
}
#endif

bool Fdn::wideReadsAvailable()
{
    return cpuHasWideKernels();
}

void Fdn::readRun(int n, float* loopL, float* loopR, float* verbL, float* verbR, float* feedback, float* fade)
{
#if KELVO_WIDE_KERNELS
    if (wideReads) {
        readRunWide(n, loopL, loopR, verbL, verbR, feedback, fade);
        return;
    }
#endif
    runReads(n, loopL, loopR, verbL, verbR, feedback, fade, false);
}

#if KELVO_WIDE_KERNELS
KELVO_AVX_KERNEL void Fdn::readRunWide(int n, float* loopL, float* loopR, float* verbL, float* verbR, float* feedback,
                                       float* fade)
{
    runReads(n, loopL, loopR, verbL, verbR, feedback, fade, true);
}
#endif

KELVO_KERNEL inline void Fdn::runReads(int n, float* loopL, float* loopR, float* verbL, float* verbR, float* feedback,
                                       float* fade, bool wide)
{
    using namespace simd;
    bool fading = false;
    if (!(spaceFade < 1.0f)) {
        std::fill(fade, fade + n, 1.0f);
    } else {
        for (int i = 0; i < n; ++i) {
            float w = 1.0f;
            if (spaceFade < 1.0f) {
                spaceFade = spaceFade + spaceFadeStep < 1.0f ? spaceFade + spaceFadeStep : 1.0f;
                const float s = spaceFade;
                w = s * s * (3.0f - 2.0f * s);
            }
            fade[i] = w;
            fading = fading || w < 1.0f;
        }
    }

    // The reads of the whole run, four lines at a time.
    alignas(32) float v[kMaxRun][kLines];
    alignas(16) double modEnd[kLines];
    readLinesRun(lengthMinusOne, n, v, modEnd);
    if (fading) {
        alignas(16) float previous[kMaxRun][kLines];
        readLinesRun(previousLengthMinusOne, n, previous, nullptr);
        for (int i = 0; i < n; ++i) {
            if (!(fade[i] < 1.0f))
                break; // the fade only grows
            const F4 weight = splat(fade[i]);
            for (int h = 0; h < kLines; h += 4) {
                const F4 p = load(previous[i] + h);
                store(v[i] + h, p + (load(v[i] + h) - p) * weight);
            }
        }
    }
    std::copy(std::begin(modEnd), std::end(modEnd), std::begin(modOffset));
#if KELVO_WIDE_KERNELS
    if (wide) {
        absorbRunWide(n, v, loopL, loopR, verbL, verbR, feedback);
        return;
    }
#else
    (void)wide;
#endif

    // Absorption one-poles sample by sample (their state and glides kept in registers), and
    // four samples at a time their sums: the loop and verb sums need only each line pair's
    // sum v[j] + v[j + 4] (their signs are the same for both lines of a pair) and the
    // Householder share the sums of the filtered lines 0..3 and 4..7.
    F4 g0 = load(loopGain), g1 = load(loopGain + 4);
    F4 c0 = load(loopCoeff), c1 = load(loopCoeff + 4);
    F4 s0 = load(loopState), s1 = load(loopState + 4);
    F4 w0 = load(outWeight), w1 = load(outWeight + 4);
    const F4 gStep0 = load(loopGainStep), gStep1 = load(loopGainStep + 4);
    const F4 cStep0 = load(loopCoeffStep), cStep1 = load(loopCoeffStep + 4);
    const F4 wStep0 = load(outWeightStep), wStep1 = load(outWeightStep + 4);
    static_assert(kMaxRun % 4 == 0);
    // One sample: its v pair sums, weighted pair sums, filtered lines 0..3 and 4..7.
    const auto absorb = [&](const float* vi, F4* x) {
        const F4 v0 = load(vi);
        const F4 v1 = load(vi + 4);
        g0 = g0 + gStep0;
        g1 = g1 + gStep1;
        c0 = c0 + cStep0;
        c1 = c1 + cStep1;
        s0 = g0 * v0 - c0 * s0;
        s1 = g1 * v1 - c1 * s1;
        w0 = w0 + wStep0;
        w1 = w1 + wStep1;
        x[0] = v0 + v1;
        x[1] = w0 * v0 + w1 * v1;
        x[2] = s0;
        x[3] = s1;
    };

    // Left signs + - + - + - + -, right signs + + - - + + - -, summed as (0 + 2) + (1 + 3)
    // over the pair sums; each sample's feedback is its filtered output less a quarter of
    // the sum of all eight.
    const auto sumsOfFour = [](F4(*x)[4], F4* out, F4* fb) {
        for (int c = 0; c < 4; ++c)
            transpose(x[0][c], x[1][c], x[2][c], x[3][c]); // x[j][c]: lane j of four samples
        const F4 norm = splat(0.35355338f);
        for (int c = 0; c < 2; ++c) {
            out[2 * c] = ((x[0][c] + x[2][c]) - (x[1][c] + x[3][c])) * norm;
            out[2 * c + 1] = ((x[0][c] - x[2][c]) + (x[1][c] - x[3][c])) * norm;
        }
        const F4 q =
            splat(0.25f) * (((x[0][2] + x[2][2]) + (x[1][2] + x[3][2])) + ((x[0][3] + x[2][3]) + (x[1][3] + x[3][3])));
        for (int j = 0; j < 4; ++j) {
            fb[j] = x[j][2] - q;
            fb[j + 4] = x[j][3] - q;
        }
    };
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        F4 x[4][4], out[4], fb[kLines];
        for (int m = 0; m < 4; ++m)
            absorb(v[i + m], x[m]);
        sumsOfFour(x, out, fb);
        store(loopL + i, out[0]);
        store(loopR + i, out[1]);
        store(verbL + i, out[2]);
        store(verbR + i, out[3]);
        for (int j = 0; j < kLines; ++j)
            store(feedback + j * kMaxRun + i, fb[j]);
    }
    if (i < n) {
        // The last one to three samples, padded with zeros.
        F4 x[4][4], out[4], fb[kLines];
        for (int m = 0; m < 4; ++m) {
            if (i + m < n)
                absorb(v[i + m], x[m]);
            else
                x[m][0] = x[m][1] = x[m][2] = x[m][3] = splat(0.0f);
        }
        sumsOfFour(x, out, fb);
        alignas(16) float o[4][4], f[kLines][4];
        for (int c = 0; c < 4; ++c)
            store(o[c], out[c]);
        for (int j = 0; j < kLines; ++j)
            store(f[j], fb[j]);
        for (int m = 0; m < n - i; ++m) {
            loopL[i + m] = o[0][m];
            loopR[i + m] = o[1][m];
            verbL[i + m] = o[2][m];
            verbR[i + m] = o[3][m];
            for (int j = 0; j < kLines; ++j)
                feedback[j * kMaxRun + i + m] = f[j][m];
        }
    }
    store(loopGain, g0);
    store(loopGain + 4, g1);
    store(loopCoeff, c0);
    store(loopCoeff + 4, c1);
    store(loopState, s0);
    store(loopState + 4, s1);
    store(outWeight, w0);
    store(outWeight + 4, w1);
}

#if KELVO_WIDE_KERNELS
KELVO_AVX_KERNEL void Fdn::absorbRunWide(int n, const float (*v)[kLines], float* loopL, float* loopR, float* verbL,
                                         float* verbR, float* feedback)
{
    // runReads' one-poles and sums with the eight lines in one vector: per sample the pair
    // sums of the reads and of the weighted reads side by side ([v[j] + v[j + 4] | u[j] +
    // u[j + 4]]), so that four samples' loop and verb sums come out of one transpose in each
    // half, and the filtered lines 0..3 beside 4..7 for the feedback. The same operations
    // lane for lane, so the same bits.
    __m256 g = _mm256_loadu_ps(loopGain);
    __m256 c = _mm256_loadu_ps(loopCoeff);
    __m256 s = _mm256_loadu_ps(loopState);
    __m256 w = _mm256_loadu_ps(outWeight);
    const __m256 gStep = _mm256_loadu_ps(loopGainStep);
    const __m256 cStep = _mm256_loadu_ps(loopCoeffStep);
    const __m256 wStep = _mm256_loadu_ps(outWeightStep);
    const __m256 norm = _mm256_set1_ps(0.35355338f);
    const __m256 quarter = _mm256_set1_ps(0.25f);
    const auto absorb = [&](const float* vi, __m256& pairs, __m256& filtered) KELVO_AVX_KERNEL {
        const __m256 x = _mm256_load_ps(vi);
        g = _mm256_add_ps(g, gStep);
        c = _mm256_add_ps(c, cStep);
        s = _mm256_sub_ps(_mm256_mul_ps(g, x), _mm256_mul_ps(c, s));
        w = _mm256_add_ps(w, wStep);
        const __m256 u = _mm256_mul_ps(w, x);
        pairs = _mm256_add_ps(_mm256_permute2f128_ps(x, u, 0x20), _mm256_permute2f128_ps(x, u, 0x31));
        filtered = s;
    };
    // Lane j of four samples in each half of t[j].
    const auto transpose = [](__m256* t) KELVO_AVX_KERNEL {
        const __m256 a = _mm256_unpacklo_ps(t[0], t[1]);
        const __m256 b = _mm256_unpackhi_ps(t[0], t[1]);
        const __m256 e = _mm256_unpacklo_ps(t[2], t[3]);
        const __m256 f = _mm256_unpackhi_ps(t[2], t[3]);
        t[0] = _mm256_shuffle_ps(a, e, _MM_SHUFFLE(1, 0, 1, 0));
        t[1] = _mm256_shuffle_ps(a, e, _MM_SHUFFLE(3, 2, 3, 2));
        t[2] = _mm256_shuffle_ps(b, f, _MM_SHUFFLE(1, 0, 1, 0));
        t[3] = _mm256_shuffle_ps(b, f, _MM_SHUFFLE(3, 2, 3, 2));
    };
    // Four samples: [loopL | verbL], [loopR | verbR] and [feedback j | feedback j + 4].
    const auto sumsOfFour = [&](__m256* p, __m256* f, __m256* out, __m256* fb) KELVO_AVX_KERNEL {
        transpose(p);
        transpose(f);
        out[0] = _mm256_mul_ps(_mm256_sub_ps(_mm256_add_ps(p[0], p[2]), _mm256_add_ps(p[1], p[3])), norm);
        out[1] = _mm256_mul_ps(_mm256_add_ps(_mm256_sub_ps(p[0], p[2]), _mm256_sub_ps(p[1], p[3])), norm);
        const __m256 halves = _mm256_add_ps(_mm256_add_ps(f[0], f[2]), _mm256_add_ps(f[1], f[3]));
        const __m256 q = _mm256_mul_ps(quarter, _mm256_add_ps(halves, _mm256_permute2f128_ps(halves, halves, 0x01)));
        for (int j = 0; j < 4; ++j)
            fb[j] = _mm256_sub_ps(f[j], q);
    };
    int i = 0;
    for (; i + 4 <= n; i += 4) {
        __m256 p[4], f[4], out[2], fb[4];
        for (int m = 0; m < 4; ++m)
            absorb(v[i + m], p[m], f[m]);
        sumsOfFour(p, f, out, fb);
        _mm_storeu_ps(loopL + i, _mm256_castps256_ps128(out[0]));
        _mm_storeu_ps(verbL + i, _mm256_extractf128_ps(out[0], 1));
        _mm_storeu_ps(loopR + i, _mm256_castps256_ps128(out[1]));
        _mm_storeu_ps(verbR + i, _mm256_extractf128_ps(out[1], 1));
        for (int j = 0; j < 4; ++j) {
            _mm_storeu_ps(feedback + j * kMaxRun + i, _mm256_castps256_ps128(fb[j]));
            _mm_storeu_ps(feedback + (j + 4) * kMaxRun + i, _mm256_extractf128_ps(fb[j], 1));
        }
    }
    if (i < n) {
        // The last one to three samples, padded with zeros.
        __m256 p[4], f[4], out[2], fb[4];
        for (int m = 0; m < 4; ++m) {
            if (i + m < n)
                absorb(v[i + m], p[m], f[m]);
            else
                p[m] = f[m] = _mm256_setzero_ps();
        }
        sumsOfFour(p, f, out, fb);
        alignas(32) float o[2][8], b[4][8];
        for (int k = 0; k < 2; ++k)
            _mm256_store_ps(o[k], out[k]);
        for (int j = 0; j < 4; ++j)
            _mm256_store_ps(b[j], fb[j]);
        for (int m = 0; m < n - i; ++m) {
            loopL[i + m] = o[0][m];
            verbL[i + m] = o[0][4 + m];
            loopR[i + m] = o[1][m];
            verbR[i + m] = o[1][4 + m];
            for (int j = 0; j < 4; ++j) {
                feedback[j * kMaxRun + i + m] = b[j][m];
                feedback[(j + 4) * kMaxRun + i + m] = b[j][4 + m];
            }
        }
    }
    _mm256_storeu_ps(loopGain, g);
    _mm256_storeu_ps(loopCoeff, c);
    _mm256_storeu_ps(loopState, s);
    _mm256_storeu_ps(outWeight, w);
}
#endif

} // namespace kelvo
