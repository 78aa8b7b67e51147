#pragma once

// Whole-block passes at the engine's edges: the input clean-up, the peaks the meters read, and
// the cross-fade between two chains' outputs.

namespace tonic::blocks
{

// Non-finite samples become silence and the rest are limited to +-sampleLimit; returns the
// block's peak.
constexpr float sampleLimit = 1000.0f;
float sanitiseAndMeasure(float* x, int numSamples);

// The block's largest magnitude; a NaN sample never becomes the peak.
float peakOf(const float* x, int numSamples);

// The smoothstep blend from the old outputs to the new ones (in place in left and right), sample
// i at fade position first + i of `length`: weight g * g * (3 - 2 g) with g = position / length
// (a true division), 0 up to position 0 and 1 from `length` on.
using CrossFadeFunction = void (*)(const float* oldL, const float* oldR, float* left, float* right,
                                   int numSamples, int first, int length);
void crossFadeSse2(const float* oldL, const float* oldR, float* left, float* right, int numSamples, int first,
                   int length); // every x86-64
void crossFadeAvx512(const float* oldL, const float* oldR, float* left, float* right, int numSamples,
                     int first, int length); // AVX-512 only, sixteen samples per step
// The widest path this processor runs.
CrossFadeFunction bestCrossFade();

} // namespace tonic::blocks
