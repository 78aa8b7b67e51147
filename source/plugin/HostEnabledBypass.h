#pragma once

// The LV2 wrapper writes the host's `lv2:enabled` port into the plug-in's bypass parameter on
// every block, which would overwrite every other change of "bypass" (the editor's key, automation,
// a preset, a restored state) and send the host a message per block. The LV2 build hands the
// wrapper this stand-in instead: it belongs to no processor, so the write reaches no listener, and
// the processor applies the port to "bypass" only when the port changes. The latest change wins.

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>
#include <optional>

class HostEnabledBypass : public juce::AudioProcessorParameter
{
public:
    // Audio thread: the newly requested bypass state when the port changed since the last call.
    // The port starts at "enabled", so a host that keeps it at 1.0 never changes "bypass".
    std::optional<bool> takeChange() noexcept;

    float getValue() const override { return value.load(std::memory_order_relaxed); }
    void setValue(float newValue) override { value.store(newValue, std::memory_order_relaxed); }
    float getDefaultValue() const override { return 0.0f; }
    juce::String getName(int maximumStringLength) const override;
    juce::String getLabel() const override { return {}; }
    float getValueForText(const juce::String& text) const override;
    int getNumSteps() const override { return 2; }
    bool isDiscrete() const override { return true; }
    bool isBoolean() const override { return true; }
    bool isAutomatable() const override { return false; }

private:
    std::atomic<float> value{0.0f};
    bool applied = false; // audio thread only
};
