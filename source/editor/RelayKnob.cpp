/*
 * Paints and drives the two rotary knobs from per-kind constants. RelaySlider installs its own
 * RelayKnobLookAndFeel, whose getSliderLayout places the dial and readout at fixed areas. Its
 * drawRotarySlider draws the body cached by VaultKnobArtwork and then the turning indicator
 * layers. During a paint the body cache can be swapped for a denser one through artworkAtDensity.
 * readoutText supplies the text both for display and for typing.
 */
#include "editor/RelayKnob.h"

#include "editor/PanelGeometry.h"
#include "editor/RelayDrawing.h"
#include "editor/VaultResources.h"
#include "plugin/Parameters.h"

namespace ui
{
namespace
{
const juce::Colour readoutColour{0xffffd578};
const juce::Colour selectionColour{0xff84622b};
const juce::Colour typingBackground{0xff100d07};
const juce::Colour barColour{0xfffff2c6};
const juce::Colour shadowColour = juce::Colour(0xff4c2e0d).withAlpha(0.45f);

struct IndicatorLayer
{
    juce::Rectangle<float> rect;
    float corner;
    juce::Colour colour;
};

// Each knob's indicator, back to front, in the bar's own frame (origin at the knob centre, up).
const std::vector<IndicatorLayer>& indicatorLayers(bool amount)
{
    // Rectangles are in units with y negative upward, so the amount bar spans from 93 to 58.5
    // units above the centre. The two wider translucent layers form the glow, and each shadow sits
    // 0.35 right and 0.45 down from its bar.
    static const std::vector<IndicatorLayer> amountLayers{
        {{-5.5f, -95.5f, 11.0f, 39.5f}, 4.1f, juce::Colour(0xffffb735).withAlpha(0.12f)},
        {{-3.8f, -93.8f, 7.6f, 36.1f}, 2.4f, juce::Colour(0xffffcc55).withAlpha(0.28f)},
        {{-2.65f, -92.55f, 6.0f, 34.5f}, 1.6f, shadowColour},
        {{-3.0f, -93.0f, 6.0f, 34.5f}, 1.6f, barColour},
    };
    static const std::vector<IndicatorLayer> outputLayers{
        {{-0.6f, -27.05f, 1.9f, 12.9f}, 0.9f, shadowColour},
        {{-0.95f, -27.5f, 1.9f, 12.9f}, 0.9f, barColour},
    };
    return amount ? amountLayers : outputLayers;
}
} // namespace

namespace knob
{
const Constants& constantsFor(RelayKnobKind kind)
{
    using namespace geometry;
    // This is built once, on the first call. Its fields follow Constants in order, so the amount
    // slider area is {25, 9, 222, 222} with the text box at y = 250 below it.
    static const Constants amount{amountKnobRadius,
                                  amountKnobLocalCentre.as<juce::Point<float>>(),
                                  amountKnobCentre.as<juce::Point<float>>(),
                                  amountBodyAngleOffset,
                                  {25, 9, 222, 222},
                                  {76, 250, 126, 36},
                                  36.0f,
                                  params::amountDefault,
                                  250,
                                  amountBodyImageCentre.as<juce::Point<float>>(),
                                  amountBodyImageRadius};
    static const Constants output{outputKnobRadius,
                                  outputKnobLocalCentre.as<juce::Point<float>>(),
                                  outputKnobCentre.as<juce::Point<float>>(),
                                  outputBodyAngleOffset,
                                  {8, 15, 64, 64},
                                  {0, 91, 82, 18},
                                  17.0f,
                                  params::outputDefaultDb,
                                  160,
                                  outputBodyImageCentre.as<juce::Point<float>>(),
                                  outputBodyImageRadius};
    return kind == RelayKnobKind::amount ? amount : output;
}
} // namespace knob

//==============================================================================================
void VaultKnobArtwork::makeCache(const juce::Image& source, juce::Point<float> centre, float sourceRadius,
                                 float sx, float sy)
{
    const float ppu = (float)juce::jmax(1, pixelsPerUnit);
    // The cache leaves one unit of margin on each side of the disc. Example: a 30-unit radius at 4
    // pixels per unit gives a 248-pixel square with a clip circle of radius 120 centred at 124.
    const int size = juce::roundToInt((2.0f * radius + 2.0f) * ppu);
    cache = juce::Image(juce::Image::ARGB, juce::jmax(1, size), juce::jmax(1, size), true);

    // Bad input leaves the cache transparent but correctly sized.
    if (!source.isValid() || sourceRadius <= 0.0f || sx <= 0.0f || sy <= 0.0f)
        return;

    juce::Graphics g(cache);
    const float half = (float)size * 0.5f;
    const float clipRadius = ppu * radius;
    juce::Path circle;
    circle.addEllipse(half - clipRadius, half - clipRadius, 2.0f * clipRadius, 2.0f * clipRadius);
    g.reduceClipRegion(circle);
    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);

