// Tables filled from their breakpoints, and the two lookups every stage uses.
#include "engine/ZuzTables.h"
#include "engine/ZuzMode.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
using namespace tonic::zuz;

TEST(ZuzTables, BreakpointsAreStoredAsTheirFloatValues)
{
    // Each table entry must equal its breakpoint literal exactly, with no rounding in between.
    EXPECT_EQ(data::curveA_low[0], 14.2417f);
    EXPECT_EQ(data::curveA_low[73], 9.4638f);
    EXPECT_EQ(data::curveA_low[92], -9.1655f);
    EXPECT_EQ(data::curveD_master[76], -0.2189f);
    EXPECT_EQ(data::bandSatA_low[29], 0.14495f);   // input 0.116
    EXPECT_EQ(data::bandSatA_low[1018], 2.70152f); // input 4.072
    // Index 4000 is the last saturation entry. At 250 entries per unit of input, it stands for an
    // input of 16.
    EXPECT_EQ(data::bandSatA_low[4000], 2.70241f);
    // Every saturation table checked below starts at 0 for an input of 0.
    EXPECT_EQ(data::bandSatB_high[0], 0.0f);
}

TEST(ZuzTables, EntriesBetweenBreakpointsLieOnTheLineComputedInDouble)
{
    struct Case
    {
        const float* table;
        int j0, j1, j;
        double y0, y1;
    };
    // Each case gives two breakpoint indices with their values, and an entry between them.
    // curveB_mid is flat across 0 to 92, so its entry must equal the breakpoint value.
    const Case cases[] = {
        {data::curveA_low.data(), 73, 81, 77, 9.4638, 1.5359},
        {data::curveD_mid.data(), 75, 92, 80, 4.5068, -12.4932},
        {data::curveB_mid.data(), 0, 92, 45, 10.4287, 10.4287},
        {data::bandSatA_master.data(), 331, 4000, 2000, 0.99749, 0.9982},
        {data::bandSatB_mid.data(), 23, 432, 100, 0.08607, 1.61505},
    };
    for (const auto& c : cases)
    {
        // The interpolation is done in double and rounded once to float. For curveA_low, 9.4638 +
        // (1.5359 − 9.4638) × 4/8 = 5.49985.
        const double expected = c.y0 + (c.y1 - c.y0) * (c.j - c.j0) / double(c.j1 - c.j0);
        EXPECT_EQ(c.table[c.j], static_cast<float>(expected)) << "entry " << c.j;
    }
}

TEST(ZuzTables, SaturationCurvesAreMonotonicFromZero)
{
    const float* tables[] = {data::bandSatA_low.data(),    data::bandSatA_high.data(),
                             data::bandSatA_master.data(), data::bandSatB_low.data(),
                             data::bandSatB_mid.data(),    data::bandSatB_high.data(),
                             data::bandSatB_master.data(), data::bandSatC_low.data()};
    for (const float* t : tables)
    {
        EXPECT_EQ(t[0], 0.0f);
        // Each entry must be at least the one before it, across all bandSatSize entries.
        for (int j = 1; j < bandSatSize; ++j)
            ASSERT_GE(t[j], t[j - 1]) << j;
    }
}

TEST(CurveLookup, PositionsAndEdges)
{
    const float* curve = data::curveA_master.data();
    // position 0 or below gives the first entry
    EXPECT_EQ(curveGainDb(curve, 0.0f), curve[0]);
    // 1e-12 is −240 dBFS, which maps to a negative position, so the result is curve[0]. A NaN
    // level also gives curve[0].
    EXPECT_EQ(curveGainDb(curve, 1e-12f), curve[0]);
    EXPECT_EQ(curveGainDb(curve, std::numeric_limits<float>::quiet_NaN()), curve[0]);

    // entry k is for k - 76.9897 dBFS: +3.0103 dBFS (level 2^0.5) is position 80
    const float atEighty = curveGainDb(curve, std::sqrt(2.0f));
    // The tolerance allows for the float rounding in the log conversion.
    EXPECT_NEAR(atEighty, curve[80], 1e-3f);

    // above 92 the last segment's slope continues without a clamp
    const float slope = curve[92] - curve[91];
    // A level at 23.0103 dBFS maps to position 100, eight steps past entry 92.
    const float level = std::pow(10.0f, (100.0f - 76.9897f) / 20.0f); // position 100
    EXPECT_NEAR(curveGainDb(curve, level), curve[92] + 8.0f * slope, 2e-3f);

    // an infinite level stays on the last segment rather than leaving the table
    EXPECT_TRUE(std::isinf(curveGainDb(curve, std::numeric_limits<float>::infinity())));
}

