#include "TonicEngine.h"

#include "RingCopy.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <emmintrin.h>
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

// The clipper over a block: softClip's double-precision arithmetic, two samples per step, with
// every branch computed and the sample's own branch selected.
void TonicEngine::softClipBlock(float* x, int n) const
{
    // Below the knee the clipper returns its input unchanged: whole groups of four there are
    // skipped. `below` is the largest float whose magnitude is at or below the knee.
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 below = _mm_set1_ps(clipLinearLimit);
    int i = 0;
    while (i + 4 <= n)
    {
        if (_mm_movemask_ps(_mm_cmple_ps(_mm_and_ps(_mm_loadu_ps(x + i), absMask), below)) == 0xf)
        {
            i += 4;
            continue;
        }
        clipPair(x + i);
        clipPair(x + i + 2);
        i += 4;
    }
    for (; i + 2 <= n; i += 2)
        clipPair(x + i);
    for (; i < n; ++i)
        x[i] = softClip(x[i]);
}

// Two samples of the clipper in double lanes: softClip's arithmetic, every knee branch computed
// and the sample's own branch selected.
void TonicEngine::clipPair(float* x) const
{
    const __m128d low = _mm_set1_pd(clipKneeLow), high = _mm_set1_pd(clipKneeHigh);
    const __m128 signBit = _mm_set1_ps(-0.0f);
    const __m128 v = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(x)));
    const __m128d a = _mm_cvtps_pd(_mm_andnot_ps(signBit, v));
    const __m128d t = _mm_mul_pd(_mm_sub_pd(a, low), _mm_set1_pd(clipKneeScale));
    const __m128d cubic = _mm_add_pd(
        _mm_mul_pd(
            _mm_add_pd(
                _mm_mul_pd(_mm_add_pd(_mm_mul_pd(_mm_set1_pd(clipCubic3), t), _mm_set1_pd(clipCubic2)), t),
                _mm_set1_pd(clipCubic1)),
            t),
        _mm_set1_pd(clipCubic0));
    const __m128d atOrBelow = _mm_cmple_pd(a, low);
    const __m128d atOrAbove = _mm_cmpge_pd(a, high);
    __m128d y = _mm_or_pd(_mm_and_pd(atOrAbove, _mm_set1_pd(1.0)), _mm_andnot_pd(atOrAbove, cubic));
    y = _mm_or_pd(_mm_and_pd(atOrBelow, a), _mm_andnot_pd(atOrBelow, y));
    const __m128 yf = _mm_cvtpd_ps(y);
    const __m128 out = _mm_or_ps(_mm_andnot_ps(signBit, yf), _mm_and_ps(signBit, v));
    _mm_store_sd(reinterpret_cast<double*>(x), _mm_castps_pd(out));
}

// Appends a block to the dry delay's history without reading it back (the last `length` samples
// are all it keeps, so a longer block only needs its tail).
void TonicEngine::writeDryHistory(const float* dryL, const float* dryR, int n)
{
    ring::write(dryDelayL.data(), dryDelayMask, dryDelayWrite, dryL, n);
    ring::write(dryDelayR.data(), dryDelayMask, dryDelayWrite, dryR, n);
    dryDelayWrite = (dryDelayWrite + n) & dryDelayMask;
}

// Non-finite samples become silence and the rest are limited to +-1000; returns the block's peak.
float TonicEngine::sanitiseAndMeasure(float* x, int n)
{
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    const __m128 infinity = _mm_set1_ps(std::numeric_limits<float>::infinity());
    const __m128 low = _mm_set1_ps(-sampleLimit), high = _mm_set1_ps(sampleLimit);
    __m128 peak = _mm_setzero_ps();
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const __m128 v = _mm_loadu_ps(x + i);
        const __m128 finite = _mm_cmplt_ps(_mm_and_ps(v, absMask), infinity);
        // Limits by selection, not by min/max: with denormals off, min/max would flush a
        // subnormal sample to zero, and a bypassed signal must come through bit for bit.
        const __m128 kept = _mm_and_ps(finite, v);
        const __m128 aboveHigh = _mm_cmpgt_ps(kept, high);
        const __m128 belowLow = _mm_cmplt_ps(kept, low);
        const __m128 clean = _mm_or_ps(_mm_or_ps(_mm_and_ps(aboveHigh, high), _mm_and_ps(belowLow, low)),
                                       _mm_andnot_ps(_mm_or_ps(aboveHigh, belowLow), kept));
        _mm_storeu_ps(x + i, clean);
        peak = _mm_max_ps(peak, _mm_and_ps(clean, absMask));
    }
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, peak);
    float result = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
    for (; i < n; ++i)
    {
        x[i] = sanitise(x[i]);
        result = std::max(result, std::fabs(x[i]));
    }
    return result;
}

