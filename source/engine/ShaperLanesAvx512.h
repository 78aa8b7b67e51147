#pragma once

// The shapers' step means in sixteen AVX-512 lanes: ShaperCurve::stepMean's arithmetic, operation
// for operation, so that every form gives the same floats. A table's segments (at most 64) live
// in four registers each and are picked by permutes. The steps within one segment or piece come
// first; the steps that leave it are listed for a second pass. Only ShaperCurveSteps.cpp
// includes this, and calls it where the processor has AVX-512.

#include "ShaperCurve.h"
#include "SoftClipper.h"

#include <algorithm>
#include <cstdint>
#include <immintrin.h>

namespace tonic::shaperlanes
{
// Internal to the one file that includes this, as the kernels were in it.
namespace
{

// Segment tables of up to 64 entries held in four registers; entry k by one or two permutes.
struct SegmentRegisters
{
    __m512 part[4];
};

template <bool wide>
__attribute__((target("avx512f"))) inline __m512 lookup(const SegmentRegisters& t, __m512i k)
{
    const __m512 low = _mm512_permutex2var_ps(t.part[0], k, t.part[1]);
    if (!wide)
        return low;
    const __m512 high = _mm512_permutex2var_ps(t.part[2], k, t.part[3]);
    return _mm512_mask_blend_ps(_mm512_test_epi32_mask(k, _mm512_set1_epi32(32)), low, high);
}

__attribute__((target("avx512f"))) inline SegmentRegisters loadSegments(const float* values, int count)
{
    alignas(64) float padded[64] = {};
    std::copy_n(values, std::min(count, 64), padded);
    SegmentRegisters r;
    for (int q = 0; q < 4; ++q)
        r.part[q] = _mm512_load_ps(padded + 16 * q);
    return r;
}

// What ShaperCurve::stepMean needs in lanes: the segment of each entry, and the segments' starts,
// values and slopes in registers.
struct SegmentLanes
{
    const int32_t* segmentOf;
    SegmentRegisters start, value, slope, base;
    float toEntries, outputGain;
};

struct SegmentPoints
{
    __m512 p, f;
    __m512i k, bits;
};

// ShaperCurve::locate for sixteen inputs.
template <bool wide>
__attribute__((target("avx512f"))) inline SegmentPoints locate16(const SegmentLanes& s, __m512 v)
{
    SegmentPoints q;
    q.bits = _mm512_castps_si512(v);
    q.p = _mm512_mul_ps(_mm512_abs_ps(v), _mm512_set1_ps(s.toEntries));
    const __m512i j = _mm512_cvttps_epi32(_mm512_min_ps(q.p, _mm512_set1_ps(ShaperCurve::lastEntry)));
    // The aligned four bytes that hold each entry's segment (an aligned read never spans two cache
    // lines), shifted down to it.
    q.k = _mm512_i32gather_epi32(j, s.segmentOf, 4);
    // The segments past the first 32 are far up the curve: most groups of steps never reach them
    // and take the one-permute lookups (the same values).
    if (wide && _mm512_test_epi32_mask(q.k, _mm512_set1_epi32(32)) != 0)
        q.f = _mm512_add_ps(lookup<true>(s.base, q.k), _mm512_mul_ps(lookup<true>(s.slope, q.k), q.p));
    else
        q.f = _mm512_add_ps(lookup<false>(s.base, q.k), _mm512_mul_ps(lookup<false>(s.slope, q.k), q.p));
    return q;
}

// Lane 0 from the last lane of `before`, the others from `now`'s lanes below them.
__attribute__((target("avx512f"))) inline __m512i previousLanes(__m512i now, __m512i before)
{
    return _mm512_alignr_epi32(now, before, 15);
}

__attribute__((target("avx512f"))) inline __m512 previousLanes(__m512 now, __m512 before)
{
    return _mm512_castsi512_ps(previousLanes(_mm512_castps_si512(now), _mm512_castps_si512(before)));
}

// Eight doubles from the low or high half of sixteen int32 indices.
__attribute__((target("avx512f"))) inline __m512d gatherHalf(const double* table, __m512i k, bool high)
{
    const __m256i half = high ? _mm512_extracti64x4_epi64(k, 1) : _mm512_castsi512_si256(k);
    return _mm512_i32gather_pd(half, table, 8);
}

__attribute__((target("avx512f"))) inline __m512d widenHalf(__m512 v, bool high)
{
    return _mm512_cvtps_pd(high ? _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(v), 1))
                                : _mm512_castps512_ps256(v));
}

