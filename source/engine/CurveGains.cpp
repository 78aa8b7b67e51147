#include "CurveGains.h"

#include "ZuzMode.h"

#include <algorithm>
#include <cstdint>
#include <immintrin.h>
#include <limits>

namespace tonic
{

namespace
{
inline __m128 select(__m128 mask, __m128 whenSet, __m128 otherwise)
{
    return _mm_or_ps(_mm_and_ps(mask, whenSet), _mm_andnot_ps(mask, otherwise));
}

// The scalar lookup, for levels[begin..end).
inline void scalarGains(const float* curve, const float* levels, float* gains, int begin, int end)
{
    for (int n = begin; n < end; ++n)
        gains[n] = zuz::dbToGain(zuz::curveGainDb(curve, levels[n]));
}

// The three passes (positions, curve lookups, exp2) over groups of `width` levels, up to 64 levels
// at a time, so that the processor overlaps many independent groups instead of waiting on one
// long chain per group. Groups with an infinite level or a gain outside exp2's ordinary range are
// redone with the scalar lookup. A group whose levels all repeat, bit for bit, the level just
// before it (a detector holding) takes that level's gain: the lookup is a function of the level's
// bits alone, so the result is the same. The group steps are the path's own; always inlined, the
// passes compile for the caller's instruction set. Returns how many levels were done (whole groups).
template <int width, bool (*repeats)(const float*), bool (*positions)(const float*, float*),
          bool (*scaledGains)(const float*, const float*, float*), void (*exp2Group)(const float*, float*)>
__attribute__((always_inline)) inline int runPasses(const float* curve, const float* levels, float* gains,
                                                    int count)
{
    constexpr int chunk = 64;
    alignas(32) float position[chunk];
    alignas(32) float scaled[chunk];
    for (int start = 0; start + width <= count; start += chunk)
    {
        const int groups = std::min(chunk, count - start) / width;
        const float* const level = levels + start;
        float* const gain = gains + start;
        uint32_t repeat = 0; // one bit per group
        for (int g = start == 0 ? 1 : 0; g < groups; ++g)
            repeat |= repeats(level + width * g) ? 1u << g : 0u;
        uint32_t redo = 0; // one bit per group
        if (repeat == 0)   // the common case, without a test per group
        {
            for (int g = 0; g < groups; ++g)
                redo |= positions(level + width * g, position + width * g) ? 0u : 1u << g;
            for (int g = 0; g < groups; ++g)
                redo |= scaledGains(curve, position + width * g, scaled + width * g) ? 0u : 1u << g;
            for (int g = 0; g < groups; ++g)
                exp2Group(scaled + width * g, gain + width * g);
        }
        else
        {
            for (int g = 0; g < groups; ++g)
                if (((repeat >> g) & 1u) == 0)
                    redo |= positions(level + width * g, position + width * g) ? 0u : 1u << g;
            for (int g = 0; g < groups; ++g)
                if (((repeat >> g) & 1u) == 0)
                    redo |= scaledGains(curve, position + width * g, scaled + width * g) ? 0u : 1u << g;
            for (int g = 0; g < groups; ++g)
                if (((repeat >> g) & 1u) == 0)
                    exp2Group(scaled + width * g, gain + width * g);
        }
        for (int g = 0; g < groups; ++g)
            if ((redo >> g) & 1u)
                scalarGains(curve, level, gain, width * g, width * (g + 1));
        // in order, so that a run of repeating groups passes its gain along
        for (int g = 0; repeat != 0 && g < groups; ++g)
            if ((repeat >> g) & 1u)
                std::fill_n(gain + width * g, width, gain[width * g - 1]);
    }
    return count / width * width;
}

// Whether four levels all have the bits of the level before them.
inline bool repeats4(const float* levels)
{
    const __m128i before = _mm_castps_si128(_mm_set1_ps(levels[-1]));
    const __m128i same = _mm_cmpeq_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(levels)), before);
    return _mm_movemask_epi8(same) == 0xffff;
}

