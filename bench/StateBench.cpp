// Cost of restoring a hostile saved state and saving again, as a host does on its own thread when a
// session loads and then autosaves. Inputs up to 1 MiB; the argument is the size or nesting depth.
#include "plugin/PluginProcessor.h"

#include "HostileStates.h"

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>

namespace
{

void restoreAndSave(benchmark::State& state, const std::string& text)
{
    static juce::ScopedJuceInitialiser_GUI framework;
    std::unique_ptr<juce::AudioProcessor> processor(createPluginFilter());
    const auto block = hostilestates::wrapText(text);
    size_t savedBytes = 0;
    for (auto _ : state)
    {
        processor->setStateInformation(block.getData(), static_cast<int>(block.getSize()));
        juce::MemoryBlock saved;
        processor->getStateInformation(saved);
        savedBytes = saved.getSize();
        benchmark::DoNotOptimize(saved.getData());
    }
    state.counters["inputBytes"] = static_cast<double>(text.size());
    state.counters["savedBytes"] = static_cast<double>(savedBytes);
}

void nestedLevels(benchmark::State& state)
{
    restoreAndSave(state, hostilestates::nested(static_cast<int>(state.range(0))));
}

void bigAttribute(benchmark::State& state)
{
    restoreAndSave(state, hostilestates::bigAttribute(static_cast<size_t>(state.range(0))));
}

void manyAttributes(benchmark::State& state)
{
    restoreAndSave(state, hostilestates::manyAttributes(static_cast<size_t>(state.range(0))));
}

void manyChildren(benchmark::State& state)
{
    restoreAndSave(state, hostilestates::manyChildren(static_cast<size_t>(state.range(0))));
}

void plainState(benchmark::State& state)
{
    restoreAndSave(state, hostilestates::nested(0));
}

} // namespace

// Sizes: just under the 16 KiB that a restore keeps whole, a quarter and just under 1 MiB of text.
// Nesting is given in levels (7 bytes each); 150,000 levels is 1 MiB. A restore without a depth
// check crashes on the deepest case, so measure such a build with --benchmark_filter.
constexpr int keptWhole = 15 << 10;
constexpr int quarter = 256 << 10;
constexpr int almostMiB = (1 << 20) - (4 << 10);

BENCHMARK(plainState)->Unit(benchmark::kMicrosecond);
BENCHMARK(nestedLevels)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(5000)
    ->Arg(10000)
    ->Arg(149000)
    ->ArgName("levels")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(bigAttribute)
    ->Arg(keptWhole)
    ->Arg(quarter)
    ->Arg(almostMiB)
    ->ArgName("bytes")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(manyAttributes)
    ->Arg(keptWhole)
    ->Arg(quarter)
    ->Arg(almostMiB)
    ->ArgName("bytes")
    ->Unit(benchmark::kMillisecond);
BENCHMARK(manyChildren)
    ->Arg(keptWhole)
    ->Arg(quarter)
    ->Arg(almostMiB)
    ->ArgName("bytes")
    ->Unit(benchmark::kMillisecond);
