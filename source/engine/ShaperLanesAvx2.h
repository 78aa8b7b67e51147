/*
 * Each within kernel walks the inputs eight at a time: it locates e[i + 1 .. i + 8], shifts the
 * previous register's points up one lane to get each step's start, and so locates every input
 * once. It stores the ends' mean for all eight lanes. It then compacts the indices of the lanes
 * that leave their segment or piece into a list, which the caller hands back to
 * acrossBreakpointsAvx2 for tables. Segment values are picked from registers of eight by permutes
 * and blends on the segment number's bits 3 to 5, so segment numbers stay below 64. The index list
 * needs room for eight entries past its count, since each listing stores a whole register.
 */
#pragma once

// The shapers' step means in eight AVX2 lanes, for processors without AVX-512: the same
// operations as ShaperLanesAvx512.h, the segments' values picked by permutes from registers of
// eight (gathers are slow on many of these processors). The steps that leave their segment are
// listed for a second pass, the clipper's for one at a time. Only ShaperCurveSteps.cpp includes
// this, and calls it where the processor has AVX2.

#include "ShaperCurve.h"
#include "ShaperLanesSse2.h"
#include "SoftClipper.h"

#include <array>
#include <cstdint>
#include <immintrin.h>

namespace tonic::shaperlanes
{
// Internal to the one file that includes this, as the kernels were in it.
namespace
{

// Lane 0 from the last lane of `before`, the others from `now`'s lanes below them.
__attribute__((target("avx2"))) inline __m256 previousLanes8(__m256 now, __m256 before)
{
    // Lane l of the result is now's lane l - 1, and lane 0 is before's lane 7. With before holding
    // the points of e[i - 7 .. i] and now those of e[i + 1 .. i + 8], lane l gets e[i + l], the
    // start of step i + l.
    const __m256i rotate = _mm256_setr_epi32(7, 0, 1, 2, 3, 4, 5, 6);
    return _mm256_blend_ps(_mm256_permutevar8x32_ps(now, rotate), _mm256_permutevar8x32_ps(before, rotate),
                           1);
}

// For each eight-bit lane mask, the set lanes' numbers first (a byte each), to compress a
// register of indices with one permute.
constexpr std::array<uint64_t, 256> makeSetLanes()
{
    std::array<uint64_t, 256> lanes{};
    for (int mask = 0; mask < 256; ++mask)
    {
        // The set lanes' numbers are packed from the low byte up; mask 5 (lanes 0 and 2) gives
        // 0x0200, byte 0 holding 0 and byte 1 holding 2.
        int at = 0;
        for (int lane = 0; lane < 8; ++lane)
            if ((mask >> lane & 1) != 0)
                lanes[static_cast<size_t>(mask)] |= static_cast<uint64_t>(lane) << (8 * at++);
    }
    return lanes;
}
inline constexpr std::array<uint64_t, 256> setLanes = makeSetLanes();

// The indices of the lanes set in `mask`, from `first` on, onto the list, stored as a whole
// register (the list has room for eight past its end).
__attribute__((target("avx2"))) inline void listLanes(int mask, int first, int* list, int& count)
{
    // The eight bytes widen to eight ints and first is added, so the set lanes' step indices come
    // first in the register. All eight are stored; those past the popcount are overwritten by the
    // next call or ignored.
    const __m256i order =
        _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(setLanes[static_cast<size_t>(mask)])));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(list + count),
                        _mm256_add_epi32(_mm256_set1_epi32(first), order));
    count += __builtin_popcount(static_cast<unsigned>(mask));
}

// Entries k of a table of values in registers of eight: a permute in each register, then blends
// on k's bits 3, 4 and 5 (a blend reads each lane's sign bit), over the first `reach` entries (16,
// 32 or 64) only.
__attribute__((target("avx2"))) inline __m256 lookupHalf(const float* t, __m256i k, __m256 bit3)
{
    // permutevar8x32 uses only k's low three bits, choosing within a register of eight; blendv
    // then chooses between the two registers.
    return _mm256_blendv_ps(_mm256_permutevar8x32_ps(_mm256_loadu_ps(t), k),
                            _mm256_permutevar8x32_ps(_mm256_loadu_ps(t + 8), k), bit3);
}

__attribute__((target("avx2"))) inline __m256 lookupQuarter(const float* t, __m256i k, __m256 bit3,
                                                            __m256 bit4)
{
    return _mm256_blendv_ps(lookupHalf(t, k, bit3), lookupHalf(t + 16, k, bit3), bit4);
}

