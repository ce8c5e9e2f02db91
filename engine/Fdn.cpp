/*
 * Builds and steers the feedback delay network. prepare sizes the eight lines for the largest
 * space plus the largest modulation excursion, fills the sinc table and sets the rate-dependent
 * glide coefficients, then reset clears all state and jumps to the target space. setSpace,
 * setParams and setModulation store targets and apply them at once only when snap is set. control,
 * run once per control tick, starts space crossfades, glides decay, damping and modulation depth,
 * and recomputes the loop-filter targets, output weights and wander offsets. It also sets the
 * per-sample steps that read in the header adds before each sample.
 */
#include "engine/Fdn.h"

#include "engine/dsp/Denormal.h"

#include <algorithm>
#include <cmath>

namespace kelvo {

namespace {

constexpr double kMinSpaceMs = 50.0;
constexpr double kMaxSpaceMs = 200.0;
constexpr double kSixCents = 0.0034717485095028255; // 2^(6/1200) - 1
constexpr double kTenCentsScale = 1.6685946726835417; // depth scale at 10 cents
constexpr double kModRateScale = 2.4000000953674316;
constexpr double kLn12_5 = 2.5257286443082556;
constexpr double kShapeInverse = 0.6249999906867744; // inverse of the 1.6 shine curve
constexpr double kDecayTerm = 1.5821305777372132;
constexpr double kToneSec = 0.15000000000000002;
constexpr double kPoleLimit = 0.948987286154113; // one-pole at 400 Hz, 48 kHz
constexpr double kReferenceRate = 48000.0;
constexpr std::uint32_t kNoiseSeedBase = 0x464E4400u;

// I0 by its power series; q = (x / 2)^2.
double besselI0FromQuarterSquare(double q)
{
    // Sums the series of I0, whose terms are q^n / (n!)^2, each made from the last by multiplying
    // by q / n^2; it stops once a term adds less than 1e-14 of the sum, or after 60 terms. For the
    // window's I0(6), q = 9.
    double sum = 1.0;
    double term = 1.0;
    for (int n = 1; n <= 60; ++n) {
        term *= q / (static_cast<double>(n) * n);
        sum += term;
        if (term < 1e-14 * sum)
            break;
    }
    return sum;
}

bool isPrime(long long m)
{
    // Trial division by odd numbers up to the square root; 1 and below are not prime, and odd
    // numbers under 9 need no division.
    if (m < 2)
        return false;
    if (m == 2)
        return true;
    if (m % 2 == 0)
        return false;
    if (m < 9)
        return true; // 3, 5, 7
    for (long long d = 3; d * d <= m; d += 2)
        if (m % d == 0)
            return false;
    return true;
}

// Nearest prime; a tie picks the smaller one.
std::int32_t nearestPrime(long long e)
{
    for (long long n = 0;; ++n) {
        if (e - n >= 2 && isPrime(e - n))
            return static_cast<std::int32_t>(e - n);
        if (e + n >= 2 && isPrime(e + n))
            return static_cast<std::int32_t>(e + n);
    }
}

std::int32_t primeLength(int line, double ms, double sampleRate)
{
    return nearestPrime(std::llround(std::pow(2.0, line / 8.0) * ms * 0.001 * sampleRate));
}

// The 1.6-power curve that spreads the upper half of the shine range.
double shapeShine(double p)
{
    // NaN maps to the middle of the range, and values up to 0.5 pass through; above it, 0.75
    // becomes 0.5 + 0.5 * 0.5^1.6, about 0.665.
    if (std::isnan(p))
        return 0.5;
    p = std::clamp(p, 0.0, 1.0);
    if (p > 0.5)
        p = 0.5 + 0.5 * std::pow(std::min(1.0, 2.0 * (p - 0.5)), 1.6);
    return p;
}

float smoothstep(float s)
{
    return s * s * (3.0f - 2.0f * s);
}

} // namespace

void Sinc8Table::prepare()
{
    // The window is a Kaiser window with beta 6 over a half-width of four taps (r = x / 4);
    // dividing by I0(beta) makes it 1 at the centre.
    const double i0Beta = besselI0FromQuarterSquare(9.0); // I0(6)
    // Response of each tap offset (t - 3) at the test frequencies n pi / 512.
    static constexpr int kFreqs = 511;
    double cosTab[kFreqs][kTaps];
    double sinTab[kFreqs][kTaps];
    for (int n = 0; n < kFreqs; ++n) {
        // The test frequencies are (n + 1) pi / 512 for n = 0..510, every step strictly between DC
        // and Nyquist; their cosines and sines per tap are tabled once for all 513 rows.
        const double w = (n + 1) * M_PI / 512.0;
        for (int t = 0; t < kTaps; ++t) {
            cosTab[n][t] = std::cos(w * (t - 3));
            sinTab[n][t] = std::sin(w * (t - 3));
        }
    }
    // Row k serves a read k / 512 samples past a whole position, so tap t sits at distance (t - 3)
    // - k / 512; row 512 is the end point one whole sample on.
    for (int k = 0; k <= kPhases; ++k) {
        double c[kTaps];
        double sum = 0.0;
        for (int t = 0; t < kTaps; ++t) {
            const double x = (t - 3) - k / 512.0;
            const double r = x / 4.0;
            double w = 0.0;
            if (-1.0 < r && r < 1.0) {
                const double a = 6.0 * std::sqrt(1.0 - r * r);
                w = besselI0FromQuarterSquare(0.25 * a * a) / i0Beta;
            }
            const double s = x == 0.0 ? 1.0 : std::sin(M_PI * x) / (M_PI * x);
            c[t] = w * s;
            sum += c[t];
        }
        // The taps sum to 1, then the row is divided by its peak gain over the test
        // frequencies (never below 1), so that it lifts no frequency. Its DC gain is
        // therefore 1 / peak: exactly 1 at whole-sample positions, a little less at every
        // fractional one (0.9986 half-way between samples), which the loops lose on each pass.
        double peak = 1.0;
        for (int n = 0; n < kFreqs; ++n) {
            double re = 0.0;
            double im = 0.0;
            for (int t = 0; t < kTaps; ++t) {
                re += c[t] / sum * cosTab[n][t];
                im -= c[t] / sum * sinTab[n][t];
            }
            peak = std::max(peak, std::sqrt(re * re + im * im));
        }
        for (int t = 0; t < kTaps; ++t)
            rows[k][t] = static_cast<float>(c[t] / (sum * peak));
    }
}

void Fdn::prepare(double rate, int period)
{
    sampleRate = rate;
    controlPeriod = std::max(1, period);
    periodInverse = exactInverse(controlPeriod);
    const double controlRate = rate / controlPeriod;

    poleLimit = kPoleLimit;
    resampled = rate != kReferenceRate;
    // The frequency at which resampled poles are matched is a quarter of the rate, capped at 8
    // kHz. Its cosines at the reference rate and at this rate are kept for matchedPoleHere.
    const double f0 = std::min(0.25 * rate, 8000.0);
    cosRef = std::cos(2.0 * M_PI * f0 / kReferenceRate);
    cosRate = std::cos(2.0 * M_PI * f0 / rate);

    sinc.prepare();
    // With the taps reversed, readLines can multiply a window, oldest sample first, straight
    // against the row.
    for (int k = 0; k <= Sinc8Table::kPhases; ++k)
        for (int t = 0; t < Sinc8Table::kTaps; ++t)
            reversedRows[k][t] = sinc.rows[k][Sinc8Table::kTaps - 1 - t];

    maxModExcursion = 0;
    maxLength = 0;
    // The crossfade step per sample is 1 / 2400 at 48 kHz, so a space crossfade takes 2400
    // samples.
    spaceFadeStep = 1.0f / static_cast<float>(std::max(1L, std::lround(0.05 * rate)));
    // Per-tick rise of the smoothed mean delay, with a 50 ms time constant: at 48 kHz and a period
    // of 32 this is 1 - exp(-32 / 2400), about 0.0132.
    meanDelayRise = 1.0 - std::exp(-controlPeriod / (0.05 * rate));
    // The current space's lengths need sampleRate, which is set above; the lines are sized below
    // for the largest space.
    applyLengths(spaceMs);

    for (int j = 0; j < kLines; ++j) {
        const std::int32_t longest = primeLength(j, kMaxSpaceMs, rate);
        maxLength = std::max(maxLength, longest);
        // The wander depth in samples for 6 cents at this line's noise rate. The excursion scales
        // it to 10 cents, the most setModulation allows, so each buffer holds its longest length
        // plus that excursion plus 16 samples.
        modDepth6[j] = rate * kSixCents / (kModRateHz[j] * kModRateScale);
        const auto excursion = static_cast<std::int32_t>(std::ceil(modDepth6[j] * kTenCentsScale));
        maxModExcursion = std::max(maxModExcursion, excursion);
        lines[j].allocate(static_cast<std::size_t>(longest + excursion + 16));
        readLimit[j] = static_cast<double>(lines[j].mask) - 5.0;

        ModNoise& noise = modNoise[j];
        noise.seed = static_cast<std::uint32_t>(j) * 7919u + kNoiseSeedBase;
        noise.phaseStep = kModRateHz[j] / controlRate;
    }

    // Line 0 at the smallest space is the shortest; the wander reaches maxModExcursion.
    shortestRead = std::max<std::int32_t>(3, primeLength(0, kMinSpaceMs, rate) - 1 - maxModExcursion);

    // Per-tick coefficients of one-pole glides, with time constants of 100 ms for decay, 70 ms for
    // damping and 1 s for modulation depth. At 1500 ticks a second, decayGlide = exp(-1 / 150),
    // about 0.9934.
    decayGlide = static_cast<float>(std::exp(-1.0 / (0.1 * controlRate)));
    dampingGlide = static_cast<float>(std::exp(-1.0 / (0.07 * controlRate)));
    modGlide = static_cast<float>(std::exp(-1.0 / controlRate));
    modCents = targetModCents = 6.0f;
    reset();
}

void Fdn::reset()
{
    for (DelayLine& line : lines) {
        line.clear();
        line.writeIdx = 0;
    }
    for (ModNoise& noise : modNoise)
        noise.reseed();
    tonePoleStep = 0.0f;
    toneStateL = toneStateR = 0.0f;
    for (int j = 0; j < kLines; ++j) {
        loopState[j] = 0.0f;
        modOffsetStep[j] = 0.0;
        loopGainStep[j] = loopCoeffStep[j] = outWeightStep[j] = 0.0f;
        outWeight[j] = outWeightTarget[j] = 1.0f;
    }
    // -1 matches no real fade weight, so the next control tick recomputes the output weights.
    weightsFade = -1.0f;
    modCents = targetModCents;
    applyModCents(targetModCents);
    // One wander step, copied so that the offsets start on the new point; their steps stay zero
    // until control sets them.
    advanceWander();
    std::copy(std::begin(modOffsetNext), std::end(modOffsetNext), std::begin(modOffset));
    jumpToTargetSpace();
}

void Fdn::applyLengths(double ms)
{
    spaceMs = ms;
    for (int j = 0; j < kLines; ++j) {
        lengths[j] = primeLength(j, ms, sampleRate);
        lengthMinusOne[j] = lengths[j] - 1;
    }
    double sum = 0.0;
    for (std::int32_t n : lengths)
        sum += n;
    // Seconds: the sum of the eight lengths divided by 8 * rate.
    lengthsMean = sum / (8.0 * sampleRate);
    weightsFade = -1.0f;
}

void Fdn::jumpToTargetSpace()
{
    applyLengths(targetSpaceMs);
    spaceFade = 1.0f;
    meanDelaySmoothed = meanLength();
    // Marks the decay as unapplied, so the next control tick recomputes the loop filters for the
    // new lengths.
    log2DecayApplied = kUnappliedLog2Decay;
}

void Fdn::setSpace(double ms, bool snap)
{
    // Clamped to 50..200 ms; a NaN lands on 50 ms, because std::max returns its first argument
    // when the comparison fails.
    targetSpaceMs = std::min(kMaxSpaceMs, std::max(kMinSpaceMs, ms));
    // A snap always lands on the target, also ending a crossfade toward that same target.
    if (snap)
        resyncSpace();
}

void Fdn::resyncSpace()
{
    // Nothing to do when no crossfade runs and the lengths already belong to the target.
    if (!(spaceFade < 1.0f) && targetSpaceMs == spaceMs)
        return;
    jumpToTargetSpace();
}

void Fdn::setParams(float decaySeconds, float shine, bool snap)
{
    // Decay is clamped to 0.1..60 s (a NaN gives 0.1) and held as log2, so control's glides move
    // in ratios.
    const float l = std::log2(std::min(60.0f, std::max(0.1f, decaySeconds)));
    const double p = shapeShine(shine);
    // Damping ratio h = 0.08 * 12.5^p: 0.08 at p = 0 and 1 at p = 1, where highs decay as slowly
    // as lows.
    const auto h = static_cast<float>(std::log2(0.08 * std::pow(12.5, p)));
    log2DecayTarget = l;
    // Without snap only the targets move, and control glides toward them.
    if (!snap) {
        log2DampingTarget = h;
        return;
    }
    // A snap puts the glide states, loop filters, tone pole and output weights straight onto their
    // targets, with zero steps.
    log2Decay = l;
    log2Damping = log2DampingTarget = h;
    computeTargets(std::exp2(static_cast<double>(l)), std::exp2(static_cast<double>(h)));
    log2DecayApplied = l;
    log2DampingApplied = h;
    for (int j = 0; j < kLines; ++j) {
        loopGain[j] = loopGainTarget[j];
        loopCoeff[j] = loopCoeffTarget[j];
        loopGainStep[j] = loopCoeffStep[j] = 0.0f;
    }
    tonePole = tonePoleTarget;
    tonePoleStep = 0.0f;
    computeWeights(l, spaceFade < 1.0f ? smoothstep(spaceFade) : 1.0f);
    for (int j = 0; j < kLines; ++j) {
        outWeight[j] = outWeightTarget[j];
        outWeightStep[j] = 0.0f;
    }
}

void Fdn::applyModCents(float cents)
{
    appliedModCents = cents;
    // The depth scale is relative to 6 cents, where the wander depth is modDepth6; it is exactly 1
    // at 6 cents and about 1.6686 at 10.
    modDepthScale = cents == 6.0f ? 1.0 : (std::pow(2.0, cents / 1200.0) - 1.0) / kSixCents;
}

void Fdn::setModulation(float cents, bool snap)
{
    // NaN falls back to 6 cents; any other value is clamped to 0..10.
    const float c = std::isnan(cents) ? 6.0f : std::clamp(cents, 0.0f, 10.0f);
    targetModCents = c;
    if (snap) {
        modCents = c;
        applyModCents(c);
    }
}

double Fdn::matchedPole(double pole, double rate)
{
    if (rate == kReferenceRate)
        return pole;
    if (!(pole > 0.0))
        return 0.0;
    const double f0 = std::min(rate / 4.0, 8000.0);
    // Keeps a one-pole lowpass's gain relative to DC at f0 = min(rate / 4, 8 kHz) as it was at 48
    // kHz. Here e is half of (1 - a')^2 / a', and the return value is the root of that quadratic
    // below 1; a non-positive pole gives 0.
    const double e = (1.0 - std::cos(2.0 * M_PI * f0 / rate)) * (1.0 - pole) * (1.0 - pole)
        / ((1.0 - std::cos(2.0 * M_PI * f0 / kReferenceRate)) * 2.0 * pole);
    return 1.0 / (1.0 + e + std::sqrt(e * (e + 2.0)));
}

double Fdn::matchedPoleHere(double pole) const
{
    // The same law as matchedPole, with f0 and the cosines taken from prepare; at 48 kHz the pole
    // comes back unchanged.
    if (!resampled)
        return pole;
    if (!(pole > 0.0))
        return 0.0;
    const double e = (1.0 - cosRate) * (1.0 - pole) * (1.0 - pole) / ((1.0 - cosRef) * 2.0 * pole);
    return 1.0 / (1.0 + e + std::sqrt(e * (e + 2.0)));
}

void Fdn::computeTargets(double t, double h)
{
    // 1. The shaped shine exponent p with h = 0.08 * 12.5^p.
    const double u = std::log(h / 0.08) / kLn12_5;
    // u recovers the exponent from h (kLn12_5 is ln 12.5). The inverse curve and shapeShine then
    // give p in [0, 1], or 0.5 when u is NaN.
    double s = 0.5;
    if (!std::isnan(u)) {
        s = std::clamp(u, 0.0, 1.0);
        if (s > 0.5)
            s = 0.5 + 0.5 * std::pow(std::min(1.0, 2.0 * (s - 0.5)), kShapeInverse);
    }
    const double p = shapeShine(s);

    // 2. Short decays keep more highs, so short loops do not dull at once.
    double shortest = lengths[0];
    for (std::int32_t n : lengths)
        shortest = std::min(shortest, static_cast<double>(n));
    // m is the shortest loop in seconds. Since 0.08 * 12.5^p equals 0.08^(1 - p), the new h = a^(1
    // - p) swaps the floor 0.08 for a wherever a is larger, which happens as t nears the loop
    // length.
    const double m = shortest / sampleRate;
    if (t > 0.0 && m > 0.0) {
        const double a = 1.0 / (kDecayTerm * t / (3.0 * m) + 1.0);
        if (a > 0.08)
            h = std::min(1.0, a * std::pow(1.0 / a, p));
    }

    // 3. Verb tone pole.
    const double w = t > 0.0 ? std::max(0.08, 1.0 / (kDecayTerm * t / kToneSec + 1.0)) : 0.08;
    // With r below 1, b < 1 and c < 0, a lowpass in y = (1 + c) x - c y_prev; r = 1 gives b = 1
    // and c = 0, so no tone filtering.
    const double r = std::min(1.0, w * std::pow(1.0 / w, p));
    const double b = std::pow(10.0, -kToneSec * (1.0 / (r * t) - 1.0 / t));
    double c = (b - 1.0) / (b + 1.0);
    if (std::isnan(c))
        c = 0.0;
    // c is kept within [-poleLimit, 0], and magnitudes under 1e-6 become exactly 0.
    c = std::min(0.0, std::max(-poleLimit, c));
    if (c > -1e-6)
        c = 0.0;
    if (resampled && c < 0.0)
        c = -matchedPoleHere(-c);
    tonePoleTarget = static_cast<float>(c);

    // 4. Absorption one-pole per line: DC gain F and Nyquist gain G per pass.
    for (int j = 0; j < kLines; ++j) {
        const double n = lengths[j];
        // f is the per-pass DC gain that reaches -60 dB after t seconds, and g the Nyquist gain
        // for t * h. A one-pole y = gain x + a y has DC gain gain / (1 - a) and Nyquist gain gain
        // / (1 + a), so a = (f - g) / (f + g) with gain = g (1 + a) meets both. Example: length
        // 4799 at 48 kHz, t = 2 s, h = 0.5 gives f ≈ 0.708, g ≈ 0.501, a ≈ 0.171.
        const double f = std::pow(10.0, -3.0 * n / (sampleRate * t));
        const double g = std::pow(10.0, -3.0 * n / (sampleRate * t * h));
        double a = (f - g) / (f + g);
        double gain;
        // Past the pole limit only the DC gain f is kept.
        if (a > poleLimit) {
            a = poleLimit;
            gain = (1.0 - a) * f;
        } else {
            gain = g * (1.0 + a);
        }
        // When resampled, the pole is matched to the rate and the gain worked out again, so the DC
        // gain stays f.
        if (resampled) {
            const double mapped = a == 0.0 ? 0.0 : matchedPoleHere(a);
            gain = f * (1.0 - mapped);
            a = mapped;
        }
        loopGainTarget[j] = static_cast<float>(gain);
        // Negated because read computes g v - c s_prev.
        loopCoeffTarget[j] = static_cast<float>(-a);
    }
}

void Fdn::outputWeights(const double* lens, double decaySeconds, double rate, float* out)
{
    const double x = decaySeconds * rate;
    double w[kLines];
    double power = 0.0;
    for (int j = 0; j < kLines; ++j) {
        w[j] = std::pow(10.0, -3.0 * std::max(0.0, lens[j] - lens[0]) / x);
        power += w[j] * w[j];
    }
    const double norm = std::sqrt(power / kLines);
    for (int j = 0; j < kLines; ++j)
        out[j] = static_cast<float>(w[j] / norm);
}

void Fdn::computeWeights(float l, float fadeWeight)
{
    double lens[kLines];
    for (int j = 0; j < kLines; ++j) {
        if (fadeWeight >= 1.0f) {
            lens[j] = lengths[j];
        } else {
            // During a crossfade the lengths are blended between the previous and current ones by
            // fadeWeight.
            const double prev = previousLengthMinusOne[j] + 1.0;
            lens[j] = prev + (lengths[j] - prev) * fadeWeight;
        }
    }
    outputWeights(lens, std::exp2(static_cast<double>(l)), sampleRate, outWeightTarget);
    weightsLog2Decay = l;
    weightsFade = fadeWeight;
}

void Fdn::advanceWander()
{
    // The phases move on line by line (a new point is rare); the eight curves then come
    // out four at a time.
    for (ModNoise& noise : modNoise)
        noise.advance();
    alignas(16) float y[kLines];
    simd::store(y, CubicNoise::values(modNoise));
    simd::store(y + 4, CubicNoise::values(modNoise + 4));
    for (int j = 0; j < kLines; ++j) {
        const double depth = modDepth6[j] * modDepthScale;
        modOffsetNext[j] = depth * 0.8 * y[j];
    }
}

void Fdn::control()
{
    const float period = static_cast<float>(controlPeriod);

    // 1. Start a space crossfade when none runs.
    if (!(spaceFade < 1.0f) && targetSpaceMs != spaceMs) {
        const double oldMean = meanLength();
        const std::int32_t oldLengths[kLines] = {lengths[0], lengths[1], lengths[2], lengths[3],
                                                 lengths[4], lengths[5], lengths[6], lengths[7]};
        std::copy(std::begin(lengthMinusOne), std::end(lengthMinusOne), std::begin(previousLengthMinusOne));
        applyLengths(targetSpaceMs);
        // Nearby spaces can round to the same primes; then the new space is taken with no
        // crossfade.
        if (!std::equal(std::begin(oldLengths), std::end(oldLengths), std::begin(lengths))) {
            fadeStartMeanDelay = oldMean;
            fadeMaxLog2Decay = log2DecayApplied;
            spaceFade = 0.0f;
            log2DecayApplied = kUnappliedLog2Decay; // new lengths need new gains
        }
    }
    const bool crossfading = spaceFade < 1.0f;

    // 2-3. End the previous glides exactly (loop filters only outside a crossfade).
    if (!crossfading) {
        // Outside a crossfade the loop filters land exactly on last tick's targets; during one
        // they keep gliding.
        std::copy(std::begin(loopGainTarget), std::end(loopGainTarget), std::begin(loopGain));
        std::copy(std::begin(loopCoeffTarget), std::end(loopCoeffTarget), std::begin(loopCoeff));
    }
    tonePole = tonePoleTarget;

    // 4-5. Log-domain glides of decay and damping.
    log2Decay = log2DecayTarget + (log2Decay - log2DecayTarget) * decayGlide;
    // Snapping within 1e-5 lets the glide end exactly, so computeTargets stops running once the
    // target is reached.
    if (std::fabs(log2Decay - log2DecayTarget) < 1e-5f)
        log2Decay = log2DecayTarget;
    log2Damping = log2DampingTarget + (log2Damping - log2DampingTarget) * dampingGlide;
    if (std::fabs(log2Damping - log2DampingTarget) < 1e-5f)
        log2Damping = log2DampingTarget;
    if (log2Decay != log2DecayApplied || log2Damping != log2DampingApplied) {
        computeTargets(std::exp2(static_cast<double>(log2Decay)), std::exp2(static_cast<double>(log2Damping)));
        log2DecayApplied = log2Decay;
        log2DampingApplied = log2Damping;
    }

    // 6-7. Per-sample steps; during a crossfade the filters land on their targets as it ends.
    float q = 1.0f / period;
    if (crossfading) {
        fadeMaxLog2Decay = std::max(fadeMaxLog2Decay, log2DecayApplied);
        // Sized so the filters reach their targets as the crossfade ends: with the fade at 0.9 and
        // a step of 1 / 2400, q = 1 / 240, slower than 1 / 32.
        q = std::min(1.0f / period, spaceFadeStep / std::max(1.0f - spaceFade, spaceFadeStep));
    }
    for (int j = 0; j < kLines; ++j) {
        loopGainStep[j] = (loopGainTarget[j] - loopGain[j]) * q;
        loopCoeffStep[j] = (loopCoeffTarget[j] - loopCoeff[j]) * q;
    }
    tonePoleStep = (tonePoleTarget - tonePole) / period;

    // 8. Output weights, following the lengths as they crossfade.
    std::copy(std::begin(outWeightTarget), std::end(outWeightTarget), std::begin(outWeight));
    // f is the space-fade weight at the end of this tick, so the output weights ramp toward those
    // for the lengths read then.
    const float f = crossfading ? smoothstep(std::min(1.0f, spaceFade + period * spaceFadeStep)) : 1.0f;
    if (log2Decay != weightsLog2Decay || f != weightsFade)
        computeWeights(log2Decay, f);
    for (int j = 0; j < kLines; ++j)
        outWeightStep[j] = (outWeightTarget[j] - outWeight[j]) / period;

    // 9. Modulation depth glide.
    modCents = targetModCents + (modCents - targetModCents) * modGlide;
    if (std::fabs(modCents - targetModCents) < 0.001f)
        modCents = targetModCents;
    if (modCents != appliedModCents)
        applyModCents(modCents);

    // 10. Read-position wander.
    std::copy(std::begin(modOffsetNext), std::end(modOffsetNext), std::begin(modOffset));
    advanceWander();
    // Both branches step the offsets from the current wander point to the next over one period.
    if (periodInverse != 0.0) {
        for (int j = 0; j < kLines; ++j)
            modOffsetStep[j] = (modOffsetNext[j] - modOffset[j]) * periodInverse;
    } else {
        for (int j = 0; j < kLines; ++j)
            modOffsetStep[j] = (modOffsetNext[j] - modOffset[j]) / controlPeriod;
    }

    // 11. Smoothed mean loop delay: falls at once, rises over about 50 ms.
    double m = meanLength();
    if (crossfading)
        m = std::min(fadeStartMeanDelay, m);
    if (m < meanDelaySmoothed)
        meanDelaySmoothed = m;
    else
        meanDelaySmoothed += (m - meanDelaySmoothed) * meanDelayRise;
}

void Fdn::flushState()
{
    // Flushes denormals from the loop and tone one-pole states.
    for (float& s : loopState)
        flushDenormal(s);
    flushDenormals(toneStateL, toneStateR);
}

} // namespace kelvo
