/*
 * Builds and runs the whole panel at its fixed unit size. While the constructor sets up the panel,
 * keys and attachments, ArtworkBuilder decodes images and builds the logo, meter bulbs and both
 * knob bodies on a second thread. The constructor then joins that thread and hands the knob bodies
 * to the sliders. A 30 Hz timer reads the processor's meter atomics, drives the meter model and
 * display, and keeps the panel tooltip in line with the processor's quality. A right-click on the
 * panel opens an async menu that toggles that quality.
 */
#include "editor/MainView.h"

#include "editor/PanelGeometry.h"
#include "editor/VaultResources.h"
#include "engine/ModeTable.h"
#include "plugin/PluginProcessor.h"

namespace ui
{
namespace
{
// The tooltip delay is in milliseconds. minStep and maxStep bound each meter step in seconds, and
// quietAfterMs is how long the sample counter may stand still before the meters reset.
constexpr int tooltipDelayMs = 600;
constexpr int meterRateHz = 30;
constexpr float fixedFirstStep = 1.0f / 30.0f;
constexpr double quietAfterMs = 250.0;
constexpr float minStep = 0.001f;
constexpr float maxStep = 0.1f;

// Rotation the reference render's Amount body carries against the dedicated body image.
constexpr float referenceAngleOffset(RelayKnobKind kind)
{
    return kind == RelayKnobKind::amount ? geometry::amountBodyAngleOffset : 0.0f;
}

// A knob's body, cut from its dedicated image (of the artwork set at `density`, into a cache of
// that many pixels per unit), or from the reference render when that image is missing or
// undecodable (empty when both are).
VaultKnobArtwork makeKnobArtwork(RelayKnobKind kind, vault::Asset bodyAsset, int density)
{
    const auto& c = knob::constantsFor(kind);
    VaultKnobArtwork art;
    art.radius = c.bodyRadius;
    const int bodyDensity = vault::densityOf(bodyAsset, density);
    if (const auto body = vault::loadImage(bodyAsset, bodyDensity); body.isValid())
    {
        // A smaller set is the full body image reduced by 4 / density: its centre and radius too.
        const float reduction = (float)bodyDensity / (float)vault::fullDensity;
        // s is the image's pixels per unit: the body radius in image pixels, scaled to this set,
        // over the knob's radius in units. Dividing the pixel centre by s turns it into units.
        const float s = c.bodyImageRadius * reduction / art.radius;
        art.pixelsPerUnit = bodyDensity;
        art.makeCache(body, c.bodyImageCentre * reduction / s, art.radius, s, s);
        art.ready = true;
    }
    else if (const auto reference = vault::loadImage(vault::Asset::reference); reference.isValid())
    {
        // The reference render covers the whole panel, so its scale is the image size over the
        // panel's unit size on each axis, and the knob is found at its panel centre.
        art.makeCache(reference, c.panelCentre, art.radius,
                      (float)reference.getWidth() / (float)geometry::panelWidth,
                      (float)reference.getHeight() / (float)geometry::panelHeight);
        art.angleOffset = referenceAngleOffset(kind);
    }
    return art;
}

// The same, shared with every open editor and kept for a reopen (the cache is only read).
VaultKnobArtwork knobArtwork(RelayKnobKind kind, vault::Asset bodyAsset, int density)
{
    // The build is keyed by knob and by the resolved density, so requests that resolve to the same
    // set share one build.
    return *vault::keptBuild<VaultKnobArtwork>(
        kind == RelayKnobKind::amount ? vault::Built::amountKnob : vault::Built::outputKnob,
        vault::densityOf(bodyAsset, density), [&] { return makeKnobArtwork(kind, bodyAsset, density); });
}

vault::Asset bodyAssetOf(RelayKnobKind kind)
{
    return kind == RelayKnobKind::amount ? vault::Asset::amountBody : vault::Asset::outputBody;
}
} // namespace

MainView::ArtworkBuilder::ArtworkBuilder(int density)
{
    // The images are preloaded on this thread before the worker starts, so the worker only builds
    // from decoded images.
    const int knobDensity = VaultKnobArtwork::cacheDensityFor(density);
    vault::preloadEditorImages(density, knobDensity);
    // The worker writes knobs through this. They may be read only after the join in finish().
    thread = std::thread(
        [this, knobDensity]
        {
            // In the order the editor's parts ask for them; a part that asks first waits.
            VaultLogoArtwork::getArtwork();
            RelayMeters::getArtwork();
            knobs[0] = knobArtwork(RelayKnobKind::amount, vault::Asset::amountBody, knobDensity);
            knobs[1] = knobArtwork(RelayKnobKind::output, vault::Asset::outputBody, knobDensity);
        });
}

MainView::ArtworkBuilder::~ArtworkBuilder()
{
    // Joins here too, so the thread never outlives the object even if finish() is never reached.
    if (thread.joinable())
        thread.join();
}

std::array<VaultKnobArtwork, 2>& MainView::ArtworkBuilder::finish()
{
    if (thread.joinable())
        thread.join();
    return knobs;
}

MainView::MainView(TonicProcessor& processorToUse, int density)
    : processor(processorToUse), artworkBuilder(density),
      panel(density, VaultKnobArtwork::cacheDensityFor(density)),
      amountAttachment(processor.parameters, params::amountId, amountSlider),
      outputAttachment(processor.parameters, params::outputId, outputSlider),
      bypassAttachment(processor.parameters, params::bypassId, bypassButton)
{
    // The panel's mouse events are forwarded to this view so mouseDown can open its context menu.
    setOpaque(true);
    addAndMakeVisible(panel);
    panel.addMouseListener(this, false);
    refreshPanelTooltip();
    addAndMakeVisible(meterDisplay);

    const auto typeface = vault::loadTypeface();

    // Each knob's look gets the typeface, and lookAndFeelChanged lets the slider pick it up.
    for (auto* knob : {&amountSlider, &outputSlider})
    {
        knob->knobLook.typeface = typeface;
        knob->lookAndFeelChanged();
    }

    // The keys read only their own wells of the sheets.
    const auto litSheet =
        vault::loadImageRows(vault::Asset::keyFacesLit, vault::rowsUsedByEditor(vault::Asset::keyFacesLit));
    // Both sheets are loaded once and shared by the bypass key and all four mode keys.
    const auto unlitSheet = vault::loadImageRows(vault::Asset::keyFacesUnlit,
                                                 vault::rowsUsedByEditor(vault::Asset::keyFacesUnlit));

    bypassButton.litSheet = litSheet;
    bypassButton.unlitSheet = unlitSheet;
    bypassButton.typeface = typeface;
    bypassButton.rebuildFrames();

    for (int i = 0; i < (int)modeButtons.size(); ++i)
        setUpModeKey(i, typeface, litSheet, unlitSheet);

    // The knob bodies, built meanwhile on the other thread.
    auto& knobBodies = artworkBuilder.finish();
    amountSlider.knobLook.artwork = std::move(knobBodies[0]);
    outputSlider.knobLook.artwork = std::move(knobBodies[1]);
    for (auto* knob : {&amountSlider, &outputSlider})
        knob->knobLook.artworkAtDensity = [kind = knob->kind](int wanted)
        {
            auto art = knobArtwork(kind, bodyAssetOf(kind), wanted);
            vault::releaseBuiltSources(); // the body's decode is not needed once it is cut
            return art;
        };
    amountSlider.repaint();
    outputSlider.repaint();

    if (auto* modeParameter = processor.parameters.getParameter(params::modeId))
    {
        modeAttachment = std::make_unique<juce::ParameterAttachment>(
            *modeParameter, [this](float value) { modeChanged(value); }, nullptr);
        // Lights the key for the current mode at once, without waiting for a parameter change.
        modeAttachment->sendInitialUpdate();
    }

    amountSlider.setName("Amount");
    amountSlider.setTitle("Amount");
    amountSlider.setDescription(
        "Enhancement amount, 0 to 100 percent. Double-click the knob to reset to 60 percent.");
    amountSlider.setDoubleClickReturnValue(true, knob::constantsFor(RelayKnobKind::amount).doubleClickValue);
    // Focus runs Amount (1), the mode keys (2 to 5), Output (6), then Bypass (7).
    amountSlider.setExplicitFocusOrder(1);

    outputSlider.setName("Output");
    outputSlider.setTitle("Output");
    outputSlider.setDescription(
        "Output, minus 18 to plus 12 decibels, into the soft clipper. Double-click the "
        "knob to reset to zero.");
    outputSlider.setDoubleClickReturnValue(true, knob::constantsFor(RelayKnobKind::output).doubleClickValue);
    outputSlider.setExplicitFocusOrder(6);

    bypassButton.setName("Bypass");
    bypassButton.setTitle("Bypass");
    bypassButton.setDescription("Effect pushbutton. ON: processing. OFF: bypassed, audio passes through "
                                "unchanged (latency is kept) and the meters go quiet.");
    bypassButton.setExplicitFocusOrder(7);

    addAndMakeVisible(amountSlider);
    addAndMakeVisible(outputSlider);
    addAndMakeVisible(bypassButton);

    tooltipLook = std::make_unique<DedidTooltipLookAndFeel>(typeface);
    // The window is parented to this view, so it serves tooltips of the view's children.
    tooltipWindow = std::make_unique<juce::TooltipWindow>(this, tooltipDelayMs);
    tooltipWindow->setLookAndFeel(tooltipLook.get());

    setSize(geometry::panelWidth, geometry::panelHeight);

    const double now = juce::Time::getMillisecondCounterHiRes();
    // Both times start now, so the first timer tick measures from here and the meters are not
    // judged quiet at once.
    lastTickMs = now;
    lastCounterChangeMs = now;
    // A fixed first step shows the meters before the timer's first tick.
    tickMeters(now, fixedFirstStep);

    startTimerHz(meterRateHz);

    // Everything made from the plate, the reference render, the knob bodies and the wordmark is
    // built now; their decodes would only hold memory while the editor is open.
    vault::releaseBuiltSources();
}

MainView::~MainView()
{
    // The timer stops first so no tick runs while the parts are torn down. The window's
    // look-and-feel is then cleared so it holds no pointer to tooltipLook.
    stopTimer();
    panel.removeMouseListener(this);
    if (tooltipWindow != nullptr)
        tooltipWindow->setLookAndFeel(nullptr);
}

void MainView::setUpModeKey(int i, const juce::Typeface::Ptr& typeface, const juce::Image& lit,
                            const juce::Image& unlit)
{
    auto& key = modeButtons[(size_t)i];
    key.modeIndex = i;
    key.litSheet = lit;
    key.unlitSheet = unlit;
    key.typeface = typeface;
    key.rebuildFrames();

    const auto name = "Mode " + params::modeNames[i];
    const juce::String label(tonic::modeTable[(size_t)i].label);
    const juce::String description(tonic::modeTable[(size_t)i].description);
    key.setName(name);
    key.setTitle(name);
    // The accessible description turns the label's double space into a colon. The tooltip instead
    // splits label and description with a newline, which the tooltip look shows as title and body.
    key.setDescription(label.replace("  ", ": ") + ". " + description);
    key.setButtonText(params::modeNames[i]);
    key.setTooltip(label + "\n" + description);
    // The key never toggles itself; its lit state comes only from modeChanged, so it always
    // follows the parameter.
    key.setClickingTogglesState(false);
    key.setWantsKeyboardFocus(true);
    key.setExplicitFocusOrder(i + 2);
    key.onClick = [this, i]
    {
        if (modeAttachment != nullptr)
            modeAttachment->setValueAsCompleteGesture((float)i);
    };
    addAndMakeVisible(key);
}

void MainView::modeChanged(float value)
{
    // Truncation toward zero, as the parameter's index; values outside 0..3 light no key.
    const int mode = std::isfinite(value) ? (int)value : -1;
    for (int k = 0; k < (int)modeButtons.size(); ++k)
        modeButtons[(size_t)k].setToggleState(mode == k, juce::dontSendNotification);
}

void MainView::resized()
{
    using namespace geometry;
    // All bounds are in fixed units. The editor scales this whole view with a transform.
    panel.setBounds(panelBounds.as<juce::Rectangle<int>>());
    amountSlider.setBounds(amountSliderBounds.as<juce::Rectangle<int>>());
    outputSlider.setBounds(outputSliderBounds.as<juce::Rectangle<int>>());
    for (int i = 0; i < (int)modeButtons.size(); ++i)
        modeButtons[(size_t)i].setBounds(RelayModeButton::boundsForMode(i));
    bypassButton.setBounds(bypassKeyBounds.as<juce::Rectangle<int>>());
    meterDisplay.setBounds(meterDisplayBounds.as<juce::Rectangle<int>>());
}

void MainView::timerCallback()
{
    const double now = juce::Time::getMillisecondCounterHiRes();
    const float dt = stepSeconds(now, lastTickMs);
    lastTickMs = now;
    tickMeters(now, dt);
    refreshPanelTooltip(); // a restored state can change the quality while the editor is open
}

void MainView::mouseDown(const juce::MouseEvent& event)
{
    // Ignores clicks on the view itself and any button that is not the menu click.
    if (event.eventComponent != &panel || !event.mods.isPopupMenu())
        return;
    // The menu is async, so the view may be gone before a choice is made; the safe pointer is
    // checked first.
    juce::Component::SafePointer<MainView> self(this);
    makeContextMenu().showMenuAsync(
        juce::PopupMenu::Options().withTargetComponent(&panel).withMousePosition(),
        [self](int itemId)
        {
            if (self != nullptr)
                self->contextMenuChosen(itemId);
        });
}

juce::PopupMenu MainView::makeContextMenu() const
{
    juce::PopupMenu menu;
    menu.addItem(highQualityItemId, "High quality (oversampled)", true,
                 processor.getQuality() == tonic::Quality::high);
    return menu;
}

void MainView::contextMenuChosen(int itemId)
{
    // A dismissed menu returns 0.
    if (itemId != highQualityItemId)
        return; // dismissed
    const bool high = processor.getQuality() == tonic::Quality::high;
    processor.setQuality(high ? tonic::Quality::standard : tonic::Quality::high);
    // Updates the tooltip at once rather than at the next tick.
    refreshPanelTooltip();
}

juce::String MainView::panelTooltip(bool highQuality)
{
    return juce::String("Quality: ") + (highQuality ? "High (oversampled)" : "Standard") +
           ". Right-click to change.";
}

void MainView::refreshPanelTooltip()
{
    const int quality = processor.getQuality() == tonic::Quality::high ? 1 : 0;
    // The 30 Hz tick calls this, so the tooltip is set only when the quality differs from what it
    // shows.
    if (quality == shownQuality)
        return;
    shownQuality = quality;
    panel.setTooltip(panelTooltip(quality == 1));
}

float MainView::stepSeconds(double nowMs, double previousMs)
{
    // For example, ticks 100 ms apart give 0.1 s, 500 ms is clamped to 0.1, equal times give
    // 0.001, and a non-finite result gives 0.1.
    const float dt = (float)((nowMs - previousMs) * 0.001);
    return std::isfinite(dt) ? juce::jlimit(minStep, maxStep, dt) : maxStep;
}

void MainView::tickMeters(double nowMs, float dt)
{
    const auto& meters = processor.getMeters();
    const int counter = meters.processedSamples.load(std::memory_order_relaxed);
    // The counter moves only while audio is processed, so an unchanged counter marks the time
    // audio stopped.
    if (counter != lastCounter)
    {
        lastCounter = counter;
        lastCounterChangeMs = nowMs;
    }

    const bool bypassed = meters.bypassed.load(std::memory_order_relaxed);
    // If the counter last changed at 1000 ms, a tick at 1260 ms resets the meters to quiet. Bypass
    // resets them at once.
    if (bypassed || nowMs - lastCounterChangeMs > quietAfterMs)
        meterModel.quietReset(meters);
    else
        meterModel.update(meters, dt);

    meterDisplay.setLevels(meterModel);
}
} // namespace ui
