#pragma once

// The peak readings the audio thread leaves for the editor, without locks. The processor hands
// them out by const reference: a reader's take consumes a reading, so the readings are mutable.

#include <atomic>

namespace tonic
{

struct Meters
{
    mutable std::atomic<float> inputPeakL{0.0f};
    mutable std::atomic<float> inputPeakR{0.0f};
    mutable std::atomic<float> outputPeakL{0.0f};
    mutable std::atomic<float> outputPeakR{0.0f};
    mutable std::atomic<bool> bypassed{false};
    mutable std::atomic<int> processedSamples{0}; // samples processed, wrapping at 2^30

    static constexpr int processedSamplesMask = (1 << 30) - 1;

    // Raises a reading to v; never lowers it and never stores a NaN.
    static void raise(std::atomic<float>& reading, float v)
    {
        float current = reading.load(std::memory_order_relaxed);
        while (v > current && !reading.compare_exchange_weak(current, v, std::memory_order_relaxed))
        {
        }
    }

    // The reader's side: the maximum since the last take, starting the next one.
    static float take(std::atomic<float>& reading)
    {
        return reading.exchange(0.0f, std::memory_order_relaxed);
    }
};

} // namespace tonic
