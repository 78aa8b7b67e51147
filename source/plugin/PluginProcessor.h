#pragma once

// The audio processor the host creates: owns the parameter tree and the engine, hands every block
// to the engine, reports the fixed latency and saves/restores the settings with the editor width.

#include "engine/TonicEngine.h"
#include "plugin/HostEnabledBypass.h"
#include "plugin/Parameters.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

class TonicProcessor : public juce::AudioProcessor
{
public:
    TonicProcessor();
    ~TonicProcessor() override = default;

    bool isBusesLayoutSupported(const BusesLayout& layouts) const override;

    // The double-precision block calls keep the framework's defaults.
    using juce::AudioProcessor::processBlock;
    using juce::AudioProcessor::processBlockBypassed;

    void prepareToPlay(double sampleRate, int samplesPerBlock) override;
    void releaseResources() override {}
    void processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    void reset() override;

    double getTailLengthSeconds() const override { return tailLengthSeconds; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    bool isMidiEffect() const override { return false; }

    bool hasEditor() const override { return true; }
    juce::AudioProcessorEditor* createEditor() override;

    const juce::String getName() const override { return "Nodewell Tonic"; }

    int getNumPrograms() override;
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram(int) override {}
    const juce::String getProgramName(int) override;
    void changeProgramName(int, const juce::String&) override {}

    // The host's own bypass control: "bypass", except for the LV2 wrapper (see HostEnabledBypass).
    juce::AudioProcessorParameter* getBypassParameter() const override { return hostBypassControl; }

    void getStateInformation(juce::MemoryBlock& destData) override;
    void setStateInformation(const void* data, int sizeInBytes) override;

    static constexpr double tailLengthSeconds = 0.25;
    // Root tag of the saved state and type of the parameter tree.
    static constexpr const char* stateType = "TonicState";
    // The single program's name inside a VST3 build, whose conformance rules reject an empty one.
    static constexpr const char* vst3ProgramName = "Default";

    juce::AudioProcessorValueTreeState parameters;

    // What the editor reads from the audio thread.
    const tonic::Meters& getMeters() const { return engine.getMeters(); }
    // Standard or High (oversampled). A state property rather than a parameter: the host's
    // parameter list stays the same, and a setting that changes the latency is no automation
    // target. Callable from any thread; the new latency is reported at once, the engine switches
    // at the next block with a short fade, and a host that re-prepares gets it directly.
    void setQuality(tonic::Quality quality);
    tonic::Quality getQuality() const
    {
        return highQuality.load() ? tonic::Quality::high : tonic::Quality::standard;
    }

    // The engine as it runs, for inspection by tests and tools.
    const tonic::TonicEngine& getEngine() const { return engine; }

private:
    tonic::TonicEngine engine;
    std::atomic<float>* modeValue = nullptr;
    std::atomic<float>* amountValue = nullptr;
    std::atomic<float>* outputValue = nullptr;
    juce::AudioParameterBool* bypassParameter = nullptr;
    HostEnabledBypass hostEnabledBypass;
    juce::AudioProcessorParameter* hostBypassControl = nullptr;
    juce::AudioBuffer<float> monoScratch;
    std::atomic<bool> resetPending{false};
    std::atomic<bool> highQuality{false};

public:
    // Editor width in pixels, 0 when none is known; written by the editor and by a restore.
    std::atomic<int> uiWidth{0};

private:
    void pushParameters(bool bypassedByHost);
    void announceParameterValues();
    void process(juce::AudioBuffer<float>& buffer, bool bypassedByHost);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TonicProcessor)
};
