#include "plugin/Parameters.h"

#include <cmath>

namespace params
{

const juce::StringArray modeNames{"A", "B", "C", "D"};

juce::String amountToText(float percent)
{
    return juce::String(juce::roundToInt(percent)) + " %";
}

juce::String outputToText(float decibels)
{
    juce::String number(decibels, 1);
    // Anything that rounds to zero is shown as plain zero (one decimal: any other value is >= 0.1).
    if (std::abs(number.getDoubleValue()) < 0.05)
        number = juce::String(0.0f, 1);
    return (number.getDoubleValue() > 0.0 ? "+" : "") + number + " dB";
}

namespace
{
// A linear range on the valueStep grid whose every conversion lands on the grid, the mapping from
// 0..1 included: the parameter adapter takes its first raw value from that mapping, so the
// default (0.6 -> 60) must come out exactly rather than an ulp beside it.
juce::NormalisableRange<float> gridRange(float min, float max)
{
    // Nearest multiple of the step, counted in whole steps from zero so that it is the float
    // nearest the decimal value (0.6 of -18..12 is 0 exactly, not 2.7e-7).
    const auto snap = [](float start, float end, float value)
    {
        const double stepsPerUnit = std::round(1.0 / static_cast<double>(valueStep));
        const double index = std::round(static_cast<double>(value) * stepsPerUnit);
        return juce::jlimit(start, end, static_cast<float>(index / stepsPerUnit));
    };
    juce::NormalisableRange<float> range(
        min, max,
        [snap](float start, float end, float proportion)
        { return snap(start, end, start + (end - start) * proportion); },
        [](float start, float end, float value) { return (value - start) / (end - start); }, snap);
    range.interval = valueStep;
    return range;
}
} // namespace

juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add(std::make_unique<juce::AudioParameterChoice>(juce::ParameterID{modeId, versionHint}, "Mode",
                                                            modeNames, 0));

    layout.add(std::make_unique<juce::AudioParameterFloat>(
        juce::ParameterID{amountId, versionHint}, "Amount", gridRange(amountMin, amountMax), amountDefault,
        juce::AudioParameterFloatAttributes().withLabel("%").withStringFromValueFunction(
            [](float value, int) { return amountToText(value); })));

    layout.add(std::make_unique<juce::AudioParameterFloat>(
        juce::ParameterID{outputId, versionHint}, "Output", gridRange(outputMinDb, outputMaxDb),
        outputDefaultDb,
        juce::AudioParameterFloatAttributes().withLabel("dB").withStringFromValueFunction(
            [](float value, int) { return outputToText(value); })));

    layout.add(std::make_unique<juce::AudioParameterBool>(juce::ParameterID{bypassId, versionHint}, "Bypass",
                                                          false));

    return layout;
}

} // namespace params
