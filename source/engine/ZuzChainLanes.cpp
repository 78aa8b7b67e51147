// The band chain's processing: both channels side by side in SIMD lanes, the low and high paths
// of each crossover sharing one four-lane step, the split configuration a template parameter
// resolved once per call. The order of every floating-point operation is the plain sample-by-sample
// pipeline's, so the output is the same to the bit.

#include "BandLanes.h"
#include "EnvelopeLanes.h"
#include "FilterBankLanes.h"
#include "RingCopy.h"
#include "ZuzChain.h"

#include <algorithm>
#include <emmintrin.h>

namespace tonic
{

void ZuzChain::process(float* left, float* right, const float* mix, int numSamples)
{
    if (numSamples <= 0)
        return;
    const bool fourth = highCrossover[0].order == 4;
    if (splitLow && splitHigh)
        fourth ? processLanes<true, true, true>(left, right, mix, numSamples)
               : processLanes<true, true, false>(left, right, mix, numSamples);
    else if (splitLow)
        processLanes<true, false, true>(left, right, mix, numSamples);
    else if (splitHigh)
        fourth ? processLanes<false, true, true>(left, right, mix, numSamples)
               : processLanes<false, true, false>(left, right, mix, numSamples);
    else
        processLanes<false, false, true>(left, right, mix, numSamples);
}

template <bool doSplitLow, bool doSplitHigh, bool highFourthOrder>
void ZuzChain::processLanes(float* left, float* right, const float* mix, int numSamples)
{
    using Bank = lanes::FilterBankLanes<doSplitLow, doSplitHigh, highFourthOrder>;
    Bank bank(lowCut, lowCrossover, highCrossover);

    const zuz::Stage* config = mode.stages.data();
    const bool active[3] = {stages[0].active, stages[1].active, stages[2].active};
    const bool dynamic[4] = {stages[0].dynamic, stages[1].dynamic, stages[2].dynamic, stages[3].dynamic};
    const bool shaped[3] = {config[0].changesWidth(), config[1].changesWidth(), config[2].changesWidth()};

    float* const masterL = masterDelayL.data();
    float* const masterR = masterDelayR.data();
    float* const outL = outDelayL.data();
    float* const outR = outDelayR.data();

    // Work goes in slices: the serial parts (filters, detectors, rings) run sample by sample and
    // park their results; the gain curves, pure functions of the detector levels, then run as
    // independent iterations the processor can overlap.
    constexpr int slice = lanes::sliceLength;
    float staged[6][slice]; // the bands after the stereo stage, one array per band and channel
    // the filter bank's output, a ring of rows by sample
    alignas(16) lanes::SplitRows split;
    float levels[4][slice];
    float gains[4][slice];
    float detectorIn[4][slice];
    float delayedL[slice], delayedR[slice];
    float delayedBands[6][slice];
    float dryL[slice], dryR[slice], wetL[slice], wetR[slice], mixedL[slice], mixedR[slice];
    alignas(16) float peaks[slice][4] = {}; // window maxima, one lane per band; unused lanes stay 0

    // The detectors run with their window maxima computed block-wise and their envelopes side by
    // side in lanes; the envelope state lives in the stages and goes back there at the end.
    // Lanes 0-2 are the band detectors, lane 3 the master's. The master detector of a slice runs
    // in the same pass as the band detectors of the next slice, so that the two serial chains
    // overlap; the master stage of each slice therefore completes one slice later.
    lanes::EnvelopeLanes envelopes{};
    std::array<StageEnvelope*, 4> detectors{};
    for (size_t b = 0; b < 4; ++b)
        if (stages[b].dynamic)
            detectors[b] = &stages[b].detector;
    envelopes.load({detectors[0], detectors[1], detectors[2], detectors[3]});
    const __m128 holdBands = _mm_castsi128_ps(_mm_setr_epi32(-1, -1, -1, 0));
    const __m128 holdMaster = _mm_castsi128_ps(_mm_setr_epi32(0, 0, 0, -1));
    int pendingCount = 0; // samples of the previous slice whose master stage is still to run
    float* pendingL = left;
    float* pendingR = right;
    float masterLevels[slice];

    // The master stage of the pending slice: curve gains from its levels, gain and saturation of
    // the look-ahead output, then the delay that completes the fixed latency.
    auto finishMaster = [&]()
    {
        if (pendingCount == 0)
            return;
        const int n = pendingCount;
        if (dynamic[3])
            curveGains(config[3].curve, masterLevels, gains[3], n);
        else
            std::fill_n(gains[3], n, stages[3].staticGain);
        lanes::applyGain(config[3], delayedL, gains[3], n);
        lanes::applyGain(config[3], delayedR, gains[3], n);
        ring::delay(outL, outMask, outWrite, outDelayLength, delayedL, pendingL, n);
        ring::delay(outR, outMask, outWrite, outDelayLength, delayedR, pendingR, n);
        outWrite = (outWrite + n) & outMask;
        pendingCount = 0;
    };
    const bool anyBandDynamic = dynamic[0] || dynamic[1] || dynamic[2];

    Bank::clearRows(split);
    int t = 0;

    for (int sliceStart = 0; sliceStart < numSamples; sliceStart += slice)
    {
        const int count = std::min(slice, numSamples - sliceStart);
        float* const inL = left + sliceStart;
        float* const inR = right + sliceStart;
        const float* const amount = mix + sliceStart;

        // run the filter pipeline until every band of this slice's samples is complete
        bank.run(left, right, numSamples, t, sliceStart + count + Bank::lastLag, split);

        // stereo stage and band detectors' inputs
        lanes::stereoStage(split, sliceStart, count, config, active, shaped, staged, detectorIn);
        for (int b = 0; b < 3; ++b)
            if (dynamic[b])
                windowPeaks[static_cast<size_t>(b)].process(detectorIn[b], &peaks[0][b], 4, count);

        // detectors: this slice's bands, the previous slice's master (lane 3 of peaks)
        if (anyBandDynamic || pendingCount > 0)
        {
            const int both = std::min(count, pendingCount);
            const int steps = std::max(count, pendingCount);
            // Past the shorter of the two runs, the lanes without samples step on stale peaks and
            // are put back afterwards.
            lanes::EnvelopeLanes atEdge = envelopes;
            for (int i = 0; i < steps; ++i)
            {
                if (i == both)
                    atEdge = envelopes;
                alignas(16) float level[4];
                _mm_store_ps(level, envelopes.step(_mm_load_ps(peaks[i])));
                levels[0][i] = level[0];
                levels[1][i] = level[1];
                levels[2][i] = level[2];
                masterLevels[i] = level[3];
            }
            if (steps > both)
                envelopes.restore(atEdge, count < pendingCount ? holdBands : holdMaster);
        }
        finishMaster();

        for (int b = 0; b < 3; ++b)
        {
            if (dynamic[b])
                curveGains(config[b].curve, levels[b], gains[b], count);
            else
                std::fill_n(gains[b], count, stages[static_cast<size_t>(b)].staticGain);
        }

        // band look-ahead, one delay line per band and channel
        for (size_t c = 0; c < 6; ++c)
            ring::delay(bandLines.data() + c * static_cast<size_t>(bandMask + 1), bandMask, bandWrite,
                        bandDelayLength, staged[c], delayedBands[c], count);
        bandWrite = (bandWrite + count) & bandMask;

        // recombination: dry and wet sums start at 0 and take low, mid, high in that order
        std::fill_n(dryL, count, 0.0f);
        std::fill_n(dryR, count, 0.0f);
        std::fill_n(wetL, count, 0.0f);
        std::fill_n(wetR, count, 0.0f);
        for (int b = 0; b < 3; ++b)
        {
            if (!active[b])
                continue;
            lanes::addBand(config[b], delayedBands[2 * b], gains[b], dryL, wetL, count);
            lanes::addBand(config[b], delayedBands[2 * b + 1], gains[b], dryR, wetR, count);
        }

        // amount mix and the master detector's input
        lanes::mixAmount(dryL, dryR, wetL, wetR, amount, mixedL, mixedR, detectorIn[3], count);

        // master detector input and look-ahead; its envelope runs with the next slice's bands
        if (dynamic[3])
            windowPeaks[3].process(detectorIn[3], &peaks[0][3], 4, count);
        ring::delay(masterL, masterMask, masterWrite, masterDelayLength, mixedL, delayedL, count);
        ring::delay(masterR, masterMask, masterWrite, masterDelayLength, mixedR, delayedR, count);
        masterWrite = (masterWrite + count) & masterMask;

        pendingCount = count;
        pendingL = inL;
        pendingR = inR;
    }

    // the last slice's master detector, then its master stage
    if (dynamic[3])
    {
        const lanes::EnvelopeLanes bandsBefore = envelopes;
        for (int i = 0; i < pendingCount; ++i)
            masterLevels[i] = lanes::lane(envelopes.step(_mm_load_ps(peaks[i])), 3);
        envelopes.restore(bandsBefore, holdBands);
    }
    finishMaster();

    envelopes.store(detectors);
    bank.store(lowCut, lowCrossover, highCrossover);
}

} // namespace tonic
