#pragma once

#include <juce_graphics/juce_graphics.h>

namespace artgen
{
enum class KnobStyle
{
    amount, // large machined gold knob: knurled skirt, chamfer, concave spun face
    output  // small knob of the same family
};

// Renders a knob body into `target` (ARGB or RGB), per pixel with 3 x 3 supersampling, as a disc
// of `radiusPx` pixels centred at `centrePx`. Pixels outside the disc are left alone, the edge is
// anti-aliased over one pixel. `frameRotation` (radians, clockwise) is the turn with which the
// image will be shown on the panel: lighting is computed in the panel's frame, so a body image
// rendered with frameRotation a and shown turned by a looks lit exactly like one rendered with 0.
void renderKnobBody(juce::Image& target, KnobStyle style, juce::Point<double> centrePx, double radiusPx,
                    double frameRotation);
} // namespace artgen
