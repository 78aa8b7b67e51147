// The panel: the Output mount edit touches only its own patch of the plate, the feathered crops,
// and the gold logo made from the wordmark.

#include "editor/RelayPanel.h"
#include "EditorTestSupport.h"
#include "editor/VaultResources.h"

#include <gtest/gtest.h>

using namespace editortest;
using ui::RelayPanel;
using ui::VaultLogoArtwork;

TEST(PanelMount, CropsAreFeatheredTowardsTheirEdges)
{
    const auto plate = paintedSheet(juce::Colours::white, {});
    const auto frame = RelayPanel::mountCrop(plate, {648.0f, 382.0f, 104.0f, 100.0f});
    ASSERT_EQ(frame.getWidth(), 416);
    ASSERT_EQ(frame.getHeight(), 400);
    EXPECT_EQ(frame.getPixelAt(0, 200).getAlpha(), 0);
    EXPECT_EQ(frame.getPixelAt(208, 399).getAlpha(), 0);
    EXPECT_NEAR(frame.getPixelAt(11, 200).getFloatAlpha(), 11.0f / 12.0f, 0.01f);
    EXPECT_NEAR(frame.getPixelAt(208, 6).getFloatAlpha(), 6.0f / 12.0f, 0.01f);
    EXPECT_EQ(frame.getPixelAt(12, 200).getAlpha(), 255);
    EXPECT_EQ(frame.getPixelAt(208, 200).getAlpha(), 255);
}

TEST(PanelMount, ThePatchIsStretchedToTheMountSize)
{
    // A patch area with a stripe at its right edge: after stretching 84 -> 104 units the stripe
    // lands at the right edge of the frame.
    const auto plate = paintedSheet(juce::Colours::white, {{{838, 382, 4, 100}, juce::Colours::red}});
    const auto frame = RelayPanel::mountCrop(plate, {758.0f, 382.0f, 84.0f, 100.0f});
    const int stripeStart = juce::roundToInt(4.0f * 80.0f * 104.0f / 84.0f);
    EXPECT_GT(frame.getPixelAt(stripeStart + 4, 200).getRed(), 200);
    EXPECT_LT(frame.getPixelAt(stripeStart + 4, 200).getGreen(), 40);
    EXPECT_GT(frame.getPixelAt(stripeStart - 8, 200).getGreen(), 200);
}

TEST(Logo, MaskTurnsDarknessIntoOpacity)
{
    EXPECT_FLOAT_EQ(VaultLogoArtwork::maskAlpha(0, 0, 0), 1.0f);
    EXPECT_FLOAT_EQ(VaultLogoArtwork::maskAlpha(255, 255, 255), 0.0f);
    // Means either side of mid-grey bracket the 0.5218 of a 127.5 mean.
    EXPECT_NEAR(VaultLogoArtwork::maskAlpha(255, 0, 127), 0.5225f, 1e-4f); // mean 127.33
    EXPECT_NEAR(VaultLogoArtwork::maskAlpha(255, 0, 128), 0.5212f, 1e-4f); // mean 127.67
    EXPECT_FLOAT_EQ(VaultLogoArtwork::maskAlpha(10, 10, 12), 1.0f);        // mean 10.67 is still opaque
    EXPECT_LT(VaultLogoArtwork::maskAlpha(11, 11, 11), 1.0f);
}

TEST(Logo, LetteringFromTheWordmarkRowsIsPaintedInGold)
{
    // A light wordmark with one black block inside rows 225..401 and one outside them.
    juce::Image wordmark(juce::Image::RGB, 1200, 628, false);
    {
        juce::Graphics g(wordmark);
        g.fillAll(juce::Colours::white);
        g.setColour(juce::Colours::black);
        g.fillRect(100, 250, 200, 120); // inside the used rows
        g.fillRect(700, 50, 200, 100);  // above them: ignored
    }
    const auto logo = VaultLogoArtwork::build(wordmark);
    ASSERT_EQ(logo.getWidth(), 740);
    ASSERT_EQ(logo.getHeight(), 116);

    // The mask is scaled by 740/1200 and centred vertically (3.425 pixels from the top).
    const float s = 740.0f / 1200.0f;
    const auto inBlock =
        logo.getPixelAt(juce::roundToInt(200 * s), juce::roundToInt(3.425f + (310 - 225) * s));
    EXPECT_EQ(inBlock.getAlpha(), 255);
    EXPECT_GT(inBlock.getRed(), inBlock.getBlue()); // gold, not white
    EXPECT_GT(inBlock.getRed(), 150);
    EXPECT_EQ(logo.getPixelAt(juce::roundToInt(800 * s), 40).getAlpha(), 0);
    EXPECT_EQ(logo.getPixelAt(juce::roundToInt(600 * s), 60).getAlpha(), 0);

    // The ramp runs pale at the top to deep gold at the bottom.
    juce::Image full(juce::Image::RGB, 1200, 628, false);
    full.clear(full.getBounds(), juce::Colours::black);
    const auto ramp = VaultLogoArtwork::build(full);
    const auto top = ramp.getPixelAt(370, 5);
    const auto bottom = ramp.getPixelAt(370, 111);
    EXPECT_GT(top.getBrightness(), bottom.getBrightness());
    EXPECT_TRUE(near(bottom, juce::Colour(0xFFB4813B), 12));
}

TEST(Logo, MissingWordmarkGivesANullLogo)
{
    EXPECT_FALSE(VaultLogoArtwork::build(juce::Image()).isValid());
}

