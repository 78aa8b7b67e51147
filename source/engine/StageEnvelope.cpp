#include "StageEnvelope.h"

#include "ProcessorFeatures.h"

#include <cmath>
#include <immintrin.h>

namespace tonic
{

void SlidingMax::rebase()
{
    for (int32_t i = head; i != tail; i = (i + 1) & mask)
        stamps[static_cast<std::size_t>(i)] -= rebaseBy;
    now -= rebaseBy;
}

void SegmentMax::prepare(int32_t newWindow)
{
    window = newWindow < 1 ? 1 : newWindow;
    current.assign(static_cast<std::size_t>(window), 0.0f); // zeroed: a fresh history
    suffix.assign(static_cast<std::size_t>(window) + 1, 0.0f);
    position = 0;
    running = 0.0f;
}

void SegmentMax::reset()
{
    std::fill(current.begin(), current.end(), 0.0f);
    std::fill(suffix.begin(), suffix.end(), 0.0f);
    position = 0;
    running = 0.0f;
}

SegmentMax::Lanes SegmentMax::widestLanes()
{
    static const Lanes widest = processorHasAvx512() ? Lanes::avx512
                                : processorHasAvx2() ? Lanes::avx2
                                                     : Lanes::sse2;
    return widest;
}

namespace
{
#define TONIC_AVX2 __attribute__((target("avx2")))

// Each lane's maximum with every lane below it (a prefix scan; inputs are non-negative, so the
// zeros shifted in change nothing).
TONIC_AVX2 inline __m256 prefixMax8(__m256 v)
{
    v = _mm256_max_ps(v, _mm256_castsi256_ps(_mm256_slli_si256(_mm256_castps_si256(v), 4)));
    v = _mm256_max_ps(v, _mm256_castsi256_ps(_mm256_slli_si256(_mm256_castps_si256(v), 8)));
    const __m256 lowTop = _mm256_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3));
    return _mm256_max_ps(v, _mm256_permute2f128_ps(lowTop, lowTop, 0x08)); // low half: zeros
}

// Each lane's maximum with every lane above it.
TONIC_AVX2 inline __m256 suffixMax8(__m256 v)
{
    v = _mm256_max_ps(v, _mm256_castsi256_ps(_mm256_srli_si256(_mm256_castps_si256(v), 4)));
    v = _mm256_max_ps(v, _mm256_castsi256_ps(_mm256_srli_si256(_mm256_castps_si256(v), 8)));
    const __m256 highBottom = _mm256_shuffle_ps(v, v, _MM_SHUFFLE(0, 0, 0, 0));
    return _mm256_max_ps(v, _mm256_permute2f128_ps(highBottom, highBottom, 0x81)); // high half: zeros
}
#define TONIC_AVX512 __attribute__((target("avx2,avx512f,avx512vl")))

// Lane i takes lane i - lanes, zeros below.
template <int lanes>
TONIC_AVX512 inline __m512 shiftUp(__m512 v)
{
    return _mm512_castsi512_ps(
        _mm512_alignr_epi32(_mm512_castps_si512(v), _mm512_setzero_si512(), 16 - lanes));
}

// Lane i takes lane i + lanes, zeros above.
template <int lanes>
TONIC_AVX512 inline __m512 shiftDown(__m512 v)
{
    return _mm512_castsi512_ps(_mm512_alignr_epi32(_mm512_setzero_si512(), _mm512_castps_si512(v), lanes));
}

// prefixMax8 over sixteen lanes.
TONIC_AVX512 inline __m512 prefixMax16(__m512 v)
{
    v = _mm512_max_ps(v, shiftUp<1>(v));
    v = _mm512_max_ps(v, shiftUp<2>(v));
    v = _mm512_max_ps(v, shiftUp<4>(v));
    return _mm512_max_ps(v, shiftUp<8>(v));
}

// suffixMax8 over sixteen lanes.
TONIC_AVX512 inline __m512 suffixMax16(__m512 v)
{
    v = _mm512_max_ps(v, shiftDown<1>(v));
    v = _mm512_max_ps(v, shiftDown<2>(v));
    v = _mm512_max_ps(v, shiftDown<4>(v));
    return _mm512_max_ps(v, shiftDown<8>(v));
}
} // namespace

// The carried maximum only meets each group's total, one max per eight samples, so the serial
// chain is short and the scans of successive groups overlap.
TONIC_AVX2 int SegmentMax::processEights(const float* in, float* out, int run, __m128& r)
{
    float* const seg = current.data() + position;
    const float* const tail = suffix.data() + position + 1;
    __m256 carry = _mm256_set1_ps(_mm_cvtss_f32(r));
    int k = 0;
    for (; k + 8 <= run; k += 8)
    {
        const __m256 x = _mm256_loadu_ps(in + k);
        _mm256_storeu_ps(seg + k, x);
        const __m256 v = prefixMax8(x);
        _mm256_storeu_ps(out + k, _mm256_max_ps(_mm256_loadu_ps(tail + k), _mm256_max_ps(v, carry)));
        carry = _mm256_max_ps(carry, _mm256_permutevar8x32_ps(v, _mm256_set1_epi32(7)));
    }
    r = _mm256_castps256_ps128(carry);
    return k;
}