__attribute__((target("avx512f"))) inline __m512 joinHalves(__m512d low, __m512d high)
{
    return _mm512_castpd_ps(_mm512_insertf64x4(_mm512_castps_pd(_mm512_castps256_ps512(_mm512_cvtpd_ps(low))),
                                               _mm256_castps_pd(_mm512_cvtpd_ps(high)), 1));
}

// The steps listed in `steps` that leave their segment, sixteen at a time, in stepMean's
// arithmetic: without a change of sign, the trapezoids next to the end points and the whole
// segments between; through zero, the antiderivatives in double precision. The list is padded to
// whole registers with its last entry.
// One group of acrossBreakpointsAvx512: the means of the steps from a to b, output gain included.
template <bool wide>
__attribute__((target("avx512f"))) inline __m512 acrossGroup(const SegmentLanes& s, const double* integral,
                                                             const SegmentPoints& a, const SegmentPoints& b)
{
    const __m512i signBit = _mm512_set1_epi32(static_cast<int>(0x80000000u));
    const __m512i one = _mm512_set1_epi32(1);
    const __m512 half = _mm512_set1_ps(0.5f);
    const __m512d halfD = _mm512_set1_pd(0.5);
    const __m512i signA = _mm512_and_si512(a.bits, signBit);
    const __mmask16 sameSign = _mm512_cmpeq_epi32_mask(signA, _mm512_and_si512(b.bits, signBit));

    // Without a change of sign.
    const __mmask16 rising = _mm512_cmp_ps_mask(a.p, b.p, _CMP_LT_OQ);
    const __m512 pLow = _mm512_mask_blend_ps(rising, b.p, a.p);
    const __m512 fLow = _mm512_mask_blend_ps(rising, b.f, a.f);
    const __m512 pHigh = _mm512_mask_blend_ps(rising, a.p, b.p);
    const __m512 fHigh = _mm512_mask_blend_ps(rising, a.f, b.f);
    const __m512i first = _mm512_add_epi32(_mm512_mask_blend_epi32(rising, b.k, a.k), one);
    const __m512i last = _mm512_mask_blend_epi32(rising, a.k, b.k);
    const __m512 lower = _mm512_mul_ps(_mm512_mul_ps(_mm512_sub_ps(lookup<wide>(s.start, first), pLow),
                                                     _mm512_add_ps(fLow, lookup<wide>(s.value, first))),
                                       half);
    const __m512 upper = _mm512_mul_ps(_mm512_mul_ps(_mm512_sub_ps(pHigh, lookup<wide>(s.start, last)),
                                                     _mm512_add_ps(lookup<wide>(s.value, last), fHigh)),
                                       half);
    // The whole segments between, where a step spans any (rarely: most steps cross one
    // breakpoint).
    __m512 between = _mm512_setzero_ps();
    if (_mm512_cmpgt_epi32_mask(last, first) != 0)
        between =
            joinHalves(_mm512_sub_pd(gatherHalf(integral, last, false), gatherHalf(integral, first, false)),
                       _mm512_sub_pd(gatherHalf(integral, last, true), gatherHalf(integral, first, true)));
    const __m512 sum = _mm512_add_ps(_mm512_add_ps(lower, upper), between);
    __m512 mean = _mm512_castsi512_ps(
        _mm512_xor_si512(_mm512_castps_si512(_mm512_div_ps(sum, _mm512_sub_ps(pHigh, pLow))), signA));

    // Through zero, where any step goes there.
    if (sameSign != 0xffff)
    {
        const __m512 startA = lookup<wide>(s.start, a.k), valueA = lookup<wide>(s.value, a.k);
        const __m512 startB = lookup<wide>(s.start, b.k), valueB = lookup<wide>(s.value, b.k);
        __m512d zero[2];
        for (int h = 0; h < 2; ++h)
        {
            const bool high = h == 1;
            const __m512d pa = widenHalf(a.p, high), pb = widenHalf(b.p, high);
            const __m512d fromA =
                _mm512_add_pd(gatherHalf(integral, a.k, high),
                              _mm512_mul_pd(_mm512_mul_pd(halfD, _mm512_sub_pd(pa, widenHalf(startA, high))),
                                            _mm512_add_pd(widenHalf(valueA, high), widenHalf(a.f, high))));
            const __m512d toB =
                _mm512_add_pd(gatherHalf(integral, b.k, high),
                              _mm512_mul_pd(_mm512_mul_pd(halfD, _mm512_sub_pd(pb, widenHalf(startB, high))),
                                            _mm512_add_pd(widenHalf(valueB, high), widenHalf(b.f, high))));
            // The signed positions: the sign bits of the inputs, widened.
            const __m512d sa =
                widenHalf(_mm512_castsi512_ps(_mm512_or_si512(_mm512_castps_si512(a.p), signA)), high);
            const __m512d sb = widenHalf(_mm512_castsi512_ps(_mm512_or_si512(
                                             _mm512_castps_si512(b.p), _mm512_and_si512(b.bits, signBit))),
                                         high);
            zero[h] = _mm512_div_pd(_mm512_sub_pd(toB, fromA), _mm512_sub_pd(sb, sa));
        }
        mean = _mm512_mask_blend_ps(sameSign, joinHalves(zero[0], zero[1]), mean);
    }
    return _mm512_mul_ps(mean, _mm512_set1_ps(s.outputGain));
}

