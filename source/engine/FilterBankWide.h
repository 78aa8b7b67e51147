#pragma once

// The filter bank of FilterBankLanes.h in 256-bit lanes, for processors with AVX2: the same skewed
// pipeline and the same arithmetic per section, with twice the sections per instruction. Each
// vector holds four sections of both channels, so a pipeline step is three section steps:
//   cut:  16 Hz sections 0 | 1 | 2 | 3 (high-pass outputs), section n on sample t - n;
//   low:  low split low-pass 0 | high-pass 2 | low-pass 1 | high-pass 3, the last two a step behind;
//   high: the high split in the same layout (or its one-pole sections for second order).
// Every step takes only the previous step's outputs, so its three section steps overlap. The
// state lives in memory between calls of `run`, which holds it in registers for a whole run of
// steps; only `run` needs AVX2, and the chain chooses it at run time. FilterBankEvex.h steps the
// same state with the AVX-512 encodings.

#include "FilterBankLanes.h"
#include "FilterSections.h"

#include <array>
#include <cstring>
#include <immintrin.h>
#include <type_traits>

#define TONIC_AVX2 __attribute__((target("avx2")))

namespace tonic::lanes
{

namespace wide
{
// The state-variable sections of one vector, in registers.
struct Svf8
{
    __m256 k, a1, a2, a3, ic1, ic2;
};

// As SvfLanes::advance, eight lanes at a time; lanes set in `highLanes` (a blend immediate)
// return the high-pass output, the others the low-pass output.
template <int highLanes>
TONIC_AVX2 __attribute__((always_inline)) inline __m256 tick(Svf8& f, __m256 x)
{
    const __m256 d = _mm256_sub_ps(x, f.ic2);
    const __m256 bp = _mm256_add_ps(_mm256_mul_ps(f.a1, f.ic1), _mm256_mul_ps(f.a2, d));
    const __m256 lp = _mm256_add_ps(_mm256_add_ps(f.ic2, _mm256_mul_ps(f.a2, f.ic1)), _mm256_mul_ps(f.a3, d));
    f.ic1 = _mm256_sub_ps(_mm256_add_ps(bp, bp), f.ic1);
    f.ic2 = _mm256_sub_ps(_mm256_add_ps(lp, lp), f.ic2);
    const __m256 hp = _mm256_sub_ps(_mm256_sub_ps(x, _mm256_mul_ps(f.k, bp)), lp);
    if constexpr (highLanes == 0xff)
        return hp;
    else
        return _mm256_blend_ps(lp, hp, highLanes);
}

// As tick, but lanes outside `valid` keep their state (pipeline fill and drain).
template <int highLanes>
TONIC_AVX2 __attribute__((always_inline)) inline __m256 tick(Svf8& f, __m256 x, __m256 valid)
{
    const __m256 oldIc1 = f.ic1, oldIc2 = f.ic2;
    const __m256 y = tick<highLanes>(f, x);
    f.ic1 = _mm256_blendv_ps(oldIc1, f.ic1, valid);
    f.ic2 = _mm256_blendv_ps(oldIc2, f.ic2, valid);
    return y;
}

// The one-pole low-pass of OnePoleLanes, eight lanes at a time.
TONIC_AVX2 __attribute__((always_inline)) inline __m256 onePole(__m256 g, __m256& s, __m256 x)
{
    const __m256 v = _mm256_mul_ps(_mm256_sub_ps(x, s), g);
    const __m256 y = _mm256_add_ps(v, s);
    s = _mm256_add_ps(y, v);
    return y;
}

// A lane pair per sample: -1 where the sample lies in the call.
TONIC_AVX2 __attribute__((always_inline)) inline __m256 pairsValid(int numSamples, int s0, int s1, int s2,
                                                                   int s3)
{
    auto in = [numSamples](int s) { return (s >= 0 && s < numSamples) ? -1 : 0; };
    return _mm256_castsi256_ps(
        _mm256_setr_epi32(in(s0), in(s0), in(s1), in(s1), in(s2), in(s2), in(s3), in(s3)));
}

// Lanes 0-3 take lanes 6-7 of `a` twice, lanes 4-7 lanes 0-3 of `b`: the input of a split whose
// first half is fed by the end of `a` and whose second half by the first half of `b`.
TONIC_AVX2 __attribute__((always_inline)) inline __m256 feed(__m256 a, __m256 b)
{
    return _mm256_permutevar_ps(_mm256_permute2f128_ps(a, b, 0x21),
                                _mm256_setr_epi32(2, 3, 2, 3, 0, 1, 2, 3));
}
} // namespace wide

template <bool doSplitLow, bool doSplitHigh, bool highFourthOrder>
class FilterBankWide
{
public:
    static constexpr int lastLag = (doSplitLow ? 6 : 4) + (doSplitHigh ? 1 : 0);

