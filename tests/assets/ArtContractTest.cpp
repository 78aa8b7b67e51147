// The artwork's contracts with the editor (sizes, masks, key sheets, knob bodies, logo), checked
// on the compiled-in images.
#include <BinaryData.h>

#include "editor/PanelGeometry.h"
#include "editor/RelayPanel.h"

#include <gtest/gtest.h>
#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>

namespace geo = ui::geometry;

namespace
{
juce::Image decode(const char* data, int size)
{
    return juce::ImageFileFormat::loadFrom(data, static_cast<size_t>(size));
}

struct Png
{
    int width, height, bitDepth, colourType;
};

// The PNG header fields, read from the bytes (IHDR follows the 8-byte signature).
Png pngHeader(const char* data, int size)
{
    if (size < 33)
        return {};
    auto u8 = [&](int i) { return static_cast<int>(static_cast<unsigned char>(data[i])); };
    auto u32 = [&](int i) { return (u8(i) << 24) | (u8(i + 1) << 16) | (u8(i + 2) << 8) | u8(i + 3); };
    return {u32(16), u32(20), u8(24), u8(25)};
}

// Mean colour of a pixel square (in pixels) of an image.
juce::Colour meanColour(const juce::Image& img, juce::Rectangle<int> area)
{
    area = area.getIntersection(img.getBounds());
    double r = 0, g = 0, b = 0, a = 0;
    const juce::Image::BitmapData bd(img, juce::Image::BitmapData::readOnly);
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto c = bd.getPixelColour(x, y);
            r += c.getFloatRed();
            g += c.getFloatGreen();
            b += c.getFloatBlue();
            a += c.getFloatAlpha();
        }
    const double n = std::max(1, area.getWidth() * area.getHeight());
    return juce::Colour::fromFloatRGBA((float)(r / n), (float)(g / n), (float)(b / n), (float)(a / n));
}

// A square of `half` units either side of a point in editor units, in 4x pixels.
juce::Rectangle<int> unitSquare(geo::Point p, float half)
{
    return juce::Rectangle<float>(p.x - half, p.y - half, 2 * half, 2 * half).operator*(4.0f).toNearestInt();
}

juce::Rectangle<int> unitRect(geo::IntRect r)
{
    return {r.x * 4, r.y * 4, r.w * 4, r.h * 4};
}

// Hue distance on the 0..1 circle.
float hueDistance(float a, float b)
{
    const float d = std::abs(a - b);
    return std::min(d, 1.0f - d);
}

float luminance(juce::Colour c)
{
    return 0.2126f * c.getFloatRed() + 0.7152f * c.getFloatGreen() + 0.0722f * c.getFloatBlue();
}
} // namespace

