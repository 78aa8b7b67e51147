#include "plugin/PluginProcessor.h"

#include "editor/PluginEditor.h"
#include "plugin/PluginState.h"

#include <cmath>

namespace
{

// The raw values come from the tree's atomics; a host or a damaged state can leave a non-finite
// number there, which must never reach the engine.
float finiteOr(float value, float fallback)
{
    return std::isfinite(value) ? value : fallback;
}

int modeIndex(float rawMode)
{
    // Truncation toward zero: 2.9 selects mode 2.
    const float m =
        juce::jlimit(0.0f, static_cast<float>(params::modeNames.size() - 1), finiteOr(rawMode, 0.0f));
    return static_cast<int>(m);
}

} // namespace

TonicProcessor::TonicProcessor()
    : juce::AudioProcessor(BusesProperties()
                               .withInput("Input", juce::AudioChannelSet::stereo(), true)
                               .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      parameters(*this, nullptr, juce::Identifier(stateType), params::createLayout())
{
    modeValue = parameters.getRawParameterValue(params::modeId);
    amountValue = parameters.getRawParameterValue(params::amountId);
    outputValue = parameters.getRawParameterValue(params::outputId);
    bypassParameter = dynamic_cast<juce::AudioParameterBool*>(parameters.getParameter(params::bypassId));
    hostBypassControl = wrapperType == wrapperType_LV2
                            ? static_cast<juce::AudioProcessorParameter*>(&hostEnabledBypass)
                            : bypassParameter;
}

bool TonicProcessor::isBusesLayoutSupported(const BusesLayout& layouts) const
{
    const auto out = layouts.getMainOutputChannelSet();
    if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
        return false;
    return layouts.getMainInputChannelSet() == out;
}

void TonicProcessor::pushParameters(bool bypassedByHost)
{
    engine.setMode(modeIndex(modeValue->load(std::memory_order_relaxed)));
    engine.setAmount(0.01f * finiteOr(amountValue->load(std::memory_order_relaxed), params::amountDefault));
    engine.setOutputGainDb(finiteOr(outputValue->load(std::memory_order_relaxed), params::outputDefaultDb));
    // A change of the LV2 host's enabled port becomes a change of "bypass", which the host and the
    // editor then see like any other.
    if (const auto hostBypass = hostEnabledBypass.takeChange();
        hostBypass && bypassParameter != nullptr && bypassParameter->get() != *hostBypass)
        bypassParameter->setValueNotifyingHost(*hostBypass ? 1.0f : 0.0f);
    const bool bypassOn = bypassParameter != nullptr && bypassParameter->get(); // stored value >= 0.5
    engine.setBypassed(bypassedByHost || bypassOn);
    engine.setQuality(getQuality());
}

void TonicProcessor::setQuality(tonic::Quality quality)
{
    if (highQuality.exchange(quality == tonic::Quality::high) == (quality == tonic::Quality::high))
        return;
    setLatencySamples(engine.getLatencySamples(quality));
}

void TonicProcessor::prepareToPlay(double sampleRate, int samplesPerBlock)
{
    pushParameters(false);
    engine.prepare(sampleRate, samplesPerBlock);
    setLatencySamples(engine.getLatencySamples());

    // The LV2 wrapper prepares once, when the host instantiates the plug-in.
    if (wrapperType == wrapperType_LV2)
        announceParameterValues();

    // The scratch channel stands in for the missing right channel of a mono layout; sized here so
    // that the block path never allocates.
    const int scratchLength = juce::jmax(1, samplesPerBlock);
    if (monoScratch.getNumChannels() != 1 || monoScratch.getNumSamples() != scratchLength)
        monoScratch.setSize(1, scratchLength);
}

void TonicProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    process(buffer, false);
}

void TonicProcessor::processBlockBypassed(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    process(buffer, true);
}

void TonicProcessor::reset()
{
    resetPending.exchange(true);
}

void TonicProcessor::process(juce::AudioBuffer<float>& buffer, bool bypassedByHost)
{
    juce::ScopedNoDenormals noDenormals;

    const int n = buffer.getNumSamples();
    const int ins = getTotalNumInputChannels();
    const int outs = getTotalNumOutputChannels();
    for (int ch = ins; ch < outs && ch < buffer.getNumChannels(); ++ch)
        buffer.clear(ch, 0, n);

    if (ins == 0 || n == 0 || buffer.getNumChannels() == 0)
        return;

    pushParameters(bypassedByHost);

    if (resetPending.exchange(false))
        engine.reset();

    float* left = buffer.getWritePointer(0);

    if (ins >= 2 && buffer.getNumChannels() >= 2)
    {
        engine.process(left, buffer.getWritePointer(1), n);
        return;
    }

    // Mono: the engine runs its stereo path on two equal channels and the copy is discarded. A
    // block longer than the prepared size goes through in scratch-sized pieces, so nothing is
    // allocated on the audio thread.
    const int pieceLength = monoScratch.getNumSamples();
    if (pieceLength == 0)
        return; // never prepared: the engine would pass the audio through unchanged anyway
    float* scratch = monoScratch.getWritePointer(0);
    for (int start = 0; start < n; start += pieceLength)
    {
        const int length = juce::jmin(pieceLength, n - start);
        juce::FloatVectorOperations::copy(scratch, left + start, length);
        engine.process(left + start, scratch, length);
    }
}

juce::AudioProcessorEditor* TonicProcessor::createEditor()
{
    return new TonicEditor(*this);
}

int TonicProcessor::getNumPrograms()
{
    // The single program holds nothing and selecting it does nothing; LV2 would list it as an
    // empty preset, so that build has none.
    return wrapperType == wrapperType_LV2 ? 0 : 1;
}

const juce::String TonicProcessor::getProgramName(int)
{
    // One unnamed program; the VST3 format requires every program to have a name.
    return wrapperType == wrapperType_VST3 ? juce::String(vst3ProgramName) : juce::String();
}

void TonicProcessor::getStateInformation(juce::MemoryBlock& destData)
{
    tonic::state::save(parameters, uiWidth.load(), getQuality(), destData);
}

void TonicProcessor::setStateInformation(const void* data, int sizeInBytes)
{
    if (auto restored = tonic::state::restore(parameters, data, sizeInBytes))
    {
        uiWidth.store(restored->uiWidth);
        setQuality(restored->quality);
        if (wrapperType == wrapperType_LV2)
            announceParameterValues();
    }
}

void TonicProcessor::announceParameterValues()
{
    // The LV2 wrapper tells the host only about values that change and does not answer a host's
    // request for the current ones, so after instantiation and after a restore every parameter is
    // reported once. The value is only re-sent, never written, so a concurrent change is not lost.
    for (auto* parameter : getParameters())
        parameter->sendValueChangedMessageToListeners(parameter->getValue());
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TonicProcessor();
}
