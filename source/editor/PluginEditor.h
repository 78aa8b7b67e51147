#pragma once

// The plug-in window: one MainView at its fixed unit size, scaled uniformly to the window. Opens
// at the width the user last chose (kept by the processor), within the display's work area.

#include "editor/MainView.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

class TonicProcessor;

class TonicEditor : public juce::AudioProcessorEditor
{
public:
    static constexpr int minWidth = 528;
    static constexpr int minHeight = 330;
    static constexpr int maxWidth = 1760;
    static constexpr int maxHeight = 1100;
    static constexpr double widthPerHeight = 1.6;

    explicit TonicEditor(TonicProcessor& processorToUse);
    ~TonicEditor() override;

    void paint(juce::Graphics&) override;
    void resized() override;

    ui::MainView& getMainView() { return mainView; }

    // The opening width for a stored width and the display's usable area (none: no limit).
    static int openingWidth(int storedWidth, std::optional<juce::Rectangle<int>> workArea);

    // The artwork set an editor opening at `width` on a display of `displayScale` physical
    // pixels per logical pixel is built from (see ui::vault::densityFor).
    static int openingDensity(int width, double displayScale);

    // Where the opening size finds the usable display area; tests and tools substitute their own.
    using WorkAreaSource = std::optional<juce::Rectangle<int>> (*)();
    static std::optional<juce::Rectangle<int>> primaryDisplayWorkArea();
    static WorkAreaSource workAreaSource;

private:
    // The opening density for the processor's stored width on the primary display.
    static int openingDensityFor(const TonicProcessor& processor);

    TonicProcessor& processor;
    ui::MainView mainView;
    bool constructing = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TonicEditor)
};
