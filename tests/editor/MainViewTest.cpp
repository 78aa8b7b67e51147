// The editor window and the main view over a real processor: opening size and stored width,
// the mode keys as a radio group through the parameter, the on/off key, texts and focus order,
// the meter tick's quiet rule, and tear-down with a tooltip showing.

#include "EditorTestSupport.h"
#include "editor/PluginEditor.h"
#include "editor/VaultPng.h"
#include "editor/VaultResources.h"
#include "engine/ModeTable.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>

using namespace editortest;

namespace
{
std::optional<juce::Rectangle<int>> testWorkArea;
std::optional<juce::Rectangle<int>> fakeWorkArea()
{
    return testWorkArea;
}

// Every editor in these tests sees the work area the test chose (none by default).
struct ScopedWorkArea
{
    explicit ScopedWorkArea(std::optional<juce::Rectangle<int>> area)
    {
        testWorkArea = area;
        previous = TonicEditor::workAreaSource;
        TonicEditor::workAreaSource = &fakeWorkArea;
    }
    ~ScopedWorkArea() { TonicEditor::workAreaSource = previous; }
    TonicEditor::WorkAreaSource previous;
};

void pump()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(30);
}

// Counts what the host would see of one parameter.
struct HostView : juce::AudioProcessorParameter::Listener
{
    explicit HostView(juce::AudioProcessorParameter& p) : param(p) { param.addListener(this); }
    ~HostView() override { param.removeListener(this); }
    void parameterValueChanged(int, float) override { ++changes; }
    void parameterGestureChanged(int, bool starting) override { (starting ? begins : ends)++; }
    juce::AudioProcessorParameter& param;
    int changes = 0, begins = 0, ends = 0;
};

struct EditorFixture : ::testing::Test
{
    ScopedWorkArea noDisplay{std::nullopt};
    TonicProcessor processor;
    std::unique_ptr<TonicEditor> editor;

    void open() { editor = std::make_unique<TonicEditor>(processor); }
    ui::MainView& view() { return editor->getMainView(); }
    juce::RangedAudioParameter& param(const char* id) { return *processor.parameters.getParameter(id); }
    void setParam(const char* id, float value)
    {
        auto& p = param(id);
        p.setValueNotifyingHost(p.convertTo0to1(value));
    }
    std::array<bool, 4> litKeys()
    {
        std::array<bool, 4> lit{};
        for (int i = 0; i < 4; ++i)
            lit[(size_t)i] = view().getModeButton(i).getToggleState();
        return lit;
    }
};
} // namespace

//==============================================================================================
TEST(EditorOpening, WidthFromStoredValueAndWorkArea)
{
    using Area = std::optional<juce::Rectangle<int>>;
    struct Case
    {
        int stored;
        Area area;
        int width;
    };
    const Area big = juce::Rectangle<int>(0, 0, 3840, 2100);
    const Area laptop = juce::Rectangle<int>(0, 0, 1280, 700);
    const Area tiny = juce::Rectangle<int>(0, 0, 400, 250);
    for (const auto& c :
         {Case{0, std::nullopt, 880}, Case{-20, std::nullopt, 880}, Case{400, std::nullopt, 528},
          Case{5000, std::nullopt, 1760}, Case{1234, std::nullopt, 1234}, Case{0, big, 880},
          Case{5000, big, 1760}, Case{1500, laptop, 1120}, Case{5000, laptop, 1120}, Case{0, laptop, 880},
          Case{900, tiny, 528}, Case{0, tiny, 528}, Case{1000, juce::Rectangle<int>(0, 0, 700, 2000), 700}})
        EXPECT_EQ(TonicEditor::openingWidth(c.stored, c.area), c.width)
            << c.stored << " in " << (c.area ? c.area->toString() : juce::String("no display"));
}

TEST(EditorOpening, ArtworkSetFromTheWidthAndTheDisplaysDensity)
{
    struct Case
    {
        int width;
        double displayScale;
        int density;
    };
    for (const auto& c :
         {Case{528, 1.0, 1}, Case{880, 1.0, 1}, Case{881, 1.0, 2}, Case{1100, 1.0, 2}, Case{1760, 1.0, 2},
          Case{528, 2.0, 2}, Case{880, 2.0, 2}, Case{1100, 2.0, 4}, Case{880, 1.25, 2}, Case{1760, 1.5, 4}})
        EXPECT_EQ(TonicEditor::openingDensity(c.width, c.displayScale), c.density)
            << c.width << " at " << c.displayScale;
}

