#include "AntiderivativeShapers.h"

#include "CurveGains.h"
#include "SoftClipper.h"
#include "ZuzMode.h"

#include <algorithm>
#include <cmath>
#include <immintrin.h>
#include <limits>

namespace tonic
{

namespace
{
constexpr double entriesPerUnit = 250.0; // table entries per unit of driven input
constexpr int lastEntry = zuz::bandSatSize - 1;
constexpr float emphasisOuter = AntiderivativeShaper::emphasisOuter;
constexpr float emphasisInner = AntiderivativeShaper::emphasisInner;
// Below this input step the mean is the curve's value at the midpoint (the quotient would only
// divide rounding errors).
constexpr double smallestStep = 1e-6;

double clipperValue(double a)
{
    if (a <= SoftClipper::kneeLow)
        return a;
    if (a >= SoftClipper::kneeHigh)
        return 1.0;
    const double t = (a - SoftClipper::kneeLow) * SoftClipper::kneeScale;
    return ((SoftClipper::cubic3 * t + SoftClipper::cubic2) * t + SoftClipper::cubic1) * t +
           SoftClipper::cubic0;
}

// Integral of the clipper from 0 to a >= 0.
double clipperIntegral(double a)
{
    constexpr double low = SoftClipper::kneeLow;
    const double atLow = 0.5 * low * low;
    const auto knee = [](double t)
    {
        return (((0.25 * SoftClipper::cubic3 * t + SoftClipper::cubic2 / 3.0) * t +
                 0.5 * SoftClipper::cubic1) *
                    t +
                SoftClipper::cubic0) *
               t / SoftClipper::kneeScale;
    };
    if (a <= low)
        return 0.5 * a * a;
    if (a < SoftClipper::kneeHigh)
        return atLow + knee((a - low) * SoftClipper::kneeScale);
    return atLow + knee((SoftClipper::kneeHigh - low) * SoftClipper::kneeScale) + (a - SoftClipper::kneeHigh);
}

// The step shapers' emphasis: the same sums as emphasisAvx, kept in single precision. One load
// per sixteen inputs: the older inputs come from the register before it.
__attribute__((target("avx512f"))) int emphasisFloatAvx512(const float* x, float* e, int n)
{
    if (n < 16)
        return 0;
    const __m512 outer = _mm512_set1_ps(emphasisOuter), inner = _mm512_set1_ps(emphasisInner);
    // x[-3 .. -1] in lanes 13-15; the masked load reads nothing before them.
    __m512 before = _mm512_maskz_loadu_ps(static_cast<__mmask16>(0xe000), x - 16);
    int i = 0;
    for (; i + 16 <= n; i += 16)
    {
        const __m512 now = _mm512_loadu_ps(x + i);
        const __m512i nowBits = _mm512_castps_si512(now), beforeBits = _mm512_castps_si512(before);
        const __m512 back1 = _mm512_castsi512_ps(_mm512_alignr_epi32(nowBits, beforeBits, 15));
        const __m512 back2 = _mm512_castsi512_ps(_mm512_alignr_epi32(nowBits, beforeBits, 14));
        const __m512 back3 = _mm512_castsi512_ps(_mm512_alignr_epi32(nowBits, beforeBits, 13));
        _mm512_storeu_ps(e + i, _mm512_add_ps(_mm512_mul_ps(outer, _mm512_add_ps(now, back3)),
                                              _mm512_mul_ps(inner, _mm512_add_ps(back1, back2))));
        before = now;
    }
    return i;
}

int emphasisFloatSse2(const float* x, float* e, int n)
{
    const __m128 outer = _mm_set1_ps(emphasisOuter), inner = _mm_set1_ps(emphasisInner);
    int i = 0;
    for (; i + 4 <= n; i += 4)
        _mm_storeu_ps(
            e + i,
            _mm_add_ps(_mm_mul_ps(outer, _mm_add_ps(_mm_loadu_ps(x + i), _mm_loadu_ps(x + i - 3))),
                       _mm_mul_ps(inner, _mm_add_ps(_mm_loadu_ps(x + i - 1), _mm_loadu_ps(x + i - 2)))));
    return i;
}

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

__attribute__((target("avx512f"))) SegmentRegisters loadSegments(const float* values, int count)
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
    const uint8_t* segmentOf;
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
    const __m512i j = _mm512_cvttps_epi32(_mm512_min_ps(q.p, _mm512_set1_ps(lastEntry)));
    // Four bytes from each entry's, the segment in the lowest.
    q.k = _mm512_and_si512(_mm512_i32gather_epi32(j, s.segmentOf, 1), _mm512_set1_epi32(0xff));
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
__attribute__((target("avx512f"))) void acrossBreakpointsAvx512(const SegmentLanes& lanes,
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
__attribute__((target("avx512f"))) int withinSegmentsAvx512(const SegmentLanes& lanes, const float* e,
                                                            float* y, int n, int* across, int& acrossCount)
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
__attribute__((target("avx512f"))) int clipperWithinAvx512(const float* e, float* y, int n, int* across,
                                                           int& acrossCount)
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

// The AVX2 forms, eight steps at a time, for processors without AVX-512: the same operations, the
// segments' values picked by permutes from registers of eight (gathers are slow on many of these
// processors). The steps that leave their segment are listed for a second pass.

// Lane 0 from the last lane of `before`, the others from `now`'s lanes below them.
__attribute__((target("avx2"))) inline __m256 previousLanes8(__m256 now, __m256 before)
{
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
        int at = 0;
        for (int lane = 0; lane < 8; ++lane)
            if ((mask >> lane & 1) != 0)
                lanes[static_cast<size_t>(mask)] |= static_cast<uint64_t>(lane) << (8 * at++);
    }
    return lanes;
}
constexpr std::array<uint64_t, 256> setLanes = makeSetLanes();

// The indices of the lanes set in `mask`, from `first` on, onto the list, stored as a whole
// register (the list has room for eight past its end).
__attribute__((target("avx2"))) inline void listLanes(int mask, int first, int* list, int& count)
{
    const __m256i order =
        _mm256_cvtepu8_epi32(_mm_cvtsi64_si128(static_cast<long long>(setLanes[static_cast<size_t>(mask)])));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(list + count),
                        _mm256_add_epi32(_mm256_set1_epi32(first), order));
    count += __builtin_popcount(static_cast<unsigned>(mask));
}

// Entry k of a table of 32 segments' values: a permute in each register of eight, then blends
// on k's bits 3 and 4 (a blend reads each lane's sign bit).
__attribute__((target("avx2"))) inline __m256 lookupQuarter(const float* t, __m256i k, __m256 bit3,
                                                            __m256 bit4)
{
    const __m256 low = _mm256_blendv_ps(_mm256_permutevar8x32_ps(_mm256_loadu_ps(t), k),
                                        _mm256_permutevar8x32_ps(_mm256_loadu_ps(t + 8), k), bit3);
    const __m256 high = _mm256_blendv_ps(_mm256_permutevar8x32_ps(_mm256_loadu_ps(t + 16), k),
                                         _mm256_permutevar8x32_ps(_mm256_loadu_ps(t + 24), k), bit3);
    return _mm256_blendv_ps(low, high, bit4);
}

// Entry k of a table of up to maxSegments values, the entries from 32 on only where `wide`.
__attribute__((target("avx2"))) inline __m256 lookup8(const float* t, __m256i k, bool wide)
{
    const __m256 bit3 = _mm256_castsi256_ps(_mm256_slli_epi32(k, 28));
    const __m256 bit4 = _mm256_castsi256_ps(_mm256_slli_epi32(k, 27));
    const __m256 low = lookupQuarter(t, k, bit3, bit4);
    if (!wide)
        return low;
    return _mm256_blendv_ps(low, lookupQuarter(t + 32, k, bit3, bit4),
                            _mm256_castsi256_ps(_mm256_slli_epi32(k, 26)));
}

// Whether any of the segments reaches past the first 32.
__attribute__((target("avx2"))) inline bool beyond32(__m256i k)
{
    return _mm256_testz_si256(k, _mm256_set1_epi32(32)) == 0;
}

struct SegmentArrays
{
    const uint8_t* segmentOf;
    const float *start, *value, *slope, *base;
    float toEntries, outputGain;
};

// ShaperCurve::locate for eight inputs: magnitude, segment (as floats, exact), value, sign bits.
struct SegmentPoints8
{
    __m256 p, f, k, bits;
};

__attribute__((target("avx2"))) inline SegmentPoints8 locate8(const SegmentArrays& s, __m256 v)
{
    SegmentPoints8 q;
    q.bits = v;
    q.p = _mm256_mul_ps(_mm256_andnot_ps(_mm256_set1_ps(-0.0f), v), _mm256_set1_ps(s.toEntries));
    // min(p, last) as locate's `p < last ? p : last` (NaN takes the last entry).
    const __m256 last = _mm256_set1_ps(lastEntry);
    const __m256 clamped = _mm256_blendv_ps(last, q.p, _mm256_cmp_ps(q.p, last, _CMP_LT_OQ));
    const __m256i k = _mm256_and_si256(
        _mm256_i32gather_epi32(reinterpret_cast<const int*>(s.segmentOf), _mm256_cvttps_epi32(clamped), 1),
        _mm256_set1_epi32(0xff));
    q.k = _mm256_castsi256_ps(k);
    const bool wide = beyond32(k);
    q.f = _mm256_add_ps(lookup8(s.base, k, wide), _mm256_mul_ps(lookup8(s.slope, k, wide), q.p));
    return q;
}

__attribute__((target("avx2"))) int withinSegmentsAvx2(const SegmentArrays& s, const float* e, float* y,
                                                       int n, int* across, int& acrossCount)
{
    const __m256 signBit = _mm256_set1_ps(-0.0f);
    const __m256 half = _mm256_set1_ps(0.5f), gain = _mm256_set1_ps(s.outputGain);
    SegmentPoints8 before = locate8(s, _mm256_set1_ps(e[0]));
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const SegmentPoints8 b = locate8(s, _mm256_loadu_ps(e + i + 1));
        const __m256 aF = previousLanes8(b.f, before.f);
        const __m256i aK = _mm256_castps_si256(previousLanes8(b.k, before.k));
        const __m256 signA = _mm256_and_ps(previousLanes8(b.bits, before.bits), signBit);
        before = b;
        const __m256 signB = _mm256_and_ps(b.bits, signBit);
        const __m256i bK = _mm256_castps_si256(b.k);
        const __m256i sameSign = _mm256_cmpeq_epi32(_mm256_castps_si256(signA), _mm256_castps_si256(signB));
        const __m256i oneSegment =
            _mm256_and_si256(_mm256_cmpeq_epi32(aK, bK),
                             _mm256_or_si256(sameSign, _mm256_cmpeq_epi32(aK, _mm256_setzero_si256())));
        const __m256 ends = _mm256_add_ps(_mm256_xor_ps(aF, signA), _mm256_xor_ps(b.f, signB));
        _mm256_storeu_ps(y + i, _mm256_mul_ps(_mm256_mul_ps(half, ends), gain));
        listLanes(~_mm256_movemask_ps(_mm256_castsi256_ps(oneSegment)) & 0xff, i, across, acrossCount);
    }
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
    const __m256 identity =
        _mm256_cmp_ps(q.p, _mm256_set1_ps(static_cast<float>(SoftClipper::kneeLow)), _CMP_LE_OQ);
    const __m256 belowTop =
        _mm256_cmp_ps(q.p, _mm256_set1_ps(static_cast<float>(SoftClipper::kneeHigh)), _CMP_LT_OQ);
    q.knee = _mm256_andnot_ps(identity, belowTop);
    q.full = _mm256_andnot_ps(_mm256_or_ps(identity, belowTop), _mm256_castsi256_ps(_mm256_set1_epi32(-1)));
    q.f = _mm256_blendv_ps(_mm256_blendv_ps(q.p, clipperKnee8(q.p), q.knee), _mm256_set1_ps(1.0f), q.full);
    return q;
}

