#include "ZuzChain.h"

#include "CurveGains.h"
#include "RingCopy.h"

#include <algorithm>
#include <cmath>

#include <cstring>
#include <emmintrin.h>
#include <limits>
#include <type_traits>

namespace tonic
{

namespace
{
constexpr double pi = 3.141592653589793238462643383279502884;
constexpr float butterworthK[4] = {1.9615705f, 1.6629392f, 1.1111405f, 0.39018065f}; // 8th-order pole pairs
constexpr float linkwitzRileyK = 1.4142135f;
constexpr float lowCutHz = 16.0f;

// Frequency warping in double, stored as float.
float warp(double hz, double sampleRate)
{
    return static_cast<float>(std::tan(hz * pi / sampleRate));
}

// Smallest power of two strictly greater than n (1 for 0).
int32_t ringLengthFor(int32_t n)
{
    int32_t length = 1;
    while (length <= n)
        length <<= 1;
    return length;
}

int32_t limit(int32_t v, int32_t hi)
{
    return std::clamp(v, int32_t{0}, std::max(hi, int32_t{0}));
}
} // namespace

void ZuzChain::Crossover::setFrequency(int32_t newOrder, float g)
{
    order = newOrder;
    for (auto& section : svf)
        section.setCoefficients(linkwitzRileyK, g);
    const float onePoleG = g / (g + 1.0f);
    for (auto& section : onePole)
        section.g = onePoleG;
}

void ZuzChain::Crossover::clear()
{
    for (auto& section : svf)
        section.clear();
    for (auto& section : onePole)
        section.s = 0.0f;
}

ZuzChain::ZuzChain() : mode(zuz::defaultMode()) {}

void ZuzChain::prepare(double newSampleRate, int newLatencySamples)
{
    sampleRate = newSampleRate;
    latencySamples = newLatencySamples;
    const int32_t length = ringLengthFor(std::max(newLatencySamples, 0));

    bandDelay.assign(static_cast<size_t>(length), std::array<float, 6>{});
    bandLines.assign(6 * static_cast<size_t>(length), 0.0f);
    bandMask = length - 1;
    bandWrite = 0;
    masterDelayL.assign(static_cast<size_t>(length), 0.0f);
    masterDelayR.assign(static_cast<size_t>(length), 0.0f);
    masterMask = length - 1;
    masterWrite = 0;
    outDelayL.assign(static_cast<size_t>(length), 0.0f);
    outDelayR.assign(static_cast<size_t>(length), 0.0f);
    outMask = length - 1;
    outWrite = 0;

    const zuz::Mode current = mode;
    setMode(current);
}

void ZuzChain::setMode(const zuz::Mode& newMode)
{
    mode = newMode;

    const float gCut = warp(lowCutHz, sampleRate);
    for (auto& channel : lowCut)
        for (size_t n = 0; n < channel.size(); ++n)
            channel[n].setCoefficients(butterworthK[n], gCut);

    const float gLow = warp(static_cast<double>(mode.lowCrossoverHz), sampleRate);
    const float gHigh = warp(static_cast<double>(mode.highCrossoverHz), sampleRate);
    for (size_t ch = 0; ch < 2; ++ch)
    {
        lowCrossover[ch].setFrequency(4, gLow);
        highCrossover[ch].setFrequency(mode.highCrossoverOrder, gHigh);
    }

    splitLow = mode.stages[zuz::lowStage].kind != 3;
    splitHigh = mode.stages[zuz::highStage].kind != 3;

    for (size_t n = 0; n < stages.size(); ++n)
    {
        const zuz::Stage& c = mode.stages[n];
        stages[n].active = c.isActive();
        stages[n].dynamic = c.isDynamic();
        stages[n].staticGain = zuz::dbToGain(c.curve != nullptr ? c.curve[0] : 0.0f);
        stages[n].detector.prepare(c.envelope, sampleRate);
        windowPeaks[n].prepare(stages[n].detector.peak.window);
    }

    const bool anyBandDynamic = stages[0].dynamic || stages[1].dynamic || stages[2].dynamic;
    bandLookahead = anyBandDynamic ? msToSamples(mode.bandLookaheadMs, sampleRate) : 0;
    masterLookahead = stages[3].dynamic ? msToSamples(mode.masterLookaheadMs, sampleRate) : 0;

    bandDelayLength = limit(bandLookahead, bandMask);
    masterDelayLength = limit(masterLookahead, masterMask);
    outDelayLength = limit(latencySamples - bandLookahead - masterLookahead, outMask);
}

void ZuzChain::reset()
{
    for (auto& channel : lowCut)
        for (auto& section : channel)
            section.clear();
    for (size_t ch = 0; ch < 2; ++ch)
    {
        lowCrossover[ch].clear();
        highCrossover[ch].clear();
    }
    for (auto& st : stages)
        st.detector.reset();
    for (auto& w : windowPeaks)
        w.reset();
    std::fill(bandDelay.begin(), bandDelay.end(), std::array<float, 6>{});
    std::fill(bandLines.begin(), bandLines.end(), 0.0f);
    std::fill(masterDelayL.begin(), masterDelayL.end(), 0.0f);
    std::fill(masterDelayR.begin(), masterDelayR.end(), 0.0f);
    std::fill(outDelayL.begin(), outDelayL.end(), 0.0f);
    std::fill(outDelayR.begin(), outDelayR.end(), 0.0f);
    bandWrite = masterWrite = outWrite = 0;
}

float ZuzChain::stageGain(Stage& st, const zuz::Stage& c, float x)
{
    if (!st.dynamic)
        return st.staticGain;
    const float e = st.detector.process(x);
    return zuz::dbToGain(zuz::curveGainDb(c.curve, e));
}

float ZuzChain::saturate(const zuz::Stage& c, float v)
{
    if (c.bandSat == nullptr)
        return v;
    return zuz::bandSaturate(c.bandSat, c.satDrive, c.satOutput, v);
}

void ZuzChain::processReference(float* left, float* right, const float* mix, int numSamples)
{
    float* io[2] = {left, right};
    for (int i = 0; i < numSamples; ++i)
    {
        // frame: low L, low R, mid L, mid R, high L, high R
        std::array<float, 6> frame{};

        for (int ch = 0; ch < 2; ++ch)
        {
            float x = io[ch][i];
            for (auto& section : lowCut[static_cast<size_t>(ch)])
                x = section.highPass(x);
            float rest = x;
            if (splitLow)
                lowCrossover[static_cast<size_t>(ch)].split(x, frame[static_cast<size_t>(ch)], rest);
            if (splitHigh)
                highCrossover[static_cast<size_t>(ch)].split(rest, frame[static_cast<size_t>(2 + ch)],
                                                             frame[static_cast<size_t>(4 + ch)]);
            else
                frame[static_cast<size_t>(2 + ch)] = rest;
        }

        float gain[3] = {1.0f, 1.0f, 1.0f};
        for (size_t b = 0; b < 3; ++b)
        {
            float& bl = frame[2 * b];
            float& br = frame[2 * b + 1];
            const zuz::Stage& c = mode.stages[b];
            if (!stages[b].active)
            {
                bl = 0.0f;
                br = 0.0f;
                continue;
            }
            if (c.width != 1.0f)
            {
                const float m = (bl + br) * 0.5f;
                const float s = (bl - br) * 0.5f * c.width;
                bl = m + s;
                br = m - s;
            }
            gain[b] = stageGain(stages[b], c, std::max(std::fabs(bl), std::fabs(br)));
        }

        bandDelay[static_cast<size_t>(bandWrite)] = frame;
        frame = bandDelay[static_cast<size_t>((bandWrite - bandDelayLength) & bandMask)];
        bandWrite = (bandWrite + 1) & bandMask;

        float dryL = 0.0f, dryR = 0.0f, wetL = 0.0f, wetR = 0.0f;
        for (size_t b = 0; b < 3; ++b)
        {
            if (!stages[b].active)
                continue;
            const float bl = frame[2 * b];
            const float br = frame[2 * b + 1];
            dryL += bl;
            dryR += br;
            wetL += saturate(mode.stages[b], bl * gain[b]);
            wetR += saturate(mode.stages[b], br * gain[b]);
        }

        const float mL = dryL + (wetL - dryL) * mix[i];
        const float mR = dryR + (wetR - dryR) * mix[i];
        const zuz::Stage& masterConfig = mode.stages[zuz::masterStage];
        const float gM =
            stageGain(stages[zuz::masterStage], masterConfig, std::max(std::fabs(mL), std::fabs(mR)));

        masterDelayL[static_cast<size_t>(masterWrite)] = mL;
        masterDelayR[static_cast<size_t>(masterWrite)] = mR;
        const auto masterRead = static_cast<size_t>((masterWrite - masterDelayLength) & masterMask);
        const float oL = saturate(masterConfig, masterDelayL[masterRead] * gM);
        const float oR = saturate(masterConfig, masterDelayR[masterRead] * gM);
        masterWrite = (masterWrite + 1) & masterMask;

        outDelayL[static_cast<size_t>(outWrite)] = oL;
        outDelayR[static_cast<size_t>(outWrite)] = oR;
        const auto outRead = static_cast<size_t>((outWrite - outDelayLength) & outMask);
        left[i] = outDelayL[outRead];
        right[i] = outDelayR[outRead];
        outWrite = (outWrite + 1) & outMask;
    }
}

} // namespace tonic

