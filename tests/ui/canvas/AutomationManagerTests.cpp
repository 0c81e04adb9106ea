// The Automation Manager without a window: the list it collects, the slots and their searches, the bulk
// operations behind their questions, MIDI learn against the real processor, and the window's placement in a
// headless ImGui context.

#include "../UiTestEnvironment.h"
#include "../editors/ImGuiTestHarness.h"
#include "plugin/ProcessorStateHelpers.h"
#include "plugin/ProcessorTestSupport.h"

#include "graphcore/ModuleRegistry.h"
#include "processors/basic/SubmoduleProcessor.h"
#include "processors/control/MacroKnobProcessorBase.h"
#include "ui/canvas/ImGuiAutomationManager.h"
#include "ui/editors/TempoDivisionText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <utility>

namespace Vostrelle::Quillmere::UI::Testing
{
namespace
{
using GraphCore::Graph;
using GraphCore::NodeProcessor;
using Host::HostAutomationSourceProcessor;

// One question the manager asked, with the action its accept button would run.
struct Question
{
    // The four strings keep the order in which the manager passes them, so a test can compare
    // wording and buttons separately. Nothing here runs the action; a test that never calls
    // onAccept stands for a question left unanswered.
    std::string title, message, acceptLabel, cancelLabel;
    std::function<void()> onAccept;
};

// Stands in for the dialog: the callback stores each question and returns at once, so a test can
// look at the controls between the request and the answer.
struct QuestionRecorder
{
    // The returned callback captures this recorder by pointer, so the recorder must stay alive and
    // in place for as long as the manager may call it.
    ImGuiAutomationManager::ConfirmationRequest callback()
    {
        return [this](std::string title, std::string message, std::string accept, std::string cancel,
                      std::function<void()> onAccept) {
            asked.push_back({ std::move(title), std::move(message), std::move(accept), std::move(cancel),
                              std::move(onAccept) });
        };
    }
    std::vector<Question> asked;
};

// The learn hooks as counters, for the listening rules that need no processor.
struct LearnRecorder
{
    // The three hooks write into this recorder through its pointer, so it has to outlive every
    // call the manager makes to them. They replace whatever hooks the manager held before.
    void install(ImGuiAutomationManager& manager)
    {
        manager.startMidiLearn = [this](int channel) { starts.push_back(channel); };
        manager.cancelMidiLearnCallback = [this] { ++cancels; };
        // The exchange hands out a pending result once and leaves the field empty, so a second
        // poll without a new result gets nullopt.
        manager.pollMidiLearn = [this] { return std::exchange(pending, std::nullopt); };
    }
    std::vector<int> starts;
    int cancels = 0;
    std::optional<ImGuiAutomationManager::MidiLearnResult> pending;
};

// Creates a module by its registered type name and adds it to the graph. The type must yield a
// HostAutomationSourceProcessor; for any other the cast gives null, and nothing is added to the
// graph.
std::shared_ptr<HostAutomationSourceProcessor> addSource(Graph& graph, const std::string& name,
                                                         const char* type = "AutomationProcessor",
                                                         std::optional<std::string> title = std::nullopt)
{
    auto module = std::dynamic_pointer_cast<HostAutomationSourceProcessor>(GraphCore::createProcessorByType(&graph, type));
    if (module == nullptr)
        return nullptr;
    // The name is set before the node joins the graph. Tests later find the module by this name or
    // by the path built from it.
    module->name = name;
    // By default a source's title is its kind ("Automation"); giving it its own name shows the path alone.
    module->automationName = title.value_or(name);
    graph.addNode(module);
    return module;
}

class AutomationList : public ::testing::Test
{
protected:
    // Finds a module by address, because the list is sorted by name and its positions don't follow
    // the order of creation. Indices go stale with each refresh, so look them up again afterwards.
    // A module that isn't listed records a failure and gives the list's size, which is no valid
    // index.
    std::size_t indexOf(const ImGuiAutomationManager& m, const NodeProcessor& module)
    {
        for (std::size_t i = 0; i < m.controls.size(); ++i)
            if (m.controls[i].node.get() == &module)
                return i;
        ADD_FAILURE() << module.name << " is not listed";
        return m.controls.size();
    }

