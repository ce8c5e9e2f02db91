#pragma once
// Eight-lane diffuser in front of the feedback delay network: four stages, each
// delaying its lanes by eight times, reordering and sign-flipping them and
// mixing them with an orthonormal Hadamard matrix. Layout changes (size scale,
// bell morph) crossfade over 100 ms, one stage after another.

#include "engine/dsp/CpuFeatures.h"
#include "engine/dsp/DelayBlock.h"
#include "engine/dsp/DelayLine.h"
#include "engine/dsp/Simd.h"

#include <algorithm>
#include <array>
#include <cstdint>

namespace kelvo {

class Diffuser {
public:
    static constexpr int kStages = 4;
    static constexpr int kLanes = 8;

    struct Stage {
        std::array<DelayLine, kLanes> lines;
        double baseMs[kLanes] = {};
        double bellMs[kLanes] = {};
        std::int32_t delay[kLanes] = {};
        std::int32_t previousDelay[kLanes] = {};
        std::int32_t permutation[kLanes] = {};
        float sign[kLanes] = {};
    };

    Stage stages[kStages];
    double sampleRate = 48000.0;
    double scale = 1.0;
    double targetScale = 1.0;
    double previousScale = 1.0;
    double bell = 0.0;
    double targetBell = 0.0;
    double previousBell = 0.0;
    float fade = 1.0f;
    float fadeStep = 1.0f;

    Diffuser();

    void prepare(double sampleRate);
    void reset();
    void setScale(double scale, bool snap);
    void setBell(double bell, bool snap);
    void applyLayout(double scale, double bell);
    void control();
    void resync();

    // One sample; lanes[0..7] in, diffused lanes out.
    void process(float* lanes);

    // Longest run processRun takes.
    static constexpr int kMaxRun = 64;

    // n samples (n <= kMaxRun) of the eight lanes in place, lane k at lanes + k * stride.
    // The same as n calls of process: outside a crossfade each stage writes and reads its
    // lines for the whole run and mixes four samples at a time with the same butterflies.
    void processRun(float* lanes, int stride, int n);

    // The same with lane k's input run at in[k] (it may be lane k itself, and several lanes
    // may share one input).
    void processRun(const float* const* in, float* lanes, int stride, int n);

    // Whether runs mix eight samples at a time in AVX (the same bits as four at a time),
    // where this CPU has it.
    bool wideKernels = cpuHasWideKernels();

    double meanPathSecondsLong() const;
    int maxDelaySamples() const;

    // Eight-point Walsh-Hadamard transform in natural order, scaled by 1/sqrt(8).
    static void hadamard8(float* x);

    // The same butterflies (spans 1, 2, 4) on lanes 0..3 in a and 4..7 in b.
    static void hadamard8(simd::F4& a, simd::F4& b);

    // Constant stage tables: output lane k takes line kPermutation[s][k] times kSign[s][k].
    static constexpr std::int32_t kPermutation[kStages][kLanes] = {
        {6, 2, 4, 5, 7, 0, 3, 1},
        {4, 0, 2, 6, 5, 3, 1, 7},
        {5, 4, 0, 6, 2, 7, 1, 3},
        {7, 2, 0, 6, 4, 1, 5, 3},
    };
    static constexpr float kSign[kStages][kLanes] = {
        {-1, +1, -1, -1, +1, -1, -1, -1},
        {+1, +1, +1, -1, +1, -1, +1, -1},
        {-1, -1, +1, +1, -1, +1, +1, +1},
        {-1, -1, +1, -1, -1, +1, +1, +1},
    };

private:
    std::int32_t delayFor(int stage, int line, double scale, double bell) const;

    // Sums of all baseMs and of all bellMs - baseMs, for meanPathSecondsLong.
    double sumBase = 0.0;
    double sumDiff = 0.0;
    // Per stage, how many samples more its lines surely take straight into their buffers
    // (takesRunDirectly holds for every line and any run up to this length). A direct run
    // of n leaves at least n less; 0 when unknown.
    std::int32_t directBudget[kStages] = {};