// ---- the optimised pipeline ------------------------------------------------------------------------
// Both channels run side by side in SIMD lanes (they do identical operations, and lane arithmetic
// rounds exactly like the scalar instructions), the low and high paths of each crossover share one
// four-lane step, the split configuration is a template parameter resolved once per call, and the
// loop body makes no calls. The order of every floating-point operation is the reference's.

namespace tonic
{
namespace
{
// Lanes: [left, right, left, right]. A filter step over four lanes runs two different sections,
// one in lanes 0-1 and one in lanes 2-3, with shared coefficients.
struct SvfLanes
{
    __m128 k, a1, a2, a3, ic1, ic2;

    // Advances the sections and returns the low-pass output; the high-pass output goes to `hp`.
    // (2 x v is computed as v + v: the same float, from a shorter instruction.)
    inline __m128 advance(__m128 x, __m128& hp)
    {
        const __m128 d = _mm_sub_ps(x, ic2);
        const __m128 bp = _mm_add_ps(_mm_mul_ps(a1, ic1), _mm_mul_ps(a2, d));
        const __m128 lp = _mm_add_ps(_mm_add_ps(ic2, _mm_mul_ps(a2, ic1)), _mm_mul_ps(a3, d));
        ic1 = _mm_sub_ps(_mm_add_ps(bp, bp), ic1);
        ic2 = _mm_sub_ps(_mm_add_ps(lp, lp), ic2);
        hp = _mm_sub_ps(_mm_sub_ps(x, _mm_mul_ps(k, bp)), lp);
        return lp;
    }

    // lanes 0-1 take the low-pass output, lanes 2-3 the high-pass output
    inline __m128 tick(__m128 x, __m128 highMask)
    {
        __m128 hp;
        const __m128 lp = advance(x, hp);
        return _mm_or_ps(_mm_andnot_ps(highMask, lp), _mm_and_ps(highMask, hp));
    }

    // every lane takes the high-pass output
    inline __m128 tickHigh(__m128 x)
    {
        __m128 hp;
        advance(x, hp);
        return hp;
    }

