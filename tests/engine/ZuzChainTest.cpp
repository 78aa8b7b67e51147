// The band chain: fixed latency in every mode, filter bank, stereo stage, recombination, master.
#include "engine/ZuzChain.h"
#include "engine/ZuzTables.h"

#include "ChainProbe.h"
#include "Signals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using tonic::ZuzChain;
using namespace tonic::zuz;

// Each call wraps the chain in a fresh Probe, so every read made through it sees the chain's state
// at that moment.
ZuzChain::Probe probe(ZuzChain& chain)
{
    return ZuzChain::Probe{chain};
}

struct ChainRun
{
    std::vector<float> left, right;
};

// The vectors are taken by value and processed in place, so the caller's inputs stay unchanged.
// The result is the processed copies.
ChainRun run(ZuzChain& chain, std::vector<float> left, std::vector<float> right, float amount, int block = 64)
{
    // Every sample gets the same mix value, and the buffer is as long as the signal so each block
    // can take its own slice.
    std::vector<float> mix(left.size(), amount);
    for (size_t start = 0; start < left.size(); start += static_cast<size_t>(block))
    {
        // The last block can be shorter. For example, 1000 samples at 64 per block end with a
        // block of 1000 − 960 = 40.
        const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(block), left.size() - start));
        chain.process(left.data() + start, right.data() + start, mix.data() + start, n);
    }
    return {left, right};
}

ZuzChain preparedChain(const Mode& mode, double rate, int latency)
{
    // The chain is prepared first, then given the mode, then reset last, so every test starts from
    // the same state whatever setMode keeps from before.
    ZuzChain chain;
    chain.prepare(rate, latency);
    chain.setMode(mode);
    chain.reset();
    return chain;
}

// A mode that only splits: every band and the master at unity gain, no saturation, no width.
Mode plainSplitMode(int highOrder)
{
    // Kind 1 is set on the three band stages (indices 0 to 2) and on the master. Tests then change
    // single stages: kind 3 on low or high removes that split, and kind 2 silences a band.
    Mode m = defaultMode();
    m.highCrossoverOrder = highOrder;
    for (int s = 0; s < 3; ++s)
        m.stages[s].kind = 1;
    m.stages[masterStage].kind = 1;
    return m;
}

TEST(ZuzChain, DelaySplitsAddUpToTheLatencyInEveryPreset)
{
    struct Case
    {
        double rate;
        int latency;
        int band[4], master[4], out[4];
    };
    // In every case, band + master + out adds up to the latency. At 48 kHz: 71 + 96 + 25 = 192 for
    // preset A, 0 + 96 + 96 = 192 for B, and 96 + 96 + 0 = 192 for D. At 44.1 kHz: 65 + 88 + 23 =
    // 176.
    const Case cases[] = {{48000.0, 192, {71, 0, 71, 96}, {96, 96, 96, 96}, {25, 96, 25, 0}},
                          {44100.0, 176, {65, 0, 65, 88}, {88, 88, 88, 88}, {23, 88, 23, 0}}};
    const auto presets = makePresets();
    for (const auto& c : cases)
        for (int m = 0; m < 4; ++m)
        {
            auto chain = preparedChain(presets[m], c.rate, c.latency);
            EXPECT_EQ(probe(chain).bandDelayLength(), c.band[m]) << c.rate << " mode " << m;
            EXPECT_EQ(probe(chain).masterDelayLength(), c.master[m]);
            EXPECT_EQ(probe(chain).outDelayLength(), c.out[m]);
            // The band ring holds 256 samples whatever the rate or mode.
            EXPECT_EQ(probe(chain).bandRingLength(), 256);
        }
}

TEST(ZuzChain, ImpulseLeavesAfterExactlyTheLatency)
{
    // mode D has no saturation: an impulse at amount 0 peaks exactly at the latency
    const auto presets = makePresets();
    auto chain = preparedChain(presets[3], 48000.0, 192);
    std::vector<float> in(1024, 0.0f);
    in[10] = 0.5f;
    // The same buffer feeds both channels. An amount of 0 keeps the dry sum, so with no saturation
    // the impulse should pass through unchanged apart from the delay.
    const auto out = run(chain, in, in, 0.0f);
    // The impulse enters at sample 10, so samples 0 to 201 must be exactly zero and the peak must
    // fall at sample 202.
    for (int i = 0; i < 10 + 192; ++i)
        ASSERT_EQ(out.left[static_cast<size_t>(i)], 0.0f) << i;
    size_t loudest = 0;
    for (size_t i = 0; i < out.left.size(); ++i)
        if (std::fabs(out.left[i]) > std::fabs(out.left[loudest]))
            loudest = i;
    EXPECT_EQ(loudest, 10u + 192u);

    // every preset stays silent until the latency has passed
    for (int m = 0; m < 4; ++m)
    {
        auto c = preparedChain(presets[m], 48000.0, 192);
        const auto o = run(c, in, in, 1.0f);
        for (int i = 0; i < 10 + 192; ++i)
            ASSERT_EQ(o.left[static_cast<size_t>(i)], 0.0f) << "mode " << m << " sample " << i;
        // Each preset must let some signal through within the 58 samples after the latency, even
        // with amount fully on.
        EXPECT_GT(testsignals::peak(o.left, 202, 260), 0.0f) << "mode " << m;
    }
}

