// The meter model's ballistics, the bulb counts, repaints of changed bulbs only, the quiet reset
// and the bulb frames cut from the reference render.

#include "editor/RelayMeters.h"
#include "EditorTestSupport.h"
#include "engine/Meters.h"

#include <gtest/gtest.h>

using namespace editortest;
using ui::MeterModel;
using ui::RelayMeters;

namespace
{
// One update step of 1/30 s.
constexpr float tick = 1.0f / 30.0f;

// The record's four peaks are atomics (read with load()). All of them are set to the same linear
// reading.
void setAll(tonic::Meters& m, float v)
{
    m.inputPeakL = v;
    m.inputPeakR = v;
    m.outputPeakL = v;
    m.outputPeakR = v;
}

// Records the areas a component asks to repaint.
struct RepaintRecorder : juce::CachedComponentImage
{
    // JUCE passes a component's repaint requests to its CachedComponentImage. Installing this
    // recorder therefore captures each requested area, in order.
    std::vector<juce::Rectangle<int>> areas;
    void paint(juce::Graphics&) override {}
    bool invalidateAll() override
    {
        // A whole-component repaint is recorded as the marker rectangle {-1, -1, 0, 0}. An
        // unexpected full repaint then breaks the equality checks on the areas.
        areas.push_back({-1, -1, 0, 0});
        return true;
    }
    bool invalidate(const juce::Rectangle<int>& area) override
    {
        areas.push_back(area);
        return true;
    }
    void releaseResources() override {}
};

struct MeterFixture : ::testing::Test
{
    RelayMeters::Artwork noArtwork;
    RelayMeters meters{noArtwork};
    // Ownership passes to the component through setCachedComponentImage. The destructor sets it to
    // nullptr, which deletes the recorder before the meters go away.
    RepaintRecorder* recorder = new RepaintRecorder();

    MeterFixture()
    {
        // JUCE only passes repaint requests on for a visible component. Clearing afterwards
        // discards whatever was recorded during setup.
        meters.setBounds(164, 43, 553, 324);
        meters.setVisible(true);
        meters.setCachedComponentImage(recorder);
        recorder->areas.clear();
    }
    ~MeterFixture() override { meters.setCachedComponentImage(nullptr); }

    // Builds a model with the dB readings set directly, without going through update.
    static MeterModel levels(float inL, float inR, float outL, float outR)
    {
        MeterModel m;
        m.inputPeakLDb = inL;
        m.inputPeakRDb = inR;
        m.outputPeakLDb = outL;
        m.outputPeakRDb = outR;
        return m;
    }
};
} // namespace

TEST(MeterModel, StartsAtTheFloor)
{
    MeterModel m;
    for (float v : {m.inputPeakLDb, m.inputPeakRDb, m.outputPeakLDb, m.outputPeakRDb})
        EXPECT_EQ(v, -60.0f);
}

TEST(MeterModel, ReadingsLightTheRightNumberOfBulbs)
{
    struct Case
    {
        float reading;
        int lit;
    };
    // Readings are linear peaks: 1.0 is 0 dB and lights 11, and 0.5 (about -6.02 dB) lights 8.
    // 0.708 is about -2.999 dB and lights 10, but 0.7079 is about -3.001 dB and lights 9. Zero,
    // negative and NaN readings stay at the floor and light nothing. 2.0 still lights 11.
    for (const auto& c : {Case{1.0f, 11}, Case{0.5f, 8}, Case{0.001f, 0}, Case{0.0f, 0}, Case{-0.3f, 0},
                          Case{std::nanf(""), 0}, Case{2.0f, 11}, Case{0.708f, 10}, Case{0.7079f, 9}})
    {
        tonic::Meters record;
        setAll(record, c.reading);
        MeterModel model;
        model.update(record, tick);
        EXPECT_EQ(RelayMeters::litCountFor(model.inputPeakLDb, model.inputPeakRDb), c.lit) << c.reading;
        EXPECT_EQ(RelayMeters::litCountFor(model.outputPeakLDb, model.outputPeakRDb), c.lit) << c.reading;
        // Whatever the reading, the model never reports below the -60 dB floor.
        EXPECT_GE(model.inputPeakLDb, -60.0f);
    }
}

