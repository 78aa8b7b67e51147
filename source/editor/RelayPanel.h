#pragma once

// The back-most layer: the panel plate (with the Output knob's mount redrawn smaller) and the gold
// logo, rendered once into the component's buffer.

#include "editor/VaultResources.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace ui
{
class VaultLogoArtwork
{
public:
    // The shared 740 x 116 gold logo, built on first use; a null image without the wordmark.
    static const juce::Image& getArtwork();

    // Dark lettering of the wordmark's rows 225..401 becomes opacity, filled with the gold ramp.
    static juce::Image build(const juce::Image& wordmark);

    // The opacity a wordmark pixel gives the logo.
    static float maskAlpha(juce::uint8 r, juce::uint8 g, juce::uint8 b);
};

// Carries a tooltip: the panel is where its context menu (the quality) opens.
class RelayPanel : public juce::Component, public juce::SettableTooltipClient
{
public:
    // `density`: the artwork set the plate is first made from (see vault::densityFor); a paint
    // that needs more pixels per unit moves it to a larger set.
    explicit RelayPanel(int density = vault::fullDensity, int knobDensity = vault::fullDensity);
    ~RelayPanel() override;

    void paint(juce::Graphics&) override;

    // Mount crop: the rectangle's part of the plate as a 104 x 100 unit frame at `pixelsPerUnit`
    // (4: 416 x 400 pixels), edges feathered over three units (12 pixels at 4).
    static juce::Image mountCrop(const juce::Image& plate, juce::Rectangle<float> area,
                                 int pixelsPerUnit = 4);

    // Pixels per unit of the plate now held.
    int getDensity() const { return density; }

private:
    // Keeps the decoded artwork while this editor is open; first, so it outlives the images below.
    vault::ArtworkUser artworkUser;

public:
    juce::Image plate;
    const juce::Image* logo = nullptr;

private:
    void prepareOutputMount();
    // The edited plate of the set at `density`, shared with every open panel.
    void takePlate();

    int density = vault::fullDensity;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(RelayPanel)
};
} // namespace ui