    // Declared before the graph on purpose: members are destroyed in reverse order, so the graph
    // and its processors go while JUCE's message manager still exists.
    juce::ScopedJuceInitialiser_GUI juce;
    Graph graph;
};

} // namespace

TEST(AutomationText, ParsePositiveIntFormatTempoDivisionAndLowerCase)
{
    // Surrounding whitespace is dropped, but what remains must be digits alone: a sign, an inner
    // space or a trailing letter rejects the whole text. Zero is rejected as not positive, and
    // 2147483648 because it is one above the largest 32-bit int.
    const std::vector<std::pair<std::string, std::optional<int>>> parses {
        { " 12 ", 12 }, { "\t7\n", 7 }, { "2147483647", 2147483647 }, { "0", std::nullopt }, { "-3", std::nullopt },
        { "12a", std::nullopt }, { "", std::nullopt }, { "   ", std::nullopt }, { "2147483648", std::nullopt },
        { "+5", std::nullopt }, { "1 2", std::nullopt }, { "-", std::nullopt },
    };
    for (const auto& [text, expected] : parses)
        EXPECT_EQ(parsePositiveInt(text), expected) << '"' << text << '"';

    // The fraction is reduced: 4/16 divides by 4 to 1/4, while 3/16 has no common factor and stays
    // as it is.
    EXPECT_EQ(formatTempoDivision(4, 16), "1/4");
    EXPECT_EQ(formatTempoDivision(3, 16), "3/16");
    // The last two bytes are one accented capital in UTF-8. They must come through unchanged,
    // since lowering single bytes above ASCII could break the character.
    EXPECT_EQ(toLowerCopy("Auto 007 / Cutoff [MacroKnob] \xC3\x89"), "auto 007 / cutoff [macroknob] \xC3\x89");
}

TEST_F(AutomationList, ListsSourcesOfThePatchAndItsSubmodulesByCaseBlindNameWithTheirPaths)
{
    // Added out of order and with mixed case. A plain byte comparison would put "Beta" before
    // "alpha", because capitals sort first in ASCII.
    addSource(graph, "gamma");
    addSource(graph, "alpha");
    addSource(graph, "Beta");
    addSource(graph, "k1", "PercentKnobProcessor", "Cutoff");
    // The gain is in the graph but is no automation source, so it must be missing from the
    // expected names.
    auto gain = GraphCore::createProcessorByType(&graph, "GainProcessor");
    gain->name = "Trim";
    graph.addNode(gain);
    auto sub = std::dynamic_pointer_cast<Processors::SubmoduleProcessor>(GraphCore::createProcessorByType(&graph, "SubmoduleProcessor"));
    ASSERT_NE(sub, nullptr);
    sub->name = "Sub";
    graph.addNode(sub);
    // This source lives in the submodule's own graph, so finding it proves that the list descends
    // into nested graphs and puts the submodule's name in front.
    auto inner = addSource(sub->nestedGraph, "Inner");
    inner->restoreAutomationSlotIndex(11);

    const auto list = buildAutomationControlList(&graph);
    std::vector<std::string> names;
    for (const auto& entry : list)
        names.push_back(entry.displayName);
    // Five entries from six nodes of the outer graph and one nested node: the gain and the
    // submodule itself are left out. "Cutoff  -  k1" sorts by its title, not by the module name
    // k1.
    EXPECT_EQ(names, (std::vector<std::string> { "alpha", "Beta", "Cutoff  -  k1", "gamma", "Sub / Inner" }));

    const auto& knob = list[2];
    EXPECT_EQ(knob.detail, "k1  [PercentKnobProcessor]");
    // The search text is the detail, the type name and the title, all in lower case. The filter
    // has to be lowered too before it is compared.
    EXPECT_EQ(knob.searchText, "k1  [percentknobprocessor] percentknobprocessor cutoff");
    EXPECT_NE(knob.hostSource, nullptr);
    EXPECT_FALSE(knob.slot.has_value());
    EXPECT_EQ(list[4].detail, "Sub / Inner  [AutomationProcessor]");
    // Slot indices are zero-based here and pass into the entry unchanged; the user would see 11 as
    // "Auto 012".
    EXPECT_EQ(list[4].slot, std::optional<int>(11));
    EXPECT_EQ(buildAutomationControlList(nullptr).size(), 0u);

    // A title left empty or equal to the unique name shows the path alone; any other title comes first.
    inner->automationName = "Depth";
    // The new title moves the entry as well as renaming it: "Depth" sorts between "Cutoff" and
    // "gamma", which makes it index 3 instead of 4.
    EXPECT_EQ(buildAutomationControlList(&graph)[3].displayName, "Depth  -  Sub / Inner");
}

TEST(AutomationListOrder, EqualNamesIgnoringCaseAreOrderedByTheirDetail)
{
    // Only the two compared fields are filled; the entries have no module behind them, so the
    // comparison must not touch one.
    const auto entry = [](std::string name, std::string detail) {
        AutomationControlEntry e;
        e.displayName = std::move(name);
        e.detail = std::move(detail);
        return e;
    };
    struct Case
    {
        AutomationControlEntry a, b;
        bool aFirst;
    };
    // The third and fourth cases differ only in case, so the bracketed detail decides: [A] comes
    // before [B]. "Mix" precedes "Mixer" as its prefix. The last pair is equal and must give
    // false, because a strict ordering may not place an element before itself.
    const std::vector<Case> cases {
        { entry("alpha", "z"), entry("Beta", "a"), true },
        { entry("Beta", "a"), entry("gamma", "a"), true },
        { entry("Mix", "Mix  [B]"), entry("mix", "Mix  [A]"), false },
        { entry("Mix", "Mix  [A]"), entry("MIX", "Mix  [B]"), true },
        { entry("Mix", "a"), entry("Mixer", "a"), true },
        { entry("same", "same"), entry("same", "same"), false },
    };
    for (const auto& c : cases)
        EXPECT_EQ(compareAutomationControlsByName(c.a, c.b), c.aFirst) << c.a.displayName << " / " << c.b.displayName;
}

TEST_F(AutomationList, SlotRowsFilterByNumberHostNameAndMember)
{
    ImGuiAutomationManager manager;
    manager.graph = &graph;
    auto seven = addSource(graph, "Knob7");
    // Slot index 40 is row 41, a number without a 7 in it, so that row can match the filter "7"
    // through its member's name alone.
    seven->restoreAutomationSlotIndex(40);
    addSource(graph, "Free");
    auto assigned = addSource(graph, "Cutoff");
    manager.refresh();
    EXPECT_EQ(automationCountLine(manager.controls), "64 slots | 3 controls | 1 assigned");

    // Returns one-based row numbers, as the user reads them, while slots count from zero. The
    // filter is lowered here because isSlotRowShown expects lower-case text. The list is read
    // through the manager on each call, so a later refresh or assignment shows up.
    const auto shownRows = [&](const std::string& filter) {
        std::set<int> rows;
        for (int slot = 0; slot < automationSlotCount; ++slot)
            if (isSlotRowShown(manager.controls, slot, toLowerCopy(filter)))
                rows.insert(slot + 1);
        return rows;
    };
    // Six rows match by their number, from 7 to 57. Row 41 is there because it holds Knob7.
    EXPECT_EQ(shownRows("7"), (std::set<int> { 7, 17, 27, 37, 41, 47, 57 }));
    // Each of the 64 slots has a host name beginning with "Auto", so this filter hides none, just
    // like the empty one.
    EXPECT_EQ(shownRows("auto").size(), 64u);
    EXPECT_EQ(shownRows("").size(), 64u);
    EXPECT_EQ(shownRows("AUTO 012"), (std::set<int> { 12 }));
    // Cutoff exists but sits in no slot yet, and a slot row can be found by a control's name only
    // once that control is its member.
    EXPECT_EQ(shownRows("cutoff"), (std::set<int> {}));

    // Moving a module from slot 5 to slot 9 takes it out of slot 5's row.
    assigned->restoreAutomationSlotIndex(5);
    // The slot was changed on the module directly, so the entries still hold the old value until
    // this refresh reads it again.
    manager.refresh();
    const auto k = indexOf(manager, *assigned);
    // Stands for text typed into the search box of slot 9. Assigning must empty it, so that the
    // combo opens next time with the full list.
    std::strcpy(manager.assignSearchText[9].data(), "cut");
    manager.assignFromCombo(k, 9);
    EXPECT_EQ(assigned->getAutomationSlotIndex(), std::optional<int>(9));
    EXPECT_TRUE(slotMembers(manager.controls, 5).empty());
    EXPECT_EQ(slotMembers(manager.controls, 9), (std::vector<std::size_t> { k }));
    // Slot index 9 is row 10, now found through its new member.
    EXPECT_EQ(shownRows("cutoff"), (std::set<int> { 10 }));
    EXPECT_EQ(manager.assignSearchText[9][0], '\0');

    // The next two checks run without a refresh: removal must clear both the module's slot and the
    // entry it was given.
    removeControlFromSlot(manager.controls[k]);
    EXPECT_FALSE(assigned->getAutomationSlotIndex().has_value());
    EXPECT_TRUE(slotMembers(manager.controls, 9).empty());
}

TEST_F(AutomationList, AssignComboSearchesEveryControlAndShowsEighteen)
{
    // Starting at 100 keeps all numbers three digits long, so alphabetical order equals creation
    // order and Knob100 comes first.
    for (int i = 0; i < 40; ++i)
        addSource(graph, "Knob" + std::to_string(100 + i));
    addSource(graph, "Other");
    auto list = buildAutomationControlList(&graph);

    const auto all = findAssignComboMatches(list, "");
    EXPECT_EQ(all.first, std::optional<std::size_t>(0));
    EXPECT_EQ(all.shown.size(), 18u);
    // All 41 controls match an empty search and 18 are shown, which leaves 23 to be counted. For
    // "KNOB" below, 40 matches leave 22.
    EXPECT_EQ(all.moreCount, 23);

    const auto knobs = findAssignComboMatches(list, "KNOB");
    EXPECT_EQ(knobs.shown.size(), 18u);
    EXPECT_EQ(knobs.moreCount, 22);
    EXPECT_EQ(list[knobs.shown.front()].displayName, "Knob100");

    const auto none = findAssignComboMatches(list, "zzz");
    // Without a match there is no first entry, so a caller has to test it before dereferencing.
    EXPECT_FALSE(none.first.has_value());
    EXPECT_TRUE(none.shown.empty());

    // Enter in an empty search assigns the first module of the list.
    ImGuiAutomationManager manager;
    manager.graph = &graph;
    manager.refresh();
    // Dereferencing first is fine here because the new manager's search text is empty and the list
    // isn't.
    manager.assignFromCombo(*findAssignComboMatches(manager.controls, manager.assignSearchText[3].data()).first, 3);
    EXPECT_EQ(manager.controls[0].node->name, "Knob100");
    EXPECT_EQ(manager.controls[0].source->getAutomationSlotIndex(), std::optional<int>(3));
}

TEST(AutomationAutoAssign, IsOfferedOnlyWithSomethingToAssignAndAFreeSlot)
{
    // The modulo wraps at 64, so 70 assigned entries fill slots 0 to 63 and use 0 to 5 a second
    // time. Sharing a slot is allowed, and the assigned count may exceed the slot count.
    const auto listWith = [](int assigned, int unassigned) {
        AutomationControlList list;
        for (int i = 0; i < assigned; ++i)
            list.push_back(AutomationControlEntry { .slot = i % automationSlotCount });
        for (int i = 0; i < unassigned; ++i)
            list.push_back(AutomationControlEntry {});
        return list;
    };
    struct Case
    {
        int assigned, unassigned;
        bool offered;
    };
    // With 63 assigned and 2 waiting, one slot is still free, so the offer stands although only
    // one control can take it. With 64 or 70 assigned, every slot is in use and waiting controls
    // change nothing.
    for (const auto& c : std::vector<Case> { { 0, 0, false }, { 0, 1, true }, { 3, 0, false }, { 63, 2, true },
                                             { 64, 1, false }, { 70, 5, false } })
        EXPECT_EQ(canAutoAssign(listWith(c.assigned, c.unassigned)), c.offered) << c.assigned << "+" << c.unassigned;
}

TEST_F(AutomationList, AutoAssignAndClearAskFirstThenWorkOnTheCapturedModules)
{
    auto first = addSource(graph, "A");
    auto b = addSource(graph, "B");
    auto c = addSource(graph, "C");
    auto d = addSource(graph, "D");
    auto third = addSource(graph, "E");
    // A in slot 0 and E in slot 2 leave a gap at 1, so the test can tell filling empty slots from
    // appending after the last one.
    first->restoreAutomationSlotIndex(0);
    third->restoreAutomationSlotIndex(2);
    // Gives D a binding before anything is assigned, so that clearing the slots later can be shown
    // to leave MIDI alone.
    d->setMidiBinding(Host::MidiBindingControlChange, 2, 20, GraphCore::ParameterChangeStateApplied);
    ImGuiAutomationManager manager;
    manager.graph = &graph;
    manager.refresh();
    QuestionRecorder questions;

    manager.requestAutoAssign(questions.callback());
    ASSERT_EQ(questions.asked.size(), 1u);
    EXPECT_EQ(questions.asked[0].title, "Auto-Assign Automation");
    EXPECT_EQ(questions.asked[0].message,
              "Assign currently unassigned controls to empty automation slots? Existing assignments will be preserved.");
    EXPECT_EQ(questions.asked[0].acceptLabel, "Auto-Assign");
    EXPECT_EQ(questions.asked[0].cancelLabel, "Cancel");
    EXPECT_FALSE(b->getAutomationSlotIndex().has_value()) << "nothing changes before the answer";

    // A module that left the graph meanwhile is still assigned (it was captured), and dropped by the refresh.
    graph.removeNode(c->uuid);
    questions.asked[0].onAccept();
    // The free slots are handed out in ascending order to the captured modules in list order: B
    // takes 1, C skips the occupied 2 and takes 3, D takes 4.
    EXPECT_EQ(b->getAutomationSlotIndex(), std::optional<int>(1));
    EXPECT_EQ(c->getAutomationSlotIndex(), std::optional<int>(3));
    EXPECT_EQ(d->getAutomationSlotIndex(), std::optional<int>(4));
    EXPECT_EQ(first->getAutomationSlotIndex(), std::optional<int>(0));
    EXPECT_EQ(third->getAutomationSlotIndex(), std::optional<int>(2));
    // Accepting also refreshes the list: C is gone from it, and the four that remain are all
    // assigned.
    EXPECT_EQ(manager.controls.size(), 4u);
    EXPECT_EQ(countAssignedControls(manager.controls), 4);

    manager.requestClearAssignments(questions.callback());
    ASSERT_EQ(questions.asked.size(), 2u);
    EXPECT_EQ(questions.asked[1].title, "Clear Automation Assignments");
    EXPECT_EQ(questions.asked[1].message,
              "Remove every control assignment from the automation bank? MIDI bindings are not changed.");
    EXPECT_EQ(questions.asked[1].acceptLabel, "Clear");
    questions.asked[1].onAccept();
    EXPECT_EQ(countAssignedControls(manager.controls), 0);
    EXPECT_EQ(readMidiBinding(*d).mode, Host::MidiBindingControlChange) << "MIDI bindings stay";

    // Without a way to ask, nothing is asked and nothing runs.
    manager.requestAutoAssign({});
    EXPECT_EQ(countAssignedControls(manager.controls), 0);
}

TEST_F(AutomationList, AutoAssignStopsWhenTheSlotsRunOut)
{
    std::vector<std::shared_ptr<HostAutomationSourceProcessor>> sources;
    for (int i = 0; i < 65; ++i)
        sources.push_back(addSource(graph, "S" + std::to_string(100 + i)));
    // The first 63 modules take slots 0 to 62, except that number 10 takes 63. The single free
    // slot is therefore 10, in the middle of the bank.
    for (int i = 0; i < 63; ++i)
        sources[static_cast<std::size_t>(i)]->restoreAutomationSlotIndex(i == 10 ? 63 : i);
    // The modules are visited in name order, S100 to S164, which here is creation order. So
    // sources[63] gets slot 10 and sources[64] finds none left and stays unassigned.
    autoAssignAutomationSlots(captureAutomationModules(buildAutomationControlList(&graph)));
    EXPECT_EQ(sources[63]->getAutomationSlotIndex(), std::optional<int>(10));
    EXPECT_FALSE(sources[64]->getAutomationSlotIndex().has_value());
}

TEST(AutomationMidiText, ModeNamesAndTheClearButtonsExplanation)
{
    // Numbers outside the known modes, such as 5 and -1, read as "Off" instead of failing.
    const std::vector<std::pair<int, std::string>> names { { 0, "Off" }, { 1, "CC" }, { 2, "Pitch Bend" },
                                                           { 3, "Channel Pressure" }, { 4, "High Res CC" },
                                                           { 5, "Off" }, { -1, "Off" } };
    for (const auto& [mode, name] : names)
        EXPECT_EQ(midiBindingTypeName(mode), name) << mode;
    EXPECT_STREQ(midiClearTooltip(Host::MidiBindingOff), "This control has no MIDI binding.");
    EXPECT_STREQ(midiClearTooltip(Host::MidiBindingPitchBend), "Clear this MIDI binding.");
}

TEST_F(AutomationList, OneModuleListensAtATimeAndAVanishedOneEndsTheLearn)
{
    auto a = addSource(graph, "A");
    auto b = addSource(graph, "B");
    // A has no binding but does have a channel. Learning must use that channel even while the mode
    // is off.
    a->setMidiBinding(Host::MidiBindingOff, 9, 0, GraphCore::ParameterChangeStateApplied);
    b->setMidiBinding(Host::MidiBindingControlChange, 3, 7, GraphCore::ParameterChangeStateApplied);
    ImGuiAutomationManager manager;
    manager.graph = &graph;
    manager.refresh();
    LearnRecorder learn;
    learn.install(manager);

    // The list is sorted by name, so index 0 is A and index 1 is B. The start hook gets B's
    // channel, 3, and nothing is cancelled because nobody was listening.
    manager.pressLearn(1);
    EXPECT_TRUE(manager.isListening(1));
    EXPECT_EQ(learn.starts, (std::vector<int> { 3 }));
    EXPECT_EQ(learn.cancels, 0);

    // "Learn" on A while B listens: B's learn is cancelled, A listens on its own channel.
    manager.pressLearn(0);
    EXPECT_EQ(learn.cancels, 1);
    EXPECT_EQ(learn.starts, (std::vector<int> { 3, 9 }));
    EXPECT_TRUE(manager.isListening(0));
    EXPECT_FALSE(manager.isListening(1));

    // "Stop" on the listening row.
    manager.pressLearn(0);
    EXPECT_EQ(learn.cancels, 2);
    EXPECT_FALSE(manager.learning);

    // "Clear" on the listening row ends the learn and turns the binding off.
    manager.pressLearn(1);
    // Clearing sets only the mode to off; controller 7 survives in the binding.
    manager.pressClearMidiBinding(1);
    EXPECT_EQ(learn.cancels, 3);
    EXPECT_FALSE(manager.learning);
    EXPECT_EQ(readMidiBinding(*b).mode, Host::MidiBindingOff);
    EXPECT_EQ(readMidiBinding(*b).controller, 7);

    // A listening module that nobody keeps any longer: the next poll cancels.
    manager.pressLearn(1);
    // Three owners have to let go before B really dies: the graph, this test's pointer and the
    // manager's list, which drops its entry in the refresh. The manager's learnNode is weak and
    // doesn't keep it alive.
    graph.removeNode(b->uuid);
    b.reset();
    manager.refresh();
    // A result is already waiting when the module is gone. The poll must end the learn and has no
    // binding left to write it to.
    learn.pending = ImGuiAutomationManager::MidiLearnResult { 1, 10 };
    manager.pollMidiLearnResult();
    EXPECT_EQ(learn.cancels, 4);
    EXPECT_FALSE(manager.learning);
    EXPECT_TRUE(manager.learnNode.expired());

    // Without a start hook, "Learn" starts nothing.
    manager.startMidiLearn = nullptr;
    manager.pressLearn(0);
    EXPECT_FALSE(manager.learning);
}

TEST_F(AutomationList, TheWindowComesBackInsideTheWorkAreaAndCoversOnlyWhileOpen)
{
    struct Case
    {
        float storedX, storedY, storedWidth, storedHeight;
        float x, y, width, height;
    };
    // The headless display is 1600 x 1400.
    const std::vector<Case> cases {
        { 300.0f, 200.0f, 2000.0f, 500.0f, 8.0f, 200.0f, 2000.0f, 500.0f },
        { 1500.0f, -50.0f, 600.0f, 400.0f, 992.0f, 8.0f, 600.0f, 400.0f },
        { 100.0f, 100.0f, 200.0f, 100.0f, 100.0f, 100.0f, 450.0f, 310.0f },
        { 100.0f, 100.0f, 500.0f, 1500.0f, 100.0f, 8.0f, 500.0f, 1500.0f },
    };
    addSource(graph, "A");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.storedX) + ", " + std::to_string(c.storedWidth));
        // A new ImGui context for each case, so no window position remembered from the case before
        // can hide the stored one.
        ImGuiHarness harness;
        ImGuiAutomationManager manager;
        manager.open(&graph);
        // Makes the manager treat the four values below as the place it was last shown, instead of
        // centring itself.
        manager.hasStoredRect = true;
        manager.windowPos[0] = c.storedX;
        manager.windowPos[1] = c.storedY;
        manager.windowSize[0] = c.storedWidth;
        manager.windowSize[1] = c.storedHeight;
        harness.frame([&] { manager.draw(&graph, {}, {}, {}, {}); });
        EXPECT_TRUE(manager.isVisible);
        EXPECT_FLOAT_EQ(manager.windowPos[0], c.x);
        EXPECT_FLOAT_EQ(manager.windowPos[1], c.y);
        EXPECT_FLOAT_EQ(manager.windowSize[0], c.width);
        EXPECT_FLOAT_EQ(manager.windowSize[1], c.height);
        EXPECT_EQ(manager.controls.size(), 1u);

        // The manager claims 8 pixels around its rectangle, edge included: 8 outside still counts,
        // 9 does not.
        EXPECT_TRUE(manager.containsScreenPoint(c.x - 8.0f, c.y - 8.0f));
        EXPECT_TRUE(manager.containsScreenPoint(c.x + c.width + 8.0f, c.y + c.height + 8.0f));
        EXPECT_FALSE(manager.containsScreenPoint(c.x - 9.0f, c.y));
        manager.close();
        EXPECT_TRUE(manager.hasStoredRect);
        // The point lies inside the rectangle, which is kept for the next opening. Only the closed
        // state makes the answer false.
        EXPECT_FALSE(manager.containsScreenPoint(c.x + 10.0f, c.y + 10.0f));
    }

    // Never shown: centred, 520 x 370.
    ImGuiHarness harness;
    ImGuiAutomationManager manager;
    manager.open(&graph);
    harness.frame([&] { manager.draw(&graph, {}, {}, {}, {}); });
    // Half the display minus half the window: 800 - 260 = 540 across and 700 - 185 = 515 down.
    EXPECT_FLOAT_EQ(manager.windowPos[0], 800.0f - 260.0f);
    EXPECT_FLOAT_EQ(manager.windowPos[1], 700.0f - 185.0f);
}

