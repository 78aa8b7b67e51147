#include "Oversampler.h"

#include "CurveGains.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <immintrin.h>

namespace tonic
{

namespace
{
constexpr double pi = 3.141592653589793238462643383279502884;

// Zeroth-order modified Bessel function, by its power series (converges fast for the betas used).
double besselI0(double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 60; ++k)
    {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
        if (term < 1e-20 * sum)
            break;
    }
    return sum;
}

// Keeps the last `keep` samples of a buffer (its newest inputs) at its front for the next call.
void keepHistory(std::vector<float>& buffer, int keep, int used)
{
    std::memmove(buffer.data(), buffer.data() + used, static_cast<size_t>(keep) * sizeof(float));
}

// y[s] (+)= sum over m of h[m] * x[s - m] for s = 0 .. count - 1; x has length - 1 samples of
// history in front of it. Many outputs per step, so that the lanes' sums run side by side; every
// output sums its products in the order of m, so the SSE, AVX and scalar paths agree to the bit.
//
// The branches are symmetric (h[m] = h[length - 1 - m]), so each product takes the sum of the two
// inputs a tap pair meets: pair m adds h[m] x (x[s - m] + x[s - length + 1 + m]) in the order of
// m, then a middle tap, if any, adds its own product.
template <bool accumulate>
void convolveScalar(const float* h, int length, const float* x, float* y, int from, int count)
{
    const int pairs = length / 2, far = length - 1;
    for (int s = from; s < count; ++s)
    {
        float acc = 0.0f;
        for (int m = 0; m < pairs; ++m)
            acc += h[m] * (x[s - m] + x[s - far + m]);
        if (length % 2 != 0)
            acc += h[pairs] * x[s - pairs];
        y[s] = accumulate ? y[s] + acc : acc;
    }
}

// Four registers of outputs per step, written out so that they stay in registers.
template <bool accumulate>
int convolveSse(const float* h, int length, const float* x, float* y, int count)
{
    const int pairs = length / 2, far = length - 1;
    int s = 0;
    for (; s + 16 <= count; s += 16)
    {
        __m128 a0 = _mm_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
        const float* at = x + s;
        for (int m = 0; m < pairs; ++m)
        {
            const __m128 t = _mm_set1_ps(h[m]);
            const float* near = at - m;
            const float* away = at - far + m;
            a0 = _mm_add_ps(a0, _mm_mul_ps(t, _mm_add_ps(_mm_loadu_ps(near), _mm_loadu_ps(away))));
            a1 = _mm_add_ps(a1, _mm_mul_ps(t, _mm_add_ps(_mm_loadu_ps(near + 4), _mm_loadu_ps(away + 4))));
            a2 = _mm_add_ps(a2, _mm_mul_ps(t, _mm_add_ps(_mm_loadu_ps(near + 8), _mm_loadu_ps(away + 8))));
            a3 = _mm_add_ps(a3, _mm_mul_ps(t, _mm_add_ps(_mm_loadu_ps(near + 12), _mm_loadu_ps(away + 12))));
        }
        if (length % 2 != 0)
        {
            const __m128 t = _mm_set1_ps(h[pairs]);
            const float* middle = at - pairs;
            a0 = _mm_add_ps(a0, _mm_mul_ps(t, _mm_loadu_ps(middle)));
            a1 = _mm_add_ps(a1, _mm_mul_ps(t, _mm_loadu_ps(middle + 4)));
            a2 = _mm_add_ps(a2, _mm_mul_ps(t, _mm_loadu_ps(middle + 8)));
            a3 = _mm_add_ps(a3, _mm_mul_ps(t, _mm_loadu_ps(middle + 12)));
        }
        float* out = y + s;
        if (accumulate)
        {
            a0 = _mm_add_ps(_mm_loadu_ps(out), a0);
            a1 = _mm_add_ps(_mm_loadu_ps(out + 4), a1);
            a2 = _mm_add_ps(_mm_loadu_ps(out + 8), a2);
            a3 = _mm_add_ps(_mm_loadu_ps(out + 12), a3);
        }
        _mm_storeu_ps(out, a0);
        _mm_storeu_ps(out + 4, a1);
        _mm_storeu_ps(out + 8, a2);
        _mm_storeu_ps(out + 12, a3);
    }
    return s;
}

template <bool accumulate>
__attribute__((target("avx"))) int convolveAvx(const float* h, int length, const float* x, float* y,
                                               int count)
{
    const int pairs = length / 2, far = length - 1;
    int s = 0;
    for (; s + 32 <= count; s += 32)
    {
        __m256 a0 = _mm256_setzero_ps(), a1 = a0, a2 = a0, a3 = a0;
        const float* at = x + s;
        for (int m = 0; m < pairs; ++m)
        {
            const __m256 t = _mm256_set1_ps(h[m]);
            const float* near = at - m;
            const float* away = at - far + m;
            a0 = _mm256_add_ps(a0,
                               _mm256_mul_ps(t, _mm256_add_ps(_mm256_loadu_ps(near), _mm256_loadu_ps(away))));
            a1 = _mm256_add_ps(
                a1, _mm256_mul_ps(t, _mm256_add_ps(_mm256_loadu_ps(near + 8), _mm256_loadu_ps(away + 8))));
            a2 = _mm256_add_ps(
                a2, _mm256_mul_ps(t, _mm256_add_ps(_mm256_loadu_ps(near + 16), _mm256_loadu_ps(away + 16))));
            a3 = _mm256_add_ps(
                a3, _mm256_mul_ps(t, _mm256_add_ps(_mm256_loadu_ps(near + 24), _mm256_loadu_ps(away + 24))));
        }
        if (length % 2 != 0)
        {
            const __m256 t = _mm256_set1_ps(h[pairs]);
            const float* middle = at - pairs;
            a0 = _mm256_add_ps(a0, _mm256_mul_ps(t, _mm256_loadu_ps(middle)));
            a1 = _mm256_add_ps(a1, _mm256_mul_ps(t, _mm256_loadu_ps(middle + 8)));
            a2 = _mm256_add_ps(a2, _mm256_mul_ps(t, _mm256_loadu_ps(middle + 16)));
            a3 = _mm256_add_ps(a3, _mm256_mul_ps(t, _mm256_loadu_ps(middle + 24)));
        }
        float* out = y + s;
        if (accumulate)
        {
            a0 = _mm256_add_ps(_mm256_loadu_ps(out), a0);
            a1 = _mm256_add_ps(_mm256_loadu_ps(out + 8), a1);
            a2 = _mm256_add_ps(_mm256_loadu_ps(out + 16), a2);
            a3 = _mm256_add_ps(_mm256_loadu_ps(out + 24), a3);
        }
        _mm256_storeu_ps(out, a0);
        _mm256_storeu_ps(out + 8, a1);
        _mm256_storeu_ps(out + 16, a2);
        _mm256_storeu_ps(out + 24, a3);
    }
    return s;
}

// Sixteen lanes per register, where the processor has them, and eight registers per step: an
// addition waits for the one before it in its register, so fewer would leave the adders idle.
template <bool accumulate>
__attribute__((target("avx512f"))) int convolveAvx512(const float* h, int length, const float* x, float* y,
                                                      int count)
{
    const int pairs = length / 2, far = length - 1;
    int s = 0;
    for (; s + 128 <= count; s += 128)
    {
        __m512 a0 = _mm512_setzero_ps(), a1 = a0, a2 = a0, a3 = a0, a4 = a0, a5 = a0, a6 = a0, a7 = a0;
        const float* at = x + s;
        for (int m = 0; m < pairs; ++m)
        {
            const __m512 t = _mm512_set1_ps(h[m]);
            const float* p = at - m;
            const float* q = at - far + m;
            a0 = _mm512_add_ps(a0, _mm512_mul_ps(t, _mm512_add_ps(_mm512_loadu_ps(p), _mm512_loadu_ps(q))));
            a1 = _mm512_add_ps(
                a1, _mm512_mul_ps(t, _mm512_add_ps(_mm512_loadu_ps(p + 16), _mm512_loadu_ps(q + 16))));
            a2 = _mm512_add_ps(
                a2, _mm512_mul_ps(t, _mm512_add_ps(_mm512_loadu_ps(p + 32), _mm512_loadu_ps(q + 32))));
            a3 = _mm512_add_ps(
                a3, _mm512_mul_ps(t, _mm512_add_ps(_mm512_loadu_ps(p + 48), _mm512_loadu_ps(q + 48))));
            a4 = _mm512_add_ps(
                a4, _mm512_mul_ps(t, _mm512_add_ps(_mm512_loadu_ps(p + 64), _mm512_loadu_ps(q + 64))));
            a5 = _mm512_add_ps(
                a5, _mm512_mul_ps(t, _mm512_add_ps(_mm512_loadu_ps(p + 80), _mm512_loadu_ps(q + 80))));
            a6 = _mm512_add_ps(
                a6, _mm512_mul_ps(t, _mm512_add_ps(_mm512_loadu_ps(p + 96), _mm512_loadu_ps(q + 96))));
            a7 = _mm512_add_ps(
                a7, _mm512_mul_ps(t, _mm512_add_ps(_mm512_loadu_ps(p + 112), _mm512_loadu_ps(q + 112))));
        }
        if (length % 2 != 0)
        {
            const __m512 t = _mm512_set1_ps(h[pairs]);
            const float* p = at - pairs;
            a0 = _mm512_add_ps(a0, _mm512_mul_ps(t, _mm512_loadu_ps(p)));
            a1 = _mm512_add_ps(a1, _mm512_mul_ps(t, _mm512_loadu_ps(p + 16)));
            a2 = _mm512_add_ps(a2, _mm512_mul_ps(t, _mm512_loadu_ps(p + 32)));
            a3 = _mm512_add_ps(a3, _mm512_mul_ps(t, _mm512_loadu_ps(p + 48)));
            a4 = _mm512_add_ps(a4, _mm512_mul_ps(t, _mm512_loadu_ps(p + 64)));
            a5 = _mm512_add_ps(a5, _mm512_mul_ps(t, _mm512_loadu_ps(p + 80)));
            a6 = _mm512_add_ps(a6, _mm512_mul_ps(t, _mm512_loadu_ps(p + 96)));
            a7 = _mm512_add_ps(a7, _mm512_mul_ps(t, _mm512_loadu_ps(p + 112)));
        }
        float* out = y + s;
        const __m512 sums[8] = {a0, a1, a2, a3, a4, a5, a6, a7};
        for (int r = 0; r < 8; ++r)
            _mm512_storeu_ps(out + 16 * r,
                             accumulate ? _mm512_add_ps(_mm512_loadu_ps(out + 16 * r), sums[r]) : sums[r]);
    }
    return s;
}

const bool hasAvx512 = processorHasAvx512();
// The AVX forms run where AVX2 does (AVX alone is rare; the features are read in one place).
const bool hasAvx = processorHasAvx2();

} // namespace

