// Cost of the gain-curve lookup per instruction-set path: a block's worth of smoothly moving
// detector levels (four detectors, 512 samples), in the band chain's slices of 64.
#include "engine/CurveGains.h"
#include "engine/ZuzMode.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
void curveGainsPath(benchmark::State& state, tonic::CurveGainsFunction path, bool supported)
{
    if (!supported)
    {
        state.SkipWithError("this processor lacks the instruction set");
        return;
    }
    const float* curve = tonic::zuz::makePresets()[0].stages[0].curve;
    constexpr int count = 4 * 512;
    std::vector<float> levels(count), gains(count);
    for (int i = 0; i < count; ++i)
        levels[static_cast<size_t>(i)] = 0.3f + 0.25f * std::sin(static_cast<float>(i) * 0.01f);
    for (auto _ : state)
    {
        for (int start = 0; start < count; start += 64)
            path(curve, levels.data() + start, gains.data() + start, 64);
        benchmark::DoNotOptimize(gains.data());
    }
    state.SetItemsProcessed(state.iterations() * count);
}
} // namespace

BENCHMARK_CAPTURE(curveGainsPath, sse2, tonic::curveGainsSse2, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(curveGainsPath, avx2, tonic::curveGainsAvx2, tonic::processorHasAvx2())
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(curveGainsPath, avx512, tonic::curveGainsAvx512, tonic::processorHasAvx512())
    ->Unit(benchmark::kMicrosecond);
