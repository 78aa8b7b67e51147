#include "engine/ZuzMode.h"
#include "engine/ZuzTables.h"

#include <gtest/gtest.h>

namespace
{
using namespace tonic::zuz;

TEST(ZuzTables, BreakpointsAreStoredExactly)
{
    EXPECT_EQ(data::curveA_low[0], 14.2417f);
    EXPECT_EQ(data::curveA_low[92], -9.1655f);
    EXPECT_EQ(data::bandSatA_low[29], 0.14495f); // 0.116 * 250
    EXPECT_EQ(data::bandSatA_low[4000], 2.70241f);
}
} // namespace
