// The artwork door: the direct PNG decoder gives the framework's pixels, every editor image
// decodes, identical files share a decode, and missing assets come back invalid.

#include "editor/VaultResources.h"
#include "EditorTestSupport.h"
#include "editor/VaultPng.h"

#include <gtest/gtest.h>

#include <limits>

using namespace ui::vault;

namespace
{
// Byte-for-byte comparison of two images' pixels, as the framework stores them.
bool samePixels(const juce::Image& a, const juce::Image& b)
{
    // Format and bounds are checked first because the row loop uses a's width and stride for both
    // images; a mismatch returns false instead of reading past a narrower row.
    if (a.getFormat() != b.getFormat() || a.getBounds() != b.getBounds())
        return false;
    const juce::Image::BitmapData da(a, juce::Image::BitmapData::readOnly);
    const juce::Image::BitmapData db(b, juce::Image::BitmapData::readOnly);
    // Rows are compared one at a time over width times pixelStride bytes, so any padding at the
    // end of each line is never compared.
    for (int y = 0; y < a.getHeight(); ++y)
        if (std::memcmp(da.getLinePointer(y), db.getLinePointer(y),
                        (size_t)(a.getWidth() * da.pixelStride)) != 0)
            return false;
    return true;
}

// Encodes with the framework's own PNG writer, giving inputs the direct decoder must read the same
// way the framework's loader does.
juce::MemoryBlock png(const juce::Image& image)
{
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream(image, out);
    return out.getMemoryBlock();
}
} // namespace

// Each shipped editor image is decoded from its embedded bytes by both decoders and must match
// byte for byte; the asset's enum value is printed on failure.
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
    // A cleared ARGB sheet with a translucent gradient ellipse exercises the alpha path; the coded
    // opaque sheet exercises the path without alpha.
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
        // The direct decoder must keep an alpha channel exactly when the source had one, or
        // samePixels would fail on format alone.
        EXPECT_EQ(mine.hasAlphaChannel(), source.hasAlphaChannel());
        EXPECT_TRUE(samePixels(mine, theirs));
    }
}

// No decoder check here: rejection must hold whether or not the build has the direct decoder.
TEST(DirectPng, RejectsWhatIsNotAWholePng)
{
    const char junk[] = "not a png at all";
    // sizeof counts the terminating zero, so 17 bytes of text are offered.
    EXPECT_FALSE(decodePngDirect(junk, sizeof(junk)).isValid());
    // A null pointer with a non-zero size must give an invalid image, not a read.
    EXPECT_FALSE(decodePngDirect(nullptr, 100).isValid());

    const auto data = png(editortest::codedSheet(40, 40));
    EXPECT_FALSE(decodePngDirect(data.getData(), data.getSize() / 2).isValid()); // truncated
    // Eight bytes are only as long as the PNG signature, so no header chunk follows it.
    EXPECT_FALSE(decodePngDirect(data.getData(), 8).isValid());
}

TEST(StripPng, EveryEditorImageIsLaidOutInStripsThatDecodeToTheFrameworksPixels)
{
    if (!hasDirectPngDecoder())
        GTEST_SKIP() << "this build decodes with the framework's loader only";
    for (auto asset : {Asset::plate, Asset::reference, Asset::keyFacesLit, Asset::keyFacesUnlit,
                       Asset::amountBody, Asset::outputBody, Asset::logoSource})
    {
        const auto bytes = bytesOf(asset);
        PngStrips layout;
        ASSERT_TRUE(readPngStrips(bytes.data, (size_t)bytes.size, layout)) << (int)asset;
        // Every shipped editor image is laid out in strips of 64 rows.
        EXPECT_EQ(layout.rowsPerStrip, 64);
        auto image = makeStripTarget(layout);
        {
            // The writable bitmap stays open across every strip and is released at the block's
            // end, before the comparison reads the image.
            const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readWrite);
            // In reverse order: no strip depends on the one before it.
            for (int strip = layout.count(); --strip >= 0;)
                ASSERT_TRUE(decodePngStrip(layout, strip, pixels)) << (int)asset << " strip " << strip;
        }
        const auto theirs = juce::ImageFileFormat::loadFrom(bytes.data, (size_t)bytes.size);
        EXPECT_TRUE(samePixels(image, theirs)) << (int)asset;
    }
}

