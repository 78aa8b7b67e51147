#pragma once

// Whole-block passes over one channel at the engine's edges: the input clean-up and the peaks
// the meters read.

namespace tonic::blocks
{

// Non-finite samples become silence and the rest are limited to +-sampleLimit; returns the
// block's peak.
constexpr float sampleLimit = 1000.0f;
float sanitiseAndMeasure(float* x, int numSamples);

// The block's largest magnitude; a NaN sample never becomes the peak.
float peakOf(const float* x, int numSamples);

} // namespace tonic::blocks