TEST(ZuzChain, ModeDMakesNoSplitAndLeavesCrossoversUntouched)
{
    const auto presets = makePresets();
    auto chain = preparedChain(presets[3], 48000.0, 192);
    // Preset D has kind 3 on both the low and high stages, so neither split is made.
    EXPECT_FALSE(probe(chain).splitsLow());
    EXPECT_FALSE(probe(chain).splitsHigh());
    run(chain, testsignals::noise(2000, 0.5f, 7), testsignals::noise(2000, 0.5f, 8), 1.0f);
    // After 2000 samples of noise, the crossover integrator states of both channels are still
    // zero, which shows those filters never ran.
    for (int ch = 0; ch < 2; ++ch)
        for (int s = 0; s < 4; ++s)
        {
            EXPECT_EQ(probe(chain).lowCrossover()[ch].svf[s].ic1, 0.0f);
            EXPECT_EQ(probe(chain).highCrossover()[ch].svf[s].ic2, 0.0f);
        }
    // The fourth section of the left channel's low-cut filter has moved away from zero, so the
    // signal did go through the chain.
    EXPECT_NE(probe(chain).lowCut()[0][3].ic1, 0.0f);
}

// Each split on its own (low + rest, or mid + high) is an allpass: flat magnitude for both orders.
// The full three-band tree has no phase compensation of the low band, so near the crossovers it
// deviates slightly, well within a tenth of a decibel.
double splitGainDb(const Mode& mode, double hz)
{
    // At zero latency, no delay shifts the signal.
    auto chain = preparedChain(mode, 48000.0, 0);
    const int n = 48000;
    const auto out = run(chain, testsignals::sine(n, hz, 48000.0, 0.5f),
                         testsignals::sine(n, hz, 48000.0, 0.5f), 1.0f, 512);
    // A sine of amplitude 0.5 has an RMS of 0.5/√2. Only the second half second is measured, after
    // the filters have settled, and the result is the deviation from unity in dB.
    return 20.0 * std::log10(testsignals::rms(out.left, n / 2) / (0.5 / std::sqrt(2.0)));
}

TEST(ZuzChain, EachBandSplitSumsToFlatMagnitude)
{
    for (int order : {4, 2})
        for (double hz : {150.0, 200.0, 700.0, 1900.0, 3000.0, 9000.0}) // whole periods in half a second
        {
            Mode highOnly = plainSplitMode(order);
            // With low at kind 3, only the mid/high split remains.
            highOnly.stages[lowStage].kind = 3;
            // A single split must stay within 0.005 dB of flat. The three-band tree is allowed 0.1
            // dB.
            EXPECT_NEAR(splitGainDb(highOnly, hz), 0.0, 0.005)
                << "high split, order " << order << ", " << hz << " Hz";
            Mode lowOnly = plainSplitMode(order);
            lowOnly.stages[highStage].kind = 3;
            EXPECT_NEAR(splitGainDb(lowOnly, hz), 0.0, 0.005) << "low split, " << hz << " Hz";
            EXPECT_NEAR(splitGainDb(plainSplitMode(order), hz), 0.0, 0.1) << "three bands, " << hz << " Hz";
        }
}

// The second-order high band is the two-pole high-pass with inverted polarity.
TEST(ZuzChain, SecondOrderHighBandIsInverted)
{
    Mode m = plainSplitMode(2);
    m.stages[lowStage].kind = 3;
    m.stages[midStage].kind = 2; // hear the high band alone
    auto chain = preparedChain(m, 48000.0, 0);
    // The signal is 4800 samples (0.1 s) of a 15 kHz sine, well inside the high band.
    const auto in = testsignals::sine(4800, 15000.0, 48000.0, 0.5f);
    const auto out = run(chain, in, in, 1.0f);
    double correlation = 0.0;
    // Only the second half is correlated, after transients have died away. A negative sum means
    // the output runs opposite in sign to the input.
    for (size_t i = 2400; i < in.size(); ++i)
        correlation += double(in[i]) * out.left[i];
    EXPECT_LT(correlation, 0.0);
}

