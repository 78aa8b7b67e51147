// The engine front end: latency, smoothers, cross-fade, bypass, clipper, meters, chunking.
#include "engine/TonicEngine.h"
#include "engine/DenormalGuard.h"
#include "engine/ProcessorFeatures.h"
#include "engine/SampleBlocks.h"
#include "engine/SoftClipper.h"

#include "EngineProbe.h"

#include "Signals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

namespace
{
using tonic::SoftClipper;
using tonic::TonicEngine;

// Wraps the engine in its Probe, which the tests use to read internal state such as smoothers,
// fade position and modes.
TonicEngine::Probe probe(const TonicEngine& engine)
{
    return TonicEngine::Probe{engine};
}

struct Stereo
{
    std::vector<float> left, right;
};

// Takes the input by value and processes that copy in place, in blocks of block samples with a
// shorter last block. The caller's buffers stay untouched, and the returned copy holds the output.
Stereo runEngine(TonicEngine& engine, Stereo in, int block = 512)
{
    for (size_t start = 0; start < in.left.size(); start += static_cast<size_t>(block))
    {
        const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(block), in.left.size() - start));
        engine.process(in.left.data() + start, in.right.data() + start, n);
    }
    return in;
}

// Copies two different channels; the overload below copies one signal into both channels.
Stereo stereo(const std::vector<float>& l, const std::vector<float>& r)
{
    return {l, r};
}
Stereo stereo(const std::vector<float>& both)
{
    return {both, both};
}

TEST(TonicEngine, PreparationFiguresPerSampleRate)
{
    struct Case
    {
        double rate;
        int latency, dryRing, amountSteps, gainSteps, fadeDelay, fadeLength;
    };
    // At each rate the latency is 4 ms of samples (176.4 gives 176 at 44.1 kHz) and the dry ring
    // is the smallest power of two at or above it. The amount ramp is 30 ms, the gain ramp 20 ms
    // and the fade 40 ms. The fade delay is about 29 ms (1278.9 gives 1278 at 44.1 kHz).
    for (const Case c :
         {Case{44100.0, 176, 256, 1323, 882, 1278, 1764}, Case{48000.0, 192, 256, 1440, 960, 1392, 1920},
          Case{96000.0, 384, 512, 2880, 1920, 2784, 3840}})
    {
        TonicEngine engine;
        engine.prepare(c.rate, 512);
        EXPECT_EQ(engine.getLatencySamples(), c.latency) << c.rate;
        EXPECT_EQ(probe(engine).dryRingLength(), c.dryRing);
        // The dry path is delayed by the full reported latency, which is the same 192-sample delay
        // the bypass test below sees at 48 kHz.
        EXPECT_EQ(probe(engine).dryDelaySamples(), c.latency);
        EXPECT_EQ(probe(engine).fadeLength(), c.fadeLength);

        // ramp lengths: a new target arrives after exactly this many samples
        engine.setAmount(0.0f);
        engine.setOutputGainDb(6.0f);
        int amountSteps = 0, gainSteps = 0;
        // auto makes a copy of the smoother, so stepping the copy to its end counts the ramp
        // without moving the engine's own smoother.
        for (auto amount = probe(engine).amountSmoother(); amount.isSmoothing(); ++amountSteps)
            amount.getNextValue();
        for (auto gain = probe(engine).outputGainSmoother(); gain.isSmoothing(); ++gainSteps)
            gain.getNextValue();
        EXPECT_EQ(amountSteps, c.amountSteps);
        EXPECT_EQ(gainSteps, c.gainSteps);

        // Mode 2 differs from the starting mode 0, so this call starts a fade, and its delay can
        // then be read.
        engine.setMode(2);
        EXPECT_EQ(probe(engine).fadeDelay(), c.fadeDelay);
    }
}