TEST_F(EditorFixture, OpensAtTheStoredWidthWithinTheWorkAreaAndNeverStoresIt)
{
    struct Case
    {
        int stored;
        std::optional<juce::Rectangle<int>> area;
        int width, height;
    };
    for (const auto& c :
         {Case{0, std::nullopt, 880, 550}, Case{400, std::nullopt, 528, 330},
          Case{5000, std::nullopt, 1760, 1100}, Case{1500, juce::Rectangle<int>(0, 0, 1280, 700), 1120, 700},
          Case{900, juce::Rectangle<int>(0, 0, 300, 200), 528, 330}})
    {
        ScopedWorkArea area(c.area);
        processor.uiWidth = c.stored;
        open();
        EXPECT_EQ(editor->getWidth(), c.width) << c.stored;
        EXPECT_EQ(editor->getHeight(), c.height) << c.stored;
        EXPECT_EQ(processor.uiWidth.load(), c.stored); // opening is not a user's resize
        EXPECT_TRUE(editor->isResizable());
        editor.reset();
    }
}

TEST_F(EditorFixture, ResizingStoresTheWidthAndScalesTheView)
{
    open();
    editor->setSize(1100, 688);
    EXPECT_EQ(processor.uiWidth.load(), 1100);
    EXPECT_EQ(view().getBounds(), juce::Rectangle<int>(0, 0, 880, 550));
    const auto t = view().getTransform();
    EXPECT_FLOAT_EQ(t.mat00, 1.25f);
    EXPECT_FLOAT_EQ(t.mat11, 1.25f);
    EXPECT_FLOAT_EQ(t.mat01, 0.0f);
    EXPECT_FLOAT_EQ(t.mat02, 0.0f);

    // The constrainer holds the limits and the 1.6 ratio for the user's drag.
    auto* c = editor->getConstrainer();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->getMinimumWidth(), 528);
    EXPECT_EQ(c->getMaximumHeight(), 1100);
    EXPECT_DOUBLE_EQ(c->getFixedAspectRatio(), 1.6);

    // A reopened editor comes back at the stored width.
    editor.reset();
    open();
    EXPECT_EQ(editor->getWidth(), 1100);
}

//==============================================================================================
TEST_F(EditorFixture, ModeParameterLightsExactlyOneKey)
{
    setParam("mode", 2.0f);
    open();
    EXPECT_EQ(litKeys(), (std::array<bool, 4>{false, false, true, false}));

    setParam("mode", 0.0f);
    EXPECT_EQ(litKeys(), (std::array<bool, 4>{true, false, false, false}));
    setParam("mode", 3.0f);
    EXPECT_EQ(litKeys(), (std::array<bool, 4>{false, false, false, true}));
}

TEST_F(EditorFixture, ClickingAKeySetsTheModeAsOneGestureAndTheLitKeySendsNothing)
{
    setParam("mode", 2.0f);
    open();
    HostView host(param("mode"));

    view().getModeButton(2).triggerClick(); // already lit
    pump();
    EXPECT_EQ(host.changes, 0);
    EXPECT_EQ(host.begins, 0);
    EXPECT_EQ(litKeys(), (std::array<bool, 4>{false, false, true, false}));

    view().getModeButton(0).triggerClick();
    pump();
    EXPECT_EQ(host.begins, 1);
    EXPECT_EQ(host.ends, 1);
    EXPECT_EQ(host.changes, 1);
    EXPECT_EQ((int)param("mode").convertFrom0to1(param("mode").getValue()), 0);
    EXPECT_EQ(litKeys(), (std::array<bool, 4>{true, false, false, false}));
}

TEST_F(EditorFixture, TheBypassKeyFollowsAndSetsTheBypassParameter)
{
    open();
    auto& key = view().getBypassButton();
    EXPECT_FALSE(key.getToggleState()); // processing: "ON"

    key.triggerClick();
    pump();
    EXPECT_GT(param("bypass").getValue(), 0.5f);
    EXPECT_TRUE(key.getToggleState());
    key.triggerClick();
    pump();
    EXPECT_LT(param("bypass").getValue(), 0.5f);

    setParam("bypass", 1.0f); // host automation
    pump();
    EXPECT_TRUE(key.getToggleState());
}

TEST_F(EditorFixture, KnobsAreAttachedWithTheirRangesAndDoubleClickValues)
{
    setParam("amount", 25.0f);
    setParam("output", -6.0f);
    open();
    auto& amount = view().getAmountSlider();
    auto& output = view().getOutputSlider();
    EXPECT_NEAR(amount.getValue(), 25.0, 1e-3);
    EXPECT_NEAR(output.getValue(), -6.0, 1e-3);
    EXPECT_DOUBLE_EQ(amount.getMinimum(), 0.0);
    EXPECT_DOUBLE_EQ(amount.getMaximum(), 100.0);
    EXPECT_DOUBLE_EQ(output.getMinimum(), -18.0);
    EXPECT_DOUBLE_EQ(output.getMaximum(), 12.0);
    EXPECT_DOUBLE_EQ(amount.getDoubleClickReturnValue(), 60.0);
    EXPECT_DOUBLE_EQ(output.getDoubleClickReturnValue(), 0.0);
    EXPECT_EQ(amount.getTextFromValue(amount.getValue()), "25%");

    output.setValue(3.5, juce::sendNotificationSync);
    EXPECT_NEAR(param("output").convertFrom0to1(param("output").getValue()), 3.5f, 1e-3f);
    // Typed text goes through the parameter's own conversion.
    EXPECT_NEAR(output.getValueFromText("-4.5 dB"), -4.5, 1e-3);
}

