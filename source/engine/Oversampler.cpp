#include "Oversampler.h"

#include <algorithm>
#include <cmath>
#include <xmmintrin.h>

namespace tonic
{

namespace
{
constexpr double pi = 3.141592653589793238462643383279502884;

int roundUpTo4(int n)
{
    return (n + 3) & ~3;
}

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

// Sum of taps[k] * x[k] over a length that is a multiple of 4, four lanes at a time.
float dot(const float* taps, const float* x, int length)
{
    __m128 acc = _mm_setzero_ps();
    for (int k = 0; k < length; k += 4)
        acc = _mm_add_ps(acc, _mm_mul_ps(_mm_loadu_ps(taps + k), _mm_loadu_ps(x + k)));
    alignas(16) float lanes[4];
    _mm_store_ps(lanes, acc);
    return (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
}
} // namespace

void Oversampler::History::prepare(int length)
{
    size = length;
    data.assign(2 * static_cast<size_t>(length), 0.0f);
    position = 0;
}

void Oversampler::History::reset()
{
    std::fill(data.begin(), data.end(), 0.0f);
    position = 0;
}

void Oversampler::History::push(float x)
{
    position = position == 0 ? size - 1 : position - 1;
    data[static_cast<size_t>(position)] = x;
    data[static_cast<size_t>(position + size)] = x;
}

// Kaiser-windowed sinc with edges in cycles per sample of the stage's raised rate.
void Oversampler::design(Stage& stage, double passEdge, double stopEdge)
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
        h[static_cast<size_t>(k)] = sinc * window;
        sum += h[static_cast<size_t>(k)];
    }

    stage.length = length;
    stage.taps.assign(static_cast<size_t>(roundUpTo4(length)), 0.0f);
    const int branch = roundUpTo4((length + 1) / 2);
    stage.evenTaps.assign(static_cast<size_t>(branch), 0.0f);
    stage.oddTaps.assign(static_cast<size_t>(branch), 0.0f);
    for (int k = 0; k < length; ++k)
    {
        const double unity = h[static_cast<size_t>(k)] / sum; // exactly 0 dB at DC
        stage.taps[static_cast<size_t>(k)] = static_cast<float>(unity);
        auto& polyphase = (k % 2 == 0) ? stage.evenTaps : stage.oddTaps;
        polyphase[static_cast<size_t>(k / 2)] = static_cast<float>(2.0 * unity);
    }
    stage.upHistory.prepare(branch);
    stage.downHistory.prepare(static_cast<int>(stage.taps.size()));
}

void Oversampler::prepare(int stages, int maxBaseBlock)
{
    stages = std::clamp(stages, 1, 3);
    stageList.assign(static_cast<size_t>(stages), Stage{});
    for (int i = 0; i < stages; ++i)
    {
        // Edges at this stage's raised rate, 2^(i+1) times the base rate.
        const double raised = static_cast<double>(2 << i);
        const double baseNyquist = 0.5 / raised;
        if (i == 0)
            design(stageList[0], passbandFraction * baseNyquist, baseNyquist);
        else
            design(stageList[static_cast<size_t>(i)], baseNyquist, 0.5 - baseNyquist);
    }
    const auto longest = static_cast<size_t>(std::max(maxBaseBlock, 1)) << stages;
    scratchA.assign(longest, 0.0f);
    scratchB.assign(longest, 0.0f);
}

void Oversampler::reset()
{
    for (auto& stage : stageList)
    {
        stage.upHistory.reset();
        stage.downHistory.reset();
    }
}

int Oversampler::roundTripDelay() const
{
    // Each stage delays by (length - 1) / 2 samples of its own rate, once up and once down.
    int delay = 0;
    const int stages = static_cast<int>(stageList.size());
    for (int i = 0; i < stages; ++i)
        delay += (stageList[static_cast<size_t>(i)].length - 1) << (stages - 1 - i);
    return delay;
}

void Oversampler::up(const float* in, float* out, int n)
{
    const float* source = in;
    int count = n;
    for (size_t i = 0; i < stageList.size(); ++i)
    {
        Stage& stage = stageList[i];
        float* target = i + 1 == stageList.size() ? out : (i % 2 == 0 ? scratchA.data() : scratchB.data());
        const int branch = static_cast<int>(stage.evenTaps.size());
        for (int s = 0; s < count; ++s)
        {
            stage.upHistory.push(source[s]);
            const float* x = stage.upHistory.newest();
            target[2 * s] = dot(stage.evenTaps.data(), x, branch);
            target[2 * s + 1] = dot(stage.oddTaps.data(), x, branch);
        }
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
        Stage& stage = stageList[j];
        float* target = j == 0 ? out : (j % 2 == 0 ? scratchA.data() : scratchB.data());
        const int length = static_cast<int>(stage.taps.size());
        for (int s = 0; s < count / 2; ++s)
        {
            stage.downHistory.push(source[2 * s]);
            target[s] = dot(stage.taps.data(), stage.downHistory.newest(), length);
            stage.downHistory.push(source[2 * s + 1]);
        }
        source = target;
        count /= 2;
    }
}

} // namespace tonic