TEST(TonicEngine, ProcessBeforePrepareDoesNothing)
{
    TonicEngine engine;
    std::vector<float> l{0.5f, std::numeric_limits<float>::quiet_NaN(), 5000.0f}, r = l;
    // Before prepare, process leaves every sample as it was, even NaN and 5000, and records
    // nothing in the meters.
    engine.process(l.data(), r.data(), 3);
    EXPECT_EQ(l[0], 0.5f);
    EXPECT_TRUE(std::isnan(l[1]));
    EXPECT_EQ(l[2], 5000.0f);
    EXPECT_EQ(engine.getMeters().inputPeakL.load(), 0.0f);
    EXPECT_EQ(engine.getMeters().processedSamples.load(), 0);

    // unprepared setters: the mode is only recorded, the smoothers jump
    engine.setMode(3);
    EXPECT_EQ(probe(engine).targetMode(), 3);
    EXPECT_FALSE(probe(engine).fading());
    engine.setOutputGainDb(12.0f);
    EXPECT_FALSE(probe(engine).outputGainSmoother().isSmoothing());
    // Before prepare, the gain smoother jumps straight to 10^(12/20) ≈ 3.98107 instead of ramping.
    EXPECT_NEAR(probe(engine).outputGainSmoother().getCurrentValue(), 3.98107f, 1e-5f);
    engine.prepare(48000.0, 256);
    // prepare applies the recorded mode 3 to both chains, so the engine starts in that mode with
    // no fade.
    EXPECT_EQ(probe(engine).chainMode(0), 3);
    EXPECT_EQ(probe(engine).chainMode(1), 3);
}

TEST(TonicEngine, SetterRules)
{
    TonicEngine engine;
    engine.prepare(48000.0, 512);
    // 60 % from the processor arrives as 0.01f * 60 = 0.59999996: no ramp away from 0.6
    engine.setAmount(0.01f * 60.0f);
    EXPECT_FALSE(probe(engine).amountSmoother().isSmoothing());
    EXPECT_EQ(probe(engine).amountSmoother().getTargetValue(), 0.6f);
    // Amounts are clamped to 0..1, so 7 becomes 1 and -1 becomes 0.
    engine.setAmount(7.0f);
    EXPECT_EQ(probe(engine).amountSmoother().getTargetValue(), 1.0f);
    engine.setAmount(-1.0f);
    EXPECT_EQ(probe(engine).amountSmoother().getTargetValue(), 0.0f);
    engine.setOutputGainDb(12.0f);
    EXPECT_NEAR(probe(engine).outputGainSmoother().getTargetValue(), 3.98107f, 1e-5f);

    struct Case
    {
        int request, selected;
    };
    // Requests are clamped to the modes 0..3. A fresh engine starts in mode 0, so only a request
    // that lands on another mode starts a fade.
    for (const Case c : {Case{7, 3}, Case{-2, 0}, Case{2, 2}})
    {
        TonicEngine e;
        e.prepare(48000.0, 512);
        e.setMode(c.request);
        EXPECT_EQ(probe(e).targetMode(), c.selected);
        EXPECT_EQ(probe(e).fading(), c.selected != 0);
    }
    engine.setMode(0); // the current target: nothing happens
    EXPECT_FALSE(probe(engine).fading());
}

TEST(TonicEngine, ControlsThatAreNotNumbersKeepTheAudioFinite)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case
    {
        float amount, outputDb;
    };
    for (const Case c :
         {Case{nan, 0.0f}, Case{0.5f, nan}, Case{inf, inf}, Case{-inf, -inf}, Case{0.5f, 1e30f}})
    {
        TonicEngine engine;
        // 0.3, set before prepare, is the last valid amount, and the NaN case must fall back to
        // it.
        engine.setAmount(0.3f);
        engine.prepare(48000.0, 256);
        engine.setAmount(c.amount);
        engine.setOutputGainDb(c.outputDb);
        auto in = testsignals::music(4096, 48000.0, 4);
        std::fill(in.begin(), in.begin() + 600, 0.0f); // silence times any gain stays finite
        const auto out = runEngine(engine, stereo(in), 256);
        // Even with non-finite or huge controls, every output sample must stay finite and within
        // full scale.
        for (size_t i = 0; i < out.left.size(); ++i)
            ASSERT_TRUE(std::isfinite(out.left[i]) && std::fabs(out.left[i]) <= 1.0f)
                << "amount " << c.amount << ", output " << c.outputDb << " dB, sample " << i;
        if (std::isnan(c.amount))
            EXPECT_EQ(probe(engine).amountSmoother().getTargetValue(), 0.3f); // the last good value stays
    }
}

