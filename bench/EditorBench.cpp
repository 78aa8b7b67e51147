// Editor costs that repeat while a session runs: reopening the window once the artwork is
// decoded (open plus first paint at 1x), one meter tick with and without bulbs changing, and
// painting the whole editor again. The first open in a process is measured by
// `tonic-snapshot --time`, since a benchmark loop can only ever see it once.

#include "editor/PluginEditor.h"
#include "editor/VaultResources.h"
#include "plugin/PluginProcessor.h"

#include <benchmark/benchmark.h>
#include <juce_gui_basics/juce_gui_basics.h>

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