// The steps listed in `steps` that leave their segment, sixteen at a time, in stepMean's
// arithmetic: without a change of sign, the trapezoids next to the end points and the whole
// segments between; through zero, the antiderivatives in double precision. The list is padded to
// whole registers with its last entry.
template <bool wide>
__attribute__((target("avx512f"))) inline void acrossBreakpointsAvx512(const SegmentLanes& lanes,
                                                                       const double* integral, const float* e,
                                                                       float* y, const int* steps, int count)
{
    const SegmentLanes s = lanes; // kept in registers: the stores cannot reach a copy
    for (int q = 0; q < count; q += 16)
    {
        const __m512i at = _mm512_loadu_si512(steps + q);
        const SegmentPoints a = locate16<wide>(s, _mm512_i32gather_ps(at, e, 4));
        const SegmentPoints b = locate16<wide>(s, _mm512_i32gather_ps(at, e + 1, 4));
        // Every segment the group touches lies between a's and b's (see locate16).
        const bool beyond32 =
            wide && _mm512_test_epi32_mask(_mm512_or_si512(a.k, b.k), _mm512_set1_epi32(32)) != 0;
        _mm512_i32scatter_ps(
            y, at, beyond32 ? acrossGroup<true>(s, integral, a, b) : acrossGroup<false>(s, integral, a, b),
            4);
    }
}