TEST(TonicEngine, SoftClipValues)
{
    struct Case
    {
        float in, out;
    };
    // Values below kneeLow (about 0.6026) pass unchanged. Values beyond kneeHigh (about 1.6596)
    // saturate at ±1. Values between follow the knee, and the sign is always kept.
    for (const Case c : {Case{0.5f, 0.5f}, Case{1.0f, 0.883625f}, Case{1.2f, 0.952876f},
                         Case{-1.0f, -0.883625f}, Case{2.0f, 1.0f}, Case{-40.0f, -1.0f}, Case{0.0f, 0.0f}})
        EXPECT_NEAR(SoftClipper::process(c.in), c.out, 1e-6f) << c.in;

    // the constants follow from a knee of +-4.4 dB (single-precision 4.4)
    const double k = static_cast<double>(4.4f);
    EXPECT_NEAR(SoftClipper::kneeLow, std::pow(10.0, -k / 20.0), 1e-15);
    EXPECT_NEAR(SoftClipper::kneeHigh, std::pow(10.0, k / 20.0), 1e-15);
    EXPECT_NEAR(SoftClipper::kneeScale, 1.0 / (SoftClipper::kneeHigh - SoftClipper::kneeLow), 1e-15);
    // With t = (x - kneeLow) × kneeScale, the cubic kneeLow + cubic1 t + cubic2 t² + cubic3 t³ has
    // value kneeLow and slope 1 at t = 0, and value 1 with slope 0 at t = 1. At x = 1, t ≈ 0.376
    // and the cubic gives about 0.8836, the case above.
    EXPECT_NEAR(SoftClipper::cubic3, SoftClipper::kneeHigh + SoftClipper::kneeLow - 2.0, 1e-15);
    EXPECT_NEAR(SoftClipper::cubic2, 3.0 - (2.0 * SoftClipper::kneeHigh + SoftClipper::kneeLow), 1e-15);
    EXPECT_NEAR(SoftClipper::cubic1, SoftClipper::kneeHigh - SoftClipper::kneeLow, 1e-15);
    // continuous at both ends of the knee
    EXPECT_NEAR(SoftClipper::process(static_cast<float>(SoftClipper::kneeHigh) - 1e-6f), 1.0f, 1e-6f);
}

