/*
 * A soft clipper. A magnitude at or below kneeLow passes unchanged, one at or above kneeHigh
 * becomes 1, and one between them takes a cubic in t = (a - kneeLow) * kneeScale, all in double,
 * with the input's sign put back. process handles one sample. processBlock runs one of three block
 * paths, chosen once at load from the processor's features; each path handles whole groups and
 * hands its tail to the next narrower one, ending with process. Groups lying wholly at or below
 * clipLinearLimit are skipped, since the output there equals the input.
 */
#include "SoftClipper.h"

#include "ProcessorFeatures.h"

#include <cmath>
#include <immintrin.h>

namespace tonic
{

namespace
{
// Rounding to float may land above v; then the result steps one float toward zero, which is
// downward for a positive v, so the returned float never exceeds v.
float largestFloatAtOrBelow(double v)
{
    const float f = static_cast<float>(v);
    return static_cast<double>(f) <= v ? f : std::nextafter(f, 0.0f);
}

// Any float magnitude at or below this limit is also at or below kneeLow in double, so the float
// comparisons that skip groups agree with process()'s double test.
const float clipLinearLimit = largestFloatAtOrBelow(SoftClipper::kneeLow);

// Two samples of the clipper in double lanes: process()'s arithmetic, every knee branch computed
// and the sample's own branch selected.
void clipPair(float* x)
{
    const __m128d low = _mm_set1_pd(SoftClipper::kneeLow), high = _mm_set1_pd(SoftClipper::kneeHigh);
    const __m128 signBit = _mm_set1_ps(-0.0f);
    // One 64-bit load takes both floats, so x needs two readable and writable floats; the zeroed
    // upper lanes are computed but never stored.
    const __m128 v = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(x)));
    // Widening to double makes the cubic the same arithmetic process() uses, so each path gives
    // identical floats.
    const __m128d a = _mm_cvtps_pd(_mm_andnot_ps(signBit, v));
    const __m128d t = _mm_mul_pd(_mm_sub_pd(a, low), _mm_set1_pd(SoftClipper::kneeScale));
    const __m128d cubic = _mm_add_pd(
        _mm_mul_pd(_mm_add_pd(_mm_mul_pd(_mm_add_pd(_mm_mul_pd(_mm_set1_pd(SoftClipper::cubic3), t),
                                                    _mm_set1_pd(SoftClipper::cubic2)),
                                         t),
                              _mm_set1_pd(SoftClipper::cubic1)),
                   t),
        _mm_set1_pd(SoftClipper::cubic0));
    // The cubic is computed for every lane; the blends then pick a result with the at-or-below
    // test applied last, matching process()'s if order. A NaN fails both tests and stays NaN
    // through the cubic, as in process().
    const __m128d atOrBelow = _mm_cmple_pd(a, low);
    const __m128d atOrAbove = _mm_cmpge_pd(a, high);
    __m128d y = _mm_or_pd(_mm_and_pd(atOrAbove, _mm_set1_pd(1.0)), _mm_andnot_pd(atOrAbove, cubic));
    y = _mm_or_pd(_mm_and_pd(atOrBelow, a), _mm_andnot_pd(atOrBelow, y));
    const __m128 yf = _mm_cvtpd_ps(y);
    // The sign is copied bitwise from the input, like copysign, so -0 and negative inputs keep
    // their sign.
    const __m128 out = _mm_or_ps(_mm_andnot_ps(signBit, yf), _mm_and_ps(signBit, v));
    _mm_store_sd(reinterpret_cast<double*>(x), _mm_castps_pd(out));
}
// Four samples of the clipper in 256-bit double lanes: clipPair's arithmetic.
__attribute__((target("avx2"))) void clipQuad(float* x)
{
    const __m256d low = _mm256_set1_pd(SoftClipper::kneeLow), high = _mm256_set1_pd(SoftClipper::kneeHigh);
    const __m128 signBit = _mm_set1_ps(-0.0f);
    // An unaligned load of four floats; the whole group is rewritten even if some lanes are below
    // the knee, which leaves those lanes unchanged.
    const __m128 v = _mm_loadu_ps(x);
    const __m256d a = _mm256_cvtps_pd(_mm_andnot_ps(signBit, v));
    const __m256d t = _mm256_mul_pd(_mm256_sub_pd(a, low), _mm256_set1_pd(SoftClipper::kneeScale));
    const __m256d cubic = _mm256_add_pd(
        _mm256_mul_pd(
            _mm256_add_pd(_mm256_mul_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_set1_pd(SoftClipper::cubic3), t),
                                                      _mm256_set1_pd(SoftClipper::cubic2)),
                                        t),
                          _mm256_set1_pd(SoftClipper::cubic1)),
            t),
        _mm256_set1_pd(SoftClipper::cubic0));
    const __m256d atOrBelow = _mm256_cmp_pd(a, low, _CMP_LE_OQ);
    const __m256d atOrAbove = _mm256_cmp_pd(a, high, _CMP_GE_OQ);
    __m256d y = _mm256_blendv_pd(cubic, _mm256_set1_pd(1.0), atOrAbove);
    y = _mm256_blendv_pd(y, a, atOrBelow);
    const __m128 yf = _mm256_cvtpd_ps(y);
    _mm_storeu_ps(x, _mm_or_ps(_mm_andnot_ps(signBit, yf), _mm_and_ps(signBit, v)));
}