__attribute__((target("avx2"))) inline __m256 lookup8(const float* t, __m256i k, int reach)
{
    // Shifting left by 28 moves bit 3 into the sign bit that blendv reads; 27 and 26 do the same
    // for bits 4 and 5. Example: k = 37 has bits 5, 2 and 0 set, so bit 5 picks t + 32, the clear
    // bits 4 and 3 pick its first register, and lane 5 gives entry 37.
    const __m256 bit3 = _mm256_castsi256_ps(_mm256_slli_epi32(k, 28));
    if (reach == 16)
        return lookupHalf(t, k, bit3);
    const __m256 bit4 = _mm256_castsi256_ps(_mm256_slli_epi32(k, 27));
    const __m256 low = lookupQuarter(t, k, bit3, bit4);
    if (reach == 32)
        return low;
    return _mm256_blendv_ps(low, lookupQuarter(t + 32, k, bit3, bit4),
                            _mm256_castsi256_ps(_mm256_slli_epi32(k, 26)));
}

// How many entries the lookups of segments k need: 16, 32 or 64.
__attribute__((target("avx2"))) inline int reachOf(__m256i k)
{
    // testz is nonzero when every lane's k has bits 4 and 5 (48) clear, that is when all are below
    // 16. Otherwise bit 5 decides between 32 and 64; segments 3 and 20 give 32.
    if (_mm256_testz_si256(k, _mm256_set1_epi32(48)) != 0)
        return 16;
    return _mm256_testz_si256(k, _mm256_set1_epi32(32)) != 0 ? 32 : 64;
}

// ShaperCurve::locate for eight inputs: magnitude, segment (as floats, exact), value, sign bits.
struct SegmentPoints8
{
    __m256 p, f, k, bits;
};

__attribute__((target("avx2"))) inline SegmentPoints8 locate8(const SegmentArrays& s, __m256 v)
{
    SegmentPoints8 q;
    q.bits = v;
    // andnot with -0.0 clears the sign bit, giving the magnitude; the input's own bits are kept so
    // the sign can be taken from them later.
    q.p = _mm256_mul_ps(_mm256_andnot_ps(_mm256_set1_ps(-0.0f), v), _mm256_set1_ps(s.toEntries));
    // min(p, last) as locate's `p < last ? p : last` (NaN takes the last entry).
    const __m256 last = _mm256_set1_ps(ShaperCurve::lastEntry);
    // The ordered less-than is false for NaN, so blendv keeps last there, as the scalar does.
    const __m256 clamped = _mm256_blendv_ps(last, q.p, _mm256_cmp_ps(q.p, last, _CMP_LT_OQ));
    // The aligned four bytes that hold each entry's segment, shifted down to it.
    const __m256i k = _mm256_i32gather_epi32(s.segmentOf, _mm256_cvttps_epi32(clamped), 4);
    // The segment's integer bits ride in a float register so previousLanes8 can shift them along
    // with the other fields.
    q.k = _mm256_castsi256_ps(k);
    // One reach serves all eight lanes: a register whose segments are all below 16 does two
    // permutes per lookup instead of eight.
    const int reach = reachOf(k);
    q.f = _mm256_add_ps(lookup8(s.base, k, reach), _mm256_mul_ps(lookup8(s.slope, k, reach), q.p));
    return q;
}

