// Many gains at a time through a gain curve: every SIMD path gives exactly the scalar lookup's
// floats, including at the edges the scalar code treats specially.
#include "engine/CurveGains.h"
#include "engine/ZuzMode.h"
#include "engine/ZuzTables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
using namespace tonic;

std::vector<float> levelsToTry()
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    std::vector<float> v = {0.0f,  -0.0f, 1e-12f, 1e-9f, 1.0000001e-9f,
                            -0.5f, 1e-4f, 0.5f,   1.0f,  1.4142135f,
                            16.0f, 1e6f,  3e38f,  inf,   std::numeric_limits<float>::quiet_NaN()};
    // a dense sweep from far below the curve's first entry to far above its last, with a few
    // exact sample counts of every group size
    for (int i = 0; i < 4001; ++i)
        v.push_back(1e-6f * std::pow(10.0f, static_cast<float>(i) * 0.0025f));
    return v;
}

bool sameBits(float a, float b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(CurveGains, EveryPathMatchesTheScalarLookup)
{
    const float* curves[] = {zuz::data::curveA_low.data(), zuz::data::curveC_mid.data(),
                             zuz::data::curveD_master.data()};
    const auto levels = levelsToTry();
    const CurveGainPath initial = curveGainPath();
    for (CurveGainPath path : {CurveGainPath::sse2, CurveGainPath::avx2})
    {
        if (!curveGainPathAvailable(path))
            continue; // the processor cannot run it
        setCurveGainPath(path);
        ASSERT_EQ(curveGainPath(), path);
        for (const float* curve : curves)
        {
            // every start offset and group length, so that wide groups, narrow groups and the
            // scalar tail all see the special values
            for (size_t offset = 0; offset < 9; ++offset)
            {
                const int count = static_cast<int>(levels.size() - offset);
                std::vector<float> gains(static_cast<size_t>(count), -1.0f);
                curveGains(curve, levels.data() + offset, gains.data(), count);
                for (int i = 0; i < count; ++i)
                {
                    const float level = levels[offset + static_cast<size_t>(i)];
                    const float expected = zuz::dbToGain(zuz::curveGainDb(curve, level));
                    ASSERT_TRUE(sameBits(gains[static_cast<size_t>(i)], expected))
                        << "path " << static_cast<int>(path) << " level " << level << " gain "
                        << gains[static_cast<size_t>(i)] << " expected " << expected;
                }
            }
        }
    }
    setCurveGainPath(initial);
}

TEST(CurveGains, AnUnavailablePathFallsBackToTheBaseline)
{
    const CurveGainPath initial = curveGainPath();
    EXPECT_TRUE(curveGainPathAvailable(CurveGainPath::sse2));
    setCurveGainPath(CurveGainPath::avx2);
    EXPECT_EQ(curveGainPath(),
              curveGainPathAvailable(CurveGainPath::avx2) ? CurveGainPath::avx2 : CurveGainPath::sse2);
    setCurveGainPath(initial);
}
} // namespace
