// The High quality path: the saturation's aliases drop far below Standard's, the sound is
// otherwise the same, the latency is fixed and bypass stays exact, and a quality switch fades
// instead of clicking. Standard's own exactness is held by the golden and reference tests.
#include "engine/TonicEngine.h"

#include "EngineProbe.h"
#include "FftMeasure.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
using tonic::Quality;

struct Run
{
    std::vector<float> left, right;
    int latency = 0;
};

// Processes a stereo signal (right = left when no right is given) in blocks of 512.
Run render(Quality quality, int mode, double rate, float amount, std::vector<float> left,
           std::vector<float> right = {})
{
    if (right.empty())
        right = left;
    tonic::TonicEngine engine;
    engine.setMode(mode);
    engine.setAmount(amount);
    engine.setQuality(quality);
    engine.prepare(rate, 512);
    for (size_t start = 0; start < left.size(); start += 512)
    {
        const int n = static_cast<int>(std::min<size_t>(512, left.size() - start));
        engine.process(left.data() + start, right.data() + start, n);
    }
    return {std::move(left), std::move(right), engine.getLatencySamples()};
}

// Pink noise (the -3 dB per octave filter of P. Kellet) at a given RMS level.
std::vector<float> pinkNoise(int n, float rms, uint32_t seed)
{
    const auto white = testsignals::noise(n, 1.0f, seed);
    std::vector<float> out(static_cast<size_t>(n));
    double b0 = 0, b1 = 0, b2 = 0, b3 = 0, b4 = 0, b5 = 0, b6 = 0, sum = 0;
    for (int i = 0; i < n; ++i)
    {
        const double w = white[static_cast<size_t>(i)];
        b0 = 0.99886 * b0 + w * 0.0555179;
        b1 = 0.99332 * b1 + w * 0.0750759;
        b2 = 0.96900 * b2 + w * 0.1538520;
        b3 = 0.86650 * b3 + w * 0.3104856;
        b4 = 0.55000 * b4 + w * 0.5329522;
        b5 = -0.7616 * b5 - w * 0.0168980;
        const double pink = b0 + b1 + b2 + b3 + b4 + b5 + b6 + w * 0.5362;
        b6 = w * 0.115926;
        out[static_cast<size_t>(i)] = static_cast<float>(pink);
        sum += pink * pink;
    }
    const auto scale = static_cast<float>(rms / std::sqrt(sum / n));
    for (auto& v : out)
        v *= scale;
    return out;
}

// Power per third-octave band from 20 Hz to 16 kHz, Welch-averaged over 16384-sample segments.
std::vector<double> thirdOctaveBands(const std::vector<float>& x, size_t from, double rate)
{
    constexpr size_t segment = 16384;
    std::vector<double> power(segment / 2 + 1, 0.0);
    for (size_t start = from; start + segment <= x.size(); start += segment / 2)
    {
        const auto p = spectrum::powerSpectrum(x.data() + start, segment);
        for (size_t k = 0; k < p.size(); ++k)
            power[k] += p[k];
    }
    std::vector<double> bands;
    const double binHz = rate / segment;
    for (double centre = 20.0; centre <= 16000.0; centre *= std::pow(2.0, 1.0 / 3.0))
    {
        double sum = 0.0;
        const auto lo = static_cast<size_t>(std::ceil(centre * std::pow(2.0, -1.0 / 6.0) / binHz));
        const auto hi = static_cast<size_t>(std::floor(centre * std::pow(2.0, 1.0 / 6.0) / binHz));
        for (size_t k = lo; k <= hi; ++k)
            sum += power[k];
        bands.push_back(sum);
    }
    return bands;
}

double db(double powerRatio)
{
    return 10.0 * std::log10(powerRatio);
}

struct AliasCase
{
    double rate;
    double hz;
};

class HighQualityAliasing : public ::testing::TestWithParam<AliasCase>
{
};

// A -6 dBFS sine at Amount 100 in every mode: High's strongest non-harmonic partial is at most
// -90 dB against the fundamental and at least 20 dB below Standard's.
TEST_P(HighQualityAliasing, StrongestAliasStaysFarBelowTheFundamental)
{
    const auto [rate, hz] = GetParam();
    const int settle = static_cast<int>(rate * 0.3);
    const size_t n = rate > 50000.0 ? 32768 : 16384;
    const auto input = testsignals::sine(settle + static_cast<int>(n), hz, rate, 0.5f);
    for (int mode = 0; mode < 4; ++mode)
    {
        const auto standard = render(Quality::standard, mode, rate, 1.0f, input);
        const auto high = render(Quality::high, mode, rate, 1.0f, input);
        const auto s = spectrum::strongestAlias(standard.left.data() + settle, n, rate, hz);
        const auto h = spectrum::strongestAlias(high.left.data() + settle, n, rate, hz);
        std::printf(
            "  %5.0f Hz at %5.0f Hz, mode %c: Standard %6.1f dB (at %5.0f Hz), High %6.1f dB (at %5.0f Hz)\n",
            hz, rate, 'A' + mode, s.levelDb, s.atHz, h.levelDb, h.atHz);
        EXPECT_LE(h.levelDb, -90.0) << "mode " << mode;
        EXPECT_LE(h.levelDb, s.levelDb - 20.0) << "mode " << mode;
    }
}