// The block forms of the clipper and the input clean-up give exactly the per-sample results,
// at the knee's edges, for signed zeros and non-finite values, and in the odd tail of a block.
TEST(TonicEngine, BlockClipperAndSanitiserMatchThePerSampleRules)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float lowKnee = static_cast<float>(SoftClipper::kneeLow);
    const float highKnee = static_cast<float>(SoftClipper::kneeHigh);
    // The inputs are each knee edge and the floats beside them, both zeros, values on either side
    // of the ±1000 clamp, both infinities, NaN and a tiny normal value.
    std::vector<float> in = {0.0f,
                             -0.0f,
                             lowKnee,
                             std::nextafter(lowKnee, 2.0f),
                             -lowKnee,
                             highKnee,
                             std::nextafter(highKnee, 0.0f),
                             -highKnee,
                             1.0f,
                             -1.2f,
                             40.0f,
                             999.0f,
                             1000.0f,
                             1000.5f,
                             -5000.0f,
                             inf,
                             -inf,
                             nan,
                             1e-30f};
    // 3001 steps of 0.0011 sweep from -1.65 to 1.65, through both knees and the saturated range
    // beyond them.
    for (int i = 0; i < 3001; ++i)
        in.push_back(static_cast<float>(i - 1500) * 0.0011f);

    // the pass-through limit is the last float at or below the knee
    EXPECT_LE(static_cast<double>(SoftClipper::linearLimit()), SoftClipper::kneeLow);
    EXPECT_GT(static_cast<double>(std::nextafter(SoftClipper::linearLimit(), 2.0f)), SoftClipper::kneeLow);
    // Adds seven samples one float step below (i < 0) or above the pass-through limit, with
    // alternating signs. This brings the length to 3027, which no vector width divides, so every
    // path has an odd tail.
    for (int i = -3; i <= 3; ++i)
        in.push_back(std::nextafter(SoftClipper::linearLimit(), i < 0 ? 0.0f : 2.0f) *
                     (i % 2 == 0 ? 1.0f : -1.0f));

    // the chosen block path and every one this processor runs
    using BlockPath = void (*)(float*, int);
    // processBlock is the path chosen at run time. The SSE2 form is always tested, and wider forms
    // are added when the processor has them.
    std::vector<BlockPath> paths = {SoftClipper::processBlock, SoftClipper::processBlockSse2};
    if (tonic::processorHasAvx2())
        paths.push_back(SoftClipper::processBlockAvx2);
    if (tonic::processorHasAvx512())
        paths.push_back(SoftClipper::processBlockAvx512);
    for (size_t path = 0; path < paths.size(); ++path)
    {
        std::vector<float> clipped = in;
        paths[path](clipped.data(), static_cast<int>(clipped.size()));
        for (size_t i = 0; i < in.size(); ++i)
        {
            const float expected = SoftClipper::process(in[i]);
            // NaN never equals itself, so it is checked with isnan; every other result must match
            // exactly, including the sign of a zero.
            if (std::isnan(expected))
                EXPECT_TRUE(std::isnan(clipped[i])) << "path " << path << ": " << in[i];
            else
                EXPECT_TRUE(clipped[i] == expected && std::signbit(clipped[i]) == std::signbit(expected))
                    << "path " << path << ": " << in[i] << " gave " << clipped[i] << " not " << expected;
        }
    }

    // subnormal samples pass unchanged, also with denormals off as they are while processing
    for (float tiny : {1e-40f, -1e-40f, std::numeric_limits<float>::denorm_min()})
        in.push_back(tiny);
    std::vector<float> clean = in;
    float peak = 0.0f;
    {
        const tonic::DenormalGuard noDenormals;
        peak = tonic::blocks::sanitiseAndMeasure(clean.data(), static_cast<int>(clean.size()));
    }
    float expectedPeak = 0.0f;
    for (size_t i = 0; i < in.size(); ++i)
    {
        // The clean-up rule turns any non-finite sample into +0 and clamps everything else to
        // ±1000. memcmp compares bits, so -0 and subnormals must come through unchanged.
        const float expected = std::isfinite(in[i]) ? std::clamp(in[i], -1000.0f, 1000.0f) : 0.0f;
        EXPECT_EQ(std::memcmp(&clean[i], &expected, sizeof expected), 0) << in[i] << " gave " << clean[i];
        expectedPeak = std::max(expectedPeak, std::fabs(expected));
    }
    // 1000.5 and -5000 both clamp to magnitude 1000, which is the largest value left.
    EXPECT_EQ(peak, 1000.0f);
    EXPECT_EQ(peak, expectedPeak);
    // a NaN sample never becomes the output peak
    const float withNan[] = {0.25f, nan, -0.5f, 0.125f, nan};
    EXPECT_EQ(tonic::blocks::peakOf(withNan, 5), 0.5f);
    // The NaN inside the first four samples is also skipped, so a NaN between valid samples does
    // not hide them.
    EXPECT_EQ(tonic::blocks::peakOf(withNan, 4), 0.5f);
}

