/*
 * Checks what a plugin processor writes as its project state and what it does with state handed
 * back to it. A typical test sets up one processor, takes its state as a tree or as bytes,
 * sometimes edits the tree, restores it into a second processor, and compares values or a second
 * save. Byte equality between two saves serves as the strictest check that nothing was lost or
 * changed. Tests about compile requests stop the worker first, since a running worker would take
 * the requests away before they could be read. The later fixture skips the byte form and calls the
 * restore steps for bindings and instance state directly.
 */
#include "plugin/ProjectStateTestSupport.h"

#include "plugin/PluginProcessorState.h"

#include "processors/basic/SubmoduleProcessor.h"
#include "serialization/StoredFormLimits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <vector>

using namespace Vostrelle::Quillmere;
using namespace Vostrelle::Quillmere::Tests;
using Plugin::AudioPluginAudioProcessor;
using Vostrelle::GraphCore::ParameterChangeStateApplied;
using Vostrelle::GraphCore::ParameterChangeUser;

namespace
{

// Keeps the children's order, so a comparison with an expected list also fails when children
// merely change places.
std::vector<juce::String> childTypes(const juce::ValueTree& tree)
{
    std::vector<juce::String> types;
    for (const auto& child : tree)
        types.push_back(child.getType().toString());
    return types;
}

// Property order is kept as well, because it is part of the saved bytes that other tests compare.
std::vector<juce::String> propertyNames(const juce::ValueTree& tree)
{
    std::vector<juce::String> names;
    for (int i = 0; i < tree.getNumProperties(); ++i)
        names.push_back(tree.getPropertyName(i).toString());
    return names;
}

// Looks at direct children only and returns the first match. An id that is not there gives an
// invalid tree, whose properties read as void and convert to 0, so a check against a non-zero
// value still fails cleanly.
juce::ValueTree findParam(const juce::ValueTree& values, const juce::String& id)
{
    for (const auto& child : values)
        if (child.getProperty("id").toString() == id)
            return child;
    return {};
}

// The order matters here: two tests compare it with the saved tree, one after a plain save and one
// after a refused restore.
const std::vector<juce::String> tenChildren { "ui",        "metadata",       "frontPanel",
                                              "editorViewSizes", "variants", "variantRuntime",
                                              "graph",     "processorInstanceState", "hostAutomation",
                                              "hostRuntime" };

using ProjectState = ProjectStateFixture;

// Pins the saved layout for an untouched processor. A change to a name, an order or a type here
// changes what projects already saved by hosts look like to the reader.
TEST_F(ProjectState, TreeHoldsItsVersionAndTenChildrenInTheirOrder)
{
    auto processor = makeProcessor();
    const auto tree = stateTreeOf(*processor);

    ASSERT_TRUE(tree.isValid());
    EXPECT_EQ(tree.getType().toString(), "parameters-1.0.0");
    EXPECT_EQ(propertyNames(tree), std::vector<juce::String> { "version" });
    // The type is checked apart from the value, because a var holding the text "1" or the number
    // 1.0 would convert to the same int.
    EXPECT_TRUE(tree.getProperty("version").isInt());
    EXPECT_EQ(static_cast<int>(tree.getProperty("version")), 1);
    EXPECT_EQ(childTypes(tree), tenChildren);

    // The init patch remembers a size for the graph view only.
    const auto ui = tree.getChildWithName("ui");
    // The full list also proves what is absent: no width and height for the other view modes, and
    // no editor-view-mode.
    EXPECT_EQ(propertyNames(ui), (std::vector<juce::String> { "preferences-editor-width", "preferences-editor-height",
                                                              "module-browser-dock-visible", "editor-graph-width",
                                                              "editor-graph-height", "show-badges" }));
    EXPECT_EQ(static_cast<int>(ui.getProperty("editor-graph-width")), 1400);
    EXPECT_TRUE(ui.getProperty("preferences-editor-width").isInt());
    EXPECT_EQ(static_cast<int>(ui.getProperty("preferences-editor-width")), 700);
    EXPECT_EQ(static_cast<int>(ui.getProperty("preferences-editor-height")), 400);
    EXPECT_TRUE(ui.getProperty("module-browser-dock-visible").isBool());
    EXPECT_TRUE(static_cast<bool>(ui.getProperty("module-browser-dock-visible")));
    EXPECT_FALSE(static_cast<bool>(ui.getProperty("show-badges")));

    const auto hostRuntime = tree.getChildWithName("hostRuntime");
    EXPECT_EQ(propertyNames(hostRuntime), (std::vector<juce::String> { "killDspOnTransportStop", "pluginMixFrozen" }));
    EXPECT_TRUE(hostRuntime.getProperty("killDspOnTransportStop").isBool());

    // The init patch's title and its four modules.
    EXPECT_EQ(tree.getChildWithName("metadata").getProperty("title").toString(), "Init");
    EXPECT_EQ(tree.getChildWithName("graph").getChildWithName("nodes").getNumChildren(), 4);

    const auto instanceState = tree.getChildWithName("processorInstanceState");
    EXPECT_EQ(static_cast<int>(instanceState.getProperty("version")), 1);
    // Nothing in the init patch has a MIDI binding, so there is no entry to write.
    EXPECT_EQ(instanceState.getNumChildren(), 0);
}

// Compares two automation modules, one bound to a slot and one not, to show where a saved slot
// value comes from: the module if one is bound, the host parameter otherwise.
TEST_F(ProjectState, HostAutomationChildHoldsEveryHostParameterAndTheSlotBindings)
{
    auto processor = makeProcessor();
    auto& graph = processor->getGraph();
    auto bound = addAutomation(graph, "Sweep");
    auto unbound = addAutomation(graph, "Idle");
    ASSERT_NE(bound, nullptr);
    ASSERT_NE(unbound, nullptr);
    // Slot indices count from 0 while parameter ids count from 1, so index 0 belongs to auto_001.
    bound->restoreAutomationSlotIndex(0);
    bound->setParameterFloat(bound->getValueParameter(), 0.625f, ParameterChangeStateApplied);
    // This 0.5 belongs to no slot. It must not turn up as a slot value, and the module must not
    // get a binding entry.
    unbound->setParameterFloat(unbound->getValueParameter(), 0.5f, ParameterChangeStateApplied);
    processor->getHostParameters().getParameter("auto_002")->setValueNotifyingHost(0.75f);

    const auto hostAutomation = stateTreeOf(*processor).getChildWithName("hostAutomation");
    EXPECT_EQ(static_cast<int>(hostAutomation.getProperty("version")), 2);
    EXPECT_EQ(childTypes(hostAutomation), (std::vector<juce::String> { "values", "bindings" }));

    const auto values = hostAutomation.getChildWithName("values");
    // The values child wraps a single tree, and the parameter entries are that tree's children.
    ASSERT_EQ(values.getNumChildren(), 1);
    const auto parameters = values.getChild(0);
    // 64 automation slots plus bypass, mix and the DSP switch make 67.
    ASSERT_EQ(parameters.getNumChildren(), 67);
    // JUCE's own layout: one entry per parameter, in the order JUCE keeps them.
    std::set<juce::String> ids;
    for (const auto& param : parameters)
    {
        EXPECT_EQ(param.getType().toString(), "PARAM");
        ids.insert(param.getProperty("id").toString());
    }
    // With 67 entries counted above and 67 different ids expected here, equal sets also rule out a
    // duplicate id.
    std::set<juce::String> expectedIds { "plugin_bypass", "plugin_mix", "plugin_kill_dsp" };
    // Padding to three digits gives auto_001 for slot 1 and auto_064 for slot 64.
    for (int slot = 1; slot <= 64; ++slot)
        expectedIds.insert("auto_" + juce::String(slot).paddedLeft('0', 3));
    EXPECT_EQ(ids, expectedIds);

    // The bound slot carries the module's value; an unbound slot keeps the host's value.
    const auto first = findParam(parameters, "auto_001");
    EXPECT_TRUE(first.getProperty("value").isDouble());
    // 0.625 is exact in binary, so an exact comparison holds after the float is widened to a
    // double. The value set through the host parameter is compared with a tolerance instead.
    EXPECT_DOUBLE_EQ(static_cast<double>(first.getProperty("value")), 0.625);
    EXPECT_NEAR(static_cast<double>(findParam(parameters, "auto_002").getProperty("value")), 0.75, 1e-6);
    EXPECT_DOUBLE_EQ(static_cast<double>(findParam(parameters, "plugin_mix").getProperty("value")), 1.0);

    const auto bindings = hostAutomation.getChildWithName("bindings");
    // Only the bound module is listed; the one called Idle has no slot to record.
    ASSERT_EQ(bindings.getNumChildren(), 1);
    const auto binding = bindings.getChild(0);
    EXPECT_EQ(binding.getType().toString(), "binding");
    EXPECT_EQ(propertyNames(binding), (std::vector<juce::String> { "nodeId", "nodeName", "nodeType", "slotIndex" }));
    EXPECT_EQ(binding.getProperty("nodeId").toString(), juce::String(uuids::to_string(bound->uuid)));
    EXPECT_EQ(binding.getProperty("nodeName").toString(), "Sweep");
    EXPECT_EQ(binding.getProperty("nodeType").toString(), "AutomationProcessor");
    EXPECT_TRUE(binding.getProperty("slotIndex").isInt());
    EXPECT_EQ(static_cast<int>(binding.getProperty("slotIndex")), 0);

    // The live host parameter itself was not touched by the save.
    EXPECT_FLOAT_EQ(processor->getHostParameters().getParameter("auto_001")->getValue(), 0.0f);
}

// Sharing a slot is allowed. The save lists both modules, but the slot has room for one value, so
// the module visited last overwrites the other.
TEST_F(ProjectState, TwoModulesOnOneSlotAreBothBoundAgainAndTheLastVisitedGivesTheValue)
{
    auto processor = makeProcessor();
    auto& graph = processor->getGraph();
    auto a = addAutomation(graph, "A");
    auto b = addAutomation(graph, "B");
    // Index 7 is the eighth slot, which is why the value is looked up under auto_008 below.
    a->restoreAutomationSlotIndex(7);
    b->restoreAutomationSlotIndex(7);
    a->setParameterFloat(a->getValueParameter(), 0.25f, ParameterChangeStateApplied);
    b->setParameterFloat(b->getValueParameter(), 0.5f, ParameterChangeStateApplied);

    const auto bytes = stateBytesOf(*processor);
    const auto hostAutomation = juce::ValueTree::readFromData(bytes.getData(), bytes.getSize())
                                    .getChildWithName("hostAutomation");
    EXPECT_EQ(hostAutomation.getChildWithName("bindings").getNumChildren(), 2);
    // The test does not assume which module the graph visits first. It reads the name in the last
    // binding and expects that module's value: 0.25 if it is A, 0.5 if it is B.
    const auto lastName = hostAutomation.getChildWithName("bindings").getChild(1).getProperty("nodeName").toString();
    const auto slot = findParam(hostAutomation.getChildWithName("values").getChild(0), "auto_008");
    EXPECT_DOUBLE_EQ(static_cast<double>(slot.getProperty("value")), lastName == "A" ? 0.25 : 0.5);

    auto restored = makeProcessor();
    restoreBytes(*restored, bytes);
    // After the restore both modules must hold slot 7 again; the shared slot must not go to just
    // one of them.
    for (const auto* name : { "A", "B" })
    {
        auto module = std::dynamic_pointer_cast<Host::IHostAutomationSource>(
            findModuleNamed(restored->getGraph(), name));
        ASSERT_NE(module, nullptr) << name;
        EXPECT_EQ(module->getAutomationSlotIndex(), std::optional<int>(7)) << name;
    }
}

// Moves as many settings as possible away from their defaults, so that a setting the restore
// forgets shows up as a difference. If both sides kept a default, the comparison would pass
// without proving anything.
TEST_F(ProjectState, RestoringIntoAFreshInstanceGivesTheSameBytesGraphBindingsAndSound)
{
    auto original = makeProcessor();
    auto& graph = original->getGraph();
    ASSERT_NE(insertGain(graph, -6.0f), nullptr);
    auto automation = addAutomation(graph, "Drive");
    ASSERT_NE(automation, nullptr);
    automation->restoreAutomationSlotIndex(4);
    automation->setMidiBinding(Host::MidiBindingControlChange, 3, 74, ParameterChangeStateApplied);
    original->setShowBadges(true);
    original->setKillDspOnTransportStop(true);
    original->setPluginMixFrozen(true);
    auto& view = original->getEditorViewRecord();
    // The window record is written directly, as no editor is opened in this test.
    view.width.store(1024);
    view.height.store(640);
    view.viewMode.store(2);
    view.moduleBrowserDockVisible.store(false);
    // Sizes are stored for two view modes only; a third is left unset to show that the save then
    // leaves its properties out.
    view.sizes.exchange(Serialization::editorViewModeLayout, 800, 500);
    view.sizes.exchange(Serialization::editorViewModePresetBrowser, 900, 700);
    original->getHostParameters().getParameter("plugin_mix")->setValueNotifyingHost(0.5f);
    original->getHostParameters().getParameter("auto_010")->setValueNotifyingHost(0.3f);

    const auto bytes = stateBytesOf(*original);
    const auto tree = juce::ValueTree::readFromData(bytes.getData(), bytes.getSize());
    const auto ui = tree.getChildWithName("ui");
    EXPECT_EQ(static_cast<int>(ui.getProperty("editor-view-mode")), 2);
    // The width of one mode and the height of the other are read, so a swap of modes or of the two
    // extents would be noticed.
    EXPECT_EQ(static_cast<int>(ui.getProperty("editor-layout-width")), 800);
    EXPECT_EQ(static_cast<int>(ui.getProperty("editor-presets-height")), 700);
    EXPECT_FALSE(ui.hasProperty("editor-operate-width"));
    const auto instance = tree.getChildWithName("processorInstanceState");
    // Drive is the only module with a MIDI binding, so it alone has an entry.
    ASSERT_EQ(instance.getNumChildren(), 1);
    EXPECT_EQ(propertyNames(instance.getChild(0)), (std::vector<juce::String> { "nodeId", "nodeType" }));
    EXPECT_EQ(instance.getChild(0).getChild(0).getType().toString(), "midiParameterBindingInstance");

    auto restored = makeProcessor();
    restoreBytes(*restored, bytes);

    // The second save must match byte for byte, which covers order and value types along with the
    // values. The checks after it look at the live objects, since a value could be saved correctly
    // and still not be applied.
    EXPECT_EQ(stateBytesOf(*restored), bytes);
    EXPECT_TRUE(restored->isShowingBadges());
    EXPECT_TRUE(restored->isKillDspOnTransportStop());
    EXPECT_TRUE(restored->isPluginMixFrozen());
    EXPECT_EQ(restored->getEditorViewRecord().width.load(), 1024);
    EXPECT_EQ(restored->getEditorViewRecord().viewMode.load(), 2);
    EXPECT_FALSE(restored->getEditorViewRecord().moduleBrowserDockVisible.load());
    EXPECT_NEAR(restored->getHostParameters().getParameter("auto_010")->getValue(), 0.3f, 1e-6f);
    // A restored project is not tied to a patch file.
    EXPECT_EQ(restored->getCurrentPatchFile(), "");

    auto copy = std::dynamic_pointer_cast<Host::HostAutomationSourceProcessor>(
        findModuleNamed(restored->getGraph(), "Drive"));
    ASSERT_NE(copy, nullptr);
    // The module keeps its uuid, which bindings and instance state use to find it.
    EXPECT_EQ(copy->uuid, automation->uuid);
    EXPECT_EQ(copy->getAutomationSlotIndex(), std::optional<int>(4));
    EXPECT_EQ(copy->midiBindingType.load(), Host::MidiBindingControlChange);
    EXPECT_EQ(copy->midiController.load(), 74);

    // Both processors are rendered the same way, so a difference in the buffers can only come from
    // their state. Two processors that both ignored the gain would also agree, hence the extra
    // check on one sample at the end.
    const auto expected = renderSettled(*original);
    const auto actual = renderSettled(*restored);
    EXPECT_TRUE(buffersEqual(expected, actual));
    // Half-wet mix of a -6 dB channel: the first channel is not the input any more.
    EXPECT_NE(actual.getSample(0, 10), 0.25f + 0.1f);
}

// A file that cannot be loaded is reported with its full path, and the test goes on with whatever
// the block then holds.
juce::MemoryBlock dataBytes(const char* name)
{
    juce::MemoryBlock bytes;
    const auto file = juce::File(QUILLMERE_PLUGIN_TEST_DATA).getChildFile(name);
    EXPECT_TRUE(file.loadFileAsData(bytes)) << file.getFullPathName();
    return bytes;
}

// Refused bytes change nothing: not the live patch, not the editor window record, not the next save.
TEST_F(ProjectState, BytesThatAreNoProjectStateChangeNothingAndTheReportSaysWhy)
{
    auto processor = makeProcessor();
    // The patch and the window record are moved away from their defaults first. Otherwise a
    // refused state that reset them would look the same as one that left them alone.
    ASSERT_NE(insertGain(processor->getGraph(), -3.0f), nullptr);
    auto& view = processor->getEditorViewRecord();
    view.width.store(1234);
    view.viewMode.store(1);
    view.sizes.exchange(Serialization::editorViewModeOperate, 640, 480);
    // The reference for the whole test: after each refused input a new save must give exactly
    // these bytes.
    const auto before = stateBytesOf(*processor);

    // The expected text is looked for within the report, so the report may say more than this.
    struct Case
    {
        const char* label;
        juce::MemoryBlock bytes;
        const char* why;
    };
    // The block copies the bytes, which it has to do because the list ends with the call.
    const auto bytes = [](std::initializer_list<std::uint8_t> list) { return juce::MemoryBlock(list.begin(), list.size()); };
    const char* const damaged = "The saved state is damaged and could not be read.";
    const char* const foreign = "The saved state is not a Quillmere project state.";
    // The root type is the right one and the version is one above what a save writes, so the
    // version alone is the reason for refusal.
    juce::ValueTree newer("parameters-1.0.0");
    newer.setProperty("version", 2, nullptr);
    const std::vector<Case> cases {
        { "empty type name", bytes({ 0, 1, 2, 3, 4 }), damaged },
        { "single zero byte", bytes({ 0 }), damaged },
        // A type name, no properties, and a child count of 2^31 - 1: the reader would reserve room for it.
        { "absurd child count", bytes({ 'T', 0, 0, 4, 0xff, 0xff, 0xff, 0x7f }), damaged },
        // One property whose binary value claims 2 GB.
        { "absurd binary size", bytes({ 'T', 0, 1, 1, 'p', 0, 4, 0xff, 0xff, 0xff, 0x7f, 8, 1, 2 }), damaged },
        // One property whose array claims 2^31 - 1 elements.
        { "absurd array length", bytes({ 'T', 0, 1, 1, 'p', 0, 1, 9, 7, 4, 0xff, 0xff, 0xff, 0x7f }), damaged },
        { "absurd property count", bytes({ 'T', 0, 4, 0xff, 0xff, 0xff, 0x7f }), damaged },
        // Once adopted as the root, these made up the next save and reset the editor window record.
        { "garbage bytes", dataBytes("garbage-bytes-adopted-as-root.bin"), "The saved state holds text that is not UTF-8." },
        { "foreign root type", dataBytes("foreign-root-type-adopted.bin"), foreign },
        { "a newer version", bytesOfTree(newer), "The saved state is of a version this build of Quillmere cannot read." },
        // "AIn1" ending in a cut-off character restored as "AIn" and a control character.
        { "cut-off character in names", dataBytes("utf8-tail-in-names.bin"), "The saved state holds text that is not UTF-8." },
        // These three reached a NaN-to-int and a double-to-int conversion deeper in.
        { "NaN host automation id", dataBytes("nan-host-automation-id.bin"), "The saved state holds text that is not UTF-8." },
        { "NaN variant key", dataBytes("nan-variant-key.bin"), foreign },
        { "editor height out of int range", dataBytes("ui-width-out-of-int-range.bin"), foreign },
    };
    // The same processor goes through all the cases, so damage from one would also show in those
    // after it.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        processor->setStateInformation(c.bytes.getData(), static_cast<int>(c.bytes.getSize()));
        EXPECT_EQ(stateBytesOf(*processor), before);
        // Taking the report also clears it, so each case sees the text of its own attempt and not
        // of an earlier one.
        const auto report = processor->takePendingLoadReport();
        EXPECT_TRUE(report.contains(c.why)) << report;
    }
    // The record is read directly too, after all the cases have run against it.
    EXPECT_EQ(view.width.load(), 1234);
    EXPECT_EQ(view.viewMode.load(), 1);
    EXPECT_EQ(view.sizes.load(Serialization::editorViewModeOperate), (Serialization::EditorViewSize { 640, 480 }));