__attribute__((target("avx2"))) int clipperWithinAvx2(const float* e, float* y, int n, int* across,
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
        const __m256 aIdentity = _mm256_xor_ps(_mm256_or_ps(aKnee, aFull), allSet);
        const __m256 bIdentity = _mm256_xor_ps(_mm256_or_ps(b.knee, b.full), allSet);
        const __m256 samePiece =
            _mm256_or_ps(_mm256_or_ps(_mm256_and_ps(aKnee, b.knee), _mm256_and_ps(aFull, b.full)),
                         _mm256_and_ps(aIdentity, bIdentity));
        const __m256 within = _mm256_and_ps(samePiece, _mm256_or_ps(sameSign, aIdentity));

        const __m256 ends = _mm256_add_ps(_mm256_xor_ps(aF, signA), _mm256_xor_ps(b.f, signB));
        const __m256 middle = clipperKnee8(_mm256_mul_ps(half, _mm256_add_ps(aP, b.p)));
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
    return _mm256_i32gather_pd(table, high ? _mm256_extracti128_si256(k, 1) : _mm256_castsi256_si128(k), 8);
}

__attribute__((target("avx2"))) inline __m256d widenQuarter(__m256 v, bool high)
{
    return _mm256_cvtps_pd(high ? _mm256_extractf128_ps(v, 1) : _mm256_castps256_ps128(v));
}

