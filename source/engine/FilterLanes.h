#pragma once

// The filter sections in SIMD lanes, both channels side by side (they do identical operations, and
// lane arithmetic rounds exactly like the scalar instructions): the state-variable and one-pole
// sections, and moving their state between the sections and the lanes.

#include "FilterSections.h"

#include <emmintrin.h>

namespace tonic::lanes
{

// Lanes: [left, right, left, right]. A filter step over four lanes runs two different sections,
// one in lanes 0-1 and one in lanes 2-3, with shared coefficients.
struct SvfLanes
{
    __m128 k, a1, a2, a3, ic1, ic2;

    // Advances the sections and returns the low-pass output; the high-pass output goes to `hp`.
    // (2 x v is computed as v + v: the same float, from a shorter instruction.)
    inline __m128 advance(__m128 x, __m128& hp)
    {
        const __m128 d = _mm_sub_ps(x, ic2);
        const __m128 bp = _mm_add_ps(_mm_mul_ps(a1, ic1), _mm_mul_ps(a2, d));
        const __m128 lp = _mm_add_ps(_mm_add_ps(ic2, _mm_mul_ps(a2, ic1)), _mm_mul_ps(a3, d));
        ic1 = _mm_sub_ps(_mm_add_ps(bp, bp), ic1);
        ic2 = _mm_sub_ps(_mm_add_ps(lp, lp), ic2);
        hp = _mm_sub_ps(_mm_sub_ps(x, _mm_mul_ps(k, bp)), lp);
        return lp;
    }

    // lanes 0-1 take the low-pass output, lanes 2-3 the high-pass output
    inline __m128 tick(__m128 x, __m128 highMask)
    {
        __m128 hp;
        const __m128 lp = advance(x, hp);
        return _mm_or_ps(_mm_andnot_ps(highMask, lp), _mm_and_ps(highMask, hp));
    }

    // every lane takes the high-pass output
    inline __m128 tickHigh(__m128 x)
    {
        __m128 hp;
        advance(x, hp);
        return hp;
    }

    // As tick, but lanes outside `valid` keep their state (pipeline fill and drain).
    inline __m128 tick(__m128 x, __m128 highMask, __m128 valid)
    {
        const __m128 oldIc1 = ic1, oldIc2 = ic2;
        const __m128 y = tick(x, highMask);
        ic1 = _mm_or_ps(_mm_and_ps(valid, ic1), _mm_andnot_ps(valid, oldIc1));
        ic2 = _mm_or_ps(_mm_and_ps(valid, ic2), _mm_andnot_ps(valid, oldIc2));
        return y;
    }
};

struct OnePoleLanes
{
    __m128 g, s;
    inline __m128 lowPass(__m128 x)
    {
        const __m128 v = _mm_mul_ps(_mm_sub_ps(x, s), g);
        const __m128 y = _mm_add_ps(v, s);
        s = _mm_add_ps(y, v);
        return y;
    }
    inline __m128 lowPass(__m128 x, __m128 valid)
    {
        const __m128 old = s;
        const __m128 y = lowPass(x);
        s = _mm_or_ps(_mm_and_ps(valid, s), _mm_andnot_ps(valid, old));
        return y;
    }
};

// Gathers the state of two sections into lanes: `a` into lanes 0-1 (left, right), `b` into 2-3.
inline SvfLanes loadSvf(const SvfSection& aL, const SvfSection& aR, const SvfSection& bL,
                        const SvfSection& bR)
{
    return {_mm_setr_ps(aL.k, aR.k, bL.k, bR.k),         _mm_setr_ps(aL.a1, aR.a1, bL.a1, bR.a1),
            _mm_setr_ps(aL.a2, aR.a2, bL.a2, bR.a2),     _mm_setr_ps(aL.a3, aR.a3, bL.a3, bR.a3),
            _mm_setr_ps(aL.ic1, aR.ic1, bL.ic1, bR.ic1), _mm_setr_ps(aL.ic2, aR.ic2, bL.ic2, bR.ic2)};
}

inline void storeSvf(const SvfLanes& v, SvfSection& aL, SvfSection& aR, SvfSection& bL, SvfSection& bR)
{
    alignas(16) float ic1[4], ic2[4];
    _mm_store_ps(ic1, v.ic1);
    _mm_store_ps(ic2, v.ic2);
    aL.ic1 = ic1[0], aR.ic1 = ic1[1], bL.ic1 = ic1[2], bR.ic1 = ic1[3];
    aL.ic2 = ic2[0], aR.ic2 = ic2[1], bL.ic2 = ic2[2], bR.ic2 = ic2[3];
}

inline OnePoleLanes loadOnePole(const OnePoleSection& aL, const OnePoleSection& aR, const OnePoleSection& bL,
                                const OnePoleSection& bR)
{
    return {_mm_setr_ps(aL.g, aR.g, bL.g, bR.g), _mm_setr_ps(aL.s, aR.s, bL.s, bR.s)};
}

inline void storeOnePole(const OnePoleLanes& v, OnePoleSection& aL, OnePoleSection& aR, OnePoleSection& bL,
                         OnePoleSection& bR)
{
    alignas(16) float s[4];
    _mm_store_ps(s, v.s);
    aL.s = s[0], aR.s = s[1], bL.s = s[2], bR.s = s[3];
}

} // namespace tonic::lanes
