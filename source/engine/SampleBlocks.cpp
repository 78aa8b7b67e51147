/*
 * Cleans and measures sample blocks with SSE2 vectors, handing the whole groups of eight
 * (sanitising) or 32 (peaks) to AVX2 loops when the processor has AVX2, and cross-fades stereo
 * outputs sixteen or four samples at a time. Each wide loop returns how far it got, and a narrower
 * vector loop and then a scalar loop finish the rest, so any count, including 0, is covered. The
 * AVX2 helpers fold their peaks into the caller's first SSE register, so the caller's final
 * reduction sees every lane. Each path choice is read into a function-local static on first call
 * and kept for the session.
 */
#include "SampleBlocks.h"

#include "ProcessorFeatures.h"

#include <algorithm>
#include <cmath>
#include <emmintrin.h>
#include <immintrin.h>
#include <limits>

namespace tonic::blocks
{

namespace
{
// The scalar form used for the last zero to three samples of sanitiseAndMeasure.
float sanitise(float x)
{
    // Checked first because std::clamp on a NaN would return the NaN, as both of its comparisons
    // are false.
    if (!std::isfinite(x))
        return 0.0f;
    return std::clamp(x, -sampleLimit, sampleLimit);
}

// Stores the register to an aligned array and takes the largest of its four lanes.
float largestLane(__m128 v)
{
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, v);
    return std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
}
} // namespace

// The whole groups of eight with 256-bit lanes, as the four-wide loop below; returns how many
// samples were done and raises peak to their largest magnitude.
static __attribute__((target("avx2"))) int sanitiseEights(float* x, int n, __m128& peak)
{
    const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    const __m256 infinity = _mm256_set1_ps(std::numeric_limits<float>::infinity());
    const __m256 low = _mm256_set1_ps(-sampleLimit), high = _mm256_set1_ps(sampleLimit);
    __m256 peaks[2] = {_mm256_setzero_ps(), _mm256_setzero_ps()};
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        // Groups alternate between two peak registers (i steps by 8), so one group's max need not
        // wait on the previous one's.
        __m256& p = peaks[(i >> 3) & 1];
        const __m256 v = _mm256_loadu_ps(x + i);
        // The ordered less-than is false for NaN and for either infinity, so those lanes are
        // masked to all-zero bits, that is +0.0.
        const __m256 finite = _mm256_cmp_ps(_mm256_and_ps(v, absMask), infinity, _CMP_LT_OQ);
        const __m256 kept = _mm256_and_ps(finite, v);
        const __m256 aboveHigh = _mm256_cmp_ps(kept, high, _CMP_GT_OQ);
        const __m256 belowLow = _mm256_cmp_ps(kept, low, _CMP_LT_OQ);
        // Picks high where above, low where below and the kept value elsewhere; one lane takes
        // exactly one of the three.
        const __m256 clean =
            _mm256_or_ps(_mm256_or_ps(_mm256_and_ps(aboveHigh, high), _mm256_and_ps(belowLow, low)),
                         _mm256_andnot_ps(_mm256_or_ps(aboveHigh, belowLow), kept));
        _mm256_storeu_ps(x + i, clean);
        p = _mm256_max_ps(p, _mm256_and_ps(clean, absMask));
    }
    const __m256 both = _mm256_max_ps(peaks[0], peaks[1]);
    peak = _mm_max_ps(peak, _mm_max_ps(_mm256_castps256_ps128(both), _mm256_extractf128_ps(both, 1)));
    return i;
}

