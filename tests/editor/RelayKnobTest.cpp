// The knobs: readouts, the indicator's angle as drawn, fixed layout, Return opens typing, the
// body cache.

#include "editor/RelayKnob.h"
#include "EditorTestSupport.h"

#include <gtest/gtest.h>

using namespace editortest;
using ui::RelayKnobKind;
using ui::RelaySlider;

TEST(KnobReadout, TextsFollowTheAmountAndOutputRules)
{
    struct Case
    {
        RelayKnobKind kind;
        double value;
        const char* text;
    };
    // Amount rounds to a whole percent: 7.4 gives 7 and 99.6 gives 100. Output shows one decimal
    // with a "+" on positive values. Readings that round to zero show "0.0 dB" with no sign, from
    // either side: -0.04 and 0.04.
    for (const auto& c :
         {Case{RelayKnobKind::amount, 60.0, "60%"}, Case{RelayKnobKind::amount, 7.4, "7%"},
          Case{RelayKnobKind::amount, 99.6, "100%"}, Case{RelayKnobKind::amount, 0.0, "0%"},
          Case{RelayKnobKind::output, 3.46, "+3.5 dB"}, Case{RelayKnobKind::output, 12.0, "+12.0 dB"},
          Case{RelayKnobKind::output, -18.0, "-18.0 dB"}, Case{RelayKnobKind::output, 0.0, "0.0 dB"},
          Case{RelayKnobKind::output, -0.04, "0.0 dB"}, Case{RelayKnobKind::output, 0.04, "0.0 dB"},
          Case{RelayKnobKind::output, -7.26, "-7.3 dB"}})
    {
        // A fresh slider per case. getTextFromValue formats the value given, with no range set.
        RelaySlider slider(c.kind);
        EXPECT_EQ(slider.getTextFromValue(c.value), juce::String(c.text)) << c.value;
    }
}

TEST(KnobReadout, TheTextBoxShowsTheKnobsOwnText)
{
    RelaySlider slider(RelayKnobKind::output);
    slider.setRange(-18.0, 12.0, 0.1);
    slider.setValue(-0.04 + 0.0, juce::dontSendNotification);
    slider.setValue(3.5, juce::dontSendNotification);
    // The 0.1 interval leaves 3.5 exact, so the knob's own text is "+3.5 dB".
    EXPECT_EQ(slider.getTextFromValue(slider.getValue()), "+3.5 dB");
    // 82x109 is the output knob's size. Its text box must span the full width along the bottom 18
    // units, with its top at 91.
    slider.setBounds(0, 0, 82, 109);
    // The slider's text box is its first child component, a juce::Label. Its text must be the
    // knob's own formatting, not JUCE's default number text.
    auto* label = dynamic_cast<juce::Label*>(slider.getChildComponent(0));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->getText(), "+3.5 dB");
    EXPECT_EQ(label->getBounds(), juce::Rectangle<int>(0, 91, 82, 18));
}