TEST_F(EditorFixture, AccessibleTextsTooltipsAndFocusOrder)
{
    open();
    auto& v = view();
    EXPECT_EQ(v.getAmountSlider().getTitle(), "Amount");
    EXPECT_EQ(v.getOutputSlider().getTitle(), "Output");
    EXPECT_EQ(v.getBypassButton().getTitle(), "Bypass");
    EXPECT_TRUE(v.getAmountSlider().getDescription().startsWith("Enhancement amount, 0 to 100 percent."));
    EXPECT_TRUE(v.getBypassButton().getDescription().startsWith("Effect pushbutton. ON: processing."));
    EXPECT_TRUE(v.getAmountSlider().getTooltip().isEmpty());
    EXPECT_TRUE(v.getBypassButton().getTooltip().isEmpty());

    const char* names[] = {"Mode A", "Mode B", "Mode C", "Mode D"};
    const char* starts[] = {"A: Shine. Lifts the lows", "B: Warm. No compression", "C: Loud. Every band",
                            "D: Glue. One full-range"};
    for (int i = 0; i < 4; ++i)
    {
        auto& key = v.getModeButton(i);
        EXPECT_EQ(key.getName(), names[i]);
        EXPECT_EQ(key.getTitle(), names[i]);
        EXPECT_TRUE(key.getDescription().startsWith(starts[i])) << key.getDescription();
        EXPECT_EQ(key.getButtonText(), juce::String::charToString((juce::juce_wchar)('A' + i)));
        const auto tip = key.getTooltip();
        EXPECT_EQ(tip.upToFirstOccurrenceOf("\n", false, false), tonic::modeTable[(size_t)i].label);
        EXPECT_EQ(tip.fromFirstOccurrenceOf("\n", false, false), tonic::modeTable[(size_t)i].description);
        EXPECT_FALSE(key.getClickingTogglesState());
    }

    // Tab from the Amount knob: keys A to D, the Output knob, the on/off key.
    juce::KeyboardFocusTraverser traverser;
    std::vector<juce::Component*> order;
    juce::Component* c = &v.getAmountSlider();
    for (int n = 0; n < 6 && c != nullptr; ++n)
        order.push_back(c = traverser.getNextComponent(c));
    const std::vector<juce::Component*> expected{&v.getModeButton(0),  &v.getModeButton(1),
                                                 &v.getModeButton(2),  &v.getModeButton(3),
                                                 &v.getOutputSlider(), &v.getBypassButton()};
    EXPECT_EQ(order, expected);
}

TEST_F(EditorFixture, ChildrenSitAtTheirPlacesBackToFront)
{
    open();
    auto& v = view();
    EXPECT_EQ(v.getIndexOfChildComponent(&v.getPanel()), 0);
    EXPECT_EQ(v.getIndexOfChildComponent(&v.getMeterDisplay()), 1);
    EXPECT_LT(v.getIndexOfChildComponent(&v.getModeButton(3)),
              v.getIndexOfChildComponent(&v.getAmountSlider()));
    EXPECT_LT(v.getIndexOfChildComponent(&v.getOutputSlider()),
              v.getIndexOfChildComponent(&v.getBypassButton()));
    EXPECT_EQ(v.getAmountSlider().getBounds(), juce::Rectangle<int>(301, 108, 272, 289));
    EXPECT_EQ(v.getOutputSlider().getBounds(), juce::Rectangle<int>(660, 387, 82, 109));
    EXPECT_EQ(v.getBypassButton().getBounds(), juce::Rectangle<int>(134, 410, 81, 67));
    EXPECT_EQ(v.getMeterDisplay().getBounds(), juce::Rectangle<int>(164, 43, 553, 324));
    EXPECT_EQ(v.getModeButton(2).getBounds(), juce::Rectangle<int>(442, 422, 65, 57));
    // A click on the Amount knob under the meter display reaches the knob.
    EXPECT_EQ(v.getComponentAt(436, 150), &v.getAmountSlider());
}

//==============================================================================================
TEST(MeterTick, StepIsKeptBetweenOneMillisecondAndATenthOfASecond)
{
    EXPECT_FLOAT_EQ(ui::MainView::stepSeconds(3000.0, 1000.0), 0.1f);
    EXPECT_FLOAT_EQ(ui::MainView::stepSeconds(1000.2, 1000.0), 0.001f);
    EXPECT_NEAR(ui::MainView::stepSeconds(1033.0, 1000.0), 0.033f, 1e-6f);
    EXPECT_FLOAT_EQ(ui::MainView::stepSeconds(900.0, 1000.0), 0.001f);
}