TEST(StripPng, OtherPngsAndDamagedStripsAreRefused)
{
    PngStrips layout;
    const auto plain = png(editortest::codedSheet(40, 40)); // the framework's writer: no strips
    // The framework's writer emits no strip layout, so readPngStrips refuses its output.
    EXPECT_FALSE(readPngStrips(plain.getData(), plain.getSize(), layout));
    const char junk[] = "not a png at all";
    EXPECT_FALSE(readPngStrips(junk, sizeof(junk), layout));
    if (!hasDirectPngDecoder())
        return;

    const auto bytes = bytesOf(Asset::logoSource);
    juce::MemoryBlock copy(bytes.data, (size_t)bytes.size);
    // Dropping the last 20 bytes must make the layout read fail.
    EXPECT_FALSE(readPngStrips(copy.getData(), copy.getSize() - 20, layout)); // cut short
    ASSERT_TRUE(readPngStrips(copy.getData(), copy.getSize(), layout));
    auto image = makeStripTarget(layout);
    const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readWrite);
    // Garbage in the middle of strip 3's data: that strip fails, the others still decode.
    auto* data = const_cast<unsigned char*>(layout.strips[3].first);
    // Bytes 10 to 59 of strip 3 are overwritten with i times 37, wrapped to a byte.
    for (size_t i = 10; i < 60; ++i)
        data[i] = (unsigned char)(i * 37);
    EXPECT_FALSE(decodePngStrip(layout, 3, pixels));
    // Strip 2 still decodes, so damage in one strip does not spread to its neighbours.
    EXPECT_TRUE(decodePngStrip(layout, 2, pixels));
    // An index equal to count() is one past the last strip and must be refused.
    EXPECT_FALSE(decodePngStrip(layout, layout.count(), pixels));
}

TEST(Vault, PartsReadAtOpeningAreDecodedFirstAndTheRestOnRequest)
{
    if (!hasDirectPngDecoder())
        GTEST_SKIP() << "this build decodes with the framework's loader only";
    const auto rows = rowsUsedByEditor(Asset::reference);
    // The bulbs the meter frames are cut from (segments 10 down to 2: units 43.2 to 309.9) and a
    // margin, well short of the whole render and of the whole meter area.
    EXPECT_LE(rows.getStart(), 43 * 4 - 2);
    // 310 times 4 plus 2 gives 1242 as the lowest allowed end row.
    EXPECT_GE(rows.getEnd(), 310 * 4 + 2);
    // The range must stay shorter than the 1296 rows that units 43 to 367 would span.
    EXPECT_LT(rows.getLength(), (367 - 43) * 4);
    // The plate is used whole, from row 0 to at least its 2200th row.
    EXPECT_EQ(rowsUsedByEditor(Asset::plate).getStart(), 0);
    EXPECT_GE(rowsUsedByEditor(Asset::plate).getEnd(), 2200);

    const auto bytes = bytesOf(Asset::reference);
    const auto whole = decodePngDirect(bytes.data, (size_t)bytes.size);
    // A partial load still returns a full-size image; only the requested rows are compared below,
    // and the asset then counts as decoded.
    const auto part = loadImageRows(Asset::reference, rows);
    ASSERT_TRUE(part.isValid());
    ASSERT_EQ(part.getBounds(), whole.getBounds());
    EXPECT_TRUE(isDecoded(Asset::reference));
    {
        const juce::Image::BitmapData a(part, juce::Image::BitmapData::readOnly);
        const juce::Image::BitmapData b(whole, juce::Image::BitmapData::readOnly);
        // Three bytes per pixel are compared, matching the reference image's opaque RGB rows.
        for (int y = rows.getStart(); y < rows.getEnd(); ++y)
            ASSERT_EQ(std::memcmp(a.getLinePointer(y), b.getLinePointer(y), (size_t)(3 * whole.getWidth())),
                      0)
                << y;
    }
    // Asking for all of it finishes the same image.
    const auto all = loadImage(Asset::reference);
    // Equality here means the same shared pixel data: the full load completes the partial image
    // rather than decoding a new one.
    EXPECT_EQ(all, part);
    EXPECT_TRUE(samePixels(all, whole));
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
        // A second load must hand back the same image, not a fresh decode.
        EXPECT_EQ(loadImage(c.asset), a); // the same decoded image, not a second decode
        // The framework's image cache hands out the same decode for the same bytes (a file that
        // repeats another's is entered once, under the first).
        const auto bytes = bytesOf(c.asset);
        // Bytes that repeat an earlier asset are entered in the image cache only under the first,
        // so the cache check is skipped for them.
        const bool repeats = std::any_of(seen.begin(), seen.end(),
                                         [&](Bytes b) {
                                             return b.size == bytes.size &&
                                                    std::memcmp(b.data, bytes.data, (size_t)b.size) == 0;
                                         });
        if (!repeats)
            EXPECT_EQ(juce::ImageCache::getFromMemory(bytes.data, bytes.size), a) << (int)c.asset;
        // Every asset's bytes are recorded, repeats included, for the later comparisons.
        seen.push_back(bytes);
    }
    // The knob body keeps its alpha channel while the plate decodes opaque.
    EXPECT_TRUE(loadImage(Asset::amountBody).hasAlphaChannel());
    EXPECT_FALSE(loadImage(Asset::plate).hasAlphaChannel());
}

