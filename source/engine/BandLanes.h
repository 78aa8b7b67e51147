/*
 * Runs the band chain's per-sample arithmetic over one slice with SSE2, four samples per step and
 * a scalar loop for the remainder. stereoStage reads the filter bank's ring of rows, takes each
 * band's left and right columns, applies its width and fills the staged arrays and the band
 * detector inputs. applyGain scales and saturates a band in place, while addBand accumulates into
 * dry and wet sums that mixAmount then blends by the amount, filling the master detector input.
 * Nothing is kept between calls.
 */
#pragma once

// The band chain's per-sample stages over a slice, four samples per step in SIMD lanes with the
// scalar arithmetic: the stereo (width) stage, band gain and saturation, the amount mix.

#include "FilterBankLanes.h"
#include "LaneMath.h"
#include "ZuzMode.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <emmintrin.h>

namespace tonic::lanes
{

// Band saturation of four values with one table: the scalar lookup's arithmetic in lanes. Both
// neighbouring entries come from one 64-bit load; out-of-range lanes read entry 0 and then take
// the table's last entry.
inline __m128 saturate4(const float* table, __m128 drive, __m128 output, __m128 v)
{
    const __m128 signBit = _mm_set1_ps(-0.0f);
    // p is |v| x drive x 250, the table position: v = -0.01 with drive 1 gives p = 2.5, so entry 2
    // plus half the step to entry 3, and the result takes v's minus sign.
    const __m128 p = _mm_mul_ps(
        _mm_mul_ps(_mm_mul_ps(_mm_andnot_ps(signBit, v), drive), _mm_set1_ps(4000.0f)), _mm_set1_ps(0.0625f));
    // A p of 4000 or more, or a NaN, fails the compare; those lanes index entry 0 so the loads
    // stay in the table, and the select below replaces their value.
    const __m128 inRange = _mm_cmplt_ps(p, _mm_set1_ps(4000.0f));
    const __m128i j = _mm_and_si128(_mm_cvttps_epi32(p), _mm_castps_si128(inRange));
    alignas(16) int32_t at[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(at), j);
    // One 64-bit load brings table[n] and table[n + 1] into the low two lanes.
    auto pair = [table](int32_t n)
    { return _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(table + n))); };
    const __m128 p01 = _mm_movelh_ps(pair(at[0]), pair(at[1]));
    const __m128 p23 = _mm_movelh_ps(pair(at[2]), pair(at[3]));
    // Even lanes of the pairs hold the four entries, odd lanes their next neighbours.
    const __m128 t0 = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 t1 = _mm_shuffle_ps(p01, p23, _MM_SHUFFLE(3, 1, 3, 1));
    const __m128 interpolated =
        _mm_add_ps(t0, _mm_mul_ps(_mm_sub_ps(t1, t0), _mm_sub_ps(p, _mm_cvtepi32_ps(j))));
    const __m128 y = select(inRange, interpolated, _mm_set1_ps(table[zuz::bandSatSize - 1]));
    // Takes the magnitude of y x output with v's sign, so negative inputs mirror positive ones.
    return _mm_or_ps(_mm_andnot_ps(signBit, _mm_mul_ps(y, output)), _mm_and_ps(signBit, v));
}