TEST(CurveLookup, InterpolatesLinearlyBetweenEntries)
{
    const float* curve = data::curveD_master.data();
    const float x = 85.25f;
    // This inverts the position mapping. Position 85.25 is 8.2603 dBFS, and dividing by 6.0206 dB
    // per doubling gives a level of about 2.59.
    const float level = std::exp2((x - 80.0f + 3.0103f) / 6.0206f);
    // The expected value lies a quarter of the way from entry 85 to entry 86.
    const float expected = curve[85] + (curve[86] - curve[85]) * 0.25f;
    EXPECT_NEAR(curveGainDb(curve, level), expected, 1e-3f);
}

TEST(SaturationLookup, Edges)
{
    const float* t = data::bandSatA_high.data();
    // The second argument scales the input and the third scales the output. An input of 16 at unit
    // drive reaches the last entry, and anything larger is clamped there.
    EXPECT_EQ(bandSaturate(t, 1.0f, 1.0f, 0.0f), 0.0f);
    EXPECT_EQ(bandSaturate(t, 1.0f, 1.0f, 16.0f), t[4000]);
    EXPECT_EQ(bandSaturate(t, 1.0f, 1.0f, 500.0f), t[4000]);
    EXPECT_EQ(bandSaturate(t, 1.0f, 1.0f, -16.0f), -t[4000]);
    // A drive of 2 turns an input of 8 into 16, which is the end of the table.
    EXPECT_EQ(bandSaturate(t, 2.0f, 1.0f, 8.0f), t[4000]); // drive counts towards the end
    EXPECT_EQ(bandSaturate(t, 1.0f, 0.5f, 20.0f), t[4000] * 0.5f);
    EXPECT_EQ(bandSaturate(t, 1.0f, 1.0f, std::numeric_limits<float>::infinity()), t[4000]);
    // a NaN never indexes outside the table
    EXPECT_EQ(std::fabs(bandSaturate(t, 1.0f, 1.0f, std::numeric_limits<float>::quiet_NaN())), t[4000]);
}

TEST(SaturationLookup, OddSymmetricWithInterpolation)
{
    const float* t = data::bandSatB_low.data();
    for (float v : {0.0021f, 0.1f, 0.5f, 1.3337f, 7.9f})
    {
        // The position is input × 250, so 7.9 maps to 1975. The expected value uses the same
        // truncation and fraction, which is why it is compared exactly.
        const float p = v * 4000.0f * 0.0625f;
        const int j = static_cast<int>(p);
        const float expected = t[j] + (t[j + 1] - t[j]) * (p - static_cast<float>(j));
        EXPECT_EQ(bandSaturate(t, 1.0f, 1.0f, v), expected);
        // A negated input must give an exactly negated output.
        EXPECT_EQ(bandSaturate(t, 1.0f, 1.0f, -v), -expected);
    }
}

TEST(Presets, FieldsThatSizeTheLatency)
{
    const auto p = makePresets();
    EXPECT_STREQ(p[0].name, "A");
    EXPECT_STREQ(p[3].name, "D");
    // Preset C's high crossover uses a second-order split.
    EXPECT_EQ(p[2].highCrossoverOrder, 2);
    EXPECT_EQ(p[2].highCrossoverHz, 1905.7732f);
    EXPECT_EQ(p[3].stages[lowStage].kind, 3);
    EXPECT_EQ(p[3].stages[highStage].kind, 3);
    EXPECT_EQ(p[1].stages[midStage].kind, 1);
    // Preset A's mid stage has no saturation table.
    EXPECT_EQ(p[0].stages[midStage].bandSat, nullptr);
    EXPECT_EQ(p[0].stages[lowStage].envelope.reserved1, 68.7387f);
    EXPECT_EQ(p[3].stages[masterStage].envelope.reserved2, 48.191f);
    const Mode d = defaultMode();
    EXPECT_STREQ(d.name, "");
    // The default mode's master stage has kind 3, unlike plainSplitMode's kind 1.
    EXPECT_EQ(d.stages[masterStage].kind, 3);
    EXPECT_EQ(d.stages[0].envelope.reserved1, 42.8f);
}
} // namespace
