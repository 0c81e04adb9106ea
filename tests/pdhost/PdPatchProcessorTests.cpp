/*
 * Checks how a module turns a manifest into pins, parameters, titles and saved state, without
 * running any audio. Most tests apply a manifest and compare the pins, values and cables with
 * those from before, because an edit should disturb a user's graph as little as possible.
 * Parameters are matched first by name and then by place, and a flag turns the second match off. A
 * listener on the graph records which kind of change each apply announces. Cloning and loading
 * have to arrive at the same manifest and pins as the original.
 */
#include "pdhost/PdPatchProcessor.h"

#include "engine/ChainTestSupport.h"

#include "graphcore/ModuleRegistry.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Vostrelle;
using Quillmere::Processors::PdPatchProcessor;

namespace
{

// Keeps the kinds of graph changes in the order they arrive, so a test can compare the whole
// sequence. The graph holds only a pointer to it, so tests remove it before it goes out of scope.
struct KindRecorder : GraphCore::Graph::Listener
{
    void graphChanged(const GraphCore::GraphChange& change) override { kinds.push_back(change.kind); }
    // Value callbacks of single parameters are left out on purpose of the list; a test sees graph
    // changes alone.
    void parameterValueChanged(GraphCore::NodeProcessor*, GraphCore::Parameter*, const std::string&) override {}
    std::vector<int> kinds;
};

class PdPatchModule : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The cast gives null both for an unknown type name and for a processor of another class,
        // and the ASSERT below catches either.
        module = std::dynamic_pointer_cast<PdPatchProcessor>(GraphCore::createProcessorByType(&graph, "PdPatchProcessor"));
        ASSERT_NE(module, nullptr);
        graph.addNode(module);
    }

    // Finds a group by its readable id, not by the key of the map, and returns its pins in layout
    // order. A missing group is reported as a failure, so an expected size of 0 also proves that
    // the group exists. ASSERT cannot be used here because the function returns a value.
    std::vector<uuids::uuid> groupPins(GraphCore::PinSide side, const std::string& id) const
    {
        const auto& layout = module->pinLayout(side);
        for (const auto& groupId : layout.groupOrder)
            if (layout.groups.at(groupId).id == id)
                return layout.groups.at(groupId).pins;
        ADD_FAILURE() << "no group " << id;
        return {};
    }

    // Looks the parameter up afresh on each call and gives null if there is none, as an apply may
    // have removed or renamed it.
    const GraphCore::Parameter* parameter(const std::string& id) const { return module->parameters.find(id); }

    static std::string manifestWith(const std::string& members) { return "{" + members + "}"; }

    // Keeps the patch text and does not compile, so a test sees the effects of the manifest alone.
    bool apply(const std::string& manifest) { return module->applyPatchAndManifest(module->getPatchText(), manifest, false); }

    GraphCore::Graph graph;
    std::shared_ptr<PdPatchProcessor> module;
};

using GraphCore::PinSide;

TEST_F(PdPatchModule, ANewModuleIsTheDefaultGain)
{
    EXPECT_EQ(module->getTitle(), "Pd Gain");
    EXPECT_EQ(module->getTypeName(), "PdPatchProcessor");
    EXPECT_EQ(module->getStatusText(), "Not compiled");
    EXPECT_EQ(module->getPatchText(), PdPatchProcessor::defaultPatchText);
    EXPECT_EQ(groupPins(PinSide::Input, "pd.audioInputs").size(), 1u);
    // The modulation groups are declared even when they hold no pins.
    EXPECT_EQ(groupPins(PinSide::Input, "pd.modInputs").size(), 0u);
    EXPECT_EQ(groupPins(PinSide::Output, "pd.audioOutputs").size(), 1u);
    EXPECT_EQ(groupPins(PinSide::Output, "pd.modOutputs").size(), 0u);
    EXPECT_EQ(groupPins(PinSide::Input, "builtin").size(), 1u);

    const auto* gain = parameter("gain");
    ASSERT_NE(gain, nullptr);
    EXPECT_FLOAT_EQ(gain->minimum, 0.0f);
    EXPECT_FLOAT_EQ(gain->maximum, 2.0f);
    EXPECT_FLOAT_EQ(gain->value, 1.0f);
    EXPECT_FALSE(gain->pinUuid.is_nil());
    ASSERT_EQ(module->parameterSections.size(), 1u);
    EXPECT_EQ(module->parameterSections[0].label, "Pd Parameters");

    // An empty name falls back to "PdPatch", and a manifest without a parameter list removes the
    // default "gain" together with its section.
    EXPECT_TRUE(apply(manifestWith(R"("name": "")")));
    EXPECT_EQ(module->getTitle(), "PdPatch");
    EXPECT_TRUE(module->parameterSections.empty()) << "no section without parameters";
    EXPECT_EQ(parameter("gain"), nullptr);
}

