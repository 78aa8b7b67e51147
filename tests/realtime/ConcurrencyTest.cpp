// The audio thread and the other threads share the parameters, the meter record, the editor width
// and the pending reset without locks. These tests run them against each other: under the thread
// sanitizer build they are the race check, under the address sanitizer build the lifetime check,
// and in every build they check what the other threads observe.
#include "RealtimeHost.h"

#include "editor/PluginEditor.h"
#include "plugin/Parameters.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace
{

using rttest::RealtimeHost;

constexpr double sampleRate = 48000.0;
constexpr int hostBlock = 256;

// Runs host blocks of loud noise on its own thread until stopped; checks every output sample.
class AudioThread
{
public:
    explicit AudioThread(RealtimeHost& h) : host(h)
    {
        thread = std::thread(
            [this]
            {
                while (!stop.load())
                {
                    host.fill(hostBlock, 0.9f);
                    host.run(hostBlock);
                    for (int c = 0; c < host.numChannels(); ++c)
                        for (int i = 0; i < hostBlock; ++i)
                        {
                            const float v = host.channel(c)[static_cast<size_t>(i)];
                            if (!std::isfinite(v) || std::abs(v) > 1.0f)
                                badSamples.fetch_add(1);
                        }
                    blocks.fetch_add(1);
                }
            });
    }

    ~AudioThread() { finish(); }

    void finish()
    {
        stop.store(true);
        if (thread.joinable())
            thread.join();
    }

    // Waits until at least `count` more blocks have been processed.
    void waitForBlocks(long count)
    {
        const long target = blocks.load() + count;
        while (blocks.load() < target)
            std::this_thread::yield();
    }

    std::atomic<long> blocks{0};
    std::atomic<long> badSamples{0};

private:
    RealtimeHost& host;
    std::atomic<bool> stop{false};
    std::thread thread;
};

struct Readings
{
    float inputMax = 0.0f;
    float outputMax = 0.0f;
    bool allFinite = true;
};

void takeMeters(const tonic::Meters& m, Readings& r)
{
    for (auto* reading : {&m.inputPeakL, &m.inputPeakR})
    {
        const float v = tonic::Meters::take(*reading);
        r.allFinite = r.allFinite && std::isfinite(v) && v >= 0.0f;
        r.inputMax = std::max(r.inputMax, v);
    }
    for (auto* reading : {&m.outputPeakL, &m.outputPeakR})
    {
        const float v = tonic::Meters::take(*reading);
        r.allFinite = r.allFinite && std::isfinite(v) && v >= 0.0f;
        r.outputMax = std::max(r.outputMax, v);
    }
    (void)m.bypassed.load();
    (void)m.processedSamples.load();
}

// Meter readings taken while the engine raises them, parameter changes from a second thread,
// save, restore (alternately Standard and High, so the quality switches under the audio thread)
// and reset from a third: the audio keeps flowing, the readings stay sane, and the output of a
// fully-on effect never leaves -1..1.
TEST(Concurrency, MetersParametersStateAndResetAgainstTheAudioThread)
{
    RealtimeHost host(2, sampleRate, hostBlock, hostBlock);
    ASSERT_TRUE(host.accepted());
    auto& processor = host.plugin();
    juce::MemoryBlock saved, savedHigh;
    processor.getStateInformation(saved);
    processor.setQuality(tonic::Quality::high);
    processor.getStateInformation(savedHigh);
    processor.setQuality(tonic::Quality::standard);

    AudioThread audio(host);
    audio.waitForBlocks(1);
    const long blocksAtStart = audio.blocks.load();

    std::atomic<bool> done{false};
    std::atomic<int> stateRounds{0};
    std::thread hostThread(
        [&]
        {
            juce::MemoryBlock copy;
            while (!done.load())
            {
                processor.getStateInformation(copy);
                const auto& state = stateRounds.load() % 2 == 0 ? saved : savedHigh;
                processor.setStateInformation(state.getData(), static_cast<int>(state.getSize()));
                processor.reset();
                processor.uiWidth.store(600 + stateRounds.load() % 400);
                stateRounds.fetch_add(1);
            }
        });

    // At least 400 rounds of changes and readings, and on until the audio thread has run 200
    // blocks against them.
    Readings readings;
    constexpr int minRounds = 400;
    constexpr long minBlocks = 200;
    for (int i = 0; i < minRounds || audio.blocks.load() - blocksAtStart < minBlocks; ++i)
    {
        host.automate(params::modeId, static_cast<float>(i % 4));
        host.automate(params::amountId, static_cast<float>((i * 7) % 101));
        host.automate(params::outputId, static_cast<float>(i % 31) - 18.0f);
        takeMeters(processor.getMeters(), readings);
        if (i % 50 == 0)
            audio.waitForBlocks(1);
    }
    done.store(true);
    hostThread.join();
    audio.waitForBlocks(2);
    audio.finish();

    EXPECT_GE(audio.blocks.load() - blocksAtStart, minBlocks);
    EXPECT_GT(stateRounds.load(), 0);
    EXPECT_EQ(audio.badSamples.load(), 0);
    EXPECT_TRUE(readings.allFinite);
    EXPECT_GT(readings.inputMax, 0.1f) << "the readings saw the audio";
    EXPECT_LE(readings.inputMax, 0.9f);
    EXPECT_LE(readings.outputMax, 1.0f);
}

// The editor opened and closed again and again while audio runs: its meter tick takes the
// readings the engine is raising, its controls and the host both change parameters, a restore
// arrives with the editor open, and the window is resized through its whole range. The first
// opening finds the image caches cold, the later ones warm.
TEST(Concurrency, EditorOpensAndClosesWhileAudioRuns)
{
    RealtimeHost host(2, sampleRate, hostBlock, hostBlock);
    ASSERT_TRUE(host.accepted());
    auto& processor = host.plugin();
    TonicEditor::workAreaSource = [] { return std::optional<juce::Rectangle<int>>(); };

    processor.uiWidth.store(1100);
    juce::MemoryBlock wide;
    processor.getStateInformation(wide);
    processor.uiWidth.store(0);

    AudioThread audio(host);
    audio.waitForBlocks(1);

    std::atomic<bool> done{false};
    std::thread automation(
        [&]
        {
            int i = 0;
            while (!done.load())
            {
                host.automate(params::amountId, static_cast<float>(i % 101));
                host.automate(params::modeId, static_cast<float>((i / 3) % 4));
                ++i;
                std::this_thread::yield();
            }
        });

    const bool hasDisplay = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
    int tooltipsShown = 0;
    constexpr int openings = 12;
    for (int round = 0; round < openings; ++round)
    {
        std::unique_ptr<juce::AudioProcessorEditor> editor(processor.createEditor());
        ASSERT_NE(editor, nullptr);
        auto* tonicEditor = dynamic_cast<TonicEditor*>(editor.get());
        ASSERT_NE(tonicEditor, nullptr);
        auto& view = tonicEditor->getMainView();

        for (int tick = 0; tick < 5; ++tick)
        {
            audio.waitForBlocks(1);
            view.tickMeters(juce::Time::getMillisecondCounterHiRes(), 1.0f / 30.0f);
        }
        // With a display (the CI runs these under a virtual one) the tooltip is shown and the
        // editor later closes with it still up.
        if (hasDisplay)
            if (auto* tip = view.getTooltipWindow())
            {
                tip->displayTip({200, 200}, view.getModeButton(round % 4).getTooltip());
                EXPECT_TRUE(tip->isVisible());
                ++tooltipsShown;
            }
        view.getAmountSlider().setValue(static_cast<double>(round * 8 % 101), juce::sendNotificationSync);
        view.getBypassButton().setToggleState(round % 2 == 1, juce::sendNotificationSync);

        // A restore with the editor open keeps the window's size and stores the width for later.
        const int widthBefore = editor->getWidth();
        processor.setStateInformation(wide.getData(), static_cast<int>(wide.getSize()));
        EXPECT_EQ(editor->getWidth(), widthBefore);
        EXPECT_EQ(processor.uiWidth.load(), 1100);

        // Resizing as a host does, through the editor's constrainer, past both ends of the range.
        auto* constrainer = editor->getConstrainer();
        ASSERT_NE(constrainer, nullptr);
        for (int width = TonicEditor::minWidth - 40; width <= TonicEditor::maxWidth + 40; width += 97)
        {
            constrainer->setBoundsForComponent(
                editor.get(), {0, 0, width, juce::roundToInt(width / TonicEditor::widthPerHeight)}, false,
                false, true, true);
            EXPECT_GE(editor->getWidth(), TonicEditor::minWidth);
            EXPECT_LE(editor->getWidth(), TonicEditor::maxWidth);
            EXPECT_EQ(processor.uiWidth.load(), editor->getWidth());
        }
        editor.reset();
    }
    done.store(true);
    automation.join();
    audio.finish();
    TonicEditor::workAreaSource = &TonicEditor::primaryDisplayWorkArea;

    EXPECT_EQ(audio.badSamples.load(), 0);
    EXPECT_EQ(tooltipsShown, hasDisplay ? openings : 0);
    RecordProperty("tooltipsShown", tooltipsShown);
}

} // namespace
