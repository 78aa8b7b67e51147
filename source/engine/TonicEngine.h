#pragma once

// The real-time signal path between the processor and the band chains: smoothed controls, input
// sanitising, the mode cross-fade between two chains, output gain, the soft clipper, a dry path
// delayed by the fixed latency for click-free bypass, and the peak meters read by the editor.

#include "ZuzChain.h"
#include "ZuzMode.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <cmath>
#include <vector>

namespace tonic
{

// Written on the audio thread, read on the message thread, without locks.
struct Meters
{
    std::atomic<float> inputPeakL{0.0f};
    std::atomic<float> inputPeakR{0.0f};
    std::atomic<float> outputPeakL{0.0f};
    std::atomic<float> outputPeakR{0.0f};
    std::atomic<bool> bypassed{false};
    std::atomic<int> processedSamples{0};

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

class TonicEngine
{
public:
    TonicEngine();

    void prepare(double newSampleRate, int newMaxBlockSize);
    void reset();
    void setMode(int mode);
    void startFade(int mode);
    void setAmount(float amount);
    void setOutputGainDb(float gainDb);
    void setBypassed(bool shouldBypass);
    void process(float* left, float* right, int numSamples);
    void processChunk(float* left, float* right, int numSamples);

    float softClip(float x) const;
    static float largestFloatAtOrBelow(double v)
    {
        const float f = static_cast<float>(v);
        return static_cast<double>(f) <= v ? f : std::nextafter(f, 0.0f);
    }
    void softClipBlock(float* x, int numSamples) const;
    void clipPair(float* x) const;
    void writeDryHistory(const float* dryL, const float* dryR, int numSamples);
    void crossFade(const float* oldL, const float* oldR, float* left, float* right, int numSamples) const;
    static float sanitiseAndMeasure(float* x, int numSamples);
    static float peakOf(const float* x, int numSamples);

    int getLatencySamples() const { return latencySamples; }
    bool isPrepared() const { return prepared; }

    std::array<zuz::Mode, zuz::numModes> presets;
    Meters meters;
    double sampleRate = 48000.0;
    int maxBlockSize = 0;
    int latencySamples = 0;
    std::array<ZuzChain, 2> chains;
    std::array<int, 2> chainMode{0, 0};
    int activeChain = 0;
    int targetMode = 0;
    bool fading = false;
    int fadePosition = 0;
    int fadeLength = 1;
    int fadeDelay = 0;
    int pendingMode = -1;
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> amountSmoother{0.6f};
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> outputGainSmoother{1.0f};
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> bypassSmoother{0.0f};

    // The clipper's knee, +-4.4 dB around the threshold (the single-precision 4.4 widened):
    // a Hermite cubic from the identity at -4.4 dBFS (slope 1) to 1.0 at +4.4 dBFS (slope 0).
    const double clipKneeLow = 0.6025595794585058;
    const double clipKneeHigh = 1.6595869256591302;
    const double clipKneeScale = 0.9460493180184948;
    const double clipCubic3 = 0.26214650511763615;
    const double clipCubic2 = -0.9217334307767664;
    const double clipCubic1 = 1.0570273462006243;
    const double clipCubic0 = 0.6025595794585058;
    // The largest float whose magnitude is at or below the knee: the clipper passes it unchanged.
    const float clipLinearLimit = largestFloatAtOrBelow(clipKneeLow);
    bool clipEnabled = true;

    juce::AudioBuffer<float> fadeInput;
    juce::AudioBuffer<float> dryInput;
    std::vector<float> amountRamp;
    std::vector<float> dryDelayL, dryDelayR;
    int dryDelayMask = 0;
    int dryDelayWrite = 0;
    int dryDelaySamples = 0;
    int sampleCounter = 0;
    bool prepared = false;

    static constexpr int sampleCounterMask = (1 << 30) - 1;

private:
    static void setTarget(juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>& smoother,
                          float value);
    int computeLatency() const;
    void prepareChain(int index);
};

} // namespace tonic