TEST(ZuzChain, SixteenHertzHighPassRemovesSubsonics)
{
    auto chain = preparedChain(plainSplitMode(4), 48000.0, 0);
    // The signal is two seconds of a 4 Hz sine, and only the second second is checked.
    const int n = 96000;
    const auto out = run(chain, testsignals::sine(n, 4.0, 48000.0, 0.5f),
                         testsignals::sine(n, 4.0, 48000.0, 0.5f), 1.0f, 512);
    EXPECT_LT(testsignals::peak(out.left, n / 2), 0.5f * 0.001f); // eighth order: far below -48 dB
}

TEST(ZuzChain, WidthZeroMakesBandMonoAndWidthOneLeavesItAlone)
{
    Mode m = plainSplitMode(4);
    m.stages[lowStage].kind = 2; // keep only mid and high
    // Width 0 is set on all three band stages. Both channels then carry the same signal, checked
    // for exact equality on every sample.
    for (int s = 0; s < 3; ++s)
        m.stages[s].width = 0.0f;
    auto mono = preparedChain(m, 48000.0, 0);
    const auto l = testsignals::noise(4000, 0.5f, 1);
    const auto r = testsignals::noise(4000, 0.5f, 2);
    const auto out = run(mono, l, r, 1.0f);
    for (size_t i = 0; i < out.left.size(); ++i)
        ASSERT_EQ(out.left[i], out.right[i]) << i;

    // width 1: swapping the inputs swaps the outputs exactly (no mid/side arithmetic)
    auto a = preparedChain(plainSplitMode(4), 48000.0, 0);
    auto b = preparedChain(plainSplitMode(4), 48000.0, 0);
    const auto ab = run(a, l, r, 1.0f);
    const auto ba = run(b, r, l, 1.0f);
    // Exact equality of the vectors shows the left and right paths are handled identically and
    // independently at width 1.
    EXPECT_EQ(ab.left, ba.right);
    EXPECT_EQ(ab.right, ba.left);
}

TEST(ZuzChain, DroppedBandReachesNeitherSum)
{
    Mode m = plainSplitMode(4);
    m.stages[lowStage].kind = 2;
    auto chain = preparedChain(m, 48000.0, 0);
    const int n = 48000;
    // A 60 Hz tone lies in the dropped low band. Its remaining peak must stay below 5% of the
    // input amplitude, about −26 dB, at a mix of 0.5.
    const auto low = run(chain, testsignals::sine(n, 60.0, 48000.0, 0.5f),
                         testsignals::sine(n, 60.0, 48000.0, 0.5f), 0.5f, 512);
    EXPECT_LT(testsignals::peak(low.left, n / 2), 0.5f * 0.05f);
}

TEST(ZuzChain, AmountZeroKeepsTheUnprocessedSumThroughTheMaster)
{
    // mode B at amount 0: band gains and saturation inaudible, only the master acts
    const auto presets = makePresets();
    Mode flatMaster = presets[1];
    // The default master stage (kind 3) replaces preset B's master, so only the band stages differ
    // between the dry and wet runs.
    flatMaster.stages[masterStage] = defaultMode().stages[masterStage];
    auto chain = preparedChain(flatMaster, 48000.0, 192);
    const int n = 24000;
    const auto in = testsignals::sine(n, 1000.0, 48000.0, 0.25f);
    const auto out = run(chain, in, in, 0.0f, 256);
    // The tolerance is 0.2% of the 0.25 input peak.
    EXPECT_NEAR(testsignals::peak(out.left, n / 2), 0.25f, 0.25f * 0.002f);
    // at amount 1 the fixed mid gain of +10.4 dB (with saturation) is heard
    auto wet = preparedChain(flatMaster, 48000.0, 192);
    const auto outWet = run(wet, in, in, 1.0f, 256);
    // A peak above 2.5 times the input is about +8 dB, which shows the mid band's gain is applied
    // when amount is 1.
    EXPECT_GT(testsignals::peak(outWet.left, n / 2), 0.25f * 2.5f);
}

TEST(ZuzChain, SilenceSettlesAtBaseGains)
{
    const auto presets = makePresets();
    auto chain = preparedChain(presets[0], 48000.0, 192);
    run(chain, testsignals::noise(48000, 0.9f, 3), testsignals::noise(48000, 0.9f, 4), 1.0f);
    // Two seconds of silence follow one second of loud noise, long enough for every detector to
    // fall back.
    run(chain, std::vector<float>(96000, 0.0f), std::vector<float>(96000, 0.0f), 1.0f);
    for (int s = 0; s < 4; ++s)
    {
        auto& st = probe(chain).stage(s);
        // With a level of 0, the stage gain in dB must match the curve's first entry, the value
        // the curve lookup gives at position 0 or below.
        const float g = ZuzChain::Probe::stageGain(st, probe(chain).mode().stages[s], 0.0f);
        EXPECT_NEAR(20.0f * std::log10(g), probe(chain).mode().stages[s].curve[0], 0.01f) << "stage " << s;
    }
}