TEST_F(EditorFixture, MetersGoQuietWhenBypassedOrWhenAudioStops)
{
    open();
    const auto& meters = processor.getMeters();
    auto& display = view().getMeterDisplay();
    double now = 1.0e6;
    int counter = 0;
    const auto audioTick = [&](float level)
    {
        meters.inputPeakL = level;
        meters.outputPeakR = level;
        meters.processedSamples = (counter += 512);
        now += 33.3;
        view().tickMeters(now, 1.0f / 30.0f);
    };

    audioTick(1.0f);
    EXPECT_EQ(display.getLitInput(), 11);
    EXPECT_EQ(display.getLitOutput(), 11);

    meters.bypassed = true;
    audioTick(1.0f);
    EXPECT_EQ(display.getLitInput(), 0);
    EXPECT_EQ(display.getLitOutput(), 0);
    EXPECT_EQ(meters.inputPeakL.load(), 0.0f); // the record was emptied

    meters.bypassed = false;
    audioTick(1.0f);
    EXPECT_EQ(display.getLitInput(), 11);

    // The host stops calling: the counter stands still. Within 250 ms the meters fall normally...
    meters.inputPeakL = 1.0f;
    now += 200.0;
    view().tickMeters(now, 1.0f / 30.0f);
    EXPECT_EQ(display.getLitInput(), 11);
    // ...and after more than 250 ms they go dark, even with a reading left in the record.
    meters.inputPeakL = 1.0f;
    now += 100.0;
    view().tickMeters(now, 1.0f / 30.0f);
    EXPECT_EQ(display.getLitInput(), 0);

    // The first tick after processing resumes lights them again.
    audioTick(0.5f);
    EXPECT_EQ(display.getLitInput(), 8);
}

//==============================================================================================
TEST_F(EditorFixture, WithoutKeySheetsTheKeysShowFallbackFacesOnTheEditor)
{
    ui::vault::ScopedMissingAssets missing{ui::vault::Asset::keyFacesLit, ui::vault::Asset::keyFacesUnlit};
    setParam("mode", 1.0f);
    open();
    const auto image = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
    // Key B lit (amber face near its top), key D dark (charcoal), the on/off key lit.
    const auto faceTop = [&](juce::Rectangle<int> r)
    { return image.getPixelAt(r.getCentreX(), r.getY() + 8); };
    EXPECT_TRUE(near(faceTop(ui::RelayModeButton::boundsForMode(1)), juce::Colour(0xffffedb3), 25));
    EXPECT_TRUE(near(faceTop(ui::RelayModeButton::boundsForMode(3)), juce::Colour(0xff26292c), 15));
    EXPECT_TRUE(near(faceTop({134, 410, 81, 67}), juce::Colour(0xffffedb3), 25));
}

namespace
{
bool samePixels(const juce::Image& a, const juce::Image& b)
{
    if (!a.isValid() || !b.isValid() || a.getBounds() != b.getBounds())
        return false;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
            if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                return false;
    return true;
}
} // namespace

TEST_F(EditorFixture, TheEditorsKeyFramesAreTheOnesAKeyBuildsFromTheSameArtwork)
{
    // The editor builds each key's frames once, after setting all of its artwork; they must be
    // what a key with the same sheets, typeface and letter builds, with or without sheets or font.
    using ui::vault::Asset;
    const auto check = [&](const char* what)
    {
        open();
        const auto typeface = ui::vault::loadTypeface();
        const auto lit = ui::vault::loadImage(Asset::keyFacesLit);
        const auto unlit = ui::vault::loadImage(Asset::keyFacesUnlit);
        for (int i = 0; i < 4; ++i)
        {
            ui::RelayModeButton key;
            key.modeIndex = i;
            key.litSheet = lit;
            key.unlitSheet = unlit;
            key.typeface = typeface;
            key.rebuildFrames();
            EXPECT_TRUE(samePixels(view().getModeButton(i).litFrame, key.litFrame)) << what << ", key " << i;
            EXPECT_TRUE(samePixels(view().getModeButton(i).unlitFrame, key.unlitFrame))
                << what << ", key " << i;
        }
        ui::RelayBypassButton bypass;
        bypass.litSheet = lit;
        bypass.unlitSheet = unlit;
        bypass.typeface = typeface;
        bypass.rebuildFrames();
        EXPECT_TRUE(samePixels(view().getBypassButton().onFrame, bypass.onFrame)) << what;
        EXPECT_TRUE(samePixels(view().getBypassButton().offFrame, bypass.offFrame)) << what;
        editor.reset();
    };
    check("all artwork");
    {
        ui::vault::ScopedMissingAssets missing{Asset::keyFacesLit, Asset::keyFacesUnlit};
        check("no key sheets");
    }
    {
        ui::vault::ScopedMissingAssets missing{Asset::editorFont};
        check("no font");
    }
}

TEST_F(EditorFixture, ClosingTheEditorWithATooltipShowingIsSafe)
{
    open();
    auto* tip = view().getTooltipWindow();
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(tip->getParentComponent(), &view());
    tip->displayTip({100, 100}, view().getModeButton(0).getTooltip());
    const auto image = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
    EXPECT_TRUE(image.isValid());
    editor.reset();
    SUCCEED();
}

