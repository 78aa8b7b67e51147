#pragma once

#include "ProcessorFeatures.h"

// Linear gains from detector levels through a gain curve, many at a time: the scalar lookup's
// exact arithmetic (zuz::curveGainDb, then zuz::dbToGain) in SIMD lanes. Packed instructions
// round exactly like their scalar forms and no operation is fused or reordered, so every path
// gives the same floats; the wider path is only chosen when the processor has it.

namespace tonic
{

// Fills gains[0..count) from levels[0..count).
using CurveGainsFunction = void (*)(const float* curve, const float* levels, float* gains, int count);

void curveGainsSse2(const float* curve, const float* levels, float* gains, int count);   // every x86-64
void curveGainsAvx2(const float* curve, const float* levels, float* gains, int count);   // AVX2 only
void curveGainsAvx512(const float* curve, const float* levels, float* gains, int count); // AVX-512 only

// The widest path this processor runs.
CurveGainsFunction bestCurveGains();

} // namespace tonic