    FilterBankWide(const std::array<std::array<SvfSection, 4>, 2>& lowCut,
                   const std::array<Crossover, 2>& low, const std::array<Crossover, 2>& high)
    {
        gather(cut, {&lowCut[0][0], &lowCut[1][0], &lowCut[0][1], &lowCut[1][1], &lowCut[0][2], &lowCut[1][2],
                     &lowCut[0][3], &lowCut[1][3]});
        gather(lowSplit, splitOrder(low));
        gather(highSplit, splitOrder(high));
        const OnePoleSection* p[8] = {&high[0].onePole[0], &high[1].onePole[0], &high[0].onePole[2],
                                      &high[1].onePole[2], &high[0].onePole[1], &high[1].onePole[1],
                                      &high[0].onePole[3], &high[1].onePole[3]};
        for (int n = 0; n < 8; ++n)
        {
            pole.g[n] = p[n]->g;
            pole.s[n] = p[n]->s;
        }
    }

    void store(std::array<std::array<SvfSection, 4>, 2>& lowCut, std::array<Crossover, 2>& low,
               std::array<Crossover, 2>& high) const
    {
        scatter(cut, {&lowCut[0][0], &lowCut[1][0], &lowCut[0][1], &lowCut[1][1], &lowCut[0][2],
                      &lowCut[1][2], &lowCut[0][3], &lowCut[1][3]});
        if constexpr (doSplitLow)
            scatter(lowSplit, splitOrder(low));
        if constexpr (doSplitHigh && highFourthOrder)
            scatter(highSplit, splitOrder(high));
        if constexpr (doSplitHigh && !highFourthOrder)
        {
            OnePoleSection* p[8] = {&high[0].onePole[0], &high[1].onePole[0], &high[0].onePole[2],
                                    &high[1].onePole[2], &high[0].onePole[1], &high[1].onePole[1],
                                    &high[0].onePole[3], &high[1].onePole[3]};
            for (int n = 0; n < 8; ++n)
                p[n]->s = pole.s[n];
        }
    }

    static void clearRows(SplitRows& split)
    {
        FilterBankLanes<doSplitLow, doSplitHigh, highFourthOrder>::clearRows(split);
    }

    // Steps from t up to `stop`, leaving t there; after the n-th step of the run, calls
    // perStep(n), so that other serial work can overlap the pipeline.
    template <class PerStep>
    TONIC_AVX2 __attribute__((noinline)) void run(const float* left, const float* right, int numSamples,
                                                  int& t, int stop, SplitRows& split, PerStep&& perStep)
    {
        runSteps(left, right, numSamples, t, stop, split, perStep);
    }

protected:
    // A hook that can be copied steps on a local copy, which the compiler keeps in registers (the
    // sample stores cannot reach it), and is put back at the end.
    template <class PerStep>
    TONIC_AVX2 __attribute__((always_inline)) void runSteps(const float* left, const float* right,
                                                            int numSamples, int& t, int stop,
                                                            SplitRows& split, PerStep& perStep)
    {
        if constexpr (std::is_copy_assignable_v<std::remove_reference_t<PerStep>>)
        {
            std::remove_reference_t<PerStep> local = perStep;
            runLocal(left, right, numSamples, t, stop, split, local);
            perStep = local;
        }
        else
            runLocal(left, right, numSamples, t, stop, split, perStep);
    }

