// A decaying tail after loud input into silence never produces subnormal samples, even when the
// calling thread leaves denormal support on: the engine switches it off for its own work. The
// cost of that tail is measured by bench/DenormalBench.cpp.
#include "engine/TonicEngine.h"

#include "Signals.h"

#include <gtest/gtest.h>
#include <juce_audio_basics/juce_audio_basics.h>

#include <cmath>
#include <limits>

namespace
{

constexpr double rate = 48000.0;
constexpr int block = 512;

struct TailResult
{
    long subnormals = 0;
    float loudPeak = 0.0f;
};

int countSubnormals(const std::vector<float>& v, int n)
{
    int count = 0;
    for (int i = 0; i < n; ++i)
        count += std::fpclassify(v[static_cast<size_t>(i)]) == FP_SUBNORMAL ? 1 : 0;
    return count;
}

// Loud, wide-band input for half a second, then `tailSeconds` of digital silence.
TailResult runTail(int mode, float amount, float outputDb, const std::vector<float>& quietInput,
                   double tailSeconds)
{
    tonic::TonicEngine engine;
    engine.setMode(mode);
    engine.setAmount(amount);
    engine.setOutputGainDb(outputDb);
    engine.prepare(rate, block);

    TailResult result;
    const auto loudL = testsignals::music(static_cast<int>(rate / 2), rate, 7);
    const auto loudR = testsignals::noise(static_cast<int>(rate / 2), 0.9f, 11);
    std::vector<float> l(block), r(block);
    for (size_t start = 0; start + block <= loudL.size(); start += block)
    {
        std::copy_n(loudL.begin() + static_cast<long>(start), block, l.begin());
        std::copy_n(loudR.begin() + static_cast<long>(start), block, r.begin());
        engine.process(l.data(), r.data(), block);
        result.loudPeak = std::max({result.loudPeak, testsignals::peak(l), testsignals::peak(r)});
        result.subnormals += countSubnormals(l, block) + countSubnormals(r, block);
    }
    const int tailBlocks = static_cast<int>(tailSeconds * rate) / block;
    for (int b = 0; b < tailBlocks; ++b)
    {
        for (int i = 0; i < block; ++i)
            l[static_cast<size_t>(i)] = r[static_cast<size_t>(i)] = quietInput[static_cast<size_t>(i)];
        engine.process(l.data(), r.data(), block);
        result.subnormals += countSubnormals(l, block) + countSubnormals(r, block);
    }
    return result;
}

class DenormalTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The host's thread leaves denormals on; the engine must not rely on the caller.
        juce::FloatVectorOperations::disableDenormalisedNumberSupport(false);
        ASSERT_FALSE(juce::FloatVectorOperations::areDenormalsDisabled());
    }
};

TEST_F(DenormalTest, SilentTailAfterLoudInputHasNoSubnormalSamples)
{
    const std::vector<float> silence(block, 0.0f);
    struct Case
    {
        int mode;
        float amount;
        float outputDb;
    };
    for (const auto& c : {Case{0, 1.0f, 0.0f}, Case{1, 1.0f, 0.0f}, Case{2, 1.0f, 0.0f}, Case{3, 1.0f, 0.0f},
                          Case{0, 0.3f, -18.0f}, Case{3, 0.6f, 12.0f}})
    {
        const auto result = runTail(c.mode, c.amount, c.outputDb, silence, 20.0);
        EXPECT_EQ(result.subnormals, 0) << "mode " << c.mode << ", amount " << c.amount;
        // The loud part really went through: the tail starts from a loud state.
        EXPECT_GT(result.loudPeak, 0.05f) << "mode " << c.mode;
    }
    EXPECT_FALSE(juce::FloatVectorOperations::areDenormalsDisabled()) << "the caller's setting is restored";
}

// Subnormal input samples (what a host's own denormal tail can deliver) do not turn into
// subnormal output while the effect is on.
TEST_F(DenormalTest, SubnormalInputGivesNoSubnormalOutputWhileTheEffectIsOn)
{
    std::vector<float> tiny(block);
    const float smallest = std::numeric_limits<float>::denorm_min();
    for (int i = 0; i < block; ++i)
        tiny[static_cast<size_t>(i)] =
            (i % 2 == 0 ? 1.0f : -1.0f) * smallest * static_cast<float>(1 + i % 1000);
    ASSERT_EQ(countSubnormals(tiny, block), block);
    for (int mode = 0; mode < 4; ++mode)
    {
        const auto result = runTail(mode, 1.0f, 0.0f, tiny, 5.0);
        EXPECT_EQ(result.subnormals, 0) << "mode " << mode;
    }
}

} // namespace
