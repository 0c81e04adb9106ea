// The canvas's deferred edits and parameter gestures, driven on the message thread without a display: the
// frame's last step (posting the queued edits) is called directly, under the ImGui lock as in the frame.

#include "../GraphEditTestSupport.h"
#include "CanvasTestSupport.h"

#include "graphcore/ModuleRegistry.h"
#include "processors/basic/GainProcessor.h"
#include "processors/control/AutomationProcessor.h"
#include "processors/control/MacroKnobProcessor.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ostream>
#include <thread>

namespace Vostrelle::Quillmere::UI::Testing
{
namespace
{
class CanvasEdits : public GraphEditFixture
{
protected:
    void SetUp() override
    {
        GraphEditFixture::SetUp();
        // canvas() needs this: it dereferences the GPU canvas that belongs to this renderer.
        view().setUseGpuGraphRenderer(true);
        clock.install(view());
    }

    ImGuiGraphCanvasComponent& canvas() { return *view().getGpuCanvas(); }

    // The end of a frame: every queued edit goes to the message thread, which then carries them out.
    void endFrame(const std::function<void(ImGuiGraphCanvasComponent&)>& queue)
    {
        {
            // The lock is released before the messages are delivered, so the edits run on the
            // message thread after the frame's part is over, not inside it.
            const juce::ScopedLock lock(ImGuiGraphCanvasComponent::getImGuiLock());
            queue(canvas());
            canvas().postQueuedEdits();
        }
        EXPECT_TRUE(deliverPostedMessages());
    }

    // Adding through the view records an "Add Module" step, so tests that count steps clear the
    // history after calling this.
    std::shared_ptr<GraphCore::NodeProcessor> addShown(const std::string& type, const std::string& name)
    {
        auto module = makeModule(type, name);
        view().addNode(module, { 40.0f, 40.0f });
        return module;
    }

