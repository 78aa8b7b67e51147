// The High quality path's anti-aliased shapers: each antiderivative's slope is its curve, a slowly
// moving input comes out as the curve of the input two samples earlier, the output is odd in the
// input and silent for silence, and the block split changes nothing. Also the direct (not
// anti-aliased) band saturation of the low and mid bands in lanes.
#include "engine/AntiderivativeShapers.h"
#include "engine/OversampledStage.h"
#include "engine/ZuzMode.h"

#include "Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iostream>
#include <string>
#include <vector>

namespace
{
struct NamedCurve
{
    std::string name;
    tonic::ShaperCurve curve;
};

// A saturation table curved at every entry: far more straight segments than the lanes take.
const float* smoothTable()
{
    static const std::vector<float> table = []
    {
        std::vector<float> t(tonic::zuz::bandSatSize);
        for (size_t j = 0; j < t.size(); ++j)
            t[j] = static_cast<float>(std::tanh(static_cast<double>(j) / 1200.0));
        return t;
    }();
    return table.data();
}

// The identity, the clipper, every saturation table of the presets and a smooth table.
std::vector<NamedCurve> allCurves()
{
    std::vector<NamedCurve> curves(3);
    curves[0].name = "identity";
    curves[1].name = "clipper";
    curves[1].curve.setClipper();
    curves[2].name = "smooth";
    curves[2].curve.setTable(smoothTable(), 1.3f, 0.9f);
    const auto presets = tonic::zuz::makePresets();
    for (int m = 0; m < tonic::zuz::numModes; ++m)
        for (int s = 0; s < 4; ++s)
        {
            const auto& stage = presets[static_cast<size_t>(m)].stages[static_cast<size_t>(s)];
            if (stage.bandSat == nullptr)
                continue;
            NamedCurve c;
            c.name = std::string(1, static_cast<char>('A' + m)) + " stage " + std::to_string(s);
            c.curve.setTable(stage.bandSat, stage.satDrive, stage.satOutput);
            curves.push_back(c);
        }
    return curves;
}

std::vector<float> shape(const tonic::ShaperCurve& curve, std::vector<float> x,
                         const std::vector<int>& blocks,
                         tonic::ShaperLanes lanes = tonic::widestShaperLanes())
{
    tonic::AntiderivativeShaper shaper;
    shaper.useLanes(lanes);
    tonic::ShaperScratch scratch;
    scratch.prepare(static_cast<int>(x.size()));
    size_t at = 0;
    for (size_t b = 0; at < x.size(); ++b)
    {
        const int n = std::min(blocks[b % blocks.size()], static_cast<int>(x.size() - at));
        shaper.process(curve, x.data() + at, n, scratch);
        at += static_cast<size_t>(n);
    }
    return x;
}
} // namespace

TEST(AntiderivativeShapers, TheAntiderivativesSlopeIsTheCurve)
{
    for (const auto& [name, curve] : allCurves())
        for (double x = -20.0; x <= 20.0; x += 0.0137)
        {
            const double h = 1e-6;
            const double slope = (curve.antiderivative(x + h) - curve.antiderivative(x - h)) / (2.0 * h);
            ASSERT_NEAR(slope, curve.value(x), 1e-4) << name << " at " << x;
        }
}

TEST(AntiderivativeShapers, SlowInputComesOutAsTheCurveTwoSamplesLater)
{
    const auto input = testsignals::sine(8000, 30.0, 384000.0, 1.8f);
    for (const auto& [name, curve] : allCurves())
    {
        const auto out = shape(curve, input, {4096});
        for (size_t i = tonic::AntiderivativeShaper::delaySamples; i < out.size(); ++i)
            ASSERT_NEAR(out[i], curve.value(input[i - tonic::AntiderivativeShaper::delaySamples]), 2e-4)
                << name << " at " << i;
    }
}

TEST(AntiderivativeShapers, OddInSilentForSilenceAndTheSameInAnyBlocks)
{
    const auto music = testsignals::music(3000, 48000.0, 9);
    std::vector<float> loud(music.size()), negated(music.size());
    for (size_t i = 0; i < music.size(); ++i)
    {
        loud[i] = 3.0f * music[i];
        negated[i] = -loud[i];
    }
    for (const auto& [name, curve] : allCurves())
    {
        const auto whole = shape(curve, loud, {3000});
        EXPECT_EQ(shape(curve, loud, {1, 7, 64}), whole) << name;
        const auto opposite = shape(curve, negated, {3000});
        for (size_t i = 0; i < whole.size(); ++i)
            ASSERT_EQ(opposite[i], -whole[i]) << name << " at " << i;
        for (const float v : shape(curve, std::vector<float>(500, 0.0f), {500}))
            ASSERT_EQ(v, 0.0f) << name;
    }
}

