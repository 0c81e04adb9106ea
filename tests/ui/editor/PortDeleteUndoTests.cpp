// A submodule's port deleted inside it in the window, undone and redone: the delete takes the submodule's pin
// for the port and the cables on it in the level above; its undo gives back that very pin (the same uuid) with
// the same cables, its redo takes them again, and the next patch file and what plays follow.

#include "KnobPatchFixture.h"

#include "processors/basic/SubmodulePortProcessor.h"
#include "processors/basic/SubmoduleProcessor.h"
#include "ui/graphview/NodeComponent.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace Vostrelle::Quillmere::UI::Testing
{
namespace
{
using GraphCore::Graph;
using Processors::SubmoduleProcessor;

// "Knob/0 -> Sub/paramIn:Level": every cable of a level by the names of its modules and the ids (else the
// places) of its pins, so that a level made anew by a load compares with the one saved.
std::multiset<std::string> cablesOf(Graph& level)
{
    std::lock_guard lock(level.mutex);
    const auto end = [&level](const uuids::uuid& node, const uuids::uuid& pin) {
        const auto module = level.nodes.find(node);
        const auto found = level.pins.find(pin);
        std::string text = module != level.nodes.end() ? module->second->name : std::string("?");
        text += "/";
        if (found != level.pins.end())
            text += found->second.id.empty() ? std::to_string(found->second.sequence) : found->second.id;
        return text;
    };
    std::multiset<std::string> cables;
    for (const auto& [id, edge] : level.edges)
        cables.insert(end(edge.sourceNode, edge.sourcePin) + " -> " + end(edge.targetNode, edge.targetPin));
    return cables;
}

// A submodule's pin and the cables on it in the level above, by uuid.
struct OuterPin
{
    uuids::uuid pin;
    std::set<uuids::uuid> cables;

    friend bool operator==(const OuterPin&, const OuterPin&) = default;
};

struct PortDeleteCase
{
    const char* name;
    // The boxes selected inside the submodule and deleted with the Delete key.
    std::vector<std::string> deleted;
    // The submodule's pins the ports take away.
    std::vector<std::string> pins;
    // After the undo: redone and undone once more.
    bool redoneAndUndoneAgain;
    // Deleted with the node menu's "Delete", which the canvas's node menu queues, instead of the Delete key.
    bool fromTheNodeMenu = false;
};

void PrintTo(const PortDeleteCase& c, std::ostream* out) { *out << c.name; }

class PortDeleteUndo : public KnobPatchFixture, public ::testing::WithParamInterface<PortDeleteCase>
{
public:
    std::shared_ptr<SubmoduleProcessor> sub() { return std::dynamic_pointer_cast<SubmoduleProcessor>(named("Sub")); }

    std::shared_ptr<GraphCore::NodeProcessor> inside(const std::string& name)
    {
        for (const auto& [id, module] : sub()->nestedGraph.nodes)
            if (module != nullptr && module->name == name)
                return module;
        return nullptr;
    }

    // The submodule's pin of this id ("audioIn:In") and the cables on it; a nil pin when it has none.
    OuterPin outerPin(const std::string& id)
    {
        OuterPin found;
        const auto submodule = sub();
        for (const auto* pins : { &submodule->inputPins, &submodule->outputPins })
            for (const auto& [uuid, pin] : *pins)
                if (pin.id == id)
                    found.pin = uuid;
        std::lock_guard lock(graph().mutex);
        for (const auto& [edgeId, edge] : graph().edges)
            if (! found.pin.is_nil() && (edge.sourcePin == found.pin || edge.targetPin == found.pin))
                found.cables.insert(edgeId);
        return found;
    }

    std::map<std::string, OuterPin> outerPins(const std::vector<std::string>& ids)
    {
        std::map<std::string, OuterPin> pins;
        for (const auto& id : ids)
            pins[id] = outerPin(id);
        return pins;
    }

    // Channel 1 through the submodule, whose nested gain is at -6 dB.
    bool playsTheNestedGain()
    {
        const float expected = std::pow(10.0f, -6.0f / 20.0f);
        return renderUntil([&](const auto& block) {
            return std::abs(block.getSample(0, block.getNumSamples() - 1) / 0.5f - expected) < expected * 1e-3f;
        });
    }

    // Sub on channel 1 with every kind of port cabled inside and out: audio "In" and "Out" around the gain
    // "Nested", the value input "Level" that the knob "Knob" outside feeds into Nested's gain, and the value
    // output "Sent" that the knob "Inner" inside feeds into the gain "After" outside. The window shows Sub,
    // entered as a double-click enters it, with no step to undo.
    void patchEntered()
    {
        uuids::uuid levelPin;
        submoduleWithValueInput(-6.0f, levelPin);
        ASSERT_FALSE(HasFatalFailure());
        auto& inner = sub()->nestedGraph;
        const std::pair<const char*, const char*> added[] { { "KnobProcessor", "Inner" },
                                                            { "SubmoduleParameterOutputProcessor", "Sent" } };
        for (const auto& [type, name] : added)
        {
            auto module = GraphCore::createProcessorByType(&inner, type);
            module->name = name;
            inner.addNode(module);
        }
        ASSERT_TRUE(inner.connect(inside("Inner")->collectPinIdsOfKind(GraphCore::PinKindParameter).outputs.at(0),
                                  Processors::asSubmodulePort(inside("Sent").get())->innerPin())
                        .has_value());
        // Node boxes for the window, as a loaded patch has.
        for (const auto& [id, module] : inner.nodes)
        {
            auto state = std::make_unique<GraphCore::NodeEditorState>();
            state->node = module;
            sub()->nodeEditorStates[id] = std::move(state);
        }
        add("KnobProcessor", "Knob");
        add("GainProcessor", "After");
        ASSERT_TRUE(graph().connect(knob()->outputPin->uuid, levelPin).has_value());
        ASSERT_TRUE(graph().connect(outerPin("paramOut:Sent").pin, named("After")->parameters.find("gain")->pinUuid).has_value());

        openEditor();
        view().setFrontPanelViewMode(EditorViewMode::EditGraph);
        view().openSubmoduleEditor(*sub());
        settle();
        ASSERT_EQ(view().getGraph(), &sub()->nestedGraph);
        forgetSteps();
        ASSERT_TRUE(playsSettled());
    }

    void selectAndDelete(const std::vector<std::string>& names, bool fromTheNodeMenu)
    {
        for (const auto& name : names)
        {
            auto* box = view().getNodeComponent(inside(name)->uuid);
            ASSERT_NE(box, nullptr) << name;
            box->selected = true;
        }
        if (fromTheNodeMenu)
            ASSERT_TRUE(view().performGraphAction(GraphViewComponent::deleteAction, {}));
        else
            view().keyPressed(juce::KeyPress(juce::KeyPress::deleteKey));
    }
};

const PortDeleteCase portDeleteCases[] {
    { "AudioInputPort", { "In" }, { "audioIn:In" }, true },
    { "AudioOutputPort", { "Out" }, { "audioOut:Out" }, true },
    { "ValueInputPort", { "Level" }, { "paramIn:Level" }, true },
    { "ValueOutputPort", { "Sent" }, { "paramOut:Sent" }, true },
    { "PortsAndAModule", { "Level", "Nested", "Out" }, { "paramIn:Level", "audioOut:Out" }, false },
    { "PortsFromTheNodeMenu", { "In", "Sent" }, { "audioIn:In", "paramOut:Sent" }, true, true },
};

} // namespace

TEST_P(PortDeleteUndo, AnUndoGivesThePortBackItsOuterPinWithTheCablesOutsideAndARedoTakesThemAgain)
{
    const auto& c = GetParam();
    processor->prepareToPlay(48000.0, 64);
    patchEntered();
    if (HasFatalFailure())
        return;
    const auto pins = outerPins(c.pins);
    for (const auto& [id, pin] : pins)
        ASSERT_FALSE(pin.cables.empty()) << id << " has cables outside";
    const auto outside = cablesOf(graph());
    const auto within = cablesOf(sub()->nestedGraph);

    const auto expectAsBefore = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_EQ(outerPins(c.pins), pins) << "the same pins, with the same cables outside";
        EXPECT_EQ(cablesOf(graph()), outside);
        EXPECT_EQ(cablesOf(sub()->nestedGraph), within);
    };
    const auto expectTaken = [&](const char* when) {
        SCOPED_TRACE(when);
        for (const auto& id : c.pins)
            EXPECT_TRUE(outerPin(id).pin.is_nil()) << id;
        std::size_t cablesLeft = outside.size();
        for (const auto& [id, pin] : pins)
            cablesLeft -= pin.cables.size();
        EXPECT_EQ(cablesOf(graph()).size(), cablesLeft);
    };

    selectAndDelete(c.deleted, c.fromTheNodeMenu);
    expectTaken("deleted");
    pressOnTheView('z');
    expectAsBefore("undone");
    if (c.redoneAndUndoneAgain)
    {
        pressOnTheView('y');
        expectTaken("redone");
        pressOnTheView('z');
        expectAsBefore("undone again");
    }
    ASSERT_TRUE(playsSettled());
    EXPECT_TRUE(playsTheNestedGain()) << "channel 1 plays through the submodule";

    patchFileSavedAndLoaded();
    ASSERT_NE(sub(), nullptr);
    EXPECT_EQ(cablesOf(graph()), outside) << "the next patch file";
    EXPECT_EQ(cablesOf(sub()->nestedGraph), within) << "the next patch file";
}

