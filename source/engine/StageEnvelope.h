#pragma once

// The level detector of every dynamic stage: a sliding-window peak followed by a one-pole attack
// that can aim beyond the peak, a hold, and a two-stage release.

#include "ZuzMode.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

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

    // out[i * stride] = maximum of the last `window` inputs up to in[i].
    void process(const float* in, float* out, int stride, int numSamples)
    {
        float* const seg = current.data();
        const float* const tail = suffix.data();
        for (int i = 0; i < numSamples;)
        {
            const int run = std::min(numSamples - i, window - position);
            float r = running;
            for (int k = 0; k < run; ++k)
            {
                const float x = in[i + k];
                seg[position + k] = x;
                r = r < x ? x : r;
                const float older = tail[position + k + 1];
                out[(i + k) * stride] = older < r ? r : older;
            }
            running = r;
            position += run;
            i += run;
            if (position == window)
                closeSegment();
        }
    }

private:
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

    float process(float x)
    {
        const float p = peak.push(x);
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
