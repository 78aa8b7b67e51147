#pragma once

// The band chain's recombination and master gain in 256-bit lanes, for processors with AVX2: the
// arithmetic of BandLanes.h eight samples at a time, and the whole recombination (dry and wet
// sums of every band, then the amount mix) in one pass instead of one pass per band and channel.
// Slice tails shorter than eight samples take the four-wide functions. With AVX-512, the same
// sixteen samples at a time.

#include "BandLanes.h"
#include "ZuzMode.h"

#include <algorithm>
#include <cstdint>
#include <immintrin.h>

#define TONIC_AVX2 __attribute__((target("avx2")))
#define TONIC_AVX512 __attribute__((target("avx2,avx512f,avx512vl,avx512dq,avx512bw")))

namespace tonic::lanes
{

// saturate4 over eight values; each lane's two neighbouring entries come by gathers, which measured
// faster than eight separate loads and shuffles.
TONIC_AVX2 __attribute__((always_inline)) inline __m256 saturate8(const float* table, __m256 drive,
                                                                  __m256 output, __m256 v)
{
    const __m256 signBit = _mm256_set1_ps(-0.0f);
    const __m256 p = _mm256_mul_ps(
        _mm256_mul_ps(_mm256_mul_ps(_mm256_andnot_ps(signBit, v), drive), _mm256_set1_ps(4000.0f)),
        _mm256_set1_ps(0.0625f));
    const __m256 inRange = _mm256_cmp_ps(p, _mm256_set1_ps(4000.0f), _CMP_LT_OQ);
    const __m256i j = _mm256_and_si256(_mm256_cvttps_epi32(p), _mm256_castps_si256(inRange));
    const __m256 t0 = _mm256_i32gather_ps(table, j, 4);
    const __m256 t1 = _mm256_i32gather_ps(table + 1, j, 4);
    const __m256 interpolated =
        _mm256_add_ps(t0, _mm256_mul_ps(_mm256_sub_ps(t1, t0), _mm256_sub_ps(p, _mm256_cvtepi32_ps(j))));
    const __m256 y = _mm256_blendv_ps(_mm256_set1_ps(table[zuz::bandSatSize - 1]), interpolated, inRange);
    return _mm256_or_ps(_mm256_andnot_ps(signBit, _mm256_mul_ps(y, output)), _mm256_and_ps(signBit, v));
}

// x * gain, saturated when the stage has a saturation table.
TONIC_AVX2 __attribute__((always_inline)) inline __m256 shape8(const zuz::Stage& c, __m256 x, __m256 gain)
{
    const __m256 v = _mm256_mul_ps(x, gain);
    if (c.bandSat == nullptr)
        return v;
    return saturate8(c.bandSat, _mm256_set1_ps(c.satDrive), _mm256_set1_ps(c.satOutput), v);
}

// As applyGain, from `in` to `out`.
TONIC_AVX2 __attribute__((noinline)) inline void applyGainWide(const zuz::Stage& c, const float* in,
                                                               float* out, const float* gain, int count)
{
    int i = 0;
    for (; i + 8 <= count; i += 8)
        _mm256_storeu_ps(out + i, shape8(c, _mm256_loadu_ps(in + i), _mm256_loadu_ps(gain + i)));
    std::copy(in + i, in + count, out + i);
    applyGain(c, out + i, gain + i, count - i);
}

// The recombination of a slice: dry and wet sums of the active bands (low, mid, high, from 0),
// then mixed = dry + (wet - dry) x amount and the master detector's input, as addBand and
// mixAmount compute them. `dry` and `wet` are scratch for the tail.
TONIC_AVX2 __attribute__((noinline)) inline void
recombineWide(const zuz::Stage* config, const bool* active, const float* const* bands,
              const float (*gains)[sliceLength], const float* amount, float* mixedL, float* mixedR,
              float* detectorIn, float (*scratch)[sliceLength], int count, int from = 0)
{
    const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    int i = from;
    for (; i + 8 <= count; i += 8)
    {
        __m256 dl = _mm256_setzero_ps(), dr = _mm256_setzero_ps();
        __m256 wl = _mm256_setzero_ps(), wr = _mm256_setzero_ps();
        for (int b = 0; b < 3; ++b)
        {
            if (!active[b])
                continue;
            const __m256 g = _mm256_loadu_ps(gains[b] + i);
            const __m256 vl = _mm256_loadu_ps(bands[2 * b] + i);
            const __m256 vr = _mm256_loadu_ps(bands[2 * b + 1] + i);
            dl = _mm256_add_ps(dl, vl);
            wl = _mm256_add_ps(wl, shape8(config[b], vl, g));
            dr = _mm256_add_ps(dr, vr);
            wr = _mm256_add_ps(wr, shape8(config[b], vr, g));
        }
        const __m256 a = _mm256_loadu_ps(amount + i);
        const __m256 ml = _mm256_add_ps(dl, _mm256_mul_ps(_mm256_sub_ps(wl, dl), a));
        const __m256 mr = _mm256_add_ps(dr, _mm256_mul_ps(_mm256_sub_ps(wr, dr), a));
        _mm256_storeu_ps(mixedL + i, ml);
        _mm256_storeu_ps(mixedR + i, mr);
        _mm256_storeu_ps(detectorIn + i,
                         _mm256_max_ps(_mm256_and_ps(ml, absMask), _mm256_and_ps(mr, absMask)));
    }
    if (i == count)
        return;
    // the tail, four-wide and then one sample at a time
    const int n = count - i;
    float* dryL = scratch[0];
    float* dryR = scratch[1];
    float* wetL = scratch[2];
    float* wetR = scratch[3];
    std::fill_n(dryL, n, 0.0f);
    std::fill_n(dryR, n, 0.0f);
    std::fill_n(wetL, n, 0.0f);
    std::fill_n(wetR, n, 0.0f);
    for (int b = 0; b < 3; ++b)
    {
        if (!active[b])
            continue;
        addBand(config[b], bands[2 * b] + i, gains[b] + i, dryL, wetL, n);
        addBand(config[b], bands[2 * b + 1] + i, gains[b] + i, dryR, wetR, n);
    }
    mixAmount(dryL, dryR, wetL, wetR, amount + i, mixedL + i, mixedR + i, detectorIn + i, n);
}

// saturate8 over sixteen values.
TONIC_AVX512 __attribute__((always_inline)) inline __m512 saturate16(const float* table, __m512 drive,
                                                                     __m512 output, __m512 v)
{
    const __m512 p =
        _mm512_mul_ps(_mm512_mul_ps(_mm512_mul_ps(_mm512_abs_ps(v), drive), _mm512_set1_ps(4000.0f)),
                      _mm512_set1_ps(0.0625f));
    const __mmask16 inRange = _mm512_cmp_ps_mask(p, _mm512_set1_ps(4000.0f), _CMP_LT_OQ);
    const __m512i j = _mm512_maskz_cvttps_epi32(inRange, p); // entry 0 out of range
    // each lane's entry and its neighbour in one 64-bit element: half the loads of two gathers
    const __m512 pairsLow = _mm512_castsi512_ps(_mm512_i32gather_epi64(_mm512_castsi512_si256(j), table, 4));
    const __m512 pairsHigh =
        _mm512_castsi512_ps(_mm512_i32gather_epi64(_mm512_extracti64x4_epi64(j, 1), table, 4));
    const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30);
    const __m512 t0 = _mm512_permutex2var_ps(pairsLow, even, pairsHigh);
    const __m512 t1 =
        _mm512_permutex2var_ps(pairsLow, _mm512_add_epi32(even, _mm512_set1_epi32(1)), pairsHigh);
    const __m512 interpolated =
        _mm512_add_ps(t0, _mm512_mul_ps(_mm512_sub_ps(t1, t0), _mm512_sub_ps(p, _mm512_cvtepi32_ps(j))));
    const __m512 y = _mm512_mask_blend_ps(inRange, _mm512_set1_ps(table[zuz::bandSatSize - 1]), interpolated);
    // the magnitude of y x output with the sign of v
    const __m512i signBit = _mm512_set1_epi32(static_cast<int>(0x80000000u));
    return _mm512_castsi512_ps(_mm512_ternarylogic_epi32(signBit, _mm512_castps_si512(v),
                                                         _mm512_castps_si512(_mm512_mul_ps(y, output)),
                                                         0xca)); // signBit ? v : y x output
}