    // As tick, but lanes outside `valid` keep their state (pipeline fill and drain).
    inline __m128 tick(__m128 x, __m128 highMask, __m128 valid)
    {
        const __m128 oldIc1 = ic1, oldIc2 = ic2;
        const __m128 y = tick(x, highMask);
        ic1 = _mm_or_ps(_mm_and_ps(valid, ic1), _mm_andnot_ps(valid, oldIc1));
        ic2 = _mm_or_ps(_mm_and_ps(valid, ic2), _mm_andnot_ps(valid, oldIc2));
        return y;
    }
};

struct OnePoleLanes
{
    __m128 g, s;
    inline __m128 lowPass(__m128 x)
    {
        const __m128 v = _mm_mul_ps(_mm_sub_ps(x, s), g);
        const __m128 y = _mm_add_ps(v, s);
        s = _mm_add_ps(y, v);
        return y;
    }
    inline __m128 lowPass(__m128 x, __m128 valid)
    {
        const __m128 old = s;
        const __m128 y = lowPass(x);
        s = _mm_or_ps(_mm_and_ps(valid, s), _mm_andnot_ps(valid, old));
        return y;
    }
};

inline __m128 select(__m128 mask, __m128 whenSet, __m128 otherwise)
{
    return _mm_or_ps(_mm_and_ps(mask, whenSet), _mm_andnot_ps(mask, otherwise));
}

inline float lane(__m128 v, int i)
{
    alignas(16) float f[4];
    _mm_store_ps(f, v);
    return f[i];
}

// Gathers the state of two sections into lanes: `a` into lanes 0-1 (left, right), `b` into 2-3.
SvfLanes loadSvf(const ZuzChain::SvfSection& aL, const ZuzChain::SvfSection& aR,
                 const ZuzChain::SvfSection& bL, const ZuzChain::SvfSection& bR)
{
    return {_mm_setr_ps(aL.k, aR.k, bL.k, bR.k),         _mm_setr_ps(aL.a1, aR.a1, bL.a1, bR.a1),
            _mm_setr_ps(aL.a2, aR.a2, bL.a2, bR.a2),     _mm_setr_ps(aL.a3, aR.a3, bL.a3, bR.a3),
            _mm_setr_ps(aL.ic1, aR.ic1, bL.ic1, bR.ic1), _mm_setr_ps(aL.ic2, aR.ic2, bL.ic2, bR.ic2)};
}

void storeSvf(const SvfLanes& v, ZuzChain::SvfSection& aL, ZuzChain::SvfSection& aR, ZuzChain::SvfSection& bL,
              ZuzChain::SvfSection& bR)
{
    alignas(16) float ic1[4], ic2[4];
    _mm_store_ps(ic1, v.ic1);
    _mm_store_ps(ic2, v.ic2);
    aL.ic1 = ic1[0], aR.ic1 = ic1[1], bL.ic1 = ic1[2], bR.ic1 = ic1[3];
    aL.ic2 = ic2[0], aR.ic2 = ic2[1], bL.ic2 = ic2[2], bR.ic2 = ic2[3];
}

OnePoleLanes loadOnePole(const ZuzChain::OnePoleSection& aL, const ZuzChain::OnePoleSection& aR,
                         const ZuzChain::OnePoleSection& bL, const ZuzChain::OnePoleSection& bR)
{
    return {_mm_setr_ps(aL.g, aR.g, bL.g, bR.g), _mm_setr_ps(aL.s, aR.s, bL.s, bR.s)};
}

void storeOnePole(const OnePoleLanes& v, ZuzChain::OnePoleSection& aL, ZuzChain::OnePoleSection& aR,
                  ZuzChain::OnePoleSection& bL, ZuzChain::OnePoleSection& bR)
{
    alignas(16) float s[4];
    _mm_store_ps(s, v.s);
    aL.s = s[0], aR.s = s[1], bL.s = s[2], bR.s = s[3];
}

// Up to four detectors side by side, one per lane, without branches: every path of the scalar
// detector is computed with the same operations and the lane's branch picks the result.
struct EnvelopeLanes
{
    __m128 level, releaseLevel, attackBase, inAttack;
    __m128 attackCoef, releaseCoef, smoothCoef, smoothing, overshoot;
    __m128i holdCount, holdSamples;

    void load(const std::array<const StageEnvelope*, 4>& e)
    {
        alignas(16) float f[8][4] = {};
        alignas(16) int32_t h[3][4] = {};
        for (int n = 0; n < 4; ++n)
        {
            if (e[static_cast<size_t>(n)] == nullptr)
                continue;
            const StageEnvelope& d = *e[static_cast<size_t>(n)];
            f[0][n] = d.level;
            f[1][n] = d.releaseLevel;
            f[2][n] = d.attackBase;
            f[4][n] = d.attackCoef;
            f[5][n] = d.releaseCoef;
            f[6][n] = d.smoothCoef;
            f[7][n] = d.overshoot;
            h[0][n] = d.holdCount;
            h[1][n] = d.holdSamples;
            h[2][n] = d.inAttack ? -1 : 0;
        }
        level = _mm_load_ps(f[0]);
        releaseLevel = _mm_load_ps(f[1]);
        attackBase = _mm_load_ps(f[2]);
        inAttack = _mm_castsi128_ps(_mm_load_si128(reinterpret_cast<const __m128i*>(h[2])));
        attackCoef = _mm_load_ps(f[4]);
        releaseCoef = _mm_load_ps(f[5]);
        smoothCoef = _mm_load_ps(f[6]);
        smoothing = _mm_cmpgt_ps(smoothCoef, _mm_setzero_ps());
        overshoot = _mm_load_ps(f[7]);
        holdCount = _mm_load_si128(reinterpret_cast<const __m128i*>(h[0]));
        holdSamples = _mm_load_si128(reinterpret_cast<const __m128i*>(h[1]));
    }

