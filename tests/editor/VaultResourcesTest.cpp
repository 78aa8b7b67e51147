// The artwork door: the direct PNG decoder gives the framework's pixels, every editor image
// decodes, identical files share a decode, and missing assets come back invalid.

#include "editor/VaultResources.h"
#include "EditorTestSupport.h"
#include "editor/VaultPng.h"

#include <gtest/gtest.h>

using namespace ui::vault;

namespace
{
// Byte-for-byte comparison of two images' pixels, as the framework stores them.
bool samePixels(const juce::Image& a, const juce::Image& b)
{
    if (a.getFormat() != b.getFormat() || a.getBounds() != b.getBounds())
        return false;
    const juce::Image::BitmapData da(a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData db(b, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < a.getHeight(); ++y)
        if (std::memcmp(da.getLinePointer(y), db.getLinePointer(y),
                        (size_t)(a.getWidth() * da.pixelStride)) != 0)
            return false;
    return true;
}

juce::MemoryBlock png(const juce::Image& image)
{
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream(image, out);
    return out.getMemoryBlock();
}
} // namespace

TEST(DirectPng, GivesTheFrameworksPixelsForEveryEditorImage)
{
    if (!hasDirectPngDecoder())
        GTEST_SKIP() << "this build decodes with the framework's loader only";
    for (auto asset : {Asset::plate, Asset::reference, Asset::keyFacesLit, Asset::keyFacesUnlit,
                       Asset::amountBody, Asset::outputBody, Asset::logoSource})
    {
        const auto bytes = bytesOf(asset);
        ASSERT_NE(bytes.data, nullptr);
        const auto mine = decodePngDirect(bytes.data, (size_t)bytes.size);
        const auto theirs = juce::ImageFileFormat::loadFrom(bytes.data, (size_t)bytes.size);
        ASSERT_TRUE(mine.isValid());
        EXPECT_TRUE(samePixels(mine, theirs)) << (int)asset;
    }
}

TEST(DirectPng, TranslucentAndOpaqueImagesMatchTheFrameworksLoader)
{
    if (!hasDirectPngDecoder())
        GTEST_SKIP() << "this build decodes with the framework's loader only";
    juce::Image translucent(juce::Image::ARGB, 37, 21, true);
    {
        juce::Graphics g(translucent);
        g.setGradientFill(juce::ColourGradient(juce::Colours::red.withAlpha(0.2f), 0, 0,
                                               juce::Colours::cyan.withAlpha(0.9f), 37, 21, false));
        g.fillEllipse(2, 2, 30, 17);
    }
    const auto opaque = editortest::codedSheet(53, 29);
    for (const auto& source : {translucent, opaque})
    {
        const auto data = png(source);
        const auto mine = decodePngDirect(data.getData(), data.getSize());
        const auto theirs = juce::ImageFileFormat::loadFrom(data.getData(), data.getSize());
        ASSERT_TRUE(mine.isValid());
        EXPECT_EQ(mine.hasAlphaChannel(), source.hasAlphaChannel());
        EXPECT_TRUE(samePixels(mine, theirs));
    }
}

TEST(DirectPng, RejectsWhatIsNotAWholePng)
{
    const char junk[] = "not a png at all";
    EXPECT_FALSE(decodePngDirect(junk, sizeof(junk)).isValid());
    EXPECT_FALSE(decodePngDirect(nullptr, 100).isValid());

    const auto data = png(editortest::codedSheet(40, 40));
    EXPECT_FALSE(decodePngDirect(data.getData(), data.getSize() / 2).isValid()); // truncated
    EXPECT_FALSE(decodePngDirect(data.getData(), 8).isValid());
}

TEST(Vault, EditorImagesDecodeAtTheirSizesAndAreSharedBetweenLoads)
{
    preloadEditorImages();
    std::vector<Bytes> seen;
    struct Case
    {
        Asset asset;
        int w, h;
    };
    for (const auto& c : {Case{Asset::plate, 3520, 2200}, Case{Asset::reference, 3520, 2200},
                          Case{Asset::keyFacesLit, 3520, 2200}, Case{Asset::keyFacesUnlit, 3520, 2200},
                          Case{Asset::amountBody, 1254, 1254}, Case{Asset::outputBody, 1254, 1254},
                          Case{Asset::logoSource, 1200, 628}})
    {
        const auto a = loadImage(c.asset);
        ASSERT_TRUE(a.isValid()) << (int)c.asset;
        EXPECT_EQ(a.getWidth(), c.w);
        EXPECT_EQ(a.getHeight(), c.h);
        EXPECT_EQ(loadImage(c.asset), a); // the same decoded image, not a second decode
        // The framework's image cache hands out the same decode for the same bytes (a file that
        // repeats another's is entered once, under the first).
        const auto bytes = bytesOf(c.asset);
        const bool repeats = std::any_of(seen.begin(), seen.end(),
                                         [&](Bytes b) {
                                             return b.size == bytes.size &&
                                                    std::memcmp(b.data, bytes.data, (size_t)b.size) == 0;
                                         });
        if (!repeats)
            EXPECT_EQ(juce::ImageCache::getFromMemory(bytes.data, bytes.size), a) << (int)c.asset;
        seen.push_back(bytes);
    }
    EXPECT_TRUE(loadImage(Asset::amountBody).hasAlphaChannel());
    EXPECT_FALSE(loadImage(Asset::plate).hasAlphaChannel());
}

TEST(Vault, MissingAssetsComeBackInvalidAndReturnAfterwards)
{
    {
        ScopedMissingAssets missing{Asset::plate, Asset::editorFont};
        EXPECT_FALSE(loadImage(Asset::plate).isValid());
        EXPECT_EQ(loadTypeface(), nullptr);
        EXPECT_TRUE(loadImage(Asset::reference).isValid());
    }
    EXPECT_TRUE(loadImage(Asset::plate).isValid());
    EXPECT_NE(loadTypeface(), nullptr);
    EXPECT_EQ(loadTypeface(), loadTypeface());
}