// ---- through the processor -----------------------------------------------------------------------------------

namespace
{
// The gain parameter is in decibels, so a value of 0.5 sent to it multiplies the signal by about
// 1.0593, and a value of 1 by about 1.1220.
float decibelsToGain(float db) { return std::pow(10.0f, db / 20.0f); }

// Puts a percent knob in front of the gain parameter of a real processor and wires the manager's
// learn hooks to it. An assignment or binding made in the manager can then be heard as a change of
// level in the rendered block.
class AutomationThroughProcessor : public Tests::ProcessorFixture
{
protected:
    void SetUp() override
    {
        ProcessorFixture::SetUp();
        // The block size of 64 must match the buffers that renderWith builds.
        processor->prepareToPlay(48000.0, 64);
        gain = Tests::insertGainOnFirstChannel(graph());
        ASSERT_NE(gain, nullptr);
        knob = std::dynamic_pointer_cast<Processors::MacroKnobProcessorBase>(
            GraphCore::createProcessorByType(&graph(), "PercentKnobProcessor"));
        ASSERT_NE(knob, nullptr);
        knob->name = "Drive";
        graph().addNode(knob);
        // The knob feeds the parameter's pin rather than an audio input, so its value sets the
        // gain.
        ASSERT_TRUE(graph().connect(knob->outputPin->uuid, gain->parameters.find("gain")->pinUuid).has_value());
        ASSERT_TRUE(waitForChain());

        manager.graph = &graph();
        manager.startMidiLearn = [this](int channel) { processor->armMidiLearn(channel); };
        manager.cancelMidiLearnCallback = [this] { processor->cancelMidiLearn(); };
        // Translates the processor's learn result into the manager's own type; an empty result
        // stays empty and means nothing has arrived yet.
        manager.pollMidiLearn = [this]() -> std::optional<ImGuiAutomationManager::MidiLearnResult> {
            const auto result = processor->pollMidiLearn();
            if (! result.has_value())
                return std::nullopt;
            return ImGuiAutomationManager::MidiLearnResult { result->kind, result->number };
        };
        manager.refresh();
        // The gain is no automation source, so the knob is the single entry, and the tests below
        // can address it as index 0.
        ASSERT_EQ(manager.controls.size(), 1u);
    }