TEST(Vault, AWindowGetsTheSmallestSetThatIsNotEnlarged)
{
    struct Case
    {
        float pixelsPerUnit;
        int density;
    };
    // densityFor picks the smallest of 1, 2 and 4 that is at least the pixels per unit: 1.01 gives
    // 2, 2.01 gives 4, 8 stays at 4, 0 gives 1, and NaN is expected to give 4.
    for (const auto& c :
         {Case{0.6f, 1}, Case{1.0f, 1}, Case{1.01f, 2}, Case{1.5f, 2}, Case{2.0f, 2}, Case{2.01f, 4},
          Case{4.0f, 4}, Case{8.0f, 4}, Case{0.0f, 1}, Case{std::numeric_limits<float>::quiet_NaN(), 4}})
        EXPECT_EQ(densityFor(c.pixelsPerUnit), c.density) << c.pixelsPerUnit;

    // Only the plate (at 1 and 2) and the knob bodies (at 2) come in smaller sets; the rest
    // always at full density.
    for (int density : {1, 2, 4})
        EXPECT_EQ(densityOf(Asset::plate, density), density);
    for (auto asset : {Asset::amountBody, Asset::outputBody})
    {
        EXPECT_EQ(densityOf(asset, 2), 2);
        // A knob body asked for at density 1 falls back to the full set.
        EXPECT_EQ(densityOf(asset, 1), fullDensity);
    }
    for (auto asset : {Asset::reference, Asset::keyFacesLit, Asset::keyFacesUnlit, Asset::logoSource})
        for (int density : {1, 2})
            EXPECT_EQ(densityOf(asset, density), fullDensity) << (int)asset;
    // Density 3 is not a set, so even the plate falls back to full density.
    EXPECT_EQ(densityOf(Asset::plate, 3), fullDensity);
}

TEST(Vault, SmallerSetsDecodeAtTheirSizesInStripsAndApart)
{
    struct Case
    {
        Asset asset;
        int density, w, h;
    };
    for (const auto& c : {Case{Asset::plate, 2, 1760, 1100}, Case{Asset::plate, 1, 880, 550},
                          Case{Asset::amountBody, 2, 627, 627}, Case{Asset::outputBody, 2, 627, 627}})
    {
        const auto image = loadImage(c.asset, c.density);
        ASSERT_TRUE(image.isValid()) << (int)c.asset << " " << c.density;
        EXPECT_EQ(image.getWidth(), c.w);
        EXPECT_EQ(image.getHeight(), c.h);
        // Only the plate set is opaque; the knob bodies keep alpha at density 2.
        EXPECT_EQ(image.hasAlphaChannel(), c.asset != Asset::plate);
        EXPECT_EQ(loadImage(c.asset, c.density), image); // kept: the same decode again
        // The smaller set is kept apart from the full-density decode of the same asset.
        EXPECT_NE(loadImage(c.asset), image);            // and apart from the full art's
        const auto bytes = bytesOf(c.asset, c.density);
        // Each smaller set has bytes of its own, not a view of the full set.
        EXPECT_NE(bytes.data, bytesOf(c.asset).data);
        EXPECT_TRUE(samePixels(image, juce::ImageFileFormat::loadFrom(bytes.data, (size_t)bytes.size)));
        if (hasDirectPngDecoder())
        {
            PngStrips layout;
            // Smaller sets are also laid out in strips when the direct decoder is built.
            EXPECT_TRUE(readPngStrips(bytes.data, (size_t)bytes.size, layout)) << (int)c.asset;
        }
    }
}

TEST(Vault, MissingAssetsComeBackInvalidAndReturnAfterwards)
{
    {
        // Plate and font are hidden only within this block; the checks after it show both return
        // once the guard goes.
        ScopedMissingAssets missing{Asset::plate, Asset::editorFont};
        EXPECT_FALSE(loadImage(Asset::plate).isValid());
        // Hiding an asset hides it in every density set, not just the full one.
        EXPECT_FALSE(loadImage(Asset::plate, 1).isValid()); // missing in every set
        EXPECT_FALSE(loadImage(Asset::plate, 2).isValid());
        EXPECT_EQ(loadTypeface(), nullptr);
        // Assets not named in the guard still load.
        EXPECT_TRUE(loadImage(Asset::reference).isValid());
    }
    EXPECT_TRUE(loadImage(Asset::plate).isValid());
    EXPECT_NE(loadTypeface(), nullptr);
    // Each call returns the same typeface object.
    EXPECT_EQ(loadTypeface(), loadTypeface());
}