float TonicEngine::peakOf(const float* x, int n)
{
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    __m128 peak = _mm_setzero_ps();
    int i = 0;
    for (; i + 4 <= n; i += 4)
        peak = _mm_max_ps(_mm_and_ps(_mm_loadu_ps(x + i), absMask), peak); // a NaN sample leaves the peak
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, peak);
    float result = std::max(std::max(lanes[0], lanes[1]), std::max(lanes[2], lanes[3]));
    for (; i < n; ++i)
        result = std::max(result, std::fabs(x[i]));
    return result;
}

// The smoothstep blend from the old chain's output to the new one's, four samples per step with
// the per-sample arithmetic: position over length (a true division), then g * g * (3 - 2 g).
void TonicEngine::crossFade(const float* oldL, const float* oldR, float* L, float* R, int n) const
{
    const int first = fadePosition - fadeDelay;
    const __m128 length = _mm_set1_ps(static_cast<float>(fadeLength));
    const __m128 one = _mm_set1_ps(1.0f), two = _mm_set1_ps(2.0f), three = _mm_set1_ps(3.0f);
    int i = 0;
    for (; i + 4 <= n; i += 4)
    {
        const __m128i p = _mm_add_epi32(_mm_set1_epi32(first + i), _mm_setr_epi32(0, 1, 2, 3));
        const __m128 after = _mm_castsi128_ps(_mm_cmpgt_epi32(p, _mm_setzero_si128()));
        const __m128 g = _mm_and_ps(after, _mm_min_ps(_mm_div_ps(_mm_cvtepi32_ps(p), length), one));
        const __m128 w = _mm_mul_ps(_mm_mul_ps(g, g), _mm_sub_ps(three, _mm_mul_ps(two, g)));
        const __m128 ol = _mm_loadu_ps(oldL + i), orr = _mm_loadu_ps(oldR + i);
        _mm_storeu_ps(L + i, _mm_add_ps(ol, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(L + i), ol), w)));
        _mm_storeu_ps(R + i, _mm_add_ps(orr, _mm_mul_ps(_mm_sub_ps(_mm_loadu_ps(R + i), orr), w)));
    }
    for (; i < n; ++i)
    {
        const int p = first + i;
        const float g =
            p <= 0 ? 0.0f : std::min(1.0f, static_cast<float>(p) / static_cast<float>(fadeLength));
        const float w = g * g * (3.0f - 2.0f * g);
        L[i] = oldL[i] + (L[i] - oldL[i]) * w;
        R[i] = oldR[i] + (R[i] - oldR[i]) * w;
    }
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

    const float inPeakL = sanitiseAndMeasure(L, n);
    const float inPeakR = sanitiseAndMeasure(R, n);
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
        crossFade(oldL, oldR, L, R, n);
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

    // output gain and clipper over the block, then the dry path and the bypass blend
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
        for (int i = 0; i < n; ++i)
        {
            L[i] *= gain;
            R[i] *= gain;
        }
    }
    if (clipEnabled)
    {
        softClipBlock(L, n);
        softClipBlock(R, n);
    }

    const float* dryL = dryInput.getReadPointer(0);
    const float* dryR = dryInput.getReadPointer(1);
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
    sampleCounter = (sampleCounter + n) & sampleCounterMask;
    const float outPeakL = peakOf(L, n);
    const float outPeakR = peakOf(R, n);
    if (!fullyBypassed)
    {
        Meters::raise(meters.outputPeakL, outPeakL);
        Meters::raise(meters.outputPeakR, outPeakR);
    }
}

} // namespace tonic
