#pragma once

// The High quality path's oversampled half of one band chain: the bands arrive at the base rate
// after their gains (ZuzChain::processBands). The low band saturates there, straight from its
// table: its content ends a few hundred hertz up, and the harmonics that fold back are of such a
// high order that they stay below -105 dB even for a full-scale tone, as measured, which saves
// raising it. The mid and high bands are raised to the high rate and saturated there (the high
// band with antiderivative anti-aliasing; the mid band, whose content ends far below the raised
// rate, straight from its table), the amount mix is formed, and the master stage runs: its
// detector at the base rate on the peak of each group of raised samples, its look-ahead and gain
// at the raised rate, then the master saturation and the padding that completes the chain's
// fixed latency. The other bands and the dry signal go up as one mixed signal.

#include "AntiderivativeShapers.h"
#include "Oversampler.h"
#include "StageEnvelope.h"
#include "ZuzChain.h"

#include <array>
#include <vector>

namespace tonic
{

class OversampledStage
{
public:
    // Sizes everything for blocks of up to maxBaseBlock base samples, raised 4x (2 stages) or 8x
    // (3) and the largest latency any
    // of the presets needs; nothing allocates afterwards.
    void prepare(int oversamplingStages, int maxBaseBlock, double baseRate, int baseLatency,
                 const std::array<zuz::Mode, zuz::numModes>& presets);
    // Takes the chain's mode, look-ahead and padding (call after the chain's setMode), plus
    // `extraDelay` raised samples of padding.
    void follow(const ZuzChain& chain, int extraDelay);
    void reset();

    // n base samples of band output and amount in, n x factor raised samples out.
    void process(const ZuzChain::BandOutput& bands, const float* mix, int n, float* outL, float* outR);

    int factor() const { return raise; }
    // The band-saturation lookup of a stage with a table, on a block: the same samples as the
    // scalar lookup, eight or four at a time where the processor allows.
    static void saturateBlock(const zuz::Stage& stage, float* x, int n);
    // Raised samples of delay this stage adds to the chain's own latency (times the factor): the
    // band and master shaping stages, each the same in every mode.
    static constexpr int addedDelay = 2 * AntiderivativeShaper::delaySamples;

private:
    struct Ring
    {
        std::vector<float> data;
        int mask = 0, write = 0, delay = 0;
        void prepare(int longestDelay);
        void reset();
        void run(float* x, int n, float* scratch); // in place; scratch holds min(delay, n) samples
    };

    int raise = 1;
    double baseRate = 48000.0;
    std::array<Oversampler, 8> up;               // the mixed unsaturated signal L, R, then each band L, R
    std::array<ShaperCurve, 4> curves;           // bands, then master
    std::array<AntiderivativeShaper, 8> shapers; // bands L, R, then master L, R
    std::array<bool, 3> bandRaised{};            // saturated at the raised rate
    std::array<bool, 3> bandSaturatesHere{};     // saturated at the base rate (the low band)
    bool masterSaturates = false;
    bool masterDynamic = false;
    float masterStaticGain = 1.0f;
    const float* masterCurve = nullptr;
    StageEnvelope detector;  // attack and release; its window maxima come from detectorPeak
    SegmentMax detectorPeak; // the detector's window maxima, a block at a time
    float lastGain = 1.0f;
    void addTimesAmount(const float* band, const float* mix, float* out, int n) const;
    float peakOf(const float* l, const float* r) const;
    void applyRamp(float from, float to, float* l, float* r) const;

    const zuz::Mode* mode = nullptr;
    std::array<Ring, 2> unsaturatedDelay, masterDelay, outDelay;
    std::vector<float> baseL, baseR, raisedBand, levels, gains;
    ShaperScratch shaperScratch;
};

} // namespace tonic