// The low and mid bands' direct saturation in lanes gives the scalar lookup's samples, whatever
// mix of eight-, four- and one-sample steps a block length makes, out to beyond the table's end.
TEST(AntiderivativeShapers, DirectSaturationInLanesIsTheScalarLookup)
{
    const auto presets = tonic::zuz::makePresets();
    std::vector<float> input(333);
    for (size_t i = 0; i < input.size(); ++i)
        input[i] =
            static_cast<float>(std::sin(0.37 * static_cast<double>(i)) * 0.07 * static_cast<double>(i));
    for (const auto& mode : presets)
        for (const auto& stage : mode.stages)
        {
            if (stage.bandSat == nullptr)
                continue;
            for (const int n : {1, 4, 7, 8, 13, 333})
            {
                std::vector<float> x(input.begin(), input.begin() + n);
                tonic::OversampledStage::saturateBlock(stage, x.data(), n);
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ(x[static_cast<size_t>(i)],
                              tonic::zuz::bandSaturate(stage.bandSat, stage.satDrive, stage.satOutput,
                                                       input[static_cast<size_t>(i)]))
                        << mode.name << " length " << n << " at " << i;
            }
        }
}

// The saturation tables' and the clipper's shapers work on straight segments and the knee's cubic
// in lanes: every preset table is a few dozen segments (so that the lanes take it) that match its
// entries (a table with more segments than that is shaped from its entries instead), and each
// output is the curve's mean over its step, as the antiderivatives in double
// precision give it, the same in lanes and one step at a time: within a segment or piece, across
// one or many breakpoints, through zero, beyond the table's end, for tiny and huge steps, in
// every form of lanes the processor has and one at a time.
TEST(AntiderivativeShapers, StepsAreTheCurvesMeanInLanesAndOneAtATime)
{
    std::vector<float> input;
    for (const float level : {0.01f, 0.3f, 3.0f})
        for (const float v : testsignals::music(1500, 48000.0, 4))
            input.push_back(level * v);
    uint32_t seed = 12345;
    const auto random = [&seed]
    {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / 16777216.0f; // 0 .. 1
    };
    for (int i = 0; i < 1500; ++i) // jumps of every size, both signs, out past the table's end
        input.push_back((random() < 0.5f ? -1.0f : 1.0f) * 20.0f * random() * random() * random());
    for (const float v : {0.0f, -0.0f, 1e-38f, -1e-38f, 0.076f, 0.076f, -0.076f, 16.0f, 16.5f, -16.5f, 1e30f,
                          -1e30f, 0.3f, 0.3000001f, 0.3f, 0.0f})
        for (int repeat = 0; repeat < 4; ++repeat)
            input.push_back(v);

    // The shaper's input after its emphasis, with the three zeros before the start.
    std::vector<float> padded(3, 0.0f);
    padded.insert(padded.end(), input.begin(), input.end());
    std::vector<double> e(input.size() + 1, 0.0);
    for (size_t i = 0; i < input.size(); ++i)
        e[i + 1] = tonic::AntiderivativeShaper::emphasisOuter * (padded[i + 3] + padded[i]) +
                   tonic::AntiderivativeShaper::emphasisInner * (padded[i + 2] + padded[i + 1]);

    for (const auto& [name, curve] : allCurves())
    {
        if (name == "identity")
            continue;
        if (name == "smooth")
        {
            EXPECT_GT(curve.segmentCount(), tonic::ShaperCurve::maxSegments);
            EXPECT_FALSE(curve.isSegmented());
        }
        else if (curve.isTable())
        {
            EXPECT_LE(curve.segmentCount(), tonic::ShaperCurve::maxSegments) << name;
            EXPECT_LT(curve.segmentDeviation(), 1e-6) << name;
        }
        const auto whole = shape(curve, input, {static_cast<int>(input.size())});
        EXPECT_EQ(shape(curve, input, {1}), whole) << name;
        // Every form of lanes the processor has, in long and short blocks (blocks of 8 to 15
        // steps take the eight-lane form where sixteen lanes exist).
        for (auto lanes = tonic::ShaperLanes::sse2; lanes <= tonic::widestShaperLanes();
             lanes = static_cast<tonic::ShaperLanes>(static_cast<int>(lanes) + 1))
            for (const std::vector<int>& blocks :
                 std::vector<std::vector<int>>{{static_cast<int>(input.size())}, {17, 5, 64}, {13, 9, 24}})
                EXPECT_EQ(shape(curve, input, blocks, lanes), whole)
                    << name << " lanes " << static_cast<int>(lanes) << " first block " << blocks[0];
        double worst = 0.0;
        for (size_t i = 0; i < input.size(); ++i)
        {
            const double a = e[i], b = e[i + 1];
            if (std::fabs(a) > 1e6 || std::fabs(b) > 1e6)
                continue; // the double antiderivatives lose the step there; checked for equality above
            const double expected = std::fabs(b - a) > 1e-3
                                        ? (curve.antiderivative(b) - curve.antiderivative(a)) / (b - a)
                                        : curve.value(0.5 * (a + b));
            const double error = std::fabs(whole[i] - expected) / std::max(1.0, std::fabs(expected));
            worst = std::max(worst, error);
            ASSERT_LT(error, 2e-6) << name << " step " << i << " from " << a << " to " << b;
        }
        std::cout << "  " << name << ": worst error " << worst << "\n";
    }
}