// shape8 over sixteen values.
TONIC_AVX512 __attribute__((always_inline)) inline __m512 shape16(const zuz::Stage& c, __m512 x, __m512 gain)
{
    const __m512 v = _mm512_mul_ps(x, gain);
    if (c.bandSat == nullptr)
        return v;
    return saturate16(c.bandSat, _mm512_set1_ps(c.satDrive), _mm512_set1_ps(c.satOutput), v);
}

// applyGainWide sixteen samples at a time.
TONIC_AVX512 __attribute__((noinline)) inline void applyGainEvex(const zuz::Stage& c, const float* in,
                                                                 float* out, const float* gain, int count)
{
    int i = 0;
    for (; i + 16 <= count; i += 16)
        _mm512_storeu_ps(out + i, shape16(c, _mm512_loadu_ps(in + i), _mm512_loadu_ps(gain + i)));
    if (i < count)
        applyGainWide(c, in + i, out + i, gain + i, count - i);
}

// recombineWide sixteen samples at a time.
TONIC_AVX512 __attribute__((noinline)) inline void
recombineEvex(const zuz::Stage* config, const bool* active, const float* const* bands,
              const float (*gains)[sliceLength], const float* amount, float* mixedL, float* mixedR,
              float* detectorIn, float (*scratch)[sliceLength], int count)
{
    int i = 0;
    for (; i + 16 <= count; i += 16)
    {
        __m512 dl = _mm512_setzero_ps(), dr = _mm512_setzero_ps();
        __m512 wl = _mm512_setzero_ps(), wr = _mm512_setzero_ps();
        for (int b = 0; b < 3; ++b)
        {
            if (!active[b])
                continue;
            const __m512 g = _mm512_loadu_ps(gains[b] + i);
            const __m512 vl = _mm512_loadu_ps(bands[2 * b] + i);
            const __m512 vr = _mm512_loadu_ps(bands[2 * b + 1] + i);
            dl = _mm512_add_ps(dl, vl);
            wl = _mm512_add_ps(wl, shape16(config[b], vl, g));
            dr = _mm512_add_ps(dr, vr);
            wr = _mm512_add_ps(wr, shape16(config[b], vr, g));
        }
        const __m512 a = _mm512_loadu_ps(amount + i);
        const __m512 ml = _mm512_add_ps(dl, _mm512_mul_ps(_mm512_sub_ps(wl, dl), a));
        const __m512 mr = _mm512_add_ps(dr, _mm512_mul_ps(_mm512_sub_ps(wr, dr), a));
        _mm512_storeu_ps(mixedL + i, ml);
        _mm512_storeu_ps(mixedR + i, mr);
        _mm512_storeu_ps(detectorIn + i, _mm512_max_ps(_mm512_abs_ps(ml), _mm512_abs_ps(mr)));
    }
    if (i < count)
        recombineWide(config, active, bands, gains, amount, mixedL, mixedR, detectorIn, scratch, count, i);
}