    TestMillisecondClock clock;
};

std::size_t countNodesOfType(GraphCore::Graph& graph, const std::string& type)
{
    std::size_t count = 0;
    // The graph's mutex is a plain std::mutex and cannot be taken twice by one thread, so the
    // caller must not hold it.
    const std::lock_guard<std::mutex> lock(graph.mutex);
    for (const auto& [id, node] : graph.nodes)
        count += node->getTypeName() == type ? 1u : 0u;
    return count;
}
} // namespace

TEST_F(CanvasEdits, ModuleCreationTakesTheLastRequestOfTheFrameAndSelectsExactlyTheNewNode)
{
    auto gain = addShown("GainProcessor", "Gain");
    // A node is selected beforehand, so that finding exactly one selected node afterwards also
    // proves the old selection was dropped.
    view().getNodeComponent(gain->uuid)->selected = true;
    std::vector<NodeComponent*> heard;
    view().onNodeSelected = [&](NodeComponent* node) { heard.push_back(node); };
    mainUndo().clearUndoHistory();
    const auto gains = countNodesOfType(graph(), "GainProcessor");

    struct Case
    {
        std::vector<std::string> requests;
        const char* created; // null: nothing
    };
    // In the first row two requests fall into one frame and only the mixer may appear. An unknown
    // type and an empty one must leave the history, the selection and the listener untouched.
    const Case cases[] { { { "GainProcessor", "MixerProcessor" }, "MixerProcessor" },
                         { { "NoSuchModule" }, nullptr },
                         { { "" }, nullptr } };
    for (const auto& c : cases)
    {
        const auto mixers = countNodesOfType(graph(), "MixerProcessor");
        const int steps = mainUndo().getUndoDescriptions().size();
        heard.clear();
        // Taken anew for each row: by the second row the mixer made by the first is the selected
        // node, and a failed request must keep it so.
        const auto selectedBefore = view().getSelectedNodeComponents();
        endFrame([&](ImGuiGraphCanvasComponent& target) {
            for (const auto& type : c.requests)
                target.queueModuleCreate(type, { 300.0f, 200.0f });
        });
        if (c.created == nullptr)
        {
            EXPECT_EQ(mainUndo().getUndoDescriptions().size(), steps);
            EXPECT_EQ(view().getSelectedNodeComponents(), selectedBefore);
            EXPECT_TRUE(heard.empty());
            continue;
        }
        EXPECT_EQ(countNodesOfType(graph(), "GainProcessor"), gains) << "the earlier request was replaced";
        EXPECT_EQ(countNodesOfType(graph(), c.created), mixers + 1);
        EXPECT_EQ(mainUndo().getUndoDescription(), "Add Module - Patch");
        EXPECT_EQ(mainUndo().getUndoDescriptions().size(), steps + 1);
        const auto selected = view().getSelectedNodeComponents();
        ASSERT_EQ(selected.size(), 1u);
        EXPECT_EQ(selected.front()->node->getTypeName(), c.created);
        ASSERT_FALSE(heard.empty());
        // Just the last notice is compared, since clearing the old selection may be announced
        // before the new node is.
        EXPECT_EQ(heard.back(), selected.front());
    }
    EXPECT_EQ(countNodesOfType(graph(), "GainProcessor"), gains);
}

TEST_F(CanvasEdits, PinFamilyMutationsApplyInOrderAndUnknownKindsAreIgnored)
{
    auto mixer = addShown("MixerProcessor", "Mix");
    // The family is looked up on each call rather than held, so the count stays right after the
    // mutations have changed it.
    const auto sizeOf = [&] { return mixer->findPinFamily("inputs")->members.size(); };
    const auto start = sizeOf();
    endFrame([&](ImGuiGraphCanvasComponent& target) {
        // Kind 2 sets the size to start + 2, kind 3 is unknown and skipped, and kind 1 takes one
        // member away, leaving start + 1. Were the removal applied before the resize, the result
        // would be start + 2. The last two name a missing node and a missing family and add
        // nothing.
        target.appendStructuralMutation({ 2, mixer->uuid, "inputs", static_cast<int>(start) + 2 });
        target.appendStructuralMutation({ 3, mixer->uuid, "inputs", 0 });
        target.appendStructuralMutation({ 1, mixer->uuid, "inputs", 0 });
        target.appendStructuralMutation({ 0, uuids::uuid {}, "inputs", 0 }); // no such node
        target.appendStructuralMutation({ 0, mixer->uuid, "no-such-family", 0 });
    });
    EXPECT_EQ(sizeOf(), start + 1);
}

// The audio input reaches the output only through the mixer's second input: taking that member away from the
// canvas's inspector must reach the processor (a recompile, the modified mark, the host's save) and be heard.
TEST_F(CanvasEdits, APinFamilyEditIsHeardSavedAndMarksThePatchLikeTheOtherInspectorsEdit)
{
    processor->prepareToPlay(48000.0, 64);
    auto mixer = Tests::insertOnFirstChannel(graph(), { "MixerProcessor" }).at(0);
    ASSERT_TRUE(mixer->setPinFamilySize("inputs", 2));
    // The pin family was changed directly on the module, so the graph's listeners have to be told
    // by hand.
    graph().notifyListeners({ GraphCore::GraphChange::PinsChanged });
    GraphCore::NodeProcessor* in = nullptr;
    for (const auto& [id, module] : graph().nodes)
        if (module->getTypeName() == "AudioInNodeProcessor" && in == nullptr)
            in = module.get();
    ASSERT_NE(in, nullptr);
    // The ids are gathered first and removed in a second loop, because removing edges while
    // iterating over them would invalidate the iteration.
    std::vector<uuids::uuid> intoMixer;
    for (const auto& [id, edge] : graph().edges)
        if (edge.targetNode == mixer->uuid)
            intoMixer.push_back(uuids::uuid(id));
    for (const auto& id : intoMixer)
        graph().removeEdge(id);
    const auto mixerInputs = mixer->collectPinIdsOfKind(GraphCore::PinKindAudio).inputs;
    ASSERT_EQ(mixerInputs.size(), 2u);
    // The input is wired to the second pin alone. Shrinking the family to one member must then cut
    // the only way through the mixer, which makes the edit audible as silence.
    ASSERT_TRUE(graph().connect(in->collectPinIdsOfKind(GraphCore::PinKindAudio).outputs.at(0), mixerInputs[1]));
    showPatch(140.0f);
    ASSERT_NE(view().getNodeComponent(mixer->uuid), nullptr);
    ASSERT_TRUE(waitForChain());
    // Sound has to be there before the edit; otherwise the silence expected at the end would prove
    // nothing.
    ASSERT_TRUE(renderUntil([](const juce::AudioBuffer<float>& block) { return block.getSample(0, block.getNumSamples() - 1) > 0.1f; }))
        << "the second input carries the sound";
    // The modified flags are cleared and the state saved just before the edit, so what differs
    // afterwards comes from the edit and not from building the patch.
    processor->clearModifiedFlags();
    juce::MemoryBlock before;
    processor->getStateInformation(before);

    struct Listener : GraphCore::Graph::Listener
    {
        void graphChanged(const GraphCore::GraphChange& change) override { kinds.push_back(change.kind); }
        void parameterValueChanged(GraphCore::NodeProcessor*, GraphCore::Parameter*, const std::string&) override {}
        std::vector<int> kinds;
    } listener;
    // Registered after the patch is wired and removed straight after the edit, so it hears the
    // edit and not the setup. The graph is given the address of a local object, which must not
    // stay registered once the test returns.
    graph().addListener(&listener);
    // Kind 2 with the value 1 sets the family's size to one, dropping the second member, the one
    // the audio goes through.
    endFrame([&](ImGuiGraphCanvasComponent& target) { target.appendStructuralMutation({ 2, mixer->uuid, "inputs", 1 }); });
    graph().removeListener(&listener);

    EXPECT_EQ(mixer->findPinFamily("inputs")->members.size(), 1u);
    EXPECT_NE(std::find(listener.kinds.begin(), listener.kinds.end(), GraphCore::GraphChange::PinsChanged), listener.kinds.end())
        << "the graph's listeners heard the edit";
    EXPECT_TRUE(processor->isStructureDirty()) << "the patch shows it is modified";
    EXPECT_EQ(view().getNodeComponent(mixer->uuid)->inputPins.size(), mixer->inputPins.size()) << "the box follows";
    juce::MemoryBlock after;
    processor->getStateInformation(after);
    EXPECT_NE(before, after) << "the host's save holds the edit";
    // Hearing is the last link: the member count could be right while the old chain kept running,
    // and then the output would stay above zero.
    EXPECT_TRUE(outputSettlesOn(0.0f)) << "the recompiled chain no longer takes the input that was removed";
}

TEST_F(CanvasEdits, QueuedEditsArriveInTheirFixedOrderOnTheMessageThreadAndNotAtAllWithoutTheirCanvas)
{
    auto mixer = addShown("MixerProcessor", "Mix");
    std::vector<std::string> order;
    const auto messageThread = std::this_thread::get_id();
    struct Listener : GraphCore::Graph::Listener
    {
        // Each structural change notes the thread it was announced on, to be compared with the
        // message thread at the end.
        void graphChanged(const GraphCore::GraphChange&) override { threads.push_back(std::this_thread::get_id()); }
        void parameterValueChanged(GraphCore::NodeProcessor*, GraphCore::Parameter*, const std::string&) override {}
        std::vector<std::thread::id> threads;
    } listener;
    graph().addListener(&listener);
    const auto inputs = mixer->findPinFamily("inputs")->members.size();
    view().onModuleDockVisibilityChanged = [&](bool) { order.push_back("dock"); };
    view().setModuleDockVisible(false);
    // Hiding the dock above may call the callback, so the list is emptied before the edits are
    // queued.
    order.clear();
    // This replaces the canvas's handler with one that only records, so action 105 itself is not
    // carried out and the counts seen inside reflect the queued edits alone.
    canvas().onGraphContextAction = [&](int action, juce::Point<float>) {
        order.push_back("graph " + std::to_string(action));
        // Everything queued before has landed already.
        EXPECT_EQ(mixer->findPinFamily("inputs")->members.size(), inputs + 1);
        EXPECT_EQ(countNodesOfType(graph(), "GainProcessor"), 1u);
    };
    canvas().onModuleContextAction = [&](const PendingModuleContextAction& action) {
        order.push_back("module " + action.commandId);
        // The browser was asked for in the same frame but must not be open yet, which places its
        // request after the module's action.
        EXPECT_FALSE(canvas().getModuleBrowserRequest().visible);
    };

    // Queued from another thread, as the frame does; the flushes run on the message thread.
    std::thread frame([&] {
        const juce::ScopedLock lock(ImGuiGraphCanvasComponent::getImGuiLock());
        auto& target = canvas();
        // The edits are queued almost in the reverse of the order expected below: the dock first,
        // the pin change last. The result can therefore not come from the order of the calls.
        target.queueModuleDockOpen({ 1.0f, 2.0f }, { 3.0f, 4.0f }, 1);
        target.queueModuleBrowserOpen({ 5.0f, 6.0f }, { 7.0f, 8.0f });
        target.queueModuleContextAction(mixer->uuid, "reset", {});
        target.queueGraphContextAction(105, { 0.0f, 0.0f });
        target.queueModuleCreate("GainProcessor", { 10.0f, 10.0f });
        target.appendStructuralMutation({ 0, mixer->uuid, "inputs", 0 });
        target.postQueuedEdits();
    });
    frame.join();
    // The frame's thread has finished, and no messages have been pumped since, so any entry here
    // would mean a callback ran directly on that thread.
    EXPECT_TRUE(order.empty()) << "nothing runs on the frame's thread";
    // Three callbacks are expected: the graph action, the module action and the dock. The new
    // module and the pin change have no entry of their own and are checked inside the first
    // callback.
    pumpMessagesUntil([&] { return order.size() >= 3; });
    EXPECT_EQ(order, (std::vector<std::string> { "graph 105", "module reset", "dock" }));
    EXPECT_TRUE(canvas().getModuleBrowserRequest().visible == false) << "opening the dock closes the browser";
    EXPECT_EQ(canvas().getModuleDockRequest().addPosition, juce::Point<float>(3.0f, 4.0f));
    EXPECT_TRUE(view().isModuleDockVisible());
    graph().removeListener(&listener);
    // Without this, an empty list would let the loop below pass without comparing a single thread.
    ASSERT_FALSE(listener.threads.empty());
    for (const auto& thread : listener.threads)
        EXPECT_EQ(thread, messageThread) << "a structural change ran off the message thread";

    // A canvas deleted (its editor closed) before its flushes arrive: the messages do nothing.
    {
        const juce::ScopedLock lock(ImGuiGraphCanvasComponent::getImGuiLock());
        canvas().queueModuleCreate("GainProcessor", { 10.0f, 10.0f });
        canvas().appendStructuralMutation({ 0, mixer->uuid, "inputs", 0 });
        canvas().postQueuedEdits();
    }
    // The editor goes away between posting and delivery, so the messages arrive for a canvas that
    // no longer exists. The graph outlives it, which is why its counts can still be read: one gain
    // and one added input, as before.
    closeEditor();
    EXPECT_TRUE(deliverPostedMessages());
    EXPECT_EQ(countNodesOfType(graph(), "GainProcessor"), 1u);
    EXPECT_EQ(mixer->findPinFamily("inputs")->members.size(), inputs + 1);
}

TEST_F(CanvasEdits, AKnobDragBecomesOneStepRecorded300msAfterTheLastMovement)
{
    auto gain = addShown("GainProcessor", "Gain");
    auto* parameter = gain->parameters.find("gain");
    const auto before = parameter->value;
    valueUndo().clearUndoHistory();

    // Two seconds of drag, a movement every 50 ms.
    for (int step = 1; step <= 40; ++step)
    {
        // The gesture is tracked before the value is set, so that the step can start from the
        // value the knob had before the movement.
        canvas().trackParameterEditGesture(gain, "gain", *parameter, true);
        gain->setParameterFloat(parameter, before - 0.25f * static_cast<float>(step), 0);
        clock.advance(50.0);
        // The timer is called by hand after moving the test's clock, so the 50 ms are exact and no
        // real time passes. Forty such rounds make 2000 ms without the 300 ms of rest that would
        // end the gesture.
        canvas().timerCallback();
        ASSERT_FALSE(valueUndo().canUndo()) << "committed mid-drag at step " << step;
    }
    // One more touch without a change of value restarts the rest period. From here 299 ms must not
    // commit, and one further millisecond, 300 in all, must.
    canvas().trackParameterEditGesture(gain, "gain", *parameter, true);
    clock.advance(299.0);
    canvas().timerCallback();
    EXPECT_FALSE(valueUndo().canUndo());
    clock.advance(1.0);
    canvas().timerCallback();
    EXPECT_EQ(valueUndo().getUndoDescriptions(), juce::StringArray({ "Change Parameter - Patch" }));
    valueUndo().undo();
    EXPECT_EQ(parameter->value, before);
    valueUndo().redo();
    // Forty movements of 0.25 dB make 10 dB, and the single redo brings them all back, as the
    // single undo went straight to the value before the drag.
    EXPECT_EQ(parameter->value, before - 10.0f);
}

TEST_F(CanvasEdits, WheelPausesSwitchingParametersDeletingAndClosingEachEndAGestureAsTheyShould)
{
    auto gain = addShown("GainProcessor", "Gain");
    auto* parameter = gain->parameters.find("gain");
    const auto wheelStep = [&](float delta) {
        canvas().trackParameterEditGesture(gain, "gain", *parameter, true);
        gain->setParameterFloat(parameter, parameter->value + delta, 0);
    };
    // Two notches with a pause between them: at 200 ms the timer leaves the gesture open and both
    // fall into one step, while at 400 ms it records the first and the second becomes a step of
    // its own. The explicit commit ends the last gesture without waiting.
    const auto stepsAfterWheelPause = [&](double pauseMs) {
        valueUndo().clearUndoHistory();
        wheelStep(-1.0f);
        clock.advance(pauseMs);
        canvas().timerCallback();
        wheelStep(-1.0f);
        canvas().commitPendingParameterGestureNow();
        return valueUndo().getUndoDescriptions().size();
    };
    EXPECT_EQ(stepsAfterWheelPause(200.0), 1);
    EXPECT_EQ(stepsAfterWheelPause(400.0), 2);

    // Touching a parameter of another module commits the pending gesture at once.
    auto other = addShown("GainProcessor", "Other");
    valueUndo().clearUndoHistory();
    wheelStep(-1.0f);
    canvas().trackParameterEditGesture(other, "gain", *other->parameters.find("gain"), true);
    // Counted before the second module's gesture is committed, so the one step is the first
    // module's, recorded by the switch itself.
    EXPECT_EQ(valueUndo().getUndoDescriptions().size(), 1);
    // Ends the gesture of the other module, so it cannot leave a step in the next part.
    canvas().commitPendingParameterGestureNow();

    // A module deleted while its gesture waits leaves no step.
    valueUndo().clearUndoHistory();
    wheelStep(-1.0f);
    {
        const juce::ScopedLock lock(view().getViewLock());
        view().getNodeComponent(gain->uuid)->selected = true;
    }
    view().deleteSelection();
    // Past the 300 ms limit, so the timer would record the waiting gesture now if it still held
    // one for the deleted module.
    clock.advance(400.0);
    canvas().timerCallback();
    EXPECT_FALSE(valueUndo().canUndo());

    // Closing the editor within 300 ms still records the step.
    auto second = addShown("GainProcessor", "Gain2");
    auto* secondParameter = second->parameters.find("gain");
    valueUndo().clearUndoHistory();
    canvas().trackParameterEditGesture(second, "gain", *secondParameter, true);
    second->setParameterFloat(secondParameter, secondParameter->value - 3.0f, 0);
    // Only 100 ms, so the timer cannot be the one to record the step; taking the canvas away has
    // to do it.
    clock.advance(100.0);
    view().setUseGpuGraphRenderer(false);
    EXPECT_EQ(valueUndo().getUndoDescriptions(), juce::StringArray({ "Change Parameter - Patch" }));
}

TEST_F(CanvasEdits, AHostAutomationSourceOpensAndClosesOneHostGestureOnTheMessageThread)
{
    struct Watcher : juce::AudioProcessorParameter::Listener
    {
        void parameterValueChanged(int, float) override {}
        void parameterGestureChanged(int, bool starting) override
        {
            events.push_back(starting ? "begin" : "end");
            // Once a call arrives on another thread the flag stays false, whatever thread later
            // calls come on.
            onMessageThread = onMessageThread && juce::MessageManager::existsAndIsCurrentThread();
        }
        std::vector<std::string> events;
        bool onMessageThread = true;
    };

    auto module = makeModule("AutomationProcessor", "Auto");
    auto source = std::dynamic_pointer_cast<Processors::AutomationProcessor>(module);
    ASSERT_NE(source, nullptr);
    source->setAutomationSlotIndex(2);
    view().addNode(module, { 60.0f, 60.0f });
    ASSERT_TRUE(waitForChain());
    // The source has its host parameter only once the slot is connected during processing, so
    // blocks are rendered until the pointer is there; the listener below needs it.
    ASSERT_TRUE(renderUntil([&](const auto&) { return source->getHostParameter() != nullptr; }));
    EXPECT_TRUE(deliverPostedMessages()); // the slot's own push of its value to the host
    Watcher watcher;
    source->getHostParameter()->addListener(&watcher);

    auto* value = source->getValueParameter();
    // The frame's thread starts and ends the gesture; the host hears both on the message thread.
    std::thread frame([&] {
        canvas().trackParameterEditGesture(module, "value", *value, true);
        module->setParameterFloat(value, value->value + 1.0f, 0);
    });
    frame.join();
    canvas().commitPendingParameterGestureNow();
    pumpMessagesUntil([&] { return watcher.events.size() >= 2; });
    // The watcher is a local object and the host parameter outlives it, so it is taken off the
    // list before the test can return.
    source->getHostParameter()->removeListener(&watcher);
    EXPECT_EQ(watcher.events, (std::vector<std::string> { "begin", "end" }));
    EXPECT_TRUE(watcher.onMessageThread);
}

// ---- an undo or a redo while the last edit has not reached the history -------------------------------------

namespace
{
// Declared ahead because the case struct holds a function taking the fixture, while the fixture is
// parameterised by that struct.
class EditInProgress;

// A module after a press: whether the patch holds it and, for a gain or a macro knob, the value it holds and
// runs with.
struct Holds
{
    // The label under which the fixture keeps the module, such as "Gain" or "Mix", not its type or
    // id. Without a value just its presence in the patch is checked.
    std::string module;
    bool inPatch = true;
    std::optional<float> value;
};

// Both histories after a press: the steps to undo newest first, those to redo next first.
struct Histories
{
    // The rows fill these by position, so the order of the fields matters: { {}, { turned }, {
    // added }, {} } means no value step to undo, the turn to redo, the add to undo and no
    // structural step to redo.
    juce::StringArray valueUndo, valueRedo, mainUndo, mainRedo;
};

struct InProgressPress
{
    char key;
    std::vector<Holds> modules;
    Histories histories;
};

struct InProgressCase
{
    const char* name;
    // From a patch that holds the gain "Gain" and the macro knob "Knob" and no step.
    std::function<void(EditInProgress&)> steps;
    std::vector<InProgressPress> presses;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in its messages
// instead of the bytes of the struct.
void PrintTo(const InProgressCase& c, std::ostream* out) { *out << c.name; }

class EditInProgress : public CanvasEdits, public ::testing::WithParamInterface<InProgressCase>
{
public:
    void SetUp() override
    {
        CanvasEdits::SetUp();
        modules["Gain"] = addShown("GainProcessor", "Gain");
        modules["Knob"] = addShown(Processors::macroKnobProcessorTypeId, "Knob");
        // The two adds above are wiped from the history, so that undoing cannot take away the gain
        // or the knob the cases start from.
        mainUndo().clearUndoHistory();
        valueUndo().clearUndoHistory();
    }

