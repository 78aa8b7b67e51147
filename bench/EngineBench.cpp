// Engine cost per mode at 48 kHz stereo, block 512: steady state and during a mode cross-fade, in
// Standard, and steady state in High (oversampled), whose cost is read as a ratio to Standard's
// steady state from the same run.
// The "xRealTime" counter is how many times faster than real time one core runs the engine.
#include "engine/TonicEngine.h"

#include "EngineProbe.h"
#include "Signals.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;

struct Fixture
{
    tonic::TonicEngine engine;
    std::vector<float> sourceL = testsignals::music(48000, rate, 1);
    std::vector<float> sourceR = testsignals::music(48000, rate, 2);
    std::vector<float> left = std::vector<float>(block), right = std::vector<float>(block);
    size_t position = 0;

    explicit Fixture(int mode, tonic::Quality quality = tonic::Quality::standard)
    {
        engine.setMode(mode);
        engine.setAmount(0.8f);
        engine.setQuality(quality);
        engine.prepare(rate, block);
    }

    void processBlock()
    {
        std::copy_n(sourceL.begin() + static_cast<long>(position), block, left.begin());
        std::copy_n(sourceR.begin() + static_cast<long>(position), block, right.begin());
        position = (position + block) % (sourceL.size() - block);
        engine.process(left.data(), right.data(), block);
    }
};

void report(benchmark::State& state)
{
    const double samples = static_cast<double>(state.iterations()) * block;
    state.SetItemsProcessed(static_cast<int64_t>(samples));
    state.counters["xRealTime"] = benchmark::Counter(samples / rate, benchmark::Counter::kIsRate);
}

void runSteady(benchmark::State& state, tonic::Quality quality)
{
    Fixture f(static_cast<int>(state.range(0)), quality);
    for (int i = 0; i < 50; ++i)
        f.processBlock();
    for (auto _ : state)
    {
        f.processBlock();
        benchmark::DoNotOptimize(f.left.data());
    }
    report(state);
}

void steadyState(benchmark::State& state)
{
    runSteady(state, tonic::Quality::standard);
}

void steadyStateHigh(benchmark::State& state)
{
    runSteady(state, tonic::Quality::high);
}

// Both chains run for the whole fade (delay plus length, about 69 ms); a new fade starts between
// blocks whenever one ends, so that every timed block is a cross-fade block.
void crossFade(benchmark::State& state)
{
    const int mode = static_cast<int>(state.range(0));
    Fixture f(mode);
    for (int i = 0; i < 50; ++i)
        f.processBlock();
    const int other = (mode + 1) % 4;
    for (auto _ : state)
    {
        const tonic::TonicEngine::Probe view{f.engine};
        if (!view.fading())
        {
            state.PauseTiming();
            f.engine.setMode(view.targetMode() == mode ? other : mode);
            state.ResumeTiming();
        }
        f.processBlock();
        benchmark::DoNotOptimize(f.left.data());
    }
    report(state);
}
} // namespace

BENCHMARK(steadyState)->DenseRange(0, 3)->ArgName("mode")->Unit(benchmark::kMicrosecond);
BENCHMARK(steadyStateHigh)->DenseRange(0, 3)->ArgName("mode")->Unit(benchmark::kMicrosecond);
BENCHMARK(crossFade)->DenseRange(0, 3)->ArgName("mode")->Unit(benchmark::kMicrosecond);