// Curve positions of four levels: log2, scaled and offset, as curveGainDb computes them. Returns
// false when a level is infinite (the scalar lookup then handles the group).
inline bool positions4(const float* levels, float* positions)
{
    using namespace portable::detail;
    __m128 level = _mm_loadu_ps(levels);
    const __m128 floor = _mm_set1_ps(1e-9f);
    level = select(_mm_cmpgt_ps(level, floor), level, floor);

    // log2 of each level
    const __m128i ix = _mm_castps_si128(level);
    const __m128i tmp = _mm_sub_epi32(ix, _mm_set1_epi32(static_cast<int>(log2Offset)));
    const __m128i index =
        _mm_and_si128(_mm_srli_epi32(tmp, 23 - log2TableBits), _mm_set1_epi32(log2TableSize - 1));
    const __m128i k = _mm_srai_epi32(tmp, 23);
    const __m128i iz = _mm_sub_epi32(ix, _mm_and_si128(tmp, _mm_set1_epi32(static_cast<int>(0xff800000u))));
    const __m128 z = _mm_castsi128_ps(iz);
    alignas(16) int32_t idx[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(idx), index);

    auto log2Half = [&](__m128 zHalf, __m128i kHalf, int a, int b)
    {
        const __m128d invc = _mm_setr_pd(log2Table.invc[idx[a]], log2Table.invc[idx[b]]);
        const __m128d logc = _mm_setr_pd(log2Table.logc[idx[a]], log2Table.logc[idx[b]]);
        const __m128d r = _mm_sub_pd(_mm_mul_pd(_mm_cvtps_pd(zHalf), invc), _mm_set1_pd(1.0));
        const __m128d r2 = _mm_mul_pd(r, r);
        const __m128d r4 = _mm_mul_pd(r2, r2);
        auto c = [](int n) { return _mm_set1_pd(log2Series(n)); };
        const __m128d low = _mm_add_pd(_mm_add_pd(c(1), _mm_mul_pd(r, c(2))),
                                       _mm_mul_pd(r2, _mm_add_pd(c(3), _mm_mul_pd(r, c(4)))));
        const __m128d high = _mm_add_pd(_mm_add_pd(c(5), _mm_mul_pd(r, c(6))),
                                        _mm_mul_pd(r2, _mm_add_pd(c(7), _mm_mul_pd(r, c(8)))));
        const __m128d poly =
            _mm_mul_pd(r, _mm_add_pd(low, _mm_mul_pd(r4, _mm_add_pd(high, _mm_mul_pd(r4, c(9))))));
        return _mm_cvtpd_ps(_mm_add_pd(_mm_add_pd(logc, _mm_cvtepi32_pd(kHalf)), poly));
    };
    const __m128 lgLow = log2Half(z, k, 0, 1);
    const __m128 lgHigh = log2Half(_mm_movehl_ps(z, z), _mm_shuffle_epi32(k, _MM_SHUFFLE(3, 2, 3, 2)), 2, 3);
    const __m128 lg = _mm_movelh_ps(lgLow, lgHigh);

    const __m128 x = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(lg, _mm_set1_ps(6.0206f)), _mm_set1_ps(3.0103f)),
                                _mm_set1_ps(80.0f));
    _mm_storeu_ps(positions, x);
    return _mm_movemask_ps(_mm_cmpeq_ps(level, _mm_set1_ps(std::numeric_limits<float>::infinity()))) == 0;
}

// The curve's dB at four positions, scaled for exp2. Returns false when a scaled value is out of
// exp2's ordinary range.
inline bool scaledGains4(const float* curve, const float* positions, float* scaled)
{
    const __m128 x = _mm_loadu_ps(positions);
    const __m128 positive = _mm_cmpgt_ps(x, _mm_setzero_ps());
    __m128i i = _mm_cvttps_epi32(x);
    const __m128i last = _mm_set1_epi32(zuz::curveSize - 2);
    const __m128i belowLast =
        _mm_castps_si128(_mm_cmplt_ps(x, _mm_set1_ps(static_cast<float>(zuz::curveSize - 2))));
    i = _mm_or_si128(_mm_and_si128(belowLast, i), _mm_andnot_si128(belowLast, last));
    i = _mm_and_si128(_mm_castps_si128(positive), i);
    alignas(16) int32_t at[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(at), i);
    const __m128 c0 = _mm_setr_ps(curve[at[0]], curve[at[1]], curve[at[2]], curve[at[3]]);
    const __m128 c1 = _mm_setr_ps(curve[at[0] + 1], curve[at[1] + 1], curve[at[2] + 1], curve[at[3] + 1]);
    const __m128 interpolated =
        _mm_add_ps(c0, _mm_mul_ps(_mm_sub_ps(c1, c0), _mm_sub_ps(x, _mm_cvtepi32_ps(i))));
    const __m128 db = select(positive, interpolated, _mm_set1_ps(curve[0]));

    const __m128 e = _mm_mul_ps(db, _mm_set1_ps(0.1660964f));
    _mm_storeu_ps(scaled, e);
    const __m128 inRange =
        _mm_and_ps(_mm_cmplt_ps(e, _mm_set1_ps(128.0f)), _mm_cmpgt_ps(e, _mm_set1_ps(-150.0f)));
    return _mm_movemask_ps(inRange) == 0xf;
}