TEST(TonicEngine, FullyBypassedOutputIsTheSanitisedInputDelayed)
{
    TonicEngine engine;
    // Bypass is set before prepare, so the engine starts fully bypassed with no ramp.
    engine.setBypassed(true);
    engine.prepare(48000.0, 128);
    const float inf = std::numeric_limits<float>::infinity();
    auto in = testsignals::noise(3000, 0.8f, 11);
    in[300] = std::numeric_limits<float>::quiet_NaN();
    in[301] = inf;
    in[302] = -inf;
    in[303] = 5000.0f;
    in[304] = -5000.0f;
    const auto out = runEngine(engine, stereo(in), 100);
    for (size_t i = 0; i < in.size(); ++i)
    {
        // 192 samples is the latency at 48 kHz, and the outputs before it are silent.
        float expected = i < 192 ? 0.0f : in[i - 192];
        if (!std::isfinite(expected))
            expected = 0.0f;
        expected = std::clamp(expected, -1000.0f, 1000.0f);
        ASSERT_EQ(out.left[i], expected) << i;
        ASSERT_EQ(out.right[i], expected) << i;
    }
    EXPECT_TRUE(engine.getMeters().bypassed.load());
    EXPECT_EQ(engine.getMeters().inputPeakL.load(), 0.0f); // no readings while fully bypassed
    EXPECT_EQ(engine.getMeters().outputPeakR.load(), 0.0f);
}

TEST(TonicEngine, BypassRampsOverTwentyMillisecondsAndTurnsAroundMidRamp)
{
    TonicEngine engine;
    engine.prepare(48000.0, 64);
    runEngine(engine, stereo(testsignals::noise(4800, 0.3f, 3)));
    engine.setBypassed(true);
    // 480 samples at 48 kHz is 10 ms, half of the 20 ms bypass ramp, so the smoother reads 0.5.
    runEngine(engine, stereo(testsignals::noise(480, 0.3f, 4)), 64); // half the ramp
    const float halfway = probe(engine).bypassSmoother().getCurrentValue();
    EXPECT_NEAR(halfway, 0.5f, 1e-5f);
    // The bypassed meter flag stays off while the ramp is still running.
    EXPECT_FALSE(engine.getMeters().bypassed.load());
    engine.setBypassed(false);
    int steps = 0;
    float previous = halfway;
    // Iterating a copy of the smoother counts the reverse ramp without touching the engine.
    for (auto bypass = probe(engine).bypassSmoother(); bypass.isSmoothing();)
    {
        const float v = bypass.getNextValue();
        EXPECT_LT(v, previous); // turns around from its current value, no jump
        EXPECT_GT(previous - v, 0.0f);
        EXPECT_LT(previous - v, 0.001f);
        previous = v;
        ++steps;
    }
    // 960 samples is 20 ms at 48 kHz, so the reverse ramp runs its full length even though it
    // starts from 0.5.
    EXPECT_EQ(steps, 960); // a full 20 ms from the turn-around
}

TEST(TonicEngine, OutputNeverExceedsFullScaleWhileFullyOn)
{
    // Every mode runs with full amount and +12 dB output, fed music scaled 30× on the left and
    // amplitude-40 noise on the right. A peak at most 1 shows the ceiling holds, and a peak above
    // 0.8 shows the signal was not just silenced.
    for (int mode = 0; mode < 4; ++mode)
    {
        TonicEngine engine;
        engine.setMode(mode);
        engine.setAmount(1.0f);
        engine.setOutputGainDb(12.0f);
        engine.prepare(44100.0, 333);
        auto in = testsignals::music(44100, 44100.0, 5);
        for (auto& v : in)
            v *= 30.0f;
        const auto out = runEngine(engine, stereo(in, testsignals::noise(44100, 40.0f, 9)), 333);
        EXPECT_LE(testsignals::peak(out.left), 1.0f) << mode;
        EXPECT_LE(testsignals::peak(out.right), 1.0f) << mode;
        EXPECT_GT(testsignals::peak(out.left), 0.8f) << mode;
    }
}