TEST_F(PdPatchModule, ApplyingKeepsValuesWritesTheCanonicalTextAndReportsItsState)
{
    // 1.5 is neither the default nor a limit, so finding it again shows that it was kept. It also
    // lies above the maximum of 1.2 used further down.
    module->parameters.find("gain")->setFloatValue(1.5f);
    const auto revision = module->getEditRevision();

    // The unusual spacing and the parameters placed before the name show that the stored text is
    // written anew from the manifest and is not the text as typed.
    const std::string typed = R"({ "parameters" : [ { "max": 2, "name": "gain" } ],   "name": "Loud" })";
    EXPECT_TRUE(module->applyPatchAndManifest("#N canvas 0 0 10 10 10;\n", typed, false));
    EXPECT_FLOAT_EQ(parameter("gain")->value, 1.5f);
    EXPECT_EQ(module->getManifestText(), Quillmere::PdHost::manifestToJsonText(module->getManifest()));
    EXPECT_EQ(module->getManifestText().find("{\"name\": \"Loud\", \"patch\""), 0u);
    EXPECT_EQ(module->getStatusText(), "Ready");
    EXPECT_EQ(module->getPatchText(), "#N canvas 0 0 10 10 10;\n");
    // One apply counts as one edit, even though it replaces both texts.
    EXPECT_EQ(module->getEditRevision(), revision + 1);

    EXPECT_TRUE(module->applyPatchAndManifest(module->getPatchText(),
                                              R"({"parameters": [{"name": "gain", "max": 1.2}]})", true));
    // The kept 1.5 no longer fits under the new maximum and is cut to 1.2; it does not go back to
    // a default.
    EXPECT_FLOAT_EQ(parameter("gain")->value, 1.2f);
    EXPECT_EQ(module->getStatusText(), "Compiling...");
    EXPECT_EQ(module->getEditRevision(), revision + 2);

    // A refused manifest changes nothing but the status.
    const auto text = module->getManifestText();
    const auto pins = module->inputPins.size();
    // The manifest is valid JSON but an array, not an object. The new patch text is dropped along
    // with it: both texts are taken together or neither is.
    EXPECT_FALSE(module->applyPatchAndManifest("other", "[]", true));
    EXPECT_EQ(module->getStatusText(), "Manifest is not valid JSON object.");
    EXPECT_EQ(module->getManifestText(), text);
    EXPECT_EQ(module->getPatchText(), "#N canvas 0 0 10 10 10;\n");
    EXPECT_EQ(module->inputPins.size(), pins);
    EXPECT_FLOAT_EQ(parameter("gain")->value, 1.2f);
    EXPECT_EQ(module->getEditRevision(), revision + 2);
}

