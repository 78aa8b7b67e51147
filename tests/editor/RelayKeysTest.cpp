// Mode keys and the on/off key: frames cut from the sheets, letters and legends, fallbacks,
// the pressed film.

#include "editor/RelayKeys.h"
#include "EditorTestSupport.h"
#include "editor/RelayDrawing.h"

#include <gtest/gtest.h>

using namespace editortest;
using ui::RelayBypassButton;
using ui::RelayModeButton;

namespace
{
// Plain face colours painted into the test sheets. None of them is black or white, the two sheet
// backgrounds, so a frame cut from the wrong place fails the face checks.
const juce::Colour litFace{0xffc08040};
const juce::Colour unlitFace{0xff304050};
const juce::Colour bypassLitFace{0xffa0c060};
const juce::Colour bypassUnlitFace{0xff503040};

// Sheets with plain faces at the places the keys cut from (and a different colour elsewhere).
juce::Image litSheet()
{
    // Only key A's place (the bounds of mode 0) and the on/off key's place are painted on the lit
    // sheet. Black elsewhere means keys B to D can only pass if they also take their lit face from
    // key A's place.
    return paintedSheet(juce::Colours::black,
                        {{{295, 422, 67, 57}, litFace}, {{134, 410, 81, 67}, bypassLitFace}});
}
juce::Image unlitSheet()
{
    // The unlit sheet paints only key B's place (the bounds of mode 1) and the on/off place, on
    // white, so every key's dark face has to come from key B.
    return paintedSheet(juce::Colours::white,
                        {{{369, 422, 65, 57}, unlitFace}, {{134, 410, 81, 67}, bypassUnlitFace}});
}

// Pixels of a frame outside the letter box, all close to one colour? The outermost two pixels
// are skipped: a stretched or squeezed cut blends in a trace of its neighbours there.
bool faceOutsideTextIs(const juce::Image& frame, juce::Rectangle<int> textBoxUnits, juce::Colour colour)
{
    // Frames hold 4 pixels per unit, as the asserted sizes 4*w by 4*57 show, so the letter box
    // given in units is scaled up. For example {10, 12, 45, 37} becomes {40, 48, 180, 148}.
    const auto textBox = textBoxUnits * 4;
    const juce::Image::BitmapData d(frame, juce::Image::BitmapData::readOnly);
    // Stops at the first pixel that is inside the two-pixel margin, outside the letter box, and
    // further than tolerance 2 from the face colour. It returns true only when no such pixel
    // exists.
    for (int y = 0; y < frame.getHeight(); ++y)
        for (int x = 0; x < frame.getWidth(); ++x)
            if (x >= 2 && y >= 2 && x < frame.getWidth() - 2 && y < frame.getHeight() - 2 &&
                !textBox.contains(x, y) && !near(d.getPixelColour(x, y), colour, 2))
                return false;
    return true;
}

// Counts pixels within the tolerance of one ink colour. A count above a threshold is the evidence
// that a letter or legend was drawn in that ink.
int countNear(const juce::Image& img, juce::Colour colour, int tolerance)
{
    return countPixels(img, [&](juce::Colour c) { return near(c, colour, tolerance); });
}

// The mode and both sheets are assigned before rebuildFrames, so the frames the tests read are
// built from these values. The bounds are set last, from the same mode.
void setUpKey(RelayModeButton& key, int mode, const juce::Image& lit, const juce::Image& unlit)
{
    key.modeIndex = mode;
    key.litSheet = lit;
    key.unlitSheet = unlit;
    key.rebuildFrames();
    key.setBounds(RelayModeButton::boundsForMode(mode));
}
} // namespace

