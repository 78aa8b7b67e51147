#pragma once

// The High quality path's memoryless shapers with first-order antiderivative anti-aliasing: each
// output is the mean of the transfer curve over the straight line between two consecutive inputs,
// (F(x[n]) - F(x[n-1])) / (x[n] - x[n-1]) with F the curve's antiderivative. That is the curve's
// output filtered by a one-sample box before it is sampled, so the harmonics that would fold back
// lose most of their level, while the curve itself is unchanged. On the signal, the mean acts as a
// half-sample delay with a gentle high cut; a short emphasis filter in front restores the pass band
// and brings the stage to a whole two-sample delay.
// The curves and their means over a step are in ShaperCurve.h.

#include "ShaperCurve.h"

#include <array>
#include <vector>

namespace tonic
{

// Scratch for the shapers, sized for the longest block.
struct ShaperScratch
{
    std::vector<float> emphasis;
    void prepare(int maxSamples);
};

// One channel of one shaper stage: emphasis, then the antiderivative mean. Delay: two samples.
class AntiderivativeShaper
{
public:
    static constexpr int delaySamples = 2;
    // The emphasis: outer x (x[n] + x[n - 3]) + inner x (x[n - 1] + x[n - 2]), in single precision.
    // With the two-sample mean behind it, flat to within 0.15 dB up to a ninth of the rate (the
    // base band at 4x) and a delay of two samples.
    static constexpr float emphasisOuter = -0.125f;
    static constexpr float emphasisInner = 0.625f;

    void reset();
    // At most as wide as the processor's.
    void useLanes(ShaperLanes widest);
    // In place, n samples; the scratch holds at least n.
    void process(const ShaperCurve& curve, float* x, int n, ShaperScratch& scratch);

private:
    std::array<float, 3> history{}; // the last three inputs, newest first
    float previous = 0.0f;          // the last emphasised input
    ShaperLanes lanes = widestShaperLanes();

    // The emphasis into e[1..n] (e[0] the previous block's last), then the mean over each step.
    void processSteps(const ShaperCurve& curve, float* x, int n, float* e);
};

} // namespace tonic