float sanitiseAndMeasure(float* x, int n)
{
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 infinity = _mm_set1_ps(std::numeric_limits<float>::infinity());
    const __m128 low = _mm_set1_ps(-sampleLimit), high = _mm_set1_ps(sampleLimit);
    __m128 peaks[2] = {_mm_setzero_ps(), _mm_setzero_ps()}; // two running peaks, alternately
    // Read once on first call; processorHasAvx2 itself never changes its answer within a session.
    static const bool wide = processorHasAvx2();
    // Example: n = 11 on AVX2 hardware gives i = 8 here, the four-wide loop is skipped (12 > 11)
    // and the scalar loop takes the last three.
    int i = wide ? sanitiseEights(x, n, peaks[0]) : 0;
    for (; i + 4 <= n; i += 4)
    {
        __m128& peak = peaks[(i >> 2) & 1];
        const __m128 v = _mm_loadu_ps(x + i);
        const __m128 finite = _mm_cmplt_ps(_mm_and_ps(v, absMask), infinity);
        // Limits by selection, not by min/max: with denormals off, min/max would flush a
        // subnormal sample to zero, and a bypassed signal must come through bit for bit.
        const __m128 kept = _mm_and_ps(finite, v);
        const __m128 aboveHigh = _mm_cmpgt_ps(kept, high);
        const __m128 belowLow = _mm_cmplt_ps(kept, low);
        const __m128 clean = _mm_or_ps(_mm_or_ps(_mm_and_ps(aboveHigh, high), _mm_and_ps(belowLow, low)),
                                       _mm_andnot_ps(_mm_or_ps(aboveHigh, belowLow), kept));
        _mm_storeu_ps(x + i, clean);
        peak = _mm_max_ps(peak, _mm_and_ps(clean, absMask));
    }
    // The scalar tail continues from the vector peak, so the result covers every sample.
    float result = largestLane(_mm_max_ps(peaks[0], peaks[1]));
    for (; i < n; ++i)
    {
        x[i] = sanitise(x[i]);
        result = std::max(result, std::fabs(x[i]));
    }
    return result;
}

// The whole groups of 32 with 256-bit lanes and four running peaks; returns how many samples
// were done and raises peak to their largest magnitude (a NaN sample leaves it).
static __attribute__((target("avx2"))) int peakOfEights(const float* x, int n, __m128& peak)
{
    const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    __m256 p[4] = {_mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps(), _mm256_setzero_ps()};
    int i = 0;
    // Four independent running maxima per 32 samples keep the max instructions from waiting on
    // each other.
    for (; i + 32 <= n; i += 32)
        for (int k = 0; k < 4; ++k)
            p[k] = _mm256_max_ps(_mm256_and_ps(_mm256_loadu_ps(x + i + 8 * k), absMask), p[k]);
    const __m256 all = _mm256_max_ps(_mm256_max_ps(p[0], p[1]), _mm256_max_ps(p[2], p[3]));
    peak = _mm_max_ps(peak, _mm_max_ps(_mm256_castps256_ps128(all), _mm256_extractf128_ps(all, 1)));
    return i;
}

float peakOf(const float* x, int n)
{
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    // four running peaks, so that successive maxima do not wait on each other; a NaN sample
    // leaves its peak as it was
    __m128 peak[4] = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
    static const bool wide = processorHasAvx2();
    int i = wide ? peakOfEights(x, n, peak[0]) : 0;
    for (; i + 16 <= n; i += 16)
        for (int k = 0; k < 4; ++k)
            peak[k] = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(x + i + 4 * k), absMask), peak[k]);
    for (; i + 4 <= n; i += 4)
        peak[0] = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(x + i), absMask), peak[0]);
    float result = largestLane(_mm_max_ps(_mm_max_ps(peak[0], peak[1]), _mm_max_ps(peak[2], peak[3])));
    for (; i < n; ++i)
        result = std::max(result, std::fabs(x[i]));
    return result;
}

