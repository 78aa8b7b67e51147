#pragma once

// The tooltip look: a dark rounded box with a faint yellow border and a soft shadow; a yellow
// title line (the text up to the first newline) over cream body text wrapped at 250 units. The box
// opens from the pointer towards the middle of the editor.

#include <juce_gui_basics/juce_gui_basics.h>

namespace ui
{
class DedidTooltipLookAndFeel : public juce::LookAndFeel_V4
{
public:
    static constexpr float maxTextWidth = 250.0f;

    explicit DedidTooltipLookAndFeel(juce::Typeface::Ptr editorTypeface);
    ~DedidTooltipLookAndFeel() override;

    juce::Rectangle<int> getTooltipBounds(const juce::String& tipText, juce::Point<int> mouse,
                                          juce::Rectangle<int> area) override;
    void drawTooltip(juce::Graphics&, const juce::String& text, int width, int height) override;

    juce::TextLayout makeLayout(const juce::String& text, float maxWidth) const;

    const juce::Typeface::Ptr typeface;
};
} // namespace ui
