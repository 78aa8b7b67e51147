#pragma once

// Linear gains from detector levels through a gain curve, many at a time: the scalar lookup's
// exact arithmetic (zuz::curveGainDb, then zuz::dbToGain) in SIMD lanes. Packed instructions
// round exactly like their scalar forms and no operation is fused or reordered, so every path
// gives the same floats; the wider path is only chosen when the processor has it.

namespace tonic
{

enum class CurveGainPath
{
    sse2, // four gains per step: every x86-64 processor
    avx2  // eight gains per step
};

// Fills gains[0..count) from levels[0..count).
void curveGains(const float* curve, const float* levels, float* gains, int count);

// The path in use (the widest this processor runs, unless changed), and whether a path can run
// here. Choosing one is for tests and benchmarks, before any audio runs.
CurveGainPath curveGainPath();
bool curveGainPathAvailable(CurveGainPath path);
void setCurveGainPath(CurveGainPath path);

} // namespace tonic