    template <class PerStep>
    TONIC_AVX2 __attribute__((always_inline)) void runLocal(const float* left, const float* right,
                                                            int numSamples, int& t, int stop,
                                                            SplitRows& split, PerStep& perStep)
    {
        Registers r = load();
        const int first = t;
        int s = t;
        for (; s < stop && s < lastLag; ++s)
        {
            step<true>(r, left, right, numSamples, s, split);
            perStep(s - first);
        }
        const int steady = stop < numSamples ? stop : numSamples;
        for (; s < steady; ++s)
        {
            step<false>(r, left, right, numSamples, s, split);
            perStep(s - first);
        }
        for (; s < stop; ++s)
        {
            step<true>(r, left, right, numSamples, s, split);
            perStep(s - first);
        }
        t = s;
        save(r);
    }

    struct Sections
    {
        alignas(32) float k[8], a1[8], a2[8], a3[8], ic1[8], ic2[8];
    };
    struct Poles
    {
        alignas(32) float g[8], s[8];
    };
    struct Registers
    {
        wide::Svf8 cut, low, high;
        __m256 g, s;
        __m256 cutPrev, lowPrev, highPrev;
    };

    static std::array<const SvfSection*, 8> splitOrder(const std::array<Crossover, 2>& c)
    {
        return {&c[0].svf[0], &c[1].svf[0], &c[0].svf[2], &c[1].svf[2],
                &c[0].svf[1], &c[1].svf[1], &c[0].svf[3], &c[1].svf[3]};
    }
    static std::array<SvfSection*, 8> splitOrder(std::array<Crossover, 2>& c)
    {
        return {&c[0].svf[0], &c[1].svf[0], &c[0].svf[2], &c[1].svf[2],
                &c[0].svf[1], &c[1].svf[1], &c[0].svf[3], &c[1].svf[3]};
    }

    static void gather(Sections& v, const std::array<const SvfSection*, 8>& s)
    {
        for (size_t n = 0; n < 8; ++n)
        {
            v.k[n] = s[n]->k;
            v.a1[n] = s[n]->a1;
            v.a2[n] = s[n]->a2;
            v.a3[n] = s[n]->a3;
            v.ic1[n] = s[n]->ic1;
            v.ic2[n] = s[n]->ic2;
        }
    }
    static void scatter(const Sections& v, const std::array<SvfSection*, 8>& s)
    {
        for (size_t n = 0; n < 8; ++n)
        {
            s[n]->ic1 = v.ic1[n];
            s[n]->ic2 = v.ic2[n];
        }
    }

    TONIC_AVX2 __attribute__((always_inline)) static wide::Svf8 loadSections(const Sections& v)
    {
        return {_mm256_load_ps(v.k),  _mm256_load_ps(v.a1),  _mm256_load_ps(v.a2),
                _mm256_load_ps(v.a3), _mm256_load_ps(v.ic1), _mm256_load_ps(v.ic2)};
    }
    TONIC_AVX2 __attribute__((always_inline)) static void saveSections(const wide::Svf8& r, Sections& v)
    {
        _mm256_store_ps(v.ic1, r.ic1);
        _mm256_store_ps(v.ic2, r.ic2);
    }

    TONIC_AVX2 __attribute__((always_inline)) Registers load() const
    {
        return {loadSections(cut),       loadSections(lowSplit),  loadSections(highSplit),
                _mm256_load_ps(pole.g),  _mm256_load_ps(pole.s),  _mm256_load_ps(cutPrev),
                _mm256_load_ps(lowPrev), _mm256_load_ps(highPrev)};
    }
    TONIC_AVX2 __attribute__((always_inline)) void save(const Registers& r)
    {
        saveSections(r.cut, cut);
        saveSections(r.low, lowSplit);
        saveSections(r.high, highSplit);
        _mm256_store_ps(pole.s, r.s);
        _mm256_store_ps(cutPrev, r.cutPrev);
        _mm256_store_ps(lowPrev, r.lowPrev);
        _mm256_store_ps(highPrev, r.highPrev);
    }