__attribute__((target("avx2"))) inline __m256 joinQuarters(__m256d low, __m256d high)
{
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(low)), _mm256_cvtpd_ps(high), 1);
}

__attribute__((target("avx2"))) void acrossBreakpointsAvx2(const SegmentArrays& s, const double* integral,
                                                           const float* e, float* y, const int* steps,
                                                           int count)
{
    const __m256 signBit = _mm256_set1_ps(-0.0f), half = _mm256_set1_ps(0.5f);
    const __m256d halfD = _mm256_set1_pd(0.5);
    for (int q = 0; q < count; q += 8)
    {
        const __m256i at = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(steps + q));
        const SegmentPoints8 a = locate8(s, _mm256_i32gather_ps(e, at, 4));
        const SegmentPoints8 b = locate8(s, _mm256_i32gather_ps(e + 1, at, 4));
        const __m256i aK = _mm256_castps_si256(a.k), bK = _mm256_castps_si256(b.k);
        const __m256 signA = _mm256_and_ps(a.bits, signBit);
        const __m256 signB = _mm256_and_ps(b.bits, signBit);
        const __m256 sameMask =
            _mm256_castsi256_ps(_mm256_cmpeq_epi32(_mm256_castps_si256(signA), _mm256_castps_si256(signB)));

        const __m256 rising = _mm256_cmp_ps(a.p, b.p, _CMP_LT_OQ);
        const __m256 pLow = _mm256_blendv_ps(b.p, a.p, rising);
        const __m256 fLow = _mm256_blendv_ps(b.f, a.f, rising);
        const __m256 pHigh = _mm256_blendv_ps(a.p, b.p, rising);
        const __m256 fHigh = _mm256_blendv_ps(a.f, b.f, rising);
        const __m256i first =
            _mm256_add_epi32(_mm256_castps_si256(_mm256_blendv_ps(b.k, a.k, rising)), _mm256_set1_epi32(1));
        const __m256i last = _mm256_castps_si256(_mm256_blendv_ps(a.k, b.k, rising));
        // Every segment the group touches lies between a's and b's.
        const bool wide = beyond32(_mm256_or_si256(aK, bK));
        const __m256 lower = _mm256_mul_ps(_mm256_mul_ps(_mm256_sub_ps(lookup8(s.start, first, wide), pLow),
                                                         _mm256_add_ps(fLow, lookup8(s.value, first, wide))),
                                           half);
        const __m256 upper = _mm256_mul_ps(_mm256_mul_ps(_mm256_sub_ps(pHigh, lookup8(s.start, last, wide)),
                                                         _mm256_add_ps(lookup8(s.value, last, wide), fHigh)),
                                           half);
        __m256 between = _mm256_setzero_ps();
        if (_mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(last, first))) != 0)
            between = joinQuarters(
                _mm256_sub_pd(gatherQuarter(integral, last, false), gatherQuarter(integral, first, false)),
                _mm256_sub_pd(gatherQuarter(integral, last, true), gatherQuarter(integral, first, true)));
        const __m256 sum = _mm256_add_ps(_mm256_add_ps(lower, upper), between);
        __m256 mean = _mm256_xor_ps(_mm256_div_ps(sum, _mm256_sub_ps(pHigh, pLow)), signA);

        if (_mm256_movemask_ps(sameMask) != 0xff)
        {
            const __m256 startA = lookup8(s.start, aK, wide);
            const __m256 valueA = lookup8(s.value, aK, wide);
            const __m256 startB = lookup8(s.start, bK, wide);
            const __m256 valueB = lookup8(s.value, bK, wide);
            __m256d zero[2];
            for (int h = 0; h < 2; ++h)
            {
                const bool high = h == 1;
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
                const __m256d sa = widenQuarter(_mm256_or_ps(a.p, signA), high);
                const __m256d sb = widenQuarter(_mm256_or_ps(b.p, signB), high);
                zero[h] = _mm256_div_pd(_mm256_sub_pd(toB, fromA), _mm256_sub_pd(sb, sa));
            }
            mean = _mm256_blendv_ps(joinQuarters(zero[0], zero[1]), mean, sameMask);
        }
        alignas(32) float out[8];
        alignas(32) int index[8];
        _mm256_store_ps(out, _mm256_mul_ps(mean, _mm256_set1_ps(s.outputGain)));
        _mm256_store_si256(reinterpret_cast<__m256i*>(index), at);
        for (int l = 0; l < 8; ++l)
            y[index[l]] = out[l];
    }
}
} // namespace

