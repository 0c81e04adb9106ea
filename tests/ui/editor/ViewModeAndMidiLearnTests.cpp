// Each view mode keeps its own window size in the processor and a person's change of mode reaches the host;
// MIDI learn goes from the view's hooks through the processor's audio callback and back.

#include "EditorWindowTestSupport.h"

#include "serialization/FrontPanelModel.h"

#include <gtest/gtest.h>

namespace Vostrelle::Quillmere::UI::Testing
{
namespace
{
// Opens real editor windows on the fixture's processor, changes view mode or starts MIDI learn
// through the view's hooks, and checks the outcome on the window, the processor or a listener.
// Window sizes live in the processor's view record, one slot per mode, so they outlast a closed
// window; tests clear a slot to make a mode look unvisited before switching to it. The learn tests
// push MIDI through the processor's audio callback and then poll for a result.
struct HostNotices : juce::AudioProcessorListener
{
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
    {
        // JUCE reports latency, program and parameter-info changes through this same callback, so
        // the flag keeps those out of the count.
        count += details.nonParameterStateChanged ? 1 : 0;
    }
    int count = 0;
};

class ViewModes : public EditorWindowFixture
{
protected:
    // Replaces the whole item list, so a second call leaves one item, not two. The canvas size is
    // the same whether or not the item is visible, which leaves visibility as the only difference
    // between cases.
    void addFrontPanelControl(bool visible)
    {
        Serialization::FrontPanelItem item;
        item.targetNodeName = "Gain";
        item.parameterKey = "gain";
        item.visible = visible;
        auto& panel = processor->getPatchDocument().frontPanel;
        panel.items = { item };
        panel.canvas.width = 1000.0f;
        panel.canvas.height = 560.0f;
    }

