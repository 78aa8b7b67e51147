#pragma once

// The filter bank of FilterBankWide.h stepped with the AVX-512 encodings, for processors that
// have them: the same state, pipeline and rounding, in fewer instructions per step, which is what
// bounds the step (its vector ports are full; the serial chains are shorter). Against the AVX2
// step:
//   - 2 x - y is one fused multiply-subtract: 2 x is exact, so the single rounding is the same;
//   - each section's input comes from one two-register permute instead of a permute and a blend;
//   - outputs go to their rows by masked stores instead of extracts;
//   - 32 registers hold the whole pipeline and the detectors without spilling.

#include "FilterBankWide.h"

#include <cstdint>
#include <immintrin.h>
#include <type_traits>

#define TONIC_EVEX __attribute__((target("avx2,fma,avx512f,avx512vl")))

namespace tonic::lanes
{

namespace evex
{
// As wide::tick, with each doubling and subtraction fused.
template <int highLanes>
TONIC_EVEX __attribute__((always_inline)) inline __m256 tickFused(wide::Svf8& f, __m256 x)
{
    const __m256 two = _mm256_set1_ps(2.0f);
    const __m256 d = _mm256_sub_ps(x, f.ic2);
    const __m256 bp = _mm256_add_ps(_mm256_mul_ps(f.a1, f.ic1), _mm256_mul_ps(f.a2, d));
    const __m256 lp = _mm256_add_ps(_mm256_add_ps(f.ic2, _mm256_mul_ps(f.a2, f.ic1)), _mm256_mul_ps(f.a3, d));
    f.ic1 = _mm256_fmsub_ps(two, bp, f.ic1); // (bp + bp) - ic1, bp + bp being exact
    f.ic2 = _mm256_fmsub_ps(two, lp, f.ic2);
    const __m256 hp = _mm256_sub_ps(_mm256_sub_ps(x, _mm256_mul_ps(f.k, bp)), lp);
    if constexpr (highLanes == 0xff)
        return hp;
    else
        return _mm256_blend_ps(lp, hp, highLanes);
}

// As tickFused, but lanes outside `valid` keep their state (pipeline fill and drain).
template <int highLanes>
TONIC_EVEX __attribute__((always_inline)) inline __m256 tickFused(wide::Svf8& f, __m256 x, __m256 valid)
{
    const __m256 oldIc1 = f.ic1, oldIc2 = f.ic2;
    const __m256 y = tickFused<highLanes>(f, x);
    f.ic1 = _mm256_blendv_ps(oldIc1, f.ic1, valid);
    f.ic2 = _mm256_blendv_ps(oldIc2, f.ic2, valid);
    return y;
}

// wide::feed in one permute.
TONIC_EVEX __attribute__((always_inline)) inline __m256 feed(__m256 a, __m256 b)
{
    return _mm256_permutex2var_ps(a, _mm256_setr_epi32(6, 7, 6, 7, 8, 9, 10, 11), b);
}

// Lanes first .. first + count - 1 of v stored to to[0 .. count - 1], by a masked store whose
// base lies `first` floats before `to`: lanes outside the mask are never accessed.
template <int first, int count>
TONIC_EVEX __attribute__((always_inline)) inline void storeLanes(float* to, __m256 v)
{
    const auto base = reinterpret_cast<uintptr_t>(to) - first * sizeof(float);
    _mm256_mask_storeu_ps(reinterpret_cast<float*>(base), static_cast<__mmask8>(((1 << count) - 1) << first),
                          v);
}
} // namespace evex

template <bool doSplitLow, bool doSplitHigh, bool highFourthOrder>
class FilterBankEvex : public FilterBankWide<doSplitLow, doSplitHigh, highFourthOrder>
{
    using Base = FilterBankWide<doSplitLow, doSplitHigh, highFourthOrder>;
    using Registers = typename Base::Registers;

public:
    using Base::Base;
    using Base::lastLag;

