#include "plugin/Parameters.h"

#include "engine/ModeTable.h"

#include <cmath>

namespace params
{

const juce::StringArray modeNames = []
{
    juce::StringArray letters;
    for (const auto& mode : tonic::modeTable)
        letters.add(mode.letter);
    return letters;
}();

const juce::StringArray modeTitles = []
{
    juce::StringArray names;
    for (const auto& mode : tonic::modeTable)
        names.add(mode.name);
    return names;
}();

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

// Amount and Output, whose typed text is read by numberFromText and limited to the range.
class TypedFloatParameter : public juce::AudioParameterFloat
{
public:
    TypedFloatParameter(const char* id, const juce::String& parameterName, float minimum, float maximum,
                        float defaultValue, const juce::String& unit, juce::String (*toText)(float))
        : juce::AudioParameterFloat(
              juce::ParameterID{id, versionHint}, parameterName, gridRange(minimum, maximum), defaultValue,
              juce::AudioParameterFloatAttributes()
                  .withLabel(unit)
                  .withStringFromValueFunction([toText](float plain, int) { return toText(plain); })
                  .withValueFromStringFunction([this](const juce::String& text) { return fromText(text); }))
    {
    }

private:
    float fromText(const juce::String& text) const
    {
        const auto number = numberFromText(text);
        return number ? static_cast<float>(juce::jlimit<double>(range.start, range.end, *number)) : get();
    }
};

class ModeParameter : public juce::AudioParameterChoice
{
public:
    ModeParameter()
        : juce::AudioParameterChoice(juce::ParameterID{modeId, versionHint}, "Mode", modeNames, 0,
                                     juce::AudioParameterChoiceAttributes().withValueFromStringFunction(
                                         [this](const juce::String& text)
                                         { return modeFromText(text).value_or(getIndex()); }))
    {
    }
};
} // namespace

std::optional<double> numberFromText(const juce::String& text)
{
    auto p = text.getCharPointer().findEndOfWhitespace();
    if (*p == '+' || *p == '-')
        ++p;
    if (*p == '.')
        ++p;
    if (!juce::CharacterFunctions::isDigit(*p))
        return std::nullopt;
    const double value = text.getDoubleValue();
    if (!std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<int> modeFromText(const juce::String& text)
{
    auto words = juce::StringArray::fromTokens(text, false);
    words.removeEmptyStrings();
    for (int i = 0; i < modeNames.size(); ++i)
    {
        const bool letter = words.size() >= 1 && words[0].equalsIgnoreCase(modeNames[i]);
        const bool title = words[words.size() - 1].equalsIgnoreCase(modeTitles[i]);
        if ((words.size() == 1 && (letter || title)) || (words.size() == 2 && letter && title))
            return i;
    }
    return std::nullopt;
}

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

juce::AudioProcessorValueTreeState::ParameterLayout createLayout()
{
    juce::AudioProcessorValueTreeState::ParameterLayout layout;

    layout.add(std::make_unique<ModeParameter>());
    layout.add(std::make_unique<TypedFloatParameter>(amountId, "Amount", amountMin, amountMax, amountDefault,
                                                     "%", amountToText));
    layout.add(std::make_unique<TypedFloatParameter>(outputId, "Output", outputMinDb, outputMaxDb,
                                                     outputDefaultDb, "dB", outputToText));

    layout.add(std::make_unique<juce::AudioParameterBool>(juce::ParameterID{bypassId, versionHint}, "Bypass",
                                                          false));

    return layout;
}

} // namespace params