    void setAutoFit(bool on)
    {
        // Edits a copy of the current preferences, so applying it changes nothing but auto fit.
        auto preferences = processor->getPreferences();
        preferences.autoFitFrontPanelEditor = on;
        processor->applyUserPreferences(preferences);
    }
};

TEST_F(ViewModes, ThePresetBrowserOpensAtLeast980By620TheFirstTime)
{
    struct Case
    {
        int width, height, expectedWidth, expectedHeight;
    };
    // 900 x 500 is below the minimum on both axes and grows to 980 x 620; 1200 x 700 exceeds both
    // and must stay.
    for (const auto& c : { Case { 900, 500, 980, 620 }, Case { 1200, 700, 1200, 700 } })
    {
        // Without this the second pass would find the size the first one stored, and would no
        // longer be a first visit.
        processor->getEditorViewRecord().sizes.clear(3);
        auto& window = openEditor();
        window.setSize(c.width, c.height);
        view().onViewModeChanged(EditorViewMode::PresetBrowser);
        EXPECT_EQ(window.getWidth(), c.expectedWidth) << c.width;
        EXPECT_EQ(window.getHeight(), c.expectedHeight) << c.height;
        EXPECT_EQ(processor->getEditorViewRecord().sizes.load(3).width, c.expectedWidth);
        closeEditor();
    }
}

TEST_F(ViewModes, EditGraphAndOperateEachComeBackAtTheirOwnSize)
{
    addFrontPanelControl(true);
    // The visible item would let auto fit size Operate from the canvas; with it off, the stored
    // sizes decide.
    setAutoFit(false);
    auto& window = openEditor();
    view().setFrontPanelViewMode(EditorViewMode::EditGraph);
    window.setSize(1000, 600);
    processor->getEditorViewRecord().sizes.clear(0); // the size the window opened at in Operate
    view().setFrontPanelViewMode(EditorViewMode::Operate);
    EXPECT_EQ(window.getWidth(), 1000) << "no Operate size yet: the window stays";
    window.setSize(850, 450);
    view().setFrontPanelViewMode(EditorViewMode::EditGraph);
    EXPECT_EQ(window.getWidth(), 1000);
    EXPECT_EQ(window.getHeight(), 600);
    view().setFrontPanelViewMode(EditorViewMode::Operate);
    EXPECT_EQ(window.getWidth(), 850);
    EXPECT_EQ(window.getHeight(), 450);
}

TEST_F(ViewModes, AutoFitSizesOperateOnlyWhileAFrontPanelItemIsVisible)
{
    setAutoFit(true);
    for (const bool visible : { false, true })
    {
        addFrontPanelControl(visible);
        processor->getEditorViewRecord().sizes.clear(0);
        auto& window = openEditor();
        view().setFrontPanelViewMode(EditorViewMode::EditGraph);
        window.setSize(900, 500);
        // Cleared again because opening the window may have stored a size for Operate since the
        // first clear.
        processor->getEditorViewRecord().sizes.clear(0);
        view().onViewModeChanged(EditorViewMode::Operate);
        EXPECT_EQ(window.getWidth(), visible ? 1000 : 900) << visible;
        // A visible item gives the canvas's 1000 x 560 plus the top bar's height; a hidden one
        // leaves the window at 900 x 500.
        EXPECT_EQ(window.getHeight(), visible ? 560 + AudioPluginAudioProcessorEditor::canvasTopBarHeight : 500)
            << visible;
        closeEditor();
    }
}

TEST_F(ViewModes, OnlyAPersonsChangeTellsTheHostAndTheProjectStateKeepsModeAndSize)
{
    // A first opening may itself alter the state, so it is over before the listener starts
    // counting.
    openEditor();
    closeEditor();
    settle();
    HostNotices notices;
    processor->addListener(&notices);
    auto& window = openEditor();
    settle();
    EXPECT_EQ(notices.count, 0) << "the window's own restore";

    window.setSize(1100, 640);
    settle();
    // The resize moved nodes: the layout they store (its own notice) is taken now, not by a later tick.
    editor->syncWithProcessor();
    notices.count = 0;
    view().setFrontPanelViewMode(EditorViewMode::Layout);
    settle();
    EXPECT_EQ(notices.count, 1);
    // The listener is a local object and the processor outlives it, so it must be removed before
    // the test returns.
    processor->removeListener(&notices);

    processor->updateStateTree();
    const auto ui = processor->copyStateTree().getChildWithName("ui");
    EXPECT_EQ(static_cast<int>(ui.getProperty("editor-view-mode")), 1);
    EXPECT_EQ(static_cast<int>(ui.getProperty("editor-layout-width")), 1100);
    EXPECT_EQ(static_cast<int>(ui.getProperty("editor-layout-height")), 640);
}

// ---- MIDI learn through the view's hooks ----------------------------------------------------------------------

class MidiLearnHooks : public EditorWindowFixture
{
protected:
    // Runs one silent block on the calling thread with the message at its first sample, so the
    // callback has finished when this returns.
    void play(const juce::MidiMessage& message)
    {
        juce::AudioBuffer<float> buffer(2, 64);
        buffer.clear();
        juce::MidiBuffer midi;
        midi.addEvent(message, 0);
        processor->processBlock(buffer, midi);
    }
};

TEST_F(MidiLearnHooks, TheViewLearnsThroughTheAudioCallbackAndAClosingWindowCancels)
{
    processor->prepareToPlay(48000.0, 64);
    openEditor();
    view().onStartMidiLearn(3);
    // The learn stays armed after a message on channel 5: the same controller on channel 3
    // completes it below without a new start.
    play(juce::MidiMessage::controllerEvent(5, 74, 10));
    EXPECT_FALSE(view().pollMidiLearnResult().has_value()) << "another channel";
    play(juce::MidiMessage::controllerEvent(3, 74, 10));
    const auto learnt = view().pollMidiLearnResult();
    ASSERT_TRUE(learnt.has_value());
    EXPECT_EQ(learnt->kind, Plugin::MidiLearnControlChange);
    EXPECT_EQ(learnt->number, 74);

    view().onStartMidiLearn(0);
    view().onCancelMidiLearn();
    play(juce::MidiMessage::pitchWheel(1, 9000));
    EXPECT_FALSE(view().pollMidiLearnResult().has_value()) << "cancelled before the message";

    view().onStartMidiLearn(0);
    closeEditor();
    play(juce::MidiMessage::controllerEvent(1, 7, 10));
    // Polls the processor directly, since the view went with the window.
    EXPECT_FALSE(processor->pollMidiLearn().has_value()) << "the window took its learn with it";
}

} // namespace
} // namespace Vostrelle::Quillmere::UI::Testing