    // Added from the canvas's module browser.
    void addFromTheCanvas(const std::string& label, const std::string& type)
    {
        endFrame([&](ImGuiGraphCanvasComponent& target) { target.queueModuleCreate(type, { 300.0f, 200.0f }); });
        // The canvas does not hand back the module it creates, so it is found as the one selected
        // node, which relies on a creation selecting the new node and nothing else.
        const auto selected = view().getSelectedNodeComponents();
        // A fatal assertion leaves just this function; the test body asks for such a failure once
        // the steps have run and stops there.
        ASSERT_EQ(selected.size(), 1u) << type;
        modules[label] = selected.front()->node;
    }

    // Wheel notches 50 ms apart on the module's knob.
    void wheel(const std::string& label, std::initializer_list<float> notches)
    {
        const auto& module = modules.at(label);
        turnWithTheWheel(canvas(), clock, module, valueIdOf(*module), notches);
    }

    // The user's hand off the knobs for `ms`, the canvas's timer running.
    void wait(double ms)
    {
        clock.advance(ms);
        canvas().timerCallback();
    }

    // A gain's knob dragged to `db`: the frame sets the value at once and keeps the one it started from.
    void drag(const std::string& label, float db)
    {
        auto& module = *modules.at(label);
        auto* parameter = module.parameters.find("gain");
        // Read before the value is set, since letting go needs it as the start of the step.
        dragStart = parameterValueToVar(parameter);
        module.setParameterFloat(parameter, db, GraphCore::ParameterChangeUser);
    }

