/*
 * Implements the artwork kit: lattice-hash value noise, a separable box blur, and soft layers
 * drawn at 4 pixels per unit, blurred and composited onto a target. Drop and inner shadows are
 * thin wrappers that hand softLayer a drawing callback. Legends are traced to paths, and their
 * on-screen ink height is recorded in one shared report. PNG output first flattens pixels into
 * unpremultiplied RGB or RGBA rows, then hands them to encodeStripPng.
 */
#include "ArtKit.h"

#include "JuceCompat.h"

#include <algorithm>
#include <cmath>
#include <thread>
#include <vector>

namespace artgen
{
std::uint32_t hash3(std::int32_t x, std::int32_t y, std::uint32_t seed)
{
    // Unsigned multiplies, a rotate and xor-shifts mix x, y and seed; overflow wraps, so results
    // are the same on every platform.
    std::uint32_t h = seed * 0x9E3779B9u;
    h ^= static_cast<std::uint32_t>(x) * 0x85EBCA6Bu;
    h = (h << 13) | (h >> 19);
    h ^= static_cast<std::uint32_t>(y) * 0xC2B2AE35u;
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return h;
}

float random01(std::int32_t x, std::int32_t y, std::uint32_t seed)
{
    // The top 24 bits are divided by 2^24 - 1, so a hash with all 24 bits set maps to exactly 1.0
    // and the range is closed at both ends.
    return static_cast<float>(hash3(x, y, seed) >> 8) * (1.0f / 16777215.0f);
}

float smoothstep(float edge0, float edge1, float x)
{
    // The result is the cubic 3t^2 - 2t^3 of the clamped fraction; for example, smoothstep(0, 1,
    // 0.5) gives t = 0.5, then 0.25 * 2 = 0.5.
    const float t = std::clamp((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

float valueNoise(float x, float y, std::uint32_t seed)
{
    // Floor, not truncation, picks the lattice cell, so x = -0.3 lands in cell -1 with tx = 0.7.
    const float fx = std::floor(x), fy = std::floor(y);
    const auto ix = static_cast<std::int32_t>(fx), iy = static_cast<std::int32_t>(fy);
    float tx = x - fx, ty = y - fy;
    // The same cubic fade as smoothstep has zero slope at cell edges, so neighbouring cells join
    // without creases.
    tx = tx * tx * (3.0f - 2.0f * tx);
    ty = ty * ty * (3.0f - 2.0f * ty);
    const float a = random01(ix, iy, seed), b = random01(ix + 1, iy, seed);
    const float c = random01(ix, iy + 1, seed), d = random01(ix + 1, iy + 1, seed);
    // The corners are blended bilinearly: along x on the bottom and top rows, then between those
    // two along y.
    return (a + (b - a) * tx) + ((c + (d - c) * tx) - (a + (b - a) * tx)) * ty;
}

float fractalNoise(float x, float y, int octaves, std::uint32_t seed)
{
    float sum = 0.0f, amplitude = 0.5f, norm = 0.0f;
    for (int o = 0; o < octaves; ++o)
    {
        // Each octave shifts the seed by 101 to get its own lattice, and the 2.03 factor keeps
        // each lattice off whole multiples of the previous one.
        sum += amplitude * valueNoise(x, y, seed + static_cast<std::uint32_t>(o) * 101u);
        norm += amplitude;
        x *= 2.03f;
        y *= 2.03f;
        amplitude *= 0.5f;
    }
    // Dividing by the summed amplitudes keeps the result in [0, 1]; three octaves give norm = 0.5
    // + 0.25 + 0.125 = 0.875.
    return sum / norm;
}

// ---------------------------------------------------------------------------------------------
namespace
{
// One box pass of radius r along a line of n samples with the given stride.
void boxLine(float* data, int n, int stride, int r, std::vector<float>& scratch)
{
    // A running sum makes each pass cost O(n) whatever the radius. Indices outside the line repeat
    // the border sample.
    scratch.resize(static_cast<size_t>(n));
    const float scale = 1.0f / static_cast<float>(2 * r + 1);
    float acc = 0.0f;
    auto at = [&](int i)
    { return data[static_cast<size_t>(std::clamp(i, 0, n - 1)) * static_cast<size_t>(stride)]; };
    // The window around sample 0 uses clamped reads; with r = 2 it sums 3 copies of sample 0 plus
    // samples 1 and 2.
    for (int i = -r; i <= r; ++i)
        acc += at(i);
    for (int i = 0; i < n; ++i)
    {
        scratch[static_cast<size_t>(i)] = acc * scale;
        // Slides the window by adding the sample entering on the right and dropping the one
        // leaving on the left.
        acc += at(i + r + 1) - at(i - r);
    }
    // Results are written back only after the whole line is done, because the window must read
    // unblurred values.
    for (int i = 0; i < n; ++i)
        data[static_cast<size_t>(i) * static_cast<size_t>(stride)] = scratch[static_cast<size_t>(i)];
}
} // namespace

void blur(juce::Image& image, float sigma)
{
    // A sigma below 0.3 or an invalid image leaves the image untouched.
    if (sigma < 0.3f || !image.isValid())
        return;

    const int w = image.getWidth(), h = image.getHeight();
    // Box radius for three passes approximating a Gaussian of this sigma.
    const int r =
        std::max(1, static_cast<int>(std::lround((std::sqrt(4.0f * sigma * sigma + 1.0f) - 1.0f) * 0.5f)));

    // Planes hold alpha and premultiplied red, green and blue, so colour under transparent pixels
    // does not bleed into the blur.
    std::vector<float> planes[4];
    for (auto& p : planes)
        p.resize(static_cast<size_t>(w) * static_cast<size_t>(h));

    {
        juce::Image::BitmapData bd(image, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                const auto px = bd.getPixelColour(x, y); // unpremultiplied
                const size_t i = static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x);
                const float a = px.getFloatAlpha();
                planes[0][i] = a;
                planes[1][i] = px.getFloatRed() * a;
                planes[2][i] = px.getFloatGreen() * a;
                planes[3][i] = px.getFloatBlue() * a;
            }
    }

    for (auto& p : planes)
    {
        std::vector<float> scratch;
        // Three horizontal-then-vertical rounds are run; for sigma 4 the radius is
        // lround((sqrt(65) - 1) / 2) = lround(3.53) = 4.
        for (int pass = 0; pass < 3; ++pass)
        {
            for (int y = 0; y < h; ++y)
                boxLine(p.data() + static_cast<size_t>(y) * static_cast<size_t>(w), w, 1, r, scratch);
            // Each column is blurred in place by stepping w floats between samples.
            for (int x = 0; x < w; ++x)
                boxLine(p.data() + x, h, w, r, scratch);
        }
    }

    // The read-only bitmap was released when its scope closed, before this write access begins.
    juce::Image::BitmapData bd(image, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const size_t i = static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x);
            const float a = std::clamp(planes[0][i], 0.0f, 1.0f);
            // Zero blurred alpha is written as transparent black, which also avoids dividing by
            // zero below.
            if (a <= 0.0f)
            {
                bd.setPixelColour(x, y, juce::Colours::transparentBlack);
                continue;
            }
            bd.setPixelColour(x, y,
                              juce::Colour::fromFloatRGBA(std::clamp(planes[1][i] / a, 0.0f, 1.0f),
                                                          std::clamp(planes[2][i] / a, 0.0f, 1.0f),
                                                          std::clamp(planes[3][i] / a, 0.0f, 1.0f), a));
        }
}

// ---------------------------------------------------------------------------------------------
UnitGraphics::UnitGraphics(juce::Image& target) : g(target)
{
    // Scaling by 4 makes every coordinate drawn through g a unit of 4 pixels.
    g.addTransform(juce::AffineTransform::scale(4.0f));
    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
}

void softLayer(juce::Image& target, juce::Rectangle<float> unitArea, float blurUnits,
               juce::Point<float> offsetUnits, float opacity,
               const std::function<void(juce::Graphics&)>& draw, const juce::Path* clipUnits)
{
    // The margin of three blur units plus one leaves room for the blurred fringe; blurUnits 2 adds
    // 7 units, 28 pixels, on each side.
    const float marginUnits = blurUnits * 3.0f + 1.0f;
    const auto area = unitArea.expanded(marginUnits);
    const auto px = (area * 4.0f).getSmallestIntegerContainer();
    if (px.isEmpty())
        return;

    juce::Image layer(juce::Image::ARGB, px.getWidth(), px.getHeight(), true);
    {
        juce::Graphics lg(layer);
        // Unit coordinates are scaled to pixels, then shifted so the layer's top-left pixel px
        // becomes (0, 0) in the layer image.
        lg.addTransform(juce::AffineTransform::scale(4.0f).translated(static_cast<float>(-px.getX()),
                                                                      static_cast<float>(-px.getY())));
        draw(lg);
    }
    // The blur sigma is in pixels, so blurUnits is converted at 4 pixels per unit.
    blur(layer, blurUnits * 4.0f);

    juce::Graphics g(target);
    // The target context has no unit scale, so the clip path is scaled by 4 here.
    if (clipUnits != nullptr)
        g.reduceClipRegion(*clipUnits, juce::AffineTransform::scale(4.0f));
    g.setOpacity(std::clamp(opacity, 0.0f, 1.0f));
    // The offset is rounded to whole pixels; 0.3 units is 1.2 pixels, which becomes 1.
    g.drawImageAt(layer, px.getX() + juce::roundToInt(offsetUnits.x * 4.0f),
                  px.getY() + juce::roundToInt(offsetUnits.y * 4.0f));
}

void dropShadow(juce::Image& target, const juce::Path& shape, float blurUnits, juce::Point<float> offset,
                float opacity, juce::Colour colour)
{
    softLayer(target, shape.getBounds(), blurUnits, offset, opacity,
              [&](juce::Graphics& g)
              {
                  g.setColour(colour);
                  g.fillPath(shape);
              });
}

void innerShadow(juce::Image& target, const juce::Path& shape, float blurUnits, juce::Point<float> offset,
                 float opacity, juce::Colour colour)
{
    const auto bounds = shape.getBounds();
    softLayer(
        target, bounds, blurUnits, offset, opacity,
        [&](juce::Graphics& g)
        {
            // The rectangle reaches past the layer's own margin, so every layer pixel outside the
            // shape is painted.
            juce::Path inverse;
            inverse.addRectangle(
                bounds.expanded(blurUnits * 3.0f + std::abs(offset.x) + std::abs(offset.y) + 4.0f));
            inverse.addPath(shape);
            // Even-odd filling turns the shape into a hole in the rectangle. The clip to `shape`
            // keeps only the blur that spills inward across its edge.
            inverse.setUsingNonZeroWinding(false);
            g.setColour(colour);
            g.fillPath(inverse, juce::AffineTransform::translation(-offset.x, -offset.y));
        },
        &shape);
}

// ---------------------------------------------------------------------------------------------
bool Fonts::load(const juce::File& folder)
{
    // A file that cannot be read yields a null pointer. Each font is tried even when an earlier
    // one failed.
    auto loadOne = [&](const char* name) -> juce::Typeface::Ptr
    {
        juce::MemoryBlock data;
        if (!folder.getChildFile(name).loadFileAsData(data))
            return {};
        return juce::Typeface::createSystemTypefaceFor(data.getData(), data.getSize());
    };
    barlowMedium = loadOne("BarlowCondensed-Medium.ttf");
    barlowSemiBold = loadOne("BarlowCondensed-SemiBold.ttf");
    rajdhaniSemiBold = loadOne("Rajdhani-SemiBold.ttf");
    exo2Regular = loadOne("Exo2-Regular.ttf");
    return barlowMedium != nullptr && barlowSemiBold != nullptr && rajdhaniSemiBold != nullptr &&
           exo2Regular != nullptr;
}

juce::Font makeFont(const juce::Typeface::Ptr& typeface, float height, float extraKerning)
{
    auto f = compat::makeFont(typeface, height);
    f.setExtraKerningFactor(extraKerning);
    return f;
}

void drawLegend(juce::Graphics& g, const juce::String& text, const juce::Font& font,
                juce::Rectangle<float> area, juce::Justification justification, juce::Colour colour,
                float depth)
{
    juce::GlyphArrangement ga;
    // The text is fitted on one line with a minimum horizontal scale of 1.0, so it is never
    // squeezed.
    ga.addFittedText(font, text, area.getX(), area.getY(), area.getWidth(), area.getHeight(), justification,
                     1, 1.0f);
    juce::Path p;
    ga.createPath(p);

    auto& report = legendReport();
    // Ink height is the traced path's height in units times screenScale; the report starts at 1e9,
    // so the first legend is always recorded.
    const float ink = p.getBounds().getHeight() * report.screenScale;
    if (ink < report.smallestInkUnits)
    {
        report.smallestInkUnits = ink;
        report.smallestText = text;
    }

    // Shadow alpha scales with depth, so the default 0.35 gives 0.55. The shadow and highlight are
    // filled before the text so the text covers them.
    g.setColour(juce::Colours::black.withAlpha(0.55f * depth / 0.35f));
    g.fillPath(p, juce::AffineTransform::translation(0.0f, depth));
    g.setColour(juce::Colours::white.withAlpha(0.10f));
    g.fillPath(p, juce::AffineTransform::translation(0.0f, -depth * 0.6f));
    g.setColour(colour);
    g.fillPath(p);
}

LegendReport& legendReport()
{
    // A function-local static gives every caller the same report, created on first use.
    static LegendReport report;
    return report;
}

// ---------------------------------------------------------------------------------------------
juce::Image makeImage(juce::Image::PixelFormat format, int width, int height)
{
    // A software image, so that pixels and drawing are the same on every machine.
    return juce::Image(format, width, height, true, juce::SoftwareImageType());
}

juce::Image toRGB(const juce::Image& argb)
{
    auto rgb = makeImage(juce::Image::RGB, argb.getWidth(), argb.getHeight());
    juce::Graphics g(rgb);
    // Black is filled first, so transparent areas of the source come out black after compositing.
    g.fillAll(juce::Colours::black);
    g.drawImageAt(argb, 0, 0);
    return rgb;
}

std::vector<std::uint8_t> encodePNG(const juce::Image& image)
{
    const int width = image.getWidth();
    const int height = image.getHeight();
    const bool alpha = image.hasAlphaChannel();
    const int bpp = alpha ? 4 : 3;
    const std::size_t rowBytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(bpp);

    // The rows exactly as the framework's PNG writer produces them: RGB, or RGBA unpremultiplied.
    std::vector<std::uint8_t> rows(rowBytes * static_cast<std::size_t>(height));
    {
        const juce::Image::BitmapData src(image, juce::Image::BitmapData::readOnly);
        for (int y = 0; y < height; ++y)
        {
            auto* dst = rows.data() + rowBytes * static_cast<std::size_t>(y);
            const auto* p = src.getLinePointer(y);
            for (int x = 0; x < width; ++x, p += src.pixelStride)
            {
                if (alpha)
                {
                    // The pixel is copied before unpremultiplying, so the source image is not
                    // modified.
                    juce::PixelARGB c(*reinterpret_cast<const juce::PixelARGB*>(p));
                    c.unpremultiply();
                    *dst++ = c.getRed();
                    *dst++ = c.getGreen();
                    *dst++ = c.getBlue();
                    *dst++ = c.getAlpha();
                }
                else
                {
                    const auto* c = reinterpret_cast<const juce::PixelRGB*>(p);
                    *dst++ = c->getRed();
                    *dst++ = c->getGreen();
                    *dst++ = c->getBlue();
                }
            }
        }
    }

    return encodeStripPng(rows.data(), width, height, bpp);
}

bool writePNG(const juce::Image& image, const juce::File& file)
{
    // The old file is deleted first, because the framework's FileOutputStream appends to an
    // existing file.
    file.deleteFile();
    juce::FileOutputStream out(file);
    if (!out.openedOk())
        return false;
    const auto png = encodePNG(image);
    return out.write(png.data(), png.size());
}

} // namespace artgen
