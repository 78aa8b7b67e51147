// The processor's audio path: bus layouts, the stereo and mono block paths, bypass, the deferred
// reset, latency reporting and the fixed facts the host reads.

#include "EngineProbe.h"
#include "ProcessorHarness.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace tonictest;

namespace
{

// One second at 48 kHz; several tests use half of it.
constexpr int kLength = 48000;

// Builds a Probe over the processor's engine; the tests read the target and active mode, chain
// modes, fade and smoothers through it.
tonic::TonicEngine::Probe engineOf(const TonicProcessor& processor)
{
    return tonic::TonicEngine::Probe{processor.getEngine()};
}

// The engine on its own, driven the way the processor drives it, for a given mode.
std::vector<std::vector<float>> runEngine(int mode, const std::vector<float>& left,
                                          const std::vector<float>& right, double sampleRate, int blockSize)
{
    // Uses the values a fresh processor has: amount 60 % passed as 0.6, 0 dB output and no bypass.
    // This makes its output comparable bit for bit with the processor's stereo path.
    tonic::TonicEngine engine;
    engine.setMode(mode);
    engine.setAmount(params::amountDefault * 0.01f);
    engine.setOutputGainDb(0.0f);
    engine.setBypassed(false);
    engine.prepare(sampleRate, blockSize);
    std::vector<std::vector<float>> out{left, right};
    // Processes in blocks of blockSize with a shorter last block, as runBlocks does. For example,
    // 9600 samples in blocks of 300 gives 32 full blocks.
    for (int start = 0; start < static_cast<int>(left.size()); start += blockSize)
    {
        const int n = std::min(blockSize, static_cast<int>(left.size()) - start);
        engine.process(out[0].data() + start, out[1].data() + start, n);
    }
    return out;
}

// A layout with exactly one input and one output bus, matching the processor's single bus on each
// side.
juce::AudioProcessor::BusesLayout layoutOf(const juce::AudioChannelSet& in, const juce::AudioChannelSet& out)
{
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add(in);
    layout.outputBuses.add(out);
    return layout;
}

struct LayoutCase
{
    const char* name;
    juce::AudioChannelSet in, out;
    bool supported;
};

} // namespace

// The factory result must be a TonicProcessor. Its single program stays unnamed even after
// changeProgramName, and it stays the current program.
TEST(TonicProcessor, FactoryCreatesTheProcessorWithItsIdentity)
{
    auto p = makeProcessor();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getName(), "Nodewell Tonic");
    EXPECT_EQ(p->getTailLengthSeconds(), 0.25);
    EXPECT_FALSE(p->acceptsMidi());
    EXPECT_FALSE(p->producesMidi());
    EXPECT_FALSE(p->isMidiEffect());
    EXPECT_TRUE(p->hasEditor());
    EXPECT_EQ(p->getNumPrograms(), 1);
    EXPECT_EQ(p->getCurrentProgram(), 0);
    EXPECT_EQ(p->getProgramName(0), juce::String());
    p->setCurrentProgram(0);
    p->changeProgramName(0, "Renamed");
    EXPECT_EQ(p->getProgramName(0), juce::String());
    EXPECT_EQ(p->getCurrentProgram(), 0);
}

