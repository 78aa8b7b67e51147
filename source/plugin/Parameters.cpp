#include "plugin/Parameters.h"

#include "engine/ModeTable.h"

namespace params
{

const juce::StringArray modeNames = []
{
    juce::StringArray letters;
    for (const auto& mode : tonic::modeTable)
        letters.add(mode.letter);
    return letters;
}();

juce::String amountToText(float percent)
{
    return juce::String(juce::roundToInt(percent)) + " %";
}

juce::String outputToText(float decibels)
{
    juce::String number(decibels, 1);
    // Anything that rounds to zero is shown as plain zero.
    if (number.getDoubleValue() == 0.0)
        number = juce::String(0.0f, 1);
    return (number.getDoubleValue() > 0.0 ? "+" : "") + number + " dB";
}

juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add(std::make_unique<juce::AudioParameterChoice>(juce::ParameterID{modeId, versionHint}, "Mode",
                                                            modeNames, 0));

    layout.add(std::make_unique<juce::AudioParameterFloat>(
        juce::ParameterID{amountId, versionHint}, "Amount",
        juce::NormalisableRange<float>(amountMin, amountMax, valueStep, 1.0f), amountDefault,
        juce::AudioParameterFloatAttributes().withLabel("%").withStringFromValueFunction(
            [](float value, int) { return amountToText(value); })));

    layout.add(std::make_unique<juce::AudioParameterFloat>(
        juce::ParameterID{outputId, versionHint}, "Output",
        juce::NormalisableRange<float>(outputMinDb, outputMaxDb, valueStep, 1.0f), outputDefaultDb,
        juce::AudioParameterFloatAttributes().withLabel("dB").withStringFromValueFunction(
            [](float value, int) { return outputToText(value); })));

    layout.add(std::make_unique<juce::AudioParameterBool>(juce::ParameterID{bypassId, versionHint}, "Bypass",
                                                          false));

    return layout;
}

} // namespace params