TEST(MeterModel, BulbThresholdsAreInclusiveAndTheLouderChannelCounts)
{
    // Thresholds include their edge: exactly -54 dB lights bulb 1, while -54.01 lights none. The
    // louder of the two channels decides the count, and a NaN channel is ignored, so -30 alone
    // lights 5.
    EXPECT_EQ(RelayMeters::litCountFor(-54.0f, -60.0f), 1);
    EXPECT_EQ(RelayMeters::litCountFor(-54.01f, -60.0f), 0);
    EXPECT_EQ(RelayMeters::litCountFor(-20.0f, -3.0f), 10);
    EXPECT_EQ(RelayMeters::litCountFor(0.0f, -100.0f), 11);
    EXPECT_EQ(RelayMeters::litCountFor(std::nanf(""), -30.0f), 5);
    EXPECT_EQ(RelayMeters::litCountFor(std::numeric_limits<float>::infinity(), -60.0f), 0);
}

TEST(MeterModel, TakingAReadingEmptiesTheRecord)
{
    tonic::Meters record;
    setAll(record, 0.25f);
    MeterModel model;
    // update takes the peaks and zeroes the record, so each reading counts only once. 0.25 is
    // about -12.04 dB.
    model.update(record, tick);
    EXPECT_EQ(record.inputPeakL.load(), 0.0f);
    EXPECT_EQ(record.outputPeakR.load(), 0.0f);
    EXPECT_NEAR(model.inputPeakLDb, 20.0f * std::log10(0.25f), 1e-4f);
}

TEST(MeterModel, FallsByPointEightDbPerTickAndTheLastBulbGoesAtThe68thTick)
{
    tonic::Meters record;
    setAll(record, 1.0f);
    MeterModel model;
    model.update(record, tick);
    ASSERT_EQ(RelayMeters::litCountFor(model.inputPeakLDb, model.inputPeakRDb), 11);

    int firstDarkTop = -1, lastBulbOut = -1;
    float previous = model.inputPeakLDb;
    for (int t = 1; t <= 80; ++t)
    {
        model.update(record, tick);
        // The record was emptied by the first update, so every later tick sees silence and the
        // level falls 0.8 dB per tick, but never below -60. The first tick already drops to -0.8
        // dB, under bulb 11's 0 dB threshold. After 68 ticks the level is -54.4 dB, the first
        // value under -54, so the last bulb goes out there.
        EXPECT_NEAR(previous - model.inputPeakLDb, std::min(0.8f, previous + 60.0f), 1e-3f) << t;
        previous = model.inputPeakLDb;
        const int lit = RelayMeters::litCountFor(model.inputPeakLDb, model.inputPeakRDb);
        if (firstDarkTop < 0 && lit < 11)
            firstDarkTop = t;
        if (lastBulbOut < 0 && lit == 0)
            lastBulbOut = t;
    }
    EXPECT_EQ(firstDarkTop, 1);
    EXPECT_EQ(lastBulbOut, 68);
    EXPECT_EQ(model.inputPeakLDb, -60.0f);
}

TEST(MeterModel, ANewPeakRisesAtOnceAndAQuieterOneDoesNotPullTheLevelDown)
{
    tonic::Meters record;
    MeterModel model;
    record.inputPeakL = 0.1f; // -20 dB
    model.update(record, tick);
    EXPECT_NEAR(model.inputPeakLDb, -20.0f, 1e-3f);
    // The new reading is -26 dB, but the fall only brings the level to -20.8. The higher of the
    // two is kept.
    record.inputPeakL = 0.05f; // -26 dB: the fall of 0.8 dB wins
    model.update(record, tick);
    EXPECT_NEAR(model.inputPeakLDb, -20.8f, 1e-3f);
    record.inputPeakL = 1.0f;
    model.update(record, tick);
    EXPECT_NEAR(model.inputPeakLDb, 0.0f, 1e-4f);
    // A long step (the main view caps it at 0.1 s) falls 2.4 dB.
    model.update(record, 0.1f);
    EXPECT_NEAR(model.inputPeakLDb, -2.4f, 1e-4f);
}

TEST(MeterModel, QuietResetEmptiesTheRecordAndDropsToTheFloor)
{
    tonic::Meters record;
    setAll(record, 1.0f);
    MeterModel model;
    model.update(record, tick);
    setAll(record, 0.9f);
    // quietReset discards the pending 0.9 peaks and drops all four channels straight to the floor.
    model.quietReset(record);
    EXPECT_EQ(record.inputPeakL.load(), 0.0f);
    EXPECT_EQ(record.outputPeakR.load(), 0.0f);
    EXPECT_EQ(model.inputPeakLDb, -60.0f);
    EXPECT_EQ(model.outputPeakRDb, -60.0f);
}