TEST_F(PdPatchModule, ChannelCountsKeepTheFirstPinsAndTheirCables)
{
    auto out = Quillmere::Testing::addAudioOut(graph, 1);
    auto out2 = Quillmere::Testing::addAudioOut(graph, 2);
    // The module goes from one output to two, and each pin gets a cable of its own so that a lost
    // or swapped pin would show in the edges.
    ASSERT_TRUE(apply(manifestWith(R"("audioOutputs": 2)")));
    const auto before = groupPins(PinSide::Output, "pd.audioOutputs");
    ASSERT_EQ(before.size(), 2u);
    Quillmere::Testing::connect(graph, before[0], Quillmere::Testing::ioPin(*out));
    Quillmere::Testing::connect(graph, before[1], Quillmere::Testing::ioPin(*out2));

    KindRecorder recorder;
    graph.addListener(&recorder);
    EXPECT_TRUE(apply(manifestWith(R"("audioOutputs": 3)")));
    const auto grown = groupPins(PinSide::Output, "pd.audioOutputs");
    ASSERT_EQ(grown.size(), 3u);
    // New pins are added at the end, so the first two keep their ids and with them their cables.
    EXPECT_EQ(std::vector<uuids::uuid>(grown.begin(), grown.begin() + 2), before);
    EXPECT_EQ(graph.edges.size(), 2u);
    // A change of pins is announced as NodeAdded. Other changes may come with it here, so the test
    // only looks for its presence.
    EXPECT_NE(std::find(recorder.kinds.begin(), recorder.kinds.end(), GraphCore::GraphChange::NodeAdded),
              recorder.kinds.end());

    // The rebuilt chain carries the new pin's cable.
    auto out3 = Quillmere::Testing::addAudioOut(graph, 1);
    Quillmere::Testing::connect(graph, grown[2], Quillmere::Testing::ioPin(*out3));
    EXPECT_NE(Quillmere::Testing::compile(graph), nullptr);

    // Going back to two outputs removes the third pin and its cable, which takes the edges from
    // three to two.
    EXPECT_TRUE(apply(manifestWith(R"("audioOutputs": 2)")));
    EXPECT_EQ(groupPins(PinSide::Output, "pd.audioOutputs"), before);
    EXPECT_EQ(graph.edges.size(), 2u);
    // The return value tells whether any pin had to change, so a second call with the same
    // manifest gives false.
    EXPECT_FALSE(module->declareManifestPins()) << "nothing left to change";
    graph.removeListener(&recorder);
}

// New texts on the same pins are still new saved content: the graph hears of them as a value change (the
// processor then tells the host its state changed), without the structural change a pin edit brings.
TEST_F(PdPatchModule, AnApplyThatKeepsEveryPinIsAnnouncedAsAValueChange)
{
    KindRecorder recorder;
    graph.addListener(&recorder);
    EXPECT_TRUE(module->applyPatchAndManifest("#N canvas 0 0 20 20 10;\n", module->getManifestText(), false));
    // The whole list is compared, so a second announcement or an additional structural one would
    // fail as well.
    EXPECT_EQ(recorder.kinds, std::vector<int> { GraphCore::GraphChange::ParameterValue });

    recorder.kinds.clear();
    ASSERT_TRUE(apply(manifestWith(R"("audioOutputs": 2)")));
    EXPECT_EQ(recorder.kinds, std::vector<int> { GraphCore::GraphChange::NodeAdded });
    graph.removeListener(&recorder);
}

