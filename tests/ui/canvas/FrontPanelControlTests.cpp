// The front panel's controls played through the processor: each control is drawn by the canvas into a
// headless ImGui frame on a thread of its own, as the OpenGL thread draws it (under the view's lock, then the
// ImGui lock), with the pointer and keys fed as ImGui 1.86 reads them. What a control did is read back from
// its module, the sound, the undo histories and the draw list. Also the front-panel selection and the
// snapshot that turns one editor widget's edit into one undo step.

#include "../GraphEditTestSupport.h"
#include "../editors/ImGuiTestHarness.h"
#include "CanvasTestSupport.h"

#include "host/IHostAutomationSource.h"
#include "processors/basic/GainProcessor.h"
#include "processors/control/KnobProcessor.h"
#include "processors/control/MacroKnobProcessorBase.h"
#include "processors/control/SwitchKnobProcessor.h"
#include "processors/control/TempoSelectorProcessor.h"
#include "processors/reverb/ReverbProcessor.h"
#include "plugin/ProcessorStateHelpers.h"
#include "ui/canvas/FrontPanelSelection.h"
#include "ui/editors/KnobPanels.h"
#include "ui/graphview/GraphEditAction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <sstream>
#include <thread>

namespace Vostrelle::Quillmere::UI::Testing
{
namespace
{
using Serialization::FrontPanelItem;
using Serialization::FrontPanelModel;

// Plays gestures on front-panel controls as a series of ImGui frames and checks what they changed.
// A helper sets the pointer, button or key state, drawFrame runs one canvas frame on a short-lived
// thread and keeps the vertices it drew, and frame then delivers the posted messages on the test
// thread, so an edit has arrived when the helper returns. Tests read module values, rendered
// blocks, undo counts and vertex colours. The parameterised suite at the end turns a knob module
// through three faces and follows the value into the running target, the host's notice and the
// next saved state.
constexpr int frontPanelEnterKey = 13;
// Every control here stands at (100, 100) and is 150 x 150 unless a test says otherwise.
constexpr FrontPanelScreenRect frontPanelItemRect { 100.0f, 100.0f, 150.0f, 150.0f };

// Fixture with one headless ImGui context and the view's GPU canvas. It starts with both undo
// histories empty; a test that wires modules and counts steps afterwards clears them again, since
// its own set-up must not be counted.
class FrontPanelControls : public GraphEditFixture
{
protected:
    void SetUp() override
    {
        GraphEditFixture::SetUp();
        view().setUseGpuGraphRenderer(true);
        clock.install(view());
        // ImGui 1.86 finds named keys through KeyMap, an index into KeysDown. Without this entry
        // the key that key() presses would not count as Enter, and typed values would not be
        // committed.
        ImGui::GetIO().KeyMap[ImGuiKey_Enter] = frontPanelEnterKey;
        mainUndo().clearUndoHistory();
        valueUndo().clearUndoHistory();
    }

    ImGuiGraphCanvasComponent& canvas() { return *view().getGpuCanvas(); }

    // A wrong type only records a failure and returns null, so the test runs on; callers that go
    // on to use the result rely on the type name matching Module.
    template <typename Module = GraphCore::NodeProcessor>
    std::shared_ptr<Module> add(const std::string& type, const std::string& name)
    {
        auto module = std::dynamic_pointer_cast<Module>(makeModule(type, name));
        EXPECT_NE(module, nullptr) << type;
        if (module != nullptr)
            graph().addNode(module);
        return module;
    }

    // An item finds its module by name, so node must equal the name given to add(). The key is a
    // parameter id, or "__bound" for whatever a knob module's output drives. control("Boost",
    // "value") gets the id "fp-boost-value".
    static FrontPanelItem control(const juce::String& node, const juce::String& key)
    {
        FrontPanelItem item;
        item.id = "fp-" + node.toLowerCase() + "-" + key.toLowerCase();
        item.targetNodeName = node;
        item.parameterKey = key;
        return item;
    }

    // One canvas frame drawing `item`, then the message thread takes what the frame posted.
    void frame(const FrontPanelItem& item, FrontPanelScreenRect rect = frontPanelItemRect, bool layoutMode = false)
    {
        drawFrame(item, rect, layoutMode);
        EXPECT_TRUE(deliverPostedMessages());
    }
    // Draws without delivering messages; the scan for the popup's field uses it directly. The
    // locks are taken and released on the drawing thread, so the test thread must not hold either
    // of them when it calls this, or the join below would wait for ever.
    void drawFrame(const FrontPanelItem& item, FrontPanelScreenRect rect = frontPanelItemRect, bool layoutMode = false)
    {
        std::thread openGL([&] {
            const juce::ScopedLock viewLock(view().getViewLock());
            const juce::ScopedLock imguiLock(ImGuiGraphCanvasComponent::getImGuiLock());
            harness.frame([&] {
                // Cleared before the item is drawn, so that a later read tells whether this very
                // frame used the wheel.
                canvas().frontPanelWheelConsumed = false;
                ImDrawList* list = ImGui::GetWindowDrawList();
                // The window's list may already hold vertices, so only those added from this index
                // on belong to the item. They are copied because ImGui reuses the buffer for the
                // next frame.
                const int first = list->VtxBuffer.Size;
                canvas().drawFrontPanelItem(item, rect, ImVec2(rect.x, rect.y), layoutMode);
                drawn.assign(list->VtxBuffer.Data + first, list->VtxBuffer.Data + list->VtxBuffer.Size);
            });
            // Comes after the ImGui frame has ended, while both locks are still held. The edits
            // are only posted here; frame() delivers them.
            canvas().postQueuedEdits();
        });
        // Once joined, the test thread can read the drawn vertices without a lock, since no other
        // drawing thread is running.
        openGL.join();
    }