    // The drag let go: the frame posts its one step to the message thread, which has not taken it yet.
    void letGo(const std::string& label)
    {
        // The pointer is copied rather than looked up in the thread, and it keeps the module alive
        // even when an undo has taken it out of the patch, as one of the cases does.
        const auto module = modules.at(label);
        // A separate thread stands for the frame, so the commit is made off the message thread and
        // has to travel to it as a message.
        std::thread frame([&] {
            const juce::ScopedLock lock(view().getViewLock());
            view().commitParameterChange(module.get(), "gain", dragStart,
                                         parameterValueToVar(module->parameters.find("gain")), false);
        });
        frame.join();
    }

    // JUCE's command modifier is Ctrl on Windows and Linux and Cmd on macOS, so the same press
    // works on each platform.
    void press(char key) { view().keyPressed(juce::KeyPress(key, juce::ModifierKeys::commandModifier, 0)); }

    // The front panel, where the macro knob's face turns its value.
    void showFrontPanel() { view().setFrontPanelViewMode(EditorViewMode::Operate); }

    void expectAfter(const InProgressPress& after, int number)
    {
        SCOPED_TRACE(testing::Message() << "after press " << number << " (Ctrl+" << after.key << ")");
        for (const auto& held : after.modules)
        {
            const auto& module = *modules.at(held.module);
            EXPECT_EQ(inPatch(module), held.inPatch) << held.module << " in the patch";
            if (! held.value.has_value())
                continue;
            // The parameter and the processor's own value are compared separately, since an undo
            // could restore the one shown and leave the one that is heard behind.
            EXPECT_FLOAT_EQ(module.parameters.find(valueIdOf(module))->value.load(), *held.value) << held.module << " holds";
            EXPECT_FLOAT_EQ(runsWith(module), *held.value) << held.module << " runs with";
        }
        // The lists are joined into one text so that a failure prints both histories in full.
        const auto text = [](const juce::StringArray& steps) { return steps.joinIntoString(" | "); };
        EXPECT_EQ(text(valueUndo().getUndoDescriptions()), text(after.histories.valueUndo)) << "values to undo";
        EXPECT_EQ(text(valueUndo().getRedoDescriptions()), text(after.histories.valueRedo)) << "values to redo";
        EXPECT_EQ(text(mainUndo().getUndoDescriptions()), text(after.histories.mainUndo)) << "structure to undo";
        EXPECT_EQ(text(mainUndo().getRedoDescriptions()), text(after.histories.mainRedo)) << "structure to redo";
    }

