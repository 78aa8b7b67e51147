#pragma once

// The multiband enhancer for one mode: 16 Hz high-pass, Linkwitz-Riley three-band split,
// per-band width, look-ahead band dynamics and saturation, the amount mix, a look-ahead master
// stage, and a delay that pads every mode to the same fixed latency.

#include "CurveGains.h"
#include "FilterSections.h"
#include "StageEnvelope.h"
#include "ZuzMode.h"

#include <array>
#include <cstdint>
#include <vector>

namespace tonic
{

class ZuzChain
{
public:
    ZuzChain();

    // Sizes the delay lines for the fixed latency every mode is padded to.
    void prepare(double sampleRate, int latencySamples);
    // Coefficients and detector settings; allocates only when a detector needs a longer ring
    // than any mode before it.
    void setMode(const zuz::Mode& newMode);
    void reset();
    // `mix` holds the amount for each sample.
    void process(float* left, float* right, const float* mix, int numSamples);

    // High quality: the chain up to the band gains, at this chain's rate; the oversampled part
    // saturates, mixes and runs the master stage. `dry` is the sum of the delayed active bands,
    // `bands` each band's delayed samples times its gain (low L, low R, mid L, ...; 0 when the band
    // is not active). The input is only read.
    struct BandOutput
    {
        float* dryL;
        float* dryR;
        std::array<float*, 6> bands;
    };
    void processBands(const float* left, const float* right, const BandOutput& out, int numSamples);
    const zuz::Mode& currentMode() const { return mode; }
    // The master look-ahead and the padding that completes the fixed latency, in samples.
    int masterDelaySamples() const { return masterDelayLength; }
    int outDelaySamples() const { return outDelayLength; }
    const StageEnvelope& masterDetector() const { return stages[3].detector; }

    // A view of the private state for tests, defined with them (with the plain reference
    // pipeline the optimised one is checked against).
    struct Probe;

private:
    friend struct Probe;

    // The instruction sets the lane stages run in: the filter bank in 128-bit lanes on every
    // x86-64; with AVX2 in 256-bit lanes, and the recombination and master gain eight samples at
    // a time; with AVX-512 the same, with the wider encodings' registers. Every path gives the
    // same samples.
    enum class FilterBankPath : uint8_t
    {
        sse2,
        avx2,
        avx512
    };
    // The widest path this processor runs.
    static FilterBankPath bestFilterBankPath();

    struct Stage
    {
        StageEnvelope detector;
        float staticGain = 1.0f;
        bool active = false;
        bool dynamic = false;
    };

    template <FilterBankPath path>
    void processSplits(float* left, float* right, const float* mix, int numSamples);
    template <bool doSplitLow, bool doSplitHigh, bool highFourthOrder, FilterBankPath path>
    void processLanes(float* left, float* right, const float* mix, int numSamples);
    template <FilterBankPath path>
    void bandSplits(const float* left, const float* right, const BandOutput& out, int numSamples);
    template <bool doSplitLow, bool doSplitHigh, bool highFourthOrder, FilterBankPath path>
    void bandLanes(const float* left, const float* right, const BandOutput& out, int numSamples);

    zuz::Mode mode;
    double sampleRate = 48000.0;
    int32_t latencySamples = 0;
    int32_t bandLookahead = 0;
    int32_t masterLookahead = 0;
    std::array<std::array<SvfSection, 4>, 2> lowCut{};
    std::array<Crossover, 2> lowCrossover{};
    std::array<Crossover, 2> highCrossover{};
    std::array<Stage, 4> stages{};
    std::array<SegmentMax, 4> windowPeaks{}; // the detectors' window maxima, block by block
    std::vector<float> bandLines;            // band look-ahead: one line per band and channel
    int32_t bandMask = 0, bandWrite = 0, bandDelayLength = 0;
    std::vector<float> masterDelayL, masterDelayR;
    int32_t masterMask = 0, masterWrite = 0, masterDelayLength = 0;
    std::vector<float> outDelayL, outDelayR;
    int32_t outMask = 0, outWrite = 0, outDelayLength = 0;
    int32_t delayLimit = 0; // the longest delay of any line
    bool splitLow = true;
    bool splitHigh = true;
    CurveGainsFunction curveGains = bestCurveGains(); // the widest path this processor runs
    FilterBankPath filterBankPath = bestFilterBankPath();
};

} // namespace tonic
