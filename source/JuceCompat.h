#pragma once

// The few calls whose spelling differs between JUCE 7 and JUCE 8, in one place.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>

#include <memory>

namespace compat
{
// A font of the given height from a typeface, or from the default typeface when it is null.
inline juce::Font makeFont(const juce::Typeface::Ptr& typeface, float height)
{
#if JUCE_MAJOR_VERSION >= 8
    if (typeface != nullptr)
        return juce::Font(juce::FontOptions(typeface).withHeight(height));
    return juce::Font(juce::FontOptions(height));
#else
    if (typeface != nullptr)
        return juce::Font(typeface).withHeight(height);
    return juce::Font(height);
#endif
}

// A writer of `format` on `stream` (32 bits: floating point, as the framework has always chosen).
// On success the writer owns the stream and `stream` is null; on failure `stream` is untouched.
inline std::unique_ptr<juce::AudioFormatWriter> createWriter(juce::AudioFormat& format,
                                                             std::unique_ptr<juce::OutputStream>& stream,
                                                             double sampleRate, int numChannels,
                                                             int bitsPerSample)
{
#if JUCE_MAJOR_VERSION >= 8
    return format.createWriterFor(stream, juce::AudioFormatWriterOptions{}
                                              .withSampleRate(sampleRate)
                                              .withNumChannels(numChannels)
                                              .withBitsPerSample(bitsPerSample));
#else
    std::unique_ptr<juce::AudioFormatWriter> writer(format.createWriterFor(
        stream.get(), sampleRate, static_cast<unsigned int>(numChannels), bitsPerSample, {}, 0));
    if (writer != nullptr)
        stream.release(); // the writer owns it now
    return writer;
#endif
}
} // namespace compat