// exp2 of four scaled gains in double lanes, rounded to float.
inline void exp2Four(const float* scaled, float* gains)
{
    using namespace portable::detail;
    const __m128 e = _mm_loadu_ps(scaled);
    auto exp2Half = [&](__m128 eHalf)
    {
        const __m128d shift = _mm_set1_pd(0x1.8p52 / exp2TableSize);
        const __m128d xd = _mm_cvtps_pd(eHalf);
        const __m128d kd = _mm_add_pd(xd, shift);
        const __m128i ki = _mm_castpd_si128(kd);
        const __m128d r = _mm_sub_pd(xd, _mm_sub_pd(kd, shift));
        alignas(16) uint64_t kiBits[2];
        _mm_store_si128(reinterpret_cast<__m128i*>(kiBits), ki);
        const __m128i table =
            _mm_set_epi64x(static_cast<long long>(exp2Table.bits[kiBits[1] % exp2TableSize]),
                           static_cast<long long>(exp2Table.bits[kiBits[0] % exp2TableSize]));
        const __m128d scale = _mm_castsi128_pd(_mm_add_epi64(table, _mm_slli_epi64(ki, 52 - exp2TableBits)));
        const __m128d r2 = _mm_mul_pd(r, r);
        auto c = [](double v) { return _mm_set1_pd(v); };
        const __m128d p = _mm_add_pd(
            _mm_add_pd(c(1.0), _mm_mul_pd(r, c(exp2C1))),
            _mm_mul_pd(r2,
                       _mm_add_pd(_mm_add_pd(c(exp2C2), _mm_mul_pd(r, c(exp2C3))),
                                  _mm_mul_pd(r2, _mm_add_pd(_mm_add_pd(c(exp2C4), _mm_mul_pd(r, c(exp2C5))),
                                                            _mm_mul_pd(r2, c(exp2C6)))))));
        return _mm_cvtpd_ps(_mm_mul_pd(scale, p));
    };
    const __m128 gLow = exp2Half(e);
    const __m128 gHigh = exp2Half(_mm_movehl_ps(e, e));
    _mm_storeu_ps(gains, _mm_movelh_ps(gLow, gHigh));
}

// Four linear gains from four detector levels through a curve: the scalar lookup's exact
// arithmetic, lane by lane (packed instructions round like the scalar ones). Groups with a level
// or gain outside the ordinary range take the scalar path.
void curveGains4(const float* curve, const float* levels, float* gains)
{
    alignas(16) float positions[4], scaled[4];
    if (!positions4(levels, positions) || !scaledGains4(curve, positions, scaled))
    {
        scalarGains(curve, levels, gains, 0, 4);
        return;
    }
    exp2Four(scaled, gains);
}

#define AVX2_TARGET __attribute__((target("avx2")))

// The log2 table's two columns side by side, so that one load fetches both values of a step.
struct Log2Pairs
{
    alignas(16) double entry[portable::detail::log2TableSize][2];
};
constexpr Log2Pairs makeLog2Pairs()
{
    Log2Pairs p{};
    for (int i = 0; i < portable::detail::log2TableSize; ++i)
    {
        p.entry[i][0] = portable::detail::log2Table.invc[i];
        p.entry[i][1] = portable::detail::log2Table.logc[i];
    }
    return p;
}
constexpr Log2Pairs log2Pairs = makeLog2Pairs();

// Table indices go through memory on purpose: scalar reloads keep the shuffle unit free for the
// vector work, where extracting each lane from a register would queue behind it.
inline void throughMemory()
{
    asm volatile("" ::: "memory");
}

// log2 of four mantissas z with exponents k and table steps at[0..3], in double lanes, rounded
// to float: curveGains4's arithmetic.
AVX2_TARGET inline __m128 log2Quad(__m128 z, __m128i k, const int32_t* at)
{
    using namespace portable::detail;
    // lanes 0 | 2 and 1 | 3 as (invc, logc) pairs, then split into the two columns
    const __m256d even = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(log2Pairs.entry[at[0]])),
                                              _mm_load_pd(log2Pairs.entry[at[2]]), 1);
    const __m256d odd = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_pd(log2Pairs.entry[at[1]])),
                                             _mm_load_pd(log2Pairs.entry[at[3]]), 1);
    const __m256d invc = _mm256_unpacklo_pd(even, odd);
    const __m256d logc = _mm256_unpackhi_pd(even, odd);
    const __m256d r = _mm256_sub_pd(_mm256_mul_pd(_mm256_cvtps_pd(z), invc), _mm256_set1_pd(1.0));
    const __m256d r2 = _mm256_mul_pd(r, r);
    const __m256d r4 = _mm256_mul_pd(r2, r2);