//==============================================================================================
TEST_F(EditorFixture, KnobBodiesComeFromTheirOwnImagesOrElseFromTheReferenceRender)
{
    using ui::vault::Asset;
    const auto artworkOf = [&](bool amount) -> const ui::VaultKnobArtwork&
    { return (amount ? view().getAmountSlider() : view().getOutputSlider()).knobLook.artwork; };

    setParam("amount", 50.0f);
    // The plate has as many pixels per unit as the window shows, from the smallest artwork set
    // that has them; the knob caches twice as many, up to (2R + 2) x 4 pixels of the full body
    // image (864 and 263).
    struct Case
    {
        int width;
        float paintScale;
        int panelDensity, pixelsPerUnit;
        int amountWidth, outputWidth;
    };
    for (const auto& c : {Case{880, 1.0f, 1, 2, 432, 132}, Case{1760, 1.0f, 2, 4, 864, 263},
                          Case{880, 3.0f, 4, 4, 864, 263}, Case{1760, 2.0f, 4, 4, 864, 263}})
    {
        processor.uiWidth = c.width;
        open();
        editor->createComponentSnapshot(editor->getLocalBounds(), true, c.paintScale);
        for (bool amount : {true, false})
        {
            EXPECT_TRUE(artworkOf(amount).ready);
            EXPECT_EQ(artworkOf(amount).angleOffset, 0.0f);
            EXPECT_EQ(artworkOf(amount).pixelsPerUnit, c.pixelsPerUnit) << c.width << " " << c.paintScale;
            EXPECT_EQ(artworkOf(amount).cache.getWidth(), amount ? c.amountWidth : c.outputWidth);
        }
        EXPECT_EQ(view().getPanel().getDensity(), c.panelDensity);
        EXPECT_EQ(view().getPanel().plate.getWidth(), 880 * c.panelDensity);
        editor.reset();
    }
    processor.uiWidth = 880;

    {
        ui::vault::ScopedMissingAssets missing{Asset::amountBody, Asset::outputBody};
        open();
        for (bool amount : {true, false})
        {
            EXPECT_FALSE(artworkOf(amount).ready);
            EXPECT_FLOAT_EQ(artworkOf(amount).angleOffset, amount ? 0.47123903f : 0.0f);
            ASSERT_TRUE(artworkOf(amount).cache.isValid());
            // The cut shows the reference render's knob: opaque in the middle, clear outside the disc.
            const int mid = artworkOf(amount).cache.getWidth() / 2;
            EXPECT_EQ(artworkOf(amount).cache.getPixelAt(mid, mid).getAlpha(), 255);
            EXPECT_EQ(artworkOf(amount).cache.getPixelAt(1, 1).getAlpha(), 0);
        }
        editor.reset();
    }
    {
        ui::vault::ScopedMissingAssets missing{Asset::amountBody, Asset::outputBody, Asset::reference};
        open();
        for (bool amount : {true, false})
            EXPECT_FALSE(artworkOf(amount).cache.isValid());
        // The knob still shows its indicator over the panel.
        const auto image = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
        EXPECT_TRUE(near(image.getPixelAt(436, 227 - 75), juce::Colour(0xfffff2c6), 40));
    }
}

TEST_F(EditorFixture, TheOpenEditorShowsThePanelKnobsAndLitKey)
{
    setParam("mode", 3.0f);
    setParam("amount", 50.0f);
    open();
    const auto image = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
    // The Amount bar points straight up at mid-range: 75 units above the knob centre.
    EXPECT_TRUE(near(image.getPixelAt(436, 227 - 75), juce::Colour(0xfffff2c6), 40));
    // Key D is lit and brighter than key A.
    const auto faceOf = [&](int mode)
    {
        const auto r = ui::RelayModeButton::boundsForMode(mode);
        return image.getPixelAt(r.getX() + 12, r.getY() + 12).getBrightness();
    };
    EXPECT_GT(faceOf(3), faceOf(0) + 0.2f);
    // The readout under the knob is drawn in the warm yellow.
    int yellow = 0;
    for (int y = 358; y < 394; ++y)
        for (int x = 377; x < 503; ++x)
            if (near(image.getPixelAt(x, y), juce::Colour(0xffffd578), 30))
                ++yellow;
    EXPECT_GT(yellow, 30);
}

