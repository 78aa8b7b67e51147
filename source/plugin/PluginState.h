#pragma once

// The saved settings: the parameter tree as XML with extra root attributes, the editor width and
// (only when High) the quality, wrapped in the framework's binary form. Foreign or damaged data is
// ignored. A state without "quality" (every state saved before it existed) loads as Standard;
// older versions carry the unknown attribute along and run Standard.

#include "engine/TonicEngine.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

namespace tonic::state
{

// Fills dest with the wrapped document; leaves it as it was if no XML can be made.
void save(juce::AudioProcessorValueTreeState& parameters, int uiWidth, Quality quality,
          juce::MemoryBlock& dest);

struct Restored
{
    int uiWidth = 0; // 0 when absent
    Quality quality = Quality::standard;
};

// Restores the parameters from a wrapped document whose root is the tree's type and returns the
// stored editor width and quality. Returns nothing, and changes nothing, for any other data.
std::optional<Restored> restore(juce::AudioProcessorValueTreeState& parameters, const void* data,
                                int sizeInBytes);

// "high" (exactly) is High; anything else, or nothing, is Standard.
Quality readQuality(const juce::ValueTree& root);

// Leading integer of a text, like the framework's integer conversion but saturating at the int
// range instead of overflowing: "1100" -> 1100, " -5x" -> -5, "wide" -> 0.
int parseWidth(const juce::String& text);

} // namespace tonic::state