TEST(TonicEngine, ModeDHoldsLoudPeaksAtTheMasterCeiling)
{
    // Mode D's hard-knee master holds a loud steady sine at about -0.22 dBFS before the clipper;
    // the clipper then maps that level to its cubic knee. The clipper rises monotonically, so the
    // output peak is the clipped master peak: it lies between the clipped ends of the window.
    TonicEngine engine;
    engine.setMode(3);
    engine.setAmount(1.0f);
    engine.prepare(48000.0, 512);
    const auto out = runEngine(engine, stereo(testsignals::sine(48000, 1000.0, 48000.0, 0.9f)));
    const float peak = testsignals::peak(out.left, 24000);
    // Converts dB to linear and clips the result, so the two bounds are the clipped ends of the
    // ±0.05 dB window.
    const auto clippedAtDb = [](float db) { return SoftClipper::process(std::pow(10.0f, db / 20.0f)); };
    EXPECT_GE(peak, clippedAtDb(-0.22f - 0.05f));
    EXPECT_LE(peak, clippedAtDb(-0.22f + 0.05f));
}

TEST(TonicEngine, CrossFadeTimingFollowsOldThenSmoothstepThenNew)
{
    const double rate = 48000.0;
    const auto in = testsignals::music(16000, rate, 21);

    // references: A alone and C alone (each from reset)
    auto reference = [&](int mode)
    {
        // The mode is set before prepare, so each reference runs its chain with no fade.
        TonicEngine e;
        e.setMode(mode);
        e.prepare(rate, 256);
        return runEngine(e, stereo(in), 256);
    };
    const Stereo onlyA = reference(0);

    TonicEngine engine;
    engine.prepare(rate, 256);
    // 4096 is a whole number of 256-sample blocks, so the blocks after the switch line up with the
    // reference's.
    Stereo first = stereo(std::vector<float>(in.begin(), in.begin() + 4096));
    first = runEngine(engine, first, 256);
    engine.setMode(2);
    Stereo rest = stereo(std::vector<float>(in.begin() + 4096, in.end()));
    rest = runEngine(engine, rest, 256);

    // before the fade delay has passed the output is the old chain alone, sample for sample
    for (size_t i = 0; i < 1392; ++i)
        ASSERT_EQ(rest.left[i], onlyA.left[4096 + i]) << i;
    // the fade is over after delay + length: both chains' state shows in a difference from A
    EXPECT_FALSE(probe(engine).fading());
    // 1392 is the fade delay and 1920 the fade length at 48 kHz. Past their sum only the new chain
    // sounds, so some sample must differ from mode A.
    bool differs = false;
    for (size_t i = 1392 + 1920; i < rest.left.size(); ++i)
        differs |= rest.left[i] != onlyA.left[4096 + i];
    EXPECT_TRUE(differs);
    EXPECT_EQ(probe(engine).activeMode(), 2);
}