    // The pointer comes to the point first: ImGui finds what is hovered from the frame before.
    void press(const FrontPanelItem& item, ImVec2 at, FrontPanelScreenRect rect = frontPanelItemRect, bool layoutMode = false)
    {
        // Two frames: one with the pointer in place and the button up, one with it down. ImGui
        // takes a click from the change between frames.
        harness.moveTo(at);
        frame(item, rect, layoutMode);
        ImGui::GetIO().MouseDown[0] = true;
        frame(item, rect, layoutMode);
    }
    void release(const FrontPanelItem& item, FrontPanelScreenRect rect = frontPanelItemRect, bool layoutMode = false)
    {
        // The pointer is left where the last move put it, so a drag ends at its last point.
        ImGui::GetIO().MouseDown[0] = false;
        frame(item, rect, layoutMode);
    }
    void click(const FrontPanelItem& item, ImVec2 at, FrontPanelScreenRect rect = frontPanelItemRect, bool layoutMode = false)
    {
        press(item, at, rect, layoutMode);
        release(item, rect, layoutMode);
    }
    // One frame with the key down and one with it up, so that a second press of the same key is
    // seen as new. Ctrl is held only for the first, as Ctrl+A needs.
    void key(const FrontPanelItem& item, int code, bool ctrl = false)
    {
        auto& io = ImGui::GetIO();
        io.KeyCtrl = ctrl;
        io.KeysDown[code] = true;
        frame(item);
        io.KeyCtrl = false;
        io.KeysDown[code] = false;
        frame(item);
    }
    // Pointer and wheel arrive in the same frame, without the settling frame that press() has; the
    // test that uses it draws the item once beforehand.
    void wheel(const FrontPanelItem& item, ImVec2 at, float steps)
    {
        harness.moveTo(at);
        ImGui::GetIO().MouseWheel = steps;
        frame(item);
        ImGui::GetIO().MouseWheel = 0.0f;
    }

    int undoSteps()
    {
        // Steps may still be on their way as messages, so they are delivered before counting. The
        // sum covers both histories: a gesture recorded once in each would give 2 and fail a check
        // for 1.
        EXPECT_TRUE(deliverPostedMessages());
        return valueUndo().getUndoDescriptions().size() + mainUndo().getUndoDescriptions().size();
    }

    // Vertices of the last drawn item in one colour: four per glyph of a text.
    int verticesIn(ImU32 colour) const
    {
        // The match is on the exact packed colour, so tests build their colours with the same
        // helper functions and fractions the drawing is expected to use. Any shape in that colour
        // would be counted along with the text.
        return static_cast<int>(std::count_if(drawn.begin(), drawn.end(), [&](const ImDrawVert& v) { return v.col == colour; }));
    }
    static int glyphVertices(const std::string& text)
    {
        // ImGui draws a quad per visible glyph and nothing for a space: "Off" gives 12 vertices,
        // "On" 8 and "Missing link" 44. It counts bytes, so it fits ASCII text only. Texts with
        // equally many glyphs cannot be told apart this way.
        return 4 * static_cast<int>(std::count_if(text.begin(), text.end(), [](char c) { return c != ' '; }));
    }

    // A reverb on channel 1 whose wet-only a knob module named "Knob" drives, played until the knob's output
    // is bound; the test thread plays, so the network it reads between blocks is the one the chain runs.
    std::shared_ptr<Processors::ReverbProcessor> reverbWithAKnobOnWetOnly()
    {
        processor->prepareToPlay(48000.0, 64);
        const auto inserted = Tests::insertOnFirstChannel(graph(), { "ReverbProcessor" });
        auto reverb = inserted.size() == 1 ? std::dynamic_pointer_cast<Processors::ReverbProcessor>(inserted.front()) : nullptr;
        if (reverb == nullptr)
            return nullptr;
        auto knob = add<Processors::KnobProcessor>("KnobProcessor", "Knob");
        // Blocks are rendered only if the connection was made. Waiting for canPost matters because
        // the slot is bound by the running chain, not by connect. Any failure ends in null, which
        // callers must check.
        if (! graph().connect(knob->outputPin->uuid, reverb->wetOnlyParameter->pinUuid).has_value()
            || ! renderUntil([&](const auto&) { return knob->outputSlot.load().canPost(); }))
            return nullptr;
        return reverb;
    }

    // The knob of a 150 x 150 control at (100, 100): its dial and its value box.
    const ImVec2 knobDial { 175.0f, 183.0f };
    // 17 px above the control's lower edge. A click here opens the number for typing, whereas the
    // dial point is used for the wheel.
    const ImVec2 knobValueBox { 175.0f, 233.0f };