//==============================================================================================
TEST_F(EditorFixture, MetersFollowTheAudioThroughTheTimerAndGoDarkWhenBypassed)
{
    processor.setPlayConfigDetails(2, 2, 48000.0, 512);
    processor.prepareToPlay(48000.0, 512);
    open();
    auto& display = view().getMeterDisplay();

    juce::AudioBuffer<float> buffer(2, 512);
    juce::MidiBuffer midi;
    double phase = 0.0;
    // Plays about `ms` of a -6 dBFS sine while the message loop (and so the 30 Hz timer) runs.
    const auto play = [&](int ms)
    {
        const double end = juce::Time::getMillisecondCounterHiRes() + ms;
        while (juce::Time::getMillisecondCounterHiRes() < end)
        {
            for (int i = 0; i < 512; ++i, phase += 2.0 * juce::MathConstants<double>::pi * 440.0 / 48000.0)
                for (int ch = 0; ch < 2; ++ch)
                    buffer.setSample(ch, i, 0.5f * (float)std::sin(phase));
            processor.processBlock(buffer, midi);
            juce::MessageManager::getInstance()->runDispatchLoopUntil(10);
        }
    };

    play(300);
    EXPECT_GE(display.getLitInput(), 7);
    EXPECT_LE(display.getLitInput(), 8);
    EXPECT_GT(display.getLitOutput(), 0);

    setParam("bypass", 1.0f);
    play(400); // the engine fades to the dry signal and reports it
    EXPECT_EQ(display.getLitInput(), 0);
    EXPECT_EQ(display.getLitOutput(), 0);

    setParam("bypass", 0.0f);
    play(300);
    EXPECT_GT(display.getLitInput(), 0);

    // The host stops calling: dark within a few ticks after a quarter of a second.
    juce::MessageManager::getInstance()->runDispatchLoopUntil(500);
    EXPECT_EQ(display.getLitInput(), 0);
    processor.releaseResources();
}

TEST_F(EditorFixture, WithoutTheEmbeddedFontEveryTextStillDrawsInTheDefaultTypeface)
{
    ui::vault::ScopedMissingAssets missing{ui::vault::Asset::editorFont};
    setParam("mode", 0.0f);
    open();
    EXPECT_EQ(view().getAmountSlider().knobLook.typeface, nullptr);
    EXPECT_EQ(view().getModeButton(0).typeface, nullptr);

    const auto image = editor->createComponentSnapshot(editor->getLocalBounds(), true, 1.0f);
    const auto count = [&](juce::Rectangle<int> area, juce::Colour colour, int tolerance)
    {
        int n = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (near(image.getPixelAt(x, y), colour, tolerance))
                    ++n;
        return n;
    };
    EXPECT_GT(count({377, 358, 126, 36}, juce::Colour(0xffffd578), 30), 30); // "60%" readout
    EXPECT_GT(count({660, 478, 82, 18}, juce::Colour(0xffffd578), 30), 10);  // "0.0 dB"
    EXPECT_GT(count({305, 434, 47, 37}, juce::Colour(0xff513311), 30), 10);  // letter A on the lit key
    EXPECT_GT(count({379, 434, 45, 37}, juce::Colour(0xffead0a0), 30), 10);  // letter B on a dark key
    EXPECT_GT(count({150, 428, 52, 34}, juce::Colour(0xff543711), 30), 10);  // "ON"
}

