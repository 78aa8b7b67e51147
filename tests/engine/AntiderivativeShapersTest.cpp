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
#include <string>
#include <vector>

namespace
{
struct NamedCurve
{
    std::string name;
    tonic::ShaperCurve curve;
};

// The identity, the clipper and every saturation table of the presets.
std::vector<NamedCurve> allCurves()
{
    std::vector<NamedCurve> curves(2);
    curves[0].name = "identity";
    curves[1].name = "clipper";
    curves[1].curve.setClipper();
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
                         const std::vector<int>& blocks)
{
    tonic::AntiderivativeShaper shaper;
    std::vector<double> e(x.size() + 1), f(x.size() + 1);
    size_t at = 0;
    for (size_t b = 0; at < x.size(); ++b)
    {
        const int n = std::min(blocks[b % blocks.size()], static_cast<int>(x.size() - at));
        shaper.process(curve, x.data() + at, n, e.data(), f.data());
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

// The block form (lanes where the processor has them, any remainder one at a time) gives each
// input's antiderivative exactly as the one-at-a-time form, on both sides of every bend of the
// clipper and at the bends themselves, for block lengths that leave every kind of remainder.
TEST(AntiderivativeShapers, BlockAntiderivativesAreTheOneAtATimeForm)
{
    std::vector<double> x = {0.0,
                             -0.0,
                             0.6025595794585058,
                             -0.6025595794585058,
                             1.6595869256591302,
                             -1.6595869256591302,
                             0.60255957945850585,
                             1.65958692565913,
                             1e-300,
                             3.0,
                             -40.0};
    for (double v = -2.5; v <= 2.5; v += 0.00731)
        x.push_back(v);
    for (const auto& [name, curve] : allCurves())
        for (const int n : {1, 7, 8, 9, 17, static_cast<int>(x.size())})
            for (size_t from = 0; from + static_cast<size_t>(n) <= x.size(); from += static_cast<size_t>(n))
            {
                std::vector<double> f(static_cast<size_t>(n));
                curve.antiderivatives(x.data() + from, f.data(), n);
                for (int i = 0; i < n; ++i)
                {
                    const double at = x[from + static_cast<size_t>(i)];
                    ASSERT_EQ(f[static_cast<size_t>(i)], curve.antiderivative(at)) << name << " at " << at;
                }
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