    // As FilterBankWide::run.
    template <class PerStep>
    TONIC_EVEX __attribute__((noinline)) void run(const float* left, const float* right, int numSamples,
                                                  int& t, int stop, SplitRows& split, PerStep&& perStep)
    {
        using Hook = std::remove_reference_t<PerStep>;
        if constexpr (std::is_copy_assignable_v<Hook>)
        {
            Hook local = perStep; // in registers: the sample stores cannot reach it
            runLocal(left, right, numSamples, t, stop, split, local);
            perStep = local;
        }
        else
            runLocal(left, right, numSamples, t, stop, split, perStep);
    }

private:
    template <class PerStep>
    TONIC_EVEX __attribute__((always_inline)) void runLocal(const float* left, const float* right,
                                                            int numSamples, int& t, int stop,
                                                            SplitRows& split, PerStep& perStep)
    {
        Registers r = this->load();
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
        this->save(r);
    }

    // FilterBankWide::step in these encodings; the comments there hold here.
    template <bool masked>
    TONIC_EVEX __attribute__((always_inline)) inline void
    step(Registers& r, const float* left, const float* right, int numSamples, int t, SplitRows& split)
    {
        using wide::pairsValid;
        auto inCall = [numSamples](int sample) { return !masked || (sample >= 0 && sample < numSamples); };

        const int s0 = t < numSamples ? t : numSamples - 1;
        const __m128 x = _mm_insert_ps(_mm_load_ss(left + s0), _mm_load_ss(right + s0), 0x10);

        const __m256 cutIn = _mm256_permutex2var_ps(r.cutPrev, _mm256_setr_epi32(8, 9, 0, 1, 2, 3, 4, 5),
                                                    _mm256_castps128_ps256(x));
        const __m256 cutOut =
            masked ? evex::tickFused<0xff>(r.cut, cutIn, pairsValid(numSamples, t, t - 1, t - 2, t - 3))
                   : evex::tickFused<0xff>(r.cut, cutIn);

        __m256 restSource = r.cutPrev;
        int restSample = t - 4;
        if constexpr (doSplitLow)
        {
            const __m256 in = evex::feed(r.cutPrev, r.lowPrev);
            const __m256 out =
                masked ? evex::tickFused<0xcc>(r.low, in, pairsValid(numSamples, t - 4, t - 4, t - 5, t - 5))
                       : evex::tickFused<0xcc>(r.low, in);
            restSource = r.lowPrev;
            restSample = t - 6;
            const int lowSample = t - 5;
            if (inCall(lowSample))
            {
                float* row = split[lowSample & splitMask];
                evex::storeLanes<4, 2>(row, out); // low L, R
                if constexpr (!doSplitHigh)
                    evex::storeLanes<6, 2>(row + 4, out); // rest L, R
            }
            r.lowPrev = out;
        }
        if constexpr (!doSplitLow && !doSplitHigh)
        {
            const int midSample = t - 4;
            if (inCall(midSample))
                evex::storeLanes<6, 2>(split[midSample & splitMask] + 4, r.cutPrev);
        }
        if constexpr (doSplitHigh)
        {
            const __m256 in = evex::feed(restSource, r.highPrev);
            __m256 out;
            if constexpr (highFourthOrder)
                out = masked ? evex::tickFused<0xcc>(r.high, in,
                                                     pairsValid(numSamples, restSample, restSample,
                                                                restSample - 1, restSample - 1))
                             : evex::tickFused<0xcc>(r.high, in);
            else
            {
                const __m256 oldS = r.s;
                const __m256 y = wide::onePole(r.g, r.s, in);
                if constexpr (masked)
                    r.s = _mm256_blendv_ps(
                        oldS, r.s,
                        pairsValid(numSamples, restSample, restSample, restSample - 1, restSample - 1));
                const __m256 highs = _mm256_blend_ps(y, _mm256_sub_ps(in, y), 0xcc);
                out = _mm256_xor_ps(highs, _mm256_setr_ps(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, -0.0f, -0.0f));
            }
            const int midSample = restSample - 1;
            if (inCall(midSample))
                evex::storeLanes<4, 4>(split[midSample & splitMask] + 4, out); // mid, high
            r.highPrev = out;
        }
        r.cutPrev = cutOut;
    }
};

} // namespace tonic::lanes

#undef TONIC_EVEX