    // More than 64 MB is refused before a byte of it is read.
    juce::MemoryBlock huge(Serialization::maximumStoredFormBytes + 1, true);
    // The block is one byte over the limit. The expected message speaks of size and not of damage,
    // which shows that the size check comes before any look at the content.
    processor->setStateInformation(huge.getData(), static_cast<int>(huge.getSize()));
    EXPECT_TRUE(processor->takePendingLoadReport().contains("The saved state is larger than 64 MB and was not read."));
    EXPECT_EQ(stateBytesOf(*processor), before);

    // A null pointer, a size of zero and a negative size count as no state at all. They are
    // ignored without a report, unlike bytes that were looked at and refused.
    processor->setStateInformation(nullptr, 12);
    processor->setStateInformation(before.getData(), 0);
    processor->setStateInformation(before.getData(), -5);
    EXPECT_EQ(stateBytesOf(*processor), before);
    EXPECT_EQ(processor->takePendingLoadReport(), "");
}

// A project state of the right kind may still carry values no writer writes: a NaN where a text belongs, a text
// that reads as a NaN where a number belongs, an empty text, numbers far outside an int or the parameter's range.
// They are read without undefined behaviour, and what the next save writes reads back to the same bytes.
TEST_F(ProjectState, HostileValuesInAnAcceptedStateAreReadSafelyAndSaveAsAFixedPoint)
{
    auto source = makeProcessor();
    ASSERT_NE(insertGain(source->getGraph(), -3.0f), nullptr);
    // The knob supplies the automationname parameter whose text is emptied below.
    ASSERT_NE(addModule(source->getGraph(), "PercentKnobProcessor", "Depth"), nullptr);
    auto tree = stateTreeOf(*source);
    const double nan = std::numeric_limits<double>::quiet_NaN();

    // Used on the edited tree and again on the final save, so both look at the same place.
    const auto knobNameIn = [](const juce::ValueTree& state) {
        return state.getChildWithName("graph").getChildWithName("nodes").getChildWithName("PercentKnobProcessor")
            .getChildWithName("params").getChildWithProperty("key", "automationname");
    };
    // An empty text is never written; the knob's own name is its kind, which the save writes.
    auto knobName = knobNameIn(tree);
    // Without this check a change in the layout would make the edit below act on an invalid tree.
    ASSERT_TRUE(knobName.isValid()) << tree.toXmlString();
    knobName.setProperty("value", "", nullptr);
    // A text that reads as a NaN where a module box's place belongs.
    auto descriptor = tree.getChildWithName("graph").getChildWithName("descriptors").getChild(0);
    ASSERT_TRUE(descriptor.isValid());
    descriptor.setProperty("nd-position-x", "-nan", nullptr);
    descriptor.setProperty("nd-translation-y", "nan", nullptr);

    // A ValueTree is a handle to shared data, so editing a child obtained here edits the tree that
    // is turned into bytes later.
    auto ui = tree.getChildWithName("ui");
    // Width and height of this pair are both unusable, one as the lowest int in text form and one
    // as a double far beyond an int. Both are expected to fall back to the defaults.
    ui.setProperty("preferences-editor-width", "-2147483648", nullptr);
    ui.setProperty("preferences-editor-height", 6.211064727443318e+223, nullptr);
    ui.setProperty("editor-view-mode", 1.0e300, nullptr);
    // Per-mode sizes follow another rule than the pair above: values that are too large are cut
    // down to the maximum extent and not replaced by a default.
    ui.setProperty("editor-layout-width", 1.0e300, nullptr);
    ui.setProperty("editor-layout-height", "99999999999999999999", nullptr);
    auto values = tree.getChildWithName("hostAutomation").getChildWithName("values").getChild(0);
    // Three different entries are spoiled, so a lost id, a number out of range and a text whose
    // exponent overflows are tested independently.
    values.getChild(0).setProperty("id", nan, nullptr);
    values.getChild(1).setProperty("value", 1.0e300, nullptr);
    values.getChild(2).setProperty("value", "1e99999999999", nullptr);
    // Builds default, scope, module and p from the inside out, with a NaN wherever the module and
    // its pair need a text.
    juce::ValueTree module("module");
    module.setProperty("id", nan, nullptr);
    module.setProperty("name", nan, nullptr);
    juce::ValueTree pair("p");
    pair.setProperty("key", nan, nullptr);
    pair.setProperty("value", 1.0, nullptr);
    module.appendChild(pair, nullptr);
    juce::ValueTree scope("scope");
    scope.appendChild(module, nullptr);
    juce::ValueTree defaultScope("default");
    defaultScope.appendChild(scope, nullptr);
    tree.getChildWithName("variants").appendChild(defaultScope, nullptr);

    auto processor = makeProcessor();
    restoreBytes(*processor, bytesOfTree(tree));
    // Finding the gain proves that the state was accepted. Had it been refused, the processor
    // would still hold the init patch and the checks below would say nothing about reading these
    // values.
    ASSERT_NE(findModuleNamed(processor->getGraph(), "Gain1"), nullptr) << processor->takePendingLoadReport();
    auto& view = processor->getEditorViewRecord();
    EXPECT_EQ(view.width.load(), AudioPluginAudioProcessor::defaultEditorWidth);
    EXPECT_EQ(view.height.load(), AudioPluginAudioProcessor::defaultEditorHeight);
    // 1.0e300 names no view mode, and the record then holds -1.
    EXPECT_EQ(view.viewMode.load(), -1);
    EXPECT_EQ(view.sizes.load(Serialization::editorViewModeLayout),
              (Serialization::EditorViewSize { Serialization::maximumEditorViewExtent,
                                               Serialization::maximumEditorViewExtent }));

    const auto saved = stateBytesOf(*processor);
    const auto savedValues = juce::ValueTree::readFromData(saved.getData(), saved.getSize())
                                 .getChildWithName("hostAutomation")
                                 .getChildWithName("values")
                                 .getChild(0);
    std::set<juce::String> ids;
    // Values must come out finite, and the ids are collected to compare their number with the
    // number of entries. A NaN id that was written back, or an entry added twice, would break one
    // of the checks below.
    for (const auto& parameter : savedValues)
    {
        ids.insert(parameter.getProperty("id").toString());
        EXPECT_TRUE(std::isfinite(static_cast<double>(parameter.getProperty("value"))));
    }
    EXPECT_EQ(ids.size(), static_cast<std::size_t>(savedValues.getNumChildren()));
    EXPECT_FALSE(ids.contains(""));
    const auto savedKnobName = knobNameIn(juce::ValueTree::readFromData(saved.getData(), saved.getSize()));
    // The emptied name has been replaced by the knob's kind, so the save holds a text that can be
    // read back unchanged.
    EXPECT_EQ(savedKnobName.getProperty("value").toString(), "Percent");

    // The first save may differ from the spoiled input, because values were corrected on the way
    // in. From then on nothing may change: restoring that save gives no report and the same bytes
    // again.
    auto again = makeProcessor();
    restoreBytes(*again, saved);
    EXPECT_EQ(again->takePendingLoadReport(), "");
    EXPECT_TRUE(stateBytesOf(*again) == saved);
}

