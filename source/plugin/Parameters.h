#pragma once

// The four host-automatable parameters, in the order the host lists them, and the texts the host
// shows for their values.

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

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

// The modes' names, by the same index, as the panel's keys show them after the letter.
extern const juce::StringArray modeTitles;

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

// The number that typed text starts with, after spaces ("-3.5 dB" -> -3.5, "60 %" -> 60), or
// nothing when it starts with none or the number is not finite ("nan", "inf", "1e999", "dB").
std::optional<double> numberFromText(const juce::String& text);

// The mode that typed text names, in any case and between spaces: its letter ("c"), its name
// ("loud") or both as the key shows them ("C  Loud"); nothing for any other text.
std::optional<int> modeFromText(const juce::String& text);

// Typed text that gives no finite number, or names no mode, leaves a parameter as it is: the host
// is handed back the current value instead of 0 or NaN.
juce::AudioProcessorValueTreeState::ParameterLayout createLayout();

} // namespace params
