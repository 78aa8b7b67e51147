#pragma once

// Small helpers for the editor tests: render a component the way a user would see it, and
// compare colours with a tolerance.

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <functional>

namespace editortest
{
// A component painted into an ARGB image at `scale` pixels per unit.
inline juce::Image render(juce::Component& c, float scale = 1.0f)
{
    return c.createComponentSnapshot(c.getLocalBounds(), true, scale);
}

inline bool near(juce::Colour a, juce::Colour b, int tolerance)
{
    return std::abs(a.getRed() - b.getRed()) <= tolerance &&
           std::abs(a.getGreen() - b.getGreen()) <= tolerance &&
           std::abs(a.getBlue() - b.getBlue()) <= tolerance &&
           std::abs(a.getAlpha() - b.getAlpha()) <= tolerance;
}

// Counts the pixels of an image that satisfy a predicate.
inline int countPixels(const juce::Image& image, const std::function<bool(juce::Colour)>& pred)
{
    int n = 0;
    const juce::Image::BitmapData data(image, juce::Image::BitmapData::readOnly);
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (pred(data.getPixelColour(x, y)))
                ++n;
    return n;
}

// A full-panel test sheet (880 x 550 units at four pixels per unit) whose every pixel is a
// different, position-coded opaque colour, so any misplaced copy shows.
inline juce::Image codedSheet(int width = 3520, int height = 2200,
                              juce::Image::PixelFormat format = juce::Image::RGB)
{
    juce::Image sheet(format, width, height, false);
    juce::Image::BitmapData data(sheet, juce::Image::BitmapData::writeOnly);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            data.setPixelColour(x, y,
                                juce::Colour((juce::uint8)(x & 255), (juce::uint8)(y & 255),
                                             (juce::uint8)(((x >> 8) & 15) | (((y >> 8) & 15) << 4)),
                                             (juce::uint8)255));
    return sheet;
}

// A plain sheet with given rectangles (editor units) filled with colours.
inline juce::Image paintedSheet(juce::Colour background,
                                std::initializer_list<std::pair<juce::Rectangle<int>, juce::Colour>> areas)
{
    juce::Image sheet(juce::Image::RGB, 3520, 2200, false);
    juce::Graphics g(sheet);
    g.fillAll(background);
    for (const auto& [r, c] : areas)
    {
        g.setColour(c);
        g.fillRect(r * 4);
    }
    return sheet;
}
} // namespace editortest
