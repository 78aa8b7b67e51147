// The block path allocates nothing, frees nothing and takes no lock once the processor is
// prepared: in stereo and mono, in every mode, through piled-up mode requests during a running
// cross-fade, bypass flips mid-ramp (by parameter and by the host), resets during a fade and
// automation of amount and output on every block, quality switches back and forth (each one a
// fade out, a path change and a fade in on the audio thread), at block sizes from 1 sample to
// longer than the prepared size, in Standard and in High. The only allowance is the mono scratch channel
// growing, once, on a mono block longer than any before it.
#include "AudioThreadProbe.h"
#include "RealtimeHost.h"

#include "plugin/Parameters.h"

#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

namespace
{

using rttest::RealtimeHost;

constexpr double sampleRate = 48000.0;

// One host block with the calling thread armed: only what the plug-in does inside it counts.
rtprobe::Counts block(RealtimeHost& host, int n, bool hostBypass = false)
{
    return rtprobe::measure([&] { host.run(n, hostBypass); });
}

// What the host does before a block that starts at time t seconds; returns true for a block the
// host delivers through processBlockBypassed.
using HostAction = std::function<bool(RealtimeHost&, double t, int blockIndex)>;

struct Phase
{
    const char* name;
    double seconds;
    HostAction before;
};

int periodIndex(double t, double periodSeconds)
{
    return static_cast<int>(t / periodSeconds);
}

std::vector<Phase> phases()
{
    return {
        {"each mode in turn, every fade completing", 0.8,
         [](RealtimeHost& h, double t, int)
         {
             h.automate(params::modeId, static_cast<float>(periodIndex(t, 0.15) % 4));
             return false;
         }},
        {"mode requests piling up during running fades", 0.5,
         [](RealtimeHost& h, double t, int)
         {
             static constexpr int order[] = {1, 2, 3, 0, 2, 1, 3, 3, 0};
             h.automate(params::modeId, static_cast<float>(order[periodIndex(t, 0.01) % 9]));
             return false;
         }},
        {"bypass parameter flipping mid-ramp", 0.3,
         [](RealtimeHost& h, double t, int)
         {
             h.automate(params::bypassId, periodIndex(t, 0.007) % 2 == 0 ? 1.0f : 0.0f);
             return false;
         }},
        {"host bypass flipping mid-ramp", 0.3,
         [](RealtimeHost& h, double t, int)
         {
             h.automate(params::bypassId, 0.0f);
             return periodIndex(t, 0.007) % 2 == 0;
         }},
        {"reset during a fade", 0.5,
         [](RealtimeHost& h, double t, int)
         {
             const int period = periodIndex(t, 0.05);
             h.automate(params::modeId, static_cast<float>(period % 4));
             if (t - period * 0.05 > 0.03)
                 h.plugin().reset();
             return false;
         }},
        {"amount and output automated every block", 0.3,
         [](RealtimeHost& h, double, int blockIndex)
         {
             h.automate(params::amountId, static_cast<float>((blockIndex * 37) % 1001) * 0.1f);
             h.automate(params::outputId, -18.0f + static_cast<float>((blockIndex * 13) % 301) * 0.1f);
             return false;
         }},
        {"quality switching back and forth, mode changes during the switches", 0.6,
         [](RealtimeHost& h, double t, int)
         {
             const int period = periodIndex(t, 0.05);
             h.plugin().setQuality(period % 2 == 0 ? tonic::Quality::high : tonic::Quality::standard);
             h.automate(params::modeId, static_cast<float>(periodIndex(t, 0.03) % 4));
             return false;
         }},
    };
}

struct Layout
{
    int channels;
    int preparedBlock;
    tonic::Quality quality = tonic::Quality::standard;
};

std::string describe(const Layout& l)
{
    return std::string(l.channels == 1 ? "mono" : "stereo") + ", prepared for " +
           std::to_string(l.preparedBlock) + (l.quality == tonic::Quality::high ? ", High" : "");
}

class AllocationTest : public testing::TestWithParam<Layout>
{
};

TEST_P(AllocationTest, BlockPathNeitherAllocatesNorLocks)
{
    const Layout layout = GetParam();
    const int longerThanPrepared = layout.preparedBlock * 3 + 5;
    const std::vector<int> blockSizes{1, 7, 64, 512, 4096, longerThanPrepared};
    RealtimeHost host(layout.channels, sampleRate, layout.preparedBlock, std::max(4096, longerThanPrepared));
    ASSERT_TRUE(host.accepted());
    host.plugin().setQuality(layout.quality);
    host.plugin().prepareToPlay(sampleRate, layout.preparedBlock);
    const auto& meters = host.plugin().getMeters();

    int longestMonoBlock = layout.preparedBlock;
    int blocksRun = 0;
    int growthBlocks = 0;
    std::vector<std::string> failures;

    for (const int n : blockSizes)
        for (const auto& phase : phases())
        {
            host.plugin().setQuality(layout.quality); // after a switching phase: switches back in the blocks
            const int blocks = std::max(1, static_cast<int>(phase.seconds * sampleRate) / n);
            for (int b = 0; b < blocks; ++b)
            {
                const double t = static_cast<double>(b) * n / sampleRate;
                const bool hostBypass = phase.before(host, t, b);
                host.fill(n, 0.8f);
                const int counterBefore = meters.processedSamples.load();

                const auto counts = block(host, n, hostBypass);
                ++blocksRun;

                // The one allowed growth: a mono block longer than any before may size the
                // scratch channel anew (one allocation, and the old one freed).
                const bool mayGrow = layout.channels == 1 && n > longestMonoBlock;
                if (mayGrow)
                    longestMonoBlock = n;
                const bool withinAllowance =
                    counts.locks == 0 && (mayGrow ? counts.allocations <= 1 && counts.deallocations <= 1
                                                  : counts.allocations == 0 && counts.deallocations == 0);
                if (mayGrow && counts.allocations > 0)
                    ++growthBlocks;
                if (!withinAllowance && failures.size() < 10)
                {
                    std::ostringstream s;
                    s << phase.name << ", block " << b << " of " << n << " samples: " << counts.allocations
                      << " allocations, " << counts.deallocations << " deallocations, " << counts.locks
                      << " locks";
                    failures.push_back(s.str());
                }

                // The block really went through the engine, whole.
                const int expectedCounter = (counterBefore + n) & tonic::Meters::processedSamplesMask;
                if (meters.processedSamples.load() != expectedCounter && failures.size() < 10)
                    failures.push_back(std::string(phase.name) + ": block of " + std::to_string(n) +
                                       " samples not processed in full");
            }
        }

    std::ostringstream all;
    for (const auto& f : failures)
        all << "\n  " << f;
    EXPECT_TRUE(failures.empty()) << describe(layout) << ":" << all.str();
    EXPECT_LE(growthBlocks, 1) << describe(layout);
    EXPECT_GT(blocksRun, 1000);
    RecordProperty("scratchGrowthBlocks", growthBlocks);
}

INSTANTIATE_TEST_SUITE_P(Layouts, AllocationTest,
                         testing::Values(Layout{2, 512}, Layout{1, 512}, Layout{2, 4096}, Layout{1, 4096},
                                         Layout{2, 512, tonic::Quality::high},
                                         Layout{1, 4096, tonic::Quality::high}),
                         [](const testing::TestParamInfo<Layout>& info)
                         {
                             return std::string(info.param.channels == 1 ? "Mono" : "Stereo") +
                                    std::to_string(info.param.preparedBlock) +
                                    (info.param.quality == tonic::Quality::high ? "High" : "");
                         });

// A mono block longer than every block before it may grow the scratch channel once; the same
// length again, and every shorter block, is then free of allocations.
TEST(MonoScratch, GrowsAtMostOnceForALongerBlock)
{
    RealtimeHost host(1, sampleRate, 64, 10000);
    ASSERT_TRUE(host.accepted());
    host.fill(64, 0.5f);
    EXPECT_TRUE(block(host, 64).clean());

    host.fill(10000, 0.5f);
    const auto first = block(host, 10000);
    EXPECT_LE(first.allocations, 1u);
    EXPECT_LE(first.deallocations, 1u);
    EXPECT_EQ(first.locks, 0u);

    for (const int n : {10000, 9999, 64, 1})
    {
        host.fill(n, 0.5f);
        const auto again = block(host, n);
        EXPECT_TRUE(again.clean()) << n << " samples: " << again.allocations << " allocations, "
                                   << again.deallocations << " deallocations, " << again.locks << " locks";
    }
}

// Keeps the compiler from eliding a new/delete or malloc/free pair whose pointer is never used.
template <typename T>
T* escape(T* p)
{
    asm volatile("" : : "g"(p) : "memory");
    return p;
}

// The probe itself sees what it must: without this, a broken replacement would make every check
// above pass vacuously.
TEST(Probe, CountsAllocationsFreesAndLocksOfTheArmedThreadOnly)
{
    std::mutex m;
    const auto counts = rtprobe::measure(
        [&]
        {
            delete escape(new int(3));
            std::vector<float> v(100);
            escape(v.data());
            free(escape(malloc(16)));
            std::lock_guard<std::mutex> guard(m);
        });
    EXPECT_EQ(counts.allocations, 3u);
    EXPECT_EQ(counts.deallocations, 3u);
    EXPECT_EQ(counts.locks, 1u);

    juce::CriticalSection section;
    const auto juceLock = rtprobe::measure([&] { const juce::ScopedLock sl(section); });
    EXPECT_EQ(juceLock.locks, 1u);

    // Another thread's work is counted on that thread only, never on this one.
    constexpr int otherAllocations = 200;
    rtprobe::Counts otherThread;
    const auto here = rtprobe::measure(
        [&]
        {
            std::thread t(
                [&]
                {
                    otherThread = rtprobe::measure(
                        []
                        {
                            for (int i = 0; i < otherAllocations; ++i)
                                delete escape(new int(i));
                        });
                });
            t.join();
        });
    EXPECT_EQ(otherThread.allocations, static_cast<uint64_t>(otherAllocations));
    EXPECT_EQ(otherThread.deallocations, static_cast<uint64_t>(otherAllocations));
    // Starting a thread costs this thread a few allocations of its own, far fewer than those.
    EXPECT_LT(here.allocations, static_cast<uint64_t>(otherAllocations / 10));

    // Disarmed, nothing is counted.
    rtprobe::arm();
    const auto before = rtprobe::disarm();
    delete escape(new int(5));
    rtprobe::arm();
    EXPECT_EQ(rtprobe::disarm().allocations, 0u);
    EXPECT_TRUE(before.clean());
}

} // namespace
