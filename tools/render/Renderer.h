#pragma once

// Runs audio through the plug-in exactly as a host does: the processor comes from the plug-in's
// factory, parameters are set through its parameter objects with normalised values, and blocks of
// the host block size go through processBlock. The audio streams through in chunks of whole
// blocks, so memory stays the same whatever the length.

#include "RenderSettings.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>

namespace render
{

// Where the audio comes from and where it goes.
struct Stream
{
    int channels = 0;
    double sampleRate = 0.0;
    juce::int64 expectedLength = 0; // input frames the source promises: for progress only
    // Fills up to `frames` frames of every channel and returns how many; fewer only at the end.
    std::function<int(float* const* channels, int frames)> read;
    // Takes `frames` frames of every channel; false stops the render.
    std::function<bool(const float* const* channels, int frames)> write;
};

struct Result
{
    juce::AudioBuffer<float> output; // filled by renderAudio only
    int latencySamples = 0;
    juce::int64 inputLength = 0, outputLength = 0, tailLength = 0; // in frames
    float peakIn = 0.0f, peakOut = 0.0f;                           // linear, over all channels
    juce::int64 nonFiniteSamples = 0; // input samples that were NaN or infinite, rendered as silence
};

// progress receives the fraction done, 0..1, now and then; may be empty.
bool renderStream(const Settings& settings, const Stream& stream, Result& result, juce::String& error,
                  const std::function<void(double)>& progress = {});

// Audio held in memory, for callers that have it whole.
struct Audio
{
    juce::AudioBuffer<float> samples;
    double sampleRate = 0.0;
};

// Renders in memory: result.output receives what a file would.
bool renderAudio(const Settings& settings, const Audio& input, Result& result, juce::String& error,
                 const std::function<void(double)>& progress = {});

} // namespace render