    // Each call fills a new buffer with 0.5, because processBlock writes its output over its
    // input. The MIDI is taken by value since processBlock needs a buffer it may change.
    juce::AudioBuffer<float> renderWith(juce::MidiBuffer midi)
    {
        juce::AudioBuffer<float> buffer(2, 64);
        for (int c = 0; c < 2; ++c)
            juce::FloatVectorOperations::fill(buffer.getWritePointer(c), 0.5f, 64);
        processor->processBlock(buffer, midi);
        return buffer;
    }

    static juce::MidiBuffer one(const juce::MidiMessage& message)
    {
        juce::MidiBuffer midi;
        midi.addEvent(message, 0);
        return midi;
    }

    // Divides the last sample of the first channel by the input level of 0.5, so an output of 0.53
    // reads as a gain of 1.06.
    static float gainAt(const juce::AudioBuffer<float>& block) { return block.getSample(0, block.getNumSamples() - 1) / 0.5f; }

    std::shared_ptr<NodeProcessor> gain;
    std::shared_ptr<Processors::MacroKnobProcessorBase> knob;
    ImGuiAutomationManager manager;
};
} // namespace

TEST_F(AutomationThroughProcessor, AKnobAssignedToSlotFourFollowsAutoFourAndIsSavedInTheProjectState)
{
    // Index 0 is the knob and 3 is the zero-based slot, which the host sees as "Auto 004".
    manager.assignFromCombo(0, 3);
    EXPECT_EQ(knob->getAutomationSlotIndex(), std::optional<int>(3));
    // The parameter is not there at once after the assignment; blocks are rendered until the knob
    // has it.
    ASSERT_TRUE(renderUntil([&](const auto&) { return knob->getHostParameter() != nullptr; }));
    EXPECT_EQ(knob->getHostParameter()->getName(64), "Auto 004");
    // Binding pushes the knob's own value to the host first, through the message thread.
    EXPECT_TRUE(deliverPostedMessages());

    setHostParameter("auto_004", 0.5f);
    // Half of the knob's range sends 0.5 to the gain, so the level settles at about 1.0593 times
    // the input.
    EXPECT_TRUE(renderUntil([&](const auto& b) { return std::abs(gainAt(b) - decibelsToGain(0.5f)) < 1e-5f; }));

    // The saved state keeps the zero-based index, 3 rather than 4, together with the module's
    // name.
    const auto bindings = Tests::stateTreeOf(*processor).getChildWithName("hostAutomation").getChildWithName("bindings");
    ASSERT_EQ(bindings.getNumChildren(), 1);
    EXPECT_EQ(bindings.getChild(0).getProperty("nodeName").toString(), "Drive");
    EXPECT_EQ(static_cast<int>(bindings.getChild(0).getProperty("slotIndex")), 3);
}