    // Runs that every line takes in place skip the lines' bookkeeping: they start writing at
    // writeAt + lag and reading at readAt + lag (in mixing order: readAt[s][k] reads line
    // kPermutation[s][k]), and every line's writeIdx is lag samples behind until catchUp.
    // Set by the first such run, dropped by anything else.
    bool cursorsSet = false;
    std::int32_t lag = 0;
    float* writeAt[kStages][kLanes] = {};
    const float* readAt[kStages][kLanes] = {};
    void catchUp();

    template <int S>
    void refreshBudget();

    // Every line is written before it is read, so a delay of 0 returns the sample just written.
    template <int S>
    void push(const float* lanes);

    // Reorder, sign and mix the eight reads v into the next stage's lanes.
    template <int S>
    static void mix(const float* v, float* lanes);

    template <int S>
    void steadyStage(float* lanes);

    // A run of n can go straight into the line's buffer and be read back from there:
    // the writes and the reads lie in one piece and no write lands on a sample still to be read.
    static bool takesRunDirectly(const DelayLine& line, std::uint32_t delay, std::uint32_t n);

    // Where the stage before stage S mixes lane k: straight into stage S's buffer or into
    // scratch[k].
    template <int S>
    void routeTo(float** dst, float (*scratch)[kMaxRun], int n);
    // The next stage's sources: null where the run already lies in its buffer.
    static void takeRouted(const float** src, float* const* dst, float (*scratch)[kMaxRun]);

    // Outside a crossfade: each line takes the run's samples (from src[k], or already in its
    // buffer where src[k] is null) and the reads come from its buffer (or, where the run
    // would overwrite samples it still reads or the reads wrap round the buffer end, from a
    // copy made around the writes); then four samples at a time are reordered and mixed
    // into dst. A source may be a destination: every line is written before any mixing.
    template <int S>
    void stageRun(const float* const* src, float* const* dst, int n);

    // Stage S's mix of the reads (ordered[k] + r holds those of line kPermutation[S][k]) into
    // dst (from dst[k] + d): eight samples at a time in AVX where the diffuser takes wide
    // kernels, then four at a time.
    template <int S>
    void mixRun(const float* const* ordered, int r, float* const* dst, int d, int n);
    // The same with reads[k] the reads of line k.
    template <int S>
    void mixRunOrdered(const float* const* reads, float* const* dst, int n);
    // The mix from sample i on, four samples at a time and a padded last group.
    template <int S>
    static void mixRunFrom(const float* const* ordered, int r, float* const* dst, int d, int i, int n);
    // The four stages of an in-place run from the cursors, the last into out.
    void mixStages(int at, float* const* out, int n);
#if KELVO_WIDE_KERNELS
    template <int S>
    static void mixRunWide(const float* const* ordered, int r, float* const* dst, int d, int n);
    void mixStagesWide(int at, float* const* out, int n);
#endif

    // Four samples of stage S's mix: output lane k at out[k] + o takes the signs and
    // Hadamard transform of ordered[k] + i (the reads of line kPermutation[S][k]). The signs
    // ride along through the butterflies (each butterfly of signed values is an add and a
    // subtract of the bare values, up to an exact negation) and land on the final scale, so
    // no value is negated.
    template <int S>
    static void mixFour(const float* const* ordered, int i, float* const* out, int o);

    // The sign each held value carries: level 0 the stage's input signs, level l + 1 after
    // the butterflies of span 2^l.
    struct SignTable {
        int s[4][kLanes];
    };
    static constexpr SignTable signsThrough(int stage)
    {
        SignTable t{};
        for (int k = 0; k < kLanes; ++k)
            t.s[0][k] = kSign[stage][k] < 0.0f ? -1 : 1;
        for (int level = 0; level < 3; ++level) {
            const int span = 1 << level;
            for (int a = 0; a < kLanes; ++a) {
                if ((a & span) != 0)
                    continue;
                const int pa = t.s[level][a];
                const int pb = t.s[level][a + span];
                t.s[level + 1][a] = pa == pb ? pa : 1; // pa a + pb b
                t.s[level + 1][a + span] = pa; // pa a - pb b
            }
        }
        return t;
    }

    // Butterfly of the values at A and A + 2^Level, whose signs level Level of the table holds;
    // V is simd::F4 or a vector type of the compiler's with its own + and -.
    template <int S, int Level, int A, typename V>
    static void signedButterfly(V* y);
    // The whole signed Hadamard transform of the eight lanes: three levels of butterflies.
    template <int S, typename V>
    static void signedHadamard(V* y);