TEST_F(EditorFixture, BuiltArtworkIsSharedKeptForAReopenAndLetGoAfterTheLastEditorCloses)
{
    using ui::vault::Asset;
    using ui::vault::Built;
    const int keepMs = ui::vault::keepAfterLastEditorMs();
    ui::vault::setKeepAfterLastEditorMs(150);
    open();
    auto second = std::make_unique<TonicEditor>(processor);
    const int d = view().getPanel().getDensity(); // the set a 1x editor is built from
    EXPECT_EQ(d, 1);
    const auto densityOf = [d](Built b)
    { return b == Built::panelPlate ? d : ui::VaultKnobArtwork::cacheDensityFor(d); };

    // Open editors share what was built and hold only what they show: the decodes that fed the
    // built artwork are let go, the key sheets that the keys hold stay.
    for (auto built : {Built::panelPlate, Built::amountKnob, Built::outputKnob})
        EXPECT_TRUE(ui::vault::isBuilt(built, densityOf(built))) << (int)built;
    EXPECT_EQ(view().getPanel().plate, second->getMainView().getPanel().plate);
    EXPECT_EQ(view().getAmountSlider().knobLook.artwork.cache,
              second->getMainView().getAmountSlider().knobLook.artwork.cache);
    for (auto asset :
         {Asset::plate, Asset::reference, Asset::amountBody, Asset::outputBody, Asset::logoSource})
        for (int density : {1, 2, 4})
            EXPECT_FALSE(ui::vault::isDecoded(asset, density)) << (int)asset << " " << density;
    EXPECT_TRUE(ui::vault::isDecoded(Asset::keyFacesLit));
    EXPECT_TRUE(ui::vault::isDecoded(Asset::keyFacesUnlit));
    // The unlit key sheet repeats the plate's bytes, but the keys hold only their rows of it,
    // never a whole decoded plate. (A build that decodes with the framework's loader only, as
    // with JUCE 8's own PNG library, has no rows to hold: the keys keep the whole sheet, and the
    // plate may share that decode, as identical files do.)
    if (ui::vault::hasDirectPngDecoder())
        EXPECT_NE(view().getModeButton(1).unlitSheet, ui::vault::loadImage(Asset::plate));
    ui::vault::releaseBuiltSources();

    editor.reset(); // one editor still open: nothing is let go
    juce::MessageManager::getInstance()->runDispatchLoopUntil(300);
    EXPECT_TRUE(ui::vault::isBuilt(Built::panelPlate, d));

    second.reset(); // the last one: kept for a while, then released
    EXPECT_TRUE(ui::vault::isBuilt(Built::panelPlate, d));
    EXPECT_TRUE(ui::vault::isDecoded(Asset::keyFacesLit));
    juce::MessageManager::getInstance()->runDispatchLoopUntil(400);
    for (auto built : {Built::panelPlate, Built::amountKnob, Built::outputKnob})
        EXPECT_FALSE(ui::vault::isBuilt(built, densityOf(built))) << (int)built;
    EXPECT_FALSE(ui::vault::isDecoded(Asset::keyFacesLit));
    EXPECT_FALSE(ui::vault::isDecoded(Asset::keyFacesUnlit));
    // Nothing else pins them: the framework's cache can drop every one of its copies now.
    juce::ImageCache::releaseUnusedImages();
    for (auto asset :
         {Asset::plate, Asset::keyFacesUnlit, Asset::keyFacesLit, Asset::reference, Asset::amountBody})
        for (int density : {1, 2, 4})
        {
            const auto bytes = ui::vault::bytesOf(asset, density);
            EXPECT_FALSE(
                juce::ImageCache::getFromHashCode((juce::int64)(juce::pointer_sized_int)bytes.data).isValid())
                << (int)asset << " " << density;
        }

    // A reopened editor builds again and shows the full panel.
    open();
    EXPECT_TRUE(ui::vault::isBuilt(Built::panelPlate, d));
    EXPECT_TRUE(view().getPanel().plate.isValid());
    EXPECT_TRUE(view().getModeButton(0).litSheet.isValid());

    // Reopening within the keep time cancels the release and reuses what was built.
    const auto plate = view().getPanel().plate;
    editor.reset();
    open();
    juce::MessageManager::getInstance()->runDispatchLoopUntil(400);
    EXPECT_TRUE(ui::vault::isBuilt(Built::panelPlate, d));
    EXPECT_EQ(view().getPanel().plate, plate);
    ui::vault::setKeepAfterLastEditorMs(keepMs);
}

//==============================================================================================
namespace
{
// A mouse event on a knob at a point in its own coordinates, pressed at `downAt`.
juce::MouseEvent mouseOn(juce::Slider& knob, juce::Point<float> at, juce::Point<float> downAt,
                         juce::ModifierKeys mods = juce::ModifierKeys::leftButtonModifier)
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), at, mods, 0.0f, 0.0f, 0.0f,
                            0.0f, 0.0f, &knob, &knob, now, downAt, now, 1, at != downAt);
}

// Presses on the knob's centre, drags straight up by `pixels` and lets go.
void dragUp(juce::Slider& knob, float pixels)
{
    const auto centre = knob.getLocalBounds().getCentre().toFloat();
    knob.mouseDown(mouseOn(knob, centre, centre));
    const auto to = centre.translated(0.0f, -pixels);
    // In steps, as a real drag arrives.
    for (int i = 1; i <= 10; ++i)
        knob.mouseDrag(mouseOn(knob, centre.translated(0.0f, -pixels * (float)i / 10.0f), centre));
    knob.mouseUp(mouseOn(knob, to, centre));
}
} // namespace

TEST_F(EditorFixture, DraggingCoversTheWholeRangeIn250PixelsForAmountAnd160ForOutput)
{
    struct Case
    {
        const char* id;
        float start, pixels, expected;
    };
    // Fractions of the range per pixel: 100 / 250 percent and 30 / 160 dB.
    for (const auto& c : {Case{"amount", 0.0f, 125.0f, 50.0f}, Case{"amount", 20.0f, 25.0f, 30.0f},
                          Case{"amount", 90.0f, 100.0f, 100.0f}, Case{"output", -18.0f, 80.0f, -3.0f},
                          Case{"output", 0.0f, 32.0f, 6.0f}, Case{"output", 0.0f, -160.0f, -18.0f}})
    {
        SCOPED_TRACE(std::string(c.id) + " from " + std::to_string(c.start));
        setParam(c.id, c.start);
        open();
        auto& knob = std::string(c.id) == "amount" ? view().getAmountSlider() : view().getOutputSlider();
        HostView host(param(c.id));
        dragUp(knob, c.pixels);
        EXPECT_NEAR(param(c.id).convertFrom0to1(param(c.id).getValue()), c.expected, 0.051f);
        EXPECT_EQ(host.begins, 1); // one gesture for the whole drag
        EXPECT_EQ(host.ends, 1);
        editor.reset();
    }
}

