// The cost of a decaying tail: blocks of silence right after loud input against blocks of steady
// noise, per mode, at 48 kHz stereo in blocks of 512. A tail whose filters and detectors decayed
// into subnormal numbers would cost many times the steady figure; the two should match within noise.
#include "engine/TonicEngine.h"

#include "Signals.h"

#include <benchmark/benchmark.h>

#include <algorithm>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;
constexpr int burstBlocks = 24; // about a quarter of a second of loud input
constexpr int tailBlocks = 375; // four seconds of silence after each burst

struct TailFixture
{
    tonic::TonicEngine engine;
    std::vector<float> loudL = testsignals::music(block * burstBlocks, rate, 5);
    std::vector<float> loudR = testsignals::noise(block * burstBlocks, 0.9f, 6);
    std::vector<float> noiseL = testsignals::noise(48000, 0.5f, 7);
    std::vector<float> noiseR = testsignals::noise(48000, 0.5f, 8);
    std::vector<float> left = std::vector<float>(block), right = std::vector<float>(block);
    size_t position = 0;

    explicit TailFixture(int mode)
    {
        engine.setMode(mode);
        engine.setAmount(1.0f);
        engine.prepare(rate, block);
    }

    void burst()
    {
        for (int b = 0; b < burstBlocks; ++b)
        {
            std::copy_n(loudL.begin() + b * block, block, left.begin());
            std::copy_n(loudR.begin() + b * block, block, right.begin());
            engine.process(left.data(), right.data(), block);
        }
    }

    void silentBlock()
    {
        std::fill(left.begin(), left.end(), 0.0f);
        std::fill(right.begin(), right.end(), 0.0f);
        engine.process(left.data(), right.data(), block);
    }

    void noiseBlock()
    {
        std::copy_n(noiseL.begin() + static_cast<long>(position), block, left.begin());
        std::copy_n(noiseR.begin() + static_cast<long>(position), block, right.begin());
        position = (position + block) % (noiseL.size() - block);
        engine.process(left.data(), right.data(), block);
    }
};

void report(benchmark::State& state)
{
    const double samples = static_cast<double>(state.iterations()) * block;
    state.SetItemsProcessed(static_cast<int64_t>(samples));
    state.counters["xRealTime"] = benchmark::Counter(samples / rate, benchmark::Counter::kIsRate);
}

// Every timed block is silence within four seconds of a loud burst: the whole decay.
void silentTail(benchmark::State& state)
{
    TailFixture f(static_cast<int>(state.range(0)));
    int sinceBurst = tailBlocks;
    for (auto _ : state)
    {
        if (sinceBurst == tailBlocks)
        {
            state.PauseTiming();
            f.burst();
            sinceBurst = 0;
            state.ResumeTiming();
        }
        f.silentBlock();
        ++sinceBurst;
        benchmark::DoNotOptimize(f.left.data());
    }
    report(state);
}

void steadyNoise(benchmark::State& state)
{
    TailFixture f(static_cast<int>(state.range(0)));
    for (int i = 0; i < 50; ++i)
        f.noiseBlock();
    for (auto _ : state)
    {
        f.noiseBlock();
        benchmark::DoNotOptimize(f.left.data());
    }
    report(state);
}
} // namespace

BENCHMARK(silentTail)->DenseRange(0, 3)->ArgName("mode")->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(steadyNoise)->DenseRange(0, 3)->ArgName("mode")->Unit(benchmark::kMicrosecond)->MinTime(1.0);