    // During a layout crossfade stage s moves from its old to its new delays in the
    // s-th quarter of the fade, along a smoothstep.
    template <int S>
    void fadingStage(float* lanes);
};

// ---- Inline bodies ----

inline void Diffuser::catchUp()
{
    if (!cursorsSet)
        return;
    for (Stage& st : stages)
        for (DelayLine& line : st.lines)
            line.writeIdx = (line.writeIdx + static_cast<std::uint32_t>(lag)) & line.mask;
    cursorsSet = false;
    lag = 0;
}

inline void Diffuser::process(float* lanes)
{
    catchUp();
    if (!(fade < 1.0f)) {
        steadyStage<0>(lanes);
        steadyStage<1>(lanes);
        steadyStage<2>(lanes);
        steadyStage<3>(lanes);
        return;
    }
    fade = fade + fadeStep < 1.0f ? fade + fadeStep : 1.0f;
    fadingStage<0>(lanes);
    fadingStage<1>(lanes);
    fadingStage<2>(lanes);
    fadingStage<3>(lanes);
}

inline void Diffuser::processRun(float* lanes, int stride, int n)
{
    const float* in[kLanes];
    for (int k = 0; k < kLanes; ++k)
        in[k] = lanes + k * stride;
    processRun(in, lanes, stride, n);
}

inline void Diffuser::hadamard8(float* x)
{
    simd::F4 a = simd::load(x);
    simd::F4 b = simd::load(x + 4);
    hadamard8(a, b);
    simd::store(x, a);
    simd::store(x + 4, b);
}

inline void Diffuser::hadamard8(simd::F4& a, simd::F4& b)
{
    const simd::F4 flipOdd = simd::set(0.0f, -0.0f, 0.0f, -0.0f);
    const simd::F4 flipUpper = simd::set(0.0f, 0.0f, -0.0f, -0.0f);
    a = simd::evens(a) + simd::flipSigns(simd::odds(a), flipOdd);
    b = simd::evens(b) + simd::flipSigns(simd::odds(b), flipOdd);
    a = simd::lowHalves(a) + simd::flipSigns(simd::highHalves(a), flipUpper);
    b = simd::lowHalves(b) + simd::flipSigns(simd::highHalves(b), flipUpper);
    const simd::F4 sum = a + b;
    const simd::F4 difference = a - b;
    const simd::F4 norm = simd::splat(0.35355338f);
    a = sum * norm;
    b = difference * norm;
}

template <int S>
inline void Diffuser::refreshBudget()
{
    const Stage& st = stages[S];
    std::uint32_t budget = 1u << 30;
    for (int k = 0; k < kLanes; ++k) {
        const DelayLine& line = st.lines[k];
        const auto delay = static_cast<std::uint32_t>(st.delay[k]);
        const std::uint32_t start = (line.writeIdx + 1u) & line.mask;
        const std::uint32_t from = (start - delay) & line.mask;
        const std::uint32_t size = line.mask + 1u;
        const std::uint32_t room = std::min({size - start, size - from, delay < size ? size - delay : 0u});
        budget = std::min(budget, room);
    }
    directBudget[S] = static_cast<std::int32_t>(budget);
}

template <int S>
inline void Diffuser::push(const float* lanes)
{
    directBudget[S] = 0;
    Stage& st = stages[S];
    for (int k = 0; k < kLanes; ++k)
        st.lines[k].push(lanes[k]);
}

template <int S>
inline void Diffuser::mix(const float* v, float* lanes)
{
    alignas(16) float y[kLanes];
    for (int k = 0; k < kLanes; ++k)
        y[k] = v[kPermutation[S][k]];
    simd::F4 a = simd::load(y) * simd::load(kSign[S]);
    simd::F4 b = simd::load(y + 4) * simd::load(kSign[S] + 4);
    hadamard8(a, b);
    simd::store(lanes, a);
    simd::store(lanes + 4, b);
}

template <int S>
inline void Diffuser::steadyStage(float* lanes)
{
    push<S>(lanes);
    const Stage& st = stages[S];
    alignas(16) float v[kLanes];
    for (int k = 0; k < kLanes; ++k)
        v[k] = st.lines[k].tap(static_cast<std::uint32_t>(st.delay[k]));
    mix<S>(v, lanes);
}

inline bool Diffuser::takesRunDirectly(const DelayLine& line, std::uint32_t delay, std::uint32_t n)
{
    const std::uint32_t start = (line.writeIdx + 1u) & line.mask;
    const std::uint32_t from = (start - delay) & line.mask;
    const std::uint32_t size = line.mask + 1u;
    return start + n <= size && from + n <= size && delay + n <= size;
}

template <int S>
inline void Diffuser::routeTo(float** dst, float (*scratch)[kMaxRun], int n)
{
    Stage& st = stages[S];
    const bool direct = directBudget[S] >= n;
    for (int k = 0; k < kLanes; ++k) {
        DelayLine& line = st.lines[k];
        if (direct || takesRunDirectly(line, static_cast<std::uint32_t>(st.delay[k]), static_cast<std::uint32_t>(n)))
            dst[k] = line.buffer.data() + ((line.writeIdx + 1u) & line.mask);
        else
            dst[k] = scratch[k];
    }
}

inline void Diffuser::takeRouted(const float** src, float* const* dst, float (*scratch)[kMaxRun])
{
    for (int k = 0; k < kLanes; ++k)
        src[k] = dst[k] == scratch[k] ? scratch[k] : nullptr;
}

template <int S>
inline void Diffuser::stageRun(const float* const* src, float* const* dst, int n)
{
    Stage& st = stages[S];
    alignas(16) float copied[kLanes][kMaxRun];
    const float* reads[kLanes];
    const auto count = static_cast<std::uint32_t>(n);
    if (directBudget[S] >= n) {
        directBudget[S] -= n;
        for (int k = 0; k < kLanes; ++k) {
            DelayLine& line = st.lines[k];
            const std::uint32_t start = (line.writeIdx + 1u) & line.mask;
            float* b = line.buffer.data();
            if (src[k] != nullptr)
                detail::copyFloats(b + start, src[k], n);
            line.writeIdx = (line.writeIdx + count) & line.mask;
            reads[k] = b + ((start - static_cast<std::uint32_t>(st.delay[k])) & line.mask);
        }
        mixRunOrdered<S>(reads, dst, n);
        return;
    }
    for (int k = 0; k < kLanes; ++k) {
        DelayLine& line = st.lines[k];
        const auto delay = static_cast<std::uint32_t>(st.delay[k]);
        const std::uint32_t start = (line.writeIdx + 1u) & line.mask;
        const std::uint32_t from = (start - delay) & line.mask;
        float* b = line.buffer.data();
        if (src[k] == nullptr) { // written in place by the stage before
            line.writeIdx = (line.writeIdx + count) & line.mask;
            reads[k] = b + from;
        } else if (takesRunDirectly(line, delay, count)) {
            detail::copyFloats(b + start, src[k], n);
            line.writeIdx = (line.writeIdx + count) & line.mask;
            reads[k] = b + from;
        } else {
            pushThenTapRun(line, src[k], delay, copied[k], n);
            reads[k] = copied[k];
        }
    }
    refreshBudget<S>();
    mixRunOrdered<S>(reads, dst, n);
}

template <int S>
inline void Diffuser::mixRunOrdered(const float* const* reads, float* const* dst, int n)
{
    const float* ordered[kLanes];
    for (int k = 0; k < kLanes; ++k)
        ordered[k] = reads[kPermutation[S][k]];
    mixRun<S>(ordered, 0, dst, 0, n);
}

template <int S>
inline void Diffuser::mixRun(const float* const* ordered, int r, float* const* dst, int d, int n)
{
#if KELVO_WIDE_KERNELS
    if (wideKernels) {
        mixRunWide<S>(ordered, r, dst, d, n);
        return;
    }
#endif
    mixRunFrom<S>(ordered, r, dst, d, 0, n);
}

inline void Diffuser::mixStages(int at, float* const* out, int n)
{
#if KELVO_WIDE_KERNELS
    if (wideKernels) {
        mixStagesWide(at, out, n);
        return;
    }
#endif
    mixRunFrom<0>(readAt[0], at, writeAt[1], at, 0, n);
    mixRunFrom<1>(readAt[1], at, writeAt[2], at, 0, n);
    mixRunFrom<2>(readAt[2], at, writeAt[3], at, 0, n);
    mixRunFrom<3>(readAt[3], at, out, 0, 0, n);
}

template <int S>
KELVO_KERNEL inline void Diffuser::mixRunFrom(const float* const* ordered, int r, float* const* dst, int d, int i,
                                              int n)
{
    const float* from[kLanes];
    for (int k = 0; k < kLanes; ++k)
        from[k] = ordered[k] + r;
    for (; i + 4 <= n; i += 4)
        mixFour<S>(from, i, dst, d + i);
    if (i < n) {
        // The last one to three samples through zero-padded copies.
        alignas(16) float tail[kLanes][4] = {};
        alignas(16) float out[kLanes][4];
        const float* tailReads[kLanes];
        float* tailOut[kLanes];
        for (int k = 0; k < kLanes; ++k) {
            for (int m = 0; m < n - i; ++m)
                tail[k][m] = from[k][i + m];
            tailReads[k] = tail[k];
            tailOut[k] = out[k];
        }
        mixFour<S>(tailReads, 0, tailOut, 0);
        for (int k = 0; k < kLanes; ++k)
            for (int m = 0; m < n - i; ++m)
                dst[k][d + i + m] = out[k][m];
    }
}

template <int S>
KELVO_KERNEL inline void Diffuser::mixFour(const float* const* ordered, int i, float* const* out, int o)
{
    simd::F4 y[kLanes];
    for (int k = 0; k < kLanes; ++k)
        y[k] = simd::load(ordered[k] + i);
    signedHadamard<S>(y);
    constexpr SignTable t = signsThrough(S);
    for (int k = 0; k < kLanes; ++k)
        simd::store(out[k] + o, y[k] * simd::splat(t.s[3][k] > 0 ? 0.35355338f : -0.35355338f));
}

template <int S, int Level, int A, typename V>
KELVO_KERNEL inline void Diffuser::signedButterfly(V* y)
{
    constexpr SignTable t = signsThrough(S);
    constexpr int B = A + (1 << Level);
    constexpr int pa = t.s[Level][A];
    constexpr int pb = t.s[Level][B];
    const V a = y[A];
    const V b = y[B];
    if constexpr (pa == pb) {
        y[A] = a + b;
        y[B] = a - b;
    } else if constexpr (pa > 0) {
        y[A] = a - b;
        y[B] = a + b;
    } else {
        y[A] = b - a;
        y[B] = a + b;
    }
}

template <int S, typename V>
KELVO_KERNEL inline void Diffuser::signedHadamard(V* y)
{
    signedButterfly<S, 0, 0>(y);
    signedButterfly<S, 0, 2>(y);
    signedButterfly<S, 0, 4>(y);
    signedButterfly<S, 0, 6>(y);
    signedButterfly<S, 1, 0>(y);
    signedButterfly<S, 1, 1>(y);
    signedButterfly<S, 1, 4>(y);
    signedButterfly<S, 1, 5>(y);
    signedButterfly<S, 2, 0>(y);
    signedButterfly<S, 2, 1>(y);
    signedButterfly<S, 2, 2>(y);
    signedButterfly<S, 2, 3>(y);
}

template <int S>
inline void Diffuser::fadingStage(float* lanes)
{
    float w = 4.0f * fade - static_cast<float>(S);
    w = w < 0.0f ? 0.0f : (w > 1.0f ? 1.0f : w);
    w = w * w * (3.0f - 2.0f * w);
    if (!(w < 1.0f)) {
        steadyStage<S>(lanes);
        return;
    }
    push<S>(lanes);
    const Stage& st = stages[S];
    alignas(16) float v[kLanes];
    for (int k = 0; k < kLanes; ++k) {
        const float c = st.lines[k].tap(static_cast<std::uint32_t>(st.delay[k]));
        const float p = st.lines[k].tap(static_cast<std::uint32_t>(st.previousDelay[k]));
        v[k] = p + (c - p) * w;
    }
    mix<S>(v, lanes);
}

} // namespace kelvo
