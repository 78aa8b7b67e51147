// The band chain's processing: both channels side by side in SIMD lanes, the low and high paths
// of each crossover sharing one lane step, the split configuration and the instruction-set path
// template parameters resolved once per call. The order of every floating-point operation is the plain
// sample-by-sample pipeline's, so the output is the same to the bit.

#include "BandLanes.h"
#include "BandLanesWide.h"
#include "EnvelopeLanes.h"
#include "FilterBankEvex.h"
#include "FilterBankLanes.h"
#include "FilterBankWide.h"
#include "RingCopy.h"
#include "ZuzChain.h"

#include <algorithm>
#include <emmintrin.h>
#include <type_traits>
#include <utility>

namespace tonic
{

void ZuzChain::process(float* left, float* right, const float* mix, int numSamples)
{
    if (numSamples <= 0)
        return;
    switch (filterBankPath)
    {
    case FilterBankPath::avx512:
        processSplits<FilterBankPath::avx512>(left, right, mix, numSamples);
        break;
    case FilterBankPath::avx2:
        processSplits<FilterBankPath::avx2>(left, right, mix, numSamples);
        break;
    case FilterBankPath::sse2:
        processSplits<FilterBankPath::sse2>(left, right, mix, numSamples);
        break;
    }
}

ZuzChain::FilterBankPath ZuzChain::bestFilterBankPath()
{
    static const FilterBankPath best = processorHasAvx512() ? FilterBankPath::avx512
                                       : processorHasAvx2() ? FilterBankPath::avx2
                                                            : FilterBankPath::sse2;
    return best;
}

template <ZuzChain::FilterBankPath path>
void ZuzChain::processSplits(float* left, float* right, const float* mix, int numSamples)
{
    const bool fourth = highCrossover[0].order == 4;
    if (splitLow && splitHigh)
        fourth ? processLanes<true, true, true, path>(left, right, mix, numSamples)
               : processLanes<true, true, false, path>(left, right, mix, numSamples);
    else if (splitLow)
        processLanes<true, false, true, path>(left, right, mix, numSamples);
    else if (splitHigh)
        fourth ? processLanes<false, true, true, path>(left, right, mix, numSamples)
               : processLanes<false, true, false, path>(left, right, mix, numSamples);
    else
        processLanes<false, false, true, path>(left, right, mix, numSamples);
}

template <bool doSplitLow, bool doSplitHigh, bool highFourthOrder, ZuzChain::FilterBankPath path>
void ZuzChain::processLanes(float* left, float* right, const float* mix, int numSamples)
{
    using Bank = std::conditional_t<
        path == FilterBankPath::sse2, lanes::FilterBankLanes<doSplitLow, doSplitHigh, highFourthOrder>,
        std::conditional_t<path == FilterBankPath::avx2,
                           lanes::FilterBankWide<doSplitLow, doSplitHigh, highFourthOrder>,
                           lanes::FilterBankEvex<doSplitLow, doSplitHigh, highFourthOrder>>>;
    Bank bank(lowCut, lowCrossover, highCrossover);

    const zuz::Stage* config = mode.stages.data();
    const bool active[3] = {stages[0].active, stages[1].active, stages[2].active};
    const bool dynamic[4] = {stages[0].dynamic, stages[1].dynamic, stages[2].dynamic, stages[3].dynamic};
    const bool shaped[3] = {config[0].changesWidth(), config[1].changesWidth(), config[2].changesWidth()};

    float* const masterLine[2] = {masterDelayL.data(), masterDelayR.data()};
    float* const outL = outDelayL.data();
    float* const outR = outDelayR.data();

    // Work goes in slices: the serial parts (filters, detectors, rings) run sample by sample and
    // park their results; the gain curves, pure functions of the detector levels, then run as
    // independent iterations the processor can overlap.
    constexpr int slice = lanes::sliceLength;
    // where a slice wraps in a delay line, it is built in scratch and copied
    float bandScratch[6][slice];
    float masterScratch[2][slice];
    float delayedScratch[2][slice];
    const float* delayedMaster[2] = {}; // the pending master slice, delayed
    // A line takes a slice in place when it has a slice of room beyond its delay (within the
    // latency, always); else the slice goes through scratch, read out before it is written in.
    const bool bandInPlace = bandDelayLength + slice <= bandMask + 1;
    const bool masterInPlace = masterDelayLength + slice <= masterMask + 1;
    const bool outInPlace = outDelayLength + slice <= outMask + 1;
    float bandStaged[6][slice]; // the stereo stage's slice, where the band lines lack the room
    // the filter bank's output, a ring of rows by sample
    alignas(16) lanes::SplitRows split;
    alignas(16) float levels[4][slice];         // detector levels: the bands', then the master's
    alignas(16) float levelRows[slice][4] = {}; // the same, as the detectors step them
    float gains[4][slice];
    float detectorIn[4][slice];
    float sums[4][slice]; // dry and wet sums, left and right
    float* const dryL = sums[0];
    float* const dryR = sums[1];
    float* const wetL = sums[2];
    float* const wetR = sums[3];
    // window maxima, one array per detector (unused ones stay 0), then as rows of four lanes
    alignas(16) float windowMax[4][slice] = {};
    alignas(16) float peaks[slice][4];

    // The detectors run with their window maxima computed block-wise and their envelopes side by
    // side in lanes; the envelope state lives in the stages and goes back there at the end.
    // Lanes 0-2 are the band detectors, lane 3 the master's. The filter bank and the detectors are
    // both serial chains, one step per sample, so they run interleaved: while the bank runs slice
    // k, the band detectors run slice k - 1 and the master detector slice k - 2. Each slice's band
    // stage therefore completes one slice after its filtering, and its master stage one more.
    lanes::EnvelopeLanes envelopes{};
    std::array<StageEnvelope*, 4> detectors{};
    for (size_t b = 0; b < 4; ++b)
        if (stages[b].dynamic)
            detectors[b] = &stages[b].detector;
    envelopes.load({detectors[0], detectors[1], detectors[2], detectors[3]});
    const bool anyBandDynamic = dynamic[0] || dynamic[1] || dynamic[2];

    int bandCount = 0;   // samples of the slice whose bands wait for their detectors
    int bandStart = 0;   // where that slice starts
    int masterCount = 0; // samples of the slice whose master stage is still to run
    float* masterOutL = left;
    float* masterOutR = right;
    const float* const masterLevels = levels[3];

    // the serial steps of a detector pass from `from` on, with this path's encodings
    auto finishPass = [](lanes::DetectorPass&& pass, int from)
    {
        if constexpr (path == FilterBankPath::avx512)
            pass.finishEvex(from);
        else
            pass.finish(from);
    };

    // a pass of the detectors over the pending slices (bands, master)
    auto detectorPass = [&](int bands, int master)
    {
        if constexpr (path == FilterBankPath::avx512)
            lanes::interleaveEvex(windowMax, peaks, std::max(bands, master));
        else
            lanes::interleave(windowMax, peaks, std::max(bands, master));
        return lanes::DetectorPass(envelopes, peaks, levelRows, levels, anyBandDynamic ? bands : 0,
                                   dynamic[3] ? master : 0);
    };

    // The master stage of the pending slice: curve gains from its levels, gain and saturation of
    // the look-ahead output, then the delay that completes the fixed latency.
    auto finishMaster = [&]()
    {
        if (masterCount == 0)
            return;
        const int n = masterCount;
        if (dynamic[3])
            curveGains(config[3].curve, masterLevels, gains[3], n);
        else
            std::fill_n(gains[3], n, stages[3].staticGain);
        // the look-ahead output, gained, goes straight into the output delay line
        float* const line[2] = {outL, outR};
        float* const out[2] = {masterOutL, masterOutR};
        for (int c = 0; c < 2; ++c)
        {
            float* const shaped =
                outInPlace ? ring::span(line[c], outMask, outWrite, masterScratch[c], n) : masterScratch[c];
            if constexpr (path == FilterBankPath::sse2)
            {
                std::copy_n(delayedMaster[c], n, shaped);
                lanes::applyGain(config[3], shaped, gains[3], n);
            }
            else if constexpr (path == FilterBankPath::avx2)
                lanes::applyGainWide(config[3], delayedMaster[c], shaped, gains[3], n);
            else
                lanes::applyGainEvex(config[3], delayedMaster[c], shaped, gains[3], n);
            if (!outInPlace)
                ring::delay(line[c], outMask, outWrite, outDelayLength, shaped, out[c], n);
            else
            {
                if (shaped == masterScratch[c])
                    ring::write(line[c], outMask, outWrite, shaped, n);
                ring::read(line[c], outMask, outWrite - outDelayLength, out[c], n);
            }
        }
        outWrite = (outWrite + n) & outMask;
        masterCount = 0;
    };

    // The band stage of the pending slice, from its detector levels to the master look-ahead;
    // its master stage becomes the pending one.
    auto finishBands = [&]()
    {
        if (bandCount == 0)
            return;
        const int count = bandCount;
        // the amount mix goes straight into the master look-ahead lines
        float* mixed[2];
        for (int c = 0; c < 2; ++c)
            mixed[c] = masterInPlace
                           ? ring::span(masterLine[c], masterMask, masterWrite, masterScratch[c], count)
                           : masterScratch[c];
        for (int b = 0; b < 3; ++b)
        {
            if (dynamic[b])
                curveGains(config[b].curve, levels[b], gains[b], count);
            else
                std::fill_n(gains[b], count, stages[static_cast<size_t>(b)].staticGain);
        }

        // band look-ahead, one delay line per band and channel; the stereo stage has written the
        // slice into the lines already
        const float* delayedBands[6];
        for (size_t c = 0; c < 6; ++c)
        {
            float* const line = bandLines.data() + c * static_cast<size_t>(bandMask + 1);
            const int32_t from = bandWrite - bandDelayLength;
            if (!bandInPlace)
            {
                ring::delay(line, bandMask, bandWrite, bandDelayLength, bandStaged[c], bandScratch[c], count);
                delayedBands[c] = bandScratch[c];
                continue;
            }
            float* const delayed = ring::span(line, bandMask, from, bandScratch[c], count);
            if (delayed == bandScratch[c])
                ring::read(line, bandMask, from, delayed, count);
            delayedBands[c] = delayed;
        }
        bandWrite = (bandWrite + count) & bandMask;

        // recombination: dry and wet sums start at 0 and take low, mid, high in that order; then
        // the amount mix and the master detector's input
        if constexpr (path == FilterBankPath::sse2)
        {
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
            lanes::mixAmount(dryL, dryR, wetL, wetR, mix + bandStart, mixed[0], mixed[1], detectorIn[3],
                             count);
        }
        else if constexpr (path == FilterBankPath::avx2)
            lanes::recombineWide(config, active, delayedBands, gains, mix + bandStart, mixed[0], mixed[1],
                                 detectorIn[3], sums, count);
        else
            lanes::recombineEvex(config, active, delayedBands, gains, mix + bandStart, mixed[0], mixed[1],
                                 detectorIn[3], sums, count);

        // master detector input and look-ahead; its envelope runs in the next pass
        if (dynamic[3])
            windowPeaks[3].process(detectorIn[3], windowMax[3], 1, count);
        for (int c = 0; c < 2; ++c)
        {
            if (!masterInPlace)
            {
                ring::delay(masterLine[c], masterMask, masterWrite, masterDelayLength, mixed[c],
                            delayedScratch[c], count);
                delayedMaster[c] = delayedScratch[c];
                continue;
            }
            if (mixed[c] == masterScratch[c])
                ring::write(masterLine[c], masterMask, masterWrite, mixed[c], count);
            const int32_t from = masterWrite - masterDelayLength;
            float* const delayed = ring::span(masterLine[c], masterMask, from, delayedScratch[c], count);
            if (delayed == delayedScratch[c])
                ring::read(masterLine[c], masterMask, from, delayed, count);
            delayedMaster[c] = delayed;
        }
        masterWrite = (masterWrite + count) & masterMask;

        masterCount = count;
        masterOutL = left + bandStart;
        masterOutR = right + bandStart;
        bandCount = 0;
    };

    Bank::clearRows(split);
    int t = 0;

    for (int sliceStart = 0; sliceStart < numSamples; sliceStart += slice)
    {
        const int count = std::min(slice, numSamples - sliceStart);

        // run the filter pipeline until every band of this slice's samples is complete, and the
        // detectors of the pending slices alongside
        lanes::DetectorPass pass = detectorPass(bandCount, masterCount);
        const int first = t;
        bank.run(left, right, numSamples, t, sliceStart + count + Bank::lastLag, split, pass);
        finishPass(std::move(pass), std::min(t - first, pass.steps));
        finishMaster();
        finishBands();

        // stereo stage and band detectors' inputs of this slice
        // written straight into the band look-ahead lines where the slice does not wrap there
        float* staged[6];
        for (size_t c = 0; c < 6; ++c)
            staged[c] = bandInPlace ? ring::span(bandLines.data() + c * static_cast<size_t>(bandMask + 1),
                                                 bandMask, bandWrite, bandScratch[c], count)
                                    : bandStaged[c];
        if constexpr (path == FilterBankPath::sse2)
            lanes::stereoStage(split, sliceStart, count, config, active, shaped, staged, detectorIn);
        else if constexpr (path == FilterBankPath::avx2)
            lanes::stereoStageWide(split, sliceStart, count, config, active, shaped, staged, detectorIn);
        else
            lanes::stereoStageEvex(split, sliceStart, count, config, active, shaped, staged, detectorIn);
        for (size_t c = 0; c < 6; ++c)
            if (bandInPlace && staged[c] == bandScratch[c])
                ring::write(bandLines.data() + c * static_cast<size_t>(bandMask + 1), bandMask, bandWrite,
                            staged[c], count);
        for (int b = 0; b < 3; ++b)
            if (dynamic[b])
                windowPeaks[static_cast<size_t>(b)].process(detectorIn[b], windowMax[b], 1, count);
        bandCount = count;
        bandStart = sliceStart;
    }

    // the last slice's band detectors and the master detector of the one before, then the last
    // slice's master detector alone
    finishPass(detectorPass(bandCount, masterCount), 0);
    finishMaster();
    finishBands();
    finishPass(detectorPass(0, masterCount), 0);
    finishMaster();

    envelopes.store(detectors);
    bank.store(lowCut, lowCrossover, highCrossover);
}

} // namespace tonic
