// The processor inside the LV2 wrapper: the wrapper writes its bypass parameter from the host's
// enabled port before every block and forwards every processor parameter notification to the host
// as a message. Driven here exactly that way.

#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <map>

using namespace tonictest;

namespace
{

// Stands in for the wrapper's parameter store: every notification becomes a host message.
struct HostMessages : juce::AudioProcessorListener
{
    std::vector<std::pair<int, float>> sent;
    void audioProcessorParameterChanged(juce::AudioProcessor*, int index, float value) override
    {
        sent.emplace_back(index, value);
    }
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails&) override {}
};

std::unique_ptr<TonicProcessor> makeFor(juce::AudioProcessor::WrapperType wrapper)
{
    juce::AudioProcessor::setTypeOfNextNewPlugin(wrapper);
    auto p = makeProcessor();
    juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
    return p;
}

// One block as the LV2 wrapper runs it with the enabled port at `enabled`.
void runLv2Block(TonicProcessor& p, float enabled)
{
    std::vector<float> left(480, 0.25f), right(480, -0.25f);
    p.getBypassParameter()->setValueNotifyingHost(enabled > 0.5f ? 0.0f : 1.0f);
    runBlocks(p, {left, right}, 480);
}

constexpr int bypassIndex = 3;

} // namespace

TEST(HostEnabledBypass, OnlyTheLv2WrapperGetsTheStandIn)
{
    for (auto wrapper : {juce::AudioProcessor::wrapperType_VST3, juce::AudioProcessor::wrapperType_Standalone,
                         juce::AudioProcessor::wrapperType_Undefined})
    {
        auto p = makeFor(wrapper);
        EXPECT_EQ(p->getBypassParameter(), p->parameters.getParameter(params::bypassId));
    }
    auto p = makeFor(juce::AudioProcessor::wrapperType_LV2);
    auto* standIn = p->getBypassParameter();
    ASSERT_NE(standIn, nullptr);
    EXPECT_NE(standIn, p->parameters.getParameter(params::bypassId));
    EXPECT_FALSE(p->getParameters().contains(standIn)); // never listed to the host
}

TEST(HostEnabledBypass, PortChangesReachBypassOnceAndOtherChangesStay)
{
    struct Step
    {
        const char* what;
        float enabled;    // the host's port for this block
        int setBypass;    // -1: nothing; 0/1: the editor or the host sets Bypass before the block
        bool bypassAfter; // "bypass" after the block
        int messages;     // notifications the block itself caused
    };
    const Step steps[] = {
        {"port held at 1.0", 1.0f, -1, false, 0},
        {"Bypass set while enabled", 1.0f, 1, true, 0},
        {"port still 1.0 keeps the Bypass", 1.0f, -1, true, 0},
        {"port to 0, Bypass already on", 0.0f, -1, true, 0},
        {"Bypass off while the port is 0", 0.0f, 0, false, 0},
        {"port held at 0 keeps it off", 0.0f, -1, false, 0},
        {"port back to 1, Bypass already off", 1.0f, -1, false, 0},
        {"port to 0 switches Bypass on", 0.0f, -1, true, 1},
        {"port held at 0", 0.0f, -1, true, 0},
        {"port to 1 switches Bypass off", 1.0f, -1, false, 1},
    };
    auto p = makeFor(juce::AudioProcessor::wrapperType_LV2);
    p->prepareToPlay(48000.0, 480);
    HostMessages host;
    p->addListener(&host);
    for (const auto& step : steps)
    {
        if (step.setBypass >= 0)
            setPlain(*p, params::bypassId, static_cast<float>(step.setBypass));
        host.sent.clear();
        runLv2Block(*p, step.enabled);
        EXPECT_EQ(plain(*p, params::bypassId) >= 0.5f, step.bypassAfter) << step.what;
        ASSERT_EQ(static_cast<int>(host.sent.size()), step.messages) << step.what;
        for (const auto& [index, value] : host.sent)
        {
            EXPECT_EQ(index, bypassIndex) << step.what;
            EXPECT_EQ(value, step.bypassAfter ? 1.0f : 0.0f) << step.what;
        }
    }
    p->removeListener(&host);
}

TEST(HostEnabledBypass, Lv2HostHearsEveryValueAfterPreparationAndRestore)
{
    struct Case
    {
        juce::AudioProcessor::WrapperType wrapper;
        bool announces;
    };
    for (const auto& c : {Case{juce::AudioProcessor::wrapperType_LV2, true},
                          Case{juce::AudioProcessor::wrapperType_VST3, false}})
    {
        auto source = makeFor(c.wrapper);
        setPlain(*source, params::modeId, 2.0f);
        setPlain(*source, params::amountId, 80.0f);
        setPlain(*source, params::outputId, -3.0f);
        juce::MemoryBlock saved;
        source->getStateInformation(saved);

        auto p = makeFor(c.wrapper);
        setPlain(*p, params::amountId, 35.0f);
        HostMessages host;
        p->addListener(&host);
        p->prepareToPlay(48000.0, 480);
        const auto& all = p->getParameters();
        const auto expectAll = [&](const char* when)
        {
            if (!c.announces)
            {
                EXPECT_TRUE(host.sent.empty()) << when;
                return;
            }
            ASSERT_EQ(host.sent.size(), static_cast<size_t>(all.size())) << when;
            for (int i = 0; i < all.size(); ++i)
            {
                EXPECT_EQ(host.sent[static_cast<size_t>(i)].first, i) << when;
                EXPECT_EQ(host.sent[static_cast<size_t>(i)].second, all[i]->getValue()) << when;
            }
        };
        expectAll("after preparation");
        EXPECT_FLOAT_EQ(plain(*p, params::amountId), 35.0f);

        host.sent.clear();
        p->setStateInformation(saved.getData(), static_cast<int>(saved.getSize()));
        // A restore reports the values it changed; the LV2 build reports every value once more.
        if (c.announces)
        {
            std::map<int, float> last;
            for (const auto& [index, value] : host.sent)
                last[index] = value;
            ASSERT_EQ(last.size(), static_cast<size_t>(all.size()));
            for (int i = 0; i < all.size(); ++i)
                EXPECT_EQ(last[i], all[i]->getValue()) << i;
            EXPECT_FLOAT_EQ(plain(*p, params::amountId), 80.0f);
        }
        p->removeListener(&host);
    }
}
