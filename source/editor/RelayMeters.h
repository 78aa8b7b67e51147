#pragma once

// The two bulb columns (input left, output right) and the model that turns the engine's peak
// readings into smoothed levels in dB. The bulb images are cut once per process from the
// approved panel render and shared by every editor.

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>

namespace tonic
{
struct Meters;
}

namespace ui
{
struct MeterModel
{
    static constexpr float floorDb = -60.0f;
    static constexpr float fallDbPerSecond = 24.0f;

    float inputPeakLDb = floorDb;
    float inputPeakRDb = floorDb;
    float outputPeakLDb = floorDb;
    float outputPeakRDb = floorDb;

    // One tick of the ballistics: take each peak since the last tick (the engine starts a new
    // maximum), rise to it at once, fall by at most 24 dB per second.
    void update(const tonic::Meters& meters, float dt);

    // Bulbs dark: empties the record and puts every level at the floor.
    void quietReset(const tonic::Meters& meters);

    // A linear peak in dB, never below the floor (zero, negative or NaN give the floor).
    static float toDb(float linear);
};

class RelayMeters : public juce::Component
{
public:
    static constexpr int segmentCount = 11;
    static constexpr std::array<float, 2> centresX{{184.5f, 692.5f}};
    static constexpr std::array<float, segmentCount> thresholdsDb{
        {-54.0f, -48.0f, -42.0f, -36.0f, -30.0f, -24.0f, -18.0f, -12.0f, -6.0f, -3.0f, 0.0f}};

    // Twelve 160 x 160 bulb frames: [column][colour][lit]. All null without a reference render.
    struct Artwork
    {
        std::array<std::array<std::array<juce::Image, 2>, 3>, 2> frames;

        static Artwork build(const juce::Image& reference);
    };

    RelayMeters();
    // Draws with the given artwork instead of the shared one (tools and tests).
    explicit RelayMeters(const Artwork& artwork);
    ~RelayMeters() override;

    // The shared artwork, built from the reference render on first use.
    static const Artwork& getArtwork();

    static juce::Image makeFrame(const juce::Image& reference, int column, std::size_t colour, bool lit);

    void setLevels(const MeterModel& model);
    void paint(juce::Graphics&) override;

    int getLitInput() const { return litInput; }
    int getLitOutput() const { return litOutput; }

    // Geometry in the component's own coordinates.
    static float bulbY(int segment);
    static juce::Rectangle<int> updateRect(int column, int segment);
    static std::size_t colourOf(int segment);
    static int litCountFor(float leftDb, float rightDb);

private:
    const Artwork* bulbArtwork = nullptr;
    int litInput = 0;
    int litOutput = 0;

    void applyColumn(int column, float leftDb, float rightDb, int& stored);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(RelayMeters)
};
} // namespace ui