void ShaperCurve::setTable(const float* newTable, float newDrive, float newOutput)
{
    table = newTable;
    kind = newTable == nullptr ? Kind::identity : Kind::table;
    drive = std::max(static_cast<double>(newDrive), 1e-6); // a curve read backwards has no meaning
    output = newOutput;
    if (table == nullptr)
        return;
    double sum = 0.0;
    for (int j = 0; j < lastEntry; ++j)
    {
        if (j % coarseStep == 0)
            coarseIntegral[static_cast<size_t>(j / coarseStep)] = sum;
        sum += 0.5 * (static_cast<double>(table[j]) + table[j + 1]);
    }
    findSegments();
}

// The table's integral from 0 to entry position p >= 0 (in entries): whole entries from the
// running sums, the last part of the straight line between two entries exactly.
double ShaperCurve::tableIntegral(double p) const
{
    const int j = p < lastEntry ? static_cast<int>(p) : lastEntry;
    double sum = coarseIntegral[static_cast<size_t>(j / coarseStep)];
    for (int i = j - j % coarseStep; i < j; ++i)
        sum += 0.5 * (static_cast<double>(table[i]) + table[i + 1]);
    if (!(p < lastEntry))
        return sum + table[lastEntry] * (p - lastEntry);
    const double t = p - j;
    const double y0 = table[j];
    return sum + (y0 + 0.5 * (static_cast<double>(table[j + 1]) - y0) * t) * t;
}