    TestMillisecondClock clock;
    ImGuiHarness harness;
    // The vertices of the latest drawFrame; the next one replaces them.
    std::vector<ImDrawVert> drawn;
};
} // namespace

// ---- the controls in the Operate view ----------------------------------------------------------------------

TEST_F(FrontPanelControls, ASwitchClickTurnsItOnIsHeardAndIsOneUndoStep)
{
    processor->prepareToPlay(48000.0, 64);
    auto gain = Tests::insertGainOnFirstChannel(graph());
    ASSERT_NE(gain, nullptr);
    auto switchKnob = add<Processors::SwitchKnobProcessor>("SwitchKnobProcessor", "Boost");
    graph().connect(switchKnob->outputPin->uuid, gain->parameters.find("gain")->pinUuid);
    // Waits until the wired gain plays at 0 dB, where the last sample of a block is 0.5. Only then
    // does the later change in level show what the click did.
    ASSERT_TRUE(renderUntil([](const juce::AudioBuffer<float>& block) {
        return std::abs(block.getSample(0, block.getNumSamples() - 1) - 0.5f) < 1.0e-5f;
    }));
    mainUndo().clearUndoHistory();
    valueUndo().clearUndoHistory();

    const auto item = control("Boost", "value");
    const ImU32 stateText = withAlpha(argbWithAlpha(0xFFFFFFu, 0.68f), 1.0f);
    frame(item);
    EXPECT_EQ(verticesIn(stateText), glyphVertices("Off"));

    click(item, ImVec2(175.0f, 180.0f));
    EXPECT_TRUE(switchKnob->isOn());
    frame(item);
    EXPECT_EQ(verticesIn(stateText), glyphVertices("On"));
    // One dB up: the switch puts out 1 on the gain's pin.
    EXPECT_TRUE(renderUntil([](const juce::AudioBuffer<float>& block) {
        // The expected sample is 0.5 x 10^(1/20), about 0.561. The tolerance is far smaller than
        // the step of 0.061 from the level before.
        return std::abs(block.getSample(0, block.getNumSamples() - 1) - 0.5f * std::pow(10.0f, 1.0f / 20.0f)) < 1.0e-4f;
    }));
    EXPECT_EQ(undoSteps(), 1);

    // The undo takes the switch back to off, so the click in the Layout view starts from off, and
    // a switch that reacted there would show as on.
    view().onUndo();
    EXPECT_FALSE(switchKnob->isOn());

    // In the Layout view the switch only shows its state.
    click(item, ImVec2(175.0f, 180.0f), frontPanelItemRect, true);
    EXPECT_FALSE(switchKnob->isOn());
}

TEST_F(FrontPanelControls, AnOnOffToggleFlipsItsParameterOnceAndNotInTheLayoutView)
{
    auto room = add("ReverbProcessor", "Room");
    const auto item = control("Room", "wetonly");
    auto* parameter = room->parameters.find("wetonly");
    ASSERT_NE(parameter, nullptr);
    ASSERT_EQ(parameter->type, GraphCore::ParameterType::Bool);
    const bool start = parameter->boolValue;

    // The Layout click comes first, while the histories are empty, so a count of 0 proves that it
    // recorded nothing and the later 1 belongs to the second click.
    click(item, ImVec2(175.0f, 189.0f), frontPanelItemRect, true);
    EXPECT_EQ(parameter->boolValue, start);
    EXPECT_EQ(undoSteps(), 0);

    click(item, ImVec2(175.0f, 189.0f));
    EXPECT_NE(parameter->boolValue, start);
    EXPECT_EQ(undoSteps(), 1);
}

TEST_F(FrontPanelControls, DraggingAPercentKnobMovesItsOutputAsOneUndoStep)
{
    auto percent = add<Processors::MacroKnobProcessorBase>("PercentKnobProcessor", "Amount");
    auto* value = percent->parameters.find("value");
    const float startValue = value->value;
    const float startOutput = percent->getOutputValue();
    const auto item = control("Amount", "value");

    // Pressed 33 px above the dial's centre, then moved round to its right. Each point gets a
    // frame of its own, so the value can change several times before the release.
    press(item, ImVec2(175.0f, 150.0f));
    for (const ImVec2 at : { ImVec2(190.0f, 152.0f), ImVec2(205.0f, 160.0f), ImVec2(214.0f, 175.0f) })
    {
        harness.moveTo(at);
        frame(item);
    }
    release(item);

    EXPECT_NE(value->value, startValue);
    // The stored value and what the module puts out are checked separately, because a stored value
    // alone would not prove that the output follows.
    EXPECT_NE(percent->getOutputValue(), startOutput);
    EXPECT_EQ(undoSteps(), 1);
    // The single step must lead back to the value from before the press, not to one from the
    // middle of the drag.
    view().onUndo();
    EXPECT_FLOAT_EQ(value->value, startValue);
}

TEST_F(FrontPanelControls, ATypedValueSnapsToTheKnobsStepAndIsOneUndoStep)
{
    auto macro = add<Processors::MacroKnobProcessorBase>("MacroKnobProcessor", "Macro");
    macro->setParameterFloat(macro->parameters.find("max"), 100.0f, GraphCore::ParameterChangeUser);
    // With a step of 0.1, the typed 12.345 lies at 123.45 steps and snaps to 123, which is 12.3.
    // These two settings are user changes, so the histories are cleared after them.
    macro->setParameterFloat(macro->parameters.find("step"), 0.1f, GraphCore::ParameterChangeUser);
    mainUndo().clearUndoHistory();
    valueUndo().clearUndoHistory();
    const auto item = control("Macro", "value");

    click(item, knobValueBox);
    // Ctrl+A selects the number already in the field, so the typed text replaces it instead of
    // joining it. The characters are taken in by the next frame, and Enter then commits them.
    key(item, ImGuiHarness::keyA, true);
    ImGui::GetIO().AddInputCharactersUTF8("12.345");
    frame(item);
    key(item, frontPanelEnterKey);

    EXPECT_NEAR(macro->parameters.find("value")->value, 12.3f, 1.0e-4f);
    EXPECT_EQ(undoSteps(), 1) << "typed once, recorded once";
}

TEST_F(FrontPanelControls, TheWheelTurnsAMacroKnobsValueAndKeepsThePageStillButNotAPlainKnob)
{
    auto macro = add<Processors::MacroKnobProcessorBase>("MacroKnobProcessor", "Macro");
    macro->setParameterFloat(macro->parameters.find("max"), 100.0f, GraphCore::ParameterChangeUser);
    auto* value = macro->parameters.find("value");
    const float start = value->value;
    const auto macroItem = control("Macro", "value");
    frame(macroItem);
    wheel(macroItem, knobDial, 1.0f);
    EXPECT_NE(value->value, start);
    {
        // Frames write this flag under the view's lock, so it is read under the same lock.
        const juce::ScopedLock lock(view().getViewLock());
        EXPECT_TRUE(canvas().frontPanelWheelConsumed);
    }

    auto gain = add("GainProcessor", "Trim");
    auto* level = gain->parameters.find("gain");
    const float before = level->value;
    const auto gainItem = control("Trim", "gain");
    frame(gainItem);
    // The same wheel step on a gain's own parameter must change nothing and leave the flag unset,
    // so that the page may scroll.
    wheel(gainItem, knobDial, 1.0f);
    EXPECT_EQ(level->value, before);
    const juce::ScopedLock lock(view().getViewLock());
    EXPECT_FALSE(canvas().frontPanelWheelConsumed);
}

TEST_F(FrontPanelControls, AControlBoundThroughAKnobModuleSetsTheTargetAndRecordsNothing)
{
    processor->prepareToPlay(48000.0, 64);
    auto gain = Tests::insertGainOnFirstChannel(graph());
    ASSERT_NE(gain, nullptr);
    auto knob = add<Processors::KnobProcessor>("KnobProcessor", "Knob");
    graph().connect(knob->outputPin->uuid, gain->parameters.find("gain")->pinUuid);
    // A turn can reach the gain only once the knob's output is bound in the running chain, so
    // blocks are played until it can post.
    ASSERT_TRUE(renderUntil([&](const auto&) { return knob->outputSlot.load().canPost(); }));
    mainUndo().clearUndoHistory();
    valueUndo().clearUndoHistory();

    auto* level = gain->parameters.find("gain");
    const float before = level->value;
    const auto item = control("Knob", "__bound");
    press(item, ImVec2(175.0f, 150.0f));
    for (const ImVec2 at : { ImVec2(150.0f, 155.0f), ImVec2(140.0f, 175.0f), ImVec2(145.0f, 200.0f) })
    {
        harness.moveTo(at);
        frame(item);
    }
    release(item);

    // The turn is awaited over rendered blocks rather than read at once. The panel records no step
    // for it, although the value did change.
    EXPECT_TRUE(renderUntil([&](const auto&) { return level->value != before; }));
    EXPECT_EQ(undoSteps(), 0);
}

// The switch a knob module wired to an on/off value shows: the value reaches the module that owns it, as the
// knob face's turn does, and the panel records nothing.
TEST_F(FrontPanelControls, AnOnOffSwitchBoundThroughAKnobModuleSwitchesTheModuleItsTargetBelongsTo)
{
    const auto reverb = reverbWithAKnobOnWetOnly();
    ASSERT_NE(reverb, nullptr);
    ASSERT_FALSE(reverb->network.applied.wetOnly);
    mainUndo().clearUndoHistory();
    valueUndo().clearUndoHistory();

    const auto item = control("Knob", "__bound");
    // The same click is made twice: the first must switch on, the second off, which shows that the
    // switch works from the target's present state.
    for (const bool on : { true, false })
    {
        SCOPED_TRACE(on ? "switched on" : "switched off");
        click(item, ImVec2(175.0f, 189.0f));
        // network.applied is what the reverb runs with, and the dry gain is 0 exactly while
        // wet-only is on. The parameter's own value is checked as well, since the two are kept
        // apart.
        EXPECT_TRUE(renderUntil([&](const auto&) { return reverb->network.applied.wetOnly == on; }));
        EXPECT_EQ(reverb->network.dryGain == 0.0f, on);
        // What the switch shows and the project stores.
        EXPECT_EQ(reverb->wetOnlyParameter->boolValue.load(), on);
    }
    EXPECT_EQ(undoSteps(), 0);
}

// The switch through a knob module after its target was set another way (the window's inspector commits a
// value step): a click still switches the module, whatever the control runtime applied last.
TEST_F(FrontPanelControls, AnOnOffSwitchThroughAKnobModuleSwitchesAfterItsTargetWasSetAnotherWay)
{
    const auto reverb = reverbWithAKnobOnWetOnly();
    ASSERT_NE(reverb, nullptr);
    auto* wetOnly = reverb->wetOnlyParameter;

    const auto item = control("Knob", "__bound");
    click(item, ImVec2(175.0f, 189.0f));
    ASSERT_TRUE(renderUntil([&](const auto&) { return reverb->network.applied.wetOnly; }));

    // As the window's inspector commits an edit: the user's change within its gesture, then one step.
    const auto before = parameterValueToVar(wetOnly);
    const auto gesture = GraphCore::newValueGesture();
    {
        // The change is made inside the gesture's scope, which closes before the commit; the
        // commit is then given the same gesture along with the values from before and after.
        const GraphCore::ValueGestureScope setting(*reverb, gesture);
        reverb->setParameterBool(wetOnly, false, GraphCore::ParameterChangeUser);
    }
    view().commitParameterChange(reverb.get(), "wetonly", before, parameterValueToVar(wetOnly), false, gesture);
    ASSERT_TRUE(renderUntil([&](const auto&) { return ! reverb->network.applied.wetOnly; }));

    // The control last sent "on", the inspector then set "off", and this click asks for "on"
    // again. If an unchanged value were dropped by comparing it with the last one sent, the click
    // would have no effect.
    click(item, ImVec2(175.0f, 189.0f));
    EXPECT_TRUE(wetOnly->boolValue.load());
    EXPECT_TRUE(renderUntil([&](const auto&) { return reverb->network.applied.wetOnly; }));
    EXPECT_EQ(reverb->network.dryGain, 0.0f);
}

TEST_F(FrontPanelControls, ATempoSelectorFollowingANoteShowsItsDivisionAndTheTimeItPutsOut)
{
    auto tempo = add<Processors::TempoSelectorProcessor>("TempoSelectorProcessor", "Delay");
    tempo->setMilliseconds(1234.5f);
    const auto item = control("Delay", "msec");
    // Captions and field texts differ only in their alpha, 140 against 214, and that is enough to
    // count them separately.
    const ImU32 caption = withAlpha(argbWithAlphaByte(0xFFFFFFu, 140), 1.0f);
    const ImU32 fieldText = withAlpha(argbWithAlphaByte(0xFFFFFFu, 214), 1.0f);
    // Worked out anew on each call, because the time put out changes once the selector follows a
    // note.
    const auto out = [&] { return (formatCompactNumber(tempo->getTempoMs()) + " ms").toStdString(); };

    frame(item);
    // The adjacent literals join into one string: 11 glyphs make 44 vertices. With "Div" in place
    // of "Msec" it is 10 glyphs and 40 vertices, so the count shows which row is drawn.
    EXPECT_EQ(verticesIn(caption), glyphVertices("Mode" "Msec" "Out"));
    EXPECT_EQ(verticesIn(fieldText), glyphVertices("1234.5 ms")) << "Out shows the typed time";

    tempo->setMode(1);
    ASSERT_EQ(std::string(GraphCore::tempoModeName(tempo->getMode())), "Note");
    // 6/16 is shown in lowest terms as 3/8.
    tempo->setDivision(6, 16);
    EXPECT_EQ(tempo->getDivisionText(), "3/8");
    frame(item);
    EXPECT_EQ(verticesIn(caption), glyphVertices("Mode" "Div" "Out"));
    EXPECT_NE(out(), "1234.5 ms");
    EXPECT_EQ(verticesIn(fieldText), glyphVertices(out())) << out();

    // Below 118 px the rows have no captions.
    for (const float width : { 117.0f, 118.0f })
    {
        frame(item, { 100.0f, 100.0f, width, 150.0f });
        EXPECT_EQ(verticesIn(caption) > 0, width >= 118.0f) << width;
    }
}

TEST_F(FrontPanelControls, TypingASlotNumberInTheBadgesPopupBindsThatSlot)
{
    view().setShowBadges(true);
    auto macro = add<Processors::MacroKnobProcessorBase>("MacroKnobProcessor", "Macro");
    const auto item = control("Macro", "value");
    const auto node = std::static_pointer_cast<GraphCore::NodeProcessor>(macro);
    // A badge with no slot shows the letter alone; the number appears once a slot is bound.
    ASSERT_EQ(getAutomationBadgeText(node), "A");

    // The badge of a 150 px control: 20 px wide, 8 px from the right edge, 2 px below the title band.
    click(item, ImVec2(232.0f, 147.0f));
    ImGuiWindow* popup = nullptr;
    // ImGui keeps windows that are no longer shown in this list, so the Active flag is needed as
    // well as the popup flag.
    for (auto* window : harness.context->Windows)
        if (window->Active && (window->Flags & ImGuiWindowFlags_Popup) != 0)
            popup = window;
    ASSERT_NE(popup, nullptr) << "the badge opens the slot popup";

    // The slot field is the popup's first item with an id.
    ImVec2 field(-1.0f, -1.0f);
    // Moves the pointer down the popup in 2 px steps, 10 px inside its padding, and draws a frame
    // at each. The first point where ImGui reports a hovered id is kept and ends the scan; a
    // negative x means that nothing was found.
    for (float y = popup->Pos.y + 2.0f; y < popup->Pos.y + popup->Size.y && field.x < 0.0f; y += 2.0f)
    {
        harness.moveTo(ImVec2(popup->Pos.x + popup->WindowPadding.x + 10.0f, y));
        drawFrame(item);
        if (harness.context->HoveredId != 0)
            field = ImGui::GetIO().MousePos;
    }
    ASSERT_GE(field.x, 0.0f);
    click(item, field);
    key(item, ImGuiHarness::keyA, true);
    ImGui::GetIO().AddInputCharactersUTF8("7");
    frame(item);
    key(item, frontPanelEnterKey);

    const auto* source = dynamic_cast<Host::IHostAutomationSource*>(macro.get());
    // The field counts slots from 1 and the index from 0, so a typed 7 is stored as 6 while the
    // badge reads "A7".
    EXPECT_EQ(source->getAutomationSlotIndex(), std::optional<int>(6));
    EXPECT_EQ(getAutomationBadgeText(node), "A7");
}

TEST_F(FrontPanelControls, AControlWithoutItsModuleOrParameterIsAMissingLink)
{
    add("GainProcessor", "Trim");
    const ImU32 missing = withAlpha(argbWithAlpha(0xFFFF4500u, 0.85f), 1.0f);
    // Three ways to lose the link: no module of that name, a module without that parameter, and
    // "__bound" on a module that is not a knob module.
    for (const auto& item : { control("Gone", "gain"), control("Trim", "nothing"), control("Trim", "__bound") })
    {
        frame(item);
        EXPECT_EQ(verticesIn(missing), glyphVertices("Missing link")) << item.id;
    }
}

// ---- the selection and the widget snapshots ---------------------------------------------------------------

TEST_F(FrontPanelControls, SelectionFollowsTheItemsThatStillExistAfterAnUndo)
{
    auto& model = *view().getFrontPanelModel();
    auto first = control("A", "value");
    auto second = control("B", "value");
    auto elsewhere = control("C", "value");
    // Placed on another page, so it can be selected yet must not count on the active page.
    elsewhere.pageId = "other";
    model.items = { second, elsewhere };
    model.normalize();
    // Copied after normalize(), so that the added control is the only difference between this
    // state and the committed one.
    const FrontPanelModel before = model;
    {
        const juce::ScopedLock lock(view().getViewLock());
        model.items.push_back(first);
    }
    view().commitFrontPanelState("Add Front Panel Control", before);
    ASSERT_TRUE(mainUndo().getUndoDescription().startsWith("Add Front Panel Control"));

    const std::string a = first.id.toStdString(), b = second.id.toStdString(), c = elsewhere.id.toStdString();
    {
        const juce::ScopedLock lock(view().getViewLock());
        // The first call replaces the selection and the next two add to it. Three items are then
        // selected, two of them on the active page, and the last one added is the primary.
        selectFrontPanelItem(canvas(), c, true);
        selectFrontPanelItem(canvas(), b, false);
        selectFrontPanelItem(canvas(), a, false);
        EXPECT_EQ(canvas().frontPanelPrimaryItemId, a);
        EXPECT_EQ(countSelectedItemsOnActivePage(canvas()), 2);
        selectFrontPanelItem(canvas(), {}, false);
        EXPECT_TRUE(isFrontPanelItemSelected(canvas(), a)) << "an empty id without replace changes nothing";
    }

    view().onUndo();
    {
        const juce::ScopedLock lock(view().getViewLock());
        EXPECT_FALSE(frontPanelHasItem(model, a));
        EXPECT_FALSE(isFrontPanelItemSelected(canvas(), a));
        // The primary item was removed by the undo, so one of the two survivors must take its
        // place; which one is left open.
        EXPECT_TRUE(canvas().frontPanelPrimaryItemId == b || canvas().frontPanelPrimaryItemId == c);
        EXPECT_EQ(canvas().frontPanelSelection.size(), 2u);

        // An empty id with replace clears the selection and the primary item, unlike the call
        // without replace above.
        selectFrontPanelItem(canvas(), {}, true);
        EXPECT_TRUE(canvas().frontPanelPrimaryItemId.empty());
        EXPECT_EQ(countSelectedItemsOnActivePage(canvas()), 0);
    }
}

TEST_F(FrontPanelControls, AnEditorFieldIsOneNamedUndoStepWhenLeftAfterAnEditAndNoneOtherwise)
{
    auto& model = *view().getFrontPanelModel();
    model.items = { control("A", "value") };
    model.normalize();
    std::array<char, 64> buffer {};
    // One frame of a labelled field: InputText writes the model as soon as the text changes, then
    // the snapshot and commit helpers run directly behind it with the same id. They run in every
    // frame, and must work out for themselves when the field is entered and left.
    const auto field = [&] {
        ImGui::SetCursorScreenPos(ImVec2(100.0f, 100.0f));
        ImGui::SetNextItemWidth(200.0f);
        if (ImGui::InputText("##label", buffer.data(), buffer.size()))
            model.items.front().labelOverride = buffer.data();
        snapshotFrontPanelForWidget(canvas(), "label", "Rename Front Panel Control");
        commitFrontPanelWidgetEdit(canvas(), "label");
    };
    // Same thread and lock order as drawFrame, but it draws the bare field instead of a
    // front-panel item.
    const auto fieldFrame = [&] {
        std::thread openGL([&] {
            const juce::ScopedLock viewLock(view().getViewLock());
            const juce::ScopedLock imguiLock(ImGuiGraphCanvasComponent::getImGuiLock());
            harness.frame(field);
        });
        openGL.join();
        EXPECT_TRUE(deliverPostedMessages());
    };
    const auto clickAt = [&](ImVec2 at) {
        harness.moveTo(at);
        fieldFrame();
        ImGui::GetIO().MouseDown[0] = true;
        fieldFrame();
        ImGui::GetIO().MouseDown[0] = false;
        fieldFrame();
    };

    clickAt(ImVec2(150.0f, 108.0f));
    // The snapshot is taken on entering the field and held while it is in use. Leaving by the
    // click at (600, 600) drops it, with or without an edit to record.
    EXPECT_EQ(canvas().frontPanelWidgetSnapshotId, "label");
    clickAt(ImVec2(600.0f, 600.0f));
    EXPECT_EQ(undoSteps(), 0) << "in and out without typing";
    EXPECT_FALSE(canvas().frontPanelWidgetSnapshot.has_value());

    clickAt(ImVec2(150.0f, 108.0f));
    // The five characters arrive in one frame and change the model at once, but the step is
    // recorded only when the field is left.
    ImGui::GetIO().AddInputCharactersUTF8("Drive");
    fieldFrame();
    EXPECT_EQ(model.items.front().labelOverride, "Drive");
    clickAt(ImVec2(600.0f, 600.0f));
    EXPECT_EQ(undoSteps(), 1);
    EXPECT_TRUE(mainUndo().getUndoDescription().startsWith("Rename Front Panel Control")) << mainUndo().getUndoDescription();
    view().onUndo();
    EXPECT_EQ(model.items.front().labelOverride, "");
}

// ---- a knob module's turn is the user's edit of its target ------------------------------------------------

namespace
{
// The three faces that turn a knob module, as the window has them.
enum class KnobFace
{
    editorPanel,
    frontPanelKnob,
    frontPanelSwitch
};

// What plays the target after the turn: blocks, no block at all, or nothing ever (its module is on no path
// from the inputs to the outputs, so no compiled control reaches it).
enum class AfterTheTurn
{
    blocks,
    noBlock,
    offTheLivePath
};

struct KnobTurnCase
{
    KnobFace face;
    AfterTheTurn after;
};

void PrintTo(const KnobTurnCase& c, std::ostream* out)
{
    // Both arrays are indexed by the enumerators' values, so their order must follow the enums.
    // GoogleTest uses this function to print a case, and the suite builds its test names from it.
    const char* const faces[] = { "EditorPanel", "FrontPanelKnob", "FrontPanelSwitch" };
    const char* const afters[] = { "Blocks", "NoBlock", "OffTheLivePath" };
    *out << faces[static_cast<int>(c.face)] << "/" << afters[static_cast<int>(c.after)];
}

// A gain's level (a reverb's wet-only for the switch) wired from a knob module named "Knob"; the module is
// named "Target" so that it is found again after a restore.
class KnobModuleTurn : public FrontPanelControls, public ::testing::WithParamInterface<KnobTurnCase>
{
protected:
    bool switched() const { return GetParam().face == KnobFace::frontPanelSwitch; }
    const char* targetId() const { return switched() ? "wetonly" : "gain"; }
    // What the turn sets: wet-only on, or the gain to -20 dB.
    float turned() const { return switched() ? 1.0f : -20.0f; }

