// Editor costs: the first open in a fresh process (construction plus first paint at 1x), reopening
// the window once the artwork is decoded, one meter tick with and without bulbs changing, and
// painting the whole editor again. A benchmark loop sees a process's first open only once, so the
// cold open runs `tonic-snapshot --cold-open` in a new process for every iteration.

#include "editor/PluginEditor.h"
#include "editor/VaultResources.h"
#include "plugin/PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>

namespace
{
// The framework stays up for the whole benchmark run.
void startFramework()
{
    static juce::ScopedJuceInitialiser_GUI framework;
    TonicEditor::workAreaSource = nullptr;
}

juce::Image paint(TonicEditor& editor)
{
    return editor.createComponentSnapshot(editor.getLocalBounds(), true, 1.0f);
}

void feedMeters(TonicProcessor& processor, TonicEditor& editor, float level)
{
    const auto& m = processor.getMeters();
    m.inputPeakL = level;
    m.inputPeakR = level;
    m.outputPeakL = level;
    m.outputPeakR = level;
    m.processedSamples = m.processedSamples.load() + 512;
    editor.getMainView().tickMeters(juce::Time::getMillisecondCounterHiRes(), 1.0f / 30.0f);
}
} // namespace

// Wall and CPU ms of one first open in a new process; false when the child could not run.
static bool coldOpenInChild(double& wallMs, double& cpuMs)
{
    FILE* child = popen("'" TONIC_SNAPSHOT_PATH "' --cold-open", "r");
    if (child == nullptr)
        return false;
    const int read = std::fscanf(child, "%lf %lf", &wallMs, &cpuMs);
    return pclose(child) == 0 && read == 2;
}

static void BM_EditorColdOpenAndFirstPaint(benchmark::State& state)
{
    double cpuTotal = 0.0;
    for (auto _ : state)
    {
        double wallMs = 0.0, cpuMs = 0.0;
        if (!coldOpenInChild(wallMs, cpuMs))
        {
            state.SkipWithError("tonic-snapshot --cold-open did not run");
            return;
        }
        state.SetIterationTime(wallMs / 1000.0);
        cpuTotal += cpuMs;
    }
    state.counters["cpu_ms_all_threads"] = benchmark::Counter(cpuTotal, benchmark::Counter::kAvgIterations);
}
// Median of several fresh processes (the aggregates include the median).
BENCHMARK(BM_EditorColdOpenAndFirstPaint)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

static void BM_EditorReopenAndFirstPaint(benchmark::State& state)
{
    startFramework();
    TonicProcessor processor;
    processor.uiWidth = 880;
    {
        TonicEditor warm(processor); // decodes and builds the shared artwork once
        paint(warm);
    }
    for (auto _ : state)
    {
        TonicEditor editor(processor);
        benchmark::DoNotOptimize(paint(editor));
    }
}
BENCHMARK(BM_EditorReopenAndFirstPaint)->Unit(benchmark::kMillisecond);

static void BM_EditorMeterTick(benchmark::State& state)
{
    startFramework();
    TonicProcessor processor;
    processor.uiWidth = 880;
    TonicEditor editor(processor);
    const bool changing = state.range(0) != 0;
    int i = 0;
    for (auto _ : state)
        feedMeters(processor, editor, changing ? ((++i & 1) ? 1.0f : 0.0f) : 0.5f);
}
BENCHMARK(BM_EditorMeterTick)->Arg(0)->Arg(1)->ArgNames({"allBulbsChange"});

static void BM_EditorRepaintAt1x(benchmark::State& state)
{
    startFramework();
    TonicProcessor processor;
    processor.uiWidth = 880;
    TonicEditor editor(processor);
    paint(editor); // the panel's buffer is filled here
    for (auto _ : state)
        benchmark::DoNotOptimize(paint(editor));
}
BENCHMARK(BM_EditorRepaintAt1x)->Unit(benchmark::kMillisecond);
