#pragma once

#include "ArtKit.h"

#include <array>

namespace artgen
{
// What a full-panel render shows in its changing parts.
struct PanelState
{
    std::array<bool, 4> modeKeysLit{{false, false, false, false}};
    bool bypassKeyLit = false;
    std::array<int, 2> bulbsLit{{0, 0}}; // per column: segments 0 .. n - 1 lit
    bool knobBodies = false;             // draw both knob bodies (reference render)
    bool editedOutputMount = false;      // mount redrawn at 85 % as the panel does
};

// The static plate (3520 x 2200 ARGB): surface, bezels, scales, legends, screws, key wells with
// unlit keys, unlit bulbs, the Output mount at full size and plain surface beside it.
juce::Image renderPlate(const Fonts& fonts);

// A full-panel render built on a copy of the plate.
juce::Image renderPanel(const juce::Image& plate, const PanelState& state);
} // namespace artgen