TEST(MeterModel, EveryChannelIsTrackedOnItsOwn)
{
    tonic::Meters record;
    record.inputPeakL = 1.0f;
    record.inputPeakR = 0.5f;
    record.outputPeakL = 0.1f;
    record.outputPeakR = 0.01f;
    MeterModel model;
    model.update(record, tick);
    EXPECT_NEAR(model.inputPeakLDb, 0.0f, 1e-4f);
    // 0.5 is 20*log10(0.5), about -6.0206 dB. Each channel is converted from its own reading.
    EXPECT_NEAR(model.inputPeakRDb, -6.0206f, 1e-3f);
    EXPECT_NEAR(model.outputPeakLDb, -20.0f, 1e-3f);
    EXPECT_NEAR(model.outputPeakRDb, -40.0f, 1e-3f);
}

//==============================================================================================
TEST(MeterGeometry, BulbRowsAndUpdateRectangles)
{
    // Segment 0 is the bottom bulb. Each step up is 28.34 units, from 283.6 down to 0.2 for
    // segment 10.
    const float expected[] = {283.6f,  255.26f, 226.92f, 198.58f, 170.24f, 141.9f,
                              113.56f, 85.22f,  56.88f,  28.54f,  0.2f};
    for (int i = 0; i < 11; ++i)
    {
        EXPECT_NEAR(RelayMeters::bulbY(i), expected[i], 1e-3f) << i;
        for (int column : {0, 1})
        {
            // Each update rectangle is 41x41 at x 0 for the input column and x 508 for the output
            // column, covering the bulb's 40-unit extent below bulbY.
            const auto r = RelayMeters::updateRect(column, i);
            EXPECT_EQ(r.getX(), column == 0 ? 0 : 508);
            EXPECT_EQ(r.getWidth(), 41);
            EXPECT_EQ(r.getHeight(), 41);
            EXPECT_LE((float)r.getY(), RelayMeters::bulbY(i));
            EXPECT_GE((float)r.getBottom(), RelayMeters::bulbY(i) + 40.0f);
        }
    }
    // Colour indices change between segments 3 and 4 and between 8 and 9. The artwork tests treat
    // 0 as green, 1 as amber and 2 as red.
    EXPECT_EQ(RelayMeters::colourOf(3), 0u);
    EXPECT_EQ(RelayMeters::colourOf(4), 1u);
    EXPECT_EQ(RelayMeters::colourOf(8), 1u);
    EXPECT_EQ(RelayMeters::colourOf(9), 2u);
}

TEST_F(MeterFixture, SetLevelsRepaintsExactlyTheBulbsThatChanged)
{
    // Input: 0 -> 3 lit (segments 0..2). Output unchanged.
    meters.setLevels(levels(-40.0f, -60.0f, -60.0f, -60.0f));
    EXPECT_EQ(meters.getLitInput(), 3);
    // The requests come only for the bulbs that changed, in rising segment order.
    std::vector<juce::Rectangle<int>> expected{RelayMeters::updateRect(0, 0), RelayMeters::updateRect(0, 1),
                                               RelayMeters::updateRect(0, 2)};
    EXPECT_EQ(recorder->areas, expected);

    // The same levels again: nothing.
    recorder->areas.clear();
    meters.setLevels(levels(-40.0f, -60.0f, -60.0f, -60.0f));
    EXPECT_TRUE(recorder->areas.empty());

    // 3 -> 7 lit: segments 3, 4, 5, 6 only; output 0 -> 11: every output bulb.
    recorder->areas.clear();
    // The input count uses the louder channel, -15 dB, which lights 7 bulbs. Output goes to 0 dB
    // and all 11 bulbs.
    meters.setLevels(levels(-60.0f, -15.0f, 0.0f, -60.0f));
    expected = {RelayMeters::updateRect(0, 3), RelayMeters::updateRect(0, 4), RelayMeters::updateRect(0, 5),
                RelayMeters::updateRect(0, 6)};
    for (int i = 0; i < 11; ++i)
        expected.push_back(RelayMeters::updateRect(1, i));
    // All input changes come before all output changes.
    EXPECT_EQ(recorder->areas, expected);
    EXPECT_EQ(meters.getLitOutput(), 11);

    // Falling back: 7 -> 2 repaints segments 2..6.
    recorder->areas.clear();
    // The count falls from 7 to 2, so segments 2..6 turn off and nothing else is repainted.
    meters.setLevels(levels(-45.0f, -60.0f, 0.0f, -60.0f));
    expected = {RelayMeters::updateRect(0, 2), RelayMeters::updateRect(0, 3), RelayMeters::updateRect(0, 4),
                RelayMeters::updateRect(0, 5), RelayMeters::updateRect(0, 6)};
    EXPECT_EQ(recorder->areas, expected);
}

