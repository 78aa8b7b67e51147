// The smaller artwork sets: each is the area average of the committed art it is made from, at
// the size the editor expects, so the contracts the full art meets hold for them too.
#include <BinaryData.h>
#include <TonicArtSets.h>

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <cstdlib>
#include <vector>

namespace
{
juce::Image decode(const char* data, int size)
{
    return juce::ImageFileFormat::loadFrom(data, static_cast<size_t>(size));
}

struct SetCase
{
    const char* resource;
    const char* data;
    int size;
    std::vector<int> densities;
};
} // namespace

TEST(ArtSets, EverySetIsTheAreaAverageOfItsArt)
{
    const SetCase cases[] = {
        {"VaultPlate4x_png", TonicAssets::VaultPlate4x_png, TonicAssets::VaultPlate4x_pngSize, {2, 1}},
        {"VaultAmountBody_png", TonicAssets::VaultAmountBody_png, TonicAssets::VaultAmountBody_pngSize, {2}},
        {"VaultOutputBody_png", TonicAssets::VaultOutputBody_png, TonicAssets::VaultOutputBody_pngSize, {2}},
    };
    for (const auto& c : cases)
    {
        const auto full = decode(c.data, c.size);
        ASSERT_TRUE(full.isValid()) << c.resource;
        const juce::Image::BitmapData src(full, juce::Image::BitmapData::readOnly);
        for (int density : c.densities)
        {
            const int factor = 4 / density;
            const auto set = TonicArtSets::find(c.resource, density);
            ASSERT_NE(set.data, nullptr) << c.resource << " " << density;
            const auto reduced = decode(set.data, set.size);
            ASSERT_TRUE(reduced.isValid()) << c.resource << " " << density;
            EXPECT_EQ(reduced.getWidth(), (full.getWidth() + factor - 1) / factor);
            EXPECT_EQ(reduced.getHeight(), (full.getHeight() + factor - 1) / factor);
            EXPECT_EQ(reduced.hasAlphaChannel(), full.hasAlphaChannel());

            // Every pixel of a sparse grid against the mean of its square of the art, in the
            // framework's premultiplied values (so colours count by their opacity).
            const juce::Image::BitmapData dst(reduced, juce::Image::BitmapData::readOnly);
            int worst = 0;
            for (int y = 0; y + 1 < reduced.getHeight(); y += 5)
                for (int x = 0; x + 1 < reduced.getWidth(); x += 3)
                {
                    int sum[4] = {0, 0, 0, 0};
                    for (int dy = 0; dy < factor; ++dy)
                        for (int dx = 0; dx < factor; ++dx)
                        {
                            const auto p =
                                src.getPixelColour(x * factor + dx, y * factor + dy).getPixelARGB();
                            sum[0] += p.getRed();
                            sum[1] += p.getGreen();
                            sum[2] += p.getBlue();
                            sum[3] += p.getAlpha();
                        }
                    const auto q = dst.getPixelColour(x, y).getPixelARGB();
                    const int got[4] = {q.getRed(), q.getGreen(), q.getBlue(), q.getAlpha()};
                    for (int k = 0; k < 4; ++k)
                        worst = std::max(worst, std::abs(got[k] - sum[k] / (factor * factor)));
                }
            // Rounding of the average and of premultiplication: a level or two, never more.
            EXPECT_LE(worst, 2) << c.resource << " at " << density << " pixels per unit";
        }
    }
}

TEST(ArtSets, OnlyTheReducedImagesAndDensitiesExist)
{
    EXPECT_EQ(TonicArtSets::find("VaultPlate4x_png", 4).data, nullptr);
    EXPECT_EQ(TonicArtSets::find("VaultPlate4x_png", 3).data, nullptr);
    EXPECT_EQ(TonicArtSets::find("VaultReference4x_png", 1).data, nullptr);
    EXPECT_EQ(TonicArtSets::find("VaultAmountBody_png", 1).data, nullptr); // knobs cut at 2 or more
    EXPECT_EQ(TonicArtSets::find("VaultPlate4x.png", 1).data, nullptr);
    EXPECT_EQ(TonicArtSets::find(nullptr, 1).data, nullptr);
    EXPECT_EQ(TonicArtSets::find("", 2).size, 0);
}
