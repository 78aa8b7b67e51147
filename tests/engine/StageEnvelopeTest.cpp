// The level detector: sliding-window peak, attack with overshoot, hold and two-stage release.
#include "engine/StageEnvelope.h"
#include "engine/ProcessorFeatures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
using tonic::SlidingMax;
using tonic::StageEnvelope;
using tonic::zuz::Envelope;

// Builds an Envelope from the six timing and shape fields, given in milliseconds, with the
// overshoot as a plain factor; every other field keeps its default.
Envelope envelope(float windowMs, float attackMs, float holdMs, float releaseMs, float overshoot,
                  float releaseSmoothMs)
{
    Envelope e;
    e.windowMs = windowMs;
    e.attackMs = attackMs;
    e.holdMs = holdMs;
    e.releaseMs = releaseMs;
    e.attackOvershoot = overshoot;
    e.releaseSmoothMs = releaseSmoothMs;
    return e;
}

// Returns a StageEnvelope already prepared for the given envelope, at 48 kHz unless another rate
// is passed, so each length below is its milliseconds times 48.
StageEnvelope prepared(const Envelope& e, double rate = 48000.0)
{
    StageEnvelope d;
    d.prepare(e, rate);
    return d;
}

TEST(StageEnvelope, PrepareDerivesLengthsAndCoefficients)
{
    // the D master stage at 48 kHz
    const auto d = prepared(envelope(9.9984f, 0.02f, 28.2157f, 84.8431f, 0.2477f, 26.0574f));
    // 9.9984 ms at 48 kHz is 479.92 samples, which rounds to a 480-sample window; the ring that
    // holds it has 512 entries, so the mask is 511.
    EXPECT_EQ(d.peak.window, 480);
    EXPECT_EQ(d.peak.mask, 511);
    EXPECT_EQ(d.peak.values.size(), 512u);
    // The 0.02 ms attack is 0.96 samples, unrounded, and the coefficient is exp(-1 / attack
    // samples), about 0.3529.
    EXPECT_FLOAT_EQ(d.attackCoef, static_cast<float>(std::exp(-1.0 / 0.96)));
    EXPECT_NEAR(d.attackCoef, 0.3529f, 1e-4f);
    // 28.2157 ms is 1354.35 samples, which rounds to 1354.
    EXPECT_EQ(d.holdSamples, 1354);
    EXPECT_EQ(d.overshoot, 0.2477f);

    struct Case
    {
        float windowMs;
        int window, ring;
    };
    // Each case is a window in milliseconds, the expected window in samples and the expected ring
    // size. Lengths under one sample, such as 0, 0.02 ms (0.96) and 0.03 ms (1.44), all give a
    // one-sample window. In every case the ring is the smallest power of two with room for window
    // + 2 entries: 3 gives 8, 126 gives 128 and 127 gives 256.
    for (const Case c : {Case{0.0f, 1, 4}, Case{0.02f, 1, 4}, Case{0.03f, 1, 4}, Case{0.0625f, 3, 8},
                         Case{2.0f, 96, 128}, Case{2.6250f, 126, 128}, Case{2.6459f, 127, 256}})
    {
        const auto e = prepared(envelope(c.windowMs, 1, 1, 1, 0, 0));
        EXPECT_EQ(e.peak.window, c.window) << c.windowMs;
        EXPECT_EQ(e.peak.mask + 1, c.ring) << c.windowMs;
    }

    // A zero attack, a negative release and a zero smoothing time each give a coefficient of 0, so
    // that stage reaches its target in a single sample.
    const auto instant = prepared(envelope(3, 0, 0, -1, 0, 0));
    EXPECT_EQ(instant.attackCoef, 0.0f);
    EXPECT_EQ(instant.releaseCoef, 0.0f);
    EXPECT_EQ(instant.smoothCoef, 0.0f);
}

// The window maximum against a brute-force reference, for rising, falling and noisy input.
TEST(SlidingMax, MatchesBruteForceWindowMaximum)
{
    for (int window : {1, 2, 5, 31})
    {
        // window / 48 ms is exactly window samples at 48 kHz; the assertion confirms this before
        // the comparison relies on it.
        auto d = prepared(envelope(window / 48.0f, 1, 1, 1, 0, 0));
        ASSERT_EQ(d.peak.window, window);
        std::vector<float> input;
        for (int i = 0; i < 300; ++i)
            input.push_back(i < 100 ? float(i) : i < 200 ? float(300 - i) : float((i * 7919) % 53));
        for (int i = 0; i < (int)input.size(); ++i)
        {
            float expected = input[i];
            // The reference scans the last window inputs; near the start of the stream it scans
            // fewer, because the window is not yet full.
            for (int k = std::max(0, i - window + 1); k <= i; ++k)
                expected = std::max(expected, input[k]);
            ASSERT_EQ(d.peak.push(input[i]), expected) << "window " << window << " sample " << i;
        }
    }
}