TEST(ModeKey, BoundsTableAndClamping)
{
    // The four keys share one row at y 422 with height 57. Key A is 67 units wide and the others
    // are 65.
    EXPECT_EQ(RelayModeButton::boundsForMode(0), juce::Rectangle<int>(295, 422, 67, 57));
    EXPECT_EQ(RelayModeButton::boundsForMode(1), juce::Rectangle<int>(369, 422, 65, 57));
    EXPECT_EQ(RelayModeButton::boundsForMode(2), juce::Rectangle<int>(442, 422, 65, 57));
    EXPECT_EQ(RelayModeButton::boundsForMode(3), juce::Rectangle<int>(516, 422, 65, 57));
    // Out-of-range modes clamp to the nearest end: -5 gives key A's bounds and 9 gives key D's.
    EXPECT_EQ(RelayModeButton::boundsForMode(-5), RelayModeButton::boundsForMode(0));
    EXPECT_EQ(RelayModeButton::boundsForMode(9), RelayModeButton::boundsForMode(3));
}

TEST(ModeKey, EveryKeyTakesItsLitFaceFromKeyAAndItsDarkFaceFromKeyB)
{
    const auto lit = litSheet();
    const auto unlit = unlitSheet();
    for (int mode = 0; mode < 4; ++mode)
    {
        RelayModeButton key;
        setUpKey(key, mode, lit, unlit);
        // The width is 67 for mode 0 and 65 otherwise, so at 4 pixels per unit the frames are
        // 268x228 or 260x228.
        const int w = RelayModeButton::boundsForMode(mode).getWidth();
        ASSERT_EQ(key.litFrame.getWidth(), 4 * w);
        ASSERT_EQ(key.litFrame.getHeight(), 4 * 57);
        // The letter box is inset 10 units from each side and 12 from the top, and is 37 tall. For
        // mode 2, w = 65 gives {10, 12, 45, 37}, the same box the reference letter is drawn into
        // below.
        const juce::Rectangle<int> letterBox{10, 12, w - 20, 37};
        EXPECT_TRUE(faceOutsideTextIs(key.litFrame, letterBox, litFace)) << mode;
        EXPECT_TRUE(faceOutsideTextIs(key.unlitFrame, letterBox, unlitFace)) << mode;
        // The letter: dark brown on the lit face, cream on the dark one.
        EXPECT_GT(countNear(key.litFrame, juce::Colour(0xff513311), 4), 200) << mode;
        EXPECT_GT(countNear(key.unlitFrame, juce::Colour(0xffead0a0), 4), 200) << mode;
    }
}

TEST(ModeKey, LetterComesFromTheModeIndexNotTheButtonText)
{
    // Key C and key D frames differ only by their letters; the button text is not painted.
    const auto lit = litSheet();
    const auto unlit = unlitSheet();
    RelayModeButton c, d;
    setUpKey(c, 2, lit, unlit);
    setUpKey(d, 3, lit, unlit);
    // Key C's button text is set to "D". Its frame must still show "C", so the text property has
    // no effect on the painted letter.
    c.setButtonText("D");

    // 260x228 is key C's 65x57 units at 4 pixels per unit. The transparent ARGB image is then
    // filled with the lit face.
    juce::Image expected(juce::Image::ARGB, 260, 228, true);
    {
        juce::Graphics g(expected);
        g.fillAll(litFace);
        // Scaling by 4 lets the letter be drawn in unit coordinates, exactly as the key's frame
        // would be.
        g.addTransform(juce::AffineTransform::scale(4.0f));
        ui::relay::drawBloomText(g, "C", {10.0f, 12.0f, 45.0f, 37.0f}, ui::relay::readoutFont(nullptr, 22.0f),
                                 juce::Colour(0xff513311), false);
    }
    // Counts the pixels where the reference and key C's lit frame differ by more than tolerance 3.
    // Any difference at all fails the test.
    int diff = 0;
    for (int y = 0; y < 228; ++y)
        for (int x = 0; x < 260; ++x)
            if (!near(expected.getPixelAt(x, y), c.litFrame.getPixelAt(x, y), 3))
                ++diff;
    EXPECT_EQ(diff, 0);
    EXPECT_GT(countNear(d.litFrame, juce::Colour(0xff513311), 0) + 0, 0);
    // With tolerance 0 only exact ink pixels count. Different letters give different counts, so
    // the frames of C and D are not the same image.
    EXPECT_NE(countNear(c.litFrame, juce::Colour(0xff513311), 0),
              countNear(d.litFrame, juce::Colour(0xff513311), 0));
}