__attribute__((target("avx2"))) inline int withinSegmentsAvx2(const SegmentArrays& s, const float* e,
                                                              float* y, int n, int* across, int& acrossCount)
{
    const __m256 signBit = _mm256_set1_ps(-0.0f);
    const __m256 half = _mm256_set1_ps(0.5f), gain = _mm256_set1_ps(s.outputGain);
    // Broadcasting e[0] puts its point in lane 7, which previousLanes8 hands to the first step's
    // lane 0.
    SegmentPoints8 before = locate8(s, _mm256_set1_ps(e[0]));
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const SegmentPoints8 b = locate8(s, _mm256_loadu_ps(e + i + 1));
        const __m256 aF = previousLanes8(b.f, before.f);
        const __m256i aK = _mm256_castps_si256(previousLanes8(b.k, before.k));
        // Only the sign bits are kept, for the same-sign test and for applying each end's sign to
        // its value by xor.
        const __m256 signA = _mm256_and_ps(previousLanes8(b.bits, before.bits), signBit);
        before = b;
        const __m256 signB = _mm256_and_ps(b.bits, signBit);
        const __m256i bK = _mm256_castps_si256(b.k);
        const __m256i sameSign = _mm256_cmpeq_epi32(_mm256_castps_si256(signA), _mm256_castps_si256(signB));
        // Same test as tableStepMean: one segment, and either one sign or segment 0, which may
        // span zero.
        const __m256i oneSegment =
            _mm256_and_si256(_mm256_cmpeq_epi32(aK, bK),
                             _mm256_or_si256(sameSign, _mm256_cmpeq_epi32(aK, _mm256_setzero_si256())));
        const __m256 ends = _mm256_add_ps(_mm256_xor_ps(aF, signA), _mm256_xor_ps(b.f, signB));
        // Every lane stores the ends' mean times the gain; lanes that leave their segment are
        // listed here and overwritten later.
        _mm256_storeu_ps(y + i, _mm256_mul_ps(_mm256_mul_ps(half, ends), gain));
        // movemask sets one bit per staying lane; its complement, cut to eight bits, lists the
        // leaving lanes as step indices counted from i.
        listLanes(~_mm256_movemask_ps(_mm256_castsi256_ps(oneSegment)) & 0xff, i, across, acrossCount);
    }
    // i is a multiple of eight, and the last register read reached e[i].
    return i;
}

// ShaperCurve::locateClipper for eight inputs; pieces as masks.
struct ClipperPoints8
{
    __m256 p, f, knee, full, bits;
};

__attribute__((target("avx2"))) inline __m256 clipperKnee8(__m256 a)
{
    const __m256 t = _mm256_mul_ps(_mm256_sub_ps(a, _mm256_set1_ps(static_cast<float>(SoftClipper::kneeLow))),
                                   _mm256_set1_ps(static_cast<float>(SoftClipper::kneeScale)));
    __m256 k = _mm256_add_ps(_mm256_mul_ps(_mm256_set1_ps(static_cast<float>(SoftClipper::cubic3)), t),
                             _mm256_set1_ps(static_cast<float>(SoftClipper::cubic2)));
    k = _mm256_add_ps(_mm256_mul_ps(k, t), _mm256_set1_ps(static_cast<float>(SoftClipper::cubic1)));
    return _mm256_add_ps(_mm256_mul_ps(k, t), _mm256_set1_ps(static_cast<float>(SoftClipper::cubic0)));
}

__attribute__((target("avx2"))) inline ClipperPoints8 locateClipper8(__m256 v)
{
    ClipperPoints8 q;
    q.bits = v;
    q.p = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), v);
    // The masks mirror locateClipper's pieces: identity at or below kneeLow, knee below kneeHigh,
    // and full scale otherwise, NaN included since both ordered comparisons fail.
    const __m256 identity =
        _mm256_cmp_ps(q.p, _mm256_set1_ps(static_cast<float>(SoftClipper::kneeLow)), _CMP_LE_OQ);
    const __m256 belowTop =
        _mm256_cmp_ps(q.p, _mm256_set1_ps(static_cast<float>(SoftClipper::kneeHigh)), _CMP_LT_OQ);
    q.knee = _mm256_andnot_ps(identity, belowTop);
    q.full = _mm256_andnot_ps(_mm256_or_ps(identity, belowTop), _mm256_castsi256_ps(_mm256_set1_epi32(-1)));
    // The knee's cubic is computed in every lane and kept only where the knee mask is set.
    q.f = _mm256_blendv_ps(_mm256_blendv_ps(q.p, clipperKnee8(q.p), q.knee), _mm256_set1_ps(1.0f), q.full);
    return q;
}