// A breakpoint is an entry where the slope changes by more than the entries' rounding could make
// it; between breakpoints the line runs from one breakpoint's entry to the next one's. One pass,
// no allocation.
void ShaperCurve::findSegments()
{
    toEntries = static_cast<float>(drive * entriesPerUnit);
    outputGain = static_cast<float>(std::fabs(output));
    const auto isBreakpoint = [this](int j)
    {
        const double before = table[j - 1], here = table[j], after = table[j + 1];
        const double size = std::max({std::fabs(before), std::fabs(here), std::fabs(after), 1e-3});
        return std::fabs(after - 2.0 * here + before) > 1e-6 * size;
    };
    // The segments between breakpoints, the last one, and the flat part beyond the table's end.
    segments = 2;
    for (int j = 1; j < lastEntry; ++j)
        segments += isBreakpoint(j) ? 1 : 0;
    if (segments > maxSegments)
        return;
    int k = 0, from = 0;
    const auto close = [&](int to)
    {
        const auto at = static_cast<size_t>(k);
        segStart[at] = static_cast<float>(from);
        segValue[at] = table[from];
        const double slope = (static_cast<double>(table[to]) - table[from]) / (to - from);
        segSlope[at] = static_cast<float>(slope);
        segBase[at] = static_cast<float>(table[from] - slope * from);
        for (int j = from; j < to; ++j)
            segmentOf[static_cast<size_t>(j)] = static_cast<uint8_t>(k);
        ++k;
        from = to;
    };
    for (int j = 1; j < lastEntry; ++j)
        if (isBreakpoint(j))
            close(j);
    close(lastEntry);
    // Beyond the table's end the curve stays at its last entry.
    segStart[static_cast<size_t>(k)] = static_cast<float>(lastEntry);
    segValue[static_cast<size_t>(k)] = table[lastEntry];
    segSlope[static_cast<size_t>(k)] = 0.0f;
    segBase[static_cast<size_t>(k)] = table[lastEntry];
    segmentOf[lastEntry] = static_cast<uint8_t>(k);
    segIntegral[0] = 0.0;
    for (int q = 1; q < segments; ++q)
    {
        const auto at = static_cast<size_t>(q);
        segIntegral[at] = segIntegral[at - 1] + 0.5 * (static_cast<double>(segStart[at]) - segStart[at - 1]) *
                                                    (static_cast<double>(segValue[at - 1]) + segValue[at]);
    }
}

double ShaperCurve::segmentDeviation() const
{
    if (!isSegmented())
        return 0.0;
    double worst = 0.0, largest = 1e-30;
    for (int j = 0; j <= lastEntry; ++j)
    {
        const Point q = locate(static_cast<float>(j) / toEntries);
        worst = std::max(worst, std::fabs(static_cast<double>(q.f) - table[j]));
        largest = std::max(largest, static_cast<double>(std::fabs(table[j])));
    }
    return worst / largest;
}