    template <bool masked>
    TONIC_AVX2 __attribute__((always_inline)) inline void
    step(Registers& r, const float* left, const float* right, int numSamples, int t, SplitRows& split)
    {
        using namespace wide;
        auto inCall = [numSamples](int sample) { return !masked || (sample >= 0 && sample < numSamples); };

        const int s0 = t < numSamples ? t : numSamples - 1; // past the end, inputs are ignored
        const __m128 x = _mm_unpacklo_ps(_mm_load_ss(left + s0), _mm_load_ss(right + s0));

        // 16 Hz high-pass: lanes 0-1 take the new input, every other pair the previous step's
        // output of the section before it
        const __m256 shifted = _mm256_permutevar8x32_ps(r.cutPrev, _mm256_setr_epi32(0, 1, 0, 1, 2, 3, 4, 5));
        const __m256 cutIn = _mm256_blend_ps(shifted, _mm256_castps128_ps256(x), 0x03);
        const __m256 cutOut = masked
                                  ? tick<0xff>(r.cut, cutIn, pairsValid(numSamples, t, t - 1, t - 2, t - 3))
                                  : tick<0xff>(r.cut, cutIn);

        // the high-passed sample t - 4 sits in lanes 6-7 of the previous cut output
        __m256 restSource = r.cutPrev; // its lanes 6-7: the rest, sample t - 4 without a low split
        int restSample = t - 4;
        if constexpr (doSplitLow)
        {
            const __m256 in = feed(r.cutPrev, r.lowPrev);
            const __m256 out = masked
                                   ? tick<0xcc>(r.low, in, pairsValid(numSamples, t - 4, t - 4, t - 5, t - 5))
                                   : tick<0xcc>(r.low, in);
            // the previous low output holds low | rest of sample t - 6 in lanes 4-7
            restSource = r.lowPrev;
            restSample = t - 6;
            const int lowSample = t - 5;
            if (inCall(lowSample))
            {
                const __m128 upper = _mm256_extractf128_ps(out, 1);
                float* row = split[lowSample & splitMask];
                _mm_storel_pi(reinterpret_cast<__m64*>(row), upper);
                if constexpr (!doSplitHigh)
                    _mm_storeh_pi(reinterpret_cast<__m64*>(row + 4), upper);
            }
            r.lowPrev = out;
        }
        if constexpr (!doSplitLow && !doSplitHigh)
        {
            const int midSample = t - 4;
            if (inCall(midSample))
                _mm_storeh_pi(reinterpret_cast<__m64*>(split[midSample & splitMask] + 4),
                              _mm256_extractf128_ps(r.cutPrev, 1));
        }
        if constexpr (doSplitHigh)
        {
            // lanes 0-3 take the rest of sample restSample; lanes 4-7 the previous lanes 0-3
            const __m256 in = feed(restSource, r.highPrev);
            __m256 out;
            if constexpr (highFourthOrder)
                out = masked ? tick<0xcc>(r.high, in,
                                          pairsValid(numSamples, restSample, restSample, restSample - 1,
                                                     restSample - 1))
                             : tick<0xcc>(r.high, in);
            else
            {
                const __m256 oldS = r.s;
                const __m256 y = onePole(r.g, r.s, in);
                if constexpr (masked)
                    r.s = _mm256_blendv_ps(
                        oldS, r.s,
                        pairsValid(numSamples, restSample, restSample, restSample - 1, restSample - 1));
                // low | h | low | -(h - lp): the two-pole high-pass with its polarity inverted
                const __m256 highs = _mm256_blend_ps(y, _mm256_sub_ps(in, y), 0xcc);
                out = _mm256_xor_ps(highs, _mm256_setr_ps(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, -0.0f, -0.0f));
            }
            const int midSample = restSample - 1;
            if (inCall(midSample))
                _mm_store_ps(split[midSample & splitMask] + 4, _mm256_extractf128_ps(out, 1));
            r.highPrev = out;
        }
        r.cutPrev = cutOut;
    }

    Sections cut{}, lowSplit{}, highSplit{};
    Poles pole{};
    alignas(32) float cutPrev[8] = {}, lowPrev[8] = {}, highPrev[8] = {};
};

} // namespace tonic::lanes

#undef TONIC_AVX2