// An entry without a value must not let the previous value of the parameter through, or the same
// project would load differently depending on what was open before.
TEST_F(ProjectState, AHostParameterTheStateLeavesOutTakesItsDefaultAndSavesTheSameWhateverItWasBefore)
{
    auto source = makeProcessor();
    auto tree = stateTreeOf(*source);
    auto values = tree.getChildWithName("hostAutomation").getChildWithName("values").getChild(0);
    // The loop variable is a copy of the handle, not of the data, so removing the property changes
    // the tree itself. The entry stays in place with its id; only its value goes.
    for (auto entry : values)
        if (entry.getProperty("id").toString() == "auto_006")
        {
            entry.removeProperty("value", nullptr);
            break;
        }
    const auto bytes = bytesOfTree(tree);

    // One processor still has the default and the other is moved to 0.7. If the restore skipped
    // the entry, the second would keep 0.7 and the two saves would differ.
    auto untouched = makeProcessor();
    auto moved = makeProcessor();
    auto* parameter = moved->getHostParameters().getParameter("auto_006");
    ASSERT_NE(parameter, nullptr);
    parameter->setValueNotifyingHost(0.7f);
    for (auto* processor : { untouched.get(), moved.get() })
    {
        restoreBytes(*processor, bytes);
        EXPECT_EQ(processor->takePendingLoadReport(), "");
    }
    EXPECT_FLOAT_EQ(moved->getHostParameters().getParameter("auto_006")->getValue(),
                    moved->getHostParameters().getParameter("auto_006")->getDefaultValue());
    // Compares the saves with each other and not with the edited input, which lacks the value that
    // a save writes.
    EXPECT_TRUE(stateBytesOf(*untouched) == stateBytesOf(*moved));
}