namespace
{
// The clipper's knee in single precision, on a magnitude a: the cubic of SoftClipper's knee.
constexpr float clipKneeLow = static_cast<float>(SoftClipper::kneeLow);
constexpr float clipKneeHigh = static_cast<float>(SoftClipper::kneeHigh);
constexpr float clipKneeScale = static_cast<float>(SoftClipper::kneeScale);
constexpr float clipCubic[4] = {
    static_cast<float>(SoftClipper::cubic0), static_cast<float>(SoftClipper::cubic1),
    static_cast<float>(SoftClipper::cubic2), static_cast<float>(SoftClipper::cubic3)};

float clipperKnee(float a)
{
    const float t = (a - clipKneeLow) * clipKneeScale;
    return ((clipCubic[3] * t + clipCubic[2]) * t + clipCubic[1]) * t + clipCubic[0];
}
} // namespace

// The clipper's pieces: 0, the identity up to the knee; 1, the knee's cubic; 2, full scale.
ShaperCurve::Point ShaperCurve::locateClipper(float e)
{
    Point q;
    q.p = std::fabs(e);
    q.k = q.p <= clipKneeLow ? 0 : q.p < clipKneeHigh ? 1 : 2;
    q.f = q.k == 0 ? q.p : q.k == 1 ? clipperKnee(q.p) : 1.0f;
    q.negative = std::signbit(e);
    return q;
}

// Within one piece, the mean is exact from values: the end points' mean for the straight pieces,
// Simpson's rule for the cubic. Across the knee's ends, the antiderivatives in double precision.
float ShaperCurve::clipperStepMean(const Point& a, const Point& b)
{
    const bool sameSign = a.negative == b.negative;
    if (a.k == b.k && (sameSign || a.k == 0))
    {
        const float ends = (a.negative ? -a.f : a.f) + (b.negative ? -b.f : b.f);
        if (a.k != 1)
            return 0.5f * ends;
        const float middle = clipperKnee(0.5f * (a.p + b.p));
        return (ends + 4.0f * (a.negative ? -middle : middle)) / 6.0f;
    }
    const double from = a.negative ? -static_cast<double>(a.p) : a.p;
    const double to = b.negative ? -static_cast<double>(b.p) : b.p;
    if (!(std::fabs(to - from) > smallestStep))
    {
        const double middle = 0.5 * (from + to);
        return static_cast<float>(std::copysign(clipperValue(std::fabs(middle)), middle));
    }
    return static_cast<float>((clipperIntegral(b.p) - clipperIntegral(a.p)) / (to - from));
}

ShaperCurve::Point ShaperCurve::locate(float e) const
{
    if (kind == Kind::clipper)
        return locateClipper(e);
    if (kind == Kind::identity) // one straight piece: every step stays within it
        return {std::fabs(e), std::fabs(e), 0, std::signbit(e)};
    Point q;
    q.p = std::fabs(e) * toEntries;
    const float clamped = q.p < static_cast<float>(lastEntry) ? q.p : static_cast<float>(lastEntry);
    q.k = segmentOf[static_cast<size_t>(static_cast<int>(clamped))];
    const auto k = static_cast<size_t>(q.k);
    q.f = segBase[k] + segSlope[k] * q.p;
    q.negative = std::signbit(e);
    return q;
}

float ShaperCurve::stepMean(const Point& a, const Point& b) const
{
    if (kind == Kind::clipper)
        return clipperStepMean(a, b);
    if (kind == Kind::identity)
        return 0.5f * ((a.negative ? -a.f : a.f) + (b.negative ? -b.f : b.f));
    const bool sameSign = a.negative == b.negative;
    float mean = 0.0f;
    if (a.k == b.k && (sameSign || a.k == 0))
        mean = 0.5f * ((a.negative ? -a.f : a.f) + (b.negative ? -b.f : b.f));
    else if (sameSign)
    {
        // Trapezoids from the lower end to the first breakpoint and from the last one to the
        // upper end, the whole segments between from their integrals.
        const Point& low = a.p < b.p ? a : b;
        const Point& high = a.p < b.p ? b : a;
        const auto first = static_cast<size_t>(low.k + 1), last = static_cast<size_t>(high.k);
        const float lower = ((segStart[first] - low.p) * (low.f + segValue[first])) * 0.5f;
        const float upper = ((high.p - segStart[last]) * (segValue[last] + high.f)) * 0.5f;
        const float sum = (lower + upper) + static_cast<float>(segIntegral[last] - segIntegral[first]);
        mean = sum / (high.p - low.p);
        mean = a.negative ? -mean : mean;
    }
    else
    {
        // Through zero: the antiderivative (even) at both ends, whose difference is no smaller
        // than either, over the whole step.
        const auto integralTo = [this](const Point& q)
        {
            const auto k = static_cast<size_t>(q.k);
            return segIntegral[k] +
                   0.5 * (static_cast<double>(q.p) - segStart[k]) * (static_cast<double>(segValue[k]) + q.f);
        };
        const double from = a.negative ? -static_cast<double>(a.p) : a.p;
        const double to = b.negative ? -static_cast<double>(b.p) : b.p;
        mean = static_cast<float>((integralTo(b) - integralTo(a)) / (to - from));
    }
    return mean * outputGain;
}

