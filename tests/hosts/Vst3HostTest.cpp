// The built VST3 bundle loaded from disk by the framework's VST3 host: identity, parameters,
// latency, saved state, layouts and audio that equals tonic-render's. The host lives in its own
// program with its own copy of the framework, built with VST3 hosting on.

#include <gtest/gtest.h>
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_events/juce_events.h>

#include <memory>

namespace
{

const juce::File bundle{TONIC_VST3_BUNDLE};
const juce::File work{TONIC_HOSTS_WORK};

// What a scan of the bundle finds. When the bundle carries moduleinfo.json (JUCE 8 writes one),
// the framework's host reads the description from it and leaves the channel counts at zero.
std::unique_ptr<juce::PluginDescription> scan()
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile(found, bundle.getFullPathName());
    if (found.size() != 1)
        return nullptr;
    return std::make_unique<juce::PluginDescription>(*found[0]);
}

std::unique_ptr<juce::AudioPluginInstance> load(double rate = 48000.0, int block = 512)
{
    auto description = scan();
    if (description == nullptr)
        return nullptr;
    juce::VST3PluginFormat format;
    juce::String error;
    auto instance = format.createInstanceFromDescription(*description, rate, block, error);
    EXPECT_TRUE(error.isEmpty()) << error;
    return instance;
}

// The description as a host keeps it once it has loaded the plug-in: the buses (and so the
// channel counts) come from the instance, whichever way the scan went.
std::unique_ptr<juce::PluginDescription> describe()
{
    auto instance = load();
    if (instance == nullptr)
        return nullptr;
    auto description = std::make_unique<juce::PluginDescription>();
    instance->fillInPluginDescription(*description);
    return description;
}

juce::AudioProcessor::BusesLayout layoutOf(const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(in);
    layout.outputBuses.add(out);
    return layout;
}

juce::AudioProcessorParameter* byName(juce::AudioProcessor& p, const juce::String& name)
{
    for (auto* param : p.getParameters())
        if (param->getName(100) == name)
            return param;
    return nullptr;
}

// The document the plug-in itself saved, out of the format's wrapping of the component state.
std::unique_ptr<juce::XmlElement> pluginDocument(const juce::MemoryBlock& hostState)
{
    auto head =
        juce::AudioProcessor::getXmlFromBinary(hostState.getData(), static_cast<int>(hostState.getSize()));
    if (head == nullptr || head->getChildByName("IComponent") == nullptr)
        return nullptr;
    juce::MemoryBlock component;
    if (!component.fromBase64Encoding(head->getChildByName("IComponent")->getAllSubText()))
        return nullptr;
    return juce::AudioProcessor::getXmlFromBinary(component.getData(), static_cast<int>(component.getSize()));
}

// The format's wrapping around a plug-in document, as the host would store it in a project.
juce::MemoryBlock hostStateFor(const juce::XmlElement& pluginXml)
{
    juce::MemoryBlock component;
    juce::AudioProcessor::copyXmlToBinary(pluginXml, component);
    juce::XmlElement head("VST3PluginState");
    head.createNewChildElement("IComponent")->addTextElement(component.toBase64Encoding());
    juce::MemoryBlock state;
    juce::AudioProcessor::copyXmlToBinary(head, state);
    return state;
}

// The format reports a latency change to the host through the message thread.
void deliverHostMessages()
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil(100);
}

bool readWav(const juce::File& file, juce::AudioBuffer<float>& buffer)
{
    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader(
        wav.createReaderFor(file.createInputStream().release(), true));
    if (reader == nullptr)
        return false;
    buffer.setSize(static_cast<int>(reader->numChannels), static_cast<int>(reader->lengthInSamples));
    return reader->read(&buffer, 0, buffer.getNumSamples(), 0, true, true);
}

} // namespace

TEST(Vst3Host, IdentityAsTheHostSeesIt)
{
    auto d = describe();
    ASSERT_NE(d, nullptr) << bundle.getFullPathName();
    EXPECT_EQ(d->name, "Nodewell Tonic");
    EXPECT_EQ(d->manufacturerName, "Nodewell");
    EXPECT_EQ(d->version, "1.0.1");
    EXPECT_EQ(d->category, "Fx|Dynamics");
    EXPECT_EQ(d->pluginFormatName, "VST3");
    EXPECT_FALSE(d->isInstrument);
    EXPECT_EQ(d->numInputChannels, 2);
    EXPECT_EQ(d->numOutputChannels, 2);
}

