/*
 * Shapes one channel block by block. A four-tap emphasis filter writes each input's emphasised
 * value into scratch, and the curve's stepMeans turns consecutive emphasised values into the
 * block's outputs. Three past inputs and the last emphasised value carry across calls, so blocks
 * of any length chain on, and reset clears them. The emphasis runs sixteen at a time with AVX-512
 * when the lanes allow, then four at a time with SSE2, then one at a time.
 */
#include "AntiderivativeShapers.h"

#include "ShaperCurve.h"

#include <algorithm>
#include <immintrin.h>

namespace tonic
{

namespace
{
constexpr float emphasisOuter = AntiderivativeShaper::emphasisOuter;
constexpr float emphasisInner = AntiderivativeShaper::emphasisInner;

// The step shapers' emphasis: the same sums as emphasisAvx, kept in single precision. One load
// per sixteen inputs: the older inputs come from the register before it.
__attribute__((target("avx512f"))) int emphasisFloatAvx512(const float* x, float* e, int n)
{
    // A return of 0 leaves every sample to the caller.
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
        // Shifting before:now right by 15, 14 or 13 lanes puts x[i + k - 1], x[i + k - 2] and x[i
        // + k - 3] in lane k.
        const __m512 back1 = _mm512_castsi512_ps(_mm512_alignr_epi32(nowBits, beforeBits, 15));
        const __m512 back2 = _mm512_castsi512_ps(_mm512_alignr_epi32(nowBits, beforeBits, 14));
        const __m512 back3 = _mm512_castsi512_ps(_mm512_alignr_epi32(nowBits, beforeBits, 13));
        _mm512_storeu_ps(e + i, _mm512_add_ps(_mm512_mul_ps(outer, _mm512_add_ps(now, back3)),
                                              _mm512_mul_ps(inner, _mm512_add_ps(back1, back2))));
        before = now;
    }
    // i is a multiple of sixteen, at most n.
    return i;
}

// Reads x[i - 3], so the pointer needs three valid inputs before it.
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
} // namespace

void ShaperScratch::prepare(int maxSamples)
{
    // There is one entry more than samples because e[0] holds the previous block's last emphasised
    // value; a maxSamples of 0 or less still gives two entries.
    emphasis.assign(static_cast<size_t>(std::max(maxSamples, 1)) + 1, 0.0f);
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
    // i counts inputs, and e runs one ahead of x: x[i] goes to e[i + 1].
    int i = 3;
    if (lanes == ShaperLanes::avx512)
        i += emphasisFloatAvx512(x + 3, e + 4, n - 3);
    if (i < n)
        i += emphasisFloatSse2(x + i, e + i + 1, n - i);
    for (; i < n; ++i)
        e[i + 1] = emphasise(x[i], x[i - 1], x[i - 2], x[i - 3]);
    // This is taken while x still holds the inputs, before stepMeans; for n = 1 the history shifts
    // to {x[0], h0, h1}.
    history = n >= 3   ? std::array<float, 3>{x[n - 1], x[n - 2], x[n - 3]}
              : n == 2 ? std::array<float, 3>{x[1], x[0], h0}
                       : std::array<float, 3>{x[0], h0, h1};
    curve.stepMeans(e, x, n, lanes);
    // The newest emphasised value becomes e[0] of the next block.
    previous = e[n];
}

void AntiderivativeShaper::process(const ShaperCurve& curve, float* x, int n, ShaperScratch& scratch)
{
    if (n > 0)
        processSteps(curve, x, n, scratch.emphasis.data());
}

} // namespace tonic