// A tree nested far deeper than any stored state would make the reader recurse until the stack runs out.
TEST_F(ProjectState, DeeplyNestedBytesAreIgnored)
{
    auto processor = makeProcessor();
    const auto before = stateBytesOf(*processor);
    // Each pass adds five bytes that open one more level. 100000 levels make 500000 bytes, far
    // below the 64 MB limit, so the size check cannot be what stops them.
    std::vector<std::uint8_t> bytes;
    for (int level = 0; level < 100000; ++level)
        bytes.insert(bytes.end(), { 'n', 0, 0, 1, 1 });
    processor->setStateInformation(bytes.data(), static_cast<int>(bytes.size()));
    EXPECT_EQ(stateBytesOf(*processor), before);
}

// A restore drops pending compile requests. When it then fails, the old patch stays live and still
// needs them, so they have to be raised again.
TEST_F(ProjectState, AFailedRestoreKeepsThePatchReportsAndRaisesTheDroppedRequestsAgain)
{
    auto processor = makeProcessor();
    auto gain = insertGain(processor->getGraph(), -12.0f);
    ASSERT_NE(gain, nullptr);
    // Taken before the restore, so the checks afterwards can tell an untouched patch from one that
    // was rebuilt with the same content.
    const auto modulesBefore = processor->getGraph().nodes.size();
    const auto reloadBefore = processor->getStructureRevision();

    // With the worker stopped, whatever is pending stays visible.
    auto& worker = processor->getCompileWorker();
    stopWorkerWithNothingPending(*processor);
    processor->requestCompile(Engine::CompileAudioChainIfChanged | Engine::CompileControlRuntime);
    // A precondition: unless exactly these two requests are pending now, finding them later would
    // prove nothing.
    ASSERT_EQ(worker.pendingRequests(),
              std::uint32_t(Engine::CompileAudioChainIfChanged | Engine::CompileControlRuntime));

    // A project state without a graph: nothing of it is adopted, not even its window state and switches.
    auto& view = processor->getEditorViewRecord();
    view.viewMode.store(2);
    view.sizes.exchange(Serialization::editorViewModeLayout, 500, 300);
    juce::ValueTree foreign("parameters-1.0.0");
    // Root type and version are both right, so the state gets past those checks and fails for want
    // of a graph.
    foreign.setProperty("version", 1, nullptr);
    juce::ValueTree ui("ui");
    ui.setProperty("editor-view-mode", 4, nullptr);
    ui.setProperty("editor-graph-width", 900, nullptr);
    // A width of 0 next to a usable height: neither may replace the 500 by 300 stored above.
    ui.setProperty("editor-layout-width", 0, nullptr);
    ui.setProperty("editor-layout-height", 300, nullptr);
    ui.setProperty("editor-operate-width", 640, nullptr);
    ui.setProperty("editor-operate-height", 480, nullptr);
    foreign.appendChild(ui, nullptr);
    // The foreign state does not mention this switch, so a restore that reset absent settings
    // would turn it off.
    processor->setKillDspOnTransportStop(true);
    restoreBytes(*processor, bytesOfTree(foreign));

    // Exactly the requests from before, with no full compile added, since no new graph was taken
    // over.
    EXPECT_EQ(worker.pendingRequests(),
              std::uint32_t(Engine::CompileAudioChainIfChanged | Engine::CompileControlRuntime));
    EXPECT_FALSE(processor->isRestoring());
    EXPECT_EQ(processor->getGraph().nodes.size(), modulesBefore);
    // Compares pointers, so the module must be the same object and not an equal one loaded again.
    EXPECT_EQ(findModuleNamed(processor->getGraph(), "Gain1"), gain);
    EXPECT_EQ(processor->getStructureRevision(), reloadBefore);
    EXPECT_TRUE(processor->takePendingLoadReport().contains("The saved graph ValueTree is invalid."));

    EXPECT_EQ(view.viewMode.load(), 2);
    // The width was never set in this test and keeps its default of 700.
    EXPECT_EQ(view.width.load(), 700);
    EXPECT_EQ(view.sizes.load(Serialization::editorViewModeLayout), (Serialization::EditorViewSize { 500, 300 }));
    // The rejected state offered 640 by 480 for this mode, which had no size before and must still
    // have none.
    EXPECT_FALSE(view.sizes.load(Serialization::editorViewModeOperate).isSet());
    EXPECT_TRUE(processor->isKillDspOnTransportStop());

    // The next save writes the live patch as before.
    const auto saved = stateTreeOf(*processor);
    EXPECT_EQ(saved.getType().toString(), "parameters-1.0.0");
    EXPECT_EQ(childTypes(saved), tenChildren);
    EXPECT_EQ(saved.getChildWithName("graph").getChildWithName("nodes").getNumChildren(),
              static_cast<int>(modulesBefore));
}