TEST(Logo, IsBuiltOnceAndSharedByEveryPanel)
{
    RelayPanel a;
    RelayPanel b;
    EXPECT_EQ(a.logo, b.logo);
    EXPECT_EQ(a.logo, &VaultLogoArtwork::getArtwork());
}

TEST(Panel, IsOpaqueClickThroughAndDrawsThePlateStretched)
{
    RelayPanel panel;
    EXPECT_TRUE(panel.isOpaque());
    bool self = true, children = true;
    panel.getInterceptsMouseClicks(self, children);
    EXPECT_FALSE(self);
    EXPECT_FALSE(children);
    panel.plate = paintedSheet(juce::Colour(0xff203040), {{{0, 0, 10, 10}, juce::Colours::red}});
    panel.logo = nullptr;
    panel.setBounds(0, 0, 880, 550);
    const auto img = render(panel, 0.5f);
    EXPECT_TRUE(near(img.getPixelAt(2, 2), juce::Colours::red, 3));
    EXPECT_TRUE(near(img.getPixelAt(300, 200), juce::Colour(0xff203040), 3));
}

//==============================================================================================
namespace
{
// Pixels of a and b that differ, outside `except` (pixel rectangle), sampled every `step`.
int differencesOutside(const juce::Image& a, const juce::Image& b, juce::Rectangle<int> except, int step)
{
    const juce::Image::BitmapData da(a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData db(b, juce::Image::BitmapData::readOnly);
    int n = 0;
    for (int y = 0; y < a.getHeight(); y += step)
        for (int x = 0; x < a.getWidth(); x += step)
            if (!except.contains(x, y) && da.getPixelColour(x, y) != db.getPixelColour(x, y))
                ++n;
    return n;
}
} // namespace

TEST(PanelPlate, TheMountEditStaysInsideItsPatchAndLeavesTheSharedDecodeAlone)
{
    const auto asset = ui::vault::loadImage(ui::vault::Asset::plate);
    ASSERT_TRUE(asset.isValid());
    const auto pristine = asset.createCopy();

    RelayPanel panel;
    ASSERT_EQ(panel.plate.getWidth(), 3520);
    ASSERT_EQ(panel.plate.getHeight(), 2200);
    EXPECT_NE(panel.plate, asset); // a copy of its own

    const juce::Rectangle<int> patch{2592, 1528, 416, 400};
    EXPECT_EQ(differencesOutside(panel.plate, pristine, patch, 3), 0);
    EXPECT_GT(differencesOutside(panel.plate, pristine, {}, 1) -
                  differencesOutside(panel.plate, pristine, patch, 1),
              1000); // the mount really was redrawn
    EXPECT_EQ(differencesOutside(asset, pristine, {}, 2), 0);

    // Every panel makes the same edit.
    RelayPanel second;
    EXPECT_EQ(differencesOutside(panel.plate, second.plate, {}, 2), 0);
}

TEST(PanelPlate, EverySetGetsTheSameMountEditAtItsOwnDensity)
{
    RelayPanel full;
    const juce::Image::BitmapData big(full.plate, juce::Image::BitmapData::readOnly);
    for (int density : {2, 1})
    {
        const auto asset = ui::vault::loadImage(ui::vault::Asset::plate, density);
        ASSERT_TRUE(asset.isValid());
        RelayPanel panel{density};
        EXPECT_EQ(panel.getDensity(), density);
        ASSERT_EQ(panel.plate.getWidth(), 880 * density);
        ASSERT_EQ(panel.plate.getHeight(), 550 * density);

        // Only the mount's patch changes...
        const juce::Rectangle<int> patch{648 * density, 382 * density, 104 * density, 100 * density};
        EXPECT_EQ(differencesOutside(panel.plate, asset, patch, 1), 0) << density;
        EXPECT_GT(differencesOutside(panel.plate, asset, {}, 1), 100 * density * density) << density;

        // ...and inside it the smaller plate shows what the full one shows, averaged: the mount
        // shrunk about the same centre, the patch with the same soft edge.
        const int f = 4 / density;
        const juce::Image::BitmapData small(panel.plate, juce::Image::BitmapData::readOnly);
        double totalDiff = 0.0;
        int n = 0;
        for (int y = patch.getY(); y < patch.getBottom(); ++y)
            for (int x = patch.getX(); x < patch.getRight(); ++x)
            {
                int sum = 0;
                for (int dy = 0; dy < f; ++dy)
                    for (int dx = 0; dx < f; ++dx)
                        sum += big.getPixelColour(x * f + dx, y * f + dy).getBrightness() * 255.0f;
                totalDiff += std::abs(small.getPixelColour(x, y).getBrightness() * 255.0f -
                                      (float)sum / (float)(f * f));
                ++n;
            }
        EXPECT_LT(totalDiff / n, 3.0) << "mean brightness difference in the mount at " << density;
    }
}

TEST(PanelPlate, MissingPlateLeavesNothingToEditAndPaintsOpaque)
{
    ui::vault::ScopedMissingAssets missing{ui::vault::Asset::plate};
    RelayPanel panel;
    EXPECT_FALSE(panel.plate.isValid());
    panel.setBounds(0, 0, 880, 550);
    const auto img = render(panel, 0.5f);
    EXPECT_EQ(img.getPixelAt(10, 200).getAlpha(), 255);
}