ShaperLanes widestShaperLanes()
{
    static const ShaperLanes widest = processorHasAvx512() ? ShaperLanes::avx512
                                      : processorHasAvx2() ? ShaperLanes::avx2
                                                           : ShaperLanes::sse2;
    return widest;
}

int ShaperCurve::wideStepMeans(const float* e, float* y, int n, ShaperLanes lanes) const
{
    if (kind == Kind::identity || !isSegmented() || lanes == ShaperLanes::sse2)
        return 0;
    int done = 0;
    if (lanes == ShaperLanes::avx512)
        done = kind == Kind::clipper ? wideClipperMeans(e, y, n) : wideTableMeans(e, y, n);
    // The rest, or all without AVX-512, eight at a time.
    return done + eightLaneMeans(e + done, y + done, n - done);
}

int ShaperCurve::eightLaneMeans(const float* e, float* y, int n) const
{
    int done = 0;
    constexpr int piece = 256;
    const SegmentArrays arrays{segmentOf.data(), segStart.data(), segValue.data(), segSlope.data(),
                               segBase.data(),   toEntries,       outputGain};
    while (done + 8 <= n)
    {
        int across[piece + 8]; // room for padding to whole registers
        int acrossCount = 0;
        const int count = std::min(piece, n - done);
        const float* from = e + done;
        float* to = y + done;
        const bool clipper = kind == Kind::clipper;
        const int did = clipper ? clipperWithinAvx2(from, to, count, across, acrossCount)
                                : withinSegmentsAvx2(arrays, from, to, count, across, acrossCount);
        int q = 0;
        if (!clipper && acrossCount > 0)
        {
            for (int pad = acrossCount; pad % 8 != 0; ++pad)
                across[pad] = across[acrossCount - 1];
            acrossBreakpointsAvx2(arrays, segIntegral.data(), from, to, across, acrossCount);
            q = acrossCount;
        }
        for (; q < acrossCount; ++q)
        {
            const int k = across[q];
            to[k] = stepMean(locate(from[k]), locate(from[k + 1]));
        }
        done += did;
        if (did < count)
            break;
    }
    return done;
}

int ShaperCurve::wideTableMeans(const float* e, float* y, int n) const
{
    SegmentLanes lanes{segmentOf.data(),
                       loadSegments(segStart.data(), segments),
                       loadSegments(segValue.data(), segments),
                       loadSegments(segSlope.data(), segments),
                       loadSegments(segBase.data(), segments),
                       toEntries,
                       outputGain};
    const bool wide = segments > 32;
    constexpr int piece = 256;
    int done = 0;
    while (done + 16 <= n)
    {
        // Room for a whole register past the last index.
        int across[piece + 16];
        int acrossCount = 0;
        const int count = std::min(piece, n - done);
        const float* from = e + done;
        float* to = y + done;
        const int did = wide ? withinSegmentsAvx512<true>(lanes, from, to, count, across, acrossCount)
                             : withinSegmentsAvx512<false>(lanes, from, to, count, across, acrossCount);
        if (acrossCount > 0)
        {
            for (int q = acrossCount; q % 16 != 0; ++q)
                across[q] = across[acrossCount - 1];
            if (wide)
                acrossBreakpointsAvx512<true>(lanes, segIntegral.data(), from, to, across, acrossCount);
            else
                acrossBreakpointsAvx512<false>(lanes, segIntegral.data(), from, to, across, acrossCount);
        }
        done += did;
        if (did < count)
            break;
    }
    return done;
}