    void store(const std::array<StageEnvelope*, 4>& e) const
    {
        alignas(16) float f[3][4];
        alignas(16) int32_t h[2][4];
        _mm_store_ps(f[0], level);
        _mm_store_ps(f[1], releaseLevel);
        _mm_store_ps(f[2], attackBase);
        _mm_store_si128(reinterpret_cast<__m128i*>(h[0]), holdCount);
        _mm_store_si128(reinterpret_cast<__m128i*>(h[1]), _mm_castps_si128(inAttack));
        for (int n = 0; n < 4; ++n)
        {
            StageEnvelope* d = e[static_cast<size_t>(n)];
            if (d == nullptr)
                continue;
            d->level = f[0][n];
            d->releaseLevel = f[1][n];
            d->attackBase = f[2][n];
            d->holdCount = h[0][n];
            d->inAttack = h[1][n] != 0;
        }
    }

    // One sample for every lane: the peak in, the new level out.
    inline __m128 step(__m128 peak)
    {
        const __m128 attack = _mm_cmpgt_ps(peak, level);
        const __m128 starting = _mm_andnot_ps(inAttack, attack);
        // Both attack targets are computed, from the held base and from this level (an attack that
        // starts here takes the level as its base), so that the comparison is not on the path.
        const __m128 targetHeld = _mm_add_ps(peak, _mm_mul_ps(_mm_sub_ps(peak, attackBase), overshoot));
        const __m128 targetNew = _mm_add_ps(peak, _mm_mul_ps(_mm_sub_ps(peak, level), overshoot));
        const __m128 attackedHeld =
            _mm_add_ps(targetHeld, _mm_mul_ps(_mm_sub_ps(level, targetHeld), attackCoef));
        const __m128 attackedNew =
            _mm_add_ps(targetNew, _mm_mul_ps(_mm_sub_ps(level, targetNew), attackCoef));
        const __m128 attacked = select(starting, attackedNew, attackedHeld);
        attackBase = select(starting, level, attackBase);

        const __m128i holding = _mm_cmplt_epi32(holdCount, holdSamples);
        const __m128 releasing = _mm_andnot_ps(_mm_or_ps(attack, _mm_castsi128_ps(holding)), allSet());
        const __m128 released = _mm_add_ps(peak, _mm_mul_ps(_mm_sub_ps(releaseLevel, peak), releaseCoef));
        const __m128 smoothed = select(
            smoothing, _mm_add_ps(released, _mm_mul_ps(_mm_sub_ps(level, released), smoothCoef)), released);

        const __m128i counting = _mm_andnot_si128(_mm_castps_si128(attack), holding);
        holdCount =
            _mm_andnot_si128(_mm_castps_si128(attack), _mm_sub_epi32(holdCount, counting)); // -1 adds one
        releaseLevel = select(attack, attacked, select(releasing, released, releaseLevel));
        level = select(attack, attacked, select(releasing, smoothed, level));
        inAttack = attack;
        return level;
    }

    // Puts back the lanes set in `hold` from an earlier state (lanes with no samples meanwhile).
    inline void restore(const EnvelopeLanes& before, __m128 hold)
    {
        level = select(hold, before.level, level);
        releaseLevel = select(hold, before.releaseLevel, releaseLevel);
        attackBase = select(hold, before.attackBase, attackBase);
        inAttack = select(hold, before.inAttack, inAttack);
        holdCount =
            _mm_castps_si128(select(hold, _mm_castsi128_ps(before.holdCount), _mm_castsi128_ps(holdCount)));
    }

    static __m128 allSet() { return _mm_castsi128_ps(_mm_set1_epi32(-1)); }
};

// Band saturation of four values with one table: the scalar lookup's arithmetic in lanes. Both
// neighbouring entries come from one 64-bit load; out-of-range lanes read entry 0 and then take
// the table's last entry.
inline __m128 saturate4(const float* table, __m128 drive, __m128 output, __m128 v)
{
    const __m128 signBit = _mm_set1_ps(-0.0f);
    const __m128 p = _mm_mul_ps(
        _mm_mul_ps(_mm_mul_ps(_mm_andnot_ps(signBit, v), drive), _mm_set1_ps(4000.0f)), _mm_set1_ps(0.0625f));
    const __m128 inRange = _mm_cmplt_ps(p, _mm_set1_ps(4000.0f));
    const __m128i j = _mm_and_si128(_mm_cvttps_epi32(p), _mm_castps_si128(inRange));
    alignas(16) int32_t at[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(at), j);
    auto pair = [table](int32_t n)
    { return _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(table + n))); };
    const __m128 p01 = _mm_movelh_ps(pair(at[0]), pair(at[1]));
    const __m128 p23 = _mm_movelh_ps(pair(at[2]), pair(at[3]));
    const __m128 t0 = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 t1 = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1));
    const __m128 interpolated =
        _mm_add_ps(t0, _mm_mul_ps(_mm_sub_ps(t1, t0), _mm_sub_ps(p, _mm_cvtepi32_ps(j))));
    const __m128 y = select(inRange, interpolated, _mm_set1_ps(table[zuz::bandSatSize - 1]));
    return _mm_or_ps(_mm_andnot_ps(signBit, _mm_mul_ps(y, output)), _mm_and_ps(signBit, v));
}

