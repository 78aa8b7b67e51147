#pragma once

// The output clipper: the identity up to -4.4 dBFS, a Hermite cubic knee from there (slope 1) to
// 1.0 at +4.4 dBFS (slope 0), and 1.0 beyond. The arithmetic is in double precision.

namespace tonic
{

struct SoftClipper
{
    // The knee, +-4.4 dB around full scale (the single-precision 4.4 widened), and its cubic.
    static constexpr double kneeLow = 0.6025595794585058;
    static constexpr double kneeHigh = 1.6595869256591302;
    static constexpr double kneeScale = 0.9460493180184948;
    static constexpr double cubic3 = 0.26214650511763615;
    static constexpr double cubic2 = -0.9217334307767664;
    static constexpr double cubic1 = 1.0570273462006243;
    static constexpr double cubic0 = 0.6025595794585058;

    // The largest float whose magnitude is at or below the knee: the clipper passes it unchanged.
    static float linearLimit();

    static float process(float x);

    // The same results as process() for every sample of a block, in SIMD lanes: the widest path
    // this processor runs.
    static void processBlock(float* x, int numSamples);
    static void processBlockSse2(float* x, int numSamples);   // every x86-64
    static void processBlockAvx2(float* x, int numSamples);   // AVX2 only
    static void processBlockAvx512(float* x, int numSamples); // AVX-512 F, VL and DQ only
};

} // namespace tonic
