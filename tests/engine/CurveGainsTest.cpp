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
    std::vector<CurveGainsFunction> paths = {curveGainsSse2};
    if (processorHasAvx2())
        paths.push_back(curveGainsAvx2);
    if (processorHasAvx512())
        paths.push_back(curveGainsAvx512);
    for (size_t path = 0; path < paths.size(); ++path)
    {
        const CurveGainsFunction curveGains = paths[path];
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
                        << "path " << path << " level " << level << " gain " << gains[static_cast<size_t>(i)]
                        << " expected " << expected;
                }
            }
        }
    }
}

TEST(CurveGains, TheWidestPathTheProcessorRunsIsChosen)
{
    EXPECT_EQ(bestCurveGains(), processorHasAvx512() ? curveGainsAvx512
                                : processorHasAvx2() ? curveGainsAvx2
                                                     : curveGainsSse2);
}
} // namespace