TEST(Vst3Host, FourParametersInOrderWithTheirDefaultsAndTexts)
{
    auto p = load();
    ASSERT_NE(p, nullptr);
    const auto params = p->getParameters();
    ASSERT_EQ(params.size(), 4);

    struct Expected
    {
        const char* name;
        float defaultValue; // normalised
        const char *defaultText, *lowText, *highText;
        int steps;
    };
    const Expected expected[] = {
        {"Mode", 0.0f, "A", "A", "D", 4},
        // The format presents the two float parameters as continuous.
        {"Amount", 0.6f, "60 %", "0 %", "100 %", juce::AudioProcessor::getDefaultNumParameterSteps()},
        {"Output", 0.6f, "0.0 dB", "-18.0 dB", "+12.0 dB",
         juce::AudioProcessor::getDefaultNumParameterSteps()},
        {"Bypass", 0.0f, "Off", "Off", "On", 2},
    };
    for (int i = 0; i < 4; ++i)
    {
        auto* param = params[i];
        const auto& e = expected[i];
        EXPECT_EQ(param->getName(100), e.name);
        EXPECT_NEAR(param->getDefaultValue(), e.defaultValue, 1e-6f) << e.name;
        EXPECT_NEAR(param->getValue(), e.defaultValue, 1e-6f) << e.name;
        EXPECT_EQ(param->getText(e.defaultValue, 20), e.defaultText) << e.name;
        EXPECT_EQ(param->getText(0.0f, 20), e.lowText) << e.name;
        EXPECT_EQ(param->getText(1.0f, 20), e.highText) << e.name;
        EXPECT_EQ(param->getNumSteps(), e.steps) << e.name;
        EXPECT_TRUE(param->isAutomatable()) << e.name;
    }
    EXPECT_EQ(params[1]->getLabel(), "%");
    EXPECT_EQ(params[2]->getLabel(), "dB");
    EXPECT_EQ(params[0]->getText(2.0f / 3.0f, 20), "C");
    EXPECT_EQ(params[2]->getText(0.6f + 3.5f / 30.0f, 20), "+3.5 dB");
    EXPECT_EQ(p->getBypassParameter(), params[3]);
}

TEST(Vst3Host, ReportsTheLatencyAfterPreparation)
{
    struct Case
    {
        double rate;
        int latency;
    };
    const Case cases[] = {{44100.0, 176}, {48000.0, 192}, {96000.0, 384}};
    auto p = load();
    ASSERT_NE(p, nullptr);
    for (const auto& c : cases)
    {
        p->prepareToPlay(c.rate, 256);
        deliverHostMessages();
        EXPECT_EQ(p->getLatencySamples(), c.latency) << c.rate;
        p->releaseResources();
    }
    EXPECT_EQ(p->getTailLengthSeconds(), 0.25);
}

TEST(Vst3Host, StateFromOneInstanceRestoresAnother)
{
    auto source = load();
    auto target = load();
    ASSERT_TRUE(source && target);
    const float values[] = {1.0f, 0.123f, 0.25f, 1.0f};
    for (int i = 0; i < 4; ++i)
        source->getParameters()[i]->setValueNotifyingHost(values[i]);

    juce::MemoryBlock saved;
    source->getStateInformation(saved);
    auto doc = pluginDocument(saved);
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->getTagName(), "TonicState");
    EXPECT_EQ(doc->getStringAttribute("uiWidth"), "0");

    // A project that stored an editor width: the width travels through the format both ways.
    doc->setAttribute("uiWidth", 1234);
    target->setStateInformation(hostStateFor(*doc).getData(), static_cast<int>(hostStateFor(*doc).getSize()));
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(target->getParameters()[i]->getValue(), source->getParameters()[i]->getValue(), 1e-6f)
            << i;
    EXPECT_NEAR(target->getParameters()[1]->getValue(), 0.123f, 1e-3f);

    juce::MemoryBlock resaved;
    target->getStateInformation(resaved);
    auto again = pluginDocument(resaved);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->getIntAttribute("uiWidth", -1), 1234);

    // The whole host state also restores a third instance.
    auto third = load();
    ASSERT_NE(third, nullptr);
    third->setStateInformation(resaved.getData(), static_cast<int>(resaved.getSize()));
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(third->getParameters()[i]->getValue(), source->getParameters()[i]->getValue(), 1e-6f)
            << i;
}

// Mode C, amount 80 %, output -3 dB, saved through the format: the plug-in's own block inside the
// host state is its binary-wrapped document. With TONIC_STATE_OUT set, that block is written there
// for the other formats' hosts to load.
TEST(Vst3Host, SavesTheSameDocumentForTheOtherFormats)
{
    auto p = load();
    ASSERT_NE(p, nullptr);
    byName(*p, "Mode")->setValueNotifyingHost(2.0f / 3.0f);
    byName(*p, "Amount")->setValueNotifyingHost(0.8f);
    byName(*p, "Output")->setValueNotifyingHost(15.0f / 30.0f);
    juce::MemoryBlock saved;
    p->getStateInformation(saved);
    auto head = juce::AudioProcessor::getXmlFromBinary(saved.getData(), static_cast<int>(saved.getSize()));
    ASSERT_TRUE(head != nullptr && head->getChildByName("IComponent") != nullptr);
    juce::MemoryBlock component;
    ASSERT_TRUE(component.fromBase64Encoding(head->getChildByName("IComponent")->getAllSubText()));
    auto doc =
        juce::AudioProcessor::getXmlFromBinary(component.getData(), static_cast<int>(component.getSize()));
    ASSERT_NE(doc, nullptr);
    EXPECT_EQ(doc->getTagName(), "TonicState");
    EXPECT_EQ(doc->getChildByAttribute("id", "amount")->getDoubleAttribute("value"), 80.0);

    const auto out = juce::SystemStats::getEnvironmentVariable("TONIC_STATE_OUT", {});
    if (out.isNotEmpty())
    {
        const juce::File file(out);
        file.getParentDirectory().createDirectory();
        ASSERT_TRUE(file.replaceWithData(component.getData(), component.getSize()));
    }
}

