// The portable exp2 and log2 agree with correctly rounded results computed in long double.
#include "engine/PortableMath.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
// The reference rounds to float once, from a long double result, so an exact match means correct
// rounding.
float roundedExp2(float x)
{
    return static_cast<float>(std::exp2(static_cast<long double>(x)));
}
float roundedLog2(float x)
{
    return static_cast<float>(std::log2(static_cast<long double>(x)));
}

TEST(PortableMath, Exp2IsCorrectlyRoundedOverTheGainRange)
{
    int mismatches = 0;
    // About 350,000 points across the range; each mismatch counts one.
    for (float x = -40.0f; x < 8.0f; x += 0.0001373f)
        mismatches += tonic::portable::exp2(x) != roundedExp2(x);
    EXPECT_EQ(mismatches, 0);
    // Exact powers of two, including the exponent limits -126 and 127.
    for (float x : {0.0f, 1.0f, -1.0f, 3.0f, -126.0f, 127.0f, 0.5f})
        EXPECT_EQ(tonic::portable::exp2(x), roundedExp2(x)) << x;
}

TEST(PortableMath, Exp2Edges)
{
    const float inf = std::numeric_limits<float>::infinity();
    // 2^128 exceeds the largest float and becomes infinity; 2^-151 lies below half of the smallest
    // subnormal, 2^-149, and so rounds to zero.
    EXPECT_EQ(tonic::portable::exp2(128.0f), inf);
    EXPECT_EQ(tonic::portable::exp2(inf), inf);
    EXPECT_EQ(tonic::portable::exp2(-inf), 0.0f);
    EXPECT_EQ(tonic::portable::exp2(-151.0f), 0.0f);
    EXPECT_TRUE(std::isnan(tonic::portable::exp2(std::numeric_limits<float>::quiet_NaN())));
}

TEST(PortableMath, Log2IsCorrectlyRoundedOverTheLevelRange)
{
    int mismatches = 0;
    // Ratio 1.0003719 from 1e-9 to 2000 gives about 76,000 geometrically spaced points.
    for (float x = 1e-9f; x < 2000.0f; x *= 1.0003719f)
        mismatches += tonic::portable::log2(x) != roundedLog2(x);
    EXPECT_EQ(mismatches, 0);
    // Includes the neighbours of the square root of two and its inverse, whose logarithms lie near
    // plus or minus one half.
    for (float x : {1.0f, 2.0f, 0.5f, 1024.0f, 1.4142135f, 1.4142137f, 0.70710677f, 3.0f})
        EXPECT_EQ(tonic::portable::log2(x), roundedLog2(x)) << x;
}

TEST(PortableMath, Log2Edges)
{
    const float inf = std::numeric_limits<float>::infinity();
    EXPECT_EQ(tonic::portable::log2(0.0f), -inf);
    EXPECT_EQ(tonic::portable::log2(inf), inf);
    EXPECT_TRUE(std::isnan(tonic::portable::log2(-1.0f)));
    EXPECT_TRUE(std::isnan(tonic::portable::log2(std::numeric_limits<float>::quiet_NaN())));
    // The smallest subnormal is exactly 2^-149, so a subnormal input must give -149 exactly.
    EXPECT_EQ(tonic::portable::log2(std::numeric_limits<float>::denorm_min()), -149.0f);
}
} // namespace