TEST_F(PdPatchModule, ParameterPinsFollowTheManifestByNameAndPlace)
{
    auto source = GraphCore::createProcessorByType(&graph, "KnobProcessor");
    ASSERT_NE(source, nullptr);
    graph.addNode(source);
    const auto knobOut = source->collectPinIdsOfKind(GraphCore::PinKindParameter).outputs.at(0);
    // The id is remembered before the rename, because the cable is attached to it and survives
    // only if the renamed parameter takes the same id over.
    const auto gainPin = parameter("gain")->pinUuid;
    Quillmere::Testing::connect(graph, knobOut, gainPin);
    // 0.25 differs from the default of 1, so it can be found after the rename only if it was
    // carried over.
    module->parameters.find("gain")->setFloatValue(0.25f);

    // Renamed at the same place: the pin, its cable and the value stay.
    const auto level = R"("parameters": [{"name": "level", "max": 2}])";
    EXPECT_TRUE(apply(manifestWith(level)));
    ASSERT_NE(parameter("level"), nullptr);
    EXPECT_EQ(parameter("gain"), nullptr);
    EXPECT_EQ(parameter("level")->pinUuid, gainPin);
    EXPECT_FLOAT_EQ(parameter("level")->value, 0.25f);
    // The old name must leave the order list too, or the parameter would appear twice.
    EXPECT_EQ(module->parameters.parameterOrder, std::vector<std::string> { "level" });
    EXPECT_EQ(graph.edges.size(), 1u);
    EXPECT_FALSE(module->declareManifestPins());

    // hasPin off removes the pin and its cable and keeps the value; on again adds a new pin.
    EXPECT_TRUE(apply(manifestWith(R"("parameters": [{"name": "level", "max": 2, "hasPin": false}])")));
    // A nil id marks a parameter without a pin. It can still be set, and so its value stays.
    EXPECT_TRUE(parameter("level")->pinUuid.is_nil());
    EXPECT_TRUE(graph.edges.empty());
    EXPECT_FLOAT_EQ(parameter("level")->value, 0.25f);
    EXPECT_TRUE(apply(manifestWith(level)));
    EXPECT_FALSE(parameter("level")->pinUuid.is_nil());

    // With the flag off a rename replaces the pin and starts at the default.
    module->preserveParameterPinsOnCompile = false;
    const auto levelPin = parameter("level")->pinUuid;
    EXPECT_TRUE(apply(manifestWith(R"("parameters": [{"name": "drive", "default": 0.5}])")));
    EXPECT_NE(parameter("drive")->pinUuid, levelPin);
    // The previous value was 0.25, so 0.5 can only come from the new manifest's default.
    EXPECT_FLOAT_EQ(parameter("drive")->value, 0.5f);
    EXPECT_EQ(module->inputPins.count(levelPin), 0u);
}

TEST_F(PdPatchModule, NamesFoundElsewhereOrTwiceAreNotTakenOver)
{
    // "a" has the first place and "b" the second. The next manifest moves "b" to the first place
    // and puts "c" where "b" was.
    ASSERT_TRUE(apply(manifestWith(R"("parameters": [{"name": "a"}, {"name": "b", "default": 0.5}])")));
    module->parameters.find("b")->setFloatValue(0.75f);
    const auto bPin = parameter("b")->pinUuid;
    ASSERT_TRUE(apply(manifestWith(R"("parameters": [{"name": "b"}, {"name": "c"}])")));
    EXPECT_EQ(parameter("a"), nullptr);
    // A match by name goes before a match by place, so "b" takes its pin and value along when it
    // moves.
    EXPECT_EQ(parameter("b")->pinUuid, bPin);
    EXPECT_FLOAT_EQ(parameter("b")->value, 0.75f);
    ASSERT_NE(parameter("c"), nullptr);
    // "c" stands at the old place of "b", but "b" is still in use under its own name. Nothing is
    // taken over, and "c" starts at 0 instead of 0.75.
    EXPECT_FLOAT_EQ(parameter("c")->value, 0.0f) << "c is new, not a's successor";
    EXPECT_EQ(module->pinnedParameterIds, (std::vector<std::string> { "b", "c" }));

    // A name used twice stays twice in the order list but stands for one parameter, with the
    // maximum of 3 and the missing pin of the second entry.
    ASSERT_TRUE(apply(manifestWith(R"("parameters": [{"name": "x", "max": 5}, {"name": "x", "max": 3, "hasPin": false}])")));
    EXPECT_EQ(module->parameters.parameterOrder, (std::vector<std::string> { "x", "x" }));
    EXPECT_FLOAT_EQ(parameter("x")->maximum, 3.0f) << "the later entry decides";
    EXPECT_TRUE(parameter("x")->pinUuid.is_nil());
}

