#pragma once

// Runs audio through the plug-in exactly as a host does: the processor comes from the plug-in's
// factory, parameters are set through its parameter objects with normalised values, and blocks of
// the host block size go through processBlock.

#include "AudioFiles.h"
#include "RenderSettings.h"

#include <functional>

namespace render
{

struct Result
{
    juce::AudioBuffer<float> output; // same channels and length as the input
    int latencySamples = 0;
    float peakIn = 0.0f, peakOut = 0.0f; // linear, over all channels
};

// progress receives the fraction done, 0..1, now and then; may be empty.
bool renderAudio(const Settings& settings, const Audio& input, Result& result, juce::String& error,
                 const std::function<void(double)>& progress = {});

} // namespace render
