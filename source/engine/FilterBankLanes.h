#pragma once

// The band chain's filter bank (16 Hz high-pass, low split, high split) in SIMD lanes, as a skewed
// pipeline: in step t each pair of lanes runs one section on the sample that section has reached
// (section 0 on sample t, section 1 on t - 1, ..., the last crossover section on t - lastLag), so
// that the sections of one step are independent and overlap. Every section still sees its samples
// in order, with exactly the arithmetic of the plain cascade. The pipeline runs across the slices
// of a call; only the first and last steps of a call fill and drain it, with lanes outside the
// call's samples keeping their state. Results go to a ring of rows indexed by sample:
// low L, low R, (rest L, rest R), mid L, mid R, high L, high R.

#include "FilterLanes.h"
#include "LaneMath.h"

#include <array>
#include <cstring>
#include <emmintrin.h>
#include <type_traits>

namespace tonic::lanes
{

constexpr int splitRows = 2 * sliceLength; // a power of two, two slices of the chain
constexpr int splitMask = splitRows - 1;
using SplitRows = float[splitRows][8];

template <bool doSplitLow, bool doSplitHigh, bool highFourthOrder>
class FilterBankLanes
{
public:
    static constexpr int lastLag = (doSplitLow ? 6 : 4) + (doSplitHigh ? 1 : 0);

    FilterBankLanes(const std::array<std::array<SvfSection, 4>, 2>& lowCut,
                    const std::array<Crossover, 2>& low, const std::array<Crossover, 2>& high)
        : cut01(loadSvf(lowCut[0][0], lowCut[1][0], lowCut[0][1], lowCut[1][1])),
          cut23(loadSvf(lowCut[0][2], lowCut[1][2], lowCut[0][3], lowCut[1][3])),
          // the low split (always fourth order): step 1 = low-pass 0 | high-pass 2, step 2 = 1 | 3
          low1(loadSvf(low[0].svf[0], low[1].svf[0], low[0].svf[2], low[1].svf[2])),
          low2(loadSvf(low[0].svf[1], low[1].svf[1], low[0].svf[3], low[1].svf[3])),
          high1(loadSvf(high[0].svf[0], high[1].svf[0], high[0].svf[2], high[1].svf[2])),
          high2(loadSvf(high[0].svf[1], high[1].svf[1], high[0].svf[3], high[1].svf[3])),
          pole1(loadOnePole(high[0].onePole[0], high[1].onePole[0], high[0].onePole[2], high[1].onePole[2])),
          pole2(loadOnePole(high[0].onePole[1], high[1].onePole[1], high[0].onePole[3], high[1].onePole[3]))
    {
    }

    void store(std::array<std::array<SvfSection, 4>, 2>& lowCut, std::array<Crossover, 2>& low,
               std::array<Crossover, 2>& high) const
    {
        storeSvf(cut01, lowCut[0][0], lowCut[1][0], lowCut[0][1], lowCut[1][1]);
        storeSvf(cut23, lowCut[0][2], lowCut[1][2], lowCut[0][3], lowCut[1][3]);
        if constexpr (doSplitLow)
        {
            storeSvf(low1, low[0].svf[0], low[1].svf[0], low[0].svf[2], low[1].svf[2]);
            storeSvf(low2, low[0].svf[1], low[1].svf[1], low[0].svf[3], low[1].svf[3]);
        }
        if constexpr (doSplitHigh && highFourthOrder)
        {
            storeSvf(high1, high[0].svf[0], high[1].svf[0], high[0].svf[2], high[1].svf[2]);
            storeSvf(high2, high[0].svf[1], high[1].svf[1], high[0].svf[3], high[1].svf[3]);
        }
        if constexpr (doSplitHigh && !highFourthOrder)
        {
            storeOnePole(pole1, high[0].onePole[0], high[1].onePole[0], high[0].onePole[2],
                         high[1].onePole[2]);
            storeOnePole(pole2, high[0].onePole[1], high[1].onePole[1], high[0].onePole[3],
                         high[1].onePole[3]);
        }
    }

    // Bands without a split stay 0 in every row.
    static void clearRows(SplitRows& split)
    {
        if (!doSplitLow || !doSplitHigh)
            std::memset(split, 0, sizeof split);
    }