TEST(ModeKey, MissingSheetsGiveFallbackKeysWithTheLetter)
{
    RelayModeButton key;
    // Empty images stand for both sheets. The frames must still be built, with a face colour of
    // their own and the letter on top.
    setUpKey(key, 1, juce::Image(), juce::Image());
    // Amber face near the top of the lit frame, charcoal near the top of the unlit frame.
    EXPECT_TRUE(near(key.litFrame.getPixelAt(4 * 32, 4 * 8), juce::Colour(0xffffedb3), 20));
    EXPECT_TRUE(near(key.unlitFrame.getPixelAt(4 * 32, 4 * 8), juce::Colour(0xff26292c), 12));
    EXPECT_GT(countNear(key.litFrame, juce::Colour(0xff513311), 4), 200);
    EXPECT_GT(countNear(key.unlitFrame, juce::Colour(0xffead0a0), 4), 200);
}

TEST(ModeKey, ToggleStateChoosesTheFrameAndHoveringChangesNothing)
{
    RelayModeButton key;
    setUpKey(key, 2, litSheet(), unlitSheet());
    key.setToggleState(true, juce::dontSendNotification);
    const auto on = render(key);
    // render draws at one pixel per unit. The point (3, 3) is outside the letter box, so it shows
    // which frame was chosen.
    EXPECT_TRUE(near(on.getPixelAt(3, 3), litFace, 3));

    key.setToggleState(false, juce::dontSendNotification);
    const auto off = render(key);
    EXPECT_TRUE(near(off.getPixelAt(3, 3), unlitFace, 3));

    // 65x57 is key C's size at one pixel per unit. In JUCE the two flags of paintButton are
    // highlighted and down, so this paints a hover without a press.
    juce::Image hovered(juce::Image::ARGB, 65, 57, true);
    {
        juce::Graphics g(hovered);
        key.paintButton(g, true, false);
    }
    EXPECT_EQ(countPixels(hovered, [&](juce::Colour) { return true; }), 65 * 57);
    // The key is still toggled off from the step above. A hovered paint must match the plain off
    // render exactly at these three points.
    for (auto [x, y] : {std::pair{3, 3}, {30, 28}, {60, 50}})
        EXPECT_EQ(hovered.getPixelAt(x, y), off.getPixelAt(x, y));
}

TEST(ModeKey, HoldingTheMouseDarkensTheFaceInsideASevenUnitInset)
{
    RelayModeButton key;
    setUpKey(key, 0, litSheet(), unlitSheet());
    key.setToggleState(true, juce::dontSendNotification);
    // Paints mode 0's 67x57 bounds at one pixel per unit, with no hover and only the down flag
    // varied between the two calls.
    const auto paintAt = [&](bool down)
    {
        juce::Image img(juce::Image::ARGB, 67, 57, true);
        juce::Graphics g(img);
        key.paintButton(g, false, down);
        return img;
    };
    const auto up = paintAt(false);
    const auto down = paintAt(true);
    // The pressed film is a very dark brown at 13% alpha laid over the lit face. The point (9, 9)
    // is inside the seven-unit inset; (4, 4) lies outside it and must not change.
    const auto expected = litFace.overlaidWith(juce::Colour(0xff140d04).withAlpha(0.13f));
    EXPECT_TRUE(near(down.getPixelAt(9, 9), expected, 2));
    EXPECT_TRUE(near(up.getPixelAt(9, 9), litFace, 2));
    EXPECT_EQ(down.getPixelAt(4, 4), up.getPixelAt(4, 4)); // outside the inset
}