__attribute__((target("avx2"))) inline int clipperWithinAvx2(const float* e, float* y, int n, int* across,
                                                             int& acrossCount)
{
    const __m256 signBit = _mm256_set1_ps(-0.0f);
    const __m256 half = _mm256_set1_ps(0.5f), four = _mm256_set1_ps(4.0f), six = _mm256_set1_ps(6.0f);
    const __m256 allSet = _mm256_castsi256_ps(_mm256_set1_epi32(-1));
    ClipperPoints8 before = locateClipper8(_mm256_set1_ps(e[0]));
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const ClipperPoints8 b = locateClipper8(_mm256_loadu_ps(e + i + 1));
        const __m256 aP = previousLanes8(b.p, before.p);
        const __m256 aF = previousLanes8(b.f, before.f);
        const __m256 aKnee = previousLanes8(b.knee, before.knee);
        const __m256 aFull = previousLanes8(b.full, before.full);
        const __m256 signA = _mm256_and_ps(previousLanes8(b.bits, before.bits), signBit);
        before = b;
        const __m256 signB = _mm256_and_ps(b.bits, signBit);
        const __m256 sameSign =
            _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_castps_si256(signA), _mm256_castps_si256(signB)));
        // A point is in the identity piece when it is in neither the knee nor full scale.
        const __m256 aIdentity = _mm256_xor_ps(_mm256_or_ps(aKnee, aFull), allSet);
        const __m256 bIdentity = _mm256_xor_ps(_mm256_or_ps(b.knee, b.full), allSet);
        const __m256 samePiece =
            _mm256_or_ps(_mm256_or_ps(_mm256_and_ps(aKnee, b.knee), _mm256_and_ps(aFull, b.full)),
                         _mm256_and_ps(aIdentity, bIdentity));
        // As in clipperStepMean: the same piece, and the same sign unless the start is in the
        // identity piece.
        const __m256 within = _mm256_and_ps(samePiece, _mm256_or_ps(sameSign, aIdentity));

        const __m256 ends = _mm256_add_ps(_mm256_xor_ps(aF, signA), _mm256_xor_ps(b.f, signB));
        const __m256 middle = clipperKnee8(_mm256_mul_ps(half, _mm256_add_ps(aP, b.p)));
        // Simpson's rule runs in every lane but is selected only where the start is in the knee.
        // Within steps then have both ends in the knee with one sign, so signA serves the middle.
        const __m256 simpson =
            _mm256_div_ps(_mm256_add_ps(ends, _mm256_mul_ps(four, _mm256_xor_ps(middle, signA))), six);
        _mm256_storeu_ps(y + i, _mm256_blendv_ps(_mm256_mul_ps(half, ends), simpson, aKnee));
        listLanes(~_mm256_movemask_ps(within) & 0xff, i, across, acrossCount);
    }
    return i;
}

// acrossGroup in eight AVX2 lanes, the segments' values gathered; the steps listed in `steps`,
// padded to whole registers with the last entry.
__attribute__((target("avx2"))) inline __m256d gatherQuarter(const double* table, __m256i k, bool high)
{
    // The four 32-bit indices from k's low or high half gather four doubles, a full register of
    // them.
    return _mm256_i32gather_pd(table, high ? _mm256_extracti128_si256(k, 1) : _mm256_castsi256_si128(k), 8);
}

__attribute__((target("avx2"))) inline __m256d widenQuarter(__m256 v, bool high)
{
    return _mm256_cvtps_pd(high ? _mm256_extractf128_ps(v, 1) : _mm256_castps256_ps128(v));
}

__attribute__((target("avx2"))) inline __m256 joinQuarters(__m256d low, __m256d high)
{
    // Narrows two registers of four doubles back to eight floats, low half first, matching
    // gatherQuarter's and widenQuarter's halves.
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(low)), _mm256_cvtpd_ps(high), 1);
}

