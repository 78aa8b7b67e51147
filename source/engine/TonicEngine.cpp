#include "TonicEngine.h"

#include "DenormalGuard.h"
#include "RingCopy.h"
#include "SampleBlocks.h"
#include "SoftClipper.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace tonic
{

namespace
{
constexpr double amountRampSeconds = 0.03;
constexpr double outputGainRampSeconds = 0.02;
constexpr double bypassRampSeconds = 0.02;
constexpr double fadeSeconds = 0.04;
constexpr double fadeSettleSeconds = 0.025; // the new chain fills its look-ahead before it is heard
constexpr float maxOutputGainDb = 600.0f;
constexpr double qualityFadeSeconds = 0.01; // each way, around a quality switch

} // namespace

TonicEngine::TonicEngine() : presets(zuz::makePresets()) {}

int TonicEngine::computeLatency(double rate) const
{
    int largest = 0;
    bool first = true;
    for (const auto& p : presets)
    {
        const bool anyBandKindZero = p.stages[zuz::lowStage].kind == 0 || p.stages[zuz::midStage].kind == 0 ||
                                     p.stages[zuz::highStage].kind == 0;
        const int bandPart = anyBandKindZero ? msToSamples(p.bandLookaheadMs, rate) : 0;
        const int masterPart = msToSamples(p.masterLookaheadMs, rate);
        const int sum = bandPart + masterPart;
        largest = first ? sum : std::max(largest, sum);
        first = false;
    }
    return std::max(largest, 0);
}

void TonicEngine::prepareChain(ZuzChain& chain, int index, double rate, int latency)
{
    chainMode[static_cast<size_t>(index)] = targetMode;
    chain.prepare(rate, latency);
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
    latencySamples = computeLatency(sampleRate);

    prepareChain(chains[0], 0, sampleRate, latencySamples);
    prepareChain(chains[1], 1, sampleRate, latencySamples);

    // High: the chains' latency at the raised rate, the resampling filters (up in the stages, down
    // here), the band, master and clipper shapers, and padding to whole base samples.
    for (auto& o : oversamplers)
        o.prepare(highQualityStages, maxBlockSize);
    for (auto& stage : highStages)
        stage.prepare(highQualityStages, maxBlockSize, sampleRate, latencySamples, presets);
    clipperCurve.setClipper();
    const int addedDelay =
        oversamplers[0].roundTripDelay() + OversampledStage::addedDelay + AntiderivativeShaper::delaySamples;
    highPadding = (highQualityFactor - addedDelay % highQualityFactor) % highQualityFactor;
    highChainLatency = latencySamples * highQualityFactor + OversampledStage::addedDelay + highPadding;
    const int highLatency = latencySamples + (addedDelay + highPadding) / highQualityFactor;
    latencyByQuality[0].store(latencySamples, std::memory_order_relaxed);
    latencyByQuality[1].store(highLatency, std::memory_order_relaxed);

    const auto raisedBlock = static_cast<size_t>(maxBlockSize) * highQualityFactor;
    for (auto* buffer : {&fadeInputL, &fadeInputR, &raisedL, &raisedR})
        buffer->assign(raisedBlock, 0.0f);
    for (auto* buffer : {&dryInputL, &dryInputR, &bandDryL, &bandDryR})
        buffer->assign(static_cast<size_t>(maxBlockSize), 0.0f);
    for (auto& buffer : bandSamples)
        buffer.assign(static_cast<size_t>(maxBlockSize), 0.0f);
    shaperScratch.prepare(static_cast<int>(raisedBlock));
    amountRamp.assign(static_cast<size_t>(maxBlockSize), 0.0f);

    // Storage for the longer of the two latencies; the ring in use is sized by applyQuality.
    dryDelayL.assign(static_cast<size_t>(ring::lengthFor(std::max(latencySamples, highLatency))), 0.0f);
    dryDelayR.assign(dryDelayL.size(), 0.0f);

    amountSmoother.reset(sampleRate, amountRampSeconds);
    outputGainSmoother.reset(sampleRate, outputGainRampSeconds);
    bypassSmoother.reset(sampleRate, bypassRampSeconds);

    switchFadeLength = std::max(static_cast<int>(qualityFadeSeconds * sampleRate), 1);
    switchPhase = Switch::none;
    applyQuality(requestedQuality);
    prepared = true;
    reset();
}

// Everything that differs between the qualities; runs in prepare and, between blocks, on the
// audio thread when a switch has faded the output out. Allocates nothing.
void TonicEngine::applyQuality(Quality q)
{
    quality = q;
    const bool high = q == Quality::high;
    chainRate = high ? sampleRate * highQualityFactor : sampleRate;
    chainLatency = high ? highChainLatency : latencySamples;
    const int latency = getLatencySamples(q);
    dryDelayMask = ring::lengthFor(latency) - 1;
    dryDelayWrite = 0;
    dryDelaySamples = std::clamp(latency, 0, dryDelayMask);
    std::fill(dryDelayL.begin(), dryDelayL.end(), 0.0f);
    std::fill(dryDelayR.begin(), dryDelayR.end(), 0.0f);
    outputGainSmoother.reset(chainRate, outputGainRampSeconds);
    fadeLength = std::max(static_cast<int>(fadeSeconds * chainRate), 1);

    auto& live = liveChains();
    for (size_t i = 0; i < live.size(); ++i)
    {
        chainMode[i] = targetMode;
        live[i].setMode(presets[static_cast<size_t>(targetMode)]);
        live[i].reset();
        followChain(static_cast<int>(i));
    }
    activeChain = 0;
    fading = false;
    pendingMode = -1;
    for (auto& o : oversamplers)
        o.reset();
    for (auto& shaper : clipperShapers)
        shaper.reset();
}

// High's raised-rate half takes its chain's mode; it is reset with it.
void TonicEngine::followChain(int index)
{
    if (quality != Quality::high)
        return;
    auto& stage = highStages[static_cast<size_t>(index)];
    stage.follow(chains[static_cast<size_t>(index)], highPadding);
    stage.reset();
}

void TonicEngine::setQuality(Quality newQuality)
{
    requestedQuality = newQuality;
    if (!prepared)
    {
        quality = newQuality;
        return;
    }
    if (switchPhase == Switch::none && newQuality != quality)
    {
        switchPhase = Switch::fadingOut;
        switchPosition = 0;
    }
}

// The output's gain around a quality switch: down to silence, the switch once a block has ended
// silent, silence while the new path fills its look-ahead, then back up.
void TonicEngine::applyQualitySwitch(float* L, float* R, int n)
{
    for (int i = 0; i < n; ++i)
    {
        float g = 0.0f;
        if (switchPhase == Switch::fadingOut)
            g = std::max(0.0f,
                         1.0f - static_cast<float>(switchPosition) / static_cast<float>(switchFadeLength));
        else if (switchPhase == Switch::fadingIn)
        {
            g = std::min(1.0f, static_cast<float>(switchPosition) / static_cast<float>(switchFadeLength));
            if (switchPosition >= switchFadeLength)
                switchPhase = Switch::none;
        }
        else if (switchPhase == Switch::muted && switchPosition >= switchMuteLength)
        {
            switchPhase = Switch::fadingIn;
            switchPosition = 0;
        }
        else if (switchPhase == Switch::none)
            g = 1.0f;
        L[i] *= g;
        R[i] *= g;
        ++switchPosition;
    }
    if (switchPhase == Switch::fadingOut && switchPosition > switchFadeLength)
    {
        applyQuality(requestedQuality);
        switchPhase = Switch::muted;
        switchPosition = 0;
        switchMuteLength = getLatencySamples(quality) + static_cast<int>(fadeSettleSeconds * sampleRate);
    }
}

void TonicEngine::reset()
{
    const auto active = static_cast<size_t>(activeChain);
    if (chainMode[active] != targetMode)
    {
        chainMode[active] = targetMode;
        liveChains()[active].setMode(presets[static_cast<size_t>(targetMode)]);
    }
    if (switchPhase != Switch::none)
    {
        switchPhase = Switch::none;
        if (requestedQuality != quality)
            applyQuality(requestedQuality);
    }
    liveChains()[0].reset();
    liveChains()[1].reset();
    followChain(0);
    followChain(1);
    for (auto& o : oversamplers)
        o.reset();
    for (auto& shaper : clipperShapers)
        shaper.reset();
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
    liveChains()[active].setMode(presets[static_cast<size_t>(mode)]);
    liveChains()[active].reset();
    followChain(activeChain);
    fadeDelay = static_cast<int>(fadeSettleSeconds * chainRate) + chainLatency;
    fadePosition = 0;
    fading = true;
}

// A value that is not a number leaves the control where it was: the audio must stay finite.
void TonicEngine::setAmount(float amount)
{
    if (std::isnan(amount))
        return;
    amountSmoother.setTargetValue(std::clamp(amount, 0.0f, 1.0f));
}

void TonicEngine::setOutputGainDb(float gainDb)
{
    if (std::isnan(gainDb))
        return;
    // Far beyond any control's range, but it keeps gain x (sample up to 1000) finite, so that
    // silence times the gain never becomes a NaN.
    outputGainSmoother.setTargetValue(zuz::dbToGain(std::min(gainDb, maxOutputGainDb)));
}

void TonicEngine::setBypassed(bool shouldBypass)
{
    bypassSmoother.setTargetValue(shouldBypass ? 1.0f : 0.0f);
}

// Appends a block to the dry delay's history without reading it back (the last `length` samples
// are all it keeps, so a longer block only needs its tail).
void TonicEngine::writeDryHistory(const float* dryL, const float* dryR, int n)
{
    ring::write(dryDelayL.data(), dryDelayMask, dryDelayWrite, dryL, n);
    ring::write(dryDelayR.data(), dryDelayMask, dryDelayWrite, dryR, n);
    dryDelayWrite = (dryDelayWrite + n) & dryDelayMask;
}

// The smoothstep blend from the old chain's output to the new one's.
void TonicEngine::crossFade(const float* oldL, const float* oldR, float* L, float* R, int n) const
{
    static const blocks::CrossFadeFunction blend = blocks::bestCrossFade();
    blend(oldL, oldR, L, R, n, fadePosition - fadeDelay, fadeLength);
}

void TonicEngine::process(float* left, float* right, int numSamples)
{
    if (!prepared)
        return;
    const DenormalGuard noDenormals;
    for (int start = 0; start < numSamples; start += maxBlockSize)
        processChunk(left + start, right + start, std::min(maxBlockSize, numSamples - start));
    meters.processedSamples.store(sampleCounter, std::memory_order_relaxed);
}

void TonicEngine::processChunk(float* L, float* R, int n)
{
    const bool fullyBypassed = bypassSmoother.getTargetValue() >= 1.0f && !bypassSmoother.isSmoothing();
    meters.bypassed.store(fullyBypassed, std::memory_order_relaxed);

    const float inPeakL = blocks::sanitiseAndMeasure(L, n);
    const float inPeakR = blocks::sanitiseAndMeasure(R, n);
    if (amountSmoother.isSmoothing())
        for (int i = 0; i < n; ++i)
            amountRamp[static_cast<size_t>(i)] = amountSmoother.getNextValue();
    else
        std::fill_n(amountRamp.data(), n, amountSmoother.getTargetValue());
    if (!fullyBypassed)
    {
        Meters::raise(meters.inputPeakL, inPeakL);
        Meters::raise(meters.inputPeakR, inPeakR);
    }

    const auto bytes = static_cast<size_t>(n) * sizeof(float);
    std::memcpy(dryInputL.data(), L, bytes);
    std::memcpy(dryInputR.data(), R, bytes);

    if (quality == Quality::standard)
        processWet(L, R, amountRamp.data(), n);
    else
        processWetHigh(L, R, n);

    applyDryPath(L, R, n);
    if (switchPhase != Switch::none)
        applyQualitySwitch(L, R, n);
    sampleCounter = (sampleCounter + n) & Meters::processedSamplesMask;
    const float outPeakL = blocks::peakOf(L, n);
    const float outPeakR = blocks::peakOf(R, n);
    if (!fullyBypassed)
    {
        Meters::raise(meters.outputPeakL, outPeakL);
        Meters::raise(meters.outputPeakR, outPeakR);
    }
}

// From the chains to the soft clipper: every nonlinear stage, at the chains' rate.
void TonicEngine::processWet(float* L, float* R, const float* mix, int n)
{
    const auto bytes = static_cast<size_t>(n) * sizeof(float);
    auto& live = liveChains();
    if (!fading)
        live[static_cast<size_t>(activeChain)].process(L, R, mix, n);
    else
    {
        float* oldL = fadeInputL.data();
        float* oldR = fadeInputR.data();
        std::memcpy(oldL, L, bytes);
        std::memcpy(oldR, R, bytes);
        live[static_cast<size_t>(1 - activeChain)].process(oldL, oldR, mix, n);
        live[static_cast<size_t>(activeChain)].process(L, R, mix, n);
        crossFade(oldL, oldR, L, R, n);
        advanceFade(n);
    }

    applyOutputGain(L, R, n);
    SoftClipper::processBlock(L, n);
    SoftClipper::processBlock(R, n);
}

// A cross-fade has run n more samples (of the chains' rate); at its end a waiting mode starts.
void TonicEngine::advanceFade(int n)
{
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

// High: each audible chain's bands at the base rate, their raised-rate half, the cross-fade,
// output gain and clipper at the raised rate, then back down.
void TonicEngine::processWetHigh(float* L, float* R, int n)
{
    const ZuzChain::BandOutput bands{bandDryL.data(),
                                     bandDryR.data(),
                                     {bandSamples[0].data(), bandSamples[1].data(), bandSamples[2].data(),
                                      bandSamples[3].data(), bandSamples[4].data(), bandSamples[5].data()}};
    auto run = [&](int index, float* outL, float* outR)
    {
        chains[static_cast<size_t>(index)].processBands(L, R, bands, n);
        highStages[static_cast<size_t>(index)].process(bands, amountRamp.data(), n, outL, outR);
    };
    const int raised = n * highQualityFactor;
    float* hl = raisedL.data();
    float* hr = raisedR.data();
    if (fading)
    {
        run(1 - activeChain, fadeInputL.data(), fadeInputR.data());
        run(activeChain, hl, hr);
        crossFade(fadeInputL.data(), fadeInputR.data(), hl, hr, raised);
        advanceFade(raised);
    }
    else
        run(activeChain, hl, hr);

    applyOutputGain(hl, hr, raised);
    clipperShapers[0].process(clipperCurve, hl, raised, shaperScratch);
    clipperShapers[1].process(clipperCurve, hr, raised, shaperScratch);
    oversamplers[0].down(hl, L, n);
    oversamplers[1].down(hr, R, n);
    // The clipper bounds the raised-rate signal; the way down can ring past its ceiling on loud,
    // bright material, and the host must still never see more than full scale.
    for (int i = 0; i < n; ++i)
    {
        L[i] = std::clamp(L[i], -1.0f, 1.0f);
        R[i] = std::clamp(R[i], -1.0f, 1.0f);
    }
}

void TonicEngine::applyOutputGain(float* L, float* R, int n)
{
    if (outputGainSmoother.isSmoothing())
        for (int i = 0; i < n; ++i)
        {
            const float gain = outputGainSmoother.getNextValue();
            L[i] *= gain;
            R[i] *= gain;
        }
    else
    {
        const float gain = outputGainSmoother.getTargetValue();
        if (gain == 1.0f) // x * 1 is x: nothing to do at unity gain
            return;
        for (int i = 0; i < n; ++i)
        {
            L[i] *= gain;
            R[i] *= gain;
        }
    }
}

// The dry path's history, and while bypass is on or ramping, the blend towards the dry signal.
void TonicEngine::applyDryPath(float* L, float* R, int n)
{
    const float* dryL = dryInputL.data();
    const float* dryR = dryInputR.data();
    if (!bypassSmoother.isSmoothing() && bypassSmoother.getTargetValue() <= 0.0f)
    {
        // fully on: the dry path only needs to keep its history
        writeDryHistory(dryL, dryR, n);
    }
    else
    {
        const bool bypassSteady = !bypassSmoother.isSmoothing();
        const float steadyBypass = bypassSmoother.getTargetValue();
        for (int i = 0; i < n; ++i)
        {
            const int w = dryDelayWrite;
            dryDelayL[static_cast<size_t>(w)] = dryL[i];
            dryDelayR[static_cast<size_t>(w)] = dryR[i];
            const auto r = static_cast<size_t>((w - dryDelaySamples) & dryDelayMask);
            const float dL = dryDelayL[r];
            const float dR = dryDelayR[r];
            dryDelayWrite = (w + 1) & dryDelayMask;

            const float b = bypassSteady ? steadyBypass : bypassSmoother.getNextValue();
            const float wetL = L[i];
            const float wetR = R[i];
            if (b >= 1.0f)
            {
                L[i] = dL;
                R[i] = dR;
            }
            else if (b > 0.0f)
            {
                L[i] = wetL + (dL - wetL) * b;
                R[i] = wetR + (dR - wetR) * b;
            }
        }
    }
}

} // namespace tonic
