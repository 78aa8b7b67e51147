// Checksums of the engine's output on fixed signals, taken from the straightforward
// implementation. Speed work must not change a single output sample.
#include "engine/TonicEngine.h"

#include "Signals.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace
{
// Runs two music channels through one engine in 480-sample blocks and folds both into one
// checksum. With automate, every block resets the settings: the mode steps on every 7 blocks, the
// amount cycles 0 to 1 in tenths over 11 blocks, the output gain cycles -6, -3, 0, 3, 6 dB, and
// bypass is on in block 5 of every 13.
uint64_t render(int mode, double rate, bool automate)
{
    tonic::TonicEngine engine;
    engine.setMode(mode);
    engine.setAmount(0.8f);
    engine.setOutputGainDb(3.0f);
    engine.prepare(rate, 480);
    auto left = testsignals::music(24000, rate, 101);
    auto right = testsignals::music(24000, rate, 202);
    // Right is mixed with 30% of left before processing, so the channels share content.
    for (size_t i = 0; i < left.size(); ++i)
        right[i] = right[i] * 0.7f + left[i] * 0.3f;
    // 24000 samples make exactly 50 blocks of 480, so no block is short.
    for (int start = 0, block = 0; start < 24000; start += 480, ++block)
    {
        if (automate)
        {
            engine.setMode((mode + block / 7) % 4);
            engine.setAmount(static_cast<float>(block % 11) / 10.0f);
            engine.setOutputGainDb(static_cast<float>(block % 5) * 3.0f - 6.0f);
            engine.setBypassed(block % 13 == 5);
        }
        engine.process(left.data() + start, right.data() + start, 480);
    }
    // Left's checksum seeds right's, so one value covers both channels.
    return testsignals::checksum(right, testsignals::checksum(left));
}

TEST(GoldenOutput, EveryModeProducesTheSameSamplesAsTheReference)
{
    struct Case
    {
        int mode;
        double rate;
        bool automate;
        uint64_t expected;
    };
    // Four modes held fixed at 48 kHz, then two automated runs at other rates; a failure prints
    // the new sum in hex.
    const Case cases[] = {
        {0, 48000.0, false, 0xdad1073143028de9ull}, {1, 48000.0, false, 0x172b76342c107126ull},
        {2, 48000.0, false, 0xa4d8c0f653cc6322ull}, {3, 48000.0, false, 0x78882dd26ccbb0a2ull},
        {0, 44100.0, true, 0x47f7d78f1575d870ull},  {2, 96000.0, true, 0xb19613f27b55a1e5ull},
    };
    for (const auto& c : cases)
    {
        const uint64_t sum = render(c.mode, c.rate, c.automate);
        EXPECT_EQ(sum, c.expected) << "mode " << c.mode << " at " << c.rate
                                   << (c.automate ? " automated" : "") << ": 0x" << std::hex << sum;
    }
}
} // namespace