TEST_F(EditorFixture, AltClickResetsAmountTo60AndOutputTo0AndAPlainClickDoesNot)
{
    setParam("amount", 25.0f);
    setParam("output", -6.0f);
    open();
    const auto alt =
        juce::ModifierKeys(juce::ModifierKeys::leftButtonModifier | juce::ModifierKeys::altModifier);
    for (auto* knob : {(juce::Slider*)&view().getAmountSlider(), (juce::Slider*)&view().getOutputSlider()})
    {
        const auto centre = knob->getLocalBounds().getCentre().toFloat();
        knob->mouseDown(mouseOn(*knob, centre, centre)); // plain click: no change
        knob->mouseUp(mouseOn(*knob, centre, centre));
    }
    EXPECT_NEAR(param("amount").convertFrom0to1(param("amount").getValue()), 25.0f, 1e-3f);
    EXPECT_NEAR(param("output").convertFrom0to1(param("output").getValue()), -6.0f, 1e-3f);

    for (auto* knob : {(juce::Slider*)&view().getAmountSlider(), (juce::Slider*)&view().getOutputSlider()})
    {
        const auto centre = knob->getLocalBounds().getCentre().toFloat();
        knob->mouseDown(mouseOn(*knob, centre, centre, alt));
        knob->mouseUp(mouseOn(*knob, centre, centre, alt));
    }
    EXPECT_NEAR(param("amount").convertFrom0to1(param("amount").getValue()), 60.0f, 1e-3f);
    EXPECT_NEAR(param("output").convertFrom0to1(param("output").getValue()), 0.0f, 1e-3f);
}

TEST_F(EditorFixture, TypedAmountTextSetsTheParameterAndUnreadableTextIsHarmless)
{
    struct Case
    {
        const char* typed;
        float expected;
    };
    // The leading number, clamped to the range; text with no finite number keeps the value (33).
    for (const auto& c :
         {Case{"45%", 45.0f}, Case{"45 %", 45.0f}, Case{"72.5", 72.5f}, Case{"150", 100.0f},
          Case{"-20", 0.0f}, Case{"garbage", 33.0f}, Case{"", 33.0f}, Case{"nan", 33.0f}, Case{"inf", 33.0f}})
    {
        SCOPED_TRACE(c.typed);
        setParam("amount", 33.0f);
        open();
        auto& knob = view().getAmountSlider();
        knob.showTextBox();
        auto* label = dynamic_cast<juce::Label*>(knob.getChildComponent(0));
        ASSERT_NE(label, nullptr);
        auto* box = label->getCurrentTextEditor();
        ASSERT_NE(box, nullptr);
        box->setText(c.typed, false);
        label->hideEditor(false); // as Return does
        EXPECT_NEAR(param("amount").convertFrom0to1(param("amount").getValue()), c.expected, 1e-3f);
        EXPECT_FALSE(label->isBeingEdited());
        editor.reset();
    }
}

TEST_F(EditorFixture, MetersTickAt30Hz)
{
    open();
    EXPECT_TRUE(view().isTimerRunning());
    EXPECT_EQ(view().getTimerInterval(), 1000 / 30);
}

// The panel's context menu holds one item, ticked when High runs; choosing it toggles the
// processor's quality, dismissing the menu changes nothing, and the panel's tooltip names the
// quality in force, also after a restore while the editor is open.
TEST_F(EditorFixture, PanelContextMenuTogglesTheQualityAndTheTooltipNamesIt)
{
    open();
    auto& v = view();
    auto onlyItem = [&]
    {
        const auto menu = v.makeContextMenu();
        std::vector<juce::PopupMenu::Item> items;
        for (juce::PopupMenu::MenuItemIterator it(menu); it.next();)
            items.push_back(it.getItem());
        EXPECT_EQ(items.size(), 1u);
        return items.empty() ? juce::PopupMenu::Item() : items.front();
    };

    EXPECT_EQ(onlyItem().text, "High quality (oversampled)");
    EXPECT_EQ(onlyItem().itemID, ui::MainView::highQualityItemId);
    EXPECT_FALSE(onlyItem().isTicked);
    EXPECT_TRUE(v.getPanel().getTooltip().startsWith("Quality: Standard")) << v.getPanel().getTooltip();

    v.contextMenuChosen(ui::MainView::highQualityItemId);
    EXPECT_EQ(processor.getQuality(), tonic::Quality::high);
    EXPECT_TRUE(onlyItem().isTicked);
    EXPECT_TRUE(v.getPanel().getTooltip().startsWith("Quality: High (oversampled)"));

    v.contextMenuChosen(0); // dismissed
    EXPECT_EQ(processor.getQuality(), tonic::Quality::high);

    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary(*juce::parseXML("<TonicState/>"), block);
    processor.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
    EXPECT_EQ(processor.getQuality(), tonic::Quality::standard);
    v.timerCallback();
    EXPECT_FALSE(onlyItem().isTicked);
    EXPECT_TRUE(v.getPanel().getTooltip().startsWith("Quality: Standard"));
}
