/*
 * Stateless helpers that turn panel artwork into per-control images and lettering. cropButton maps
 * a rectangle of editor units on a full-panel render into a fresh frame, which the keys build once
 * and then blit. drawBloomText draws outlined text with an optional glow, and drawFallbackKey
 * paints a layered key from insets that reducedClamped keeps non-negative.
 */
#include "editor/RelayDrawing.h"

#include "JuceCompat.h"
#include "editor/PanelGeometry.h"

namespace ui::relay
{
juce::Image cropButton(const juce::Image& source, juce::Rectangle<float> area, int width, int height,
                       int pixelsPerUnit)
{
    // Densities below 1 count as 1, and each side gets at least one pixel, so the result is never
    // zero-sized.
    const int scale = juce::jmax(1, pixelsPerUnit);
    juce::Image result(juce::Image::ARGB, juce::jmax(1, scale * width), juce::jmax(1, scale * height), true);

    if (!source.isValid() || area.getWidth() <= 0.0f || area.getHeight() <= 0.0f)
        return result;

    juce::Graphics g(result);
    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);

    const float w = (float)result.getWidth();
    const float h = (float)result.getHeight();
    // Source pixels go to panel units, then to frame pixels. Example: a 3520-pixel-wide render, an
    // 80-unit area and a 320-pixel frame give 320/80 x 880/3520 = 1.
    const float scaleX = w / area.getWidth() * (float)geometry::panelWidth / (float)source.getWidth();
    const float scaleY = h / area.getHeight() * (float)geometry::panelHeight / (float)source.getHeight();
    // The offset applies after the scale, in frame pixels, so the area's top-left lands on 0. In
    // that example an area at x = 100 shifts by -400.
    const float offsetX = w * (-area.getX()) / area.getWidth();
    const float offsetY = h * (-area.getY()) / area.getHeight();

    g.drawImageTransformed(source, juce::AffineTransform::scale(scaleX, scaleY).translated(offsetX, offsetY),
                           false);
    return result;
}

void drawBloomText(juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                   const juce::Font& font, juce::Colour colour, bool bloom)
{
    juce::GlyphArrangement glyphs;
    glyphs.addFittedText(font, text, area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                         juce::Justification::centred, 1, 0.95f);

    juce::Path outline;
    glyphs.createPath(outline);

    // The fainter, wider stroke goes first and the fill last, so the glow only shows around the
    // solid glyphs.
    if (bloom)
    {
        g.setColour(colour.withAlpha(0.055f));
        g.strokePath(outline, juce::PathStrokeType(3.0f));
        g.setColour(colour.withAlpha(0.1f));
        g.strokePath(outline, juce::PathStrokeType(1.1f));
    }

    g.setColour(colour);
    g.fillPath(outline);
}

juce::Font readoutFont(const juce::Typeface::Ptr& typeface, float height)
{
    return compat::makeFont(typeface, height);
}

juce::Rectangle<float> reducedClamped(juce::Rectangle<float> r, float d)
{
    return {r.getX() + d, r.getY() + d, juce::jmax(0.0f, r.getWidth() - 2.0f * d),
            juce::jmax(0.0f, r.getHeight() - 2.0f * d)};
}

void drawFallbackKey(juce::Graphics& g, juce::Rectangle<float> r, bool lit)
{
    const juce::Colour body(lit ? 0xff0a0907u : 0xff0a0b0cu);
    const juce::Colour rim(lit ? 0xffbd8f42u : 0xff53565au);
    const juce::Colour faceTop(lit ? 0xffffedb3u : 0xff26292cu);
    const juce::Colour faceBottom(lit ? 0xffd59b38u : 0xff141618u);

    // Layers that shrink to nothing on a tiny key are skipped rather than drawn degenerate.
    const auto bodyArea = reducedClamped(r, 1.0f);
    if (bodyArea.isEmpty())
        return;
    g.setColour(body);
    g.fillRoundedRectangle(bodyArea, 4.0f);

    const auto rimArea = reducedClamped(r, 4.5f);
    if (!rimArea.isEmpty())
    {
        g.setColour(rim);
        g.drawRoundedRectangle(rimArea, 3.0f, 1.3f);
    }

    const auto face = reducedClamped(r, 7.0f);
    // The insets are 1 unit for the body, 4.5 for the rim and 7 for the face. A key under 14 units
    // across keeps its body and rim but gets no face.
    if (face.isEmpty())
        return;
    g.setGradientFill(juce::ColourGradient(faceTop, face.getCentreX(), face.getY(), faceBottom,
                                           face.getCentreX(), face.getBottom(), false));
    g.fillRoundedRectangle(face, 2.0f);
}
} // namespace ui::relay
