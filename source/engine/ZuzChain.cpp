#include "ZuzChain.h"

#include <algorithm>
#include <cmath>

namespace tonic
{

namespace
{
constexpr double pi = 3.141592653589793238462643383279502884;
constexpr float butterworthK[4] = {1.9615705f, 1.6629392f, 1.1111405f, 0.39018065f}; // 8th-order pole pairs
constexpr float linkwitzRileyK = 1.4142135f;
constexpr float lowCutHz = 16.0f;

// Frequency warping in double, stored as float.
float warp(double hz, double sampleRate)
{
    return static_cast<float>(std::tan(hz * pi / sampleRate));
}

// Smallest power of two strictly greater than n (1 for 0).
int32_t ringLengthFor(int32_t n)
{
    int32_t length = 1;
    while (length <= n)
        length <<= 1;
    return length;
}

int32_t limit(int32_t v, int32_t hi)
{
    return std::clamp(v, int32_t{0}, std::max(hi, int32_t{0}));
}
} // namespace

void ZuzChain::Crossover::setFrequency(int32_t newOrder, float g)
{
    order = newOrder;
    for (auto& section : svf)
        section.setCoefficients(linkwitzRileyK, g);
    const float onePoleG = g / (g + 1.0f);
    for (auto& section : onePole)
        section.g = onePoleG;
}

void ZuzChain::Crossover::clear()
{
    for (auto& section : svf)
        section.clear();
    for (auto& section : onePole)
        section.s = 0.0f;
}

ZuzChain::ZuzChain() : mode(zuz::defaultMode()) {}

void ZuzChain::prepare(double newSampleRate, int newLatencySamples)
{
    sampleRate = newSampleRate;
    latencySamples = newLatencySamples;
    const int32_t length = ringLengthFor(std::max(newLatencySamples, 0));

    bandDelay.assign(static_cast<size_t>(length), std::array<float, 6>{});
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
    for (int ch = 0; ch < 2; ++ch)
    {
        lowCrossover[ch].setFrequency(4, gLow);
        highCrossover[ch].setFrequency(mode.highCrossoverOrder, gHigh);
    }

    splitLow = mode.stages[zuz::lowStage].kind != 3;
    splitHigh = mode.stages[zuz::highStage].kind != 3;

    for (size_t n = 0; n < stages.size(); ++n)
    {
        const zuz::Stage& c = mode.stages[n];
        stages[n].active = c.isActive();
        stages[n].dynamic = c.isDynamic();
        stages[n].staticGain = zuz::dbToGain(c.curve != nullptr ? c.curve[0] : 0.0f);
        stages[n].detector.prepare(c.envelope, sampleRate);
    }

    const bool anyBandDynamic = stages[0].dynamic || stages[1].dynamic || stages[2].dynamic;
    bandLookahead = anyBandDynamic ? msToSamples(mode.bandLookaheadMs, sampleRate) : 0;
    masterLookahead = stages[3].dynamic ? msToSamples(mode.masterLookaheadMs, sampleRate) : 0;

    bandDelayLength = limit(bandLookahead, bandMask);
    masterDelayLength = limit(masterLookahead, masterMask);
    outDelayLength = limit(latencySamples - bandLookahead - masterLookahead, outMask);
}

void ZuzChain::reset()
{
    for (auto& channel : lowCut)
        for (auto& section : channel)
            section.clear();
    for (int ch = 0; ch < 2; ++ch)
    {
        lowCrossover[ch].clear();
        highCrossover[ch].clear();
    }
    for (auto& st : stages)
        st.detector.reset();
    std::fill(bandDelay.begin(), bandDelay.end(), std::array<float, 6>{});
    std::fill(masterDelayL.begin(), masterDelayL.end(), 0.0f);
    std::fill(masterDelayR.begin(), masterDelayR.end(), 0.0f);
    std::fill(outDelayL.begin(), outDelayL.end(), 0.0f);
    std::fill(outDelayR.begin(), outDelayR.end(), 0.0f);
    bandWrite = masterWrite = outWrite = 0;
}

float ZuzChain::stageGain(Stage& st, const zuz::Stage& c, float x)
{
    if (!st.dynamic)
        return st.staticGain;
    const float e = st.detector.process(x);
    return zuz::dbToGain(zuz::curveGainDb(c.curve, e));
}

float ZuzChain::saturate(const zuz::Stage& c, float v)
{
    if (c.bandSat == nullptr)
        return v;
    return zuz::bandSaturate(c.bandSat, c.satDrive, c.satOutput, v);
}

void ZuzChain::process(float* left, float* right, const float* mix, int numSamples)
{
    float* io[2] = {left, right};
    for (int i = 0; i < numSamples; ++i)
    {
        // frame: low L, low R, mid L, mid R, high L, high R
        std::array<float, 6> frame{};

        for (int ch = 0; ch < 2; ++ch)
        {
            float x = io[ch][i];
            for (auto& section : lowCut[static_cast<size_t>(ch)])
                x = section.highPass(x);
            float rest = x;
            if (splitLow)
                lowCrossover[static_cast<size_t>(ch)].split(x, frame[static_cast<size_t>(ch)], rest);
            if (splitHigh)
                highCrossover[static_cast<size_t>(ch)].split(rest, frame[static_cast<size_t>(2 + ch)],
                                                             frame[static_cast<size_t>(4 + ch)]);
            else
                frame[static_cast<size_t>(2 + ch)] = rest;
        }

        float gain[3] = {1.0f, 1.0f, 1.0f};
        for (size_t b = 0; b < 3; ++b)
        {
            float& bl = frame[2 * b];
            float& br = frame[2 * b + 1];
            const zuz::Stage& c = mode.stages[b];
            if (!stages[b].active)
            {
                bl = 0.0f;
                br = 0.0f;
                continue;
            }
            if (c.width != 1.0f)
            {
                const float m = (bl + br) * 0.5f;
                const float s = (bl - br) * 0.5f * c.width;
                bl = m + s;
                br = m - s;
            }
            gain[b] = stageGain(stages[b], c, std::max(std::fabs(bl), std::fabs(br)));
        }

        bandDelay[static_cast<size_t>(bandWrite)] = frame;
        frame = bandDelay[static_cast<size_t>((bandWrite - bandDelayLength) & bandMask)];
        bandWrite = (bandWrite + 1) & bandMask;

        float dryL = 0.0f, dryR = 0.0f, wetL = 0.0f, wetR = 0.0f;
        for (size_t b = 0; b < 3; ++b)
        {
            if (!stages[b].active)
                continue;
            const float bl = frame[2 * b];
            const float br = frame[2 * b + 1];
            dryL += bl;
            dryR += br;
            wetL += saturate(mode.stages[b], bl * gain[b]);
            wetR += saturate(mode.stages[b], br * gain[b]);
        }

        const float mL = dryL + (wetL - dryL) * mix[i];
        const float mR = dryR + (wetR - dryR) * mix[i];
        const zuz::Stage& masterConfig = mode.stages[zuz::masterStage];
        const float gM =
            stageGain(stages[zuz::masterStage], masterConfig, std::max(std::fabs(mL), std::fabs(mR)));

        masterDelayL[static_cast<size_t>(masterWrite)] = mL;
        masterDelayR[static_cast<size_t>(masterWrite)] = mR;
        const auto masterRead = static_cast<size_t>((masterWrite - masterDelayLength) & masterMask);
        const float oL = saturate(masterConfig, masterDelayL[masterRead] * gM);
        const float oR = saturate(masterConfig, masterDelayR[masterRead] * gM);
        masterWrite = (masterWrite + 1) & masterMask;

        outDelayL[static_cast<size_t>(outWrite)] = oL;
        outDelayR[static_cast<size_t>(outWrite)] = oR;
        const auto outRead = static_cast<size_t>((outWrite - outDelayLength) & outMask);
        left[i] = outDelayL[outRead];
        right[i] = outDelayR[outRead];
        outWrite = (outWrite + 1) & outMask;
    }
}

} // namespace tonic