// Over the branch's nonzero taps only: tap m of the run is the branch's tap first + m.
template <bool accumulate>
void Oversampler::convolve(const Branch& branch, const float* x, float* y, int count)
{
    if (branch.taps.empty())
    {
        if (!accumulate)
            std::fill_n(y, count, 0.0f);
        return;
    }
    const float* h = branch.taps.data();
    const int length = static_cast<int>(branch.taps.size());
    x -= branch.first;
    int done = hasAvx512 ? convolveAvx512<accumulate>(h, length, x, y, count) : 0;
    done += hasAvx ? convolveAvx<accumulate>(h, length, x + done, y + done, count - done) : 0;
    done += convolveSse<accumulate>(h, length, x + done, y + done, count - done);
    convolveScalar<accumulate>(h, length, x, y, done, count);
}

// Kaiser-windowed sinc with edges in cycles per sample of the stage's raised rate.
Oversampler::Filter Oversampler::design(double passEdge, double stopEdge)
{
    const double transition = stopEdge - passEdge;
    const double beta = 0.1102 * (stopbandDb - 8.7);
    int length = static_cast<int>(std::ceil((stopbandDb - 7.95) / (14.36 * transition))) + 1;
    length |= 1; // odd: a whole-sample delay
    const double cutoff = 0.5 * (passEdge + stopEdge);
    const int middle = (length - 1) / 2;

    std::vector<double> h(static_cast<size_t>(length));
    double sum = 0.0;
    for (int k = 0; k < length; ++k)
    {
        const double t = k - middle;
        const double sinc = t == 0 ? 2.0 * cutoff : std::sin(2.0 * pi * cutoff * t) / (pi * t);
        const double r = static_cast<double>(t) / middle;
        const double window = besselI0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / besselI0(beta);
        // The second half mirrors the first exactly: the branches' tap pairs rely on it.
        h[static_cast<size_t>(k)] = k > middle ? h[static_cast<size_t>(length - 1 - k)] : sinc * window;
        sum += h[static_cast<size_t>(k)];
    }

    Filter filter;
    filter.length = length;
    std::vector<float> even(static_cast<size_t>((length + 1) / 2)), odd(static_cast<size_t>(length / 2));
    for (int k = 0; k < length; ++k)
    {
        const double unity = h[static_cast<size_t>(k)] / sum; // exactly 0 dB at DC
        auto& branch = (k % 2 == 0) ? even : odd;
        // A half-band filter's every other tap is zero but for rounding: made exact, so that the
        // branch can skip it.
        branch[static_cast<size_t>(k / 2)] = std::fabs(unity) < 1e-12 ? 0.0f : static_cast<float>(unity);
    }
    filter.evenSize = static_cast<int>(even.size());
    filter.oddSize = static_cast<int>(odd.size());
    filter.even = Branch::of(even);
    filter.odd = Branch::of(odd);
    return filter;
}