#define SERIES(n) _mm256_set1_pd(log2Series(n))
    const __m256d low =
        _mm256_add_pd(_mm256_add_pd(SERIES(1), _mm256_mul_pd(r, SERIES(2))),
                      _mm256_mul_pd(r2, _mm256_add_pd(SERIES(3), _mm256_mul_pd(r, SERIES(4)))));
    const __m256d high =
        _mm256_add_pd(_mm256_add_pd(SERIES(5), _mm256_mul_pd(r, SERIES(6))),
                      _mm256_mul_pd(r2, _mm256_add_pd(SERIES(7), _mm256_mul_pd(r, SERIES(8)))));
    const __m256d poly = _mm256_mul_pd(
        r, _mm256_add_pd(low, _mm256_mul_pd(r4, _mm256_add_pd(high, _mm256_mul_pd(r4, SERIES(9))))));
#undef SERIES
    return _mm256_cvtpd_ps(_mm256_add_pd(_mm256_add_pd(logc, _mm256_cvtepi32_pd(k)), poly));
}

// exp2 of four floats in double lanes, rounded to float: curveGains4's arithmetic.
AVX2_TARGET inline __m128 exp2Quad(__m128 e)
{
    using namespace portable::detail;
    const __m256d shift = _mm256_set1_pd(0x1.8p52 / exp2TableSize);
    const __m256d xd = _mm256_cvtps_pd(e);
    const __m256d kd = _mm256_add_pd(xd, shift);
    const __m256i ki = _mm256_castpd_si256(kd);
    const __m256d r = _mm256_sub_pd(xd, _mm256_sub_pd(kd, shift));
    alignas(32) uint64_t kiBits[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(kiBits), ki);
    throughMemory();
    const __m256i table =
        _mm256_setr_epi64x(static_cast<long long>(exp2Table.bits[kiBits[0] % exp2TableSize]),
                           static_cast<long long>(exp2Table.bits[kiBits[1] % exp2TableSize]),
                           static_cast<long long>(exp2Table.bits[kiBits[2] % exp2TableSize]),
                           static_cast<long long>(exp2Table.bits[kiBits[3] % exp2TableSize]));
    const __m256d scale =
        _mm256_castsi256_pd(_mm256_add_epi64(table, _mm256_slli_epi64(ki, 52 - exp2TableBits)));
    const __m256d r2 = _mm256_mul_pd(r, r);
    const __m256d p = _mm256_add_pd(
        _mm256_add_pd(_mm256_set1_pd(1.0), _mm256_mul_pd(r, _mm256_set1_pd(exp2C1))),
        _mm256_mul_pd(
            r2, _mm256_add_pd(
                    _mm256_add_pd(_mm256_set1_pd(exp2C2), _mm256_mul_pd(r, _mm256_set1_pd(exp2C3))),
                    _mm256_mul_pd(r2, _mm256_add_pd(_mm256_add_pd(_mm256_set1_pd(exp2C4),
                                                                  _mm256_mul_pd(r, _mm256_set1_pd(exp2C5))),
                                                    _mm256_mul_pd(r2, _mm256_set1_pd(exp2C6)))))));
    return _mm256_cvtpd_ps(_mm256_mul_pd(scale, p));
}

// Curve positions of eight levels: log2, scaled and offset, as curveGainDb computes them. Returns
// false when a level is infinite (the scalar lookup then handles the group).
AVX2_TARGET inline bool positions8(const float* levels, float* positions)
{
    using namespace portable::detail;
    const __m256 floor = _mm256_set1_ps(1e-9f);
    __m256 level = _mm256_loadu_ps(levels);
    level = _mm256_blendv_ps(floor, level, _mm256_cmp_ps(level, floor, _CMP_GT_OQ));
    const __m256i ix = _mm256_castps_si256(level);
    const __m256i tmp = _mm256_sub_epi32(ix, _mm256_set1_epi32(static_cast<int>(log2Offset)));
    const __m256i index =
        _mm256_and_si256(_mm256_srli_epi32(tmp, 23 - log2TableBits), _mm256_set1_epi32(log2TableSize - 1));
    const __m256i k = _mm256_srai_epi32(tmp, 23);
    const __m256i iz =
        _mm256_sub_epi32(ix, _mm256_and_si256(tmp, _mm256_set1_epi32(static_cast<int>(0xff800000u))));
    const __m256 z = _mm256_castsi256_ps(iz);
    alignas(32) int32_t idx[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(idx), index);
    throughMemory();
    const __m128 lgLow = log2Quad(_mm256_castps256_ps128(z), _mm256_castsi256_si128(k), idx);
    const __m128 lgHigh = log2Quad(_mm256_extractf128_ps(z, 1), _mm256_extracti128_si256(k, 1), idx + 4);
    const __m256 lg = _mm256_insertf128_ps(_mm256_castps128_ps256(lgLow), lgHigh, 1);
    const __m256 x =
        _mm256_add_ps(_mm256_sub_ps(_mm256_mul_ps(lg, _mm256_set1_ps(6.0206f)), _mm256_set1_ps(3.0103f)),
                      _mm256_set1_ps(80.0f));
    _mm256_storeu_ps(positions, x);
    return _mm256_movemask_ps(
               _mm256_cmp_ps(level, _mm256_set1_ps(std::numeric_limits<float>::infinity()), _CMP_EQ_OQ)) == 0;
}