TEST_F(PdPatchModule, ClonesCarryTextsManifestValuesAndMuteButNoInstance)
{
    ASSERT_TRUE(module->applyPatchAndManifest("#N canvas;\n", manifestWith(R"("name": "Twin", "audioInputs": 2,
        "parameters": [{"name": "depth", "max": 10}])"), true));
    // The value, the flag and the mute are all moved away from their defaults, so the copy can
    // match only if they were really carried over.
    module->parameters.find("depth")->setFloatValue(7.0f);
    module->preserveParameterPinsOnCompile = false;
    module->muted = true;

    KindRecorder recorder;
    graph.addListener(&recorder);
    auto copy = std::dynamic_pointer_cast<PdPatchProcessor>(module->clone());
    graph.removeListener(&recorder);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->uuid, module->uuid);
    EXPECT_NE(copy->name, module->name);
    EXPECT_EQ(copy->getPatchText(), "#N canvas;\n");
    EXPECT_EQ(copy->getManifestText(), module->getManifestText());
    EXPECT_EQ(copy->getManifest(), module->getManifest());
    EXPECT_FLOAT_EQ(copy->parameters.find("depth")->value, 7.0f);
    EXPECT_FALSE(copy->preserveParameterPinsOnCompile);
    EXPECT_TRUE(copy->muted);
    // The original was applied with a compile, yet the copy starts without one and has to compile
    // for itself.
    EXPECT_EQ(copy->getStatusText(), "Not compiled");
    EXPECT_EQ(copy->inputPins.size(), module->inputPins.size());
    // A clone is announced by a single NodeCloned. Setting up the copy's pins and values must not
    // add changes of its own.
    EXPECT_EQ(recorder.kinds, std::vector<int> { GraphCore::GraphChange::NodeCloned });
}

TEST_F(PdPatchModule, SavedStateHoldsBothTextsAndTheFlag)
{
    ASSERT_TRUE(module->applyPatchAndManifest("#N canvas 1;\n", manifestWith(R"("parameters": [{"name": "q"}])"), false));
    module->preserveParameterPinsOnCompile = false;
    // The module puts its data into a child of the given tree, so the name of the outer node does
    // not matter.
    juce::ValueTree state { "node" };
    module->saveExtraState(state);
    const auto child = state.getChildWithName("pdHostedState");
    ASSERT_TRUE(child.isValid());
    EXPECT_EQ(child.getProperty("patchText").toString(), "#N canvas 1;\n");
    EXPECT_EQ(child.getProperty("manifestText").toString().toStdString(), module->getManifestText());
    EXPECT_EQ(child.getProperty("preserveParameterPinsOnCompile"), juce::var(false));

    // This module is created for the graph but not added to it, so loading must work before a
    // module becomes a node.
    auto fresh = std::dynamic_pointer_cast<PdPatchProcessor>(GraphCore::createProcessorByType(&graph, "PdPatchProcessor"));
    fresh->loadExtraState(state);
    EXPECT_EQ(fresh->getManifest(), module->getManifest());
    EXPECT_NE(fresh->parameters.find("q"), nullptr);
    EXPECT_FALSE(fresh->preserveParameterPinsOnCompile);
    // Loading restores the texts and the pins but starts no compile, hence "Ready" and not
    // "Compiling...".
    EXPECT_EQ(fresh->getStatusText(), "Ready");

    // A state without the child resets the module to its defaults; nothing from the state loaded
    // before remains.
    fresh->loadExtraState(juce::ValueTree { "node" });
    EXPECT_EQ(fresh->getPatchText(), PdPatchProcessor::defaultPatchText);
    EXPECT_EQ(fresh->getManifestText(), Quillmere::PdHost::defaultManifestText());
    EXPECT_TRUE(fresh->preserveParameterPinsOnCompile);

    // A refused manifest in a saved state keeps the texts for the user to mend and the pins in force.
    juce::ValueTree broken { "node" };
    juce::ValueTree brokenChild { "pdHostedState" };
    brokenChild.setProperty("patchText", "#N x;\n", nullptr).setProperty("manifestText", "[1", nullptr);
    broken.appendChild(brokenChild, nullptr);
    fresh->loadExtraState(broken);
    EXPECT_EQ(fresh->getPatchText(), "#N x;\n");
    EXPECT_EQ(fresh->getManifestText(), "[1");
    EXPECT_EQ(fresh->getStatusText(), "Manifest is not valid JSON object.");
    // "gain" comes from the defaults restored by the previous load, since the refused text could
    // not declare any parameters of its own.
    EXPECT_NE(fresh->parameters.find("gain"), nullptr);
}

} // namespace
