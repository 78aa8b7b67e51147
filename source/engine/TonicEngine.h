#pragma once

// The real-time signal path between the processor and the band chains: smoothed controls, input
// sanitising, the mode cross-fade between two chains, output gain, the soft clipper, a dry path
// delayed by the fixed latency for click-free bypass, and the peak meters read by the editor.

#include "LinearSmoother.h"
#include "Meters.h"
#include "ZuzChain.h"
#include "ZuzMode.h"

#include <array>
#include <vector>

namespace tonic
{

class TonicEngine
{
public:
    TonicEngine();

    // Sizes every buffer; nothing allocates after this.
    void prepare(double sampleRate, int maxBlockSize);
    void reset();

    // A new mode cross-fades from the old chain to the new one; a mode asked for during a fade
    // waits for it to end. Out-of-range modes are clamped.
    void setMode(int mode);
    void setAmount(float amount); // 0..1
    void setOutputGainDb(float gainDb);
    void setBypassed(bool shouldBypass);

    // Blocks of any length; longer ones than prepared run in pieces.
    void process(float* left, float* right, int numSamples);

    int getLatencySamples() const { return latencySamples; }
    const Meters& getMeters() const { return meters; }

    // A read-only view of the private state for tests, defined with them.
    struct Probe;

private:
    friend struct Probe;
    int computeLatency() const;
    void prepareChain(int index);
    void startFade(int mode);
    void processChunk(float* left, float* right, int numSamples);
    void applyOutputGain(float* left, float* right, int numSamples);
    void applyDryPath(float* left, float* right, int numSamples);
    void writeDryHistory(const float* dryL, const float* dryR, int numSamples);
    void crossFade(const float* oldL, const float* oldR, float* left, float* right, int numSamples) const;

    std::array<zuz::Mode, zuz::numModes> presets;
    Meters meters;
    double sampleRate = 48000.0;
    int maxBlockSize = 0;
    int latencySamples = 0;
    bool prepared = false;

    std::array<ZuzChain, 2> chains;
    std::array<int, 2> chainMode{0, 0};
    int activeChain = 0;
    int targetMode = 0;
    bool fading = false;
    int fadePosition = 0;
    int fadeLength = 1;
    int fadeDelay = 0;
    int pendingMode = -1;

    LinearSmoother amountSmoother{0.6f};
    LinearSmoother outputGainSmoother{1.0f};
    LinearSmoother bypassSmoother{0.0f};

    std::vector<float> fadeInputL, fadeInputR; // the old chain's input during a cross-fade
    std::vector<float> dryInputL, dryInputR;   // the block's clean input, for the dry path
    std::vector<float> amountRamp;
    std::vector<float> dryDelayL, dryDelayR;
    int dryDelayMask = 0;
    int dryDelayWrite = 0;
    int dryDelaySamples = 0;

    // Samples processed, for the editor to tell running audio from stopped audio; wraps.
    int sampleCounter = 0;
};

} // namespace tonic