TEST_F(AutomationThroughProcessor, LearnTakesTheFirstMessageOfTheModulesChannelAndMidiThenDrivesIt)
{
    // With the mode off there is no binding to follow, but channel 5 still decides which messages
    // the learn accepts.
    knob->setMidiBinding(Host::MidiBindingOff, 5, 0, GraphCore::ParameterChangeStateApplied);
    manager.pressLearn(0);
    ASSERT_TRUE(manager.learning);

    renderWith(one(juce::MidiMessage::controllerEvent(1, 20, 64)));
    manager.pollMidiLearnResult();
    EXPECT_TRUE(manager.learning) << "channel 1 is not the module's";

    renderWith(one(juce::MidiMessage::controllerEvent(5, 74, 10)));
    manager.pollMidiLearnResult();
    EXPECT_FALSE(manager.learning);
    const auto learned = readMidiBinding(*knob);
    EXPECT_EQ(learned.mode, Host::MidiBindingControlChange);
    EXPECT_STREQ(midiBindingTypeName(learned.mode), "CC");
    EXPECT_EQ(learned.controller, 74);
    EXPECT_EQ(learned.channel, 5);
    EXPECT_EQ(countMidiBindings(manager.controls), 1);
    EXPECT_EQ(midiCountLine(manager.controls), "1 controls | 1 MIDI bindings");

    // CC 74 at full scale on channel 5 drives the knob to its maximum (100 %), which sends 1 to the gain.
    EXPECT_TRUE(renderUntil([&](const auto&) {
        const auto block = renderWith(one(juce::MidiMessage::controllerEvent(5, 74, 127)));
        return std::abs(gainAt(block) - decibelsToGain(1.0f)) < 1e-5f;
    }));
    EXPECT_EQ(knob->getEffectiveValue(), knob->getMaximum());

    // A pitch bend learned over "CC" 7 keeps the controller.
    knob->setMidiBinding(Host::MidiBindingControlChange, 0, 7, GraphCore::ParameterChangeStateApplied);
    manager.pressLearn(0);
    renderWith(one(juce::MidiMessage::pitchWheel(12, 9000)));
    manager.pollMidiLearnResult();
    EXPECT_EQ(readMidiBinding(*knob).mode, Host::MidiBindingPitchBend);
    // A pitch bend has no controller number, so the old 7 stays in the binding instead of being
    // overwritten.
    EXPECT_EQ(readMidiBinding(*knob).controller, 7);
    EXPECT_EQ(readMidiBinding(*knob).channel, 0);
}

