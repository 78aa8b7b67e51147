#pragma once

// The level detector of every dynamic stage: a sliding-window peak followed by a one-pole attack
// that can aim beyond the peak, a hold, and a two-stage release.

#include "ZuzMode.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <emmintrin.h>
#include <vector>
#include <xmmintrin.h>

namespace tonic
{

// Maximum of the last `window` inputs, as a monotonic queue in a power-of-two ring.
struct SlidingMax
{
    std::vector<float> values; // grow-only storage: resizing to a held length never allocates
    std::vector<int32_t> stamps;
    int32_t head = 0;
    int32_t tail = 0;
    int32_t mask = 0;
    int32_t now = 0;
    int32_t window = 1;

    static constexpr int32_t rebaseAt = 1 << 30;
    static constexpr int32_t rebaseBy = 1 << 29;

    float push(float x)
    {
        while (head != tail && x >= values[static_cast<std::size_t>((tail - 1) & mask)])
            tail = (tail - 1) & mask;
        values[static_cast<std::size_t>(tail)] = x;
        stamps[static_cast<std::size_t>(tail)] = now;
        tail = (tail + 1) & mask;
        while (now - stamps[static_cast<std::size_t>(head)] >= window)
            head = (head + 1) & mask;
        const float result = values[static_cast<std::size_t>(head)];
        if (now++ >= rebaseAt)
            rebase();
        return result;
    }

private:
    // Keeps the sample counter from overflowing; the queue's order and window are unchanged.
    void rebase();
};

// The same window maximum for non-negative inputs, computed block-wise without a queue: time is
// cut into segments of `window` samples, and the window at any sample is the tail of the previous
// segment (its suffix maxima, computed once when that segment ends) plus the running maximum of
// the current one. No data-dependent branches, so it suits the optimised chain. A fresh history
// is all zeros, which for non-negative inputs equals an empty queue.
struct SegmentMax
{
    std::vector<float> current; // inputs of the running segment; grow-only like the queue's ring
    std::vector<float> suffix;  // suffix[j]: maximum of the previous segment from j on; suffix[window] = 0
    int32_t window = 1;
    int32_t position = 0;
    float running = 0.0f;

    void prepare(int32_t newWindow);
    void reset();

    // The instruction sets the scans run in; every one gives the same maxima.
    enum class Lanes : uint8_t
    {
        sse2,
        avx2,
        avx512
    };
    static Lanes widestLanes();  // the widest this processor runs
    Lanes lanes = widestLanes(); // a test may choose a narrower one

    // out[i * stride] = maximum of the last `window` inputs up to in[i]. The running maximum is a
    // prefix scan four samples at a time (inputs are non-negative, so the zeros shifted in change
    // nothing), which keeps the serial dependency to one step per four samples.
    void process(const float* in, float* out, int stride, int numSamples)
    {
        float* const seg = current.data();
        const float* const tail = suffix.data();
        for (int i = 0; i < numSamples;)
        {
            const int run = std::min(numSamples - i, window - position);
            __m128 r = _mm_set1_ps(running);
            int k = 0;
            if (stride == 1 && lanes == Lanes::avx512)
                k = processSixteens(in + i, out + i, run, r);
            else if (stride == 1 && lanes == Lanes::avx2)
                k = processEights(in + i, out + i, run, r);
            for (; k + 4 <= run; k += 4)
            {
                __m128 v = _mm_loadu_ps(in + i + k);
                _mm_storeu_ps(seg + position + k, v);
                v = _mm_max_ps(v, _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(v), 4)));
                v = _mm_max_ps(v, _mm_castsi128_ps(_mm_slli_si128(_mm_castps_si128(v), 8)));
                v = _mm_max_ps(v, r);
                const __m128 o = _mm_max_ps(_mm_loadu_ps(tail + position + k + 1), v);
                if (stride == 1)
                    _mm_storeu_ps(out + i + k, o);
                else
                {
                    alignas(16) float values[4];
                    _mm_store_ps(values, o);
                    for (int n = 0; n < 4; ++n)
                        out[(i + k + n) * stride] = values[n];
                }
                r = _mm_shuffle_ps(v, v, _MM_SHUFFLE(3, 3, 3, 3));
            }
            float last = _mm_cvtss_f32(r);
            for (; k < run; ++k)
            {
                const float x = in[i + k];
                seg[position + k] = x;
                last = last < x ? x : last;
                const float older = tail[position + k + 1];
                out[(i + k) * stride] = older < last ? last : older;
            }
            running = last;
            position += run;
            i += run;
            if (position == window)
                closeSegment();
        }
    }

private:
    // The whole groups of eight of a run (stride 1) in 256-bit lanes; returns how many samples
    // were done and leaves the running maximum in r.
    int processEights(const float* in, float* out, int run, __m128& r);
    int processSixteens(const float* in, float* out, int run, __m128& r); // the same in 512-bit lanes
    void closeSegment();
};

struct StageEnvelope
{
    SlidingMax peak;
    float level = 0.0f;
    float releaseLevel = 0.0f;
    float attackCoef = 0.0f;
    float releaseCoef = 0.0f;
    float smoothCoef = 0.0f;
    int32_t holdSamples = 0;
    int32_t holdCount = 0;
    float overshoot = 0.0f;
    float attackBase = 0.0f;
    bool inAttack = false;

    void prepare(const zuz::Envelope& envelope, double sampleRate);
    void reset();

    float process(float x) { return fromPeak(peak.push(x)); }

    // The level after one sample whose window maximum p was found elsewhere (a SegmentMax of
    // peak.window samples gives the same maxima for non-negative inputs).
    float fromPeak(float p)
    {
        if (p > level)
        {
            if (!inAttack)
            {
                inAttack = true;
                attackBase = level;
            }
            const float target = p + (p - attackBase) * overshoot;
            level = target + (level - target) * attackCoef;
            releaseLevel = level;
            holdCount = 0;
        }
        else
        {
            inAttack = false;
            if (holdCount < holdSamples)
                ++holdCount;
            else
            {
                releaseLevel = p + (releaseLevel - p) * releaseCoef;
                level = smoothCoef > 0.0f ? releaseLevel + (level - releaseLevel) * smoothCoef : releaseLevel;
            }
        }
        return level;
    }
};

// Milliseconds to samples, to the nearest integer with halves away from zero.
int32_t msToSamples(float ms, double sampleRate);

} // namespace tonic