// The nonzero run of a branch's taps.
Oversampler::Branch Oversampler::Branch::of(const std::vector<float>& taps)
{
    Branch b;
    const auto nonzero = [](float t) { return t != 0.0f; };
    const auto first = std::find_if(taps.begin(), taps.end(), nonzero);
    const auto last = std::find_if(taps.rbegin(), taps.rend(), nonzero).base();
    b.first = static_cast<int>(first - taps.begin());
    if (first < last)
        b.taps.assign(first, last);
    return b; // symmetric, as the filter is and its zeros are
}

void Oversampler::prepare(int stages, int maxBaseBlock)
{
    stages = std::clamp(stages, 1, 3);
    stageList.assign(static_cast<size_t>(stages), Stage{});
    const auto base = static_cast<size_t>(std::max(maxBaseBlock, 1));
    for (int i = 0; i < stages; ++i)
    {
        // Edges at this stage's raised rate, 2^(i+1) times the base rate.
        const double raised = static_cast<double>(2 << i);
        const double baseNyquist = 0.5 / raised;
        Stage& stage = stageList[static_cast<size_t>(i)];
        if (i == 0)
        {
            // Up: a half-band filter, which keeps the images of everything up to the pass edge
            // out; down: stops from the base Nyquist frequency, so that nothing folds.
            stage.upFilter = design(passbandFraction * baseNyquist, (2.0 - passbandFraction) * baseNyquist);
            stage.downFilter = design(passbandFraction * baseNyquist, baseNyquist);
        }
        else
            stage.upFilter = stage.downFilter = design(baseNyquist, 0.5 - baseNyquist);
        // This stage takes base << i samples on the way up and gives as many on the way down.
        const size_t lower = base << i;
        stage.upInput.assign(static_cast<size_t>(stage.upFilter.evenSize - 1) + lower, 0.0f);
        stage.downEven.assign(static_cast<size_t>(stage.downFilter.evenSize - 1) + lower, 0.0f);
        stage.downOdd.assign(static_cast<size_t>(stage.downFilter.oddSize) + lower, 0.0f);
        stage.phases.assign(2 * lower, 0.0f);
    }
    scratchA.assign(base << stages, 0.0f);
    scratchB.assign(base << stages, 0.0f);
}

