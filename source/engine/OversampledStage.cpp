#include "OversampledStage.h"

#include "BandLanes.h"
#include "CurveGains.h"
#include "RingCopy.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <immintrin.h>

namespace tonic
{

namespace
{
const bool hasAvx2 = processorHasAvx2();
// The master gains from their levels: the scalar lookup's floats, as wide as the processor runs.
const CurveGainsFunction curveGains = bestCurveGains();

// The band-saturation lookup of eight samples with gathers, in the scalar lookup's arithmetic.
// Returns how many it did.
__attribute__((target("avx2"))) int saturateAvx2(const zuz::Stage& stage, float* x, int n)
{
    const float* table = stage.bandSat;
    const __m256 signBit = _mm256_set1_ps(-0.0f);
    const __m256 drive = _mm256_set1_ps(stage.satDrive), output = _mm256_set1_ps(stage.satOutput);
    const __m256 entries = _mm256_set1_ps(4000.0f), sixteenth = _mm256_set1_ps(0.0625f);
    const __m256 last = _mm256_set1_ps(table[zuz::bandSatSize - 1]);
    int i = 0;
    for (; i + 8 <= n; i += 8)
    {
        const __m256 v = _mm256_loadu_ps(x + i);
        const __m256 p = _mm256_mul_ps(
            _mm256_mul_ps(_mm256_mul_ps(_mm256_andnot_ps(signBit, v), drive), entries), sixteenth);
        const __m256 inRange = _mm256_cmp_ps(p, entries, _CMP_LT_OQ);
        const __m256i j = _mm256_and_si256(_mm256_cvttps_epi32(p), _mm256_castps_si256(inRange));
        const __m256 t0 = _mm256_i32gather_ps(table, j, 4);
        const __m256 t1 = _mm256_i32gather_ps(table + 1, j, 4);
        const __m256 y =
            _mm256_add_ps(t0, _mm256_mul_ps(_mm256_sub_ps(t1, t0), _mm256_sub_ps(p, _mm256_cvtepi32_ps(j))));
        const __m256 shaped = _mm256_mul_ps(_mm256_blendv_ps(last, y, inRange), output);
        _mm256_storeu_ps(x + i, _mm256_or_ps(_mm256_andnot_ps(signBit, shaped), _mm256_and_ps(signBit, v)));
    }
    return i;
}

// The same sixteen at a time.
__attribute__((target("avx512f"))) int saturateAvx512(const zuz::Stage& stage, float* x, int n)
{
    const float* table = stage.bandSat;
    const __m512i magnitude = _mm512_set1_epi32(0x7fffffff);
    const __m512 drive = _mm512_set1_ps(stage.satDrive), output = _mm512_set1_ps(stage.satOutput);
    const __m512 entries = _mm512_set1_ps(4000.0f), sixteenth = _mm512_set1_ps(0.0625f);
    const __m512 last = _mm512_set1_ps(table[zuz::bandSatSize - 1]);
    int i = 0;
    for (; i + 16 <= n; i += 16)
    {
        const __m512i v = _mm512_loadu_si512(x + i);
        const __m512 a = _mm512_castsi512_ps(_mm512_and_si512(v, magnitude));
        const __m512 p = _mm512_mul_ps(_mm512_mul_ps(_mm512_mul_ps(a, drive), entries), sixteenth);
        const __mmask16 inRange = _mm512_cmp_ps_mask(p, entries, _CMP_LT_OQ);
        const __m512i j = _mm512_maskz_cvttps_epi32(inRange, p);
        const __m512 t0 = _mm512_i32gather_ps(j, table, 4);
        const __m512 t1 = _mm512_i32gather_ps(j, table + 1, 4);
        const __m512 y =
            _mm512_add_ps(t0, _mm512_mul_ps(_mm512_sub_ps(t1, t0), _mm512_sub_ps(p, _mm512_cvtepi32_ps(j))));
        const __m512 shaped = _mm512_mul_ps(_mm512_mask_blend_ps(inRange, last, y), output);
        const __m512i sign = _mm512_andnot_si512(magnitude, v);
        _mm512_storeu_si512(x + i,
                            _mm512_or_si512(_mm512_and_si512(_mm512_castps_si512(shaped), magnitude), sign));
    }
    return i;
}

const bool hasAvx512 = processorHasAvx512();
// The AVX forms run where AVX2 does (AVX alone is rare; the features are read in one place).
const bool hasAvx = hasAvx2;

// OversampledStage::addTimesAmount for eight raised samples per base sample, in one register.
__attribute__((target("avx"))) void addTimesAmount8(const float* band, const float* mix, float* out, int n)
{
    for (int i = 0; i < n; ++i)
    {
        const int k = 8 * i;
        _mm256_storeu_ps(out + k,
                         _mm256_add_ps(_mm256_loadu_ps(out + k),
                                       _mm256_mul_ps(_mm256_loadu_ps(band + k), _mm256_set1_ps(mix[i]))));
    }
}

// The largest magnitude of each base sample's eight raised samples, both channels.
__attribute__((target("avx"))) void peaks8(const float* l, const float* r, float* peaks, int n)
{
    const __m256 absMask = _mm256_castsi256_ps(_mm256_set1_epi32(0x7fffffff));
    for (int i = 0; i < n; ++i)
    {
        const __m256 m = _mm256_max_ps(_mm256_and_ps(_mm256_loadu_ps(l + 8 * i), absMask),
                                       _mm256_and_ps(_mm256_loadu_ps(r + 8 * i), absMask));
        __m128 h = _mm_max_ps(_mm256_castps256_ps128(m), _mm256_extractf128_ps(m, 1));
        h = _mm_max_ps(h, _mm_movehl_ps(h, h));
        h = _mm_max_ss(h, _mm_shuffle_ps(h, h, 1));
        peaks[i] = _mm_cvtss_f32(h);
    }
}

// OversampledStage::applyRamp over a block of base samples with eight raised samples each, in the
// same arithmetic. Returns the last gain.
__attribute__((target("avx"))) float ramps8(float from, const float* gains, float* l, float* r, int n)
{
    const __m256 position =
        _mm256_mul_ps(_mm256_setr_ps(1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f, 8.0f), _mm256_set1_ps(0.125f));
    for (int i = 0; i < n; ++i)
    {
        const float to = gains[i];
        const __m256 g =
            _mm256_add_ps(_mm256_set1_ps(from), _mm256_mul_ps(_mm256_set1_ps(to - from), position));
        _mm256_storeu_ps(l + 8 * i, _mm256_mul_ps(_mm256_loadu_ps(l + 8 * i), g));
        _mm256_storeu_ps(r + 8 * i, _mm256_mul_ps(_mm256_loadu_ps(r + 8 * i), g));
        from = to;
    }
    return from;
}

} // namespace

void OversampledStage::Ring::prepare(int longestDelay)
{
    data.assign(static_cast<size_t>(ring::lengthFor(std::max(longestDelay, 0))), 0.0f);
    mask = static_cast<int>(data.size()) - 1;
    write = 0;
    delay = 0;
}

void OversampledStage::Ring::reset()
{
    std::fill(data.begin(), data.end(), 0.0f);
    write = 0;
}

// The same samples as ring::delay, in place: only the line's part of the output goes through the
// scratch, the rest moves within x.
void OversampledStage::Ring::run(float* x, int n, float* scratch)
{
    if (delay == 0 || n <= 0)
        return;
    const int fromLine = std::min(delay, n);
    ring::read(data.data(), mask, write - delay, scratch, fromLine);
    ring::write(data.data(), mask, write, x, n);
    std::memmove(x + fromLine, x, static_cast<size_t>(n - fromLine) * sizeof(float));
    std::copy_n(scratch, fromLine, x);
    write = (write + n) & mask;
}

void OversampledStage::saturateBlock(const zuz::Stage& stage, float* x, int n)
{
    const __m128 drive = _mm_set1_ps(stage.satDrive), output = _mm_set1_ps(stage.satOutput);
    int i = hasAvx512 ? saturateAvx512(stage, x, n) : 0;
    i += hasAvx2 ? saturateAvx2(stage, x + i, n - i) : 0;
    for (; i + 4 <= n; i += 4)
        _mm_storeu_ps(x + i, lanes::saturate4(stage.bandSat, drive, output, _mm_loadu_ps(x + i)));
    for (; i < n; ++i)
        x[i] = zuz::bandSaturate(stage.bandSat, stage.satDrive, stage.satOutput, x[i]);
}

// out[k] += band[k] x amount of k's base sample, for n base samples.
void OversampledStage::addTimesAmount(const float* band, const float* mix, float* out, int n) const
{
    if (raise == 8 && hasAvx)
    {
        addTimesAmount8(band, mix, out, n);
        return;
    }
    for (int i = 0; i < n; ++i)
    {
        const __m128 a = _mm_set1_ps(mix[i]);
        for (int k = i * raise; k < (i + 1) * raise; k += 4)
            _mm_storeu_ps(out + k, _mm_add_ps(_mm_loadu_ps(out + k), _mm_mul_ps(_mm_loadu_ps(band + k), a)));
    }
}

// The largest magnitude of one base sample's raised samples, both channels.
float OversampledStage::peakOf(const float* l, const float* r) const
{
    const __m128 absMask = _mm_castsi128_ps(_mm_set1_epi32(0x7fffffff));
    __m128 m = _mm_setzero_ps();
    for (int k = 0; k < raise; k += 4)
        m = _mm_max_ps(m, _mm_and_ps(_mm_max_ps(_mm_and_ps(_mm_loadu_ps(l + k), absMask),
                                                _mm_and_ps(_mm_loadu_ps(r + k), absMask)),
                                     absMask));
    m = _mm_max_ps(m, _mm_movehl_ps(m, m));
    m = _mm_max_ss(m, _mm_shuffle_ps(m, m, 1));
    return _mm_cvtss_f32(m);
}

// One base sample's raised samples times a gain moving in a straight line from `from` to `to`.
void OversampledStage::applyRamp(float from, float to, float* l, float* r) const
{
    const __m128 start = _mm_set1_ps(from), span = _mm_set1_ps(to - from);
    const float step = 1.0f / static_cast<float>(raise);
    for (int k = 0; k < raise; k += 4)
    {
        const __m128 position = _mm_mul_ps(
            _mm_add_ps(_mm_set1_ps(static_cast<float>(k + 1)), _mm_setr_ps(0.0f, 1.0f, 2.0f, 3.0f)),
            _mm_set1_ps(step));
        const __m128 g = _mm_add_ps(start, _mm_mul_ps(span, position));
        _mm_storeu_ps(l + k, _mm_mul_ps(_mm_loadu_ps(l + k), g));
        _mm_storeu_ps(r + k, _mm_mul_ps(_mm_loadu_ps(r + k), g));
    }
}

void OversampledStage::prepare(int oversamplingStages, int maxBaseBlock, double newBaseRate, int baseLatency,
                               const std::array<zuz::Mode, zuz::numModes>& presets)
{
    baseRate = newBaseRate;
    for (auto& o : up)
        o.prepare(std::max(oversamplingStages, 2), maxBaseBlock);
    raise = up[0].factor(); // 4 or more: the raised-rate loops take four samples per step
    const auto block = static_cast<size_t>(std::max(maxBaseBlock, 1));
    for (auto* v : {&baseL, &baseR, &gains, &levels})
        v->assign(block, 0.0f);
    for (auto* v : {&raisedBand})
        v->assign(block * static_cast<size_t>(raise), 0.0f);
    shaperScratch.prepare(static_cast<int>(block) * raise);
    // Every delay in raised samples stays below the chain's latency plus the filters' and the
    // shapers' delays, which a few base samples of room cover.
    const int longest = (baseLatency + 8) * raise;
    for (size_t c = 0; c < 2; ++c)
    {
        unsaturatedDelay[c].prepare(AntiderivativeShaper::delaySamples);
        unsaturatedDelay[c].delay = AntiderivativeShaper::delaySamples;
        masterDelay[c].prepare(longest);
        outDelay[c].prepare(longest);
    }
    // Every master detector setting once, so that a later mode never grows the detector's ring
    // or its window maxima; the longest window last sizes them.
    int longestWindow = 1;
    for (const auto& p : presets)
    {
        detector.prepare(p.stages[zuz::masterStage].envelope, baseRate);
        longestWindow = std::max(longestWindow, detector.peak.window);
    }
    detectorPeak.prepare(longestWindow);
}

void OversampledStage::follow(const ZuzChain& chain, int extraDelay)
{
    const zuz::Mode& m = chain.currentMode();
    mode = &m;
    for (size_t b = 0; b < 3; ++b)
    {
        const zuz::Stage& s = m.stages[b];
        const bool saturates = s.isActive() && s.bandSat != nullptr;
        bandRaised[b] = saturates && b != zuz::lowStage;
        bandSaturatesHere[b] = saturates && !bandRaised[b];
        curves[b].setTable(s.bandSat, s.satDrive, s.satOutput);
    }
    const zuz::Stage& master = m.stages[zuz::masterStage];
    masterSaturates = master.bandSat != nullptr;
    curves[3].setTable(master.bandSat, master.satDrive, master.satOutput);
    masterDynamic = master.isDynamic();
    masterCurve = master.curve;
    masterStaticGain = zuz::dbToGain(master.curve != nullptr ? master.curve[0] : 0.0f);
    detector.prepare(master.envelope, baseRate);
    detectorPeak.prepare(detector.peak.window);
    // Without a master saturation its shaper's delay is made up by padding.
    const int out = chain.outDelaySamples() * raise + extraDelay +
                    (masterSaturates ? 0 : AntiderivativeShaper::delaySamples);
    for (size_t c = 0; c < 2; ++c)
    {
        masterDelay[c].delay = std::min(chain.masterDelaySamples() * raise, masterDelay[c].mask);
        outDelay[c].delay = std::min(out, outDelay[c].mask);
    }
}

void OversampledStage::reset()
{
    for (auto& o : up)
        o.reset();
    for (auto& s : shapers)
        s.reset();
    detector.reset();
    detectorPeak.reset();
    lastGain = masterDynamic ? zuz::dbToGain(masterCurve[0]) : masterStaticGain;
    for (size_t c = 0; c < 2; ++c)
    {
        unsaturatedDelay[c].reset();
        masterDelay[c].reset();
        outDelay[c].reset();
    }
}

void OversampledStage::process(const ZuzChain::BandOutput& bands, const float* mix, int n, float* outL,
                               float* outR)
{
    const int raised = n * raise;
    const zuz::Mode& m = *mode;
    for (size_t b = 0; b < 3; ++b)
        if (bandSaturatesHere[b])
        {
            saturateBlock(m.stages[b], bands.bands[2 * b], n);
            saturateBlock(m.stages[b], bands.bands[2 * b + 1], n);
        }
    // The part of the mix formed at the base rate: dry + (those bands - dry) x amount.
    // Four samples at a time; the sums in band order, from zero, as one at a time would.
    for (size_t c = 0; c < 2; ++c)
    {
        const float* here[3] = {};
        int count = 0;
        for (size_t b = 0; b < 3; ++b)
            if (!bandRaised[b])
                here[count++] = bands.bands[2 * b + c];
        const float* dry = c == 0 ? bands.dryL : bands.dryR;
        float* base = c == 0 ? baseL.data() : baseR.data();
        int i = 0;
        for (; i + 4 <= n; i += 4)
        {
            __m128 wet = _mm_setzero_ps();
            for (int b = 0; b < count; ++b)
                wet = _mm_add_ps(wet, _mm_loadu_ps(here[b] + i));
            const __m128 d = _mm_loadu_ps(dry + i);
            _mm_storeu_ps(base + i, _mm_add_ps(d, _mm_mul_ps(_mm_sub_ps(wet, d), _mm_loadu_ps(mix + i))));
        }
        for (; i < n; ++i)
        {
            float wet = 0.0f;
            for (int b = 0; b < count; ++b)
                wet += here[b][i];
            base[i] = dry[i] + (wet - dry[i]) * mix[i];
        }
    }
    up[0].up(baseL.data(), outL, n);
    up[1].up(baseR.data(), outR, n);
    // The bands saturated straight from their tables join the unsaturated mix before it waits for
    // the anti-aliased shapers, so that one delay serves them all.
    for (int pass = 0; pass < 2; ++pass)
    {
        for (size_t b = 0; b < 3; ++b)
        {
            if (!bandRaised[b] || (b == zuz::highStage) != (pass == 1))
                continue;
            for (size_t c = 0; c < 2; ++c)
            {
                float* out = c == 0 ? outL : outR;
                up[2 + 2 * b + c].up(bands.bands[2 * b + c], raisedBand.data(), n);
                if (b == zuz::highStage)
                    shapers[2 * b + c].process(curves[b], raisedBand.data(), raised, shaperScratch);
                else
                    saturateBlock(m.stages[b], raisedBand.data(), raised);
                addTimesAmount(raisedBand.data(), mix, out, n);
            }
        }
        if (pass == 0)
        {
            unsaturatedDelay[0].run(outL, raised, raisedBand.data());
            unsaturatedDelay[1].run(outR, raised, raisedBand.data());
        }
    }

    // Master gain: the detector sees each base sample's largest raised magnitude; the gain moves
    // in straight lines between base samples.
    if (masterDynamic)
    {
        if (raise == 8 && hasAvx)
            peaks8(outL, outR, levels.data(), n);
        else
            for (int i = 0; i < n; ++i)
                levels[static_cast<size_t>(i)] = peakOf(outL + i * raise, outR + i * raise);
        // The window maxima a block at a time, then the detector's attack and release.
        detectorPeak.process(levels.data(), levels.data(), 1, n);
        for (int i = 0; i < n; ++i)
            levels[static_cast<size_t>(i)] = detector.fromPeak(levels[static_cast<size_t>(i)]);
        curveGains(masterCurve, levels.data(), gains.data(), n);
    }
    else
        std::fill_n(gains.data(), n, masterStaticGain);
    masterDelay[0].run(outL, raised, raisedBand.data());
    masterDelay[1].run(outR, raised, raisedBand.data());
    if (raise == 8 && hasAvx)
        lastGain = ramps8(lastGain, gains.data(), outL, outR, n);
    else
        for (int i = 0; i < n; ++i)
        {
            const float target = gains[static_cast<size_t>(i)];
            applyRamp(lastGain, target, outL + i * raise, outR + i * raise);
            lastGain = target;
        }
    if (masterSaturates)
    {
        shapers[6].process(curves[3], outL, raised, shaperScratch);
        shapers[7].process(curves[3], outR, raised, shaperScratch);
    }
    outDelay[0].run(outL, raised, raisedBand.data());
    outDelay[1].run(outR, raised, raisedBand.data());
}

} // namespace tonic