    // k is cache pixels per source unit. Scaling by k/sx and k/sy and then translating puts the
    // source centre at the cache's middle and sourceRadius at ppu x radius.
    const float k = ppu * radius / sourceRadius;
    g.drawImageTransformed(
        source,
        juce::AffineTransform::scale(k / sx, k / sy).translated(half - centre.x * k, half - centre.y * k));
}

int VaultKnobArtwork::cacheDensityFor(int windowDensity)
{
    // Example: window density 1 gives 2 and density 2 gives 4, both capped at vault::fullDensity;
    // values below 1 count as 1.
    return juce::jmin(vault::fullDensity, 2 * juce::jmax(1, windowDensity));
}

void VaultKnobArtwork::paintFixed(juce::Graphics& g, juce::Point<float> centre, float angle) const
{
    if (!cache.isValid())
        return;

    g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
    g.setOpacity(1.0f);
    const float w = (float)cache.getWidth();
    // The steps apply in order: move the cache centre to the origin, shrink pixels to units, turn,
    // then place at centre. A cache of any density therefore draws at the same logical size.
    g.drawImageTransformed(cache, juce::AffineTransform::translation(-w * 0.5f, -w * 0.5f)
                                      .scaled(1.0f / (float)juce::jmax(1, pixelsPerUnit))
                                      .rotated(angle - angleOffset)
                                      .translated(centre.x, centre.y));
}

//==============================================================================================
RelayKnobLookAndFeel::RelayKnobLookAndFeel(RelayKnobKind knobKind) : kind(knobKind)
{
    // The radius must be set before makeCache runs, since it fixes the cache's size and clip.
    artwork.radius = knob::constantsFor(kind).bodyRadius;
}

RelayKnobLookAndFeel::~RelayKnobLookAndFeel() = default;

float RelayKnobLookAndFeel::readoutHeight() const
{
    return knob::constantsFor(kind).readoutHeight;
}

void RelayKnobLookAndFeel::drawTextEditorOutline(juce::Graphics&, int, int, juce::TextEditor&) {}

void RelayKnobLookAndFeel::drawLabel(juce::Graphics& g, juce::Label& label)
{
    // While typing, the label's text editor shows the text, so drawing it here as well would
    // double it.
    if (label.isBeingEdited())
        return;

    const auto box = knob::constantsFor(kind).textBoxArea.withZeroOrigin().toFloat();
    relay::drawBloomText(g, label.getText(), box, relay::readoutFont(typeface, readoutHeight()),
                         readoutColour, true);
}

float RelayKnobLookAndFeel::indicatorAngle(RelayKnobKind knobKind, float sliderPos, double value)
{
    // The amount angle follows the slider's proportional position, while the output angle comes
    // from the value in dB.
    if (knobKind == RelayKnobKind::amount)
        return geometry::amountKnobAngle(sliderPos, 1.0f);
    return geometry::outputKnobAngleForDb((float)value);
}

void RelayKnobLookAndFeel::drawRotarySlider(juce::Graphics& g, int, int, int, int, float sliderPos, float,
                                            float, juce::Slider& slider)
{
    // The position, size and rotary angles passed in are ignored; everything is placed from the
    // kind's constants. The body is replaced only when the wanted density exceeds the current
    // cache's, so a lower-density paint keeps the larger cache.
    const auto& c = knob::constantsFor(kind);
    // A window showing more pixels per unit than the body's cache has gets it cut again, once.
    if (artworkAtDensity != nullptr)
        if (const int wanted = VaultKnobArtwork::cacheDensityFor(
                vault::densityFor(g.getInternalContext().getPhysicalPixelScaleFactor()));
            wanted > artwork.pixelsPerUnit)
            artwork = artworkAtDensity(wanted);
    artwork.paintFixed(g, c.localCentre, c.bodyAngle);

    const float angle = indicatorAngle(kind, sliderPos, slider.getValue());
    // The saved state confines the rotation to the indicator layers.
    juce::Graphics::ScopedSaveState state(g);
    // Rotation comes before translation, so the layers turn about the knob centre.
    g.addTransform(juce::AffineTransform::rotation(angle).translated(c.localCentre.x, c.localCentre.y));
    for (const auto& layer : indicatorLayers(isAmount()))
    {
        g.setColour(layer.colour);
        g.fillRoundedRectangle(layer.rect, layer.corner);
    }
}