    // These pointers keep the modules alive after an undo has removed them, so they can still be
    // asked about when they are out of the patch.
    std::map<std::string, std::shared_ptr<GraphCore::NodeProcessor>> modules;

private:
    static std::string valueIdOf(const GraphCore::NodeProcessor& module)
    {
        return dynamic_cast<const Processors::GainProcessor*>(&module) != nullptr ? "gain" : "value";
    }

    static float runsWith(const GraphCore::NodeProcessor& module)
    {
        if (const auto* gain = dynamic_cast<const Processors::GainProcessor*>(&module))
            return gain->gainDb.load();
        // The reference cast throws for any module that is neither a gain nor a macro knob, so a
        // case may give an expected value for those two types alone.
        return dynamic_cast<const Processors::MacroKnobProcessorBase&>(module).rampTarget.load();
    }

    bool inPatch(const GraphCore::NodeProcessor& module)
    {
        std::lock_guard lock(graph().mutex);
        const auto found = graph().nodes.find(module.uuid);
        // The object is compared as well as its id: a redo has to bring back the same module, not
        // a new one carrying the old id.
        return found != graph().nodes.end() && found->second.get() == &module;
    }

    juce::var dragStart;
};

TEST_P(EditInProgress, AnUndoOrARedoFirstRecordsItAndNothingLandsAfterIt)
{
    // The steps may leave an edit unrecorded or its message undelivered on purpose; nothing is
    // pumped between them and the first press.
    GetParam().steps(*this);
    if (HasFatalFailure())
        return;
    int number = 0;
    for (const auto& after : GetParam().presses)
    {
        press(after.key);
        expectAfter(after, ++number);
    }
    // Whatever was still on its way lands now, before the last look.
    EXPECT_TRUE(deliverPostedMessages());
    // Longer than the 300 ms rest, so a gesture still waiting would be recorded here. The
    // expectations of the last press are then checked again, and a late step would show as an
    // extra entry or a lost redo.
    wait(400.0);
    if (! GetParam().presses.empty())
        expectAfter(GetParam().presses.back(), number);
}

// These two must stay above the table that uses them: objects at namespace scope in one source
// file are initialised in the order they are defined.
const juce::String added = "Add Module - Patch";
const juce::String turned = "Change Parameter - Patch";

// The mixer "Mix" added from the canvas, then the gain's knob turned down 3 dB.
void mixerAddedThenGainTurned(EditInProgress& t)
{
    t.addFromTheCanvas("Mix", "MixerProcessor");
    // Three notches of -1 take the gain from 0 to -3 dB, and no time is waited here, so whether
    // the turn is recorded before the undo depends on the pause each case adds.
    t.wheel("Gain", { -1.0f, -1.0f, -1.0f });
}

// After the turn of mixerAddedThenGainTurned taken back: two undos and two redos give everything again.
const std::vector<InProgressPress> turnTakenBackThenEverything {
    { 'z', { { "Mix" }, { "Gain", true, 0.0f } }, { {}, { turned }, { added }, {} } },
    { 'y', { { "Mix" }, { "Gain", true, -3.0f } }, { { turned }, {}, { added }, {} } },
    { 'z', { { "Mix" }, { "Gain", true, 0.0f } }, { {}, { turned }, { added }, {} } },
    { 'z', { { "Mix", false }, { "Gain", true, 0.0f } }, { {}, { turned }, {}, { added } } },
    { 'y', { { "Mix" }, { "Gain", true, 0.0f } }, { {}, { turned }, { added }, {} } },
    { 'y', { { "Mix" }, { "Gain", true, -3.0f } }, { { turned }, {}, { added }, {} } },
};

INSTANTIATE_TEST_SUITE_P(
    CanvasGestures, EditInProgress,
    ::testing::Values(
        InProgressCase { "WheelTurnUndone100msAfterTheLastNotch",
                         [](EditInProgress& t) {
                             mixerAddedThenGainTurned(t);
                             // 100 ms is short of the 300 ms rest, so the first undo meets a turn
                             // that is not yet in the history. It has to record it and take it
                             // back; otherwise it would undo the mixer's add instead.
                             t.wait(100.0);
                         },
                         turnTakenBackThenEverything },
        // The turn, a new value step, lets go of the add left to redo, as it would have 300 ms later.
        InProgressCase { "WheelTurnAfterAnUndoneAddUndone100msAfter",
                         [](EditInProgress& t) {
                             t.addFromTheCanvas("Mix", "MixerProcessor");
                             t.addFromTheCanvas("Undone", "MixerProcessor");
                             // Leaves the second mixer's add waiting to be redone, with no turn
                             // pending yet. Recording the turn at the next press must empty that
                             // redo list, as the expected rows show.
                             t.press('z');
                             t.wheel("Gain", { -1.0f, -1.0f, -1.0f });
                             t.wait(100.0);
                         },
                         { { 'z', { { "Mix" }, { "Undone", false }, { "Gain", true, 0.0f } }, { {}, { turned }, { added }, {} } },
                           { 'y', { { "Mix" }, { "Undone", false }, { "Gain", true, -3.0f } }, { { turned }, {}, { added }, {} } } } },
        InProgressCase { "WheelTurnThenRedoPressed100msAfter",
                         [](EditInProgress& t) {
                             t.addFromTheCanvas("Mix", "MixerProcessor");
                             // The undone add would be there to redo, but the pending turn is
                             // recorded first and clears it. The redo then finds nothing: the
                             // mixer stays out and the gain stays at -3 dB.
                             t.press('z');
                             t.wheel("Gain", { -1.0f, -1.0f, -1.0f });
                             t.wait(100.0);
                         },
                         { { 'y', { { "Mix", false }, { "Gain", true, -3.0f } }, { { turned }, {}, {}, {} } } } },
        InProgressCase { "KnobDragLetGoAndUndoneBeforeTheFramesCommitArrives",
                         [](EditInProgress& t) {
                             t.addFromTheCanvas("Mix", "MixerProcessor");
                             t.drag("Gain", -6.0f);
                             // No messages are delivered after this, so the undo is pressed while
                             // the commit is still on its way and must take in that step before
                             // undoing.
                             t.letGo("Gain");
                         },
                         { { 'z', { { "Mix" }, { "Gain", true, 0.0f } }, { {}, { turned }, { added }, {} } },
                           { 'y', { { "Mix" }, { "Gain", true, -6.0f } }, { { turned }, {}, { added }, {} } } } },
        InProgressCase { "FrontPanelKnobWheeledAndUndone100msAfter",
                         [](EditInProgress& t) {
                             t.addFromTheCanvas("Mix", "MixerProcessor");
                             t.showFrontPanel();
                             // Two notches of 0.25 bring the knob from 0 to 0.5, the value the
                             // redo has to restore.
                             t.wheel("Knob", { 0.25f, 0.25f });
                             t.wait(100.0);
                         },
                         { { 'z', { { "Mix" }, { "Knob", true, 0.0f } }, { {}, { turned }, { added }, {} } },
                           { 'y', { { "Mix" }, { "Knob", true, 0.5f } }, { { turned }, {}, { added }, {} } } } },
        // The drag's commit arrives after an undo took its gain away: no step, and the add stays to redo.
        InProgressCase { "ValueCommitForAModuleAnUndoTookAway",
                         [](EditInProgress& t) {
                             t.addFromTheCanvas("Added", "GainProcessor");
                             t.drag("Added", -6.0f);
                             // The undo comes between the drag and its release, so the commit is
                             // made for a module no longer in the patch. The module object keeps
                             // the -6 dB, which is why the redo shows that value with no value
                             // step in the history.
                             t.press('z');
                             t.letGo("Added");
                             EXPECT_TRUE(deliverPostedMessages());
                         },
                         { { 'y', { { "Added", true, -6.0f } }, { {}, {}, { added }, {} } } } },
        // Control: the turn recorded by its idle time before the undo.
        InProgressCase { "WheelTurnUndone400msAfterTheLastNotch",
                         [](EditInProgress& t) {
                             mixerAddedThenGainTurned(t);
                             // Past the 300 ms, so the timer records the turn before the first
                             // press. The same table is expected as for the 100 ms case, so
                             // recording early or at the press must come to the same result.
                             t.wait(400.0);
                         },
                         turnTakenBackThenEverything }),
    [](const ::testing::TestParamInfo<InProgressCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace Vostrelle::Quillmere::UI::Testing