TEST(TonicProcessor, BusesAreNamedInputAndOutputAndStartStereo)
{
    auto p = makeProcessor();
    ASSERT_EQ(p->getBusCount(true), 1);
    ASSERT_EQ(p->getBusCount(false), 1);
    EXPECT_EQ(p->getBus(true, 0)->getName(), "Input");
    EXPECT_EQ(p->getBus(false, 0)->getName(), "Output");
    EXPECT_EQ(p->getBus(true, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_EQ(p->getBus(false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE(p->getBus(true, 0)->isEnabled());
    EXPECT_TRUE(p->getBus(false, 0)->isEnabled());
}

// Both the query and the actual change are checked for each layout. The cases run in turn on one
// processor, so a refused layout that follows an accepted one must still return false. Only
// matching mono or stereo pairs pass.
TEST(TonicProcessor, AcceptsOnlyMatchingMonoOrStereoLayouts)
{
    const auto mono = juce::AudioChannelSet::mono();
    const auto stereo = juce::AudioChannelSet::stereo();
    const auto surround = juce::AudioChannelSet::create5point1();
    const auto disabled = juce::AudioChannelSet::disabled();
    const LayoutCase cases[] = {
        {"mono/mono", mono, mono, true},
        {"stereo/stereo", stereo, stereo, true},
        {"mono/stereo", mono, stereo, false},
        {"stereo/mono", stereo, mono, false},
        {"5.1/5.1", surround, surround, false},
        {"stereo/5.1", stereo, surround, false},
        {"disabled output", stereo, disabled, false},
        {"both disabled", disabled, disabled, false},
        {"disabled input, mono output", disabled, mono, false},
    };
    auto p = makeProcessor();
    for (const auto& c : cases)
    {
        EXPECT_EQ(p->checkBusesLayoutSupported(layoutOf(c.in, c.out)), c.supported) << c.name;
        EXPECT_EQ(p->setBusesLayout(layoutOf(c.in, c.out)), c.supported) << c.name;
    }
}

TEST(TonicProcessor, ReportsTheFixedLatencyAfterEveryPreparation)
{
    struct Case
    {
        double rate;
        int latency;
    };
    // 4 ms worth of samples, whatever the mode or the block size.
    const Case cases[] = {{44100.0, 176}, {48000.0, 192}, {96000.0, 384}, {48000.0, 192}};
    auto p = makeProcessor();
    int blockSize = 64;
    // The block size goes 64, 192, 576 and 1728, so each rate is also prepared with a different
    // block size.
    for (const auto& c : cases)
    {
        p->prepareToPlay(c.rate, blockSize);
        EXPECT_EQ(p->getLatencySamples(), c.latency) << c.rate;
        EXPECT_EQ(p->getEngine().getLatencySamples(), c.latency) << c.rate;
        blockSize *= 3;
    }
    // Re-preparing at 44.1 kHz after changing the mode, with bypass on for mode 3, must still
    // report 176.
    for (float mode : {1.0f, 2.0f, 3.0f})
    {
        setPlain(*p, params::modeId, mode);
        setPlain(*p, params::bypassId, mode == 3.0f ? 1.0f : 0.0f);
        p->prepareToPlay(44100.0, 512);
        EXPECT_EQ(p->getLatencySamples(), 176) << "mode " << mode;
    }
}

// Blocks run before prepareToPlay, in both the normal and the host-bypass call, must return the
// input unchanged in mono and in stereo. Each channel uses its own seed.
TEST(TonicProcessor, BlockBeforePreparationLeavesAudioUnchanged)
{
    for (const auto& layout : {juce::AudioChannelSet::mono(), juce::AudioChannelSet::stereo()})
    {
        auto p = makeProcessor();
        ASSERT_TRUE(p->setBusesLayout(layoutOf(layout, layout)));
        std::vector<std::vector<float>> input;
        for (int ch = 0; ch < layout.size(); ++ch)
            input.push_back(testSignal(2000, 11u + static_cast<unsigned>(ch)));
        EXPECT_EQ(runBlocks(*p, input, 512), input) << layout.getDescription();
        EXPECT_EQ(runBlocks(*p, input, 512, true), input) << layout.getDescription();
    }
}

// For each mode, the processor's stereo output must equal a standalone engine fed the same blocks.
// The inequality check keeps that match from passing as a plain copy of the input.
TEST(TonicProcessor, StereoPathIsTheEngine)
{
    const auto left = testSignal(kLength, 1u), right = testSignal(kLength, 2u);
    for (int mode = 0; mode < 4; ++mode)
    {
        auto p = makeProcessor();
        setPlain(*p, params::modeId, static_cast<float>(mode));
        p->prepareToPlay(48000.0, 480);
        const auto got = runBlocks(*p, {left, right}, 480);
        EXPECT_EQ(got, runEngine(mode, left, right, 48000.0, 480)) << "mode " << mode;
        EXPECT_NE(got[0], left) << "mode " << mode << " must process";
    }
}

TEST(TonicProcessor, MonoIsTheLeftOfAStereoPairWithEqualChannels)
{
    struct Case
    {
        int preparedBlock, hostBlock;
    };
    // Host blocks equal to, shorter than and longer than the prepared size (the longer ones must
    // still be processed exactly, without the block path allocating).
    const Case cases[] = {{512, 512}, {512, 100}, {256, 1000}, {64, 4096}};
    const auto signal = testSignal(kLength / 2, 5u);
    for (const auto& c : cases)
    {
        for (int mode : {0, 3})
        {
            auto mono = makeProcessor();
            auto stereo = makeProcessor();
            // The mono processor gets a mono-in, mono-out layout; the stereo one keeps its default
            // stereo layout, and the mono output must equal the stereo left channel.
            ASSERT_TRUE(
                mono->setBusesLayout(layoutOf(juce::AudioChannelSet::mono(), juce::AudioChannelSet::mono())));
            for (auto* p : {mono.get(), stereo.get()})
            {
                setPlain(*p, params::modeId, static_cast<float>(mode));
                setPlain(*p, params::amountId, 85.0f);
                p->prepareToPlay(44100.0, c.preparedBlock);
            }
            const auto monoOut = runBlocks(*mono, {signal}, c.hostBlock);
            const auto stereoOut = runBlocks(*stereo, {signal, signal}, c.hostBlock);
            EXPECT_EQ(monoOut[0], stereoOut[0]) << c.preparedBlock << "/" << c.hostBlock << " mode " << mode;
            EXPECT_NE(monoOut[0], signal);
        }
    }
}

TEST(TonicProcessor, ModeIndexIsTruncatedNotRounded)
{
    const auto left = testSignal(kLength / 2, 3u), right = testSignal(kLength / 2, 4u);
    auto p = makeProcessor();
    // The raw value as a host-side float could hold it; the processor must read 2, not 3.
    p->parameters.getRawParameterValue(params::modeId)->store(2.9f);
    p->prepareToPlay(48000.0, 256);
    const auto got = runBlocks(*p, {left, right}, 256);
    EXPECT_EQ(engineOf(*p).targetMode(), 2);
    // The output must match an engine run in mode 2 and differ from one run in mode 3.
    EXPECT_EQ(got, runEngine(2, left, right, 48000.0, 256));
    EXPECT_NE(got, runEngine(3, left, right, 48000.0, 256));
}

TEST(TonicProcessor, NonFiniteRawValuesNeverReachTheAudio)
{
    const auto left = testSignal(9600, 8u), right = testSignal(9600, 9u);
    const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                         -std::numeric_limits<float>::infinity()};
    for (const char* id : {params::modeId, params::amountId, params::outputId})
    {
        for (float value : bad)
        {
            auto p = makeProcessor();
            p->prepareToPlay(48000.0, 512);
            // NaN or infinity is written into the raw value after preparation, as the audio thread
            // would find it. The ASSERT ends each case at the first non-finite sample.
            p->parameters.getRawParameterValue(id)->store(value);
            const auto got = runBlocks(*p, {left, right}, 512);
            for (const auto& channel : got)
                for (float s : channel)
                    ASSERT_TRUE(std::isfinite(s)) << id << " = " << value;
        }
    }
}

TEST(TonicProcessor, BypassGivesTheDrySignalDelayedByTheLatency)
{
    const double rate = 44100.0;
    const auto left = testSignal(kLength, 21u), right = testSignal(kLength, 22u);
    // 0.02 s at 44.1 kHz is 882 samples of fade.
    const int fadeSamples = static_cast<int>(0.02 * rate);

    struct Case
    {
        const char* name;
        bool parameterOn, hostBypass, switchDuringPlayback;
    };
    const Case cases[] = {
        {"parameter on from the start", true, false, false},
        {"host bypass call", false, true, false},
        {"parameter switched on while playing", false, false, true},
    };
    for (const auto& c : cases)
    {
        auto p = makeProcessor();
        if (c.parameterOn)
            setPlain(*p, params::bypassId, 1.0f);
        p->prepareToPlay(rate, 441);
        const int latency = p->getLatencySamples();
        int switchAt = 0;
        std::vector<std::vector<float>> got;
        if (c.switchDuringPlayback)
        {
            switchAt = 4410;
            // The input is split after ten 441-sample blocks (4410 samples), bypass is switched on
            // between the two runs, and the two outputs are joined.
            std::vector<std::vector<float>> first{{left.begin(), left.begin() + switchAt},
                                                  {right.begin(), right.begin() + switchAt}};
            got = runBlocks(*p, first, 441);
            setPlain(*p, params::bypassId, 1.0f);
            std::vector<std::vector<float>> rest{{left.begin() + switchAt, left.end()},
                                                 {right.begin() + switchAt, right.end()}};
            auto tail = runBlocks(*p, rest, 441);
            got[0].insert(got[0].end(), tail[0].begin(), tail[0].end());
            got[1].insert(got[1].end(), tail[1].begin(), tail[1].end());
        }
        else
            got = runBlocks(*p, {left, right}, 441, c.hostBypass);

        EXPECT_EQ(p->getLatencySamples(), 176) << c.name;
        // Dry output is expected from sample 0 when the parameter starts on, from 882 for the host
        // call, and from 4410 + 882 = 5292 for the switch. Before the latency the expected dry
        // value is 0.
        const int settled =
            c.switchDuringPlayback ? switchAt + fadeSamples : (c.hostBypass ? fadeSamples : 0);
        for (int i = settled; i < kLength; ++i)
        {
            const float dryL = i >= latency ? left[static_cast<size_t>(i - latency)] : 0.0f;
            const float dryR = i >= latency ? right[static_cast<size_t>(i - latency)] : 0.0f;
            ASSERT_EQ(got[0][static_cast<size_t>(i)], dryL) << c.name << " sample " << i;
            ASSERT_EQ(got[1][static_cast<size_t>(i)], dryR) << c.name << " sample " << i;
        }
        if (c.switchDuringPlayback)
        {
            // Before the switch the effect was heard, not the dry signal.
            bool differs = false;
            // At least one left sample between the latency and the switch must differ from the
            // delayed input.
            for (int i = latency; i < switchAt; ++i)
                differs = differs || got[0][static_cast<size_t>(i)] != left[static_cast<size_t>(i - latency)];
            EXPECT_TRUE(differs) << c.name;
        }
    }
}

TEST(TonicProcessor, ResetIsCarriedOutAtTheNextBlock)
{
    auto p = makeProcessor();
    p->prepareToPlay(48000.0, 256);
    const auto signal = testSignal(256, 31u);
    runBlocks(*p, {signal, signal}, 256);

    // Changing mode and amount makes the next block start a crossfade and an amount ramp, which
    // the asserts confirm are running.
    setPlain(*p, params::modeId, 2.0f);
    setPlain(*p, params::amountId, 10.0f);
    runBlocks(*p, {signal, signal}, 256);
    ASSERT_TRUE(engineOf(*p).fading());
    ASSERT_TRUE(engineOf(*p).amountSmoother().isSmoothing());

    p->reset();
    // Nothing happens to the engine until the audio thread runs the next block.
    EXPECT_TRUE(engineOf(*p).fading());
    EXPECT_TRUE(engineOf(*p).amountSmoother().isSmoothing());

    // The block after reset() applies it: the fade ends with mode 2 active, and the amount sits at
    // its target 0.1 (10 %) with no ramp.
    runBlocks(*p, {signal, signal}, 256);
    EXPECT_FALSE(engineOf(*p).fading());
    EXPECT_EQ(engineOf(*p).activeMode(), 2);
    EXPECT_FALSE(engineOf(*p).amountSmoother().isSmoothing());
    EXPECT_FLOAT_EQ(engineOf(*p).amountSmoother().getCurrentValue(), 0.1f);

    // The flag is consumed: a later block does not reset again, so a new fade runs on.
    setPlain(*p, params::modeId, 0.0f);
    runBlocks(*p, {signal, signal}, 256);
    EXPECT_TRUE(engineOf(*p).fading());
    runBlocks(*p, {signal, signal}, 256);
    // Still fading after a second 256-sample block shows that no reset cut this fade short.
    EXPECT_TRUE(engineOf(*p).fading());
}

// prepareToPlay applies the current parameters at once: mode 1 goes to the target and both chains,
// amount 25 gives 0.25 with no ramp, -6 dB gives a gain of 10^(-6/20) ≈ 0.501, and no fade runs.
TEST(TonicProcessor, PreparationPushesTheCurrentParameters)
{
    auto p = makeProcessor();
    setPlain(*p, params::modeId, 1.0f);
    setPlain(*p, params::amountId, 25.0f);
    setPlain(*p, params::outputId, -6.0f);
    p->prepareToPlay(48000.0, 128);
    EXPECT_EQ(engineOf(*p).targetMode(), 1);
    EXPECT_EQ(engineOf(*p).chainMode(0), 1);
    EXPECT_EQ(engineOf(*p).chainMode(1), 1);
    EXPECT_FALSE(engineOf(*p).amountSmoother().isSmoothing());
    EXPECT_FLOAT_EQ(engineOf(*p).amountSmoother().getCurrentValue(), 0.25f);
    EXPECT_FLOAT_EQ(engineOf(*p).outputGainSmoother().getCurrentValue(), std::pow(10.0f, -6.0f / 20.0f));
    EXPECT_FALSE(engineOf(*p).fading());
}

// releaseResources keeps the 384 samples reported at 96 kHz. After re-preparing at 48 kHz, the
// output matches a fresh mode-0 engine, so nothing from the 96 kHz run is heard.
TEST(TonicProcessor, ReleaseKeepsThePreparedStateAndRepreparationWorks)
{
    const auto left = testSignal(9600, 41u), right = testSignal(9600, 42u);
    auto p = makeProcessor();
    p->prepareToPlay(96000.0, 1024);
    runBlocks(*p, {left, right}, 1024);
    p->releaseResources();
    EXPECT_EQ(p->getLatencySamples(), 384);
    p->prepareToPlay(48000.0, 300);
    EXPECT_EQ(p->getLatencySamples(), 192);
    EXPECT_EQ(runBlocks(*p, {left, right}, 300), runEngine(0, left, right, 48000.0, 300));
}

TEST(TonicProcessor, SingleProgramIsUnnamedExceptInsideAVst3BuildAndAbsentFromLv2)
{
    struct Case
    {
        juce::AudioProcessor::WrapperType wrapper;
        int programs;
        bool named;
    };
    // The VST3 format rejects a program without a name; LV2 would list the empty program as a
    // preset that does nothing; every other wrapper keeps one unnamed program.
    const Case cases[] = {{juce::AudioProcessor::wrapperType_VST3, 1, true},
                          {juce::AudioProcessor::wrapperType_LV2, 0, false},
                          {juce::AudioProcessor::wrapperType_Standalone, 1, false},
                          {juce::AudioProcessor::wrapperType_Undefined, 1, false}};
    // The wrapper type is set before the factory and set back to Undefined right after, so later
    // processors are not created as that format. getProgramName(0) is checked for LV2 too, where
    // no program is reported and an empty name is expected.
    for (const auto& c : cases)
    {
        // What each format's wrapper does before it calls the factory.
        juce::AudioProcessor::setTypeOfNextNewPlugin(c.wrapper);
        auto p = makeProcessor();
        juce::AudioProcessor::setTypeOfNextNewPlugin(juce::AudioProcessor::wrapperType_Undefined);
        EXPECT_EQ(p->wrapperType, c.wrapper);
        EXPECT_EQ(p->getNumPrograms(), c.programs)
            << juce::AudioProcessor::getWrapperTypeDescription(c.wrapper);
        EXPECT_EQ(p->getProgramName(0).isNotEmpty(), c.named)
            << juce::AudioProcessor::getWrapperTypeDescription(c.wrapper);
    }
}
