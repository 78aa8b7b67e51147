// The tooltip delay, as a user meets it: the pointer rests on a mode key and the tip appears
// only after the editor's 600 ms delay, then within a generous margin. The framework gives no way
// to read a tooltip window's delay, so the test needs a display to point at: CTest runs it under
// Xvfb with a window manager as editor.tooltipDelayOnADisplay, and skips it everywhere else.

#include "editor/PluginEditor.h"
#include "plugin/PluginProcessor.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdlib>

namespace
{
bool haveDisplay()
{
    return std::getenv("DISPLAY") != nullptr &&
           juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}

// Runs the message loop until `done` or `timeoutMs`; the time it took, in ms.
template <typename Done>
double pumpUntil(Done&& done, double timeoutMs)
{
    const double start = juce::Time::getMillisecondCounterHiRes();
    while (!done() && juce::Time::getMillisecondCounterHiRes() - start < timeoutMs)
        juce::MessageManager::getInstance()->runDispatchLoopUntil(2);
    return juce::Time::getMillisecondCounterHiRes() - start;
}
} // namespace

TEST(TooltipDelay, ATipAppearsOnlyAfterThePointerRestsOnAKeyForTheDelay)
{
    // Run by editor.tooltipDelayOnADisplay, which provides the display and a window manager (a
    // bare virtual display lacks what the framework's windows read, and the run would stop).
    if (std::getenv("TONIC_REQUIRE_DISPLAY") == nullptr)
        GTEST_SKIP() << "runs as editor.tooltipDelayOnADisplay";
    ASSERT_TRUE(haveDisplay()) << "no display to point at";

    const auto previousWorkArea = TonicEditor::workAreaSource;
    TonicEditor::workAreaSource = nullptr;
    TonicProcessor processor;
    processor.uiWidth = 880;
    TonicEditor editor(processor);
    TonicEditor::workAreaSource = previousWorkArea;
    editor.setTopLeftPosition(40, 40);
    editor.addToDesktop(juce::ComponentPeer::windowAppearsOnTaskbar);
    editor.setVisible(true);
    editor.toFront(true); // active, as a window the user works in: tips show only for the foreground app
    pumpUntil([&] { return editor.isShowing() && editor.getPeer() != nullptr; }, 2000);
    pumpUntil([] { return juce::Process::isForegroundProcess(); }, 2000); // mapped and active
    ASSERT_TRUE(juce::Process::isForegroundProcess());

    auto& view = editor.getMainView();
    auto* tip = view.getTooltipWindow();
    ASSERT_NE(tip, nullptr);
    auto& key = view.getModeButton(1);
    ASSERT_FALSE(key.getTooltip().isEmpty());

    // Start away from the keys, then rest on key B. The pointer is moved on the display and the
    // window is told of the move, as the window system would tell it.
    auto* peer = editor.getPeer();
    ASSERT_NE(peer, nullptr);
    auto mouse = juce::Desktop::getInstance().getMainMouseSource();
    const auto moveTo = [&](juce::Point<float> inView)
    {
        const auto inEditor = editor.getLocalPoint(&view, inView);
        mouse.setScreenPosition(editor.localPointToGlobal(inEditor));
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, inEditor, juce::ModifierKeys(),
                               juce::MouseInputSource::defaultPressure,
                               juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis());
    };
    moveTo({60.0f, 60.0f});
    pumpUntil([] { return false; }, 400);
    ASSERT_FALSE(tip->isVisible());
    moveTo(key.getBounds().getCentre().toFloat());
    const double seenMs = pumpUntil([&] { return mouse.getComponentUnderMouse() == &key; }, 3000);
    ASSERT_EQ(mouse.getComponentUnderMouse(), &key)
        << "the pointer never reached the key (" << seenMs << " ms)";

    // From the moment the framework knows the pointer is on the key: nothing for at least the
    // delay (less the few ms of this loop's steps), then the tip, well within two seconds. The
    // window looks every 123 ms, so a tip waits the delay plus up to two of those looks; a
    // shorter delay shows it sooner than the delay allows.
    const double shownAfterMs = pumpUntil([&] { return tip->isVisible(); }, 3000);
    EXPECT_TRUE(tip->isVisible());
    RecordProperty("shownAfterMs", juce::String(shownAfterMs, 1).toStdString());
    EXPECT_GE(shownAfterMs, 590.0);
    EXPECT_LE(shownAfterMs, 2000.0);
    EXPECT_EQ(tip->getTipFor(key), key.getTooltip());

    editor.removeFromDesktop();
}
