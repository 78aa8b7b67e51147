#pragma once

// Small drawing kit of the artwork generator: seeded noise, blur, soft layers (shadows, glows),
// fonts from files and PNG output. Everything is deterministic: no clocks, no global random state.

#include "StripPng.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <functional>
#include <vector>

namespace artgen
{
// ---------------------------------------------------------------------------------------------
// Noise: integer hash, value noise. Same inputs, same outputs, on every run.
std::uint32_t hash3(std::int32_t x, std::int32_t y, std::uint32_t seed);
float random01(std::int32_t x, std::int32_t y, std::uint32_t seed);    // [0, 1]
float valueNoise(float x, float y, std::uint32_t seed);                // [0, 1], smooth
float fractalNoise(float x, float y, int octaves, std::uint32_t seed); // [0, 1]

float smoothstep(float edge0, float edge1, float x);

// ---------------------------------------------------------------------------------------------
// Blur of an ARGB image (premultiplied channels blurred alike): three box passes per axis,
// close to a Gaussian of the given standard deviation in pixels.
void blur(juce::Image& image, float sigmaPixels);

// A soft layer: `draw` paints (in units, 4 px per unit) into a private ARGB image covering
// `unitArea`; the layer is blurred by `blurUnits`, then composited onto `target` shifted by
// `offsetUnits`, with `opacity`, optionally clipped to `clipUnits` (a path in units).
void softLayer(juce::Image& target, juce::Rectangle<float> unitArea, float blurUnits,
               juce::Point<float> offsetUnits, float opacity,
               const std::function<void(juce::Graphics&)>& draw, const juce::Path* clipUnits = nullptr);

// Drop shadow of a path (black), and an inner shadow cast inside a path by its own rim.
void dropShadow(juce::Image& target, const juce::Path& shapeUnits, float blurUnits,
                juce::Point<float> offsetUnits, float opacity, juce::Colour colour = juce::Colours::black);
void innerShadow(juce::Image& target, const juce::Path& shapeUnits, float blurUnits,
                 juce::Point<float> offsetUnits, float opacity, juce::Colour colour = juce::Colours::black);

// A graphics context on `target` drawing in units (scale 4).
struct UnitGraphics
{
    explicit UnitGraphics(juce::Image& target);
    juce::Graphics g;
};

// ---------------------------------------------------------------------------------------------
// Fonts, loaded once from the font folder.
struct Fonts
{
    juce::Typeface::Ptr barlowMedium, barlowSemiBold, rajdhaniSemiBold, exo2Regular;
    bool load(const juce::File& fontFolder);
};

juce::Font makeFont(const juce::Typeface::Ptr& typeface, float height, float extraKerning = 0.0f);

// Printed legend: the text in `colour` with a faint dark shadow below it and a faint light edge
// above, as screen print or a shallow engraving on anodised metal reads.
void drawLegend(juce::Graphics& g, const juce::String& text, const juce::Font& font,
                juce::Rectangle<float> area, juce::Justification justification, juce::Colour colour,
                float depth = 0.35f);

// The smallest legend drawn so far, as tall as its ink shows on screen (units; the editor's
// smallest size, 0.6x, shows 0.6 pixels per unit). Legends drawn where the editor shrinks the
// art set `screenScale` for the time they are drawn. artgen prints the result.
struct LegendReport
{
    float screenScale = 1.0f;
    float smallestInkUnits = 1.0e9f;
    juce::String smallestText;
};
LegendReport& legendReport();

// ---------------------------------------------------------------------------------------------
juce::Image makeImage(juce::Image::PixelFormat format, int width, int height);
juce::Image toRGB(const juce::Image& argb);

// PNG output in the strip layout of StripPng.h, with the pixels the framework's writer would give
// (RGB, or RGBA unpremultiplied).
std::vector<std::uint8_t> encodePNG(const juce::Image& image);
bool writePNG(const juce::Image& image, const juce::File& file);

} // namespace artgen