int ShaperCurve::wideClipperMeans(const float* e, float* y, int n)
{
    constexpr int piece = 256;
    int done = 0;
    while (done + 16 <= n)
    {
        int across[piece + 16]; // room for a whole register past the last index
        int acrossCount = 0;
        const int count = std::min(piece, n - done);
        const float* from = e + done;
        float* to = y + done;
        const int did = clipperWithinAvx512(from, to, count, across, acrossCount);
        for (int q = 0; q < acrossCount; ++q)
        {
            const int k = across[q];
            to[k] = clipperStepMean(locateClipper(from[k]), locateClipper(from[k + 1]));
        }
        done += did;
        if (did < count)
            break;
    }
    return done;
}

void ShaperScratch::prepare(int maxSamples)
{
    emphasis.assign(static_cast<size_t>(std::max(maxSamples, 1)) + 1, 0.0f);
}

void ShaperCurve::setClipper()
{
    kind = Kind::clipper;
    table = nullptr;
}

double ShaperCurve::value(double x) const
{
    const double a = std::fabs(x);
    double y = a;
    if (kind == Kind::clipper)
        y = clipperValue(a);
    else if (kind == Kind::table)
    {
        const double p = a * drive * entriesPerUnit;
        if (!(p < lastEntry))
            y = table[lastEntry];
        else
        {
            const int j = static_cast<int>(p);
            y = table[j] + (static_cast<double>(table[j + 1]) - table[j]) * (p - j);
        }
        y = std::fabs(y * output);
    }
    return std::copysign(y, x);
}

double ShaperCurve::antiderivative(double x) const
{
    const double a = std::fabs(x); // the curves are odd, so their antiderivatives are even
    if (kind == Kind::identity)
        return 0.5 * a * a;
    if (kind == Kind::clipper)
        return clipperIntegral(a);
    return std::fabs(output) / (drive * entriesPerUnit) * tableIntegral(a * (drive * entriesPerUnit));
}

float ShaperCurve::wholeTableStepMean(float a, float b) const
{
    const double from = a, to = b;
    if (!(std::fabs(to - from) > smallestStep))
        return static_cast<float>(value(0.5 * (from + to)));
    return static_cast<float>((antiderivative(to) - antiderivative(from)) / (to - from));
}

void AntiderivativeShaper::reset()
{
    history = {};
    previous = 0.0f;
}

void AntiderivativeShaper::useLanes(ShaperLanes widest)
{
    lanes = std::min(widest, widestShaperLanes());
}

// Emphasis in single precision, then the mean over each step.
void AntiderivativeShaper::processSteps(const ShaperCurve& curve, float* x, int n, float* e)
{
    e[0] = previous;
    const auto emphasise = [](float newest, float older, float old, float oldest)
    { return emphasisOuter * (newest + oldest) + emphasisInner * (older + old); };
    const float h0 = history[0], h1 = history[1], h2 = history[2];
    e[1] = emphasise(x[0], h0, h1, h2);
    if (n > 1)
        e[2] = emphasise(x[1], x[0], h0, h1);
    if (n > 2)
        e[3] = emphasise(x[2], x[1], x[0], h0);
    int i = 3;
    if (lanes == ShaperLanes::avx512)
        i += emphasisFloatAvx512(x + 3, e + 4, n - 3);
    if (i < n)
        i += emphasisFloatSse2(x + i, e + i + 1, n - i);
    for (; i < n; ++i)
        e[i + 1] = emphasise(x[i], x[i - 1], x[i - 2], x[i - 3]);
    history = n >= 3   ? std::array<float, 3>{x[n - 1], x[n - 2], x[n - 3]}
              : n == 2 ? std::array<float, 3>{x[1], x[0], h0}
                       : std::array<float, 3>{x[0], h0, h1};
    int k = curve.wideStepMeans(e, x, n, lanes);
    if (!curve.isSegmented())
        for (; k < n; ++k)
            x[k] = curve.wholeTableStepMean(e[k], e[k + 1]);
    if (k < n)
    {
        ShaperCurve::Point a = curve.locate(e[k]);
        for (; k < n; ++k)
        {
            const ShaperCurve::Point b = curve.locate(e[k + 1]);
            x[k] = curve.stepMean(a, b);
            a = b;
        }
    }
    previous = e[n];
}

void AntiderivativeShaper::process(const ShaperCurve& curve, float* x, int n, ShaperScratch& scratch)
{
    if (n > 0)
        processSteps(curve, x, n, scratch.emphasis.data());
}

} // namespace tonic
