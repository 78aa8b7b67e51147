// The instruction sets the engine may use: the processor's own answer, or less when TONIC_CPU
// holds it back (the engine tests run once more under each cap).
#include "engine/ProcessorFeatures.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

TEST(ProcessorFeatures, FollowTheProcessorWithinTheCap)
{
    __builtin_cpu_init();
    const bool hasAvx2 = __builtin_cpu_supports("avx2") != 0;
    const char* env = std::getenv("TONIC_CPU");
    const std::string cap = env != nullptr ? env : "";

    if (cap == "sse2")
    {
        EXPECT_FALSE(tonic::processorHasAvx2());
        EXPECT_FALSE(tonic::processorHasAvx512());
        return;
    }
    EXPECT_EQ(tonic::processorHasAvx2(), hasAvx2);
    if (cap == "avx2")
        EXPECT_FALSE(tonic::processorHasAvx512());
    // AVX-512 always comes with AVX2: a path chosen as AVX-512 may lean on both.
    if (tonic::processorHasAvx512())
        EXPECT_TRUE(tonic::processorHasAvx2());
}
