/*
 * Builds and paints the mode keys and the bypass key from pre-rendered frames. Each key's
 * rebuildFrames cuts a lit and an unlit face from the key sheets through relay::cropButton and
 * letters them once in letteredFrame, with a procedural key first when a sheet is invalid.
 * paintButton then only picks one stored image by toggle state, stretches it over the key's unit
 * size and adds a darker film while the key is pressed.
 */
#include "editor/RelayKeys.h"

#include "editor/PanelGeometry.h"
#include "editor/RelayDrawing.h"
#include "engine/ModeTable.h"

namespace ui
{
namespace
{
constexpr float frameScale = (float)geometry::pixelsPerUnit;

const juce::Colour modeLetterLit{0xff513311};
const juce::Colour modeLetterUnlit{0xffead0a0};
const juce::Colour bypassLegendOn{0xff543711};
const juce::Colour bypassLegendOff{0xffb5a17b};

constexpr float modeLetterHeight = 22.0f;
constexpr float bypassLegendHeight = 21.0f;

void drawFrame(juce::Graphics& g, const juce::Image& frame, int width, int height)
{
    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
    // The context is set to full opacity whatever it carried before. The frame holds more pixels
    // than the target area and is scaled down with high-quality resampling.
    g.setOpacity(1.0f);
    g.drawImage(frame, juce::Rectangle<float>(0.0f, 0.0f, (float)width, (float)height),
                juce::RectanglePlacement::stretchToFit, false);
}

// Cuts a frame from a sheet and letters it; a missing sheet gets a procedural key first.
juce::Image letteredFrame(const juce::Image& sheet, juce::Rectangle<int> cut, int width, int height, bool lit,
                          const juce::String& text, juce::Rectangle<float> textArea,
                          const juce::Typeface::Ptr& typeface, float textHeight, juce::Colour colour)
{
    auto frame = relay::cropButton(sheet, cut.toFloat(), width, height);
    juce::Graphics g(frame);
    // The frame is frameScale pixels per unit, so this scale lets the fallback key and the letter
    // be laid out in the key's own units.
    g.addTransform(juce::AffineTransform::scale(frameScale));
    // cropButton leaves a fully transparent frame for an invalid sheet, so the procedural key is
    // painted into it before the letter.
    if (!sheet.isValid())
        relay::drawFallbackKey(g, {0.0f, 0.0f, (float)width, (float)height}, lit);
    relay::drawBloomText(g, text, textArea, relay::readoutFont(typeface, textHeight), colour, false);
    return frame;
}
} // namespace

void keys::paintPressedFilm(juce::Graphics& g, int width, int height)
{
    g.setColour(juce::Colour(0xff140d04).withAlpha(0.13f));
    // The 7-unit inset matches the procedural key's face inset, so the film covers the face and
    // not the rim.
    g.fillRoundedRectangle(relay::reducedClamped({0.0f, 0.0f, (float)width, (float)height}, 7.0f), 2.0f);
}

//==============================================================================================
RelayModeButton::RelayModeButton() : RelayModeButton(WithoutFrames{})
{
    rebuildFrames();
}

RelayModeButton::RelayModeButton(WithoutFrames)
{
    // Clicks do not flip the toggle state; whether the key is lit is set from outside.
    setClickingTogglesState(false);
    setWantsKeyboardFocus(true);
    modeIndex = 0;
}

RelayModeButton::~RelayModeButton() = default;

juce::Rectangle<int> RelayModeButton::boundsForMode(int mode)
{
    static constexpr auto bounds = geometry::modeKeyBounds;
    // Out-of-range modes clamp to the first or last key: -1 gives key 0, and 9 gives the last.
    return bounds[(size_t)juce::jlimit(0, geometry::modeKeyCount - 1, mode)].as<juce::Rectangle<int>>();
}

void RelayModeButton::rebuildFrames()
{
    const auto size = boundsForMode(modeIndex);
    // Both frames are sized by this key's own bounds, so a face cut from another key's place is
    // stretched to fit it.
    litFrame = makeFrame(true, size.getWidth(), size.getHeight());
    unlitFrame = makeFrame(false, size.getWidth(), size.getHeight());
    repaint();
}

juce::Image RelayModeButton::makeFrame(bool lit, int width, int height) const
{
    // Every key takes its lit face from key A's place on the lit sheet and its dark face from key
    // B's place on the unlit sheet; the faces carry no legend, so the letter is drawn here.
    const auto& sheet = lit ? litSheet : unlitSheet;
    const auto cut = boundsForMode(lit ? geometry::litKeyFaceSourceMode : geometry::unlitKeyFaceSourceMode);
    const juce::String letter(tonic::modeTable[(size_t)modeIndex].letter);
    const juce::Rectangle<float> textArea{10.0f, 12.0f, (float)(width - 20), 37.0f};
    return letteredFrame(sheet, cut, width, height, lit, letter, textArea, typeface, modeLetterHeight,
                         lit ? modeLetterLit : modeLetterUnlit);
}

void RelayModeButton::paintButton(juce::Graphics& g, bool, bool down)
{
    const auto size = boundsForMode(modeIndex);
    // Drawing is in unit coordinates at the key's geometry size. The highlighted flag is ignored,
    // so hovering changes nothing.
    drawFrame(g, getToggleState() ? litFrame : unlitFrame, size.getWidth(), size.getHeight());
    if (down)
        keys::paintPressedFilm(g, size.getWidth(), size.getHeight());
}

//==============================================================================================
RelayBypassButton::RelayBypassButton() : RelayBypassButton(WithoutFrames{})
{
    rebuildFrames();
}

RelayBypassButton::RelayBypassButton(WithoutFrames)
{
    setWantsKeyboardFocus(true);
}

RelayBypassButton::~RelayBypassButton() = default;

void RelayBypassButton::rebuildFrames()
{
    const auto cut = geometry::bypassKeyBounds.as<juce::Rectangle<int>>();
    const int w = cut.getWidth();
    const int h = cut.getHeight();
    const juce::Rectangle<float> legendArea{16.0f, 18.0f, 52.0f, 34.0f};
    // Both bypass frames come from the same place on the two sheets; only the sheet and the legend
    // differ.
    onFrame = letteredFrame(litSheet, cut, w, h, true, "ON", legendArea, typeface, bypassLegendHeight,
                            bypassLegendOn);
    offFrame = letteredFrame(unlitSheet, cut, w, h, false, "OFF", legendArea, typeface, bypassLegendHeight,
                             bypassLegendOff);
    repaint();
}

void RelayBypassButton::paintButton(juce::Graphics& g, bool, bool down)
{
    const auto cut = geometry::bypassKeyBounds;
    // Toggle state on means bypassed, which shows the unlit OFF frame; state off shows the lit ON
    // frame.
    drawFrame(g, getToggleState() ? offFrame : onFrame, cut.w, cut.h);
    if (down)
        keys::paintPressedFilm(g, cut.w, cut.h);
}
} // namespace ui
