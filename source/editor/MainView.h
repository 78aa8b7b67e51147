#pragma once

// The whole panel at its fixed 880 x 550 unit size: plate and logo, meters, mode keys, knobs and
// the on/off key, attached to the parameters, with the tooltip window and the 30 Hz meter tick.
// The editor scales this view uniformly to its own size.

#include "editor/DedidTooltipLookAndFeel.h"
#include "editor/RelayKeys.h"
#include "editor/RelayKnob.h"
#include "editor/RelayMeters.h"
#include "editor/RelayPanel.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>
#include <memory>
#include <thread>

class TonicProcessor;

namespace ui
{
class MainView : public juce::Component, public juce::Timer
{
public:
    // `density`: the artwork set the view is first built from (see vault::densityFor); parts
    // painted with more pixels per unit move to a larger set on their own.
    explicit MainView(TonicProcessor& processorToUse, int density = vault::fullDensity);
    ~MainView() override;

    void resized() override;
    void timerCallback() override;
    // A right-click (or the platform's menu click) on the panel opens its context menu.
    void mouseDown(const juce::MouseEvent& event) override;

    // The panel's context menu, one ticked item for the quality; its item's effect; and the
    // panel's tooltip, which names the quality in force.
    static constexpr int highQualityItemId = 1;
    juce::PopupMenu makeContextMenu() const;
    void contextMenuChosen(int itemId);
    static juce::String panelTooltip(bool highQuality);

    // One meter update with the given step (seconds) at time `nowMs`; the timer passes the
    // measured step, the constructor a fixed 1/30 s.
    void tickMeters(double nowMs, float dt);

    // The timer's step in seconds between two ticks, kept within 0.001..0.1 s so a stalled
    // message thread cannot make the meters jump.
    static float stepSeconds(double nowMs, double previousMs);

    // Read-only access for the snapshot tool and the tests.
    RelayPanel& getPanel() { return panel; }
    RelayMeters& getMeterDisplay() { return meterDisplay; }
    RelayModeButton& getModeButton(int i) { return modeButtons[(size_t)i]; }
    RelaySlider& getAmountSlider() { return amountSlider; }
    RelaySlider& getOutputSlider() { return outputSlider; }
    RelayBypassButton& getBypassButton() { return bypassButton; }
    juce::TooltipWindow* getTooltipWindow() { return tooltipWindow.get(); }
    const MeterModel& getMeterModel() const { return meterModel; }

private:
    // Decodes the editor's images, then builds on a second thread what the opening editor makes
    // from them besides the panel and the keys: the logo and the meter bulbs (shared, made once
    // per process) and the two knob bodies. Meanwhile this thread prepares the panel and keys;
    // the thread is done before the constructor returns.
    class ArtworkBuilder
    {
    public:
        explicit ArtworkBuilder(int density);
        ~ArtworkBuilder();
        ArtworkBuilder(const ArtworkBuilder&) = delete;
        ArtworkBuilder& operator=(const ArtworkBuilder&) = delete;

        // Waits for the thread; then the knob bodies are ready (amount, output).
        std::array<VaultKnobArtwork, 2>& finish();

    private:
        std::array<VaultKnobArtwork, 2> knobs;
        std::thread thread;
    };

    void setUpModeKey(int index, const juce::Typeface::Ptr& typeface, const juce::Image& lit,
                      const juce::Image& unlit);
    void modeChanged(float value);
    void refreshPanelTooltip();

    TonicProcessor& processor;
    ArtworkBuilder artworkBuilder; // before the parts that use what it builds
    RelayPanel panel;
    RelayMeters meterDisplay;
    std::array<RelayModeButton, 4> modeButtons{
        {RelayModeButton(WithoutFrames{}), RelayModeButton(WithoutFrames{}), RelayModeButton(WithoutFrames{}),
         RelayModeButton(WithoutFrames{})}};
    RelaySlider amountSlider{RelayKnobKind::amount};
    RelaySlider outputSlider{RelayKnobKind::output};
    RelayBypassButton bypassButton{WithoutFrames{}};
    juce::AudioProcessorValueTreeState::SliderAttachment amountAttachment;
    juce::AudioProcessorValueTreeState::SliderAttachment outputAttachment;
    juce::AudioProcessorValueTreeState::ButtonAttachment bypassAttachment;
    std::unique_ptr<juce::ParameterAttachment> modeAttachment;
    std::unique_ptr<DedidTooltipLookAndFeel> tooltipLook;
    std::unique_ptr<juce::TooltipWindow> tooltipWindow;
    MeterModel meterModel;
    double lastTickMs = 0.0;
    double lastCounterChangeMs = 0.0;
    int lastCounter = -1;
    int shownQuality = -1; // what the panel's tooltip says: -1 before the first look

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(MainView)
};
} // namespace ui
