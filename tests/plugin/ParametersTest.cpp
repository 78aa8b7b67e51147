// The four parameters as the host sees them: order, IDs, names, ranges, defaults, labels and the
// texts shown for their values.

#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tonictest;

namespace
{
// Returns the entry at position index of getParameters() as a ranged parameter, or null if that
// entry is not one. Positions follow the order getParameters() reports, which is the order the
// tests treat as the host's list.
juce::RangedAudioParameter* byIndex(TonicProcessor& p, int index)
{
    return dynamic_cast<juce::RangedAudioParameter*>(p.getParameters()[index]);
}
} // namespace

// Parameters are checked by position, so moving one shows up as a mismatch at the first moved
// index. The size assert comes first, so the loop never indexes past a shorter list.
TEST(TonicParameters, HostListsModeAmountOutputBypassInThatOrder)
{
    struct Expected
    {
        const char* id;
        const char* name;
        const char* label;
    };
    // Labels are the unit texts; mode and bypass have none, so their expected label is empty.
    const Expected expected[] = {{"mode", "Mode", ""},
                                 {"amount", "Amount", "%"},
                                 {"output", "Output", "dB"},
                                 {"bypass", "Bypass", ""}};
    auto p = makeProcessor();
    ASSERT_EQ(p->getParameters().size(), 4);
    for (int i = 0; i < 4; ++i)
    {
        auto* param = byIndex(*p, i);
        ASSERT_NE(param, nullptr) << i;
        EXPECT_EQ(param->getParameterID(), expected[i].id);
        // The limit of 100 characters is longer than any of these names, so each name is compared
        // in full.
        EXPECT_EQ(param->getName(100), expected[i].name);
        EXPECT_EQ(param->getLabel(), expected[i].label) << expected[i].id;
        EXPECT_EQ(param->getVersionHint(), 1) << expected[i].id;
        EXPECT_TRUE(param->isAutomatable()) << expected[i].id;
    }
}

// Each parameter is cast to its concrete JUCE class. A wrong class gives null, and the combined
// assert stops the test before any member is read.
TEST(TonicParameters, ClassesRangesAndDefaults)
{
    auto p = makeProcessor();
    auto* mode = dynamic_cast<juce::AudioParameterChoice*>(p->parameters.getParameter("mode"));
    auto* amount = dynamic_cast<juce::AudioParameterFloat*>(p->parameters.getParameter("amount"));
    auto* output = dynamic_cast<juce::AudioParameterFloat*>(p->parameters.getParameter("output"));
    auto* bypass = dynamic_cast<juce::AudioParameterBool*>(p->parameters.getParameter("bypass"));
    ASSERT_TRUE(mode && amount && output && bypass);

    // The parameter's choices and the exported modeNames list are both pinned, so changing one
    // without the other fails here; ModeRawValueIsTheChoiceIndex names each index through
    // modeNames.
    EXPECT_EQ(mode->choices, juce::StringArray({"A", "B", "C", "D"}));
    EXPECT_EQ(params::modeNames, juce::StringArray({"A", "B", "C", "D"}));
    EXPECT_EQ(static_cast<juce::AudioProcessorParameter*>(mode)->getNumSteps(), 4);
    EXPECT_EQ(mode->getIndex(), 0);

    struct RangeCase
    {
        juce::AudioParameterFloat* param;
        float start, end, defaultValue;
    };
    // Both float parameters use a 0.1 interval and a linear skew. Snapping is relative to the
    // range start: for output, -18 + 1.234 = -16.766 becomes -18 + 0.1 * round(12.34) = -16.8,
    // which is start + 1.2.
    for (const auto& c : {RangeCase{amount, 0.0f, 100.0f, 60.0f}, RangeCase{output, -18.0f, 12.0f, 0.0f}})
    {
        const auto id = c.param->getParameterID();
        EXPECT_EQ(c.param->range.start, c.start) << id;
        EXPECT_EQ(c.param->range.end, c.end) << id;
        EXPECT_FLOAT_EQ(c.param->range.interval, 0.1f) << id;
        EXPECT_EQ(c.param->range.skew, 1.0f) << id;
        EXPECT_FALSE(c.param->range.symmetricSkew) << id;
        EXPECT_FLOAT_EQ(c.param->get(), c.defaultValue) << id;
        // The normalised default converted back must equal the plain default; for amount, 0.6 maps
        // back to 60.
        EXPECT_FLOAT_EQ(
            c.param->convertFrom0to1(static_cast<juce::AudioProcessorParameter*>(c.param)->getDefaultValue()),
            c.defaultValue)
            << id;
        // Values snap to tenths.
        EXPECT_NEAR(c.param->range.snapToLegalValue(c.start + 1.234f), c.start + 1.2f, 1e-4f) << id;
    }
    EXPECT_EQ(params::amountDefault, 60.0f);
    EXPECT_FALSE(bypass->get());
    EXPECT_EQ(static_cast<juce::AudioProcessorParameter*>(bypass)->getDefaultValue(), 0.0f);
    // The bypass returned to the host is the same object as the "bypass" parameter, so host bypass
    // and the parameter cannot drift apart.
    EXPECT_EQ(p->getBypassParameter(), bypass);
}

