/*
 * Hosts MainView and scales it uniformly to a resizable window of fixed aspect ratio. The opening
 * width comes from the width stored in the processor, limited by the primary display's work area.
 * The artwork density MainView is first built with is derived from that same width before the view
 * exists. Each user resize stores the new width back in the processor.
 */
#include "editor/PluginEditor.h"

#include "editor/PanelGeometry.h"
#include "plugin/PluginProcessor.h"

#include <cmath>

// The work area comes through this pointer. A null pointer means no work-area limit.
TonicEditor::WorkAreaSource TonicEditor::workAreaSource = &TonicEditor::primaryDisplayWorkArea;

TonicEditor::TonicEditor(TonicProcessor& processorToUse)
    : juce::AudioProcessorEditor(processorToUse), processor(processorToUse),
      mainView(processorToUse, openingDensityFor(processorToUse))
{
    // Sizing below calls resized(); none of it is a user's resize, so the width is not stored.
    constructing = true;
    // Read in the body, after mainView is built, so the computed width matches the one
    // openingDensityFor used.
    const int storedWidth = processor.uiWidth.load();

    addAndMakeVisible(mainView);
    setOpaque(true);

    setResizable(true, true);
    setResizeLimits(minWidth, minHeight, maxWidth, maxHeight);
    if (auto* c = getConstrainer())
        c->setFixedAspectRatio(widthPerHeight);

    const int width = openingWidth(storedWidth, workAreaSource != nullptr ? workAreaSource() : std::nullopt);
    // The height follows the panel's ratio. For example, a width of 1100 gives 1100 * 550 / 880 =
    // 687.5, rounded to 688.
    setSize(width, juce::roundToInt((double)width * ui::geometry::panelHeight / ui::geometry::panelWidth));

    constructing = false;
}

TonicEditor::~TonicEditor() = default;

std::optional<juce::Rectangle<int>> TonicEditor::primaryDisplayWorkArea()
{
    if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        return display->userArea;
    return std::nullopt;
}

int TonicEditor::openingWidth(int storedWidth, std::optional<juce::Rectangle<int>> workArea)
{
    // No stored width (zero or less) opens at the panel's 880.
    int width = storedWidth <= 0 ? ui::geometry::panelWidth : juce::jlimit(minWidth, maxWidth, storedWidth);

    if (workArea.has_value())
    {
        // For example, a 1920 x 1040 work area limits the width to 1040 * 880 / 550 = 1664. The
        // minimum width still wins on a smaller screen.
        const int heightLimited = juce::roundToInt((double)workArea->getHeight() * ui::geometry::panelWidth /
                                                   ui::geometry::panelHeight);
        width = juce::jmin(workArea->getWidth(), heightLimited, width);
        width = juce::jmax(width, minWidth);
    }
    return width;
}

int TonicEditor::openingDensity(int width, double displayScale)
{
    // Units are scaled to pixels. For example, width 1320 at display scale 2 asks densityFor for 3
    // pixels per unit.
    return ui::vault::densityFor((float)((double)width / ui::geometry::panelWidth * displayScale));
}

int TonicEditor::openingDensityFor(const TonicProcessor& processor)
{
    const int width =
        openingWidth(processor.uiWidth.load(), workAreaSource != nullptr ? workAreaSource() : std::nullopt);
    // The display's density and the framework's global scale; a host's own scale, or a move to
    // another display, shows up at the first paint, where the parts take a larger set if needed.
    double displayScale = juce::Desktop::getInstance().getGlobalScaleFactor();
    if (auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        displayScale *= display->scale;
    return openingDensity(width, displayScale);
}

void TonicEditor::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colours::black);
}

void TonicEditor::resized()
{
    // mainView keeps its 880 x 550 unit bounds, and the transform alone maps it to the window
    // width.
    const float scale = (float)getWidth() / (float)ui::geometry::panelWidth;
    mainView.setBounds(ui::geometry::panelBounds.as<juce::Rectangle<int>>());
    mainView.setTransform(juce::AffineTransform::scale(scale));

    if (!constructing)
        processor.uiWidth.store(getWidth());
}