TEST(SlidingMax, QueueLengthsForRampsAndEqualValues)
{
    auto d = prepared(envelope(10 / 48.0f, 1, 1, 1, 0, 0));
    // Counts the entries from head to tail modulo the ring size, using the mask, so a tail that
    // has wrapped past the end still counts right.
    auto queued = [&] { return (d.peak.tail - d.peak.head) & d.peak.mask; };
    for (int i = 0; i < 20; ++i)
        d.peak.push(float(i));
    EXPECT_EQ(queued(), 1); // a rising ramp pushes every older value out
    for (int i = 20; i > 0; --i)
        d.peak.push(float(i));
    EXPECT_EQ(queued(), 10);            // a falling ramp fills the window
    // The last ten pushes were 10 down to 1; pushing 0.5 drops the 10 out of the window, which
    // leaves 9 as its largest value.
    EXPECT_EQ(d.peak.push(0.5f), 9.0f); // value from window - 1 samples ago
    d.peak.push(7.0f);
    d.peak.push(7.0f); // equal values replace each other
    // The newest entry is the second 7 and the entry before it is not a 7, so pushing an equal
    // value removed the earlier one instead of queuing both.
    EXPECT_EQ(d.peak.values[(d.peak.tail - 1) & d.peak.mask], 7.0f);
    EXPECT_NE(d.peak.values[(d.peak.tail - 2) & d.peak.mask], 7.0f);
}

TEST(SlidingMax, RebasesTheCounterWithoutChangingResults)
{
    auto d = prepared(envelope(5 / 48.0f, 1, 1, 1, 0, 0));
    // Starts the sample counter three pushes below 2^30, so the twelve pushes cross it.
    d.peak.now = (1 << 30) - 3;
    const float input[] = {9, 1, 2, 3, 4, 5, 1, 1, 1, 1, 1, 1};
    // With a five-sample window the 9 stays the maximum for five outputs. Then 5 holds from its
    // push until it is also five samples old, and after that only 1s remain.
    const float expected[] = {9, 9, 9, 9, 9, 5, 5, 5, 5, 5, 1, 1};
    for (int i = 0; i < 12; ++i)
        ASSERT_EQ(d.peak.push(input[i]), expected[i]) << i;
    EXPECT_LT(d.peak.now, 1 << 30);
    // The counter would have reached 2^30 + 9; it was pulled back by exactly 2^29 once, and the
    // window results above did not change.
    EXPECT_EQ(d.peak.now, (1 << 30) - 3 + 12 - (1 << 29));
}

// The block-wise window maximum of the optimised chain gives the queue's values exactly, for any
// split of the input into blocks, across several segment boundaries, and again after a reset, in
// every instruction set the processor runs.
TEST(SegmentMax, MatchesTheQueueForAnyBlockSplit)
{
    using Lanes = tonic::SegmentMax::Lanes;
    // The SSE2 path is always checked; the AVX2 and AVX-512 paths are added only when the
    // processor reports them.
    std::vector<Lanes> paths = {Lanes::sse2};
    if (tonic::processorHasAvx2())
        paths.push_back(Lanes::avx2);
    if (tonic::processorHasAvx512())
        paths.push_back(Lanes::avx512);
    for (Lanes path : paths)
        for (int window : {1, 2, 5, 31, 480})
        {
            SCOPED_TRACE("path " + std::to_string(static_cast<int>(path)));
            auto d = prepared(envelope(window / 48.0f, 1, 1, 1, 0, 0));
            tonic::SegmentMax segments;
            segments.lanes = path;
            segments.prepare(d.peak.window);
            // The input spans three windows plus 700 samples, so even the 480-sample window
            // crosses several segment boundaries.
            std::vector<float> input(3 * static_cast<size_t>(window) + 700);
            uint32_t seed = 12345u + static_cast<uint32_t>(window);
            for (size_t i = 0; i < input.size(); ++i)
            {
                // A linear congruential step; the top 24 bits of the seed divided by 2^24 give
                // noise in [0, 1).
                seed = seed * 1664525u + 1013904223u;
                const float noise = static_cast<float>(seed >> 8) / 16777216.0f;
                // Each 97-sample period holds 40 samples of noise, then 30 ramp values from 0.40
                // to 0.69, then 27 samples of silence.
                input[i] = i % 97 < 40   ? noise
                           : i % 97 < 70 ? float(i % 97) * 0.01f
                                         : 0.0f; // noise, ramps, silence
            }
            for (int pass = 0; pass < 2; ++pass)
            {
                std::vector<float> out(input.size());
                // Block sizes cycle through 1, 7, 64, 3, 200 and 2, and the last block is cut to
                // whatever input remains, so block edges fall at many offsets within a segment.
                const int blocks[] = {1, 7, 64, 3, 200, 2};
                for (size_t start = 0, b = 0; start < input.size(); ++b)
                {
                    const size_t n =
                        std::min<size_t>(static_cast<size_t>(blocks[b % 6]), input.size() - start);
                    segments.process(input.data() + start, out.data() + start, 1, static_cast<int>(n));
                    start += n;
                }
                // The queue gets the same input one sample at a time, and both must agree bit for
                // bit.
                for (size_t i = 0; i < input.size(); ++i)
                    ASSERT_EQ(out[i], d.peak.push(input[i])) << "window " << window << " sample " << i;
                // Both are reset and the same input runs again, which checks that reset returns
                // each to its initial state.
                d.reset();
                segments.reset();
            }
        }
}