TEST(TonicParameters, FreshProcessorShowsTheDefaults)
{
    auto p = makeProcessor();
    // The defaults are shown formatted: amount 60 as "60 %", and output 0 as "0.0 dB" with no
    // sign.
    const char* expected[] = {"A", "60 %", "0.0 dB", "Off"};
    for (int i = 0; i < 4; ++i)
    {
        auto* param = byIndex(*p, i);
        EXPECT_EQ(param->getCurrentValueAsText(), expected[i]) << param->getParameterID();
    }
}

TEST(TonicParameters, ModeRawValueIsTheChoiceIndex)
{
    auto p = makeProcessor();
    auto* mode = p->parameters.getParameter("mode");
    for (int index = 0; index < 4; ++index)
    {
        // For four choices the normalised value of index i is i/3; index 2 is stored as 2/3. The
        // raw value read back must be the index itself, not that fraction.
        mode->setValueNotifyingHost(mode->convertTo0to1(static_cast<float>(index)));
        EXPECT_EQ(plain(*p, "mode"), static_cast<float>(index));
        EXPECT_EQ(mode->getCurrentValueAsText(), params::modeNames[index]);
    }
}

TEST(TonicParameters, ValueTexts)
{
    struct Case
    {
        const char* id;
        float value;
        const char* text;
    };
    const Case cases[] = {
        // Amount: the nearest whole percent, halves to the even one.
        {"amount", 60.0f, "60 %"},
        {"amount", 0.1f, "0 %"},
        {"amount", 99.9f, "100 %"},
        {"amount", 12.5f, "12 %"},
        {"amount", 13.5f, "14 %"},
        {"amount", 0.0f, "0 %"},
        {"amount", 100.0f, "100 %"},
        {"amount", 0.5f, "0 %"},
        {"amount", 1.5f, "2 %"},
        {"amount", 33.4f, "33 %"},
        {"amount", 33.6f, "34 %"},
        // Output: a sign above zero, one decimal.
        {"output", 3.5f, "+3.5 dB"},
        {"output", 0.0f, "0.0 dB"},
        {"output", -18.0f, "-18.0 dB"},
        {"output", 0.1f, "+0.1 dB"},
        {"output", 12.0f, "+12.0 dB"},
        {"output", -0.1f, "-0.1 dB"},
        {"output", -6.3f, "-6.3 dB"},
        {"output", -0.0f, "0.0 dB"},
        // Values that show as zero read as plain zero, never "+0.0" or "-0.0".
        {"output", 0.04f, "0.0 dB"},
        {"output", -0.04f, "0.0 dB"},
        {"output", 0.06f, "+0.1 dB"},
    };
    auto p = makeProcessor();
    for (const auto& c : cases)
    {
        // Each case is checked twice, through the free formatting function and through getText on
        // the normalised value, so both routes must give the same string.
        const auto direct =
            juce::String(c.id) == "amount" ? params::amountToText(c.value) : params::outputToText(c.value);
        EXPECT_EQ(direct, c.text) << c.id << " " << c.value;
        auto* param = p->parameters.getParameter(c.id);
        // The limit of 3 is shorter than texts such as "-18.0 dB", yet those are expected whole,
        // so formatting does not cut to that limit.
        EXPECT_EQ(param->getText(param->convertTo0to1(c.value), 3), c.text) << c.id << " " << c.value;
    }
}

// getValueForText returns a normalised value; convertFrom0to1 turns it back into a plain one. "40"
// is above output's maximum, so it comes back as 12.
TEST(TonicParameters, TypedNumbersAreParsedAndLimitedToTheRange)
{
    auto p = makeProcessor();
    auto* amount = p->parameters.getParameter("amount");
    auto* output = p->parameters.getParameter("output");
    EXPECT_NEAR(amount->convertFrom0to1(amount->getValueForText("42")), 42.0f, 1e-4f);
    EXPECT_NEAR(output->convertFrom0to1(output->getValueForText("-7.5")), -7.5f, 1e-4f);
    // Out-of-range text is limited to the range.
    EXPECT_FLOAT_EQ(output->convertFrom0to1(output->getValueForText("40")), 12.0f);
}

