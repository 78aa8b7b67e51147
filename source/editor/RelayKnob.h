#pragma once

// The two rotary controls. The knob body is a cached 4x disc painted at a fixed angle; only the
// indicator bar turns with the value. The readout below draws in warm yellow with a soft bloom and
// can be opened for typing.

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

namespace ui
{
enum class RelayKnobKind
{
    amount = 0,
    output = 1
};

// A knob body cut once into a circular cache at four pixels per unit (fewer when it is cut from
// a smaller artwork set for a window that shows fewer).
struct VaultKnobArtwork
{
    float radius = 0.0f;      // logical units
    float angleOffset = 0.0f; // the rotation the cached body already carries (radians)
    bool ready = false;       // true once cut from the dedicated body image
    int pixelsPerUnit = 4;    // of the cache
    juce::Image cache;

    // Cuts the disc of `sourceRadius` (source units) around `centre` (source units; sx and sy
    // source pixels per unit across and down) into a (2R + 2) x pixelsPerUnit pixel square cache.
    void makeCache(const juce::Image& source, juce::Point<float> centre, float sourceRadius, float sx,
                   float sy);

    // Draws the body centred at `centre`, turned by `angle` less what the cache already carries.
    void paintFixed(juce::Graphics& g, juce::Point<float> centre, float angle) const;

    // The cache density for a window that needs the artwork set `windowDensity`: twice as many
    // pixels per unit, up to the full art's. The knob centres fall on half units, so a cache of
    // the window's own density would be resampled half a pixel off and blur; one of twice the
    // density is averaged down 2:1 by the same drawing and stays crisp.
    static int cacheDensityFor(int windowDensity);
};

class RelayKnobLookAndFeel : public juce::LookAndFeel_V4
{
public:
    explicit RelayKnobLookAndFeel(RelayKnobKind knobKind);
    ~RelayKnobLookAndFeel() override;

    void drawTextEditorOutline(juce::Graphics&, int width, int height, juce::TextEditor&) override;
    void drawLabel(juce::Graphics&, juce::Label&) override;
    void drawRotarySlider(juce::Graphics&, int x, int y, int width, int height, float sliderPos,
                          float rotaryStartAngle, float rotaryEndAngle, juce::Slider&) override;
    juce::Label* createSliderTextBox(juce::Slider&) override;
    juce::Slider::SliderLayout getSliderLayout(juce::Slider&) override;

    // The indicator angle (radians, 0 up, clockwise positive) for a slider position and value.
    static float indicatorAngle(RelayKnobKind kind, float sliderPos, double value);

    const RelayKnobKind kind;
    juce::Typeface::Ptr typeface;
    VaultKnobArtwork artwork;
    // The body cut for a given number of pixels per unit: asked for when a paint needs more
    // pixels per unit than `artwork` has (VaultKnobArtwork::cacheDensityFor of the window's
    // vault::densityFor). Unset: the body stays as it is.
    std::function<VaultKnobArtwork(int pixelsPerUnit)> artworkAtDensity;

private:
    bool isAmount() const { return kind == RelayKnobKind::amount; }
    float readoutHeight() const;
};

class RelaySlider : public juce::Slider
{
public:
    explicit RelaySlider(RelayKnobKind knobKind);
    ~RelaySlider() override;

    bool keyPressed(const juce::KeyPress&) override;
    juce::String getTextFromValue(double value) override;
    void lookAndFeelChanged() override;
    void enablementChanged() override;

    // The readout text for a kind, as the knob shows it.
    static juce::String readoutText(RelayKnobKind kind, double value);

    const RelayKnobKind kind;
    RelayKnobLookAndFeel knobLook;

private:
    void keepTextBoxOutOfTabOrder();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(RelaySlider)
};

namespace knob
{
// Per-kind constants of the two knobs.
struct Constants
{
    float bodyRadius;
    juce::Point<float> localCentre; // knob centre inside the slider's bounds
    juce::Point<float> panelCentre; // the same point in editor coordinates
    float bodyAngle;                // angle passed to paintFixed
    juce::Rectangle<int> sliderArea;
    juce::Rectangle<int> textBoxArea;
    float readoutHeight;
    double doubleClickValue;
    int dragSensitivity;
    juce::Point<float> bodyImageCentre; // pixels, in the dedicated body image
    float bodyImageRadius;              // pixels
};
const Constants& constantsFor(RelayKnobKind kind);
} // namespace knob
} // namespace ui