// x[i] = saturate(x[i] * gain[i]) for one stage.
void applyGain(const zuz::Stage& c, float* x, const float* gain, int count)
{
    int i = 0;
    if (c.bandSat != nullptr)
    {
        const __m128 drive = _mm_set1_ps(c.satDrive), output = _mm_set1_ps(c.satOutput);
        for (; i + 4 <= count; i += 4)
            _mm_storeu_ps(x + i, saturate4(c.bandSat, drive, output,
                                           _mm_mul_ps(_mm_loadu_ps(x + i), _mm_loadu_ps(gain + i))));
        for (; i < count; ++i)
            x[i] = zuz::bandSaturate(c.bandSat, c.satDrive, c.satOutput, x[i] * gain[i]);
    }
    else
        for (; i < count; ++i)
            x[i] *= gain[i];
}

// One band channel into the sums: dry += x, wet += saturate(x * gain).
void addBand(const zuz::Stage& c, const float* x, const float* gain, float* dry, float* wet, int count)
{
    int i = 0;
    if (c.bandSat != nullptr)
    {
        const __m128 drive = _mm_set1_ps(c.satDrive), output = _mm_set1_ps(c.satOutput);
        for (; i + 4 <= count; i += 4)
        {
            const __m128 v = _mm_loadu_ps(x + i);
            _mm_storeu_ps(dry + i, _mm_add_ps(_mm_loadu_ps(dry + i), v));
            const __m128 shaped = saturate4(c.bandSat, drive, output, _mm_mul_ps(v, _mm_loadu_ps(gain + i)));
            _mm_storeu_ps(wet + i, _mm_add_ps(_mm_loadu_ps(wet + i), shaped));
        }
        for (; i < count; ++i)
        {
            dry[i] += x[i];
            wet[i] += zuz::bandSaturate(c.bandSat, c.satDrive, c.satOutput, x[i] * gain[i]);
        }
    }
    else
        for (; i < count; ++i)
        {
            dry[i] += x[i];
            wet[i] += x[i] * gain[i];
        }
}
} // namespace

void ZuzChain::process(float* left, float* right, const float* mix, int numSamples)
{
    if (numSamples <= 0)
        return;
    const bool fourth = highCrossover[0].order == 4;
    if (splitLow && splitHigh)
        fourth ? processFast<true, true, true>(left, right, mix, numSamples)
               : processFast<true, true, false>(left, right, mix, numSamples);
    else if (splitLow)
        processFast<true, false, true>(left, right, mix, numSamples);
    else if (splitHigh)
        fourth ? processFast<false, true, true>(left, right, mix, numSamples)
               : processFast<false, true, false>(left, right, mix, numSamples);
    else
        processFast<false, false, true>(left, right, mix, numSamples);
}