    // Steps from t up to `stop`, leaving t there; after the n-th step of the run, calls
    // perStep(n), so that other serial work can overlap the pipeline.
    template <class PerStep>
    __attribute__((always_inline)) inline void run(const float* left, const float* right, int numSamples,
                                                   int& t, int stop, SplitRows& split, PerStep&& perStep)
    {
        for (int n = 0; t < stop; ++t, ++n)
        {
            if (t < lastLag || t >= numSamples)
                step<true>(left, right, numSamples, t, split);
            else
                step<false>(left, right, numSamples, t, split);
            perStep(n);
        }
    }

private:
    static __m128 lanesValid(int numSamples, int sampleA, int sampleB)
    {
        const int a = (sampleA >= 0 && sampleA < numSamples) ? -1 : 0;
        const int b = (sampleB >= 0 && sampleB < numSamples) ? -1 : 0;
        return _mm_castsi128_ps(_mm_setr_epi32(a, a, b, b));
    }

    template <bool masked>
    __attribute__((always_inline)) inline void step(const float* left, const float* right, int numSamples,
                                                    int t, SplitRows& split)
    {
        const __m128 allHigh = _mm_castsi128_ps(_mm_set1_epi32(-1));
        const __m128 upperHigh = _mm_castsi128_ps(_mm_setr_epi32(0, 0, -1, -1));
        auto valid = [numSamples](int a, int b) { return lanesValid(numSamples, a, b); };
        auto inCall = [numSamples](int sample) { return !masked || (sample >= 0 && sample < numSamples); };

        const int s0 = t < numSamples ? t : numSamples - 1; // past the end, inputs are ignored
        const __m128 x = _mm_setr_ps(left[s0], right[s0], 0.0f, 0.0f);

        // 16 Hz high-pass: lanes 0-1 of cut01 take the new input, every other pair the
        // previous step's output of the section before it
        const __m128 in01 = _mm_movelh_ps(x, cutPrev01);
        const __m128 in23 = _mm_shuffle_ps(cutPrev01, cutPrev23, _MM_SHUFFLE(1, 0, 3, 2));
        __m128 out01, out23;
        if constexpr (masked)
        {
            out01 = cut01.tick(in01, allHigh, valid(t, t - 1));
            out23 = cut23.tick(in23, allHigh, valid(t - 2, t - 3));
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
                step1 = low1.tick(highPassed, upperHigh, valid(t - 4, t - 4));
                step2 = low2.tick(lowPrev1, upperHigh, valid(t - 5, t - 5));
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
            if (inCall(lowSample))
                _mm_storel_pi(reinterpret_cast<__m64*>(split[lowSample & splitMask]), step2);
            if constexpr (!doSplitHigh)
                if (inCall(lowSample))
                    _mm_storel_pi(reinterpret_cast<__m64*>(split[lowSample & splitMask] + 4),
                                  _mm_movehl_ps(step2, step2));
            lowPrev1 = step1;
            lowPrev2 = step2;
        }
        if constexpr (!doSplitLow && !doSplitHigh)
        {
            const int midSample = t - 4;
            if (inCall(midSample))
                _mm_storel_pi(reinterpret_cast<__m64*>(split[midSample & splitMask] + 4), highPassed);
        }
        if constexpr (doSplitHigh)
        {
            // step 1 takes the rest of sample restSample; step 2 the previous step-1 output
            const __m128 validStep1 = valid(restSample, restSample);
            const __m128 validStep2 = valid(restSample - 1, restSample - 1);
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
            if (inCall(midSample))
                _mm_store_ps(split[midSample & splitMask] + 4, result);
            highPrev1 = step1;
        }
        cutPrev01 = out01;
        cutPrev23 = out23;
    }

    // the 16 Hz high-pass as two pairs of sections: 0 | 1 and 2 | 3
    SvfLanes cut01, cut23;
    SvfLanes low1, low2;
    SvfLanes high1, high2;
    OnePoleLanes pole1, pole2;
    __m128 cutPrev01 = _mm_setzero_ps(), cutPrev23 = _mm_setzero_ps();
    __m128 lowPrev1 = _mm_setzero_ps(), lowPrev2 = _mm_setzero_ps();
    __m128 highPrev1 = _mm_setzero_ps();
};

} // namespace tonic::lanes
