#pragma once

// Drawing helpers shared by the image-based controls: cutting a 4x control frame out of a
// full-panel render, glyph-outline text with an optional soft glow, the one readout font, and the
// procedural key face drawn when a key sheet is missing. Stateless; message thread only.

#include <juce_graphics/juce_graphics.h>

namespace ui::relay
{
// The part of a full-panel render (which always spans the 880 x 550 editor space, whatever its
// pixel size) under `area`, stretched into a new ARGB frame of 4 x width by 4 x height pixels
// (`pixelsPerUnit` x width by x height for a frame of a smaller artwork set). An invalid source
// gives a fully transparent frame of that size.
juce::Image cropButton(const juce::Image& source, juce::Rectangle<float> area, int width, int height,
                       int pixelsPerUnit = 4);

// One centred line of text drawn as a filled outline; with bloom, two faint strokes first.
void drawBloomText(juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                   const juce::Font& font, juce::Colour colour, bool bloom);

// The editor's font at a height; a null typeface gives the framework's default typeface.
juce::Font readoutFont(const juce::Typeface::Ptr& typeface, float height);

// A procedural key (dark body, rim, gradient face) for when a key sheet is missing.
void drawFallbackKey(juce::Graphics& g, juce::Rectangle<float> r, bool lit);

// r shrunk by d on every side, sizes clamped at 0 so no negative rectangle reaches a context.
juce::Rectangle<float> reducedClamped(juce::Rectangle<float> r, float d);
} // namespace ui::relay
