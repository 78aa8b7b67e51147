/*
 * Turns a mode into filter coefficients and delay lengths, and sizes and clears the chain's state.
 * prepare sizes the six band look-ahead lines and the master and output rings for the fixed
 * latency. It then re-applies the current mode so the filters and delays follow the new rate.
 * setMode reads the rate, latency and delayLimit that prepare set. reset zeroes filter, detector
 * and ring state but keeps every size and coefficient.
 */
#include "ZuzChain.h"

#include "LaneMath.h"
#include "RingCopy.h"

#include <algorithm>
#include <cmath>

namespace tonic
{

namespace
{
constexpr double pi = 3.141592653589793238462643383279502884;
// Entry n goes to lowCut section n in setMode.
constexpr float butterworthK[4] = {1.9615705f, 1.6629392f, 1.1111405f, 0.39018065f}; // 8th-order pole pairs
constexpr float lowCutHz = 16.0f;

// Frequency warping in double, stored as float.
float warp(double hz, double sampleRate)
{
    // Prewarped gain tan(pi f / fs): at 48 kHz, 1 kHz gives about 0.0655.
    return static_cast<float>(std::tan(hz * pi / sampleRate));
}

int32_t limit(int32_t v, int32_t hi)
{
    // A negative hi is raised to 0 so the bounds stay ordered; with hi 255, -5 gives 0 and 300
    // gives 255.
    return std::clamp(v, int32_t{0}, std::max(hi, int32_t{0}));
}
} // namespace

ZuzChain::ZuzChain() : mode(zuz::defaultMode()) {}

void ZuzChain::prepare(double newSampleRate, int newLatencySamples)
{
    sampleRate = newSampleRate;
    latencySamples = newLatencySamples;
    // Room for the latency and a slice more: a line whose delay is within the latency can then
    // take a slice in place before the slice a delay earlier is read.
    const int32_t length = ring::lengthFor(std::max(newLatencySamples, 0) + lanes::sliceLength - 1);
    // Capping every delay at this keeps each line's extra slice free for in-place writes.
    delayLimit = ring::lengthFor(std::max(newLatencySamples, 0)) - 1; // the room the latency alone needs

    // Six lines end to end, line c starting at c times the length.
    bandLines.assign(6 * static_cast<size_t>(length), 0.0f);
    bandMask = length - 1;
    bandWrite = 0;
    masterDelayL.assign(static_cast<size_t>(length), 0.0f);
    masterDelayR.assign(static_cast<size_t>(length), 0.0f);
    masterMask = length - 1;
    masterWrite = 0;
    outDelayL.assign(static_cast<size_t>(length), 0.0f);
    outDelayR.assign(static_cast<size_t>(length), 0.0f);
    outMask = length - 1;
    outWrite = 0;

    // Passed as a copy, since setMode assigns its argument to mode.
    const zuz::Mode current = mode;
    setMode(current);
}

void ZuzChain::setMode(const zuz::Mode& newMode)
{
    mode = newMode;

    const float gCut = warp(lowCutHz, sampleRate);
    for (auto& channel : lowCut)
        for (size_t n = 0; n < channel.size(); ++n)
            channel[n].setCoefficients(butterworthK[n], gCut);

    const float gLow = warp(static_cast<double>(mode.lowCrossoverHz), sampleRate);
    const float gHigh = warp(static_cast<double>(mode.highCrossoverHz), sampleRate);
    for (size_t ch = 0; ch < 2; ++ch)
    {
        lowCrossover[ch].setFrequency(4, gLow);
        highCrossover[ch].setFrequency(mode.highCrossoverOrder, gHigh);
    }

    // A stage of kind 3 leaves its split out; the lane paths pick their template from these two
    // flags.
    splitLow = mode.stages[zuz::lowStage].kind != 3;
    splitHigh = mode.stages[zuz::highStage].kind != 3;

    for (size_t n = 0; n < stages.size(); ++n)
    {
        const zuz::Stage& c = mode.stages[n];
        stages[n].active = c.isActive();
        stages[n].dynamic = c.isDynamic();
        // With no curve the static gain is 0 dB, that is 1.
        stages[n].staticGain = zuz::dbToGain(c.curve != nullptr ? c.curve[0] : 0.0f);
        stages[n].detector.prepare(c.envelope, sampleRate);
        windowPeaks[n].prepare(stages[n].detector.peak.window);
    }

    const bool anyBandDynamic = stages[0].dynamic || stages[1].dynamic || stages[2].dynamic;
    bandLookahead = anyBandDynamic ? msToSamples(mode.bandLookaheadMs, sampleRate) : 0;
    masterLookahead = stages[3].dynamic ? msToSamples(mode.masterLookaheadMs, sampleRate) : 0;

    bandDelayLength = limit(bandLookahead, delayLimit);
    masterDelayLength = limit(masterLookahead, delayLimit);
    // Band look-ahead, master look-ahead and padding add up to the latency: 480 with 240 and 96
    // leaves 144. A negative result gives 0.
    outDelayLength = limit(latencySamples - bandLookahead - masterLookahead, delayLimit);
}

void ZuzChain::reset()
{
    for (auto& channel : lowCut)
        for (auto& section : channel)
            section.clear();
    for (size_t ch = 0; ch < 2; ++ch)
    {
        lowCrossover[ch].clear();
        highCrossover[ch].clear();
    }
    for (auto& st : stages)
        st.detector.reset();
    for (auto& w : windowPeaks)
        w.reset();
    std::fill(bandLines.begin(), bandLines.end(), 0.0f);
    std::fill(masterDelayL.begin(), masterDelayL.end(), 0.0f);
    std::fill(masterDelayR.begin(), masterDelayR.end(), 0.0f);
    std::fill(outDelayL.begin(), outDelayL.end(), 0.0f);
    std::fill(outDelayR.begin(), outDelayR.end(), 0.0f);
    bandWrite = masterWrite = outWrite = 0;
}

} // namespace tonic
