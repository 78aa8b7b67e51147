#pragma once

// Small helpers shared by the processor, parameter and state tests: create the processor the way
// a host does, set parameters the way a host does, and run test signals through it.

#include "plugin/PluginProcessor.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>
#include <vector>

namespace tonictest
{

inline std::unique_ptr<TonicProcessor> makeProcessor()
{
    std::unique_ptr<juce::AudioProcessor> created(createPluginFilter());
    auto* tonicProcessor = dynamic_cast<TonicProcessor*>(created.get());
    if (tonicProcessor == nullptr)
        return nullptr;
    created.release();
    return std::unique_ptr<TonicProcessor>(tonicProcessor);
}

// The processor's saved state, as a host stores it, and the document inside it.
inline juce::MemoryBlock save(TonicProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation(block);
    return block;
}

inline std::unique_ptr<juce::XmlElement> savedXml(TonicProcessor& p)
{
    const auto block = save(p);
    return juce::AudioProcessor::getXmlFromBinary(block.getData(), static_cast<int>(block.getSize()));
}

// Sets a parameter to a plain (denormalised) value, as a host's automation would.
inline void setPlain(TonicProcessor& p, const char* id, float plainValue)
{
    auto* param = p.parameters.getParameter(id);
    param->setValueNotifyingHost(param->convertTo0to1(plainValue));
}

inline float plain(TonicProcessor& p, const char* id)
{
    return p.parameters.getRawParameterValue(id)->load();
}

// Deterministic noise with a slow level change, so the dynamics have something to do.
inline std::vector<float> testSignal(int length, unsigned seed, float level = 0.5f)
{
    juce::Random random(static_cast<juce::int64>(seed));
    std::vector<float> out(static_cast<size_t>(length));
    for (int i = 0; i < length; ++i)
    {
        const float envelope = 0.3f + 0.7f * std::abs(std::sin(static_cast<float>(i) * 0.0007f));
        out[static_cast<size_t>(i)] = level * envelope * (random.nextFloat() * 2.0f - 1.0f);
    }
    return out;
}

// Runs the channels through processBlock in host blocks of blockSize; returns the processed channels.
inline std::vector<std::vector<float>> runBlocks(juce::AudioProcessor& p,
                                                 std::vector<std::vector<float>> channels, int blockSize,
                                                 bool hostBypass = false)
{
    const int numChannels = static_cast<int>(channels.size());
    const int length = static_cast<int>(channels[0].size());
    juce::MidiBuffer midi;
    for (int start = 0; start < length; start += blockSize)
    {
        const int n = std::min(blockSize, length - start);
        std::vector<float*> pointers;
        for (auto& c : channels)
            pointers.push_back(c.data() + start);
        juce::AudioBuffer<float> buffer(pointers.data(), numChannels, n);
        if (hostBypass)
            p.processBlockBypassed(buffer, midi);
        else
            p.processBlock(buffer, midi);
    }
    return channels;
}

} // namespace tonictest