// The curve's dB at eight positions, scaled for exp2. Returns false when a scaled value is out of
// exp2's ordinary range.
AVX2_TARGET inline bool scaledGains8(const float* curve, const float* positions, float* scaled)
{
    const __m256 x = _mm256_loadu_ps(positions);
    const __m256 positive = _mm256_cmp_ps(x, _mm256_setzero_ps(), _CMP_GT_OQ);
    __m256i i = _mm256_cvttps_epi32(x);
    const __m256 belowLast =
        _mm256_cmp_ps(x, _mm256_set1_ps(static_cast<float>(zuz::curveSize - 2)), _CMP_LT_OQ);
    i = _mm256_blendv_epi8(_mm256_set1_epi32(zuz::curveSize - 2), i, _mm256_castps_si256(belowLast));
    i = _mm256_and_si256(_mm256_castps_si256(positive), i);
    alignas(32) int32_t at[8];
    _mm256_store_si256(reinterpret_cast<__m256i*>(at), i);
    throughMemory();
    // each lane's two neighbouring entries in one 64-bit load, then split into the two columns
    auto pair = [curve](int32_t n)
    { return _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(curve + n))); };
    const __m128 p01 = _mm_movelh_ps(pair(at[0]), pair(at[1]));
    const __m128 p23 = _mm_movelh_ps(pair(at[2]), pair(at[3]));
    const __m128 p45 = _mm_movelh_ps(pair(at[4]), pair(at[5]));
    const __m128 p67 = _mm_movelh_ps(pair(at[6]), pair(at[7]));
    const __m256 lowPairs = _mm256_insertf128_ps(_mm256_castps128_ps256(p01), p45, 1);
    const __m256 highPairs = _mm256_insertf128_ps(_mm256_castps128_ps256(p23), p67, 1);
    const __m256 c0 = _mm256_shuffle_ps(lowPairs, highPairs, _MM_SHUFFLE(2, 0, 2, 0));
    const __m256 c1 = _mm256_shuffle_ps(lowPairs, highPairs, _MM_SHUFFLE(3, 1, 3, 1));
    const __m256 interpolated =
        _mm256_add_ps(c0, _mm256_mul_ps(_mm256_sub_ps(c1, c0), _mm256_sub_ps(x, _mm256_cvtepi32_ps(i))));
    const __m256 db = _mm256_blendv_ps(_mm256_set1_ps(curve[0]), interpolated, positive);
    const __m256 e = _mm256_mul_ps(db, _mm256_set1_ps(0.1660964f));
    _mm256_storeu_ps(scaled, e);
    const __m256 inRange = _mm256_and_ps(_mm256_cmp_ps(e, _mm256_set1_ps(128.0f), _CMP_LT_OQ),
                                         _mm256_cmp_ps(e, _mm256_set1_ps(-150.0f), _CMP_GT_OQ));
    return _mm256_movemask_ps(inRange) == 0xff;
}

// exp2 of eight scaled gains.
AVX2_TARGET inline void exp2Eight(const float* scaled, float* gains)
{
    const __m128 low = exp2Quad(_mm_load_ps(scaled));
    const __m128 high = exp2Quad(_mm_load_ps(scaled + 4));
    _mm256_storeu_ps(gains, _mm256_insertf128_ps(_mm256_castps128_ps256(low), high, 1));
}

// Whether eight levels all have the bits of the level before them.
AVX2_TARGET inline bool repeats8(const float* levels)
{
    const __m256i before = _mm256_castps_si256(_mm256_set1_ps(levels[-1]));
    const __m256i same =
        _mm256_cmpeq_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(levels)), before);
    return _mm256_movemask_epi8(same) == -1;
}

#define AVX512_TARGET __attribute__((target("avx2,avx512f,avx512vl,avx512dq,avx512bw")))

