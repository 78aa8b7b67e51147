// The drawing helpers: crops from full-panel renders, the procedural key, bloom text, the font.

#include "editor/RelayDrawing.h"
#include "EditorTestSupport.h"

#include <gtest/gtest.h>

using namespace editortest;
using ui::relay::cropButton;

TEST(CropButton, FullEditorAreaCopiesTheRenderPixelForPixel)
{
    const auto sheet = codedSheet();
    // The frame comes back at four times the requested size, so 880 by 550 units gives 3520 by
    // 2200 pixels, the same size as the sheet, which is why a pixel-for-pixel copy can be
    // expected.
    const auto frame = cropButton(sheet, {0.0f, 0.0f, 880.0f, 550.0f}, 880, 550);
    ASSERT_EQ(frame.getWidth(), 3520);
    ASSERT_EQ(frame.getHeight(), 2200);

    const juce::Image::BitmapData a(sheet, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData b(frame, juce::Image::BitmapData::readOnly);
    int mismatches = 0;
    // Sampling every seventh row and third column keeps the loop cheap while still spreading the
    // check over the whole image.
    for (int y = 0; y < 2200; y += 7)
        for (int x = 0; x < 3520; x += 3)
            if (a.getPixelColour(x, y) != b.getPixelColour(x, y))
                ++mismatches;
    EXPECT_EQ(mismatches, 0);
}

TEST(CropButton, KeyAreaAtFullResolutionIsAnExactCopyOfThatPartOfTheSheet)
{
    const auto sheet = codedSheet();
    // At four pixels per unit, frame pixel (x, y) should equal sheet pixel (134 * 4 + x, 410 * 4 +
    // y), the mapping checked below.
    const auto frame = cropButton(sheet, {134.0f, 410.0f, 81.0f, 67.0f}, 81, 67);
    ASSERT_EQ(frame.getWidth(), 324);
    ASSERT_EQ(frame.getHeight(), 268);
    const juce::Image::BitmapData a(sheet, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData b(frame, juce::Image::BitmapData::readOnly);
    // The four corners catch an off-by-one at either edge, and the centre and an off-centre point
    // catch a wrong offset.
    for (auto [x, y] : {std::pair{0, 0}, {323, 0}, {0, 267}, {323, 267}, {161, 133}, {17, 250}})
        EXPECT_EQ(b.getPixelColour(x, y), a.getPixelColour(134 * 4 + x, 410 * 4 + y)) << x << "," << y;
}

TEST(CropButton, InvalidSourceGivesATransparentFrameOfTheRequestedSize)
{
    // Sizes include 1 by 1, so the fallback frame must still be four times the requested size even
    // at the smallest extent.
    for (auto [w, h] : {std::pair{81, 67}, {65, 57}, {1, 1}, {104, 100}})
    {
        // A default-constructed juce::Image is invalid, which drives the fallback path, and the
        // area passed is then irrelevant.
        const auto frame = cropButton(juce::Image(), {10.0f, 10.0f, 50.0f, 50.0f}, w, h);
        ASSERT_TRUE(frame.isValid());
        EXPECT_EQ(frame.getWidth(), 4 * w);
        EXPECT_EQ(frame.getHeight(), 4 * h);
        EXPECT_EQ(countPixels(frame, [](juce::Colour c) { return c.getAlpha() != 0; }), 0);
    }
}

TEST(CropButton, WiderAreaIsSqueezedHorizontallyOnlyIntoANarrowerFrame)
{
    // Vertical stripes every 4 units and a horizontal band let us measure both scales.
    juce::Image sheet(juce::Image::RGB, 3520, 2200, true);
    {
        juce::Graphics g(sheet);
        g.fillAll(juce::Colours::black);
        g.setColour(juce::Colours::white);
        // The stripe covers sheet pixels 1312 to 1315, which are units 33 to 34 from the area's
        // left edge at 295.
        g.fillRect(4 * (295 + 33), 0, 4 * 1, 2200); // a stripe 33 units into key A's place
        g.setColour(juce::Colours::red);
        g.fillRect(0, 4 * (422 + 20), 3520, 4 * 1); // a band 20 units down
    }
    // The 67-unit-wide area goes into a 65-unit frame while the heights stay equal at 57, so only
    // the horizontal scale changes, to 4 * 65 / 67 pixels per unit.
    const auto frame = cropButton(sheet, {295.0f, 422.0f, 67.0f, 57.0f}, 65, 57);
    ASSERT_EQ(frame.getWidth(), 260);
    ASSERT_EQ(frame.getHeight(), 228);

    // The stripe's centre lands at 33.5 * 65 / 67 units; the band stays at 20..21 units.
    const juce::Image::BitmapData d(frame, juce::Image::BitmapData::readOnly);
    double sum = 0, n = 0;
    // A brightness-weighted mean of the column index along row 10 finds the stripe's centre even
    // when resampling blurs it across pixels.
    for (int x = 0; x < 260; ++x)
    {
        const float white = d.getPixelColour(x, 10).getBrightness();
        sum += white * x;
        n += white;
    }
    // Adding 0.5 turns the mean index into a pixel-centre position; the expected value works out
    // to 4 * 32.5 = 130 pixels, with 0.6 pixels of slack.
    const double stripeCentrePx = sum / n + 0.5;
    EXPECT_NEAR(stripeCentrePx, 4.0 * 33.5 * 65.0 / 67.0, 0.6);

    // The band should occupy rows 80 to 83 unchanged, so row 82 is inside it and rows 77 and 86
    // fall just outside.
    EXPECT_GT(d.getPixelColour(5, 4 * 20 + 2).getRed(), 200);
    EXPECT_LT(d.getPixelColour(5, 4 * 20 - 3).getRed(), 30);
    EXPECT_LT(d.getPixelColour(5, 4 * 21 + 2).getRed(), 30);
}

TEST(CropButton, AreaReachingBeyondTheRenderLeavesTheRestTransparent)
{
    const auto sheet = codedSheet();
    // The area runs from 860 to 900 units but the render ends at 880, so only the first 80 frame
    // pixels have a source.
    const auto frame = cropButton(sheet, {860.0f, 0.0f, 40.0f, 40.0f}, 40, 40);
    const juce::Image::BitmapData d(frame, juce::Image::BitmapData::readOnly);
    // Pixel 150 is 37.5 units in, which is 897.5 units, past the render's edge.
    EXPECT_EQ(d.getPixelColour(10, 10).getAlpha(), 255); // inside the render
    EXPECT_EQ(d.getPixelColour(150, 10).getAlpha(), 0);  // beyond its right edge
}

//==============================================================================================
namespace
{
// The key is drawn into a transparent image larger than the test rectangles, so any paint outside
// them shows up as nonzero alpha.
juce::Image fallbackKey(juce::Rectangle<float> r, bool lit, int w = 100, int h = 100)
{
    juce::Image img(juce::Image::ARGB, w, h, true);
    juce::Graphics g(img);
    ui::relay::drawFallbackKey(g, r, lit);
    return img;
}
} // namespace

TEST(FallbackKey, LitFaceIsAmberAndUnlitFaceIsCharcoal)
{
    const auto lit = fallbackKey({0, 0, 80, 60}, true);
    const auto unlit = fallbackKey({0, 0, 80, 60}, false);
    // Near the face's top and bottom, centre column.
    EXPECT_TRUE(near(lit.getPixelAt(40, 8), juce::Colour(0xffffedb3), 12));
    EXPECT_TRUE(near(lit.getPixelAt(40, 52), juce::Colour(0xffd59b38), 12));
    EXPECT_TRUE(near(unlit.getPixelAt(40, 8), juce::Colour(0xff26292c), 8));
    EXPECT_TRUE(near(unlit.getPixelAt(40, 52), juce::Colour(0xff141618), 8));
    // Body between rim and face; nothing outside the body.
    EXPECT_TRUE(near(lit.getPixelAt(40, 2), juce::Colour(0xff0a0907), 4));
    // Column 85 is past the 80-wide rectangle, and the top-left corner pixel is outside the body's
    // outline, so both must stay empty.
    EXPECT_EQ(lit.getPixelAt(85, 30).getAlpha(), 0);
    EXPECT_EQ(lit.getPixelAt(0, 0).getAlpha(), 0);
}

TEST(FallbackKey, TinyRectanglesDrawNoFaceOrNoBodyAndNeverBleed)
{
    struct Case
    {
        juce::Rectangle<float> r;
        bool expectBody;
        bool expectFace;
    };
    // A 13-wide key keeps its body but is too narrow for a face, a 1.5-wide one and an empty one
    // draw nothing, and 30 by 30 draws both.
    for (const auto& c : {Case{{10, 10, 13, 40}, true, false}, Case{{10, 10, 1.5f, 40}, false, false},
                          Case{{10, 10, 0, 0}, false, false}, Case{{10, 10, 30, 30}, true, true}})
    {
        for (bool lit : {true, false})
        {
            const auto img = fallbackKey(c.r, lit);
            const auto faceTop = juce::Colour(lit ? 0xffffedb3 : 0xff26292c);
            const int painted = countPixels(img, [](juce::Colour p) { return p.getAlpha() > 0; });
            EXPECT_EQ(painted > 0, c.expectBody) << c.r.toString();
            // Where a face is drawn, its top shows 7.5 units below the rectangle's top.
            const auto probe = img.getPixelAt((int)c.r.getCentreX(), (int)c.r.getY() + 7);
            EXPECT_EQ(near(probe, faceTop, 20), c.expectFace) << c.r.toString();
            // Nothing lands outside the rectangle.
            const auto outside = c.r.getSmallestIntegerContainer().expanded(1);
            int stray = 0;
            for (int y = 0; y < 100; ++y)
                for (int x = 0; x < 100; ++x)
                    if (!outside.contains(x, y) && img.getPixelAt(x, y).getAlpha() > 0)
                        ++stray;
            EXPECT_EQ(stray, 0);
        }
    }
}

//==============================================================================================
TEST(BloomText, BloomAddsAFaintHaloAroundTheGlyphsWhateverTheColourAlpha)
{
    // A null typeface falls back to the default one, as the ReadoutFont test below checks.
    const auto font = ui::relay::readoutFont(nullptr, 30.0f);
    const auto draw = [&](bool bloom, juce::Colour colour)
    {
        juce::Image img(juce::Image::ARGB, 200, 60, true);
        juce::Graphics g(img);
        ui::relay::drawBloomText(g, "60%", {0, 0, 200, 60}, font, colour, bloom);
        return img;
    };

    const auto plain = draw(false, juce::Colour(0xffffd578));
    const auto bloomed = draw(true, juce::Colour(0xffffd578));
    const int plainCount = countPixels(plain, [](juce::Colour c) { return c.getAlpha() > 0; });
    const int bloomCount = countPixels(bloomed, [](juce::Colour c) { return c.getAlpha() > 0; });
    EXPECT_GT(plainCount, 100);
    // The halo must add at least 50 painted pixels beyond the plain glyphs.
    EXPECT_GT(bloomCount, plainCount + 50); // the halo reaches beyond the glyphs

    // Halo pixels (painted only with bloom) stay faint: at most the two stroke alphas combined.
    const juce::Image::BitmapData p(plain, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData b(bloomed, juce::Image::BitmapData::readOnly);
    int haloPixels = 0;
    float maxHaloAlpha = 0.0f;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 200; ++x)
            if (p.getPixelColour(x, y).getAlpha() == 0 && b.getPixelColour(x, y).getAlpha() > 0)
            {
                ++haloPixels;
                maxHaloAlpha = std::max(maxHaloAlpha, b.getPixelColour(x, y).getFloatAlpha());
            }
    EXPECT_GT(haloPixels, 0);
    // The extra 0.01 covers rounding from 8-bit alpha storage.
    EXPECT_LE(maxHaloAlpha, 0.055f + 0.1f + 0.01f);

    // A half-transparent colour keeps the same halo alphas: the strokes replace the alpha.
    const auto halfBloomed = draw(true, juce::Colour(0xffffd578).withAlpha(0.5f));
    const juce::Image::BitmapData h(halfBloomed, juce::Image::BitmapData::readOnly);
    float maxDiff = 0.0f;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 200; ++x)
            if (p.getPixelColour(x, y).getAlpha() == 0)
                maxDiff = std::max(maxDiff, std::abs(h.getPixelColour(x, y).getFloatAlpha() -
                                                     b.getPixelColour(x, y).getFloatAlpha()));
    EXPECT_LT(maxDiff, 0.02f);
}

TEST(BloomText, TextIsCentredInItsRectangle)
{
    juce::Image img(juce::Image::ARGB, 200, 60, true);
    {
        juce::Graphics g(img);
        // The target rectangle's centre is (100, 30), away from the image centre, so a draw that
        // ignores the rectangle's position would fail.
        ui::relay::drawBloomText(g, "OFF", {50, 10, 100, 40}, ui::relay::readoutFont(nullptr, 21.0f),
                                 juce::Colours::white, false);
    }
    double sx = 0, sy = 0, n = 0;
    for (int y = 0; y < 60; ++y)
        for (int x = 0; x < 200; ++x)
        {
            const float a = img.getPixelAt(x, y).getFloatAlpha();
            // Each pixel is weighted by its alpha at its centre, giving the ink's centroid to
            // compare with the rectangle's centre.
            sx += a * (x + 0.5);
            sy += a * (y + 0.5);
            n += a;
        }
    ASSERT_GT(n, 0.0);
    EXPECT_NEAR(sx / n, 100.0, 3.0);
    EXPECT_NEAR(sy / n, 30.0, 4.0);
}

TEST(ReadoutFont, NullTypefaceGivesTheDefaultTypefaceAtTheHeight)
{
    // Several heights, including one below the default, check that the height is passed through
    // exactly rather than clamped.
    for (float h : {22.0f, 36.0f, 14.0f})
    {
        const auto f = ui::relay::readoutFont(nullptr, h);
        EXPECT_FLOAT_EQ(f.getHeight(), h);
        // The name is compared with the name JUCE reports for its default sans-serif font.
        EXPECT_EQ(f.getTypefaceName(), juce::Font::getDefaultSansSerifFontName());
    }
}