//==============================================================================================
TEST(BypassKey, FramesAreCutPixelForPixelAndLettered)
{
    RelayBypassButton key;
    key.litSheet = litSheet();
    key.unlitSheet = unlitSheet();
    key.rebuildFrames();
    // 324x268 is the 81x67 place on the sheets at 4 pixels per unit.
    ASSERT_EQ(key.onFrame.getWidth(), 324);
    ASSERT_EQ(key.onFrame.getHeight(), 268);
    const juce::Rectangle<int> legendBox{16, 18, 52, 34};
    EXPECT_TRUE(faceOutsideTextIs(key.onFrame, legendBox, bypassLitFace));
    EXPECT_TRUE(faceOutsideTextIs(key.offFrame, legendBox, bypassUnlitFace));
    // The "ON" ink is dark brown on the lit face and the "OFF" ink is a pale tan on the dark face.
    EXPECT_GT(countNear(key.onFrame, juce::Colour(0xff543711), 4), 200);
    EXPECT_GT(countNear(key.offFrame, juce::Colour(0xffb5a17b), 4), 200);
    // "OFF" has more ink than "ON".
    EXPECT_GT(countNear(key.offFrame, juce::Colour(0xffb5a17b), 40),
              countNear(key.onFrame, juce::Colour(0xff543711), 40));
}

TEST(BypassKey, ShowsOnWhileProcessingAndOffWhileBypassed)
{
    RelayBypassButton key;
    key.litSheet = litSheet();
    key.unlitSheet = unlitSheet();
    key.rebuildFrames();
    // These bounds match the place the frames were cut from on both sheets.
    key.setBounds(134, 410, 81, 67);

    // A toggle state of false means processing and shows the lit face with "ON". True means
    // bypassed and shows the dark face with "OFF". At one pixel per unit there is less ink, hence
    // the looser tolerance and the lower count.
    key.setToggleState(false, juce::dontSendNotification);
    auto img = render(key);
    EXPECT_TRUE(near(img.getPixelAt(3, 3), bypassLitFace, 3));
    EXPECT_GT(countNear(img, juce::Colour(0xff543711), 30), 20);

    key.setToggleState(true, juce::dontSendNotification);
    img = render(key);
    EXPECT_TRUE(near(img.getPixelAt(3, 3), bypassUnlitFace, 3));
    EXPECT_GT(countNear(img, juce::Colour(0xffb5a17b), 30), 20);
}

TEST(BypassKey, ClickingTogglesTheState)
{
    RelayBypassButton key;
    // The key starts off, and each click flips the state.
    EXPECT_FALSE(key.getToggleState());
    key.triggerClick();
    // JUCE's triggerClick delivers the click through the message queue, so the dispatch loop runs
    // for 20 ms before the state is read.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    EXPECT_TRUE(key.getToggleState());
    key.triggerClick();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
    EXPECT_FALSE(key.getToggleState());
}

TEST(BypassKey, MissingSheetsGiveAmberOnAndCharcoalOff)
{
    // No sheets are set and rebuildFrames is never called, yet both frames must already exist.
    // Construction alone has to produce faces and legends.
    RelayBypassButton key; // no sheets
    // The point (40, 8) units is near the top centre of the 81-unit key, above the legend box.
    EXPECT_TRUE(near(key.onFrame.getPixelAt(4 * 40, 4 * 8), juce::Colour(0xffffedb3), 20));
    EXPECT_TRUE(near(key.offFrame.getPixelAt(4 * 40, 4 * 8), juce::Colour(0xff26292c), 12));
    EXPECT_GT(countNear(key.onFrame, juce::Colour(0xff543711), 4), 200);
    EXPECT_GT(countNear(key.offFrame, juce::Colour(0xffb5a17b), 4), 200);
}