//==============================================================================================
namespace
{
// A reference render with the four bulb states it must show: lit green at segment 2, lit amber
// at 6, unlit amber at 8 and unlit red at 10, in both columns, on a grey panel.
juce::Image referenceWithBulbs()
{
    // The reference render is 880x550 units at 4 pixels per unit. The meters sit at (164, 43) in
    // it, so a bulb centre is that origin plus (20.5 or 528.5, bulbY + 20). For segment 10 that is
    // y 43 + 0.2 + 20 = 63.2.
    juce::Image ref(juce::Image::RGB, 3520, 2200, false);
    juce::Graphics g(ref);
    g.fillAll(juce::Colour(0xff404040));
    const std::pair<int, juce::Colour> bulbs[] = {{2, juce::Colour(0xff30e020)},
                                                  {6, juce::Colour(0xffffa010)},
                                                  {8, juce::Colour(0xff805020)},
                                                  {10, juce::Colour(0xff802020)}};
    for (float cx : {184.5f, 692.5f})
        for (const auto& [segment, colour] : bulbs)
        {
            const float cy = 63.2f + 28.34f * (float)(10 - segment);
            g.setColour(colour);
            // Each bulb is a 96-pixel disc, 12 units in radius, centred on its bulb position.
            g.fillEllipse(4.0f * (cx - 12.0f), 4.0f * (cy - 12.0f), 96.0f, 96.0f);
        }
    return ref;
}
} // namespace

TEST(MeterArtwork, FramesAreMaskedDiscsWithGlowOnlyWhenLit)
{
    const auto ref = referenceWithBulbs();
    for (int column : {0, 1})
    {
        // The arguments are reference, column, colour index, and lit. A frame is 160 pixels, which
        // is 40 units at 4 pixels per unit.
        const auto litGreen = RelayMeters::makeFrame(ref, column, 0, true);
        const auto unlitAmber = RelayMeters::makeFrame(ref, column, 1, false);
        ASSERT_EQ(litGreen.getWidth(), 160);
        ASSERT_EQ(litGreen.getHeight(), 160);

        // Centre shows the sampled bulb; beyond 14.5 units only the glow (lit) or nothing (unlit).
        EXPECT_TRUE(near(litGreen.getPixelAt(80, 80), juce::Colour(0xff30e020), 3));
        EXPECT_TRUE(near(unlitAmber.getPixelAt(80, 80), juce::Colour(0xff805020), 3));
        // 15 units from the centre, past the 14.5-unit mask, an unlit frame is clear. A lit frame
        // shows only a faint glow there, with alpha between 1 and 29, and it is clear at the
        // corner.
        EXPECT_EQ(unlitAmber.getPixelAt(80 + 4 * 15, 80).getAlpha(), 0);
        const auto glow = litGreen.getPixelAt(80 + 4 * 16, 80);
        EXPECT_GT(glow.getAlpha(), 0);
        EXPECT_LT(glow.getAlpha(), 30);
        EXPECT_EQ(litGreen.getPixelAt(0, 0).getAlpha(), 0); // outside the glow disc
    }
}

TEST(MeterArtwork, MissingStatesAreReHuedFromNeighbours)
{
    const auto ref = referenceWithBulbs();
    // The reference has no lit red and no unlit green. These states must be made from the
    // neighbouring colour in the same state.
    const auto litRed = RelayMeters::makeFrame(ref, 0, 2, true);      // from lit amber
    const auto unlitGreen = RelayMeters::makeFrame(ref, 1, 0, false); // from unlit red
    const auto litAmber = RelayMeters::makeFrame(ref, 0, 1, true);

    const auto red = litRed.getPixelAt(80, 80);
    // The lit red takes hue 0 and keeps the lit amber's brightness. The unlit green takes JUCE hue
    // 0.28, about 100 degrees.
    EXPECT_NEAR(red.getHue(), 0.0f, 0.02f);
    EXPECT_NEAR(red.getBrightness(), litAmber.getPixelAt(80, 80).getBrightness(), 0.02f);
    EXPECT_NEAR(unlitGreen.getPixelAt(80, 80).getHue(), 0.28f, 0.02f);
}