TEST(TonicParameters, BypassTextsAreTheFrameworksOnOff)
{
    auto p = makeProcessor();
    auto* bypass = p->parameters.getParameter("bypass");
    // Normalised 0 and 1 read "Off" and "On", and the parameter has two steps.
    EXPECT_EQ(bypass->getText(0.0f, 10), "Off");
    EXPECT_EQ(bypass->getText(1.0f, 10), "On");
    EXPECT_EQ(bypass->getNumSteps(), 2);
}

// Each case starts from a fresh processor set to mode C, amount 33.3 and output -4.5. This lets a
// text that changes nothing be told apart from one that falls back to 0 or to a default.
TEST(TonicParameters, TypedTextWithoutAFiniteNumberOrModeLeavesTheParameter)
{
    struct Case
    {
        const char* id;
        const char* text;
        float expected; // the plain value after the host applies the parsed text
    };
    // Each parameter starts away from its default and from 0: mode C, amount 33.3, output -4.5.
    const Case cases[] = {
        // Nothing finite: the value stays.
        {"amount", "nan", 33.3f},
        {"amount", "-nan", 33.3f},
        {"amount", "inf", 33.3f},
        {"amount", "Infinity", 33.3f},
        {"amount", "1e999", 33.3f},
        {"amount", "", 33.3f},
        {"amount", "   ", 33.3f},
        {"amount", "abc", 33.3f},
        {"amount", "%", 33.3f},
        {"amount", "-", 33.3f},
        {"amount", ".", 33.3f},
        {"amount", "e5", 33.3f},
        {"output", "NaN", -4.5f},
        {"output", "-inf", -4.5f},
        {"output", "-1e999", -4.5f},
        {"output", "dB", -4.5f},
        {"output", "+", -4.5f},
        {"output", "\x01\x7f", -4.5f},
        // Numbers, with or without their unit, limited to the range.
        {"amount", "42", 42.0f},
        {"amount", " 60 %", 60.0f},
        {"amount", ".5", 0.5f},
        {"amount", "1e1", 10.0f},
        {"amount", "1e40", 100.0f},
        {"amount", "-3", 0.0f},
        {"output", "+3.5 dB", 3.5f},
        {"output", "-7.5", -7.5f},
        {"output", "40", 12.0f},
        {"output", "-1e40", -18.0f},
        // Mode: letter, name or both as the keys show them, in any case.
        {"mode", "a", 0.0f},
        {"mode", "B", 1.0f},
        {"mode", " d ", 3.0f},
        {"mode", "shine", 0.0f},
        {"mode", "WARM", 1.0f},
        {"mode", "gLuE", 3.0f},
        {"mode", "A  Shine", 0.0f},
        {"mode", "b warm", 1.0f},
        {"mode", "", 2.0f},
        {"mode", "E", 2.0f},
        {"mode", "AB", 2.0f},
        {"mode", "A Warm", 2.0f},
        {"mode", "Shiny", 2.0f},
        {"mode", "nan", 2.0f},
        {"mode", "0", 2.0f},
        {"mode", "-1", 2.0f},
        {"mode", "Shine Warm", 2.0f},
    };
    // For mode, a letter, a name, or a letter with its own name is accepted, ignoring case and
    // surrounding spaces. Digits, "E", "AB", a letter paired with another mode's name, or a
    // partial name all keep mode C at index 2.
    for (const auto& c : cases)
    {
        auto p = makeProcessor();
        setPlain(*p, "mode", 2.0f);
        setPlain(*p, "amount", 33.3f);
        setPlain(*p, "output", -4.5f);
        auto* param = p->parameters.getParameter(c.id);
        const auto before = param->getCurrentValueAsText();

        // The "value stays" cases require that text with no finite number parse to the current
        // normalised value. Every result, good text or not, must be finite and inside 0..1 before
        // it is applied.
        const float normalised = param->getValueForText(c.text);
        ASSERT_TRUE(std::isfinite(normalised)) << c.id << " '" << c.text << "'";
        EXPECT_GE(normalised, 0.0f) << c.id << " '" << c.text << "'";
        EXPECT_LE(normalised, 1.0f) << c.id << " '" << c.text << "'";
        param->setValueNotifyingHost(normalised);
        EXPECT_NEAR(plain(*p, c.id), c.expected, 1e-4f) << c.id << " '" << c.text << "'";
        // The nested choice picks the starting value for c.id: 2 for mode, 33.3 for amount,
        // otherwise -4.5. When a case expects that value, the displayed text must also be
        // unchanged, which catches a change too small for the tolerance.
        if (c.expected == (juce::String(c.id) == "mode"     ? 2.0f
                           : juce::String(c.id) == "amount" ? 33.3f
                                                            : -4.5f))
            EXPECT_EQ(param->getCurrentValueAsText(), before) << c.id << " '" << c.text << "'";
    }
}
