#pragma once

// The saved settings: the parameter tree as XML with one extra root attribute, the editor width,
// wrapped in the framework's binary form. Foreign or damaged data is ignored.

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

namespace tonic::state
{

// Fills dest with the wrapped document; leaves it as it was if no XML can be made.
void save(juce::AudioProcessorValueTreeState& parameters, int uiWidth, juce::MemoryBlock& dest);

// Restores the parameters from a wrapped document whose root is the tree's type and returns the
// stored editor width (0 when absent). Returns nothing, and changes nothing, for any other data.
std::optional<int> restore(juce::AudioProcessorValueTreeState& parameters, const void* data, int sizeInBytes);

// Leading integer of a text, like the framework's integer conversion but saturating at the int
// range instead of overflowing: "1100" -> 1100, " -5x" -> -5, "wide" -> 0.
int parseWidth(const juce::String& text);

} // namespace tonic::state