// Whether sixteen levels all have the bits of the level before them.
AVX512_TARGET inline bool repeats16(const float* levels)
{
    const __m512i before = _mm512_castps_si512(_mm512_set1_ps(levels[-1]));
    return _mm512_cmpneq_epi32_mask(_mm512_loadu_si512(levels), before) == 0;
}

// Sixteen floats from two halves of eight.
AVX512_TARGET inline __m512 joinHalves(__m256 low, __m256 high)
{
    return _mm512_castpd_ps(
        _mm512_insertf64x4(_mm512_castps_pd(_mm512_castps256_ps512(low)), _mm256_castps_pd(high), 1));
}

// The log2 table's reciprocal centres as floats: each has an 8-bit fraction, so the float is the
// double exactly, and the 64 of them fit in four registers.
struct Log2Reciprocals
{
    alignas(64) float entry[portable::detail::log2TableSize];
};
constexpr Log2Reciprocals makeLog2Reciprocals()
{
    Log2Reciprocals r{};
    for (int i = 0; i < portable::detail::log2TableSize; ++i)
        r.entry[i] = static_cast<float>(portable::detail::log2Table.invc[i]);
    return r;
}
constexpr Log2Reciprocals log2Reciprocals = makeLog2Reciprocals();
constexpr bool reciprocalsExact()
{
    for (int i = 0; i < portable::detail::log2TableSize; ++i)
        if (static_cast<double>(log2Reciprocals.entry[i]) != portable::detail::log2Table.invc[i])
            return false;
    return true;
}
static_assert(reciprocalsExact(), "every reciprocal centre is a float");

// The reciprocal centres of sixteen table steps, read from registers with two-register permutes.
AVX512_TARGET inline __m512 reciprocalCentres(__m512i at)
{
    const float* t = log2Reciprocals.entry;
    const __m512 below32 = _mm512_permutex2var_ps(_mm512_load_ps(t), at, _mm512_load_ps(t + 16));
    const __m512 from32 = _mm512_permutex2var_ps(_mm512_load_ps(t + 32), at, _mm512_load_ps(t + 48));
    return _mm512_mask_blend_ps(_mm512_test_epi32_mask(at, _mm512_set1_epi32(32)), below32, from32);
}

// log2 of eight mantissas z with exponents k, table steps at and their reciprocal centres, in
// double lanes, rounded to float: curveGains4's arithmetic. The table's last column comes by a
// gather, which this path's processors run faster than eight separate loads and inserts.
AVX512_TARGET inline __m256 log2Oct(__m256 z, __m256i k, __m256i at, __m256 reciprocals)
{
    using namespace portable::detail;
    const __m512d invc = _mm512_cvtps_pd(reciprocals);
    const __m512d logc = _mm512_i32gather_pd(at, log2Table.logc, 8);
    const __m512d r = _mm512_sub_pd(_mm512_mul_pd(_mm512_cvtps_pd(z), invc), _mm512_set1_pd(1.0));
    const __m512d r2 = _mm512_mul_pd(r, r);
    const __m512d r4 = _mm512_mul_pd(r2, r2);
#define SERIES(n) _mm512_set1_pd(log2Series(n))
    const __m512d low =
        _mm512_add_pd(_mm512_add_pd(SERIES(1), _mm512_mul_pd(r, SERIES(2))),
                      _mm512_mul_pd(r2, _mm512_add_pd(SERIES(3), _mm512_mul_pd(r, SERIES(4)))));
    const __m512d high =
        _mm512_add_pd(_mm512_add_pd(SERIES(5), _mm512_mul_pd(r, SERIES(6))),
                      _mm512_mul_pd(r2, _mm512_add_pd(SERIES(7), _mm512_mul_pd(r, SERIES(8)))));
    const __m512d poly = _mm512_mul_pd(
        r, _mm512_add_pd(low, _mm512_mul_pd(r4, _mm512_add_pd(high, _mm512_mul_pd(r4, SERIES(9))))));
#undef SERIES
    return _mm512_cvtpd_ps(_mm512_add_pd(_mm512_add_pd(logc, _mm512_cvtepi32_pd(k)), poly));
}