INSTANTIATE_TEST_SUITE_P(SinesAndRates, HighQualityAliasing,
                         ::testing::Values(AliasCase{44100, 7411}, AliasCase{44100, 9173},
                                           AliasCase{44100, 13457}, AliasCase{44100, 16111},
                                           AliasCase{48000, 7411}, AliasCase{48000, 9173},
                                           AliasCase{48000, 13457}, AliasCase{48000, 16111},
                                           AliasCase{96000, 7411}, AliasCase{96000, 9173},
                                           AliasCase{96000, 13457}, AliasCase{96000, 16111}),
                         [](const auto& info)
                         {
                             return std::to_string(static_cast<int>(info.param.hz)) + "HzAt" +
                                    std::to_string(static_cast<int>(info.param.rate));
                         });

// Full-scale low tones, which the low band saturates at the base rate in High: the harmonics that
// fold back there are of a very high order and stay far below the aliasing target in every mode.
TEST(HighQuality, FullScaleLowTonesStayFarBelowTheAliasingTarget)
{
    const size_t n = 16384;
    for (const AliasCase c :
         {AliasCase{44100, 110}, AliasCase{44100, 237}, AliasCase{48000, 110}, AliasCase{48000, 237}})
    {
        const int settle = static_cast<int>(c.rate * 0.3);
        const auto input = testsignals::sine(settle + static_cast<int>(n), c.hz, c.rate, 1.0f);
        for (int mode = 0; mode < 4; ++mode)
        {
            const auto high = render(Quality::high, mode, c.rate, 1.0f, input);
            const auto h = spectrum::strongestAlias(high.left.data() + settle, n, c.rate, c.hz);
            EXPECT_LE(h.levelDb, -95.0)
                << c.hz << " Hz at " << c.rate << " Hz, mode " << mode << ", at " << h.atHz << " Hz";
        }
    }
}

// Quiet pink noise: High's third-octave spectrum matches Standard's within 0.3 dB from 20 Hz to
// 16 kHz in every mode.
TEST(HighQuality, QuietNoiseHasTheSameSpectrumAsStandard)
{
    const double rate = 48000.0;
    const auto input = pinkNoise(static_cast<int>(rate * 3), 0.01f, 7);
    const auto from = static_cast<size_t>(rate * 0.5);
    for (int mode = 0; mode < 4; ++mode)
    {
        const auto standard = render(Quality::standard, mode, rate, 1.0f, input);
        const auto high = render(Quality::high, mode, rate, 1.0f, input);
        const auto s = thirdOctaveBands(standard.left, from, rate);
        const auto h = thirdOctaveBands(high.left, from, rate);
        double worst = 0.0;
        for (size_t b = 0; b < s.size(); ++b)
            worst = std::max(worst, std::abs(db(h[b] / s[b])));
        std::printf("  mode %c: largest third-octave difference %.3f dB\n", 'A' + mode, worst);
        EXPECT_LE(worst, 0.3) << "mode " << mode;
    }
}

// A 1 kHz sine: every harmonic below Nyquist that stands above -60 dB has the same level in both
// qualities within 0.5 dB. Weaker ones are not comparable: in Standard, the folded partials of a
// 1 kHz tone at 48 kHz land exactly on harmonic frequencies and add to them.
TEST(HighQuality, HarmonicsOfAOneKilohertzSineMatchStandard)
{
    const double rate = 48000.0;
    const int settle = 24000;
    const size_t n = 32768;
    const auto input = testsignals::sine(settle + static_cast<int>(n), 1000.0, rate, 0.5f);
    for (int mode = 0; mode < 4; ++mode)
    {
        const auto s = spectrum::powerSpectrum(
            render(Quality::standard, mode, rate, 1.0f, input).left.data() + settle, n);
        const auto h =
            spectrum::powerSpectrum(render(Quality::high, mode, rate, 1.0f, input).left.data() + settle, n);
        const double binHz = rate / n;
        auto peak = [&](const std::vector<double>& p, double hz)
        {
            const long c = std::lround(hz / binHz);
            return *std::max_element(p.begin() + c - 8, p.begin() + c + 9);
        };
        const double fundamental = peak(s, 1000.0);
        int compared = 0;
        double worst = 0.0;
        for (double hz = 1000.0; hz < 0.5 * rate - 1000.0; hz += 1000.0)
        {
            if (db(peak(s, hz) / fundamental) < -60.0)
                continue;
            ++compared;
            worst = std::max(worst, std::abs(db(peak(h, hz) / peak(s, hz))));
        }
        std::printf("  mode %c: %d harmonics, largest difference %.3f dB\n", 'A' + mode, compared, worst);
        EXPECT_GE(compared, 2) << "the sine must be shaped at all";
        EXPECT_LE(worst, 0.5) << "mode " << mode;
    }
}

