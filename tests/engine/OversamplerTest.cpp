// The resampler of the High quality path: any block split gives the same samples (the SIMD and
// scalar paths sum alike), the way up keeps images of the base band out, the way down keeps
// everything above the base band from folding into it, and a round trip returns a pass-band
// tone at its level.
#include "engine/Oversampler.h"

#include "FftMeasure.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{
constexpr double rate = 48000.0;

// Runs the signal up and back down in blocks of the given sizes (cycled), keeping both.
struct RoundTrip
{
    std::vector<float> raised, back;
};

RoundTrip run(int stages, const std::vector<float>& in, const std::vector<int>& blocks)
{
    tonic::Oversampler o;
    o.prepare(stages, 512);
    const int f = o.factor();
    RoundTrip r{std::vector<float>(in.size() * static_cast<size_t>(f)), std::vector<float>(in.size())};
    size_t at = 0;
    for (size_t b = 0; at < in.size(); ++b)
    {
        const int n = std::min(blocks[b % blocks.size()], static_cast<int>(in.size() - at));
        o.up(in.data() + at, r.raised.data() + at * static_cast<size_t>(f), n);
        o.down(r.raised.data() + at * static_cast<size_t>(f), r.back.data() + at, n);
        at += static_cast<size_t>(n);
    }
    return r;
}

double db(double power)
{
    return 10.0 * std::log10(std::max(power, 1e-300));
}

// Peak power within a few bins of hz, and the largest power at or above fromHz.
double peakNear(const std::vector<double>& p, double binHz, double hz)
{
    const long c = std::lround(hz / binHz);
    return *std::max_element(p.begin() + c - 8, p.begin() + c + 9);
}

double largestFrom(const std::vector<double>& p, double binHz, double fromHz)
{
    return *std::max_element(p.begin() + static_cast<long>(std::ceil(fromHz / binHz)), p.end());
}
} // namespace

TEST(Oversampler, EveryBlockSplitGivesTheSameSamples)
{
    const auto in = testsignals::music(6000, rate, 5);
    for (int stages = 1; stages <= 3; ++stages)
    {
        const auto whole = run(stages, in, {512});
        // Short blocks keep the intermediate rates below one SIMD step, so that every path runs.
        for (const auto& blocks : std::vector<std::vector<int>>{{1}, {5, 13}, {31, 64, 7}, {200, 512, 3}})
        {
            const auto split = run(stages, in, blocks);
            ASSERT_EQ(split.raised, whole.raised) << stages << " stages, first block " << blocks[0];
            ASSERT_EQ(split.back, whole.back) << stages << " stages, first block " << blocks[0];
        }
    }
}

// A loud tone near the top of the pass band at 44.1 kHz and 48 kHz: raised, nothing but the tone
// stands above -95 dB beyond the base band; back down, it has its level to within 0.01 dB.
TEST(Oversampler, RaisedToneHasNoImagesAndComesBackAtItsLevel)
{
    for (const double hz : {1000.0, 16111.0, 18000.0})
        for (int stages = 1; stages <= 3; ++stages)
        {
            const int settle = 4096;
            const size_t n = 16384;
            const auto in = testsignals::sine(settle + static_cast<int>(n), hz, rate, 0.5f);
            const auto r = run(stages, in, {512});
            const int f = 1 << stages;
            const auto raised = spectrum::powerSpectrum(r.raised.data() + static_cast<size_t>(settle * f),
                                                        n * static_cast<size_t>(f));
            const double raisedBin = rate * f / static_cast<double>(n * static_cast<size_t>(f));
            const double tone = peakNear(raised, raisedBin, hz);
            EXPECT_LE(db(largestFrom(raised, raisedBin, rate - 0.8 * 0.5 * rate) / tone), -95.0)
                << hz << " Hz, " << stages << " stages";

            const auto original = spectrum::powerSpectrum(in.data() + settle, n);
            const auto back = spectrum::powerSpectrum(r.back.data() + settle, n);
            const double binHz = rate / static_cast<double>(n);
            EXPECT_NEAR(db(peakNear(back, binHz, hz) / peakNear(original, binHz, hz)), 0.0, 0.01)
                << hz << " Hz, " << stages << " stages";
        }
}

// Tones between the base Nyquist frequency and the raised one, put in at the raised rate: what
// reaches the base rate stays 95 dB below them.
TEST(Oversampler, WayDownStopsEverythingAboveTheBaseBand)
{
    for (int stages = 1; stages <= 3; ++stages)
    {
        const int f = 1 << stages;
        for (const double hz : {24500.0, 30000.0, 0.5 * rate * f - 500.0})
        {
            tonic::Oversampler o;
            o.prepare(stages, 512);
            const int n = 16384, settle = 2048;
            const auto high = testsignals::sine((settle + n) * f, hz, rate * f, 0.5f);
            std::vector<float> back(static_cast<size_t>(settle + n));
            for (int at = 0; at < settle + n; at += 512)
                o.down(high.data() + static_cast<size_t>(at * f), back.data() + at, 512);
            double power = 0.0;
            for (int i = settle; i < settle + n; ++i)
                power += static_cast<double>(back[static_cast<size_t>(i)]) * back[static_cast<size_t>(i)];
            EXPECT_LE(db(power / n / 0.125), -95.0) << hz << " Hz, " << stages << " stages";
        }
    }
}
