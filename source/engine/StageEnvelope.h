#pragma once

// The level detector of every dynamic stage: a sliding-window peak followed by a one-pole attack
// that can aim beyond the peak, a hold, and a two-stage release.

#include "ZuzMode.h"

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