TEST_F(AutomationThroughProcessor, ClearAllAsksThenTurnsEveryBindingOffKeepingSlotsAndEndingTheLearn)
{
    // Channel 4, controller 12 and slot 6 are all set to nonzero values, so a reset of any of them
    // would show below.
    knob->setMidiBinding(Host::MidiBindingHighResControlChange, 4, 12, GraphCore::ParameterChangeStateApplied);
    knob->restoreAutomationSlotIndex(6);
    manager.refresh();
    // The learn is running while the question is asked, so accepting has to end it as well as turn
    // the bindings off.
    manager.pressLearn(0);
    QuestionRecorder questions;
    manager.requestClearAllMidiBindings(questions.callback());
    ASSERT_EQ(questions.asked.size(), 1u);
    EXPECT_EQ(questions.asked[0].title, "Clear MIDI Bindings");
    EXPECT_EQ(questions.asked[0].message,
              "Turn off every direct MIDI parameter binding? Host automation assignments are not changed.");
    EXPECT_EQ(questions.asked[0].acceptLabel, "Clear All");
    EXPECT_EQ(questions.asked[0].cancelLabel, "Cancel");
    EXPECT_EQ(readMidiBinding(*knob).mode, Host::MidiBindingHighResControlChange);

    questions.asked[0].onAccept();
    EXPECT_FALSE(manager.learning);
    EXPECT_EQ(readMidiBinding(*knob).mode, Host::MidiBindingOff);
    EXPECT_EQ(readMidiBinding(*knob).channel, 4);
    EXPECT_EQ(readMidiBinding(*knob).controller, 12);
    EXPECT_EQ(knob->getAutomationSlotIndex(), std::optional<int>(6));

    // The learn was cancelled in the processor too: a message now is not delivered.
    renderWith(one(juce::MidiMessage::controllerEvent(4, 30, 1)));
    EXPECT_FALSE(processor->pollMidiLearn().has_value());
}

} // namespace Vostrelle::Quillmere::UI::Testing