// The counterpart to the failed restore: the graph is replaced, so the whole patch has to be
// compiled, and undo steps that refer to the old graph must go.
TEST_F(ProjectState, ASuccessfulRestoreRequestsAFullCompileAndClearsTheUndoHistories)
{
    auto source = makeProcessor();
    insertGain(source->getGraph(), -6.0f);
    const auto bytes = stateBytesOf(*source);

    auto processor = makeProcessor();
    auto& worker = processor->getCompileWorker();
    stopWorkerWithNothingPending(*processor);
    // An action that does nothing but report success, which is enough for the undo manager to keep
    // it as a step.
    struct Edit : juce::UndoableAction
    {
        bool perform() override { return true; }
        bool undo() override { return true; }
    };
    // The undo manager takes ownership of the action.
    processor->getMainUndoManager().perform(new Edit());
    ASSERT_TRUE(processor->getMainUndoManager().canUndo());
    const auto reloadBefore = processor->getStructureRevision();

    restoreBytes(*processor, bytes);

    // An exact comparison, so the request for everything must be there after the restore.
    EXPECT_EQ(worker.pendingRequests(), std::uint32_t(Engine::CompileEverything));
    EXPECT_FALSE(processor->getMainUndoManager().canUndo());
    EXPECT_GT(processor->getStructureRevision(), reloadBefore);
    EXPECT_NE(findModuleNamed(processor->getGraph(), "Gain1"), nullptr);
    // Loading a project does not count as a change to its structure by the user.
    EXPECT_FALSE(processor->isStructureDirty());
    EXPECT_EQ(processor->takePendingLoadReport(), "");
}

