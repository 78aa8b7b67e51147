// Ten seconds of audio through the processor's block call, with the controls moving as a host
// automates them: the shell's own cost (parameter reads, smoothing, mode changes) on top of the
// engine's. "xRealTime" is how many times faster than real time one core runs it.

#include "plugin/PluginProcessor.h"

#include "Signals.h"

#include <benchmark/benchmark.h>
#include <juce_audio_processors/juce_audio_processors.h>

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace
{
constexpr double rate = 48000.0;
constexpr int block = 512;
constexpr int seconds = 10;

void setPlain(TonicProcessor& p, const char* id, float plainValue)
{
    auto* param = p.parameters.getParameter(id);
    param->setValueNotifyingHost(param->convertTo0to1(plainValue));
}

void processorRender(benchmark::State& state)
{
    static juce::ScopedJuceInitialiser_GUI framework;
    std::unique_ptr<juce::AudioProcessor> created(createPluginFilter());
    auto& processor = dynamic_cast<TonicProcessor&>(*created);
    processor.setPlayConfigDetails(2, 2, rate, block);
    processor.prepareToPlay(rate, block);
    const int total = static_cast<int>(rate) * seconds;
    const auto sourceL = testsignals::music(total, rate, 1), sourceR = testsignals::music(total, rate, 2);
    juce::AudioBuffer<float> buffer(2, block);
    juce::MidiBuffer midi;
    for (auto _ : state)
    {
        for (int start = 0, index = 0; start + block <= total; start += block, ++index)
        {
            // every block a new amount and output level (so both ramp), a new mode every second
            setPlain(processor, params::amountId, static_cast<float>((index * 7) % 101));
            setPlain(processor, params::outputId, static_cast<float>(index % 25) - 12.0f);
            if (index % 94 == 0)
                setPlain(processor, params::modeId, static_cast<float>((index / 94) % 4));
            buffer.copyFrom(0, 0, sourceL.data() + start, block);
            buffer.copyFrom(1, 0, sourceR.data() + start, block);
            processor.processBlock(buffer, midi);
            benchmark::DoNotOptimize(buffer.getReadPointer(0));
        }
    }
    state.counters["xRealTime"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * seconds, benchmark::Counter::kIsRate);
}
} // namespace

BENCHMARK(processorRender)->Unit(benchmark::kMillisecond);
