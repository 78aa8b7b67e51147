#include "StageEnvelope.h"

#include <cmath>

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

// Suffix maxima from the top down, four at a time with the carry from the block above.
void SegmentMax::closeSegment()
{
    float* const seg = current.data();
    float* const out = suffix.data();
    int32_t j = window;
    __m128 carry = _mm_setzero_ps();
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