// Between success and failure lies a partial load: modules that can be created are used, the rest
// are reported, and the outcome is compiled like a full load.
TEST_F(ProjectState, ARestoreThatLoadsPartOfItsGraphReportsAndStillCompiles)
{
    auto source = makeProcessor();
    auto tree = stateTreeOf(*source).createCopy();
    juce::ValueTree ghost("NoSuchProcessor");
    // The id is well formed, so the unknown type is the only reason this module cannot be loaded.
    ghost.setProperty("id", "6c1f4f4e-8a59-4e43-9d3c-0d5c3f0a9e11", nullptr);
    ghost.setProperty("name", "Ghost", nullptr);
    tree.getChildWithName("graph").getChildWithName("nodes").appendChild(ghost, nullptr);

    auto processor = makeProcessor();
    stopWorkerWithNothingPending(*processor);
    restoreBytes(*processor, bytesOfTree(tree));

    // The four modules of the init patch are there, and the fifth entry left nothing behind in the
    // graph.
    EXPECT_EQ(processor->getGraph().nodes.size(), 4u);
    EXPECT_EQ(processor->getCompileWorker().pendingRequests(), std::uint32_t(Engine::CompileEverything));
    const auto report = processor->takePendingLoadReport();
    EXPECT_TRUE(report.contains("NoSuchProcessor")) << report;
}

