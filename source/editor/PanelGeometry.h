#pragma once

// Every position of the panel in one place: the editor code and the artwork generator
// (tools/artgen) both read these, so the art and the code cannot drift apart.
// Editor coordinates are the fixed 880 x 550 unit space; full-panel images cover it at four
// pixels per unit. Plain constexpr data, no framework types: convert
// with `as<juce::Rectangle<int>>()` / `as<juce::Point<float>>()` where one is needed.

#include <array>
#include <cstddef>

namespace ui::geometry
{
struct Point
{
    float x, y;
    template <typename P>
    constexpr P as() const
    {
        return P{x, y};
    }
};

struct Rect
{
    float x, y, w, h;
    constexpr float right() const { return x + w; }
    constexpr float bottom() const { return y + h; }
    constexpr Point centre() const { return {x + w * 0.5f, y + h * 0.5f}; }
    template <typename R>
    constexpr R as() const
    {
        return R{x, y, w, h};
    }
};

struct IntRect
{
    int x, y, w, h;
    constexpr int right() const { return x + w; }
    constexpr int bottom() const { return y + h; }
    constexpr Point centre() const { return {(float)x + (float)w * 0.5f, (float)y + (float)h * 0.5f}; }
    constexpr Rect toFloat() const { return {(float)x, (float)y, (float)w, (float)h}; }
    template <typename R>
    constexpr R as() const
    {
        return R{x, y, w, h};
    }
};

// ---------------------------------------------------------------------------------------------
// The unit space and the full-panel images (plate, reference render, key sheets).
inline constexpr int panelWidth = 880;
inline constexpr int panelHeight = 550;
inline constexpr int pixelsPerUnit = 4;
inline constexpr int panelImageWidth = panelWidth * pixelsPerUnit;   // 3520
inline constexpr int panelImageHeight = panelHeight * pixelsPerUnit; // 2200
inline constexpr IntRect panelBounds{0, 0, panelWidth, panelHeight};

// ---------------------------------------------------------------------------------------------
// Knobs.
inline constexpr IntRect amountSliderBounds{301, 108, 272, 289};
inline constexpr IntRect outputSliderBounds{660, 387, 82, 109};

inline constexpr Point amountKnobCentre{436.5f, 227.0f}; // editor coordinates
inline constexpr Point outputKnobCentre{699.5f, 433.5f};
inline constexpr float amountKnobRadius = 107.0f; // units
inline constexpr float outputKnobRadius = 31.875f;

inline constexpr Point amountKnobLocalCentre{135.5f, 119.0f}; // in the slider's own bounds
inline constexpr Point outputKnobLocalCentre{39.5f, 46.5f};

// The Amount body in its own image is drawn this far counter-clockwise of its panel orientation;
// the reference render shows it turned by this angle (radians, clockwise positive).
inline constexpr float amountBodyAngleOffset = 0.47123903f;
inline constexpr float outputBodyAngleOffset = 0.0f;

// Dedicated knob body images (VaultAmountBody.png, VaultOutputBody.png), pixels.
inline constexpr int knobBodyImageSize = 1254; // square, RGBA
inline constexpr Point amountBodyImageCentre{622.0769f, 612.7365f};
inline constexpr float amountBodyImageRadius = 540.3258f;
inline constexpr Point outputBodyImageCentre{626.87f, 615.8f};
inline constexpr float outputBodyImageRadius = 566.5f;

// Scale marks around the knobs: Amount sweeps -135..+135 degrees (0 up, clockwise positive);
// Output maps -18 dB to -135 degrees, 0 dB to 0 and +12 dB to +135 degrees.
inline constexpr float knobSweepStartRadians = -2.3561945f;
inline constexpr float knobSweepEndRadians = 2.3561945f;

// The one angle mapping of each knob, for the editor's indicators and the art generator's scales.
// Amount: `part` of `whole` along the sweep (a value of 1 for the slider, tick i of 20 on the scale).
constexpr float amountKnobAngle(float part, float whole)
{
    return knobSweepStartRadians + (knobSweepEndRadians - knobSweepStartRadians) * part / whole;
}
constexpr float outputKnobAngleForDb(float db)
{
    return (db < 0.0f ? db / 18.0f : db / 12.0f) * knobSweepEndRadians;
}

// ---------------------------------------------------------------------------------------------
// Mode keys: ui::RelayModeButton::boundsForMode(0..3).
inline constexpr int modeKeyCount = 4;
inline constexpr std::array<IntRect, modeKeyCount> modeKeyBounds{{
    {295, 422, 67, 57}, // A
    {369, 422, 65, 57}, // B
    {442, 422, 65, 57}, // C
    {516, 422, 65, 57}, // D
}};

// The lit sheet's lit face is cut from key A's place, the unlit sheet's dark face from key B's.
inline constexpr int litKeyFaceSourceMode = 0;
inline constexpr int unlitKeyFaceSourceMode = 1;

// Bypass (on/off) key.
inline constexpr IntRect bypassKeyBounds{134, 410, 81, 67};

// ---------------------------------------------------------------------------------------------
// Meters. Segment i runs 0 (bottom) to 10 (top).
inline constexpr int meterColumnCount = 2;
inline constexpr int meterSegmentCount = 11;
inline constexpr std::array<float, meterColumnCount> meterCentresX{{184.5f, 692.5f}}; // input, output
inline constexpr float meterTopCentreY = 63.2f;                                       // segment 10
inline constexpr float meterSegmentPitch = 28.34f; // units between bulb centres
inline constexpr float meterBulbSquare = 40.0f;    // the square each bulb frame covers
inline constexpr IntRect meterDisplayBounds{164, 43, 553, 324};

enum class BulbColour : int
{
    green = 0,
    amber = 1,
    red = 2
};

constexpr BulbColour bulbColourForSegment(int i)
{
    return i <= 3 ? BulbColour::green : (i <= 8 ? BulbColour::amber : BulbColour::red);
}

// Bulb centre of segment i in a column, editor coordinates (single precision, as the meters do).
constexpr float bulbCentreY(int segment)
{
    return (float)(10 - segment) * meterSegmentPitch + meterTopCentreY;
}

constexpr Point bulbCentre(int column, int segment)
{
    return {meterCentresX[(std::size_t)column], bulbCentreY(segment)};
}

// States the reference render must show (the meter frames are sampled from these segments).
struct ReferenceBulb
{
    int segment;
    BulbColour colour;
    bool lit;
};
inline constexpr std::array<ReferenceBulb, 4> referenceBulbs{{
    {2, BulbColour::green, true},
    {6, BulbColour::amber, true},
    {8, BulbColour::amber, false},
    {10, BulbColour::red, false},
}};

// Glow colours of lit bulbs (0xAARRGGBB).
inline constexpr std::array<unsigned int, 3> bulbGlowColours{{0xFF7CFF16u, 0xFFFFAE10u, 0xFFFF321Bu}};

// ---------------------------------------------------------------------------------------------
// Panel, plate and logo.
inline constexpr IntRect outputMountBounds{648, 382, 104, 100}; // the mount the plate shows
inline constexpr IntRect plainPatchBounds{758, 382, 84, 100};   // plain surface beside it
inline constexpr float outputMountRedrawScale = 0.85f;

inline constexpr IntRect logoArea{347, 20, 185, 29}; // gold logo drawn over the plate
inline constexpr int logoImageWidth = 740;
inline constexpr int logoImageHeight = 116;

// The maker's wordmark (VaultLogoSource.png): dark lettering on light, within rows 225..401.
inline constexpr int logoSourceWidth = 1200;
inline constexpr int logoSourceHeight = 628;
inline constexpr int wordmarkFirstRow = 225;
inline constexpr int wordmarkRowCount = 177;
inline constexpr int wordmarkLastRow = wordmarkFirstRow + wordmarkRowCount - 1; // 401
} // namespace ui::geometry