// The latency is fixed per rate and quality, whatever the mode; bypassed, High's output is the
// input delayed by exactly that latency, bit for bit.
TEST(HighQuality, LatencyIsFixedAndBypassIsTheExactlyDelayedInput)
{
    for (const double rate : {44100.0, 48000.0, 96000.0})
    {
        int latency = -1;
        for (int mode = 0; mode < 4; ++mode)
        {
            tonic::TonicEngine engine;
            engine.setMode(mode);
            engine.setQuality(Quality::high);
            engine.setBypassed(true);
            engine.prepare(rate, 256);
            if (latency < 0)
                latency = engine.getLatencySamples();
            EXPECT_EQ(engine.getLatencySamples(), latency);
            EXPECT_EQ(engine.getLatencySamples(Quality::high), latency);
            EXPECT_GT(latency, engine.getLatencySamples(Quality::standard));
            const auto input = testsignals::music(4000, rate, 3);
            auto left = input, right = input;
            for (int start = 0; start < 4000; start += 256)
                engine.process(left.data() + start, right.data() + start, std::min(256, 4000 - start));
            for (int i = 0; i < 4000; ++i)
                ASSERT_EQ(left[static_cast<size_t>(i)],
                          i < latency ? 0.0f : input[static_cast<size_t>(i - latency)]);
        }
        std::printf("  High latency at %.0f Hz: %d samples\n", rate, latency);
    }
}

// High's processed output lines up with its reported latency: on quiet tones well inside the
// pass band, where the chain is nearly linear, High's output is Standard's moved by the
// difference of the two latencies (one sample off leaves an error near -6 dB; the rest is the
// crossovers' slightly different phase at the raised rate).
TEST(HighQuality, ProcessedOutputIsAlignedWithTheReportedLatency)
{
    const double rate = 48000.0;
    auto input = testsignals::sine(24000, 300.0, rate, 0.02f);
    for (const double hz : {2000.0, 6000.0})
    {
        const auto tone = testsignals::sine(24000, hz, rate, 0.02f);
        for (size_t i = 0; i < input.size(); ++i)
            input[i] += tone[i];
    }
    for (int mode = 0; mode < 4; ++mode)
    {
        const auto standard = render(Quality::standard, mode, rate, 1.0f, input);
        const auto high = render(Quality::high, mode, rate, 1.0f, input);
        const auto shift = static_cast<size_t>(high.latency - standard.latency);
        double error = 0.0, energy = 0.0;
        for (size_t i = 12000; i < input.size(); ++i)
        {
            const double d = high.left[i] - standard.left[i - shift];
            error += d * d;
            energy += static_cast<double>(standard.left[i - shift]) * standard.left[i - shift];
        }
        EXPECT_LT(db(error / energy), -20.0) << "mode " << mode;
    }
}

// Switching quality while a loud low tone plays: the output fades to silence and back, never
// jumping by more than a steady tone's own step, and nothing is lost for good.
TEST(HighQuality, SwitchingQualityFadesWithoutAClick)
{
    const double rate = 48000.0;
    tonic::TonicEngine engine;
    engine.setAmount(0.6f);
    engine.prepare(rate, 256);
    const auto input = testsignals::sine(48000, 100.0, rate, 0.5f);
    auto left = input, right = input;
    float largestStep = 0.0f, steadyStep = 0.0f;
    int switches = 0;
    for (int start = 0; start < 48000; start += 256)
    {
        if (start == 9984 || start == 29952)
        {
            engine.setQuality(start == 9984 ? Quality::high : Quality::standard);
            ++switches;
        }
        engine.process(left.data() + start, right.data() + start, std::min(256, 48000 - start));
    }
    for (size_t i = 1; i < left.size(); ++i)
    {
        const float step = std::abs(left[i] - left[i - 1]);
        (i < 9984 ? steadyStep : largestStep) = std::max(i < 9984 ? steadyStep : largestStep, step);
    }
    EXPECT_EQ(switches, 2);
    EXPECT_EQ(engine.getQuality(), Quality::standard);
    EXPECT_LE(largestStep, steadyStep * 1.1f);
    // The switch really muted for a moment, then the tone came back.
    const auto quietest = *std::min_element(left.begin() + 10000, left.begin() + 20000,
                                            [](float a, float b) { return std::abs(a) < std::abs(b); });
    EXPECT_EQ(quietest, 0.0f);
    EXPECT_GT(*std::max_element(left.begin() + 24000, left.begin() + 29000), 0.1f);
}

} // namespace
