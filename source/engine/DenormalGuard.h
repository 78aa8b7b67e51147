#pragma once

// Flush-to-zero and denormals-are-zero for the scope of a block, restoring the caller's setting.

#include <xmmintrin.h>

namespace tonic
{

class DenormalGuard
{
public:
    DenormalGuard() : saved(_mm_getcsr()) { _mm_setcsr(saved | flushAndTreatAsZero); }
    ~DenormalGuard() { _mm_setcsr(saved); }
    DenormalGuard(const DenormalGuard&) = delete;
    DenormalGuard& operator=(const DenormalGuard&) = delete;

private:
    static constexpr unsigned flushAndTreatAsZero = 0x8040; // FTZ | DAZ
    unsigned saved;
};

} // namespace tonic
