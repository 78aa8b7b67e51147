#pragma once

// The four host-automatable parameters, in the order the host lists them, and the texts the host
// shows for their values.

#include <juce_audio_processors/juce_audio_processors.h>

namespace params
{

// Parameter IDs, shared by the processor, the saved state and the editor's attachments.
inline constexpr const char* modeId = "mode";
inline constexpr const char* amountId = "amount";
inline constexpr const char* outputId = "output";
inline constexpr const char* bypassId = "bypass";
inline constexpr int versionHint = 1;

// One-letter choice items, index 0..3 = modes A..D.
extern const juce::StringArray modeNames;

inline constexpr float amountDefault = 60.0f;
inline constexpr float amountMin = 0.0f;
inline constexpr float amountMax = 100.0f;
inline constexpr float outputDefaultDb = 0.0f;
inline constexpr float outputMinDb = -18.0f;
inline constexpr float outputMaxDb = 12.0f;
inline constexpr float valueStep = 0.1f;

// Nearest whole percent (halves to even), then " %": 60 -> "60 %".
juce::String amountToText(float percent);

// Sign for positive values, one decimal, " dB": 3.5 -> "+3.5 dB", 0 -> "0.0 dB". The sign follows
// the value as shown, so a value that displays as zero never reads "+0.0" or "-0.0".
juce::String outputToText(float decibels);

juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

} // namespace params
