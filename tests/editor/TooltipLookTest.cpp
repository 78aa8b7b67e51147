// The tooltip look: where the box opens, the title and body fonts and colours, and the drawing.

#include "EditorTestSupport.h"
#include "editor/DedidTooltipLookAndFeel.h"

#include <gtest/gtest.h>

using namespace editortest;
using ui::DedidTooltipLookAndFeel;

namespace
{
const juce::Rectangle<int> editorArea{0, 0, 880, 550};
const juce::String modeATip =
    "A  Shine\nLifts the lows and the highs (highs most) and widens the mids a touch. "
    "Lows go mono. Soft limiting and saturation on the lows and highs. Bright and "
    "polished: guitars, full mixes.";

juce::Point<int> textSize(const DedidTooltipLookAndFeel& look, const juce::String& tip)
{
    const auto layout = look.makeLayout(tip, 250.0f);
    return {(int)std::ceil(layout.getWidth()), (int)std::ceil(layout.getHeight())};
}
} // namespace

TEST(TooltipBounds, OpensTowardsTheMiddleOfTheEditor)
{
    DedidTooltipLookAndFeel look(nullptr);
    const auto t = textSize(look, modeATip);

    auto r = look.getTooltipBounds(modeATip, {100, 100}, editorArea);
    EXPECT_EQ(r.getPosition(), juce::Point<int>(118, 122));
    EXPECT_EQ(r.getWidth(), t.x + 20);
    EXPECT_EQ(r.getHeight(), t.y + 14);

    r = look.getTooltipBounds(modeATip, {800, 500}, editorArea);
    EXPECT_EQ(r.getRight(), 788);
    EXPECT_EQ(r.getBottom(), 494);

    // On the centre lines the box opens right and down.
    r = look.getTooltipBounds(modeATip, {440, 275}, editorArea);
    EXPECT_EQ(r.getPosition(), juce::Point<int>(458, 297));
}

TEST(TooltipBounds, BoxesAreKeptInsideTheEditor)
{
    DedidTooltipLookAndFeel look(nullptr);
    // A tall tip (many lines) near the left, a third of the way down: moved up to end at 550.
    juce::String tall = "Title";
    for (int i = 0; i < 18; ++i)
        tall << "\nline " << i;
    const auto t = textSize(look, tall);
    ASSERT_GT(t.y + 14 + 272, 550);
    auto r = look.getTooltipBounds(tall, {100, 250}, editorArea);
    EXPECT_EQ(r.getBottom(), 550);
    EXPECT_EQ(r.getY(), 550 - (t.y + 14));
    EXPECT_EQ(r.getX(), 118);

    // Taller than the editor: cut to its height and placed at its top.
    juce::String huge = "Title";
    for (int i = 0; i < 60; ++i)
        huge << "\nline " << i;
    r = look.getTooltipBounds(huge, {100, 100}, editorArea);
    EXPECT_EQ(r.getY(), 0);
    EXPECT_EQ(r.getHeight(), 550);
}

TEST(TooltipLayout, TitleLineAndBodyUseTheirFontsAndColours)
{
    DedidTooltipLookAndFeel look(nullptr);
    const auto layout = look.makeLayout(modeATip, 250.0f);
    ASSERT_GE(layout.getNumLines(), 3);
    EXPECT_LE(layout.getWidth(), 250.0f);

    const auto& first = layout.getLine(0);
    ASSERT_GE(first.runs.size(), 1);
    EXPECT_EQ(first.runs[0]->colour, juce::Colour(0xffffd578));
    EXPECT_FLOAT_EQ(first.runs[0]->font.getHeight(), 15.0f);

    const auto& second = layout.getLine(1);
    ASSERT_GE(second.runs.size(), 1);
    EXPECT_EQ(second.runs[0]->colour, juce::Colour(0xffead0a0));
    EXPECT_FLOAT_EQ(second.runs[0]->font.getHeight(), 14.0f);
}

TEST(TooltipLayout, NoNewlineIsAllTitleAndALeadingNewlineGivesAnEmptyTitle)
{
    DedidTooltipLookAndFeel look(nullptr);
    const auto allTitle = look.makeLayout("Just a title", 250.0f);
    ASSERT_EQ(allTitle.getNumLines(), 1);
    for (auto* run : allTitle.getLine(0).runs)
        EXPECT_EQ(run->colour, juce::Colour(0xffffd578));

    const auto bodyOnly = look.makeLayout("\nBody text", 250.0f);
    ASSERT_GE(bodyOnly.getNumLines(), 2);
    const auto& last = bodyOnly.getLine(bodyOnly.getNumLines() - 1);
    ASSERT_GE(last.runs.size(), 1);
    EXPECT_EQ(last.runs[0]->colour, juce::Colour(0xffead0a0));
}

TEST(TooltipDrawing, DarkBoxWithYellowBorderShadowAndText)
{
    DedidTooltipLookAndFeel look(nullptr);
    const int w = 200, h = 60;
    juce::Image img(juce::Image::ARGB, w, h, true);
    {
        juce::Graphics g(img);
        look.drawTooltip(g, "A  Shine\nBody", w, h);
    }
    EXPECT_TRUE(near(img.getPixelAt(100, 30 + 25), juce::Colour(0xff161513), 2)); // body, away from text
    EXPECT_EQ(img.getPixelAt(0, 0).getAlpha(), 0);                                // outside the box
    // The border is a faint yellow line along the top.
    const auto border = img.getPixelAt(100, 1);
    EXPECT_GT(border.getRed(), border.getBlue() + 20);
    // The shadow shows below the box's bottom edge.
    EXPECT_GT(img.getPixelAt(100, h - 1).getAlpha(), 0);
    // Title text in yellow and body in cream.
    EXPECT_GT(countPixels(img, [](juce::Colour c) { return near(c, juce::Colour(0xffffd578), 10); }), 10);
    EXPECT_GT(countPixels(img, [](juce::Colour c) { return near(c, juce::Colour(0xffead0a0), 10); }), 10);
}
