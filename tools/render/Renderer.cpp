#include "Renderer.h"

#include <juce_audio_processors/juce_audio_processors.h>

// The plug-in's factory, the same function a host calls.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter();

namespace render
{

namespace
{

const char* parameterId(EventKind kind)
{
    switch (kind)
    {
    case EventKind::mode:
        return "mode";
    case EventKind::amount:
        return "amount";
    case EventKind::output:
        return "output";
    case EventKind::bypass:
        return "bypass";
    case EventKind::reset:
        break;
    }
    return "";
}

juce::RangedAudioParameter* findParameter(juce::AudioProcessor& processor, const juce::String& id)
{
    for (auto* p : processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*>(p))
            if (ranged->getParameterID() == id)
                return ranged;
    return nullptr;
}

// As a host automates: a normalised value, announced to the host side.
bool setPlainValue(juce::AudioProcessor& processor, EventKind kind, float plainValue)
{
    auto* param = findParameter(processor, parameterId(kind));
    if (param == nullptr)
        return false;
    param->beginChangeGesture();
    param->setValueNotifyingHost(param->convertTo0to1(plainValue));
    param->endChangeGesture();
    return true;
}

} // namespace

bool renderAudio(const Settings& settings, const Audio& input, Result& result, juce::String& error,
                 const std::function<void(double)>& progress)
{
    std::unique_ptr<juce::AudioProcessor> processor(createPluginFilter());
    const int channels = input.samples.getNumChannels();
    const int length = input.samples.getNumSamples();
    const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(set);
    layout.outputBuses.add(set);
    if (channels < 1 || channels > 2 || !processor->setBusesLayout(layout))
    {
        error = "unsupported channel count " + juce::String(channels);
        return false;
    }

    const std::pair<EventKind, std::optional<float>> initial[] = {{EventKind::mode, settings.mode},
                                                                  {EventKind::amount, settings.amount},
                                                                  {EventKind::output, settings.outputDb},
                                                                  {EventKind::bypass, settings.bypass}};
    for (const auto& [kind, value] : initial)
        if (value && !setPlainValue(*processor, kind, *value))
        {
            error = juce::String("the plug-in has no parameter ") + parameterId(kind);
            return false;
        }

    const int block = settings.blockSize;
    processor->setRateAndBufferSizeDetails(input.sampleRate, block);
    processor->prepareToPlay(input.sampleRate, block);
    const int latency = juce::jmax(0, processor->getLatencySamples());
    result.latencySamples = latency;

    // Aligned output: run the latency's worth of silence after the end, then drop as many samples
    // from the start.
    const int total = settings.raw ? length : length + latency;
    juce::AudioBuffer<float> work(channels, juce::jmax(1, total));
    work.clear();
    for (int ch = 0; ch < channels; ++ch)
        work.copyFrom(ch, 0, input.samples, ch, 0, length);

    juce::MidiBuffer midi;
    size_t nextEvent = 0;
    const int progressEvery = juce::jmax(block, static_cast<int>(input.sampleRate));
    for (int start = 0, n = 0; start < total; start += n)
    {
        while (nextEvent < settings.events.size() && settings.events[nextEvent].sample <= start)
        {
            const auto& e = settings.events[nextEvent++];
            if (e.kind == EventKind::reset)
                processor->reset();
            else
                setPlainValue(*processor, e.kind, e.value);
        }
        // Host blocks of `block` samples; cut at events, the host's block grid stays where it was.
        n = juce::jmin((start / block + 1) * block, total) - start;
        if (settings.splitAtEvents && nextEvent < settings.events.size())
            n = static_cast<int>(juce::jmin<juce::int64>(n, settings.events[nextEvent].sample - start));
        float* pointers[2] = {work.getWritePointer(0, start), work.getWritePointer(channels - 1, start)};
        juce::AudioBuffer<float> view(pointers, channels, n);
        processor->processBlock(view, midi);
        if (progress && start % progressEvery < block)
            progress(static_cast<double>(start + n) / total);
    }
    processor->releaseResources();
    if (progress)
        progress(1.0);

    const int offset = settings.raw ? 0 : latency;
    result.output.setSize(channels, length);
    for (int ch = 0; ch < channels; ++ch)
        result.output.copyFrom(ch, 0, work, ch, offset, length);

    result.peakIn = length > 0 ? input.samples.getMagnitude(0, length) : 0.0f;
    result.peakOut = length > 0 ? result.output.getMagnitude(0, length) : 0.0f;
    return true;
}

} // namespace render