INSTANTIATE_TEST_SUITE_P(Cases, PortDeleteUndo, ::testing::ValuesIn(portDeleteCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Beside them: a port added inside and a port renamed change no other pin of the submodule, nor its cables.
TEST_F(PortDeleteUndo, APortAddedUndoneAndRedoneOrRenamedLeavesTheOtherPinsAndTheirCables)
{
    processor->prepareToPlay(48000.0, 64);
    patchEntered();
    if (HasFatalFailure())
        return;
    const std::vector<std::string> ids { "audioIn:In", "audioOut:Out", "paramIn:Level", "paramOut:Sent" };
    const auto pins = outerPins(ids);
    const auto outside = cablesOf(graph());

    ASSERT_NE(addFromTheMenu("SubmoduleAudioInputProcessor", { 400.0f, 300.0f }, "Added"), nullptr);
    EXPECT_FALSE(outerPin("audioIn:Added").pin.is_nil());
    pressOnTheView('z');
    EXPECT_TRUE(outerPin("audioIn:Added").pin.is_nil());
    pressOnTheView('y');
    EXPECT_FALSE(outerPin("audioIn:Added").pin.is_nil());
    EXPECT_EQ(outerPins(ids), pins);
    EXPECT_EQ(cablesOf(graph()), outside);

    const auto levelPin = outerPin("paramIn:Level");
    ASSERT_TRUE(view().renameNode(*inside("Level"), "Amount"));
    EXPECT_EQ(outerPin("paramIn:Amount"), levelPin) << "renamed in place, with its cables";
}

} // namespace Vostrelle::Quillmere::UI::Testing