// x[i] = saturate(x[i] * gain[i]) for one stage.
inline void applyGain(const zuz::Stage& c, float* x, const float* gain, int count)
{
    int i = 0;
    // Without a table the stage is gain only, done one sample at a time.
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
inline void addBand(const zuz::Stage& c, const float* x, const float* gain, float* dry, float* wet, int count)
{
    // Both sums are added to, never overwritten, so they must start at zero before the first band;
    // dry gets the band unscaled, and only wet gets gain and saturation.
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

// The rows of one slice of the filter bank's output through each band's stereo stage, turned into
// one array per band and channel, with each band detector's input (the larger magnitude).
// Samples from `first` on. `staged` is six arrays (or pointers to them).
template <typename Staged>
inline void stereoStageFrom(const SplitRows& split, int sliceStart, int first, int count,
                            const zuz::Stage* config, const bool* active, const bool* shaped, Staged staged,
                            float (*detectorIn)[sliceLength])
{
    int i = first;
    for (; i + 4 <= count; i += 4)
    {
        // Four rows are read as one run of 32 floats, eight per row, with aligned loads, so they
        // must be consecutive in memory and 16-byte aligned.
        const float* row = split[(sliceStart + i) & splitMask];
        const __m128 lowPairs01 = _mm_unpacklo_ps(_mm_load_ps(row), _mm_load_ps(row + 8));
        const __m128 lowPairs23 = _mm_unpacklo_ps(_mm_load_ps(row + 16), _mm_load_ps(row + 24));
        __m128 b0 = _mm_load_ps(row + 4), b1 = _mm_load_ps(row + 12);
        __m128 b2 = _mm_load_ps(row + 20), b3 = _mm_load_ps(row + 28);
        _MM_TRANSPOSE4_PS(b0, b1, b2, b3);
        // Columns 0 and 1 (the low band) come from the unpacks, and columns 4 to 7 (mid and high)
        // from the transpose; columns 2 and 3 go unused.
        __m128 channels[6] = {
            _mm_movelh_ps(lowPairs01, lowPairs23), _mm_movehl_ps(lowPairs23, lowPairs01), b0, b1, b2, b3};
        for (int b = 0; b < 3; ++b)
        {
            __m128& bl = channels[2 * b];
            __m128& br = channels[2 * b + 1];
            // An inactive band writes zeros to its arrays and its detector input.
            if (!active[b])
                bl = br = _mm_setzero_ps();
            else if (shaped[b])
            {
                // Mid and side, with the side scaled by width. A width of 1 keeps the pair, a
                // width of 0 makes both channels the mid, and bl = 1, br = 0 with width 2 becomes
                // 1.5 and -0.5.
                const __m128 half = _mm_set1_ps(0.5f);
                const __m128 m = _mm_mul_ps(_mm_add_ps(bl, br), half);
                const __m128 side =
                    _mm_mul_ps(_mm_mul_ps(_mm_sub_ps(bl, br), half), _mm_set1_ps(config[b].width));
                bl = _mm_add_ps(m, side);
                br = _mm_sub_ps(m, side);
            }
            // Clearing the sign bit gives each channel's magnitude.
            const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
            _mm_storeu_ps(detectorIn[b] + i, _mm_max_ps(_mm_and_ps(bl, absMask), _mm_and_ps(br, absMask)));
            _mm_storeu_ps(staged[2 * b] + i, bl);
            _mm_storeu_ps(staged[2 * b + 1] + i, br);
        }
    }
    for (; i < count; ++i)
    {
        const float* row = split[(sliceStart + i) & splitMask];
        // These are the same columns as the lane path: 0, 1 for low, 4, 5 for mid, 6, 7 for high.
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

template <typename Staged>
inline void stereoStage(const SplitRows& split, int sliceStart, int count, const zuz::Stage* config,
                        const bool* active, const bool* shaped, Staged staged,
                        float (*detectorIn)[sliceLength])
{
    // Every sample of the slice, from the first.
    stereoStageFrom(split, sliceStart, 0, count, config, active, shaped, staged, detectorIn);
}

// mixed = dry + (wet - dry) x amount, and the master detector's input.
inline void mixAmount(const float* dryL, const float* dryR, const float* wetL, const float* wetR,
                      const float* amount, float* mixedL, float* mixedR, float* detectorIn, int count)
{
    int i = 0;
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    for (; i + 4 <= count; i += 4)
    {
        const __m128 a = _mm_loadu_ps(amount + i);
        const __m128 dl = _mm_loadu_ps(dryL + i), dr = _mm_loadu_ps(dryR + i);
        // An amount of 0 gives dry and 1 gives wet; values between blend linearly, and values
        // outside extrapolate.
        const __m128 ml = _mm_add_ps(dl, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(wetL + i), dl), a));
        const __m128 mr = _mm_add_ps(dr, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(wetR + i), dr), a));
        _mm_storeu_ps(mixedL + i, ml);
        _mm_storeu_ps(mixedR + i, mr);
        _mm_storeu_ps(detectorIn + i, _mm_max_ps(_mm_and_ps(ml, absMask), _mm_and_ps(mr, absMask)));
    }
    for (; i < count; ++i)
    {
        mixedL[i] = dryL[i] + (wetL[i] - dryL[i]) * amount[i];
        mixedR[i] = dryR[i] + (wetR[i] - dryR[i]) * amount[i];
        // Uses the larger magnitude of the two mixed channels just stored.
        detectorIn[i] = std::max(std::fabs(mixedL[i]), std::fabs(mixedR[i]));
    }
}

} // namespace tonic::lanes