TEST(StageEnvelope, ConstantInputIsApproachedByAttackSamplesOnly)
{
    // The attack of 0.5 ms is 24 samples here, and with overshoot 0 the target is the input 1
    // itself.
    auto d = prepared(envelope(1, 0.5f, 10, 20, 0, 0));
    float previousDistance = 1.0f;
    for (int i = 0; i < 200; ++i)
    {
        const float level = d.process(1.0f);
        if (level >= 1.0f)
            break;
        const float distance = 1.0f - level;
        // Each sample shrinks the distance to 1 by the factor attackCoef, so after n samples the
        // level is 1 - attackCoef^n; the loop stops once rounding reaches 1.
        EXPECT_NEAR(distance, previousDistance * d.attackCoef, 1e-6f);
        previousDistance = distance;
        EXPECT_TRUE(d.inAttack);
        EXPECT_EQ(d.holdCount, 0);
        // The attack starts from silence, so its base level stays 0 throughout.
        EXPECT_EQ(d.attackBase, 0.0f);
    }
}

TEST(StageEnvelope, InstantAttackWithOvershootThenHoldThenRelease)
{
    // Uses a one-sample window, an instant attack, a two-sample hold, a 1 ms release and an
    // overshoot factor of 0.5.
    auto d = prepared(envelope(1 / 48.0f, 0, 2 / 48.0f, 1, 0.5f, 0));
    ASSERT_EQ(d.holdSamples, 2);
    EXPECT_FLOAT_EQ(d.process(1.0f), 1.5f); // aims 0.5 x the rise beyond the peak
    EXPECT_FLOAT_EQ(d.process(1.0f), 1.5f); // hold 1
    EXPECT_EQ(d.holdCount, 1);
    EXPECT_FLOAT_EQ(d.process(1.0f), 1.5f); // hold 2
    EXPECT_EQ(d.holdCount, 2);
    const float released = d.process(1.0f); // release only after the hold has run out
    // Release moves from 1.5 towards the input 1, which gives 1 + (1.5 - 1) × releaseCoef.
    EXPECT_FLOAT_EQ(released, 1.0f + 0.5f * d.releaseCoef);
    EXPECT_EQ(d.holdCount, 2);
    EXPECT_EQ(d.releaseLevel, released); // no second stage: level follows the first
}

TEST(StageEnvelope, ZeroHoldReleasesOnFirstNonRisingSampleIncludingEqual)
{
    // One-sample window, instant attack and no overshoot, so the first sample sets the level to
    // exactly 1.
    auto d = prepared(envelope(1 / 48.0f, 0, 0, 1, 0, 0));
    EXPECT_EQ(d.process(1.0f), 1.0f);
    EXPECT_EQ(d.process(1.0f), 1.0f); // p == level is a release sample towards 1
    EXPECT_FALSE(d.inAttack);
    // Releasing from 1 towards 0 leaves 1 × releaseCoef after one sample.
    EXPECT_FLOAT_EQ(d.process(0.0f), 1.0f * d.releaseCoef);
}

TEST(StageEnvelope, SecondReleaseStageSmoothsTheFirst)
{
    // Same settings as the test above, plus a 1 ms second release stage.
    auto d = prepared(envelope(1 / 48.0f, 0, 0, 1, 0, 1));
    d.process(1.0f);
    const float first = d.process(0.0f);
    // The first stage takes one step from 1 towards 0, which leaves releaseCoef.
    EXPECT_FLOAT_EQ(d.releaseLevel, d.releaseCoef);
    // The output moves from its previous value 1 towards the first stage by the smoothing
    // coefficient, so it lags and stays above the first stage.
    EXPECT_FLOAT_EQ(first, d.releaseLevel + (1.0f - d.releaseLevel) * d.smoothCoef);
    EXPECT_GT(first, d.releaseLevel);
}

TEST(StageEnvelope, ResetKeepsConfigurationAndClearsState)
{
    auto d = prepared(envelope(3, 1, 5, 20, 0.2f, 3));
    // 500 samples of a 17-step sawtooth leave something in every state field before the reset.
    for (int i = 0; i < 500; ++i)
        d.process(float(i % 17) / 17.0f);
    const float coef = d.attackCoef;
    const int window = d.peak.window;
    // The buffer address is kept so the test can check later that preparing again reuses it.
    const auto* storage = d.peak.values.data();
    d.reset();
    EXPECT_EQ(d.level, 0.0f);
    EXPECT_EQ(d.releaseLevel, 0.0f);
    EXPECT_EQ(d.peak.head, d.peak.tail);
    EXPECT_EQ(d.peak.now, 0);
    // Reset clears the running state but keeps the derived coefficients and the window length.
    EXPECT_EQ(d.attackCoef, coef);
    EXPECT_EQ(d.peak.window, window);
    // preparing again for a length already held keeps the storage
    d.prepare(envelope(3, 1, 5, 20, 0.2f, 3), 48000.0);
    EXPECT_EQ(d.peak.values.data(), storage);
}
} // namespace