// processEights sixteen samples at a time, with half the shuffles per sample, and the run's last
// few samples too.
TONIC_AVX512 int SegmentMax::processSixteens(const float* in, float* out, int run, __m128& r)
{
    float* const seg = current.data() + position;
    const float* const tail = suffix.data() + position + 1;
    __m512 carry = _mm512_set1_ps(_mm_cvtss_f32(r));
    int k = 0;
    for (; k + 16 <= run; k += 16)
    {
        const __m512 x = _mm512_loadu_ps(in + k);
        _mm512_storeu_ps(seg + k, x);
        const __m512 v = prefixMax16(x);
        _mm512_storeu_ps(out + k, _mm512_max_ps(_mm512_loadu_ps(tail + k), _mm512_max_ps(v, carry)));
        carry = _mm512_max_ps(carry, _mm512_permutexvar_ps(_mm512_set1_epi32(15), v));
    }
    if (k < run) // the last few, under a mask (the zeros loaded past them change no maximum)
    {
        const int rest = run - k;
        const auto valid = static_cast<__mmask16>((1u << rest) - 1);
        const __m512 x = _mm512_maskz_loadu_ps(valid, in + k);
        _mm512_mask_storeu_ps(seg + k, valid, x);
        const __m512 v = prefixMax16(x);
        _mm512_mask_storeu_ps(out + k, valid,
                              _mm512_max_ps(_mm512_maskz_loadu_ps(valid, tail + k), _mm512_max_ps(v, carry)));
        carry = _mm512_max_ps(carry, _mm512_permutexvar_ps(_mm512_set1_epi32(rest - 1), v));
        k = run;
    }
    r = _mm512_castps512_ps128(carry);
    return k;
}

// closeEights sixteen samples at a time, and the segment's first few too.
TONIC_AVX512 static int32_t closeSixteens(const float* seg, float* out, int32_t j, __m128& carry)
{
    __m512 c = _mm512_set1_ps(_mm_cvtss_f32(carry));
    while (j >= 16)
    {
        j -= 16;
        const __m512 v = suffixMax16(_mm512_loadu_ps(seg + j));
        _mm512_storeu_ps(out + j, _mm512_max_ps(v, c));
        c = _mm512_max_ps(c, _mm512_broadcastss_ps(_mm512_castps512_ps128(v)));
    }
    if (j > 0) // the first few, under a mask
    {
        const auto valid = static_cast<__mmask16>((1u << j) - 1);
        const __m512 v = suffixMax16(_mm512_maskz_loadu_ps(valid, seg));
        _mm512_mask_storeu_ps(out, valid, _mm512_max_ps(v, c));
        c = _mm512_max_ps(c, _mm512_broadcastss_ps(_mm512_castps512_ps128(v)));
        j = 0;
    }
    carry = _mm512_castps512_ps128(c);
    return j;
}

// Suffix maxima from the top down: eight at a time where the processor has the lanes, then four
// at a time, each with the carry from the block above.
TONIC_AVX2 static int32_t closeEights(const float* seg, float* out, int32_t j, __m128& carry)
{
    __m256 c = _mm256_set1_ps(_mm_cvtss_f32(carry));
    while (j >= 8)
    {
        j -= 8;
        const __m256 v = suffixMax8(_mm256_loadu_ps(seg + j));
        _mm256_storeu_ps(out + j, _mm256_max_ps(v, c));
        c = _mm256_max_ps(c, _mm256_permutevar8x32_ps(v, _mm256_setzero_si256()));
    }
    carry = _mm256_castps256_ps128(c);
    return j;
}

void SegmentMax::closeSegment()
{
    float* const seg = current.data();
    float* const out = suffix.data();
    int32_t j = window;
    __m128 carry = _mm_setzero_ps();
    if (lanes == Lanes::avx512)
        j = closeSixteens(seg, out, j, carry);
    if (lanes != Lanes::sse2)
        j = closeEights(seg, out, j, carry);
    while (j >= 4)
    {
        j -= 4;
        __m128 v = _mm_loadu_ps(seg + j);
        v = _mm_max_ps(v, _mm_castsi128_ps(_mm_srli_si128(_mm_castps_si128(v), 4)));
        v = _mm_max_ps(v, _mm_castsi128_ps(_mm_srli_si128(_mm_castps_si128(v), 8)));
        v = _mm_max_ps(v, carry);
        _mm_storeu_ps(out + j, v);
        carry = _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 0, 0, 0));
    }
    float m = _mm_cvtss_f32(carry);
    while (j > 0)
    {
        --j;
        m = m < seg[j] ? seg[j] : m;
        out[j] = m;
    }
    position = 0;
    running = 0.0f;
}

int32_t msToSamples(float ms, double sampleRate)
{
    return static_cast<int32_t>(std::llround(static_cast<double>(ms) * 0.001 * sampleRate));
}

namespace
{
float onePoleCoefficient(float ms, double sampleRate)
{
    if (!(ms > 0.0f))
        return 0.0f;
    return static_cast<float>(std::exp(-1.0 / (static_cast<double>(ms) * 0.001 * sampleRate)));
}
} // namespace

void StageEnvelope::prepare(const zuz::Envelope& envelope, double sampleRate)
{
    const int32_t window = msToSamples(envelope.windowMs, sampleRate);
    peak.window = window < 2 ? 1 : window;

    int32_t length = 1;
    while (length < peak.window + 2)
        length <<= 1;
    peak.values.assign(static_cast<std::size_t>(length), 0.0f);
    peak.stamps.assign(static_cast<std::size_t>(length), 0);
    peak.mask = length - 1;

    attackCoef = onePoleCoefficient(envelope.attackMs, sampleRate);
    releaseCoef = onePoleCoefficient(envelope.releaseMs, sampleRate);
    smoothCoef = onePoleCoefficient(envelope.releaseSmoothMs, sampleRate);
    holdSamples = msToSamples(envelope.holdMs, sampleRate);
    overshoot = envelope.attackOvershoot;
    reset();
}

void StageEnvelope::reset()
{
    peak.now = 0;
    peak.head = 0;
    peak.tail = 0;
    level = 0.0f;
    releaseLevel = 0.0f;
    holdCount = 0;
    inAttack = false;
    attackBase = 0.0f;
}

} // namespace tonic