TEST(ZuzChain, StageGainAndSaturateForNonDynamicStages)
{
    const auto presets = makePresets();
    auto chain = preparedChain(presets[1], 48000.0, 192);
    EXPECT_FALSE(probe(chain).stage(0).dynamic);
    EXPECT_TRUE(probe(chain).stage(0).active);
    EXPECT_FLOAT_EQ(ZuzChain::Probe::stageGain(probe(chain).stage(0), probe(chain).mode().stages[0], 5.0f),
                    std::exp2(8.3942f * 0.1660964f));
    // Equal head and tail mean the detector's peak queue is empty.
    EXPECT_EQ(probe(chain).stage(0).detector.peak.head,
              probe(chain).stage(0).detector.peak.tail); // detector did not run
    Stage none = defaultMode().stages[0];
    // With the default stage's saturation, a sample passes through unchanged.
    EXPECT_EQ(ZuzChain::Probe::saturate(none, -3.25f), -3.25f);
    EXPECT_EQ(ZuzChain::Probe::saturate(presets[1].stages[0], -0.0f), -0.0f);
    EXPECT_LT(ZuzChain::Probe::saturate(presets[1].stages[0], -0.5f), 0.0f);

    // a stage with kind 0 but no curve: 0 dB, no detector, and not counted for the band look-ahead
    Mode m = plainSplitMode(4);
    m.stages[midStage].kind = 0;
    m.bandLookaheadMs = 2.0f;
    auto c = preparedChain(m, 48000.0, 192);
    EXPECT_FALSE(probe(c).stage(1).dynamic);
    EXPECT_EQ(probe(c).stage(1).staticGain, 1.0f);
    // The look-ahead is 2 ms, yet the band look-ahead is 0 because no band stage is dynamic.
    EXPECT_EQ(probe(c).bandLookahead(), 0);
}

TEST(ZuzChain, SmallLatencyLeavesTheLookaheadsAsTheyAre)
{
    const auto presets = makePresets();
    auto chain = preparedChain(presets[0], 48000.0, 100);
    // A latency of 100 is less than 71 + 96, so the band and master delays keep their full lengths
    // and the output delay gets nothing.
    EXPECT_EQ(probe(chain).bandDelayLength(), 71);
    EXPECT_EQ(probe(chain).masterDelayLength(), 96);
    EXPECT_EQ(probe(chain).outDelayLength(), 0);

    auto zero = preparedChain(plainSplitMode(4), 48000.0, 0);
    EXPECT_EQ(probe(zero).bandDelayLength() + probe(zero).masterDelayLength() + probe(zero).outDelayLength(),
              0);
    std::vector<float> impulse(64, 0.0f);
    impulse[5] = 1.0f;
    // With every delay at zero, the impulse at sample 5 must come out at sample 5, not before.
    const auto out = run(zero, impulse, impulse, 1.0f);
    EXPECT_EQ(out.left[4], 0.0f);
    EXPECT_NE(out.left[5], 0.0f);
}

TEST(ZuzChain, SetModeKeepsFilterStatesAndRingsButRestartsDetectors)
{
    const auto presets = makePresets();
    auto chain = preparedChain(presets[0], 48000.0, 192);
    run(chain, testsignals::noise(3000, 0.5f, 5), testsignals::noise(3000, 0.5f, 6), 1.0f);
    const float ic1 = probe(chain).lowCut()[0][0].ic1;
    const auto ring = probe(chain).outDelayLeft();
    // Switching from preset A to C must not clear filter integrators or delay rings, but it does
    // zero the detector level.
    chain.setMode(presets[2]);
    EXPECT_EQ(probe(chain).lowCut()[0][0].ic1, ic1);
    EXPECT_EQ(probe(chain).outDelayLeft(), ring);
    EXPECT_EQ(probe(chain).stage(0).detector.level, 0.0f);

    std::vector<float> l(8, 1.0f), r(8, 1.0f), mix(8, 1.0f);
    const auto before = l;
    // Calls with a count of 0 and of −3 must leave the buffers untouched.
    chain.process(l.data(), r.data(), mix.data(), 0);
    chain.process(l.data(), r.data(), mix.data(), -3);
    EXPECT_EQ(l, before);
}
} // namespace