// Four samples per step with the per-sample arithmetic, then one at a time.
void crossFadeSse2(const float* oldL, const float* oldR, float* L, float* R, int n, int first, int fadeLength)
{
    const __m128 length = _mm_set1_ps(static_cast<float>(fadeLength));
    const __m128 one = _mm_set1_ps(1.0f), two = _mm_set1_ps(2.0f), three = _mm_set1_ps(3.0f);
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        // The four lanes' fade positions first + i through first + i + 3, as integers.
        const __m128i p = _mm_add_epi32(_mm_set1_epi32(first + i), _mm_setr_epi32(0, 1, 2, 3));
        // Lanes at position 0 or below get weight 0 through this mask; the others get min(position
        // / length, 1).
        const __m128 after = _mm_castsi128_ps(_mm_cmpgt_epi32(p, _mm_setzero_si128()));
        const __m128 g = _mm_and_ps(after, _mm_min_ps(_mm_div_ps(_mm_cvtepi32_ps(p), length), one));
        // Example: length 100, position 25 gives g = 0.25 and w = 0.0625 x 2.5 = 0.15625.
        const __m128 w = _mm_mul_ps(_mm_mul_ps(g, g), _mm_sub_ps(three, _mm_mul_ps(two, g)));
        const __m128 ol = _mm_loadu_ps(oldL + i), orr = _mm_loadu_ps(oldR + i);
        _mm_storeu_ps(L + i, _mm_add_ps(ol, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(L + i), ol), w)));
        _mm_storeu_ps(R + i, _mm_add_ps(orr, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(R + i), orr), w)));
    }
    for (; i < n; ++i)
    {
        const int p = first + i;
        // The same steps in the same order as the vector lanes, for the last zero to three
        // samples.
        const float g =
            p <= 0 ? 0.0f : std::min(1.0f, static_cast<float>(p) / static_cast<float>(fadeLength));
        const float w = g * g * (3.0f - 2.0f * g);
        L[i] = oldL[i] + (L[i] - oldL[i]) * w;
        R[i] = oldR[i] + (R[i] - oldR[i]) * w;
    }
}

// crossFadeSse2's arithmetic sixteen samples per step; the rest four-wide.
__attribute__((target("avx2,avx512f,avx512vl"))) void
crossFadeAvx512(const float* oldL, const float* oldR, float* L, float* R, int n, int first, int fadeLength)
{
    const __m512 length = _mm512_set1_ps(static_cast<float>(fadeLength));
    const __m512 one = _mm512_set1_ps(1.0f), two = _mm512_set1_ps(2.0f), three = _mm512_set1_ps(3.0f);
    const __m512i lanes = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
    int i = 0;
    for (; i + 16 <= n; i += 16)
    {
        const __m512i p = _mm512_add_epi32(_mm512_set1_epi32(first + i), lanes);
        // The mask marks lanes with a positive position; maskz_mov zeroes g in the others, as the
        // and does in the SSE2 path.
        const __mmask16 after = _mm512_cmpgt_epi32_mask(p, _mm512_setzero_si512());
        const __m512 g =
            _mm512_maskz_mov_ps(after, _mm512_min_ps(_mm512_div_ps(_mm512_cvtepi32_ps(p), length), one));
        const __m512 w = _mm512_mul_ps(_mm512_mul_ps(g, g), _mm512_sub_ps(three, _mm512_mul_ps(two, g)));
        const __m512 ol = _mm512_loadu_ps(oldL + i), orr = _mm512_loadu_ps(oldR + i);
        _mm512_storeu_ps(L + i,
                         _mm512_add_ps(ol, _mm512_mul_ps(_mm512_sub_ps(_mm512_loadu_ps(L + i), ol), w)));
        _mm512_storeu_ps(R + i,
                         _mm512_add_ps(orr, _mm512_mul_ps(_mm512_sub_ps(_mm512_loadu_ps(R + i), orr), w)));
    }
    // The remaining zero to fifteen samples go four-wide, with pointers and the fade position
    // advanced by i so the positions continue.
    crossFadeSse2(oldL + i, oldR + i, L + i, R + i, n - i, first + i, fadeLength);
}

CrossFadeFunction bestCrossFade()
{
    // Chosen once; callers may keep the returned pointer.
    static const CrossFadeFunction best = processorHasAvx512() ? crossFadeAvx512 : crossFadeSse2;
    return best;
}

} // namespace tonic::blocks
