#pragma once

// The shapers' steps within one segment or piece, four SSE2 lanes at a time, for processors
// without AVX2: ShaperCurve::stepMean's operations (a table's segment values loaded one by one, as
// SSE2 has no gathers), so that the common case runs without a branch per step. The steps that
// leave their segment or piece are listed for one at a time. Only ShaperCurveSteps.cpp includes
// this.

#include "ShaperCurve.h"
#include "SoftClipper.h"

#include <cstdint>
#include <immintrin.h>

namespace tonic::shaperlanes
{
// Internal to the one file that includes this, as the kernels were in it.
namespace
{

// What ShaperCurve::stepMean needs from a table, for the lanes.
struct SegmentArrays
{
    const int32_t* segmentOf;
    const float *start, *value, *slope, *base;
    float toEntries, outputGain;
};

// Lane 0 from the last lane of `before`, the others from `now`'s lanes below them.
inline __m128i previousLanes4(__m128i now, __m128i before)
{
    return _mm_or_si128(_mm_slli_si128(now, 4), _mm_srli_si128(before, 12));
}

inline __m128 previousLanes4(__m128 now, __m128 before)
{
    return _mm_castsi128_ps(previousLanes4(_mm_castps_si128(now), _mm_castps_si128(before)));
}

// ShaperCurve::locate for four inputs: magnitude, segment, value, sign bits.
struct SegmentPoints4
{
    __m128 p, f, bits;
    __m128i k;
};

inline SegmentPoints4 locate4(const SegmentArrays& s, __m128 v)
{
    SegmentPoints4 q;
    q.bits = v;
    q.p = _mm_mul_ps(_mm_andnot_ps(_mm_set1_ps(-0.0f), v), _mm_set1_ps(s.toEntries));
    // locate's `p < last ? p : last` (NaN takes the last entry).
    const __m128 last = _mm_set1_ps(ShaperCurve::lastEntry);
    const __m128 below = _mm_cmplt_ps(q.p, last);
    const __m128 clamped = _mm_or_ps(_mm_and_ps(below, q.p), _mm_andnot_ps(below, last));
    alignas(16) int32_t entry[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(entry), _mm_cvttps_epi32(clamped));
    // Registers built from the loaded values, not reloaded whole from memory (which would stall
    // on the four separate stores).
    const int k0 = s.segmentOf[entry[0]], k1 = s.segmentOf[entry[1]], k2 = s.segmentOf[entry[2]],
              k3 = s.segmentOf[entry[3]];
    q.k = _mm_setr_epi32(k0, k1, k2, k3);
    const __m128 base = _mm_setr_ps(s.base[k0], s.base[k1], s.base[k2], s.base[k3]);
    const __m128 slope = _mm_setr_ps(s.slope[k0], s.slope[k1], s.slope[k2], s.slope[k3]);
    q.f = _mm_add_ps(base, _mm_mul_ps(slope, q.p));
    return q;
}

// The means of the steps within one segment, four at a time; the others' indices onto `across`.
inline int withinSegmentsSse2(const SegmentArrays& s, const float* e, float* y, int n, int* across,
                              int& acrossCount)
{
    const __m128 signBit = _mm_set1_ps(-0.0f);
    const __m128 half = _mm_set1_ps(0.5f), gain = _mm_set1_ps(s.outputGain);
    SegmentPoints4 before = locate4(s, _mm_set1_ps(e[0]));
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const SegmentPoints4 b = locate4(s, _mm_loadu_ps(e + i + 1));
        const __m128 aF = previousLanes4(b.f, before.f);
        const __m128i aK = previousLanes4(b.k, before.k);
        const __m128 signA = _mm_and_ps(previousLanes4(b.bits, before.bits), signBit);
        before = b;
        const __m128 signB = _mm_and_ps(b.bits, signBit);
        const __m128i sameSign = _mm_cmpeq_epi32(_mm_castps_si128(signA), _mm_castps_si128(signB));
        const __m128i oneSegment = _mm_and_si128(
            _mm_cmpeq_epi32(aK, b.k), _mm_or_si128(sameSign, _mm_cmpeq_epi32(aK, _mm_setzero_si128())));
        const __m128 ends = _mm_add_ps(_mm_xor_ps(aF, signA), _mm_xor_ps(b.f, signB));
        _mm_storeu_ps(y + i, _mm_mul_ps(_mm_mul_ps(half, ends), gain));
        for (int mask = ~_mm_movemask_ps(_mm_castsi128_ps(oneSegment)) & 0xf; mask != 0; mask &= mask - 1)
            across[acrossCount++] = i + __builtin_ctz(static_cast<unsigned>(mask));
    }
    return i;
}

// mask ? b : a, for masks of whole lanes.
inline __m128 select4(__m128 mask, __m128 a, __m128 b)
{
    return _mm_or_ps(_mm_and_ps(mask, b), _mm_andnot_ps(mask, a));
}

// ShaperCurve::locateClipper for four inputs; pieces as masks.
struct ClipperPoints4
{
    __m128 p, f, knee, full, bits;
};

inline __m128 clipperKnee4(__m128 a)
{
    const __m128 t = _mm_mul_ps(_mm_sub_ps(a, _mm_set1_ps(static_cast<float>(SoftClipper::kneeLow))),
                                _mm_set1_ps(static_cast<float>(SoftClipper::kneeScale)));
    __m128 k = _mm_add_ps(_mm_mul_ps(_mm_set1_ps(static_cast<float>(SoftClipper::cubic3)), t),
                          _mm_set1_ps(static_cast<float>(SoftClipper::cubic2)));
    k = _mm_add_ps(_mm_mul_ps(k, t), _mm_set1_ps(static_cast<float>(SoftClipper::cubic1)));
    return _mm_add_ps(_mm_mul_ps(k, t), _mm_set1_ps(static_cast<float>(SoftClipper::cubic0)));
}

inline ClipperPoints4 locateClipper4(__m128 v)
{
    ClipperPoints4 q;
    q.bits = v;
    q.p = _mm_andnot_ps(_mm_set1_ps(-0.0f), v);
    const __m128 identity = _mm_cmple_ps(q.p, _mm_set1_ps(static_cast<float>(SoftClipper::kneeLow)));
    const __m128 belowTop = _mm_cmplt_ps(q.p, _mm_set1_ps(static_cast<float>(SoftClipper::kneeHigh)));
    q.knee = _mm_andnot_ps(identity, belowTop);
    q.full = _mm_andnot_ps(_mm_or_ps(identity, belowTop), _mm_castsi128_ps(_mm_set1_epi32(-1)));
    q.f = select4(q.full, select4(q.knee, q.p, clipperKnee4(q.p)), _mm_set1_ps(1.0f));
    return q;
}

// ShaperCurve::clipperStepMean for four steps at a time where a step stays within one piece; the
// others' indices onto `across`.
inline int clipperWithinSse2(const float* e, float* y, int n, int* across, int& acrossCount)
{
    const __m128 signBit = _mm_set1_ps(-0.0f);
    const __m128 half = _mm_set1_ps(0.5f), four = _mm_set1_ps(4.0f), six = _mm_set1_ps(6.0f);
    const __m128 allSet = _mm_castsi128_ps(_mm_set1_epi32(-1));
    ClipperPoints4 before = locateClipper4(_mm_set1_ps(e[0]));
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const ClipperPoints4 b = locateClipper4(_mm_loadu_ps(e + i + 1));
        const __m128 aP = previousLanes4(b.p, before.p);
        const __m128 aF = previousLanes4(b.f, before.f);
        const __m128 aKnee = previousLanes4(b.knee, before.knee);
        const __m128 aFull = previousLanes4(b.full, before.full);
        const __m128 signA = _mm_and_ps(previousLanes4(b.bits, before.bits), signBit);
        before = b;
        const __m128 signB = _mm_and_ps(b.bits, signBit);
        const __m128 sameSign =
            _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_castps_si128(signA), _mm_castps_si128(signB)));
        const __m128 aIdentity = _mm_xor_ps(_mm_or_ps(aKnee, aFull), allSet);
        const __m128 bIdentity = _mm_xor_ps(_mm_or_ps(b.knee, b.full), allSet);
        const __m128 samePiece = _mm_or_ps(_mm_or_ps(_mm_and_ps(aKnee, b.knee), _mm_and_ps(aFull, b.full)),
                                           _mm_and_ps(aIdentity, bIdentity));
        const __m128 within = _mm_and_ps(samePiece, _mm_or_ps(sameSign, aIdentity));

        const __m128 ends = _mm_add_ps(_mm_xor_ps(aF, signA), _mm_xor_ps(b.f, signB));
        const __m128 middle = clipperKnee4(_mm_mul_ps(half, _mm_add_ps(aP, b.p)));
        const __m128 simpson = _mm_div_ps(_mm_add_ps(ends, _mm_mul_ps(four, _mm_xor_ps(middle, signA))), six);
        _mm_storeu_ps(y + i, select4(aKnee, _mm_mul_ps(half, ends), simpson));
        for (int mask = ~_mm_movemask_ps(within) & 0xf; mask != 0; mask &= mask - 1)
            across[acrossCount++] = i + __builtin_ctz(static_cast<unsigned>(mask));
    }
    return i;
}

} // namespace
} // namespace tonic::shaperlanes