// exp2 of eight floats in double lanes, rounded to float: curveGains4's arithmetic. The 32-entry
// table sits in four registers and is read with two-register permutes.
AVX512_TARGET inline __m256 exp2Oct(__m256 e)
{
    using namespace portable::detail;
    const __m512d shift = _mm512_set1_pd(0x1.8p52 / exp2TableSize);
    const __m512d xd = _mm512_cvtps_pd(e);
    const __m512d kd = _mm512_add_pd(xd, shift);
    const __m512i ki = _mm512_castpd_si512(kd);
    const __m512d r = _mm512_sub_pd(xd, _mm512_sub_pd(kd, shift));
    const auto* bits = reinterpret_cast<const __m512i*>(exp2Table.bits);
    const __m512i below16 =
        _mm512_permutex2var_epi64(_mm512_loadu_si512(bits), ki, _mm512_loadu_si512(bits + 1));
    const __m512i from16 =
        _mm512_permutex2var_epi64(_mm512_loadu_si512(bits + 2), ki, _mm512_loadu_si512(bits + 3));
    const __m512i table =
        _mm512_mask_blend_epi64(_mm512_test_epi64_mask(ki, _mm512_set1_epi64(16)), below16, from16);
    const __m512d scale =
        _mm512_castsi512_pd(_mm512_add_epi64(table, _mm512_slli_epi64(ki, 52 - exp2TableBits)));
    const __m512d r2 = _mm512_mul_pd(r, r);
    const __m512d p = _mm512_add_pd(
        _mm512_add_pd(_mm512_set1_pd(1.0), _mm512_mul_pd(r, _mm512_set1_pd(exp2C1))),
        _mm512_mul_pd(
            r2, _mm512_add_pd(
                    _mm512_add_pd(_mm512_set1_pd(exp2C2), _mm512_mul_pd(r, _mm512_set1_pd(exp2C3))),
                    _mm512_mul_pd(r2, _mm512_add_pd(_mm512_add_pd(_mm512_set1_pd(exp2C4),
                                                                  _mm512_mul_pd(r, _mm512_set1_pd(exp2C5))),
                                                    _mm512_mul_pd(r2, _mm512_set1_pd(exp2C6)))))));
    return _mm512_cvtpd_ps(_mm512_mul_pd(scale, p));
}

// Curve positions of sixteen levels, as positions8.
AVX512_TARGET inline bool positions16(const float* levels, float* positions)
{
    using namespace portable::detail;
    const __m512 floor = _mm512_set1_ps(1e-9f);
    __m512 level = _mm512_loadu_ps(levels);
    level = _mm512_mask_blend_ps(_mm512_cmp_ps_mask(level, floor, _CMP_GT_OQ), floor, level);
    const __m512i ix = _mm512_castps_si512(level);
    const __m512i tmp = _mm512_sub_epi32(ix, _mm512_set1_epi32(static_cast<int>(log2Offset)));
    const __m512i index =
        _mm512_and_si512(_mm512_srli_epi32(tmp, 23 - log2TableBits), _mm512_set1_epi32(log2TableSize - 1));
    const __m512i k = _mm512_srai_epi32(tmp, 23);
    const __m512i iz =
        _mm512_sub_epi32(ix, _mm512_and_si512(tmp, _mm512_set1_epi32(static_cast<int>(0xff800000u))));
    const __m512 z = _mm512_castsi512_ps(iz);
    const __m512 reciprocals = reciprocalCentres(index);
    const __m256 lgLow = log2Oct(_mm512_castps512_ps256(z), _mm512_castsi512_si256(k),
                                 _mm512_castsi512_si256(index), _mm512_castps512_ps256(reciprocals));
    const __m256 lgHigh = log2Oct(_mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(z), 1)),
                                  _mm512_extracti64x4_epi64(k, 1), _mm512_extracti64x4_epi64(index, 1),
                                  _mm256_castpd_ps(_mm512_extractf64x4_pd(_mm512_castps_pd(reciprocals), 1)));
    const __m512 lg = joinHalves(lgLow, lgHigh);
    const __m512 x =
        _mm512_add_ps(_mm512_sub_ps(_mm512_mul_ps(lg, _mm512_set1_ps(6.0206f)), _mm512_set1_ps(3.0103f)),
                      _mm512_set1_ps(80.0f));
    _mm512_storeu_ps(positions, x);
    return _mm512_cmp_ps_mask(level, _mm512_set1_ps(std::numeric_limits<float>::infinity()), _CMP_EQ_OQ) == 0;
}

// Curve entries n of a curve held in six registers of sixteen.
AVX512_TARGET inline __m512 curveEntries(const __m512* t, __m512i n)
{
    const __m512 below32 = _mm512_permutex2var_ps(t[0], n, t[1]);
    const __m512 below64 = _mm512_permutex2var_ps(t[2], n, t[3]);
    const __m512 from64 = _mm512_permutex2var_ps(t[4], n, t[5]);
    const __m512 lowHalf =
        _mm512_mask_blend_ps(_mm512_cmpge_epi32_mask(n, _mm512_set1_epi32(32)), below32, below64);
    return _mm512_mask_blend_ps(_mm512_cmpge_epi32_mask(n, _mm512_set1_epi32(64)), lowHalf, from64);
}

