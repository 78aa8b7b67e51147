#pragma once

// The real-time signal path between the processor and the band chains: smoothed controls, input
// sanitising, the mode cross-fade between two chains, output gain, the soft clipper, a dry path
// delayed by the fixed latency for click-free bypass, and the peak meters read by the editor.

#include "AntiderivativeShapers.h"
#include "LinearSmoother.h"
#include "Meters.h"
#include "OversampledStage.h"
#include "Oversampler.h"
#include "ZuzChain.h"
#include "ZuzMode.h"

#include <array>
#include <atomic>
#include <vector>

namespace tonic
{

// Standard runs the chain at the host's rate, exactly as it always has. High runs the filter bank,
// the band detectors and gains at the host's rate too, and everything nonlinear after them (band
// saturation, amount mix, master stage, output gain and soft clipper) at highQualityFactor times
// that rate, with antiderivative anti-aliasing on the curves whose harmonics could still fold (see
// OversampledStage), so that they no longer come back as inharmonic tones; it adds the resampling
// filters' and the shapers' delay.
enum class Quality
{
    standard,
    high
};

class TonicEngine
{
public:
    static constexpr int highQualityStages = 3; // 2x stages: 8x
    static constexpr int highQualityFactor = 1 << highQualityStages;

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
    // Before preparation the quality is simply taken. Once prepared, a change fades the output to
    // silence, switches paths (both are sized in prepare, so nothing allocates), waits until the
    // new path's look-ahead is full and fades back in.
    void setQuality(Quality newQuality);
    Quality getQuality() const { return quality; }

    // Blocks of any length; longer ones than prepared run in pieces.
    void process(float* left, float* right, int numSamples);

    // The latency of the running quality; fixed for a sample rate and quality, in every mode and
    // when bypassed.
    int getLatencySamples() const { return getLatencySamples(quality); }
    // Readable from any thread: the processor reports a new quality's latency from the message
    // thread.
    int getLatencySamples(Quality q) const
    {
        return latencyByQuality[q == Quality::high ? 1 : 0].load(std::memory_order_relaxed);
    }
    const Meters& getMeters() const { return meters; }

    // A read-only view of the private state for tests, defined with them.
    struct Probe;

private:
    friend struct Probe;
    int computeLatency(double rate) const;
    void prepareChain(ZuzChain& chain, int index, double rate, int latency);
    std::array<ZuzChain, 2>& liveChains() { return chains; }
    void followChain(int index);
    void processWetHigh(float* left, float* right, int numSamples);
    void advanceFade(int numSamples);
    void applyQuality(Quality q);
    void processWet(float* left, float* right, const float* mix, int numSamples);
    void applyQualitySwitch(float* left, float* right, int numSamples);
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
    std::array<OversampledStage, 2> highStages; // the raised-rate half of each chain in High
    std::array<Oversampler, 2> oversamplers;    // High's way back down, left and right
    ShaperCurve clipperCurve;
    std::array<AntiderivativeShaper, 2> clipperShapers;
    std::array<std::atomic<int>, 2> latencyByQuality{};
    Quality quality = Quality::standard;
    Quality requestedQuality = Quality::standard;
    double chainRate = 48000.0; // the rate the running chains work at
    int chainLatency = 0;       // their latency, in samples of that rate
    int highChainLatency = 0;   // High's latency before the way down, in raised samples
    int highPadding = 0;        // raised samples that make High's latency whole base samples
    std::vector<float> raisedL, raisedR;
    std::vector<float> bandDryL, bandDryR;
    std::array<std::vector<float>, 6> bandSamples;
    ShaperScratch shaperScratch; // the clipper shapers'

    enum class Switch
    {
        none,
        fadingOut,
        muted,
        fadingIn
    };
    Switch switchPhase = Switch::none;
    int switchPosition = 0;
    int switchFadeLength = 1;
    int switchMuteLength = 0;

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