// As stereoStage, eight rows at a time: an 8 x 8 transpose turns them into the six band channels.
template <typename Staged>
TONIC_AVX2 __attribute__((noinline)) inline void
stereoStageWide(const SplitRows& split, int sliceStart, int count, const zuz::Stage* config,
                const bool* active, const bool* shaped, Staged staged, float (*detectorIn)[sliceLength],
                int first = 0)
{
    const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    const __m256 half = _mm256_set1_ps(0.5f);
    int i = first;
    for (; i + 8 <= count; i += 8)
    {
        __m256 r[8];
        for (int n = 0; n < 8; ++n)
            r[n] = _mm256_loadu_ps(split[(sliceStart + i + n) & splitMask]);
        __m256 u[8];
        for (int n = 0; n < 2; ++n) // rows 0-3, then 4-7
        {
            const __m256 t0 = _mm256_unpacklo_ps(r[4 * n], r[4 * n + 1]);
            const __m256 t1 = _mm256_unpackhi_ps(r[4 * n], r[4 * n + 1]);
            const __m256 t2 = _mm256_unpacklo_ps(r[4 * n + 2], r[4 * n + 3]);
            const __m256 t3 = _mm256_unpackhi_ps(r[4 * n + 2], r[4 * n + 3]);
            u[4 * n] = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));     // columns 0 | 4
            u[4 * n + 1] = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2)); // columns 1 | 5
            u[4 * n + 2] = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0)); // columns 2 | 6
            u[4 * n + 3] = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2)); // columns 3 | 7
        }
        // low (columns 0, 1), mid (4, 5), high (6, 7)
        __m256 channels[6] = {
            _mm256_permute2f128_ps(u[0], u[4], 0x20), _mm256_permute2f128_ps(u[1], u[5], 0x20),
            _mm256_permute2f128_ps(u[0], u[4], 0x31), _mm256_permute2f128_ps(u[1], u[5], 0x31),
            _mm256_permute2f128_ps(u[2], u[6], 0x31), _mm256_permute2f128_ps(u[3], u[7], 0x31)};
        for (int b = 0; b < 3; ++b)
        {
            __m256& bl = channels[2 * b];
            __m256& br = channels[2 * b + 1];
            if (!active[b])
                bl = br = _mm256_setzero_ps();
            else if (shaped[b])
            {
                const __m256 m = _mm256_mul_ps(_mm256_add_ps(bl, br), half);
                const __m256 side = _mm256_mul_ps(_mm256_mul_ps(_mm256_sub_ps(bl, br), half),
                                                  _mm256_set1_ps(config[b].width));
                bl = _mm256_add_ps(m, side);
                br = _mm256_sub_ps(m, side);
            }
            _mm256_storeu_ps(detectorIn[b] + i,
                             _mm256_max_ps(_mm256_and_ps(bl, absMask), _mm256_and_ps(br, absMask)));
            _mm256_storeu_ps(staged[2 * b] + i, bl);
            _mm256_storeu_ps(staged[2 * b + 1] + i, br);
        }
    }
    stereoStageFrom(split, sliceStart, i, count, config, active, shaped, staged, detectorIn);
}