namespace
{
// The knob as drawn at 4 pixels per unit; returns the indicator bar's angle in degrees (0 up,
// clockwise positive), measured from the centroid of the bar-coloured pixels.
double measuredBarAngle(RelayKnobKind kind, double minValue, double maxValue, double value)
{
    RelaySlider slider(kind);
    slider.setRange(minValue, maxValue, 0.0);
    slider.setValue(value, juce::dontSendNotification);
    // Each kind gets the bounds its fixed layout constants are set for: 272x289 for amount and
    // 82x109 for output.
    const auto bounds = kind == RelayKnobKind::amount ? juce::Rectangle<int>(0, 0, 272, 289)
                                                      : juce::Rectangle<int>(0, 0, 82, 109);
    slider.setBounds(bounds);
    const auto image = render(slider, 4.0f);
    // The image is rendered at 4 pixels per unit, so the knob's centre given in units is scaled by
    // 4.
    const auto centre = ui::knob::constantsFor(kind).localCentre * 4.0f;

    const juce::Colour bar(0xfffff2c6);
    double sx = 0, sy = 0;
    int n = 0;
    const juce::Image::BitmapData d(image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (near(d.getPixelColour(x, y), bar, 6))
            {
                // Pixel centres (+0.5) are measured from the knob centre and summed. Their mean is
                // the bar's centroid.
                sx += x + 0.5 - centre.x;
                sy += y + 0.5 - centre.y;
                ++n;
            }
    // Fewer than 10 bar-coloured pixels means no bar was found. The NaN then makes EXPECT_NEAR
    // fail.
    if (n < 10)
        return std::nan("");
    // Screen y grows downward, so atan2(x, -y) puts 0 straight up with clockwise positive. For
    // example, a centroid due right has sx > 0 and sy = 0, giving 90 degrees.
    return juce::radiansToDegrees(std::atan2(sx / n, -sy / n));
}
} // namespace

TEST(KnobIndicator, BarPointsWhereTheValueSays)
{
    struct Case
    {
        RelayKnobKind kind;
        double value;
        double degrees;
    };
    // The bar travels 270 degrees, from -135 to +135. For output, -18..0 dB covers -135..0 and
    // 0..12 dB covers 0..135, so 0 dB points straight up. Likewise -9 (half the lower span) gives
    // -67.5 and 6 (half the upper span) gives 67.5. Amount is linear over 0..100: 25 gives -67.5.
    for (const auto& c : {Case{RelayKnobKind::amount, 0.0, -135.0}, Case{RelayKnobKind::amount, 50.0, 0.0},
                          Case{RelayKnobKind::amount, 100.0, 135.0}, Case{RelayKnobKind::amount, 25.0, -67.5},
                          Case{RelayKnobKind::output, -18.0, -135.0}, Case{RelayKnobKind::output, 0.0, 0.0},
                          Case{RelayKnobKind::output, 12.0, 135.0}, Case{RelayKnobKind::output, -9.0, -67.5},
                          Case{RelayKnobKind::output, 6.0, 67.5}})
    {
        const bool amount = c.kind == RelayKnobKind::amount;
        // Each knob gets its parameter's own range, 0..100 for amount and -18..12 for output.
        const double angle = measuredBarAngle(c.kind, amount ? 0.0 : -18.0, amount ? 100.0 : 12.0, c.value);
        EXPECT_NEAR(angle, c.degrees, 1.0) << (amount ? "amount " : "output ") << c.value;
    }
}

TEST(KnobIndicator, BarLiesAtItsRadiusFromTheCentre)
{
    // Amount at mid-range: the bar spans 58.5..93 units straight above the centre.
    RelaySlider slider(RelayKnobKind::amount);
    slider.setRange(0.0, 100.0, 0.0);
    slider.setValue(50.0, juce::dontSendNotification);
    slider.setBounds(0, 0, 272, 289);
    const auto image = render(slider, 1.0f);
    // At one pixel per unit the knob centre sits at x 135, y 119. With the bar pointing up, 75
    // units above the centre falls inside its 58.5..93 span, while 50 and 100 units above fall
    // outside it.
    const int cx = 135;
    EXPECT_TRUE(near(image.getPixelAt(cx, 119 - 75), juce::Colour(0xfffff2c6), 6));
    // The checks use a loose tolerance of 30, so these pixels must be clearly unlike the bar
    // colour, not just slightly off.
    EXPECT_FALSE(near(image.getPixelAt(cx, 119 - 50), juce::Colour(0xfffff2c6), 30));
    EXPECT_FALSE(near(image.getPixelAt(cx, 119 - 100), juce::Colour(0xfffff2c6), 30));
}

TEST(KnobLayout, AreasAreFixedWhateverTheSlidersSize)
{
    for (auto kind : {RelayKnobKind::amount, RelayKnobKind::output})
    {
        RelaySlider slider(kind);
        const auto& c = ui::knob::constantsFor(kind);
        // The second size, 500x40, is nothing like the knob's own. getSliderLayout must still
        // return the constant slider and text box areas for the kind.
        for (auto size : {juce::Rectangle<int>(0, 0, 272, 289), juce::Rectangle<int>(0, 0, 500, 40)})
        {
            slider.setBounds(size);
            const auto layout = slider.knobLook.getSliderLayout(slider);
            EXPECT_EQ(layout.sliderBounds, c.sliderArea);
            EXPECT_EQ(layout.textBoxBounds, c.textBoxArea);
        }
    }
}

TEST(KnobKeys, PlainReturnOpensTheTextBoxAndModifiedReturnDoesNot)
{
    RelaySlider slider(RelayKnobKind::amount);
    slider.setRange(0.0, 100.0, 0.1);
    slider.setBounds(0, 0, 272, 289);
    juce::Component parent;
    parent.setBounds(0, 0, 400, 400);
    parent.addAndMakeVisible(slider);

    auto* label = dynamic_cast<juce::Label*>(slider.getChildComponent(0));
    ASSERT_NE(label, nullptr);

    // Shift+Return must not leave the text box in editing mode, whether or not the slider reports
    // the key as handled.
    EXPECT_FALSE(
        slider.keyPressed(juce::KeyPress(juce::KeyPress::returnKey, juce::ModifierKeys::shiftModifier, 0)) &&
        label->isBeingEdited());
    EXPECT_FALSE(label->isBeingEdited());

    // Plain Return is reported as handled and opens the text box for typing.
    EXPECT_TRUE(slider.keyPressed(juce::KeyPress(juce::KeyPress::returnKey)));
    EXPECT_TRUE(label->isBeingEdited());

    // While typing, the label draws nothing itself; the editor has the typing colours.
    auto* editor = label->getCurrentTextEditor();
    ASSERT_NE(editor, nullptr);
    // The editor gets a dark background and amber text. Its outlines are fully transparent, so no
    // frame is drawn around the box while typing.
    EXPECT_EQ(editor->findColour(juce::TextEditor::backgroundColourId), juce::Colour(0xff100d07));
    EXPECT_EQ(editor->findColour(juce::TextEditor::textColourId), juce::Colour(0xffffd578));
    EXPECT_EQ(editor->findColour(juce::TextEditor::outlineColourId).getAlpha(), 0);
    EXPECT_EQ(editor->findColour(juce::TextEditor::focusedOutlineColourId).getAlpha(), 0);
    // It looks like the readout it replaces: centred text, the panel's caret and selection.
    EXPECT_EQ(editor->getJustificationType(), juce::Justification(juce::Justification::centred));
    EXPECT_EQ(editor->findColour(juce::CaretComponent::caretColourId), juce::Colour(0xffffd578));
    EXPECT_EQ(editor->findColour(juce::TextEditor::highlightColourId), juce::Colour(0xff84622b));
    EXPECT_EQ(editor->findColour(juce::TextEditor::highlightedTextColourId), juce::Colour(0xffffd578));
}

TEST(KnobKeys, TypedTextIsCentredInTheBoxAsTheReadoutIs)
{
    // Drawn while typing, the text's ink sits in the middle of the box, not at its left edge.
    RelaySlider slider(RelayKnobKind::amount);
    slider.setRange(0.0, 100.0, 0.1);
    slider.setValue(45.0, juce::dontSendNotification);
    slider.setBounds(0, 0, 272, 289);
    juce::Component parent;
    parent.setBounds(0, 0, 400, 400);
    parent.addAndMakeVisible(slider);
    // showTextBox opens the label's editor directly, without a key press.
    slider.showTextBox();
    auto* label = dynamic_cast<juce::Label*>(slider.getChildComponent(0));
    ASSERT_NE(label, nullptr);
    auto* editor = label->getCurrentTextEditor();
    ASSERT_NE(editor, nullptr);
    // An empty range clears the selection made on opening, so only the text's ink is bright.
    editor->setHighlightedRegion({}); // plain text, no selection block
    // Rendered at 2 pixels per unit, which gives finer resolution for locating the ink.
    const auto image = render(*editor, 2.0f);

    const juce::Image::BitmapData d(image, juce::Image::BitmapData::readOnly);
    // left starts past the last column and right at -1, so if no ink is found, ASSERT_GT stops the
    // test. A red value above 128 picks out the amber text against the near-black background.
    int left = image.getWidth(), right = -1;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (d.getPixelColour(x, y).getRed() > 128)
            {
                left = std::min(left, x);
                right = std::max(right, x);
            }
    ASSERT_GT(right, left);
    const float inkCentre = (float)(left + right) * 0.5f, boxCentre = (float)image.getWidth() * 0.5f;
    // The middle of the ink's horizontal extent must lie within 6% of the image width from the
    // box's middle.
    EXPECT_NEAR(inkCentre, boxCentre, image.getWidth() * 0.06f);
}

// Double-click return must be enabled on both knobs, going to 60 on amount and 0 on output.
TEST(KnobKeys, DoubleClickValuesResetAmountTo60AndOutputTo0)
{
    RelaySlider amount(RelayKnobKind::amount);
    RelaySlider output(RelayKnobKind::output);
    EXPECT_TRUE(amount.isDoubleClickReturnEnabled());
    EXPECT_DOUBLE_EQ(amount.getDoubleClickReturnValue(), 60.0);
    EXPECT_TRUE(output.isDoubleClickReturnEnabled());
    EXPECT_DOUBLE_EQ(output.getDoubleClickReturnValue(), 0.0);
}

//==============================================================================================
TEST(KnobBody, CacheIsADiscOfTheSourceAroundTheCentre)
{
    // A source with a red disc of radius 30 units at (100, 80) on green, 4 pixels per unit.
    juce::Image source(juce::Image::RGB, 800, 600, true);
    {
        juce::Graphics g(source);
        g.fillAll(juce::Colours::green);
        g.setColour(juce::Colours::red);
        // Pixels 280..520 by 200..440 form a disc centred at pixel (400, 320), which is (100, 80)
        // units at 4 pixels per unit, with a radius of 120 pixels, which is 30 units.
        g.fillEllipse(4.0f * 70.0f, 4.0f * 50.0f, 4.0f * 60.0f, 4.0f * 60.0f);
    }
    ui::VaultKnobArtwork art;
    art.radius = 31.875f;
    art.makeCache(source, {100.0f, 80.0f}, 31.875f, 4.0f, 4.0f);
    // 31.875 units at 4 pixels per unit is a diameter of 255 pixels. The cache is 263 square,
    // which puts its centre pixel at 131.
    ASSERT_EQ(art.cache.getWidth(), 263);
    ASSERT_EQ(art.cache.getHeight(), 263);

    const auto centre = art.cache.getPixelAt(131, 131);
    EXPECT_GT(centre.getRed(), 240);
    EXPECT_EQ(centre.getAlpha(), 255);
    // Between 30 and 31.875 units the source's green shows; beyond 4R the cache is transparent.
    EXPECT_GT(art.cache.getPixelAt(131 + 4 * 31, 131).getGreen(), 100);
    EXPECT_EQ(art.cache.getPixelAt(131 + 4 * 32 + 2, 131).getAlpha(), 0);
    EXPECT_EQ(art.cache.getPixelAt(2, 2).getAlpha(), 0);
}

TEST(KnobBody, PaintFixedTurnsByTheAngleLessTheOffsetAndAnEmptyCacheDrawsNothing)
{
    // A body with a marker at its top: drawn at angle 90 degrees with no offset, the marker sits right.
    juce::Image source(juce::Image::ARGB, 400, 400, true);
    {
        juce::Graphics g(source);
        g.setColour(juce::Colours::blue);
        g.fillEllipse(0, 0, 400, 400);
        g.setColour(juce::Colours::white);
        // The blue disc fills the 100-unit source. The white marker spans units 47.5..52.5 across
        // and 2.5..12.5 down, which is 37.5..47.5 units above the centre.
        g.fillRect(190, 10, 20, 40);
    }
    ui::VaultKnobArtwork art;
    art.radius = 50.0f;
    art.makeCache(source, {50.0f, 50.0f}, 50.0f, 4.0f, 4.0f);

    // Sets the offset and then paints centred at (100, 100). The marker lies 42 units from the
    // centre, so it should land at 42 pixels. White has full red and blue has none, so red > 200
    // finds the marker.
    const auto draw = [&](float angle, float offset)
    {
        art.angleOffset = offset;
        juce::Image out(juce::Image::ARGB, 200, 200, true);
        juce::Graphics g(out);
        art.paintFixed(g, {100.0f, 100.0f}, angle);
        return out;
    };
    const float quarter = juce::MathConstants<float>::halfPi;
    EXPECT_GT(draw(quarter, 0.0f).getPixelAt(100 + 42, 100).getRed(), 200);
    // When the angle equals the offset, the net turn is zero and the marker stays at the top, as
    // it does with no angle and no offset.
    EXPECT_GT(draw(quarter, quarter).getPixelAt(100, 100 - 42).getRed(), 200);
    EXPECT_GT(draw(0.0f, 0.0f).getPixelAt(100, 100 - 42).getRed(), 200);

    // A default-constructed artwork has no cache. Painting it must leave every pixel transparent.
    ui::VaultKnobArtwork empty;
    juce::Image out(juce::Image::ARGB, 50, 50, true);
    {
        juce::Graphics g(out);
        empty.paintFixed(g, {25.0f, 25.0f}, 0.3f);
    }
    EXPECT_EQ(countPixels(out, [](juce::Colour c) { return c.getAlpha() > 0; }), 0);
}