void Oversampler::reset()
{
    for (auto& stage : stageList)
        for (auto* buffer : {&stage.upInput, &stage.downEven, &stage.downOdd})
            std::fill(buffer->begin(), buffer->end(), 0.0f);
}

int Oversampler::roundTripDelay() const
{
    // Each filter delays by (length - 1) / 2 samples of its stage's raised rate.
    int delay = 0;
    const int stages = static_cast<int>(stageList.size());
    for (int i = 0; i < stages; ++i)
    {
        const Stage& stage = stageList[static_cast<size_t>(i)];
        delay += ((stage.upFilter.length - 1) / 2 + (stage.downFilter.length - 1) / 2) << (stages - 1 - i);
    }
    return delay;
}

// count inputs, 2 x count outputs: out[2s] = 2 sum h[2m] x[s - m], out[2s + 1] = 2 sum h[2m + 1] x[s - m].
void Oversampler::upStage(Stage& stage, const float* in, float* out, int count)
{
    const int history = stage.upFilter.evenSize - 1;
    float* buffer = stage.upInput.data();
    std::memcpy(buffer + history, in, static_cast<size_t>(count) * sizeof(float));
    const float* x = buffer + history;
    float* even = stage.phases.data();
    float* odd = even + count;
    convolve<false>(stage.upFilter.even, x, even, count);
    convolve<false>(stage.upFilter.odd, x, odd, count);
    // Taps times 2 (the gain the zeros between inputs take away) is exact in floating point.
    const __m128 two = _mm_set1_ps(2.0f);
    int s = 0;
    for (; s + 4 <= count; s += 4)
    {
        const __m128 e = _mm_mul_ps(two, _mm_loadu_ps(even + s));
        const __m128 o = _mm_mul_ps(two, _mm_loadu_ps(odd + s));
        _mm_storeu_ps(out + 2 * s, _mm_unpacklo_ps(e, o));
        _mm_storeu_ps(out + 2 * s + 4, _mm_unpackhi_ps(e, o));
    }
    for (; s < count; ++s)
    {
        out[2 * s] = 2.0f * even[s];
        out[2 * s + 1] = 2.0f * odd[s];
    }
    keepHistory(stage.upInput, history, count);
}