juce::Label* RelayKnobLookAndFeel::createSliderTextBox(juce::Slider& slider)
{
    auto* label = juce::LookAndFeel_V4::createSliderTextBox(slider);
    label->setFont(relay::readoutFont(typeface, readoutHeight()));
    // With no border, the typed text uses the same box as the drawn readout.
    label->setBorderSize(juce::BorderSize<int>(0));
    label->setColour(juce::TextEditor::backgroundColourId, typingBackground);
    label->setColour(juce::TextEditor::textColourId, readoutColour);
    label->setColour(juce::TextEditor::outlineColourId, juce::Colours::transparentBlack);
    label->setColour(juce::TextEditor::focusedOutlineColourId, juce::Colours::transparentBlack);
    // The label hands its "when editing" colours to the editor last, over the ones above, and the
    // framework's look gives them defaults; set them too so typing shows the same colours.
    label->setColour(juce::Label::textWhenEditingColourId, readoutColour);
    label->setColour(juce::Label::backgroundWhenEditingColourId, typingBackground);
    label->setColour(juce::Label::outlineWhenEditingColourId, juce::Colours::transparentBlack);
    // Typing looks like the readout it replaces: the panel's yellow caret and selection (the
    // label hands its explicit colours to the editor), text centred in the box as the readout is.
    label->setColour(juce::CaretComponent::caretColourId, readoutColour);
    label->setColour(juce::TextEditor::highlightColourId, selectionColour);
    label->setColour(juce::TextEditor::highlightedTextColourId, readoutColour);
    // The label owns this callback, so the raw pointer it captures is live whenever the callback
    // runs.
    label->onEditorShow = [label]
    {
        if (auto* editor = label->getCurrentTextEditor())
            editor->setJustification(juce::Justification::centred);
    };
    return label;
}

juce::Slider::SliderLayout RelayKnobLookAndFeel::getSliderLayout(juce::Slider&)
{
    const auto& c = knob::constantsFor(kind);
    juce::Slider::SliderLayout layout;
    // These are fixed areas, whatever bounds the slider has.
    layout.sliderBounds = c.sliderArea;
    layout.textBoxBounds = c.textBoxArea;
    return layout;
}

//==============================================================================================
RelaySlider::RelaySlider(RelayKnobKind knobKind) : kind(knobKind), knobLook(knobKind)
{
    const auto& c = knob::constantsFor(kind);

    setLookAndFeel(&knobLook);
    setSliderStyle(juce::Slider::RotaryHorizontalVerticalDrag);
    setRotaryParameters(3.926991f, 8.63938f, true);
    setTextBoxStyle(juce::Slider::TextBoxBelow, false, c.textBoxArea.getWidth(), c.textBoxArea.getHeight());

    setColour(juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
    setColour(juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    setColour(juce::Slider::textBoxTextColourId, readoutColour);
    setColour(juce::Slider::textBoxHighlightColourId, selectionColour);

    // A double-click, or a single click with Alt held, returns to the kind's default.
    setDoubleClickReturnValue(true, c.doubleClickValue, juce::ModifierKeys::altModifier);
    // This is the drag distance in pixels for the full range: 250 for amount, 160 for output.
    setMouseDragSensitivity(c.dragSensitivity);
    setWantsKeyboardFocus(true);
}

RelaySlider::~RelaySlider()
{
    // Members such as knobLook are destroyed only after this body, so the slider must stop
    // pointing at knobLook first.
    setLookAndFeel(nullptr);
}

bool RelaySlider::keyPressed(const juce::KeyPress& key)
{
    const auto mods = key.getModifiers();
    const bool plain = !(mods.isShiftDown() || mods.isCtrlDown() || mods.isAltDown() || mods.isCommandDown());
    // Only a plain Return opens the box; Return with a modifier, and every other key, go to the
    // slider's own handling.
    if (key.getKeyCode() == juce::KeyPress::returnKey && plain)
    {
        showTextBox();
        return true;
    }
    return juce::Slider::keyPressed(key);
}

juce::String RelaySlider::getTextFromValue(double value)
{
    return readoutText(kind, value);
}

// The framework makes an editable text box a Tab stop of its own; Tab should go from knob to
// knob (Return opens the box), so the box is taken out again whenever it is rebuilt or re-enabled.
void RelaySlider::keepTextBoxOutOfTabOrder()
{
    for (auto* child : getChildren())
        if (auto* label = dynamic_cast<juce::Label*>(child))
            label->setWantsKeyboardFocus(false);
}

void RelaySlider::lookAndFeelChanged()
{
    // The base runs first, since it may rebuild the text box that is then removed from the Tab
    // order.
    juce::Slider::lookAndFeelChanged();
    keepTextBoxOutOfTabOrder();
}

void RelaySlider::enablementChanged()
{
    juce::Slider::enablementChanged();
    keepTextBoxOutOfTabOrder();
}

juce::String RelaySlider::readoutText(RelayKnobKind kind, double value)
{
    // Amount rounds to a whole percent: 49.6 reads 50%.
    if (kind == RelayKnobKind::amount)
        return juce::String(juce::roundToInt(value)) + "%";

    // Near zero reads as a plain 0.0, never as -0.0.
    const double v = std::abs(value) < 0.05 ? 0.0 : value;
    // One decimal is shown, with a plus sign above zero: 6 reads +6.0 dB, -12.5 reads -12.5 dB and
    // 0.04 reads 0.0 dB.
    return (v > 0.0 ? "+" : "") + juce::String(v, 1) + " dB";
}
} // namespace ui
