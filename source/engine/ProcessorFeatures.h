#pragma once

// Which instruction sets the engine may use on this processor, decided once for every stage, so
// that all of them agree. Every path gives the same samples; the wider ones are only faster.
//
// The environment variable TONIC_CPU caps the choice: "sse2" runs the baseline paths everywhere,
// "avx2" everything short of AVX-512. It exists to take a processor-specific path out of a user's
// session while a fault is looked into, and to test and time the narrower paths on a wide
// processor. Any other value, or none, leaves the processor's own answer.

namespace tonic
{

bool processorHasAvx2();
bool processorHasAvx512(); // AVX-512 F, VL, DQ and BW, with FMA

} // namespace tonic