// 2 x outCount inputs, outCount outputs: out[s] = sum h[k] x[2s - k].
void Oversampler::downStage(Stage& stage, const float* in, float* out, int outCount)
{
    const int evenHistory = stage.downFilter.evenSize - 1;
    const int oddHistory = stage.downFilter.oddSize;
    float* even = stage.downEven.data() + evenHistory;
    float* odd = stage.downOdd.data() + oddHistory;
    int s = 0;
    for (; s + 4 <= outCount; s += 4)
    {
        const __m128 a = _mm_loadu_ps(in + 2 * s), b = _mm_loadu_ps(in + 2 * s + 4);
        _mm_storeu_ps(even + s, _mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
        _mm_storeu_ps(odd + s, _mm_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1)));
    }
    for (; s < outCount; ++s)
    {
        even[s] = in[2 * s];
        odd[s] = in[2 * s + 1];
    }
    // x[2s - 2m] is even[s - m]; x[2s - 2m - 1] is odd[s - 1 - m].
    convolve<false>(stage.downFilter.even, even, out, outCount);
    convolve<true>(stage.downFilter.odd, odd - 1, out, outCount);
    keepHistory(stage.downEven, evenHistory, outCount);
    keepHistory(stage.downOdd, oddHistory, outCount);
}

void Oversampler::up(const float* in, float* out, int n)
{
    const float* source = in;
    int count = n;
    for (size_t i = 0; i < stageList.size(); ++i)
    {
        float* target = i + 1 == stageList.size() ? out : (i % 2 == 0 ? scratchA.data() : scratchB.data());
        upStage(stageList[i], source, target, count);
        source = target;
        count *= 2;
    }
}

void Oversampler::down(const float* in, float* out, int n)
{
    const float* source = in;
    int count = n << stageList.size(); // samples at the highest rate
    for (size_t j = stageList.size(); j-- > 0;)
    {
        float* target = j == 0 ? out : (j % 2 == 0 ? scratchA.data() : scratchB.data());
        downStage(stageList[j], source, target, count / 2);
        source = target;
        count /= 2;
    }
}

} // namespace tonic