// The stored name loses its outer spaces and is matched without regard to case, yet keeps its own
// spelling: "  deFAULT " becomes "deFAULT". An empty or unknown name gives "Default".
TEST_F(ProjectState, ActiveVariantNameIsTrimmedOrFallsBackToDefault)
{
    auto source = makeProcessor();
    const auto tree = stateTreeOf(*source);
    struct Case
    {
        const char* stored;
        const char* active;
    };
    for (const auto& c : { Case { "  deFAULT ", "deFAULT" }, Case { "", "Default" }, Case { "Nowhere", "Default" } })
    {
        SCOPED_TRACE(c.stored);
        auto copy = tree.createCopy();
        copy.getChildWithName("variantRuntime").setProperty("active", c.stored, nullptr);
        // Each case gets a new processor, so a name left by the case before cannot pass for a
        // result.
        auto processor = makeProcessor();
        restoreBytes(*processor, bytesOfTree(copy));
        EXPECT_EQ(processor->getVariantRuntime().active, c.active);
    }
}

// ---- bindings and instance state read back -----------------------------------------------------------

class BindingRestore : public ProjectStateFixture
{
protected:
    // Sets up the three kinds of module a binding can point at: an automation source in the main
    // graph, one inside a submodule, and a gain that is no source. The sources start on slots 9
    // and 10, which the binding cases do not use as new slots.
    void SetUp() override
    {
        ProjectStateFixture::SetUp();
        processor = makeProcessor();
        auto& graph = processor->getGraph();
        source = addAutomation(graph, "Knob");
        gain = addModule(graph, "GainProcessor", "Level");
        auto sub = std::dynamic_pointer_cast<Processors::SubmoduleProcessor>(
            addModule(graph, "SubmoduleProcessor", "Inner"));
        ASSERT_NE(sub, nullptr);
        // Added to the submodule's own graph, so a search of the main graph's nodes alone would
        // not find it.
        nested = addAutomation(sub->nestedGraph, "Deep");
        ASSERT_NE(source, nullptr);
        ASSERT_NE(nested, nullptr);
        source->restoreAutomationSlotIndex(9);
        nested->restoreAutomationSlotIndex(10);
    }

    // An invalid binding leaves the bindings child in place but empty, which stands for a state
    // saved with no module bound.
    static juce::ValueTree hostAutomationWith(const juce::ValueTree& binding)
    {
        juce::ValueTree tree("hostAutomation");
        juce::ValueTree bindings("bindings");
        if (binding.isValid())
            bindings.appendChild(binding, nullptr);
        tree.appendChild(bindings, nullptr);
        return tree;
    }

    // A void argument leaves the property out altogether, which is how the cases build a binding
    // without a node or without a slot.
    static juce::ValueTree binding(const juce::var& nodeId, const juce::var& slot)
    {
        juce::ValueTree tree("binding");
        if (! nodeId.isVoid())
            tree.setProperty("nodeId", nodeId, nullptr);
        if (! slot.isVoid())
            tree.setProperty("slotIndex", slot, nullptr);
        return tree;
    }

    static juce::String idText(const Vostrelle::GraphCore::NodeProcessor& module)
    {
        return juce::String(uuids::to_string(module.uuid));
    }

    // As members of the derived fixture these are destroyed before the base's JUCE initialiser and
    // folder, which the processor relies on while it shuts down.
    std::unique_ptr<AudioPluginAudioProcessor> processor;
    std::shared_ptr<Host::HostAutomationSourceProcessor> source;
    std::shared_ptr<Host::HostAutomationSourceProcessor> nested;
    std::shared_ptr<Vostrelle::GraphCore::NodeProcessor> gain;
};

// Restoring bindings replaces the old ones. Sources that no usable binding names end up without a
// slot, which is why most cases expect both to be empty.
TEST_F(BindingRestore, EachUsableBindingIsAppliedAndTheRestSkipped)
{
    const auto plain = idText(*source);
    // The same uuid as 32 upper-case digits without hyphens, to show that ids are compared by
    // value and not as text.
    const auto compact = plain.removeCharacters("-").toUpperCase();
    struct Case
    {
        const char* label;
        juce::ValueTree binding;
        std::optional<int> sourceSlot;
        std::optional<int> nestedSlot;
    };
    // Slots 0 to 63 are valid, so 63 and 0 are accepted while 64 and -1 are skipped. A skipped
    // binding does not keep the module's old slot either.
    const std::vector<Case> cases {
        { "plain", binding(plain, 5), 5, std::nullopt },
        { "upper case without hyphens", binding(compact, 63), 63, std::nullopt },
        { "in braces", binding("{" + plain + "}", 0), 0, std::nullopt },
        { "slot 64", binding(plain, 64), std::nullopt, std::nullopt },
        { "slot -1", binding(plain, -1), std::nullopt, std::nullopt },
        { "without slot", binding(plain, {}), std::nullopt, std::nullopt },
        { "without node", binding({}, 3), std::nullopt, std::nullopt },
        { "unreadable node id", binding("not-a-uuid", 3), std::nullopt, std::nullopt },
        { "module that is no source", binding(idText(*gain), 3), std::nullopt, std::nullopt },
        { "unknown module", binding("00000000-0000-4000-8000-000000000000", 3), std::nullopt, std::nullopt },
        { "inside a submodule", binding(idText(*nested), 12), std::nullopt, 12 },
        { "no bindings at all", {}, std::nullopt, std::nullopt },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        // Both slots are set again before each case, so an empty result shows that the restore
        // cleared them and not that they were empty already.
        source->restoreAutomationSlotIndex(9);
        nested->restoreAutomationSlotIndex(10);
        processor->restoreHostAutomationState(hostAutomationWith(c.binding));
        EXPECT_EQ(source->getAutomationSlotIndex(), c.sourceSlot);
        EXPECT_EQ(nested->getAutomationSlotIndex(), c.nestedSlot);
        // Restored slots are not pushed to the host.
        EXPECT_FALSE(source->isHostSyncPending());
    }
}