TEST(MeterArtwork, NoReferenceMeansNoFramesAndNothingDrawn)
{
    // With an empty reference, every frame, indexed as [column][colour][state], stays invalid.
    const auto art = RelayMeters::Artwork::build(juce::Image());
    for (const auto& column : art.frames)
        for (const auto& colour : column)
            for (const auto& frame : colour)
                EXPECT_FALSE(frame.isValid());

    RelayMeters meters(art);
    meters.setBounds(0, 0, 553, 324);
    MeterModel loud;
    loud.inputPeakLDb = loud.outputPeakLDb = 0.0f;
    meters.setLevels(loud);
    const auto img = render(meters);
    // Without frames, even fully lit meters draw nothing at all.
    EXPECT_EQ(countPixels(img, [](juce::Colour c) { return c.getAlpha() > 0; }), 0);
}

TEST(MeterDisplay, LitBulbsShowLitFramesAndTheRestUnlit)
{
    const auto art = RelayMeters::Artwork::build(referenceWithBulbs());
    RelayMeters meters(art);
    meters.setBounds(0, 0, 553, 324);
    MeterModel m;
    m.inputPeakLDb = -40.0f; // 3 lit: segments 0..2 green lit, 3 green unlit
    m.outputPeakRDb = 0.0f;  // all lit: top is lit red
    meters.setLevels(m);
    const auto img = render(meters);

    // The bulb centre in component pixels is 20 in from the column's x (0 or 508), at bulbY + 20
    // down.
    const auto bulbCentre = [](int column, int segment) {
        return juce::Point<int>(column == 0 ? 20 : 528,
                                juce::roundToInt(RelayMeters::bulbY(segment) + 20.0f));
    };
    const auto at = [&](juce::Point<int> p) { return img.getPixelAt(p.x, p.y); };

    EXPECT_TRUE(near(at(bulbCentre(0, 1)), juce::Colour(0xff30e020), 6));
    // Segment 3 is the first unlit bulb in the input column. Its green comes from the re-hued
    // unlit red, so the hue is green but the brightness stays low.
    EXPECT_NEAR(at(bulbCentre(0, 3)).getHue(), 0.28f, 0.03f); // unlit green
    EXPECT_LT(at(bulbCentre(0, 3)).getBrightness(), 0.6f);
    EXPECT_NEAR(at(bulbCentre(1, 10)).getHue(), 0.0f, 0.03f); // lit red
    EXPECT_GT(at(bulbCentre(1, 10)).getBrightness(), 0.9f);
    // Between the columns the component is transparent.
    EXPECT_EQ(img.getPixelAt(270, 150).getAlpha(), 0);
}

TEST(MeterArtwork, TheSharedArtworkIsCutFromTheReferenceRenderOnce)
{
    const auto& art = RelayMeters::getArtwork();
    // Both calls return the same object, so the shared artwork is built only once.
    EXPECT_EQ(&art, &RelayMeters::getArtwork());
    for (const auto& column : art.frames)
        for (const auto& colour : column)
            for (const auto& frame : colour)
            {
                ASSERT_TRUE(frame.isValid());
                EXPECT_EQ(frame.getWidth(), 160);
                EXPECT_EQ(frame.getHeight(), 160);
                EXPECT_EQ(frame.getPixelAt(80, 80).getAlpha(), 255); // the bulb itself is opaque
            }
    // Lit frames glow beyond the bulb; unlit ones are clear there.
    for (std::size_t colour = 0; colour < 3; ++colour)
    {
        // State index 1 is lit and 0 is unlit. 64 pixels is 16 units out, where only the lit glow
        // reaches.
        EXPECT_GT(art.frames[0][colour][1].getPixelAt(80 + 64, 80).getAlpha(), 0) << colour;
        EXPECT_EQ(art.frames[0][colour][0].getPixelAt(80 + 64, 80).getAlpha(), 0) << colour;
    }
    // A lit bulb is brighter than the unlit one of its colour.
    for (std::size_t colour = 0; colour < 3; ++colour)
        EXPECT_GT(art.frames[1][colour][1].getPixelAt(80, 80).getBrightness(),
                  art.frames[1][colour][0].getPixelAt(80, 80).getBrightness())
            << colour;
}