// The curve's dB at sixteen positions, scaled for exp2, as scaledGains8. The curve's 93 entries
// sit in six registers (the last one loaded under a mask, so nothing past the curve is read) and
// are read with two-register permutes.
AVX512_TARGET inline bool scaledGains16(const float* curve, const float* positions, float* scaled)
{
    const __m512 x = _mm512_loadu_ps(positions);
    const __mmask16 positive = _mm512_cmp_ps_mask(x, _mm512_setzero_ps(), _CMP_GT_OQ);
    __m512i i = _mm512_cvttps_epi32(x);
    const __mmask16 belowLast =
        _mm512_cmp_ps_mask(x, _mm512_set1_ps(static_cast<float>(zuz::curveSize - 2)), _CMP_LT_OQ);
    i = _mm512_mask_blend_epi32(belowLast, _mm512_set1_epi32(zuz::curveSize - 2), i);
    i = _mm512_maskz_mov_epi32(positive, i);
    static_assert(zuz::curveSize > 80 && zuz::curveSize <= 96, "six registers of sixteen entries");
    const __m512 t[6] = {
        _mm512_loadu_ps(curve),
        _mm512_loadu_ps(curve + 16),
        _mm512_loadu_ps(curve + 32),
        _mm512_loadu_ps(curve + 48),
        _mm512_loadu_ps(curve + 64),
        _mm512_maskz_loadu_ps(static_cast<__mmask16>((1u << (zuz::curveSize - 80)) - 1), curve + 80)};
    const __m512 c0 = curveEntries(t, i);
    const __m512 c1 = curveEntries(t, _mm512_add_epi32(i, _mm512_set1_epi32(1)));
    const __m512 interpolated =
        _mm512_add_ps(c0, _mm512_mul_ps(_mm512_sub_ps(c1, c0), _mm512_sub_ps(x, _mm512_cvtepi32_ps(i))));
    const __m512 db = _mm512_mask_blend_ps(positive, _mm512_set1_ps(curve[0]), interpolated);
    const __m512 e = _mm512_mul_ps(db, _mm512_set1_ps(0.1660964f));
    _mm512_storeu_ps(scaled, e);
    const __mmask16 inRange = _mm512_cmp_ps_mask(e, _mm512_set1_ps(128.0f), _CMP_LT_OQ) &
                              _mm512_cmp_ps_mask(e, _mm512_set1_ps(-150.0f), _CMP_GT_OQ);
    return inRange == 0xffff;
}

// exp2 of sixteen scaled gains.
AVX512_TARGET inline void exp2Sixteen(const float* scaled, float* gains)
{
    const __m256 low = exp2Oct(_mm256_loadu_ps(scaled));
    const __m256 high = exp2Oct(_mm256_loadu_ps(scaled + 8));
    _mm512_storeu_ps(gains, joinHalves(low, high));
}

} // namespace

// Sixteen gains at a time with 512-bit lanes: curveGains4's operations in the same order.
AVX512_TARGET __attribute__((flatten)) void curveGainsAvx512(const float* curve, const float* levels,
                                                             float* gains, int count)
{
    int i = runPasses<16, repeats16, positions16, scaledGains16, exp2Sixteen>(curve, levels, gains, count);
    for (; i + 4 <= count; i += 4)
        curveGains4(curve, levels + i, gains + i);
    scalarGains(curve, levels, gains, i, count);
}

// Eight gains at a time with 256-bit lanes: curveGains4's operations in the same order.
AVX2_TARGET void curveGainsAvx2(const float* curve, const float* levels, float* gains, int count)
{
    int i = runPasses<8, repeats8, positions8, scaledGains8, exp2Eight>(curve, levels, gains, count);
    for (; i + 4 <= count; i += 4)
        curveGains4(curve, levels + i, gains + i);
    scalarGains(curve, levels, gains, i, count);
}

// Four gains per step, in the same three passes as the AVX2 path.
void curveGainsSse2(const float* curve, const float* levels, float* gains, int count)
{
    const int done = runPasses<4, repeats4, positions4, scaledGains4, exp2Four>(curve, levels, gains, count);
    scalarGains(curve, levels, gains, done, count);
}

CurveGainsFunction bestCurveGains()
{
    static const CurveGainsFunction best = processorHasAvx512() ? curveGainsAvx512
                                           : processorHasAvx2() ? curveGainsAvx2
                                                                : curveGainsSse2;
    return best;
}

} // namespace tonic