// The quality travels in the state through the format: a High document restores High in
// another instance (its saved state says so, and the host is told the larger latency), a third
// instance takes it from the whole host state, and a document without it loads as Standard.
TEST(Vst3Host, QualityTravelsInTheStateAndSetsTheLatency)
{
    auto source = load();
    auto target = load();
    ASSERT_TRUE(source && target);
    juce::MemoryBlock saved;
    source->getStateInformation(saved);
    auto doc = pluginDocument(saved);
    ASSERT_NE(doc, nullptr);
    EXPECT_FALSE(doc->hasAttribute("quality"));

    doc->setAttribute("quality", "high");
    target->prepareToPlay(48000.0, 256);
    target->setStateInformation(hostStateFor(*doc).getData(), static_cast<int>(hostStateFor(*doc).getSize()));
    deliverHostMessages();
    EXPECT_EQ(target->getLatencySamples(), 241);
    target->releaseResources();
    target->prepareToPlay(44100.0, 256);
    deliverHostMessages();
    EXPECT_EQ(target->getLatencySamples(), 225);

    juce::MemoryBlock resaved;
    target->getStateInformation(resaved);
    auto again = pluginDocument(resaved);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->getStringAttribute("quality"), "high");

    auto third = load();
    ASSERT_NE(third, nullptr);
    third->setStateInformation(resaved.getData(), static_cast<int>(resaved.getSize()));
    juce::MemoryBlock thirdSaved;
    third->getStateInformation(thirdSaved);
    EXPECT_EQ(pluginDocument(thirdSaved)->getStringAttribute("quality"), "high");

    // An older project's state: Standard, with Standard's latency.
    doc->removeAttribute("quality");
    target->setStateInformation(hostStateFor(*doc).getData(), static_cast<int>(hostStateFor(*doc).getSize()));
    deliverHostMessages();
    EXPECT_EQ(target->getLatencySamples(), 176);
    juce::MemoryBlock old;
    target->getStateInformation(old);
    EXPECT_FALSE(pluginDocument(old)->hasAttribute("quality"));
}

TEST(Vst3Host, AcceptsMonoAndStereoOnly)
{
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto surround = juce::AudioChannelSet::create5point1();
    auto p = load();
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(p->setBusesLayout(layoutOf(mono, mono)));
    EXPECT_TRUE(p->setBusesLayout(layoutOf(stereo, stereo)));
    EXPECT_FALSE(p->setBusesLayout(layoutOf(mono, stereo)));
    EXPECT_FALSE(p->setBusesLayout(layoutOf(stereo, mono)));
    EXPECT_FALSE(p->setBusesLayout(layoutOf(surround, surround)));
}

#if TONIC_HAVE_RENDER_REFERENCE
// The reference step rendered the same inputs with tonic-render, these settings applied at the
// first block.
TEST(Vst3Host, ProcessingEqualsTheRenderer)
{
    for (const juce::String layoutName : {"stereo", "mono"})
    {
        juce::AudioBuffer<float> input, reference;
        ASSERT_TRUE(readWav(work.getChildFile("in_" + layoutName + ".wav"), input)) << layoutName;
        ASSERT_TRUE(readWav(work.getChildFile("ref_" + layoutName + ".wav"), reference)) << layoutName;
        ASSERT_EQ(input.getNumSamples(), reference.getNumSamples());
        ASSERT_GT(reference.getMagnitude(0, reference.getNumSamples()), 0.0f);

        auto p = load();
        ASSERT_NE(p, nullptr);
        const auto set =
            input.getNumChannels() == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        ASSERT_TRUE(p->setBusesLayout(layoutOf(set, set)));
        constexpr int block = 512;
        p->prepareToPlay(48000.0, block);

        // Mode C, amount 80 %, output -3 dB, as automation arriving with the first block.
        byName(*p, "Mode")->setValueNotifyingHost(2.0f / 3.0f);
        byName(*p, "Amount")->setValueNotifyingHost(0.8f);
        byName(*p, "Output")->setValueNotifyingHost(15.0f / 30.0f);

        juce::MidiBuffer midi;
        const int channels = input.getNumChannels();
        for (int start = 0; start < input.getNumSamples(); start += block)
        {
            const int n = std::min(block, input.getNumSamples() - start);
            juce::AudioBuffer<float> view(input.getArrayOfWritePointers(), channels, start, n);
            p->processBlock(view, midi);
        }
        p->releaseResources();

        int differing = 0;
        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < input.getNumSamples(); ++i)
                differing += input.getSample(ch, i) != reference.getSample(ch, i) ? 1 : 0;
        EXPECT_EQ(differing, 0) << layoutName;
    }
}
#endif

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    juce::ScopedJuceInitialiser_GUI framework;
    return RUN_ALL_TESTS();
}
