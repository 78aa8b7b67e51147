// The band chain up to the band gains, for the High quality path: the same filter bank, stereo
// stage, band detectors, gain curves and band look-ahead as the full chain, leaving the
// saturation, the amount mix and the master stage to the oversampled part that follows.

#include "BandLanes.h"
#include "BandLanesWide.h"
#include "EnvelopeLanes.h"
#include "FilterBankEvex.h"
#include "FilterBankLanes.h"
#include "FilterBankWide.h"
#include "RingCopy.h"
#include "ZuzChain.h"

#include <algorithm>
#include <immintrin.h>
#include <type_traits>

namespace tonic
{

// Dispatches on the path chosen when the chain was built. An empty or negative block returns
// before any filter, detector or ring state moves.
void ZuzChain::processBands(const float* left, const float* right, const BandOutput& out, int numSamples)
{
    if (numSamples <= 0)
        return;
    switch (filterBankPath)
    {
    case FilterBankPath::avx512:
        bandSplits<FilterBankPath::avx512>(left, right, out, numSamples);
        break;
    case FilterBankPath::avx2:
        bandSplits<FilterBankPath::avx2>(left, right, out, numSamples);
        break;
    case FilterBankPath::sse2:
        bandSplits<FilterBankPath::sse2>(left, right, out, numSamples);
        break;
    }
}

template <ZuzChain::FilterBankPath path>
void ZuzChain::bandSplits(const float* left, const float* right, const BandOutput& out, int numSamples)
{
    // With the high split off its order does not matter, so those cases use the fourth-order
    // instantiation only.
    const bool fourth = highCrossover[0].order == 4;
    if (splitLow && splitHigh)
        fourth ? bandLanes<true, true, true, path>(left, right, out, numSamples)
               : bandLanes<true, true, false, path>(left, right, out, numSamples);
    else if (splitLow)
        bandLanes<true, false, true, path>(left, right, out, numSamples);
    else if (splitHigh)
        fourth ? bandLanes<false, true, true, path>(left, right, out, numSamples)
               : bandLanes<false, true, false, path>(left, right, out, numSamples);
    else
        bandLanes<false, false, true, path>(left, right, out, numSamples);
}

// The filter bank and the stereo stage in the widest lanes the processor has, as in the full
// chain (the same samples on every path).
template <bool doSplitLow, bool doSplitHigh, bool highFourthOrder, ZuzChain::FilterBankPath path>
void ZuzChain::bandLanes(const float* left, const float* right, const BandOutput& out, int numSamples)
{
    using Bank = std::conditional_t<
        path == FilterBankPath::sse2, lanes::FilterBankLanes<doSplitLow, doSplitHigh, highFourthOrder>,
        std::conditional_t<path == FilterBankPath::avx2,
                           lanes::FilterBankWide<doSplitLow, doSplitHigh, highFourthOrder>,
                           lanes::FilterBankEvex<doSplitLow, doSplitHigh, highFourthOrder>>>;
    // The bank takes the filter state into its lanes. The members stay stale until bank.store at
    // the end writes it back.
    Bank bank(lowCut, lowCrossover, highCrossover);

    const zuz::Stage* config = mode.stages.data();
    const bool active[3] = {stages[0].active, stages[1].active, stages[2].active};
    const bool dynamic[3] = {stages[0].dynamic, stages[1].dynamic, stages[2].dynamic};
    const bool shaped[3] = {config[0].changesWidth(), config[1].changesWidth(), config[2].changesWidth()};

    constexpr int slice = lanes::sliceLength;
    // Two slices in flight: the band detectors of one slice step while the filter bank runs the
    // next (both serial chains, so they overlap), as in the full chain; that slice's gains and
    // outputs follow.
    float staged[2][6][slice];
    // Both staged and peaks are double-buffered by slice. The current slice's stereo stage and
    // window maxima fill index current, while the detectors and gains consume index pending.
    alignas(16) float peaks[2][slice][4] = {}; // lane 3 (the master's) stays 0 and unused
    alignas(16) lanes::SplitRows split;
    alignas(16) float levels[4][slice];         // the bands' detector levels (the master's row unused)
    alignas(16) float levelRows[slice][4] = {}; // the same, as the detectors step them
    float gains[3][slice];
    float detectorIn[4][slice];
    float delayedBands[6][slice];

    lanes::EnvelopeLanes envelopes{};
    std::array<StageEnvelope*, 4> detectors{};
    for (size_t b = 0; b < 3; ++b)
        if (stages[b].dynamic)
            detectors[b] = &stages[b].detector;
    // Lanes of static bands stay null. Lane 3 is null because the master stage runs after this, in
    // the oversampled part.
    envelopes.load({detectors[0], detectors[1], detectors[2], nullptr});
    const bool anyBandDynamic = dynamic[0] || dynamic[1] || dynamic[2];
    auto finishPass = [](lanes::DetectorPass&& pass, int from)
    {
        if constexpr (path == FilterBankPath::avx512)
            pass.finishEvex(from);
        else
            pass.finish(from);
    };

    // The gains and outputs of a slice whose detector levels are done.
    auto finishSlice = [&](const float(*bandsIn)[slice], int sliceStart, int count)
    {
        // Dynamic bands read their curve at each detector level; static ones hold the stage's
        // fixed gain.
        for (int b = 0; b < 3; ++b)
        {
            if (dynamic[b])
                curveGains(config[b].curve, levels[b], gains[b], count);
            else
                std::fill_n(gains[b], count, stages[static_cast<size_t>(b)].staticGain);
        }
        // The look-ahead always goes through ring::delay here, since the stereo stage wrote into
        // staged rather than into the lines. All six lines share one write position, advanced once
        // after them.
        for (size_t c = 0; c < 6; ++c)
            ring::delay(bandLines.data() + c * static_cast<size_t>(bandMask + 1), bandMask, bandWrite,
                        bandDelayLength, bandsIn[c], delayedBands[c], count);
        bandWrite = (bandWrite + count) & bandMask;

        float* dryL = out.dryL + sliceStart;
        float* dryR = out.dryR + sliceStart;
        // The dry sum starts at 0 and takes the delayed, ungained bands low, mid, high in that
        // order; the gained copies go to out.bands.
        std::fill_n(dryL, count, 0.0f);
        std::fill_n(dryR, count, 0.0f);
        for (int b = 0; b < 3; ++b)
        {
            float* gl = out.bands[2 * b] + sliceStart;
            float* gr = out.bands[2 * b + 1] + sliceStart;
            // An inactive band adds nothing to the dry sum and outputs zeros.
            if (!active[b])
            {
                std::fill_n(gl, count, 0.0f);
                std::fill_n(gr, count, 0.0f);
                continue;
            }
            const float* l = delayedBands[2 * b];
            const float* r = delayedBands[2 * b + 1];
            const float* g = gains[b];
            int i = 0;
            // Four samples per SSE step, the rest one by one: a count of 10 runs 8 in vectors and
            // 2 in the tail.
            for (; i + 4 <= count; i += 4)
            {
                const __m128 vl = _mm_loadu_ps(l + i), vr = _mm_loadu_ps(r + i), vg = _mm_loadu_ps(g + i);
                _mm_storeu_ps(dryL + i, _mm_add_ps(_mm_loadu_ps(dryL + i), vl));
                _mm_storeu_ps(dryR + i, _mm_add_ps(_mm_loadu_ps(dryR + i), vr));
                _mm_storeu_ps(gl + i, _mm_mul_ps(vl, vg));
                _mm_storeu_ps(gr + i, _mm_mul_ps(vr, vg));
            }
            for (; i < count; ++i)
            {
                dryL[i] += l[i];
                dryR[i] += r[i];
                gl[i] = l[i] * g[i];
                gr[i] = r[i] * g[i];
            }
        }
    };

    Bank::clearRows(split);
    int t = 0;
    int current = 0, pendingStart = 0, pendingCount = 0;
    for (int sliceStart = 0; sliceStart < numSamples; sliceStart += slice)
    {
        const int count = std::min(slice, numSamples - sliceStart);
        const int pending = 1 - current;
        // The pass steps the pending slice's band detectors alongside the bank; with no dynamic
        // band it takes no steps. On the first slice pendingCount is 0, so nothing is pending.
        lanes::DetectorPass pass(envelopes, peaks[pending], levelRows, levels,
                                 anyBandDynamic ? pendingCount : 0, 0);
        const int first = t;
        // The bank runs until step sliceStart + count + lastLag, so every band of this slice's
        // last sample has left the pipeline before the stereo stage reads it.
        bank.run(left, right, numSamples, t, sliceStart + count + Bank::lastLag, split, pass);
        // The pass's remaining steps run from the count the bank's run covered, capped at the
        // pass's length.
        finishPass(std::move(pass), std::min(t - first, pass.steps));
        if (pendingCount > 0)
            finishSlice(staged[pending], pendingStart, pendingCount);

        if constexpr (path == FilterBankPath::sse2)
            lanes::stereoStage(split, sliceStart, count, config, active, shaped, staged[current], detectorIn);
        else if constexpr (path == FilterBankPath::avx2)
            lanes::stereoStageWide(split, sliceStart, count, config, active, shaped, staged[current],
                                   detectorIn);
        else
            lanes::stereoStageEvex(split, sliceStart, count, config, active, shaped, staged[current],
                                   detectorIn);
        // Each dynamic band's window maxima land in its lane of the rows, every fourth float, for
        // the next iteration's pass.
        for (int b = 0; b < 3; ++b)
            if (dynamic[b])
                windowPeaks[static_cast<size_t>(b)].process(detectorIn[b], &peaks[current][0][b], 4, count);
        // This slice becomes the pending one, and the buffer index swaps.
        pendingStart = sliceStart;
        pendingCount = count;
        current = pending;
    }
    // The last slice's detectors run alone from step 0, with no bank run left to interleave with;
    // then its gains and outputs follow.
    if (pendingCount > 0)
    {
        const int pending = 1 - current;
        finishPass(lanes::DetectorPass(envelopes, peaks[pending], levelRows, levels,
                                       anyBandDynamic ? pendingCount : 0, 0),
                   0);
        finishSlice(staged[pending], pendingStart, pendingCount);
    }
    // Detector envelopes go back to the stages and filter state to the members, so the next block
    // carries on from here.
    envelopes.store(detectors);
    bank.store(lowCut, lowCrossover, highCrossover);
}

} // namespace tonic