// ShaperCurve::stepMean for sixteen steps at a time where a step stays within one segment (nearly
// all of them); the other steps are listed in `across` for acrossBreakpointsAvx512. The
// arithmetic is stepMean's, operation for operation.
template <bool wide>
__attribute__((target("avx512f"))) inline int withinSegmentsAvx512(const SegmentLanes& lanes, const float* e,
                                                                   float* y, int n, int* across,
                                                                   int& acrossCount)
{
    const SegmentLanes s = lanes; // a copy the stores cannot reach, so that it stays in registers
    const __m512i signBit = _mm512_set1_epi32(static_cast<int>(0x80000000u));
    const __m512 half = _mm512_set1_ps(0.5f), gain = _mm512_set1_ps(s.outputGain);
    const __m512i zero = _mm512_setzero_si512();
    const __m512i iota = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    SegmentPoints before = locate16<wide>(s, _mm512_set1_ps(e[0]));
    // Counts in registers: the index stores could reach the callers' counters.
    int acrossAt = acrossCount;
    int i = 0;
    for (; i + 16 <= n; i += 16)
    {
        const SegmentPoints b = locate16<wide>(s, _mm512_loadu_ps(e + i + 1));
        const __m512 aF = previousLanes(b.f, before.f);
        const __m512i aK = previousLanes(b.k, before.k);
        const __m512i aBits = previousLanes(b.bits, before.bits);
        before = b;

        const __m512i signA = _mm512_and_si512(aBits, signBit);
        const __m512i signB = _mm512_and_si512(b.bits, signBit);
        const __mmask16 sameSign = _mm512_cmpeq_epi32_mask(signA, signB);
        const __mmask16 oneSegment =
            _mm512_cmpeq_epi32_mask(aK, b.k) & (sameSign | _mm512_cmpeq_epi32_mask(aK, zero));

        // The mean of the signed values at the ends.
        const __m512 signedA = _mm512_castsi512_ps(_mm512_xor_si512(_mm512_castps_si512(aF), signA));
        const __m512 signedB = _mm512_castsi512_ps(_mm512_xor_si512(_mm512_castps_si512(b.f), signB));
        _mm512_storeu_ps(y + i, _mm512_mul_ps(_mm512_mul_ps(half, _mm512_add_ps(signedA, signedB)), gain));

        // The other steps' indices, compressed in a register and stored whole (a compressing
        // store to memory is slow).
        const __m512i index = _mm512_add_epi32(_mm512_set1_epi32(i), iota);
        const auto acrossLanes = static_cast<__mmask16>(~oneSegment);
        _mm512_storeu_si512(across + acrossAt, _mm512_maskz_compress_epi32(acrossLanes, index));
        acrossAt += __builtin_popcount(static_cast<unsigned>(acrossLanes));
    }
    acrossCount = acrossAt;
    return i;
}

// The clipper's pieces and values for sixteen magnitudes, in locateClipper's arithmetic.
struct ClipperPoints
{
    __m512 p, f;
    __mmask16 knee, full; // pieces 1 and 2
    __m512i bits;
};

__attribute__((target("avx512f"))) inline __m512 clipperKnee16(__m512 a)
{
    const __m512 t = _mm512_mul_ps(_mm512_sub_ps(a, _mm512_set1_ps(static_cast<float>(SoftClipper::kneeLow))),
                                   _mm512_set1_ps(static_cast<float>(SoftClipper::kneeScale)));
    __m512 k = _mm512_add_ps(_mm512_mul_ps(_mm512_set1_ps(static_cast<float>(SoftClipper::cubic3)), t),
                             _mm512_set1_ps(static_cast<float>(SoftClipper::cubic2)));
    k = _mm512_add_ps(_mm512_mul_ps(k, t), _mm512_set1_ps(static_cast<float>(SoftClipper::cubic1)));
    return _mm512_add_ps(_mm512_mul_ps(k, t), _mm512_set1_ps(static_cast<float>(SoftClipper::cubic0)));
}

