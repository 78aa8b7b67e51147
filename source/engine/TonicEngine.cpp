#include "TonicEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tonic
{

namespace
{
constexpr double amountRampSeconds = 0.03;
constexpr double outputGainRampSeconds = 0.02;
constexpr double bypassRampSeconds = 0.02;
constexpr double fadeSeconds = 0.04;
constexpr double fadeSettleSeconds = 0.025; // the new chain fills its look-ahead before it is heard
constexpr float sampleLimit = 1000.0f;
constexpr float maxOutputGainDb = 600.0f;

// A new target within float tolerance of the old one changes nothing (the same rule on every
// framework version).
bool nearlyEqual(float a, float b)
{
    const float diff = std::fabs(a - b);
    return diff <= std::numeric_limits<float>::min() ||
           diff <= std::numeric_limits<float>::epsilon() * std::max(std::fabs(a), std::fabs(b));
}

float sanitise(float x)
{
    if (!std::isfinite(x))
        return 0.0f;
    return std::clamp(x, -sampleLimit, sampleLimit);
}
} // namespace

TonicEngine::TonicEngine() : presets(zuz::makePresets()) {}

void TonicEngine::setTarget(juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear>& smoother,
                            float value)
{
    if (nearlyEqual(value, smoother.getTargetValue()))
        return;
    smoother.setTargetValue(value);
}

int TonicEngine::computeLatency() const
{
    int largest = 0;
    bool first = true;
    for (const auto& p : presets)
    {
        const bool anyBandKindZero = p.stages[zuz::lowStage].kind == 0 || p.stages[zuz::midStage].kind == 0 ||
                                     p.stages[zuz::highStage].kind == 0;
        const int bandPart = anyBandKindZero ? msToSamples(p.bandLookaheadMs, sampleRate) : 0;
        const int masterPart = msToSamples(p.masterLookaheadMs, sampleRate);
        const int sum = bandPart + masterPart;
        largest = first ? sum : std::max(largest, sum);
        first = false;
    }
    return std::max(largest, 0);
}

void TonicEngine::prepareChain(int index)
{
    ZuzChain& chain = chains[static_cast<size_t>(index)];
    chainMode[static_cast<size_t>(index)] = targetMode;
    chain.mode = presets[static_cast<size_t>(targetMode)];
    chain.prepare(sampleRate, latencySamples);
    // Passing every preset through once leaves each detector ring at the largest size any mode
    // needs, so that later mode changes never allocate.
    for (const auto& preset : presets)
        chain.setMode(preset);
    chain.setMode(presets[static_cast<size_t>(targetMode)]);
}

void TonicEngine::prepare(double newSampleRate, int newMaxBlockSize)
{
    sampleRate = newSampleRate;
    maxBlockSize = std::max(newMaxBlockSize, 1);
    latencySamples = computeLatency();

    prepareChain(0);
    prepareChain(1);

    fadeInput.setSize(2, maxBlockSize);
    dryInput.setSize(2, maxBlockSize);
    amountRamp.assign(static_cast<size_t>(maxBlockSize), 0.0f);

    int length = 1;
    while (length <= latencySamples)
        length <<= 1;
    dryDelayL.assign(static_cast<size_t>(length), 0.0f);
    dryDelayR.assign(static_cast<size_t>(length), 0.0f);
    dryDelayMask = length - 1;
    dryDelayWrite = 0;
    dryDelaySamples = std::clamp(latencySamples, 0, dryDelayMask);

    amountSmoother.reset(sampleRate, amountRampSeconds);
    outputGainSmoother.reset(sampleRate, outputGainRampSeconds);
    bypassSmoother.reset(sampleRate, bypassRampSeconds);

    fadeLength = std::max(static_cast<int>(fadeSeconds * sampleRate), 1);
    prepared = true;
    reset();
}

void TonicEngine::reset()
{
    const auto active = static_cast<size_t>(activeChain);
    if (chainMode[active] != targetMode)
    {
        chainMode[active] = targetMode;
        chains[active].setMode(presets[static_cast<size_t>(targetMode)]);
    }
    chains[0].reset();
    chains[1].reset();
    std::fill(dryDelayL.begin(), dryDelayL.end(), 0.0f);
    std::fill(dryDelayR.begin(), dryDelayR.end(), 0.0f);
    dryDelayWrite = 0;
    fading = false;
    pendingMode = -1;
    amountSmoother.setCurrentAndTargetValue(amountSmoother.getTargetValue());
    outputGainSmoother.setCurrentAndTargetValue(outputGainSmoother.getTargetValue());
    bypassSmoother.setCurrentAndTargetValue(bypassSmoother.getTargetValue());
}

void TonicEngine::setMode(int mode)
{
    const int m = std::clamp(mode, 0, zuz::numModes - 1);
    if (m == targetMode)
        return;
    targetMode = m;
    if (!prepared)
        return;
    if (fading)
    {
        pendingMode = m;
        return;
    }
    startFade(m);
}

void TonicEngine::startFade(int mode)
{
    activeChain = 1 - activeChain;
    const auto active = static_cast<size_t>(activeChain);
    chainMode[active] = mode;
    chains[active].setMode(presets[static_cast<size_t>(mode)]);
    chains[active].reset();
    fadeDelay = static_cast<int>(fadeSettleSeconds * sampleRate) + latencySamples;
    fadePosition = 0;
    fading = true;
}

// A value that is not a number leaves the control where it was: the audio must stay finite.
void TonicEngine::setAmount(float amount)
{
    if (std::isnan(amount))
        return;
    setTarget(amountSmoother, std::clamp(amount, 0.0f, 1.0f));
}

void TonicEngine::setOutputGainDb(float gainDb)
{
    if (std::isnan(gainDb))
        return;
    // Far beyond any control's range, but it keeps gain x (sample up to 1000) finite, so that
    // silence times the gain never becomes a NaN.
    setTarget(outputGainSmoother, zuz::dbToGain(std::min(gainDb, maxOutputGainDb)));
}

void TonicEngine::setBypassed(bool shouldBypass)
{
    setTarget(bypassSmoother, shouldBypass ? 1.0f : 0.0f);
}

float TonicEngine::softClip(float x) const
{
    const double a = std::fabs(static_cast<double>(x));
    double y;
    if (a <= clipKneeLow)
        y = a;
    else if (a >= clipKneeHigh)
        y = 1.0;
    else
    {
        const double t = (a - clipKneeLow) * clipKneeScale;
        y = ((clipCubic3 * t + clipCubic2) * t + clipCubic1) * t + clipCubic0;
    }
    return std::copysign(static_cast<float>(y), x);
}

void TonicEngine::process(float* left, float* right, int numSamples)
{
    if (!prepared)
        return;
    juce::ScopedNoDenormals noDenormals;
    for (int start = 0; start < numSamples; start += maxBlockSize)
        processChunk(left + start, right + start, std::min(maxBlockSize, numSamples - start));
    meters.processedSamples.store(sampleCounter, std::memory_order_relaxed);
}

void TonicEngine::processChunk(float* L, float* R, int n)
{
    const bool fullyBypassed = bypassSmoother.getTargetValue() >= 1.0f && !bypassSmoother.isSmoothing();
    meters.bypassed.store(fullyBypassed, std::memory_order_relaxed);

    float inPeakL = 0.0f, inPeakR = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        L[i] = sanitise(L[i]);
        R[i] = sanitise(R[i]);
        inPeakL = std::max(inPeakL, std::fabs(L[i]));
        inPeakR = std::max(inPeakR, std::fabs(R[i]));
        amountRamp[static_cast<size_t>(i)] = amountSmoother.getNextValue();
    }
    if (!fullyBypassed)
    {
        Meters::raise(meters.inputPeakL, inPeakL);
        Meters::raise(meters.inputPeakR, inPeakR);
    }

    const auto bytes = static_cast<size_t>(n) * sizeof(float);
    std::memcpy(dryInput.getWritePointer(0), L, bytes);
    std::memcpy(dryInput.getWritePointer(1), R, bytes);

    if (!fading)
        chains[static_cast<size_t>(activeChain)].process(L, R, amountRamp.data(), n);
    else
    {
        float* oldL = fadeInput.getWritePointer(0);
        float* oldR = fadeInput.getWritePointer(1);
        std::memcpy(oldL, L, bytes);
        std::memcpy(oldR, R, bytes);
        chains[static_cast<size_t>(1 - activeChain)].process(oldL, oldR, amountRamp.data(), n);
        chains[static_cast<size_t>(activeChain)].process(L, R, amountRamp.data(), n);
        for (int i = 0; i < n; ++i)
        {
            const int p = fadePosition - fadeDelay + i;
            const float g =
                p <= 0 ? 0.0f : std::min(1.0f, static_cast<float>(p) / static_cast<float>(fadeLength));
            const float w = g * g * (3.0f - 2.0f * g);
            L[i] = oldL[i] + (L[i] - oldL[i]) * w;
            R[i] = oldR[i] + (R[i] - oldR[i]) * w;
        }
        fadePosition += n;
        if (fadePosition >= fadeDelay + fadeLength)
        {
            fading = false;
            if (pendingMode >= 0)
            {
                const int m = pendingMode;
                pendingMode = -1;
                if (m != chainMode[static_cast<size_t>(activeChain)])
                    startFade(m);
            }
        }
    }

    const float* dryL = dryInput.getReadPointer(0);
    const float* dryR = dryInput.getReadPointer(1);
    float outPeakL = 0.0f, outPeakR = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        const float gain = outputGainSmoother.getNextValue();
        float wetL = L[i] * gain;
        float wetR = R[i] * gain;
        if (clipEnabled)
        {
            wetL = softClip(wetL);
            wetR = softClip(wetR);
        }

        const int w = dryDelayWrite;
        dryDelayL[static_cast<size_t>(w)] = dryL[i];
        dryDelayR[static_cast<size_t>(w)] = dryR[i];
        const auto r = static_cast<size_t>((w - dryDelaySamples) & dryDelayMask);
        const float dL = dryDelayL[r];
        const float dR = dryDelayR[r];
        dryDelayWrite = (w + 1) & dryDelayMask;

        const float b = bypassSmoother.getNextValue();
        float outL, outR;
        if (b >= 1.0f)
        {
            outL = dL;
            outR = dR;
        }
        else if (b > 0.0f)
        {
            outL = wetL + (dL - wetL) * b;
            outR = wetR + (dR - wetR) * b;
        }
        else
        {
            outL = wetL;
            outR = wetR;
        }
        L[i] = outL;
        R[i] = outR;
        outPeakL = std::max(outPeakL, std::fabs(outL));
        outPeakR = std::max(outPeakR, std::fabs(outR));
        sampleCounter = (sampleCounter + 1) & sampleCounterMask;
    }
    if (!fullyBypassed)
    {
        Meters::raise(meters.outputPeakL, outPeakL);
        Meters::raise(meters.outputPeakR, outPeakR);
    }
}

} // namespace tonic