    // What the target's module runs with (not its stored value).
    float runsWith(GraphCore::NodeProcessor& module) const
    {
        // The dynamic_cast to a reference throws if the module is of another type, so a wrong
        // target cannot pass unnoticed.
        if (switched())
            return dynamic_cast<Processors::ReverbProcessor&>(module).wetOnly.load() ? 1.0f : 0.0f;
        return dynamic_cast<Processors::GainProcessor&>(module).gainDb.load();
    }

    // Searches the graph's present nodes by name, because a restore puts new module objects in
    // place of the old ones. Returns null if none matches.
    std::shared_ptr<GraphCore::NodeProcessor> moduleNamed(const std::string& name)
    {
        for (const auto& [id, module] : graph().nodes)
            if (module != nullptr && module->name == name)
                return module;
        return nullptr;
    }

    // Makes the turn through the face under test, with the same target value for each: the slider
    // is set to it, the number is typed, or the switch is clicked. A click flips the present
    // state, so wet-only must be off beforehand.
    void turn(Processors::KnobProcessor& knob)
    {
        switch (GetParam().face)
        {
            case KnobFace::editorPanel:
            {
                ParameterSliderPanel panel(&knob, view().getTheme());
                panel.setSize(150, 150);
                // The slider takes the target's present value first, so that setting it to the
                // turned value is a real change. The synchronous notification runs the listeners
                // before setValue returns, so no message has to be delivered.
                panel.syncSliderFromProcessor();
                panel.getSlider().setValue(turned(), juce::sendNotificationSync);
                break;
            }
            case KnobFace::frontPanelKnob:
            {
                const auto item = control("Knob", "__bound");
                click(item, knobValueBox);
                key(item, ImGuiHarness::keyA, true);
                ImGui::GetIO().AddInputCharactersUTF8("-20");
                frame(item);
                key(item, frontPanelEnterKey);
                break;
            }
            case KnobFace::frontPanelSwitch: click(control("Knob", "__bound"), ImVec2(175.0f, 189.0f)); break;
        }
    }
};
} // namespace

TEST_P(KnobModuleTurn, RunsInTheTargetAtOnceIsInTheNextHostSaveAndTheHostIsTold)
{
    const auto after = GetParam().after;
    processor->prepareToPlay(48000.0, 64);
    auto target = makeModule(switched() ? "ReverbProcessor" : "GainProcessor", "Target");
    ASSERT_NE(target, nullptr);
    // Added without audio wiring, the module is in the graph but on no live path. The knob is
    // still connected to its parameter below.
    if (after == AfterTheTurn::offTheLivePath)
        graph().addNode(target);
    else
        ASSERT_TRUE(Tests::insertModulesOnFirstChannel(graph(), { target }));
    auto* parameter = target->parameters.find(targetId());
    ASSERT_NE(parameter, nullptr);
    auto knob = add<Processors::KnobProcessor>("KnobProcessor", "Knob");
    ASSERT_TRUE(graph().connect(knob->outputPin->uuid, parameter->pinUuid).has_value());
    ASSERT_TRUE(waitForChain());
    // Off the live path the slot would never become ready, so waiting for it there would only time
    // out.
    if (after != AfterTheTurn::offTheLivePath)
        ASSERT_TRUE(renderUntil([&](const auto&) { return knob->outputSlot.load().canPost(); }));
    // Guards the checks below: if the target already ran with the turned value, they would pass
    // without any turn.
    ASSERT_NE(runsWith(*target), turned());

    // The host saves the project (the graph's part is kept until the graph changes), then the user turns.
    const auto saved = Tests::stateBytesOf(*processor);
    // Takes in messages left from the set-up before the listener is added, so that a notice
    // counted later comes from the turn.
    ASSERT_TRUE(deliverPostedMessages());
    Tests::HostNotices notices;
    processor->addListener(&notices);
    turn(*knob);
    // With blocks, the value may arrive while they are rendered. In the other two cases it must be
    // there as soon as the turn returns, because no block will bring it.
    if (after == AfterTheTurn::blocks)
        EXPECT_TRUE(renderUntil([&](const auto&) { return runsWith(*target) == turned(); }));
    else
        EXPECT_EQ(runsWith(*target), turned()) << "with no block after the turn";
    EXPECT_EQ(parameter->value.load(), turned());
    EXPECT_TRUE(pumpMessagesUntil([&] { return notices.count > 0; })) << "the host was not told";
    // The listener is a local object that the processor holds by pointer, so it must be removed
    // before the test ends.
    processor->removeListener(&notices);

    const auto next = Tests::stateBytesOf(*processor);
    // The older state goes in first, which takes the target back to its value from before the
    // turn. The turned value can then come only from the second save.
    Tests::restoreBytes(*processor, saved);
    Tests::restoreBytes(*processor, next);
    ASSERT_TRUE(deliverPostedMessages());
    const auto restored = moduleNamed("Target");
    ASSERT_NE(restored, nullptr);
    // The restore must have made a new module; the old one still holds the turned value and would
    // pass the checks below. The test keeps the old one alive, so the two addresses cannot
    // coincide.
    ASSERT_NE(restored, target);
    EXPECT_EQ(restored->parameters.find(targetId())->value.load(), turned()) << "the next save";
    EXPECT_EQ(runsWith(*restored), turned()) << "the restore";
}

INSTANTIATE_TEST_SUITE_P(
    Faces, KnobModuleTurn,
    ::testing::Values(KnobTurnCase { KnobFace::editorPanel, AfterTheTurn::blocks },
                      KnobTurnCase { KnobFace::editorPanel, AfterTheTurn::noBlock },
                      KnobTurnCase { KnobFace::editorPanel, AfterTheTurn::offTheLivePath },
                      KnobTurnCase { KnobFace::frontPanelKnob, AfterTheTurn::blocks },
                      KnobTurnCase { KnobFace::frontPanelKnob, AfterTheTurn::noBlock },
                      KnobTurnCase { KnobFace::frontPanelKnob, AfterTheTurn::offTheLivePath },
                      KnobTurnCase { KnobFace::frontPanelSwitch, AfterTheTurn::blocks },
                      KnobTurnCase { KnobFace::frontPanelSwitch, AfterTheTurn::noBlock },
                      KnobTurnCase { KnobFace::frontPanelSwitch, AfterTheTurn::offTheLivePath }),
    [](const ::testing::TestParamInfo<KnobTurnCase>& info) {
        std::ostringstream name;
        PrintTo(info.param, &name);
        auto text = name.str();
        // GoogleTest allows letters, digits and underscores in these names, so
        // "FrontPanelKnob/NoBlock" becomes "FrontPanelKnob_NoBlock".
        std::replace(text.begin(), text.end(), '/', '_');
        return text;
    });

} // namespace Vostrelle::Quillmere::UI::Testing
