// Cost of the band chain's parts: the filter bank alone (every stage a fixed gain) against a
// full preset, on the same input; and the full preset in each instruction set the processor runs.
#include "engine/ZuzChain.h"

#include "ChainProbe.h"
#include "Signals.h"

#include <benchmark/benchmark.h>

namespace
{
using LanePath = tonic::ZuzChain::Probe::LanePath;

// Builds the first preset, optionally reduces its stages to filters alone, and times 512 stereo
// samples per iteration through either the optimised process call or the probe's reference path.
void chain(benchmark::State& state, bool filtersOnly, bool reference = false,
           LanePath path = tonic::ZuzChain::Probe::bestLanePath(),
           tonic::CurveGainsFunction curveGains = tonic::bestCurveGains())
{
    tonic::zuz::Mode mode = tonic::zuz::makePresets()[0];
    if (filtersOnly)
        for (auto& stage : mode.stages)
        {
            // The filters-only variant clears each stage's curve and band saturation and sets
            // width to 1, so only the filter bank's cost remains.
            stage.kind = 1;
            stage.curve = nullptr;
            stage.bandSat = nullptr;
            stage.width = 1.0f;
        }
    tonic::ZuzChain c;
    c.prepare(48000.0, 192);
    c.setMode(mode);
    c.reset();
    // The probe forces the chosen lane path and curve-gain function on the prepared chain, so each
    // registration can pin one instruction set.
    const tonic::ZuzChain::Probe view{c};
    view.useFilterBank(path);
    view.useCurveGains(curveGains);
    const auto sourceL = testsignals::music(512, 48000.0, 1), sourceR = testsignals::music(512, 48000.0, 2);
    std::vector<float> l(512), r(512), mix(512, 0.8f);
    for (auto _ : state)
    {
        // Each iteration restores the same music, so later iterations never process
        // already-processed output; this copy is inside the timed region.
        l = sourceL;
        r = sourceR;
        if (reference)
            view.processReference(l.data(), r.data(), mix.data(), 512);
        else
            c.process(l.data(), r.data(), mix.data(), 512);
        benchmark::DoNotOptimize(l.data());
    }
    // Items count samples per channel: 10 iterations report 5120.
    state.SetItemsProcessed(state.iterations() * 512);
}
void filterBankOnly(benchmark::State& state)
{
    chain(state, true);
}
void presetA(benchmark::State& state)
{
    chain(state, false);
}
void presetAPath(benchmark::State& state, LanePath path, tonic::CurveGainsFunction curveGains, bool supported)
{
    // A false flag marks the run as an error and skips it; SSE2 is registered with true, AVX2 and
    // AVX-512 with the processor checks.
    if (!supported)
    {
        state.SkipWithError("this processor lacks the instruction set");
        return;
    }
    chain(state, false, false, path, curveGains);
}
// The straightforward sample-by-sample pipeline, for the speed-up of the optimised one.
void presetAReference(benchmark::State& state)
{
    chain(state, false, true);
}
} // namespace

BENCHMARK(filterBankOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(presetA)->Unit(benchmark::kMicrosecond);
BENCHMARK(presetAReference)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(presetAPath, sse2, LanePath::sse2, tonic::curveGainsSse2, true)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(presetAPath, avx2, LanePath::avx2, tonic::curveGainsAvx2, tonic::processorHasAvx2())
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(presetAPath, avx512, LanePath::avx512, tonic::curveGainsAvx512, tonic::processorHasAvx512())
    ->Unit(benchmark::kMicrosecond);
