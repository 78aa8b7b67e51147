#pragma once

// A minimal host for the real-time checks: owns a processor in a mono or stereo layout, keeps its
// channel memory allocated up front, and runs one host block at a time through processBlock (or
// processBlockBypassed) without allocating anything itself.

#include "plugin/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

namespace rttest
{

class RealtimeHost
{
public:
    RealtimeHost(int numChannels, double sampleRate, int preparedBlock, int longestBlock)
        : channels(static_cast<size_t>(numChannels), std::vector<float>(static_cast<size_t>(longestBlock)))
    {
        std::unique_ptr<juce::AudioProcessor> created(createPluginFilter());
        processor.reset(dynamic_cast<TonicProcessor*>(created.release()));
        const auto set = numChannels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(set);
        layout.outputBuses.add(set);
        layoutAccepted = processor->setBusesLayout(layout);
        processor->prepareToPlay(sampleRate, preparedBlock);
        for (auto& c : channels)
            pointers.push_back(c.data());
        midi.ensureSize(256);
    }

    TonicProcessor& plugin() { return *processor; }
    bool accepted() const { return layoutAccepted; }
    int numChannels() const { return static_cast<int>(channels.size()); }

    // Fills the next n samples of every channel with a deterministic noise of the given level.
    void fill(int n, float level)
    {
        for (auto& c : channels)
            for (int i = 0; i < n; ++i)
            {
                seed = seed * 1664525u + 1013904223u;
                c[static_cast<size_t>(i)] = level * (static_cast<float>(seed >> 8) / 8388608.0f - 1.0f);
            }
    }

    // One host block of n samples over the channels' first n samples.
    void run(int n, bool hostBypass = false)
    {
        buffer.setDataToReferTo(pointers.data(), numChannels(), n);
        if (hostBypass)
            processor->processBlockBypassed(buffer, midi);
        else
            processor->processBlock(buffer, midi);
    }

    const std::vector<float>& channel(int index) const { return channels[static_cast<size_t>(index)]; }

    // Sets a parameter to a plain value the way a host's automation does.
    void automate(const char* id, float plainValue)
    {
        auto* param = processor->parameters.getParameter(id);
        param->setValueNotifyingHost(param->convertTo0to1(plainValue));
    }

private:
    std::unique_ptr<TonicProcessor> processor;
    std::vector<std::vector<float>> channels;
    std::vector<float*> pointers;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    uint32_t seed = 12345u;
    bool layoutAccepted = false;
};

} // namespace rttest
