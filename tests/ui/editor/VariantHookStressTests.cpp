// The canvas's top bar calls the variant commands and queries, and the automation manager the MIDI-learn
// hooks, on its OpenGL thread under the view's lock, while the message thread edits values and the host's
// audio thread plays MIDI. Each command answers as specified and its effect arrives on the message thread.
// The test command also runs this in a ThreadSanitizer build.

#include "EditorWindowTestSupport.h"

#include "serialization/FrontPanelModel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace Vostrelle::Quillmere::UI::Testing
{
namespace
{
using Serialization::VariantCaptureMode;

// Three threads overlap here: canvas issues commands under the view lock, audio feeds controller
// blocks, and the test's own thread edits gain and pumps messages. The canvas's 300 rounds set the
// length; audio runs on until the last effects have settled, and the results are read only once
// both threads have joined.
TEST(GraphViewStress, VariantCommandsAndMidiLearnFromTheCanvasThreadRaceNoEditOrAudio)
{
    EditorWindowHarness harness;
    harness.SetUp();
    auto& processor = harness.processor;
    auto gain = Tests::insertGainOnFirstChannel(harness.graph());
    {
        Serialization::FrontPanelItem control;
        control.targetNodeName = juce::String(gain->name);
        control.parameterKey = "gain";
        // Puts gain on the front panel, so the later FrontPanelModules capture has an item that
        // refers to a real node.
        processor->getPatchDocument().frontPanel.items = { control };
    }
    auto& window = harness.openEditor();
    auto& shown = harness.view();
    auto* gainParameter = gain->parameters.find("gain");
    // A failed ASSERT returns from the test, so it has to come before the threads start:
    // destroying a joinable std::thread terminates the process.
    ASSERT_TRUE(shown.createVariant("Lead", "", VariantCaptureMode::AllModules));
    processor->prepareToPlay(48000.0, 64);

    std::atomic<bool> stop { false };
    std::atomic<int> wrongAnswers { 0 };
    std::atomic<int> rounds { 0 };
    std::thread canvas([&] {
        int round = 0;
        while (! stop.load() && round < 300)
        {
            const juce::ScopedLock lock(shown.getViewLock());
            const auto check = [&wrongAnswers](bool answer, bool expected) {
                if (answer != expected)
                    ++wrongAnswers;
            };
            check(shown.getActiveVariantName().isNotEmpty(), true);
            (void) shown.isActiveVariantModified();
            // Even rounds pass "lead" for the variant created as "Lead", so the lookup must ignore
            // case.
            check(shown.applyVariant(round % 2 == 0 ? "lead" : "Default"), true);
            check(shown.applyVariant("Nowhere"), false);
            check(shown.createVariant(" Base ", "", VariantCaptureMode::AllModules), false);
            // True in rounds 0, 25, up to 275, so each name is created 12 times. Repeats must
            // succeed without adding an entry, as the final count of 3 requires.
            if (round % 25 == 0)
            {
                check(shown.createVariant("Thread", "", VariantCaptureMode::AllModules), true);
                check(shown.createVariant("Panel", "", VariantCaptureMode::FrontPanelModules), true);
            }
            check(shown.saveActiveVariant(), true);
            check(shown.revertToActiveVariant(), true);
            shown.onStartMidiLearn(round % 17);
            (void) shown.pollMidiLearnResult();
            // Two rounds in three leave the learn armed when the lock is released, so controller
            // events can meet it on the audio thread.
            if (round % 3 == 0)
                shown.onCancelMidiLearn();
            ++round;
            rounds = round;
        }
    });
    std::thread audio([&] {
        juce::AudioBuffer<float> buffer(2, 64);
        juce::MidiBuffer midi;
        midi.ensureSize(64);
        int block = 0;
        while (! stop.load())
        {
            midi.clear();
            // Channels cycle through 1 to 16 and controllers through 0 to 127; block 17 sends
            // controller 17 on channel 2.
            midi.addEvent(juce::MidiMessage::controllerEvent(1 + block % 16, block % 128, 1), 0);
            processor->processBlock(buffer, midi);
            ++block;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });

    float value = -1.0f;
    while (rounds.load() < 300)
    {
        gain->setParameterFloat(gainParameter, value, GraphCore::ParameterChangeUser);
        // Sweeps from -1 down to -20.5 in steps of 0.5, then starts again, so successive edits
        // differ.
        value = value < -20.0f ? -1.0f : value - 0.5f;
        EditorWindowHarness::settle();
    }
    canvas.join();
    // Delivers what the last rounds left queued for the message thread, while audio is still
    // running.
    harness.settle();
    stop = true;
    audio.join();

    EXPECT_EQ(wrongAnswers.load(), 0);
    auto& variants = processor->getPatchDocument().variants;
    for (const char* name : { "Lead", "Thread", "Panel" })
        EXPECT_NE(variants.findVariant(name), nullptr) << name;
    EXPECT_EQ(variants.variants.size(), 3u);
    EXPECT_EQ(shown.getActiveVariantName(), processor->getVariantRuntime().active);

    window.removeWindowHooks();
    harness.closeEditor();
    harness.TearDown();
}

} // namespace
} // namespace Vostrelle::Quillmere::UI::Testing