// The cross-fade's blend, in every instruction set the processor runs, gives the per-sample rule
// bit for bit: before the fade, across its start and end (inside a step and at block edges), and
// for blocks that are no whole number of steps.
TEST(TonicEngine, CrossFadeBlendMatchesThePerSampleRuleInEveryInstructionSet)
{
    using tonic::blocks::CrossFadeFunction;
    // bestCrossFade returns the path chosen at run time. The SSE2 form is always tested, and the
    // AVX-512 form when the processor has it.
    std::vector<CrossFadeFunction> paths = {tonic::blocks::bestCrossFade(), tonic::blocks::crossFadeSse2};
    if (tonic::processorHasAvx512())
        paths.push_back(tonic::blocks::crossFadeAvx512);
    struct Case
    {
        int first, length, samples;
    };
    // Each case gives the fade position of the block's first sample, the fade length and the block
    // size. A negative start keeps the first samples fully old. {95, 100, 33} passes the end of
    // the fade inside the block, and {0, 1, 20} finishes after one sample. The 1920 cases cover
    // the 48 kHz fade at its start and at its end.
    const Case cases[] = {{-40, 100, 37}, {-5, 7, 50},    {0, 1, 20},
                          {95, 100, 33},  {1, 1920, 512}, {1900, 1920, 67}};
    const auto oldL = testsignals::music(512, 48000.0, 1), oldR = testsignals::music(512, 48000.0, 2);
    const auto newL = testsignals::music(512, 48000.0, 3), newR = testsignals::music(512, 48000.0, 4);
    for (size_t path = 0; path < paths.size(); ++path)
        for (const Case& c : cases)
        {
            std::vector<float> l(newL.begin(), newL.begin() + c.samples),
                r(newR.begin(), newR.begin() + c.samples);
            paths[path](oldL.data(), oldR.data(), l.data(), r.data(), c.samples, c.first, c.length);
            for (int i = 0; i < c.samples; ++i)
            {
                const int p = c.first + i;
                // The fade fraction is position over length: 0 at position 0 or below, and capped
                // at 1.
                const float g =
                    p <= 0 ? 0.0f : std::min(1.0f, static_cast<float>(p) / static_cast<float>(c.length));
                // Smoothstep: g = 0.25 gives 0.0625 × 2.5 = 0.15625, and g = 0.5 gives 0.5.
                const float w = g * g * (3.0f - 2.0f * g);
                const auto n = static_cast<size_t>(i);
                // Computed as old + (new - old) × w in single precision; memcmp requires every
                // path to round exactly as this expression does.
                const float expectedL = oldL[n] + (newL[n] - oldL[n]) * w;
                const float expectedR = oldR[n] + (newR[n] - oldR[n]) * w;
                ASSERT_EQ(std::memcmp(&l[n], &expectedL, sizeof(float)), 0)
                    << "path " << path << " first " << c.first << " sample " << i;
                ASSERT_EQ(std::memcmp(&r[n], &expectedR, sizeof(float)), 0)
                    << "path " << path << " first " << c.first << " sample " << i;
            }
        }
}

TEST(TonicEngine, PendingModesWaitForTheRunningFade)
{
    struct Case
    {
        std::vector<int> requests; // made while the first fade runs
        std::vector<int> fadesTo;  // the modes faded to, in order
    };
    // {1,2} runs 2 after 1, and {1,0} returns to 0 after 1. In {1,2,3}, 3 replaces the waiting 2.
    // In {1,1}, repeating the target of the running fade queues nothing.
    const Case cases[] = {{{1, 2}, {1, 2}}, {{1, 0}, {1, 0}}, {{1, 2, 3}, {1, 3}}, {{1, 1}, {1}}};
    for (const auto& c : cases)
    {
        TonicEngine engine;
        engine.prepare(48000.0, 64);
        std::vector<int> seen;
        for (int r : c.requests)
            engine.setMode(r);
        std::vector<float> l(64, 0.1f), r(64, 0.1f);
        bool wasFading = false;
        // 400 blocks of 64 make 25600 samples, room for several fades of 1392 + 1920 samples each.
        for (int block = 0; block < 400; ++block)
        {
            // A fade that is running before a block and was not seen before is recorded once; this
            // catches the fade that setMode starts at once.
            if (probe(engine).fading() && !wasFading)
                seen.push_back(probe(engine).activeMode());
            wasFading = probe(engine).fading();
            engine.process(l.data(), r.data(), 64);
            // A fade at position 0 after a block began at that block's end from the pending mode.
            // It is recorded here and marked as seen, so the check above does not record it again.
            if (probe(engine).fading() && probe(engine).fadePosition() == 0)
                seen.push_back(probe(engine).activeMode()), wasFading = true;
        }
        EXPECT_EQ(seen, c.fadesTo);
        EXPECT_FALSE(probe(engine).fading());
        // -1 marks that no mode is pending.
        EXPECT_EQ(probe(engine).pendingMode(), -1);
    }
}

