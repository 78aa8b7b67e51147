#pragma once

// Reading and writing the renderer's audio files.

#include <juce_audio_formats/juce_audio_formats.h>

namespace render
{

struct Audio
{
    juce::AudioBuffer<float> samples;
    double sampleRate = 0.0;
};

// Reads a whole WAV or AIFF file (FLAC and the other formats of libsndfile when it was found at
// build time). On failure returns false with a one-line reason.
bool readAudio(const juce::File& file, Audio& audio, juce::String& error);

// Writes WAV (16 or 24-bit integer, 32-bit float) through a temporary file beside the target, then
// renames it, so a failed run never leaves a partial file.
bool writeWav(const juce::File& file, const juce::AudioBuffer<float>& samples, double sampleRate, int bits,
              juce::String& error);

} // namespace render