// Values and bindings are restored independently: a state without usable values still applies its
// bindings.
TEST_F(BindingRestore, HostParameterValuesComeFromTheValuesChildOnlyWhenItHoldsATree)
{
    auto& parameters = processor->getHostParameters();
    parameters.getParameter("auto_003")->setValueNotifyingHost(0.4f);
    // The saved state holds 0.4 and the live parameter is then moved to 0.9, so the two outcomes
    // below cannot be confused.
    auto saved = processor->buildHostAutomationState();
    parameters.getParameter("auto_003")->setValueNotifyingHost(0.9f);

    auto emptyValues = saved.createCopy();
    // The values child stays but no longer contains a parameter tree, so the parameters are left
    // as they are.
    emptyValues.getChildWithName("values").removeAllChildren(nullptr);
    processor->restoreHostAutomationState(emptyValues);
    EXPECT_NEAR(parameters.getParameter("auto_003")->getValue(), 0.9f, 1e-6f);
    EXPECT_EQ(source->getAutomationSlotIndex(), std::optional<int>(9)) << "bindings still applied";

    processor->restoreHostAutomationState(saved);
    EXPECT_NEAR(parameters.getParameter("auto_003")->getValue(), 0.4f, 1e-6f);
    // Index 2 is the third slot, auto_003. The value must also arrive where this pointer reads it,
    // not just in the parameter object.
    EXPECT_NEAR(processor->getHostParameterPointers().automationValues[2]->load(), 0.4f, 1e-6f);
    EXPECT_EQ(nested->getAutomationSlotIndex(), std::optional<int>(10));

    // An invalid tree is no state, so the bindings stay. A valid tree with an empty bindings child
    // would clear them.
    processor->restoreHostAutomationState({});
    EXPECT_EQ(source->getAutomationSlotIndex(), std::optional<int>(9)) << "an invalid tree changes nothing";
}

// An entry is found by the module's uuid and refused if it names another type. Modules left
// without an accepted entry lose their MIDI binding.
TEST_F(BindingRestore, InstanceStateEntriesAreMatchedByUuidAndCheckedByType)
{
    source->setMidiBinding(Host::MidiBindingControlChange, 2, 20, ParameterChangeStateApplied);
    const auto saved = processor->buildProcessorInstanceState();
    ASSERT_EQ(saved.getNumChildren(), 1) << "only modules with a binding state have an entry";
    // This is a handle into the saved tree, so it is copied before it is changed further down.
    const auto entry = saved.getChild(0);

    // The cases hold functions that build their tree on demand from a fresh copy, so an edit in
    // one case does not reach the saved tree or another case.
    struct Case
    {
        const char* label;
        std::function<juce::ValueTree()> make;
        int expectedController;
    };
    const std::vector<Case> cases {
        { "as saved", [&] { return saved.createCopy(); }, 20 },
        { "without node type",
          [&] {
              auto copy = saved.createCopy();
              copy.getChild(0).removeProperty("nodeType", nullptr);
              return copy;
          },
          20 },
        { "other node type",
          [&] {
              // The uuid still matches but the type does not, so the entry is ignored and the
              // controller goes back to 0.
              auto copy = saved.createCopy();
              copy.getChild(0).setProperty("nodeType", "KnobProcessor", nullptr);
              return copy;
          },
          0 },
        { "only the first child counts",
          [&] {
              auto copy = saved.createCopy();
              // Puts a second binding with controller 99 behind the first. A reader that let the
              // last child win would give 99 and not 20.
              auto second = entry.getChild(0).createCopy();
              second.setProperty("controller", 99, nullptr);
              copy.getChild(0).appendChild(second, nullptr);
              return copy;
          },
          20 },
        { "missing child", [] { return juce::ValueTree(); }, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        // Controller 55 appears in no saved tree, so each outcome is distinct: 20 means restored,
        // 0 means cleared, and 55 would mean that the restore did nothing.
        source->setMidiBinding(Host::MidiBindingControlChange, 5, 55, ParameterChangeStateApplied);
        processor->restoreProcessorInstanceState(c.make());
        EXPECT_EQ(source->midiController.load(), c.expectedController);
    }
}

// Two entries share an id, one inside a group and one after it at the top level. Depth first, the
// nested one is reached earlier, so it takes the value and the other stays without one.
TEST(HostParameterTree, TheFirstEntryWithTheIdDepthFirstTakesTheValue)
{
    juce::ValueTree root("root");
    juce::ValueTree a("PARAM");
    a.setProperty("id", "auto_001", nullptr);
    juce::ValueTree group("group");
    juce::ValueTree b("PARAM");
    b.setProperty("id", "auto_002", nullptr);
    juce::ValueTree c("PARAM");
    c.setProperty("id", "auto_002", nullptr);
    group.appendChild(b, nullptr);
    root.appendChild(a, nullptr);
    root.appendChild(group, nullptr);
    root.appendChild(c, nullptr);

    // The function writes through to the shared data, so the result can be read from the local
    // handles.
    EXPECT_TRUE(Plugin::setHostParameterValueInTree(root, "auto_002", 0.5f));
    EXPECT_DOUBLE_EQ(static_cast<double>(b.getProperty("value")), 0.5);
    EXPECT_FALSE(c.hasProperty("value"));
    EXPECT_FALSE(a.hasProperty("value"));
    // Ids are case sensitive: auto_001 is in the tree, but AUTO_001 finds nothing and the call
    // returns false.
    EXPECT_FALSE(Plugin::setHostParameterValueInTree(root, "AUTO_001", 0.5f));
}

} // namespace
