#pragma once

// The illuminated keys: four mode keys (a radio group driven only by the "mode" parameter) and
// the effect on/off key. Each paints one of two 4x frames cut from the lit and unlit key sheets,
// lettered once when built; a procedural key stands in when a sheet is missing.

#include <juce_gui_basics/juce_gui_basics.h>

namespace ui
{
// Passed to a key's constructor when its artwork is set right after: the frames are then left
// empty until rebuildFrames() instead of being built twice.
struct WithoutFrames
{
};

class RelayModeButton : public juce::TextButton
{
public:
    RelayModeButton();
    explicit RelayModeButton(WithoutFrames);
    ~RelayModeButton() override;

    // A key's place on the panel; indices outside 0..3 are clamped.
    static juce::Rectangle<int> boundsForMode(int mode);

    // Rebuilds both frames from the members below and repaints; call after changing any of them.
    void rebuildFrames();
    juce::Image makeFrame(bool lit, int width, int height) const;

    void paintButton(juce::Graphics&, bool highlighted, bool down) override;

    int modeIndex = 0;
    juce::Typeface::Ptr typeface;
    juce::Image litSheet;
    juce::Image unlitSheet;
    juce::Image litFrame;
    juce::Image unlitFrame;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(RelayModeButton)
};

class RelayBypassButton : public juce::ToggleButton
{
public:
    RelayBypassButton();
    explicit RelayBypassButton(WithoutFrames);
    ~RelayBypassButton() override;

    void rebuildFrames();
    void paintButton(juce::Graphics&, bool highlighted, bool down) override;

    juce::Typeface::Ptr typeface;
    juce::Image litSheet;
    juce::Image unlitSheet;
    juce::Image onFrame;  // shown while processing (toggle state off)
    juce::Image offFrame; // shown while bypassed (toggle state on)

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(RelayBypassButton)
};

namespace keys
{
// The darker film over a key face while the mouse is held down.
void paintPressedFilm(juce::Graphics& g, int width, int height);
} // namespace keys
} // namespace ui