__attribute__((target("avx2"))) inline void acrossBreakpointsAvx2(const SegmentArrays& s,
                                                                  const double* integral, const float* e,
                                                                  float* y, const int* steps, int count)
{
    const __m256 signBit = _mm256_set1_ps(-0.0f), half = _mm256_set1_ps(0.5f);
    const __m256d halfD = _mm256_set1_pd(0.5);
    for (int q = 0; q < count; q += 8)
    {
        // at holds eight listed step indices relative to e; starts are gathered from e and ends
        // from e + 1 at the same indices.
        const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(steps + q));
        const SegmentPoints8 a = locate8(s, _mm256_i32gather_ps(e, at, 4));
        const SegmentPoints8 b = locate8(s, _mm256_i32gather_ps(e + 1, at, 4));
        const __m256i aK = _mm256_castps_si256(a.k), bK = _mm256_castps_si256(b.k);
        const __m256 signA = _mm256_and_ps(a.bits, signBit);
        const __m256 signB = _mm256_and_ps(b.bits, signBit);
        const __m256 sameMask =
            _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_castps_si256(signA), _mm256_castps_si256(signB)));

        // Ordered by magnitude as in tableStepMean: first is the lower end's segment plus one, and
        // last is the upper end's segment.
        const __m256 rising = _mm256_cmp_ps(a.p, b.p, _CMP_LT_OQ);
        const __m256 pLow = _mm256_blendv_ps(b.p, a.p, rising);
        const __m256 fLow = _mm256_blendv_ps(b.f, a.f, rising);
        const __m256 pHigh = _mm256_blendv_ps(a.p, b.p, rising);
        const __m256 fHigh = _mm256_blendv_ps(a.f, b.f, rising);
        const __m256i first =
            _mm256_add_epi32(_mm256_castps_si256(_mm256_blendv_ps(b.k, a.k, rising)), _mm256_set1_epi32(1));
        const __m256i last = _mm256_castps_si256(_mm256_blendv_ps(a.k, b.k, rising));
        // Every segment the group touches lies between a's and b's.
        const int reach = reachOf(_mm256_or_si256(aK, bK));
        const __m256 lower = _mm256_mul_ps(_mm256_mul_ps(_mm256_sub_ps(lookup8(s.start, first, reach), pLow),
                                                         _mm256_add_ps(fLow, lookup8(s.value, first, reach))),
                                           half);
        const __m256 upper = _mm256_mul_ps(_mm256_mul_ps(_mm256_sub_ps(pHigh, lookup8(s.start, last, reach)),
                                                         _mm256_add_ps(lookup8(s.value, last, reach), fHigh)),
                                           half);
        __m256 between = _mm256_setzero_ps();
        // The integrals are gathered only if some lane has whole segments between its ends; where
        // last equals first their difference is zero anyway.
        if (_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(last, first))) != 0)
            between = joinQuarters(
                _mm256_sub_pd(gatherQuarter(integral, last, false), gatherQuarter(integral, first, false)),
                _mm256_sub_pd(gatherQuarter(integral, last, true), gatherQuarter(integral, first, true)));
        const __m256 sum = _mm256_add_ps(_mm256_add_ps(lower, upper), between);
        // The segment integrals are differenced in double and narrowed as in the scalar; xor with
        // signA gives the mean the ends' shared sign.
        __m256 mean = _mm256_xor_ps(_mm256_div_ps(sum, _mm256_sub_ps(pHigh, pLow)), signA);

        // Only registers holding a step through zero take the double-precision path, and its
        // result replaces just the lanes whose signs differ.
        if (_mm256_movemask_ps(sameMask) != 0xff)
        {
            const __m256 startA = lookup8(s.start, aK, reach);
            const __m256 valueA = lookup8(s.value, aK, reach);
            const __m256 startB = lookup8(s.start, bK, reach);
            const __m256 valueB = lookup8(s.value, bK, reach);
            __m256d zero[2];
            for (int h = 0; h < 2; ++h)
            {
                const bool high = h == 1;
                // Each end's antiderivative at its magnitude is segIntegral plus the trapezoid
                // into the segment, as integralTo computes it, four double lanes at a time.
                const __m256d fromA = _mm256_add_pd(
                    gatherQuarter(integral, aK, high),
                    _mm256_mul_pd(_mm256_mul_pd(halfD, _mm256_sub_pd(widenQuarter(a.p, high),
                                                                     widenQuarter(startA, high))),
                                  _mm256_add_pd(widenQuarter(valueA, high), widenQuarter(a.f, high))));
                const __m256d toB = _mm256_add_pd(
                    gatherQuarter(integral, bK, high),
                    _mm256_mul_pd(_mm256_mul_pd(halfD, _mm256_sub_pd(widenQuarter(b.p, high),
                                                                     widenQuarter(startB, high))),
                                  _mm256_add_pd(widenQuarter(valueB, high), widenQuarter(b.f, high))));
                // Or-ing the sign bit onto the magnitude gives the signed positions, whose
                // difference is the step's signed width.
                const __m256d sa = widenQuarter(_mm256_or_ps(a.p, signA), high);
                const __m256d sb = widenQuarter(_mm256_or_ps(b.p, signB), high);
                zero[h] = _mm256_div_pd(_mm256_sub_pd(toB, fromA), _mm256_sub_pd(sb, sa));
            }
            mean = _mm256_blendv_ps(joinQuarters(zero[0], zero[1]), mean, sameMask);
        }
        alignas(32) float out[8];
        alignas(32) int index[8];
        // Results are scattered through the indices one at a time; padded lanes repeat the last
        // index and write the same value again.
        _mm256_store_ps(out, _mm256_mul_ps(mean, _mm256_set1_ps(s.outputGain)));
        _mm256_store_si256(reinterpret_cast<__m256i*>(index), at);
        for (int l = 0; l < 8; ++l)
            y[index[l]] = out[l];
    }
}

} // namespace
} // namespace tonic::shaperlanes
