// The quality setting in the saved state and at the processor: written only for High, read back
// by another instance, absent or unknown means Standard, and the reported latency follows it.

#include "ProcessorHarness.h"

#include <gtest/gtest.h>

using namespace tonictest;
using tonic::Quality;

namespace
{

void restoreText(TonicProcessor& p, const juce::String& xmlText)
{
    juce::MemoryBlock block;
    if (auto xml = juce::parseXML(xmlText))
        juce::AudioProcessor::copyXmlToBinary(*xml, block);
    p.setStateInformation(block.getData(), static_cast<int>(block.getSize()));
}

TEST(QualityState, StandardWritesNoAttributeAndHighWritesHigh)
{
    auto p = makeProcessor();
    EXPECT_EQ(p->getQuality(), Quality::standard);
    EXPECT_FALSE(savedXml(*p)->hasAttribute("quality"));
    p->setQuality(Quality::high);
    EXPECT_EQ(savedXml(*p)->getStringAttribute("quality"), "high");
    p->setQuality(Quality::standard);
    EXPECT_FALSE(savedXml(*p)->hasAttribute("quality"));
}

TEST(QualityState, HighRoundTripsIntoAnotherInstanceWithTheOtherSettings)
{
    auto source = makeProcessor();
    setPlain(*source, "mode", 2.0f);
    setPlain(*source, "amount", 35.0f);
    source->uiWidth = 900;
    source->setQuality(Quality::high);
    const auto block = save(*source);

    auto target = makeProcessor();
    target->setStateInformation(block.getData(), static_cast<int>(block.getSize()));
    EXPECT_EQ(target->getQuality(), Quality::high);
    EXPECT_EQ(plain(*target, "mode"), 2.0f);
    EXPECT_NEAR(plain(*target, "amount"), 35.0f, 1e-4f);
    EXPECT_EQ(target->uiWidth.load(), 900);
}

// A state from before the setting (or with a value this version does not know) is Standard, and
// a restored "high" that was switched back does not come back with the next save.
TEST(QualityState, StatesWithoutHighLoadAsStandard)
{
    const struct
    {
        const char* document;
        Quality expected;
    } cases[] = {
        {"<TonicState uiWidth=\"0\"><PARAM id=\"mode\" value=\"1\"/></TonicState>", Quality::standard},
        {"<TonicState quality=\"standard\"/>", Quality::standard},
        {"<TonicState quality=\"HIGH \"/>", Quality::standard},
        {"<TonicState quality=\"\"/>", Quality::standard},
        {"<TonicState quality=\"1\"/>", Quality::standard},
        {"<TonicState quality=\"high\"/>", Quality::high},
    };
    for (const auto& c : cases)
    {
        auto p = makeProcessor();
        p->setQuality(Quality::high); // a restore replaces whatever ran before
        restoreText(*p, c.document);
        EXPECT_EQ(p->getQuality(), c.expected) << c.document;
    }

    auto p = makeProcessor();
    restoreText(*p, "<TonicState quality=\"high\"/>");
    p->setQuality(Quality::standard);
    EXPECT_FALSE(savedXml(*p)->hasAttribute("quality"));
}

TEST(QualityState, ForeignDataLeavesTheQualityAlone)
{
    auto p = makeProcessor();
    p->setQuality(Quality::high);
    restoreText(*p, "<OtherPlugin quality=\"standard\"/>");
    EXPECT_EQ(p->getQuality(), Quality::high);
}

// The host hears the new latency as soon as the quality changes, and a preparation reports the
// same figure; it does not depend on the mode or on bypass.
TEST(QualityState, ReportedLatencyFollowsTheQuality)
{
    auto p = makeProcessor();
    p->prepareToPlay(48000.0, 512);
    const int standard = p->getLatencySamples();
    EXPECT_EQ(standard, 192);
    p->setQuality(Quality::high);
    const int high = p->getLatencySamples();
    EXPECT_GT(high, standard);
    for (const float mode : {0.0f, 3.0f})
        for (const float bypass : {0.0f, 1.0f})
        {
            setPlain(*p, "mode", mode);
            setPlain(*p, "bypass", bypass);
            p->prepareToPlay(48000.0, 512);
            EXPECT_EQ(p->getLatencySamples(), high);
        }
    p->setQuality(Quality::standard);
    EXPECT_EQ(p->getLatencySamples(), standard);
}

// Bypassed in High, the processor's output is its input delayed by the reported latency, bit for
// bit, in stereo and mono.
TEST(QualityState, HighBypassIsTheInputDelayedByTheReportedLatency)
{
    for (const int channels : {1, 2})
    {
        auto p = makeProcessor();
        const auto set = channels == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add(set);
        layout.outputBuses.add(set);
        ASSERT_TRUE(p->setBusesLayout(layout));
        p->setQuality(Quality::high);
        setPlain(*p, "bypass", 1.0f);
        p->prepareToPlay(44100.0, 256);
        const int latency = p->getLatencySamples();
        const auto input = testSignal(3000, 5);
        const auto out =
            runBlocks(*p, std::vector<std::vector<float>>(static_cast<size_t>(channels), input), 256);
        for (int i = 0; i < 3000; ++i)
            ASSERT_EQ(out[0][static_cast<size_t>(i)],
                      i < latency ? 0.0f : input[static_cast<size_t>(i - latency)])
                << "sample " << i << ", " << channels << " channel(s)";
    }
}

} // namespace