// Eight samples of the clipper in 512-bit double lanes: clipPair's arithmetic.
__attribute__((target("avx512f,avx512vl,avx512dq"))) void clipEight(float* x)
{
    const __m512d low = _mm512_set1_pd(SoftClipper::kneeLow), high = _mm512_set1_pd(SoftClipper::kneeHigh);
    const __m256 signBit = _mm256_set1_ps(-0.0f);
    const __m256 v = _mm256_loadu_ps(x);
    const __m512d a = _mm512_cvtps_pd(_mm256_andnot_ps(signBit, v));
    const __m512d t = _mm512_mul_pd(_mm512_sub_pd(a, low), _mm512_set1_pd(SoftClipper::kneeScale));
    const __m512d cubic = _mm512_add_pd(
        _mm512_mul_pd(
            _mm512_add_pd(_mm512_mul_pd(_mm512_add_pd(_mm512_mul_pd(_mm512_set1_pd(SoftClipper::cubic3), t),
                                                      _mm512_set1_pd(SoftClipper::cubic2)),
                                        t),
                          _mm512_set1_pd(SoftClipper::cubic1)),
            t),
        _mm512_set1_pd(SoftClipper::cubic0));
    const __mmask8 atOrBelow = _mm512_cmp_pd_mask(a, low, _CMP_LE_OQ);
    const __mmask8 atOrAbove = _mm512_cmp_pd_mask(a, high, _CMP_GE_OQ);
    __m512d y = _mm512_mask_blend_pd(atOrAbove, cubic, _mm512_set1_pd(1.0));
    y = _mm512_mask_blend_pd(atOrBelow, y, a);
    const __m256 yf = _mm512_cvtpd_ps(y);
    _mm256_storeu_ps(x, _mm256_or_ps(_mm256_andnot_ps(signBit, yf), _mm256_and_ps(signBit, v)));
}

// Holds the widest instruction set the block paths may use.
enum class ClipPath
{
    sse2,
    avx2,
    avx512
};

// Decided when the library loads, so that the audio thread never meets a first-use guard.
const ClipPath clipPath = processorHasAvx512() ? ClipPath::avx512
                          : processorHasAvx2() ? ClipPath::avx2
                                               : ClipPath::sse2;
} // namespace

float SoftClipper::linearLimit()
{
    return clipLinearLimit;
}

float SoftClipper::process(float x)
{
    const double a = std::fabs(static_cast<double>(x));
    double y;
    // The same comparisons as the lane paths; a NaN magnitude falls through to the cubic.
    if (a <= kneeLow)
        y = a;
    else if (a >= kneeHigh)
        y = 1.0;
    else
    {
        const double t = (a - kneeLow) * kneeScale;
        y = ((cubic3 * t + cubic2) * t + cubic1) * t + cubic0;
    }
    // Narrowing happens before copysign, so a sign of -0 is kept.
    return std::copysign(static_cast<float>(y), x);
}

void SoftClipper::processBlock(float* x, int n)
{
    switch (clipPath)
    {
    case ClipPath::avx512:
        processBlockAvx512(x, n);
        break;
    case ClipPath::avx2:
        processBlockAvx2(x, n);
        break;
    case ClipPath::sse2:
        processBlockSse2(x, n);
        break;
    }
}

// Eight samples per step, as processBlockAvx2; the tail takes the four-wide steps.
__attribute__((target("avx512f,avx512vl,avx512dq"))) void SoftClipper::processBlockAvx512(float* x, int n)
{
    const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    const __m256 below = _mm256_set1_ps(clipLinearLimit);
    int i = 0;
    // A group of eight is clipped whole unless all eight lanes (mask 0xff) are at or below the
    // limit.
    for (; i + 8 <= n; i += 8)
        if (_mm256_movemask_ps(
                _mm256_cmp_ps(_mm256_and_ps(_mm256_loadu_ps(x + i), absMask), below, _CMP_LE_OQ)) != 0xff)
            clipEight(x + i);
    // The zero to seven leftover samples go through the four-wide path, which passes its own
    // remainder on to SSE2.
    processBlockAvx2(x + i, n - i);
}

// Four samples per step, with every branch computed and the sample's own branch selected;
// groups of four below the knee are skipped.
__attribute__((target("avx2"))) void SoftClipper::processBlockAvx2(float* x, int n)
{
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 below = _mm_set1_ps(clipLinearLimit);
    int i = 0;
    for (; i + 4 <= n; i += 4)
        if (_mm_movemask_ps(_mm_cmple_ps(_mm_and_ps(_mm_loadu_ps(x + i), absMask), below)) != 0xf)
            clipQuad(x + i);
    // The zero to three leftover samples go on to the SSE2 path.
    processBlockSse2(x + i, n - i);
}

// Two samples per step, with every branch computed and the sample's own branch selected.
void SoftClipper::processBlockSse2(float* x, int n)
{
    // Below the knee the clipper returns its input unchanged: whole groups of four there are
    // skipped.
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 below = _mm_set1_ps(clipLinearLimit);
    int i = 0;
    while (i + 4 <= n)
    {
        // A mask of 0xf means all four lanes are at or below the limit and already equal their
        // output.
        if (_mm_movemask_ps(_mm_cmple_ps(_mm_and_ps(_mm_loadu_ps(x + i), absMask), below)) == 0xf)
        {
            i += 4;
            continue;
        }
        clipPair(x + i);
        clipPair(x + i + 2);
        i += 4;
    }
    // After the groups of four, two or three samples remain at most: one pair, then possibly one
    // single sample.
    for (; i + 2 <= n; i += 2)
        clipPair(x + i);
    // Without this loop an odd final sample would be left unclipped.
    for (; i < n; ++i)
        x[i] = process(x[i]);
}

} // namespace tonic