template <bool doSplitLow, bool doSplitHigh, bool highFourthOrder>
void ZuzChain::processFast(float* left, float* right, const float* mix, int numSamples)
{
    const __m128 allHigh = _mm_castsi128_ps(_mm_set1_epi32(-1));
    const __m128 upperHigh = _mm_castsi128_ps(_mm_setr_epi32(0, 0, -1, -1));

    // the 16 Hz high-pass: four sections in series, left and right in lanes 0-1
    // the 16 Hz high-pass as two pairs of sections: 0 | 1 and 2 | 3
    SvfLanes cut01 = loadSvf(lowCut[0][0], lowCut[1][0], lowCut[0][1], lowCut[1][1]);
    SvfLanes cut23 = loadSvf(lowCut[0][2], lowCut[1][2], lowCut[0][3], lowCut[1][3]);
    // low crossover (always fourth order): step 1 = low-pass 0 | high-pass 2, step 2 = 1 | 3
    SvfLanes low1 = loadSvf(lowCrossover[0].svf[0], lowCrossover[1].svf[0], lowCrossover[0].svf[2],
                            lowCrossover[1].svf[2]);
    SvfLanes low2 = loadSvf(lowCrossover[0].svf[1], lowCrossover[1].svf[1], lowCrossover[0].svf[3],
                            lowCrossover[1].svf[3]);
    SvfLanes high1 = loadSvf(highCrossover[0].svf[0], highCrossover[1].svf[0], highCrossover[0].svf[2],
                             highCrossover[1].svf[2]);
    SvfLanes high2 = loadSvf(highCrossover[0].svf[1], highCrossover[1].svf[1], highCrossover[0].svf[3],
                             highCrossover[1].svf[3]);
    OnePoleLanes pole1 = loadOnePole(highCrossover[0].onePole[0], highCrossover[1].onePole[0],
                                     highCrossover[0].onePole[2], highCrossover[1].onePole[2]);
    OnePoleLanes pole2 = loadOnePole(highCrossover[0].onePole[1], highCrossover[1].onePole[1],
                                     highCrossover[0].onePole[3], highCrossover[1].onePole[3]);

    const zuz::Stage* config = mode.stages.data();
    const bool active[3] = {stages[0].active, stages[1].active, stages[2].active};
    const bool dynamic[4] = {stages[0].dynamic, stages[1].dynamic, stages[2].dynamic, stages[3].dynamic};
    const bool shaped[3] = {config[0].width != 1.0f, config[1].width != 1.0f, config[2].width != 1.0f};

    float* const masterL = masterDelayL.data();
    float* const masterR = masterDelayR.data();
    float* const outL = outDelayL.data();
    float* const outR = outDelayR.data();

    // Work goes in slices: the serial parts (filters, detectors, rings) run sample by sample and
    // park their results; the gain curves, pure functions of the detector levels, then run as
    // independent iterations the processor can overlap.
    constexpr int slice = 64;
    float staged[6][slice]; // the bands after the stereo stage, one array per band and channel
    // low L, low R, (rest L, rest R), mid L, mid R, high L, high R; a ring of rows by sample
    constexpr int splitMask = 2 * slice - 1;
    alignas(16) float split[2 * slice][8];
    float levels[4][slice];
    float gains[4][slice];
    float detectorIn[4][slice];
    float delayedL[slice], delayedR[slice];
    float delayedBands[6][slice];
    float dryL[slice], dryR[slice], wetL[slice], wetR[slice], mixedL[slice], mixedR[slice];
    alignas(16) float peaks[slice][4] = {}; // window maxima, one lane per band; unused lanes stay 0

    // The detectors run with their window maxima computed block-wise and their envelopes side by
    // side in lanes; the envelope state lives in the stages and goes back there at the end.
    // Lanes 0-2 are the band detectors, lane 3 the master's. The master detector of a slice runs
    // in the same pass as the band detectors of the next slice, so that the two serial chains
    // overlap; the master stage of each slice therefore completes one slice later.
    EnvelopeLanes envelopes{};
    std::array<StageEnvelope*, 4> detectors{};
    for (size_t b = 0; b < 4; ++b)
        if (stages[b].dynamic)
            detectors[b] = &stages[b].detector;
    envelopes.load({detectors[0], detectors[1], detectors[2], detectors[3]});
    const __m128 holdBands = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
    const __m128 holdMaster = _mm_castsi128_ps(_mm_setr_epi32(0, 0, 0, -1));
    int pendingCount = 0; // samples of the previous slice whose master stage is still to run
    float* pendingL = left;
    float* pendingR = right;
    float masterLevels[slice];

    // The master stage of the pending slice: curve gains from its levels, gain and saturation of
    // the look-ahead output, then the delay that completes the fixed latency.
    auto finishMaster = [&]()
    {
        if (pendingCount == 0)
            return;
        const int n = pendingCount;
        if (dynamic[3])
            curveGains(config[3].curve, masterLevels, gains[3], n);
        else
            std::fill_n(gains[3], n, stages[3].staticGain);
        applyGain(config[3], delayedL, gains[3], n);
        applyGain(config[3], delayedR, gains[3], n);
        ring::delay(outL, outMask, outWrite, outDelayLength, delayedL, pendingL, n);
        ring::delay(outR, outMask, outWrite, outDelayLength, delayedR, pendingR, n);
        outWrite = (outWrite + n) & outMask;
        pendingCount = 0;
    };
    const bool anyBandDynamic = dynamic[0] || dynamic[1] || dynamic[2];

    // The filter bank as a skewed pipeline: in step t each pair of lanes runs one section on
    // the sample that section has reached (section 0 on sample t, section 1 on t - 1, ...,
    // the last crossover section on t - lastLag), so that the sections of one step are
    // independent and overlap. Every section still sees its samples in order, with exactly
    // the arithmetic of the plain cascade. The pipeline runs across slice boundaries; only the
    // first and last steps of a call fill and drain it, with lanes outside the call's samples
    // keeping their state. Results go to a ring of rows indexed by sample.
    if (!doSplitLow || !doSplitHigh)
        std::memset(split, 0, sizeof split); // bands without a split stay 0
    __m128 cutPrev01 = _mm_setzero_ps(), cutPrev23 = _mm_setzero_ps();
    __m128 lowPrev1 = _mm_setzero_ps(), lowPrev2 = _mm_setzero_ps();
    __m128 highPrev1 = _mm_setzero_ps();

    auto lanesValid = [numSamples](int sampleA, int sampleB)
    {
        const int a = (sampleA >= 0 && sampleA < numSamples) ? -1 : 0;
        const int b = (sampleB >= 0 && sampleB < numSamples) ? -1 : 0;
        return _mm_castsi128_ps(_mm_setr_epi32(a, a, b, b));
    };

    auto step = [&](auto maskedTag, int t)
    {
        constexpr bool masked = decltype(maskedTag)::value;
        const int s0 = t < numSamples ? t : numSamples - 1; // past the end, inputs are ignored
        const __m128 x = _mm_setr_ps(left[s0], right[s0], 0.0f, 0.0f);

        // 16 Hz high-pass: lanes 0-1 of cut01 take the new input, every other pair the
        // previous step's output of the section before it
        const __m128 in01 = _mm_movelh_ps(x, cutPrev01);
        const __m128 in23 = _mm_shuffle_ps(cutPrev01, cutPrev23, _MM_SHUFFLE(1, 0, 3, 2));
        __m128 out01, out23;
        if constexpr (masked)
        {
            out01 = cut01.tick(in01, allHigh, lanesValid(t, t - 1));
            out23 = cut23.tick(in23, allHigh, lanesValid(t - 2, t - 3));
        }
        else
        {
            out01 = cut01.tickHigh(in01);
            out23 = cut23.tickHigh(in23);
        }
        // the high-passed sample t - 3 sits in lanes 2-3 of the previous cut23 output
        const __m128 highPassed = _mm_shuffle_ps(cutPrev23, cutPrev23, _MM_SHUFFLE(3, 2, 3, 2));

        __m128 restPrev = highPassed; // sample t - 4 when there is no low split
        int restSample = t - 4;
        if constexpr (doSplitLow)
        {
            __m128 step1, step2;
            if constexpr (masked)
            {
                step1 = low1.tick(highPassed, upperHigh, lanesValid(t - 4, t - 4));
                step2 = low2.tick(lowPrev1, upperHigh, lanesValid(t - 5, t - 5));
            }
            else
            {
                step1 = low1.tick(highPassed, upperHigh);
                step2 = low2.tick(lowPrev1, upperHigh);
            }
            // lowPrev2 holds low | rest of sample t - 6
            restPrev = _mm_shuffle_ps(lowPrev2, lowPrev2, _MM_SHUFFLE(3, 2, 3, 2));
            restSample = t - 6;
            const int lowSample = t - 5;
            if (!masked || (lowSample >= 0 && lowSample < numSamples))
                _mm_storel_pi(reinterpret_cast<__m64*>(split[lowSample & splitMask]), step2);
            if constexpr (!doSplitHigh)
                if (!masked || (lowSample >= 0 && lowSample < numSamples))
                    _mm_storel_pi(reinterpret_cast<__m64*>(split[lowSample & splitMask] + 4),
                                  _mm_movehl_ps(step2, step2));
            lowPrev1 = step1;
            lowPrev2 = step2;
        }
        if constexpr (!doSplitLow && !doSplitHigh)
        {
            const int midSample = t - 4;
            if (!masked || (midSample >= 0 && midSample < numSamples))
                _mm_storel_pi(reinterpret_cast<__m64*>(split[midSample & splitMask] + 4), highPassed);
        }
        if constexpr (doSplitHigh)
        {
            // step 1 takes the rest of sample restSample; step 2 the previous step-1 output
            const __m128 validStep1 = lanesValid(restSample, restSample);
            const __m128 validStep2 = lanesValid(restSample - 1, restSample - 1);
            __m128 step1, result;
            if constexpr (highFourthOrder)
            {
                if constexpr (masked)
                {
                    step1 = high1.tick(restPrev, upperHigh, validStep1);
                    result = high2.tick(highPrev1, upperHigh, validStep2);
                }
                else
                {
                    step1 = high1.tick(restPrev, upperHigh);
                    result = high2.tick(highPrev1, upperHigh);
                }
            }
            else
            {
                const __m128 y1 = masked ? pole1.lowPass(restPrev, validStep1) : pole1.lowPass(restPrev);
                step1 = select(upperHigh, _mm_sub_ps(restPrev, y1), y1); // low | h
                const __m128 y2 = masked ? pole2.lowPass(highPrev1, validStep2) : pole2.lowPass(highPrev1);
                const __m128 invertedHigh =
                    _mm_xor_ps(_mm_sub_ps(highPrev1, y2), _mm_set1_ps(-0.0f)); // -(h - lp)
                result = select(upperHigh, invertedHigh, y2);
            }
            const int midSample = restSample - 1;
            if (!masked || (midSample >= 0 && midSample < numSamples))
                _mm_store_ps(split[midSample & splitMask] + 4, result);
            highPrev1 = step1;
        }
        cutPrev01 = out01;
        cutPrev23 = out23;
    };

    constexpr int lastLag = (doSplitLow ? 6 : 4) + (doSplitHigh ? 1 : 0);
    int t = 0;

    for (int sliceStart = 0; sliceStart < numSamples; sliceStart += slice)
    {
        const int count = std::min(slice, numSamples - sliceStart);
        float* const inL = left + sliceStart;
        float* const inR = right + sliceStart;
        const float* const amount = mix + sliceStart;

        // run the filter pipeline until every band of this slice's samples is complete
        for (const int stop = sliceStart + count + lastLag; t < stop; ++t)
        {
            if (t < lastLag || t >= numSamples)
                step(std::true_type{}, t);
            else
                step(std::false_type{}, t);
        }

        // stereo stage and band detectors' inputs, four samples at a time: rows of the split
        // ring are turned into one array per band and channel
        {
            int i = 0;
            for (; i + 4 <= count; i += 4)
            {
                const float* row = split[(sliceStart + i) & splitMask];
                const __m128 lowPairs01 = _mm_unpacklo_ps(_mm_load_ps(row), _mm_load_ps(row + 8));
                const __m128 lowPairs23 = _mm_unpacklo_ps(_mm_load_ps(row + 16), _mm_load_ps(row + 24));
                __m128 b0 = _mm_load_ps(row + 4), b1 = _mm_load_ps(row + 12);
                __m128 b2 = _mm_load_ps(row + 20), b3 = _mm_load_ps(row + 28);
                _MM_TRANSPOSE4_PS(b0, b1, b2, b3);
                __m128 channels[6] = {_mm_movelh_ps(lowPairs01, lowPairs23),
                                      _mm_movehl_ps(lowPairs23, lowPairs01),
                                      b0,
                                      b1,
                                      b2,
                                      b3};
                for (int b = 0; b < 3; ++b)
                {
                    __m128& bl = channels[2 * b];
                    __m128& br = channels[2 * b + 1];
                    if (!active[b])
                        bl = br = _mm_setzero_ps();
                    else if (shaped[b])
                    {
                        const __m128 half = _mm_set1_ps(0.5f);
                        const __m128 m = _mm_mul_ps(_mm_add_ps(bl, br), half);
                        const __m128 side =
                            _mm_mul_ps(_mm_mul_ps(_mm_sub_ps(bl, br), half), _mm_set1_ps(config[b].width));
                        bl = _mm_add_ps(m, side);
                        br = _mm_sub_ps(m, side);
                    }
                    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
                    _mm_storeu_ps(detectorIn[b] + i,
                                  _mm_max_ps(_mm_and_ps(bl, absMask), _mm_and_ps(br, absMask)));
                    _mm_storeu_ps(staged[2 * b] + i, bl);
                    _mm_storeu_ps(staged[2 * b + 1] + i, br);
                }
            }
            for (; i < count; ++i)
            {
                const float* row = split[(sliceStart + i) & splitMask];
                const float channels[6] = {row[0], row[1], row[4], row[5], row[6], row[7]};
                for (int b = 0; b < 3; ++b)
                {
                    float bl = channels[2 * b];
                    float br = channels[2 * b + 1];
                    if (!active[b])
                        bl = br = 0.0f;
                    else if (shaped[b])
                    {
                        const float m = (bl + br) * 0.5f;
                        const float side = (bl - br) * 0.5f * config[b].width;
                        bl = m + side;
                        br = m - side;
                    }
                    detectorIn[b][i] = std::max(std::fabs(bl), std::fabs(br));
                    staged[2 * b][i] = bl;
                    staged[2 * b + 1][i] = br;
                }
            }
        }
        for (int b = 0; b < 3; ++b)
            if (dynamic[b])
                windowPeaks[static_cast<size_t>(b)].process(detectorIn[b], &peaks[0][b], 4, count);

        // detectors: this slice's bands, the previous slice's master (lane 3 of peaks)
        if (anyBandDynamic || pendingCount > 0)
        {
            const int both = std::min(count, pendingCount);
            const int steps = std::max(count, pendingCount);
            // Past the shorter of the two runs, the lanes without samples step on stale peaks and
            // are put back afterwards.
            EnvelopeLanes atEdge = envelopes;
            for (int i = 0; i < steps; ++i)
            {
                if (i == both)
                    atEdge = envelopes;
                alignas(16) float level[4];
                _mm_store_ps(level, envelopes.step(_mm_load_ps(peaks[i])));
                levels[0][i] = level[0];
                levels[1][i] = level[1];
                levels[2][i] = level[2];
                masterLevels[i] = level[3];
            }
            if (steps > both)
                envelopes.restore(atEdge, count < pendingCount ? holdBands : holdMaster);
        }
        finishMaster();

        for (int b = 0; b < 3; ++b)
        {
            if (dynamic[b])
                curveGains(config[b].curve, levels[b], gains[b], count);
            else
                std::fill_n(gains[b], count, stages[static_cast<size_t>(b)].staticGain);
        }

        // band look-ahead, one delay line per band and channel
        for (size_t c = 0; c < 6; ++c)
            ring::delay(bandLines.data() + c * static_cast<size_t>(bandMask + 1), bandMask, bandWrite,
                        bandDelayLength, staged[c], delayedBands[c], count);
        bandWrite = (bandWrite + count) & bandMask;

        // recombination: dry and wet sums start at 0 and take low, mid, high in that order
        std::fill_n(dryL, count, 0.0f);
        std::fill_n(dryR, count, 0.0f);
        std::fill_n(wetL, count, 0.0f);
        std::fill_n(wetR, count, 0.0f);
        for (int b = 0; b < 3; ++b)
        {
            if (!active[b])
                continue;
            addBand(config[b], delayedBands[2 * b], gains[b], dryL, wetL, count);
            addBand(config[b], delayedBands[2 * b + 1], gains[b], dryR, wetR, count);
        }

        // amount mix and the master detector's input
        {
            int i = 0;
            const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
            for (; i + 4 <= count; i += 4)
            {
                const __m128 a = _mm_loadu_ps(amount + i);
                const __m128 dl = _mm_loadu_ps(dryL + i), dr = _mm_loadu_ps(dryR + i);
                const __m128 ml = _mm_add_ps(dl, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(wetL + i), dl), a));
                const __m128 mr = _mm_add_ps(dr, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(wetR + i), dr), a));
                _mm_storeu_ps(mixedL + i, ml);
                _mm_storeu_ps(mixedR + i, mr);
                _mm_storeu_ps(detectorIn[3] + i,
                              _mm_max_ps(_mm_and_ps(ml, absMask), _mm_and_ps(mr, absMask)));
            }
            for (; i < count; ++i)
            {
                mixedL[i] = dryL[i] + (wetL[i] - dryL[i]) * amount[i];
                mixedR[i] = dryR[i] + (wetR[i] - dryR[i]) * amount[i];
                detectorIn[3][i] = std::max(std::fabs(mixedL[i]), std::fabs(mixedR[i]));
            }
        }

        // master detector input and look-ahead; its envelope runs with the next slice's bands
        if (dynamic[3])
            windowPeaks[3].process(detectorIn[3], &peaks[0][3], 4, count);
        ring::delay(masterL, masterMask, masterWrite, masterDelayLength, mixedL, delayedL, count);
        ring::delay(masterR, masterMask, masterWrite, masterDelayLength, mixedR, delayedR, count);
        masterWrite = (masterWrite + count) & masterMask;

        pendingCount = count;
        pendingL = inL;
        pendingR = inR;
    }

    // the last slice's master detector, then its master stage
    if (dynamic[3])
    {
        const EnvelopeLanes bandsBefore = envelopes;
        for (int i = 0; i < pendingCount; ++i)
            masterLevels[i] = lane(envelopes.step(_mm_load_ps(peaks[i])), 3);
        envelopes.restore(bandsBefore, holdBands);
    }
    finishMaster();

    envelopes.store(detectors);
    storeSvf(cut01, lowCut[0][0], lowCut[1][0], lowCut[0][1], lowCut[1][1]);
    storeSvf(cut23, lowCut[0][2], lowCut[1][2], lowCut[0][3], lowCut[1][3]);
    if constexpr (doSplitLow)
    {
        storeSvf(low1, lowCrossover[0].svf[0], lowCrossover[1].svf[0], lowCrossover[0].svf[2],
                 lowCrossover[1].svf[2]);
        storeSvf(low2, lowCrossover[0].svf[1], lowCrossover[1].svf[1], lowCrossover[0].svf[3],
                 lowCrossover[1].svf[3]);
    }
    if constexpr (doSplitHigh && highFourthOrder)
    {
        storeSvf(high1, highCrossover[0].svf[0], highCrossover[1].svf[0], highCrossover[0].svf[2],
                 highCrossover[1].svf[2]);
        storeSvf(high2, highCrossover[0].svf[1], highCrossover[1].svf[1], highCrossover[0].svf[3],
                 highCrossover[1].svf[3]);
    }
    if constexpr (doSplitHigh && !highFourthOrder)
    {
        storeOnePole(pole1, highCrossover[0].onePole[0], highCrossover[1].onePole[0],
                     highCrossover[0].onePole[2], highCrossover[1].onePole[2]);
        storeOnePole(pole2, highCrossover[0].onePole[1], highCrossover[1].onePole[1],
                     highCrossover[0].onePole[3], highCrossover[1].onePole[3]);
    }
}

} // namespace tonic