// ---------------------------------------------------------------------------------------------
TEST(Art, SizesAndPixelFormats)
{
    struct Case
    {
        const char* name;
        const char* data;
        int size, width, height;
        bool alpha;
    };
    const Case cases[] = {
        {"VaultPlate4x", TonicAssets::VaultPlate4x_png, TonicAssets::VaultPlate4x_pngSize, 3520, 2200, false},
        {"VaultReference4x", TonicAssets::VaultReference4x_png, TonicAssets::VaultReference4x_pngSize, 3520,
         2200, false},
        {"VaultKeyFaces4x", TonicAssets::VaultKeyFaces4x_png, TonicAssets::VaultKeyFaces4x_pngSize, 3520,
         2200, false},
        {"VaultKeyFacesOff4x", TonicAssets::VaultKeyFacesOff4x_png, TonicAssets::VaultKeyFacesOff4x_pngSize,
         3520, 2200, false},
        {"VaultAmountBody", TonicAssets::VaultAmountBody_png, TonicAssets::VaultAmountBody_pngSize, 1254,
         1254, true},
        {"VaultOutputBody", TonicAssets::VaultOutputBody_png, TonicAssets::VaultOutputBody_pngSize, 1254,
         1254, true},
        {"VaultLogoSource", TonicAssets::VaultLogoSource_png, TonicAssets::VaultLogoSource_pngSize, 1200, 628,
         false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto header = pngHeader(c.data, c.size);
        EXPECT_EQ(header.width, c.width);
        EXPECT_EQ(header.height, c.height);
        EXPECT_EQ(header.bitDepth, 8);
        EXPECT_EQ(header.colourType, c.alpha ? 6 : 2); // 6: RGBA, 2: RGB

        const auto img = decode(c.data, c.size);
        ASSERT_TRUE(img.isValid());
        EXPECT_EQ(img.getWidth(), c.width);
        EXPECT_EQ(img.getHeight(), c.height);
        EXPECT_EQ(img.hasAlphaChannel(), c.alpha);
    }
}

// ---------------------------------------------------------------------------------------------
TEST(Art, ReferenceBulbsShowTheStatesTheMetersSample)
{
    const auto ref = decode(TonicAssets::VaultReference4x_png, TonicAssets::VaultReference4x_pngSize);
    ASSERT_TRUE(ref.isValid());

    for (int column = 0; column < geo::meterColumnCount; ++column)
        for (const auto& bulb : geo::referenceBulbs)
        {
            SCOPED_TRACE("column " + std::to_string(column) + " segment " + std::to_string(bulb.segment));
            // The bulb's middle: a 6 x 6 unit square round its centre.
            const auto c = meanColour(ref, unitSquare(geo::bulbCentre(column, bulb.segment), 3.0f));
            const float hue = c.getHue(), sat = c.getSaturation(), bright = c.getBrightness();
            const float expectedHue = bulb.colour == geo::BulbColour::green
                                          ? 0.27f
                                          : (bulb.colour == geo::BulbColour::amber ? 0.10f : 0.0f);
            EXPECT_LT(hueDistance(hue, expectedHue), 0.05f) << "hue " << hue;
            EXPECT_GT(sat, 0.45f);
            if (bulb.lit)
                EXPECT_GT(bright, 0.80f);
            else
                EXPECT_LT(bright, 0.45f);
        }

    // Lit is lit and unlit is unlit: the lit amber bulb (6) is far brighter than the unlit one (8).
    for (int column = 0; column < geo::meterColumnCount; ++column)
    {
        const auto lit = meanColour(ref, unitSquare(geo::bulbCentre(column, 6), 6.0f));
        const auto dark = meanColour(ref, unitSquare(geo::bulbCentre(column, 8), 6.0f));
        EXPECT_GT(luminance(lit), luminance(dark) * 2.5f);
    }
}

TEST(Art, ReferenceShowsBothKnobBodiesAtTheirPanelCentres)
{
    const auto ref = decode(TonicAssets::VaultReference4x_png, TonicAssets::VaultReference4x_pngSize);
    ASSERT_TRUE(ref.isValid());
    const std::pair<geo::Point, float> knobs[] = {{geo::amountKnobCentre, geo::amountKnobRadius},
                                                  {geo::outputKnobCentre, geo::outputKnobRadius}};
    for (const auto& [centre, radius] : knobs)
    {
        // Gold inside the body: warm hue, clearly lit, at several points of the disc.
        for (int i = 0; i < 8; ++i)
        {
            const float a = (float)i * 0.785398f;
            const geo::Point p{centre.x + radius * 0.6f * std::cos(a),
                               centre.y + radius * 0.6f * std::sin(a)};
            const auto c = meanColour(ref, unitSquare(p, radius * 0.05f));
            EXPECT_LT(hueDistance(c.getHue(), 0.11f), 0.06f);
            EXPECT_GT(c.getBrightness(), 0.3f);
        }
    }
}

// ---------------------------------------------------------------------------------------------
TEST(Art, KnobBodiesAreOpaqueDiscsOnTransparency)
{
    struct Case
    {
        const char* data;
        int size;
        geo::Point centre;
        float radius;
    };
    const Case cases[] = {
        {TonicAssets::VaultAmountBody_png, TonicAssets::VaultAmountBody_pngSize, geo::amountBodyImageCentre,
         geo::amountBodyImageRadius},
        {TonicAssets::VaultOutputBody_png, TonicAssets::VaultOutputBody_pngSize, geo::outputBodyImageCentre,
         geo::outputBodyImageRadius},
    };
    for (const auto& c : cases)
    {
        const auto img = decode(c.data, c.size);
        ASSERT_TRUE(img.isValid());
        const juce::Image::BitmapData bd(img, juce::Image::BitmapData::readOnly);
        int checked = 0;
        for (int y = 0; y < img.getHeight(); y += 3)
            for (int x = 0; x < img.getWidth(); x += 3)
            {
                const float d = std::hypot((float)x + 0.5f - c.centre.x, (float)y + 0.5f - c.centre.y);
                const auto alpha = bd.getPixelColour(x, y).getAlpha();
                if (d <= c.radius - 1.5f)
                {
                    ASSERT_EQ(alpha, 255) << x << ", " << y;
                    ++checked;
                }
                else if (d >= c.radius + 1.5f)
                {
                    ASSERT_EQ(alpha, 0) << x << ", " << y;
                    ++checked;
                }
            }
        EXPECT_GT(checked, 150000);
    }
}

// ---------------------------------------------------------------------------------------------
TEST(Art, LogoSourceIsDarkLetteringWithinItsRows)
{
    const auto img = decode(TonicAssets::VaultLogoSource_png, TonicAssets::VaultLogoSource_pngSize);
    ASSERT_TRUE(img.isValid());
    ASSERT_EQ(img.getHeight(), geo::logoSourceHeight);
    const juce::Image::BitmapData bd(img, juce::Image::BitmapData::readOnly);

    int dark = 0, inside = 0, leftmost = img.getWidth(), rightmost = -1;
    for (int y = 0; y < img.getHeight(); ++y)
        for (int x = 0; x < img.getWidth(); ++x)
        {
            const auto c = bd.getPixelColour(x, y);
            const float mean = (c.getFloatRed() + c.getFloatGreen() + c.getFloatBlue()) / 3.0f;
            if (y < geo::wordmarkFirstRow || y > geo::wordmarkLastRow)
            {
                // Pure white: any grey would show as a gold tint on the panel.
                ASSERT_EQ(c.getARGB(), 0xffffffffu) << "row " << y << " outside the wordmark, x " << x;
                continue;
            }
            ++inside;
            if (mean < 0.1f)
            {
                ++dark;
                leftmost = std::min(leftmost, x);
                rightmost = std::max(rightmost, x);
            }
        }
    // Solid lettering: a good share of the band is near black, and it spans most of the width.
    EXPECT_GT(dark, inside / 8);
    EXPECT_LT(dark, inside * 3 / 4);
    EXPECT_LT(leftmost, img.getWidth() / 10);
    EXPECT_GT(rightmost, img.getWidth() * 9 / 10);
}

// ---------------------------------------------------------------------------------------------
TEST(Art, LitSheetIsBrighterAndWarmerAtEveryKey)
{
    const auto lit = decode(TonicAssets::VaultKeyFaces4x_png, TonicAssets::VaultKeyFaces4x_pngSize);
    const auto unlit = decode(TonicAssets::VaultKeyFacesOff4x_png, TonicAssets::VaultKeyFacesOff4x_pngSize);
    ASSERT_TRUE(lit.isValid() && unlit.isValid());

    std::vector<geo::IntRect> keys(geo::modeKeyBounds.begin(), geo::modeKeyBounds.end());
    keys.push_back(geo::bypassKeyBounds);
    for (const auto& k : keys)
    {
        SCOPED_TRACE(std::to_string(k.x) + ", " + std::to_string(k.y));
        const auto area = unitRect(k).reduced(8 * 4, 8 * 4);
        const auto on = meanColour(lit, area), off = meanColour(unlit, area);
        EXPECT_GT(luminance(on), luminance(off) + 0.35f);
        EXPECT_GT(on.getFloatRed() - on.getFloatBlue(), off.getFloatRed() - off.getFloatBlue() + 0.3f);
        EXPECT_LT(hueDistance(on.getHue(), 0.09f), 0.05f); // amber
        EXPECT_LT(luminance(off), 0.25f);                  // charcoal
    }
}

TEST(Art, KeySheetsAreTheSamePanelAwayFromTheKeys)
{
    const auto lit = decode(TonicAssets::VaultKeyFaces4x_png, TonicAssets::VaultKeyFaces4x_pngSize);
    const auto unlit = decode(TonicAssets::VaultKeyFacesOff4x_png, TonicAssets::VaultKeyFacesOff4x_pngSize);
    ASSERT_TRUE(lit.isValid() && unlit.isValid());

    std::vector<juce::Rectangle<int>> keys;
    for (const auto& k : geo::modeKeyBounds)
        keys.push_back(unitRect(k).expanded(4));
    keys.push_back(unitRect(geo::bypassKeyBounds).expanded(4));

    const juce::Image::BitmapData a(lit, juce::Image::BitmapData::readOnly),
        b(unlit, juce::Image::BitmapData::readOnly);
    int worst = 0;
    for (int y = 0; y < lit.getHeight(); y += 2)
        for (int x = 0; x < lit.getWidth(); x += 2)
        {
            if (std::any_of(keys.begin(), keys.end(), [&](const auto& r) { return r.contains(x, y); }))
                continue;
            const auto p = a.getPixelColour(x, y), q = b.getPixelColour(x, y);
            worst = std::max({worst, std::abs(p.getRed() - q.getRed()), std::abs(p.getGreen() - q.getGreen()),
                              std::abs(p.getBlue() - q.getBlue())});
        }
    EXPECT_LE(worst, 2);
}

// ---------------------------------------------------------------------------------------------
TEST(Art, PlateShowsPlainSurfaceBesideTheOutputMount)
{
    const auto plate = decode(TonicAssets::VaultPlate4x_png, TonicAssets::VaultPlate4x_pngSize);
    ASSERT_TRUE(plate.isValid());

    // Plain: every 1 x 1 unit cell of the patch is within a small step of the patch's mean.
    const auto patch = unitRect(geo::plainPatchBounds);
    const float mean = luminance(meanColour(plate, patch));
    float worst = 0.0f;
    for (int y = patch.getY(); y < patch.getBottom(); y += 4)
        for (int x = patch.getX(); x < patch.getRight(); x += 4)
            worst = std::max(worst, std::abs(luminance(meanColour(plate, {x, y, 4, 4})) - mean));
    EXPECT_LT(worst, 0.03f);
    EXPECT_GT(mean, 0.05f);
    EXPECT_LT(mean, 0.35f);

    // The mount is there: inside its rectangle the plate is far from plain.
    const auto mount = unitRect(geo::outputMountBounds);
    float mountWorst = 0.0f;
    const float mountMean = luminance(meanColour(plate, mount));
    for (int y = mount.getY(); y < mount.getBottom(); y += 4)
        for (int x = mount.getX(); x < mount.getRight(); x += 4)
            mountWorst =
                std::max(mountWorst, std::abs(luminance(meanColour(plate, {x, y, 4, 4})) - mountMean));
    EXPECT_GT(mountWorst, 0.15f);
}

TEST(Art, LogoAreaOfThePlateIsLeftFree)
{
    // The gold logo is drawn over (347, 20, 185, 29): the plate shows plain surface there.
    const auto plate = decode(TonicAssets::VaultPlate4x_png, TonicAssets::VaultPlate4x_pngSize);
    ASSERT_TRUE(plate.isValid());
    const auto area = unitRect(geo::logoArea);
    const float mean = luminance(meanColour(plate, area));
    float worst = 0.0f;
    for (int y = area.getY(); y < area.getBottom(); y += 4)
        for (int x = area.getX(); x < area.getRight(); x += 4)
            worst = std::max(worst, std::abs(luminance(meanColour(plate, {x, y, 4, 4})) - mean));
    EXPECT_LT(worst, 0.03f);
}

TEST(Art, LogoLeavesThePanelUntouchedAroundItsLettering)
{
    // The logo as the editor builds it from the wordmark, laid over the plate at 4x (its 740 x 116
    // pixels cover the logo area one to one). Away from the lettering the panel must show the
    // plate itself: a card that is not pure white turns into a gold veil over the whole area.
    const auto plate = decode(TonicAssets::VaultPlate4x_png, TonicAssets::VaultPlate4x_pngSize);
    const auto wordmark = decode(TonicAssets::VaultLogoSource_png, TonicAssets::VaultLogoSource_pngSize);
    ASSERT_TRUE(plate.isValid() && wordmark.isValid());
    const auto logo = ui::VaultLogoArtwork::build(wordmark);
    const auto area = unitRect(geo::logoArea);
    ASSERT_EQ(logo.getBounds(), area.withZeroOrigin());

    auto panel = plate.getClippedImage(area).createCopy().convertedToFormat(juce::Image::ARGB);
    {
        juce::Graphics g(panel);
        g.drawImageAt(logo, 0, 0);
    }

    // Pixels within two units of any half-opaque logo pixel count as lettering.
    const int w = logo.getWidth(), h = logo.getHeight(), reach = 2 * geo::pixelsPerUnit;
    std::vector<char> letter((size_t)(w * h), 0), closeBy((size_t)(w * h), 0);
    {
        const juce::Image::BitmapData l(logo, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                letter[(size_t)(y * w + x)] = l.getPixelColour(x, y).getAlpha() >= 128;
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int dy = -reach; dy <= reach && !closeBy[(size_t)(y * w + x)]; ++dy)
                for (int dx = -reach; dx <= reach; ++dx)
                {
                    const int u = x + dx, v = y + dy;
                    if (u >= 0 && v >= 0 && u < w && v < h && letter[(size_t)(v * w + u)])
                    {
                        closeBy[(size_t)(y * w + x)] = 1;
                        break;
                    }
                }

    const juce::Image::BitmapData before(plate, juce::Image::BitmapData::readOnly),
        after(panel, juce::Image::BitmapData::readOnly), l(logo, juce::Image::BitmapData::readOnly);
    int around = 0, worst = 0, worstAlpha = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            if (closeBy[(size_t)(y * w + x)])
                continue;
            ++around;
            const auto p = before.getPixelColour(area.getX() + x, area.getY() + y),
                       q = after.getPixelColour(x, y);
            worst = std::max({worst, std::abs(p.getRed() - q.getRed()), std::abs(p.getGreen() - q.getGreen()),
                              std::abs(p.getBlue() - q.getBlue())});
            worstAlpha = std::max(worstAlpha, (int)l.getPixelColour(x, y).getAlpha());
        }
    EXPECT_GT(around, w * h / 4); // the space around and between the letters is measured
    EXPECT_EQ(worstAlpha, 0);     // the logo is fully transparent there
    EXPECT_LE(worst, 1);          // and the panel is the plate
}

TEST(Art, PatchMatchesTheSurfaceAroundTheOutputMount)
{
    // The editor covers the mount (648..752) with the patch (758..842) stretched to its size, with
    // soft edges. Where the patch's edge meets the plate, both must be the same brightness, or a
    // square seam shows round the mount. Each edge compares strips of 8 x 100 units.
    const auto plate = decode(TonicAssets::VaultPlate4x_png, TonicAssets::VaultPlate4x_pngSize);
    ASSERT_TRUE(plate.isValid());
    const auto mount = geo::outputMountBounds, patch = geo::plainPatchBounds;
    const auto strip = [&](int x, int y, int w, int h) {
        return luminance(meanColour(plate, unitRect({x, y, w, h})));
    };
    // Left edge: the patch's left strip lands beside the plate left of the mount.
    EXPECT_NEAR(strip(patch.x, patch.y, 8, patch.h), strip(mount.x - 8, mount.y, 8, mount.h), 0.6f / 255.0f);
    // Right edge: the patch's right strip lands beside the plate right of the mount.
    EXPECT_NEAR(strip(patch.right() - 8, patch.y, 8, patch.h), strip(mount.right(), mount.y, 6, mount.h),
                0.6f / 255.0f);
    // Bottom edge: the rows below the patch against those below the mount (above the mount sits
    // the meter's legend, so there the plain rows cannot be compared).
    EXPECT_NEAR(strip(patch.x, patch.bottom(), patch.w, 6), strip(mount.x, mount.bottom(), mount.w, 6),
                0.6f / 255.0f);
}