// As stereoStageWide, sixteen rows at a time: sixteen consecutive rows never wrap in the ring,
// and three rounds of two-register permutes turn them into the six band channels.
template <typename Staged>
TONIC_AVX512 __attribute__((noinline)) inline void
stereoStageEvex(const SplitRows& split, int sliceStart, int count, const zuz::Stage* config,
                const bool* active, const bool* shaped, Staged staged, float (*detectorIn)[sliceLength])
{
    static_assert(splitRows % 16 == 0 && sliceLength % 16 == 0, "sixteen rows never wrap");
    const __m512 half = _mm512_set1_ps(0.5f);
    // rows 4m .. 4m + 3 (q = 0..3) sit in a pair of registers at q * 8 + column
    const __m512i lowMid = _mm512_setr_epi32(0, 8, 16, 24, 1, 9, 17, 25, 4, 12, 20, 28, 5, 13, 21, 29);
    const __m512i high = _mm512_setr_epi32(6, 14, 22, 30, 7, 15, 23, 31, 6, 14, 22, 30, 7, 15, 23, 31);
    // two sets of four rows into eight: the first two columns, then the next two
    const __m512i firstPair = _mm512_setr_epi32(0, 1, 2, 3, 16, 17, 18, 19, 4, 5, 6, 7, 20, 21, 22, 23);
    const __m512i secondPair =
        _mm512_setr_epi32(8, 9, 10, 11, 24, 25, 26, 27, 12, 13, 14, 15, 28, 29, 30, 31);
    int i = 0;
    for (; i + 16 <= count; i += 16)
    {
        const float* rows = split[(sliceStart + i) & splitMask];
        __m512 a[4], b[4]; // per four rows: columns 0, 1, 4, 5 | columns 6, 7
        for (int m = 0; m < 4; ++m)
        {
            const __m512 z0 = _mm512_loadu_ps(rows + 32 * m);
            const __m512 z1 = _mm512_loadu_ps(rows + 32 * m + 16);
            a[m] = _mm512_permutex2var_ps(z0, lowMid, z1);
            b[m] = _mm512_permutex2var_ps(z0, high, z1);
        }
        __m512 eight[2][3]; // rows 0-7 and 8-15: columns 0 | 1, 4 | 5, 6 | 7
        for (int h = 0; h < 2; ++h)
        {
            eight[h][0] = _mm512_permutex2var_ps(a[2 * h], firstPair, a[2 * h + 1]);
            eight[h][1] = _mm512_permutex2var_ps(a[2 * h], secondPair, a[2 * h + 1]);
            eight[h][2] = _mm512_permutex2var_ps(b[2 * h], firstPair, b[2 * h + 1]);
        }
        for (int band = 0; band < 3; ++band)
        {
            __m512 bl = _mm512_shuffle_f32x4(eight[0][band], eight[1][band], 0x44);
            __m512 br = _mm512_shuffle_f32x4(eight[0][band], eight[1][band], 0xee);
            if (!active[band])
                bl = br = _mm512_setzero_ps();
            else if (shaped[band])
            {
                const __m512 m = _mm512_mul_ps(_mm512_add_ps(bl, br), half);
                const __m512 side = _mm512_mul_ps(_mm512_mul_ps(_mm512_sub_ps(bl, br), half),
                                                  _mm512_set1_ps(config[band].width));
                bl = _mm512_add_ps(m, side);
                br = _mm512_sub_ps(m, side);
            }
            _mm512_storeu_ps(detectorIn[band] + i, _mm512_max_ps(_mm512_abs_ps(bl), _mm512_abs_ps(br)));
            _mm512_storeu_ps(staged[2 * band] + i, bl);
            _mm512_storeu_ps(staged[2 * band + 1] + i, br);
        }
    }
    if (i < count)
        stereoStageWide(split, sliceStart, count, config, active, shaped, staged, detectorIn, i);
}

} // namespace tonic::lanes

#undef TONIC_AVX2
#undef TONIC_AVX512