TEST(TonicEngine, ResetDuringFadeJumpsToTheNewModeAndClearsState)
{
    const auto in = testsignals::music(6000, 48000.0, 2);
    TonicEngine engine;
    engine.prepare(48000.0, 512);
    runEngine(engine, stereo(in));
    engine.setMode(3);
    engine.setMode(1); // pending
    engine.setOutputGainDb(-6.0f);
    // 512 samples are fewer than the 1392-sample fade delay, so the fade is still running at the
    // reset.
    runEngine(engine, stereo(std::vector<float>(512, 0.2f)));
    ASSERT_TRUE(probe(engine).fading());
    engine.reset();
    EXPECT_FALSE(probe(engine).fading());
    EXPECT_EQ(probe(engine).pendingMode(), -1);
    // Reset lands on the pending mode 1, not the running target 3, and the gain jumps straight to
    // -6 dB.
    EXPECT_EQ(probe(engine).activeMode(), 1);
    EXPECT_FALSE(probe(engine).outputGainSmoother().isSmoothing());

    // from here on the output equals a freshly prepared engine in mode B at -6 dB
    TonicEngine fresh;
    // Configured before prepare, so it starts in mode B at -6 dB with no ramps.
    fresh.setMode(1);
    fresh.setOutputGainDb(-6.0f);
    fresh.prepare(48000.0, 512);
    EXPECT_EQ(runEngine(engine, stereo(in)).left, runEngine(fresh, stereo(in)).left);
}

TEST(TonicEngine, LongBlocksAreCutIntoChunks)
{
    const auto in = testsignals::music(5000, 48000.0, 8);
    TonicEngine a, b;
    a.prepare(48000.0, 100);
    b.prepare(48000.0, 100);
    // The engine is prepared for 100-sample blocks, yet one 5000-sample block must give the same
    // output as 37-sample blocks. The counter must still count all 5000 samples.
    const auto whole = runEngine(a, stereo(in), 5000); // one block of 5000, chunks of 100
    const auto pieces = runEngine(b, stereo(in), 37);
    EXPECT_EQ(whole.left, pieces.left);
    EXPECT_EQ(whole.right, pieces.right);
    EXPECT_EQ(a.getMeters().processedSamples.load(), 5000);
}

TEST(TonicEngine, MeterRecord)
{
    TonicEngine engine;
    engine.prepare(48000.0, 64);
    auto in = stereo(std::vector<float>(64, 0.25f), std::vector<float>(64, -0.5f));
    in.left[10] = std::numeric_limits<float>::quiet_NaN();
    runEngine(engine, in, 64);
    // The NaN in the left channel does not count, so the left peak is the 0.25 of its other
    // samples; the right peak is the magnitude of -0.5.
    EXPECT_EQ(tonic::Meters::take(engine.getMeters().inputPeakL), 0.25f);
    EXPECT_EQ(tonic::Meters::take(engine.getMeters().inputPeakR), 0.5f);
    EXPECT_EQ(engine.getMeters().inputPeakL.load(), 0.0f); // the take starts the next reading
    EXPECT_FALSE(engine.getMeters().bypassed.load());

    std::atomic<float> reading{0.3f};
    // raise keeps only a larger value: 0.2 and NaN leave 0.3 in place, and 0.7 replaces it.
    tonic::Meters::raise(reading, 0.2f);
    EXPECT_EQ(reading.load(), 0.3f);
    tonic::Meters::raise(reading, std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(reading.load(), 0.3f);
    tonic::Meters::raise(reading, 0.7f);
    EXPECT_EQ(reading.load(), 0.7f);

    // the counter wraps at 2^30
    TonicEngine::Probe::startSampleCounterAt(engine, (1 << 30) - 10);
    // Starting 10 below 2^30, 64 samples would reach 2^30 + 54, which wraps to 54.
    runEngine(engine, stereo(std::vector<float>(64, 0.0f)), 64);
    EXPECT_EQ(engine.getMeters().processedSamples.load(), 54);
    std::vector<float> l(4), r(4);
    // A zero-length block leaves the counter unchanged.
    engine.process(l.data(), r.data(), 0);
    EXPECT_EQ(engine.getMeters().processedSamples.load(), 54);
}
} // namespace