__attribute__((target("avx512f"))) inline ClipperPoints locateClipper16(__m512 v)
{
    ClipperPoints q;
    q.bits = _mm512_castps_si512(v);
    q.p = _mm512_abs_ps(v);
    const __mmask16 identity =
        _mm512_cmp_ps_mask(q.p, _mm512_set1_ps(static_cast<float>(SoftClipper::kneeLow)), _CMP_LE_OQ);
    const __mmask16 belowTop =
        _mm512_cmp_ps_mask(q.p, _mm512_set1_ps(static_cast<float>(SoftClipper::kneeHigh)), _CMP_LT_OQ);
    q.knee = static_cast<__mmask16>(~identity & belowTop);
    q.full = static_cast<__mmask16>(~identity & ~belowTop);
    q.f = _mm512_mask_blend_ps(q.full, _mm512_mask_blend_ps(q.knee, q.p, clipperKnee16(q.p)),
                               _mm512_set1_ps(1.0f));
    return q;
}

// ShaperCurve::clipperStepMean for sixteen steps at a time where a step stays within one piece;
// the others are listed in `across`, to be done one at a time.
__attribute__((target("avx512f"))) inline int clipperWithinAvx512(const float* e, float* y, int n,
                                                                  int* across, int& acrossCount)
{
    const __m512i signBit = _mm512_set1_epi32(static_cast<int>(0x80000000u));
    const __m512 half = _mm512_set1_ps(0.5f), four = _mm512_set1_ps(4.0f), six = _mm512_set1_ps(6.0f);
    const __m512i iota = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    ClipperPoints before = locateClipper16(_mm512_set1_ps(e[0]));
    int acrossAt = acrossCount;
    int i = 0;
    for (; i + 16 <= n; i += 16)
    {
        const ClipperPoints b = locateClipper16(_mm512_loadu_ps(e + i + 1));
        const __m512 aP = previousLanes(b.p, before.p);
        const __m512 aF = previousLanes(b.f, before.f);
        const __m512i aBits = previousLanes(b.bits, before.bits);
        const auto aKnee = static_cast<__mmask16>((b.knee << 1) | (before.knee >> 15));
        const auto aFull = static_cast<__mmask16>((b.full << 1) | (before.full >> 15));
        before = b;

        const __m512i signA = _mm512_and_si512(aBits, signBit);
        const __m512i signB = _mm512_and_si512(b.bits, signBit);
        const __mmask16 sameSign = _mm512_cmpeq_epi32_mask(signA, signB);
        const auto aIdentity = static_cast<__mmask16>(~(aKnee | aFull));
        const auto bIdentity = static_cast<__mmask16>(~(b.knee | b.full));
        const auto samePiece =
            static_cast<__mmask16>((aKnee & b.knee) | (aFull & b.full) | (aIdentity & bIdentity));
        const auto within = static_cast<__mmask16>(samePiece & (sameSign | aIdentity));

        const __m512 ends =
            _mm512_add_ps(_mm512_castsi512_ps(_mm512_xor_si512(_mm512_castps_si512(aF), signA)),
                          _mm512_castsi512_ps(_mm512_xor_si512(_mm512_castps_si512(b.f), signB)));
        const __m512 middle = clipperKnee16(_mm512_mul_ps(half, _mm512_add_ps(aP, b.p)));
        const __m512 simpson =
            _mm512_div_ps(_mm512_add_ps(ends, _mm512_mul_ps(four, _mm512_castsi512_ps(_mm512_xor_si512(
                                                                      _mm512_castps_si512(middle), signA)))),
                          six);
        _mm512_storeu_ps(y + i, _mm512_mask_blend_ps(aKnee, _mm512_mul_ps(half, ends), simpson));

        const __m512i index = _mm512_add_epi32(_mm512_set1_epi32(i), iota);
        const auto acrossLanes = static_cast<__mmask16>(~within);
        _mm512_storeu_si512(across + acrossAt, _mm512_maskz_compress_epi32(acrossLanes, index));
        acrossAt += __builtin_popcount(static_cast<unsigned>(acrossLanes));
    }
    acrossCount = acrossAt;
    return i;
}

} // namespace
} // namespace tonic::shaperlanes
