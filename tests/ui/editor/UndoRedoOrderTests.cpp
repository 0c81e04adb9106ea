// Undo and redo across the window's two histories (values, and everything else), pressed as a user presses
// them: redo brings back the oldest step undone first, so a module added and then set comes back set and a
// cable comes back before the value typed after it; a value typed after a structure step was undone leaves
// nothing older to redo.

#include "EditorWindowTestSupport.h"

#include "processors/basic/GainProcessor.h"
#include "ui/inspector/InspectorPanel.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace Vostrelle::Quillmere::UI::Testing
{
namespace
{
using GraphCore::NodeProcessor;

class UndoRedoOrder;

// What a gain holds and runs with after a press, in dB; nothing once it is out of the patch.
struct Holds
{
    std::string module;
    std::optional<float> db;
};

// A press of Ctrl+Z or Ctrl+Y, and what the patch and the two descriptions say after it.
struct KeyStep
{
    char key;
    std::vector<Holds> modules;
    std::optional<bool> cabled; // the cable the case drew, where it drew one
    juce::String undo;
    juce::String redo;
};

struct OrderCase
{
    const char* name;
    // The modules the patch holds before the steps, as a loaded patch has them (no undo steps).
    std::function<void(UndoRedoOrder&)> patch;
    std::function<void(UndoRedoOrder&)> steps;
    std::vector<KeyStep> presses;
};

void PrintTo(const OrderCase& c, std::ostream* out) { *out << c.name; }

class UndoRedoOrder : public EditorWindowFixture, public ::testing::WithParamInterface<OrderCase>
{
public:
    // A module added as the add-module menu adds it.
    void add(const std::string& label, const std::string& type)
    {
        const auto module = addFromTheMenu(type, { 120.0f + 160.0f * static_cast<float>(labels.size()), 200.0f });
        ASSERT_NE(module, nullptr) << type;
        labels[label] = module->uuid;
        ASSERT_NE(find(label), nullptr) << label << " was not added";
    }

    // Typed into the window's inspector and entered with Return.
    void type(const std::string& label, float db)
    {
        auto* node = view().getNodeComponent(labels.at(label));
        ASSERT_NE(node, nullptr) << label;
        auto& inspector = *editor->getInspector();
        inspector.setNode(node);
        auto* row = inspector.findRow("gain");
        ASSERT_NE(row, nullptr);
        auto& field = row->valueLabel;
        field.showEditor();
        ASSERT_NE(field.getCurrentTextEditor(), nullptr);
        field.getCurrentTextEditor()->setText(juce::String(db), false);
        field.getCurrentTextEditor()->keyPressed(juce::KeyPress(juce::KeyPress::returnKey));
        ASSERT_TRUE(pumpMessagesUntil([&field] { return field.getCurrentTextEditor() == nullptr; }));
    }

    // Drawn from the first audio output of one module to the first audio input of the other.
    void cableAudio(const std::string& from, const std::string& to)
    {
        const auto source = find(from);
        const auto target = find(to);
        ASSERT_TRUE(source != nullptr && target != nullptr);
        drawCable(*source, source->collectPinIdsOfKind(GraphCore::PinKindAudio).outputs.at(0), *target,
                  target->collectPinIdsOfKind(GraphCore::PinKindAudio).inputs.at(0));
    }

    // Drawn from a knob module's output to a gain's value.
    void cableKnob(const std::string& knob, const std::string& to)
    {
        const auto source = find(knob);
        const auto target = find(to);
        ASSERT_TRUE(source != nullptr && target != nullptr);
        drawCable(*source, source->collectPinIdsOfKind(GraphCore::PinKindParameter).outputs.at(0), *target,
                  target->parameters.find("gain")->pinUuid);
    }

    // Selected and deleted with the Delete key.
    void remove(const std::string& label)
    {
        auto* node = view().getNodeComponent(labels.at(label));
        ASSERT_NE(node, nullptr);
        node->selected = true;
        view().keyPressed(juce::KeyPress(juce::KeyPress::deleteKey));
    }

    std::shared_ptr<NodeProcessor> find(const std::string& label)
    {
        const auto id = labels.find(label);
        if (id == labels.end())
            return nullptr;
        std::lock_guard lock(graph().mutex);
        const auto found = graph().nodes.find(id->second);
        return found != graph().nodes.end() ? found->second : nullptr;
    }

    bool cabled()
    {
        std::lock_guard lock(graph().mutex);
        for (const auto& [id, edge] : graph().edges)
            if (edge.sourcePin == drawn.first && edge.targetPin == drawn.second)
                return true;
        return false;
    }

    void expectAfter(const KeyStep& press, int number)
    {
        SCOPED_TRACE(testing::Message() << "after press " << number << " (Ctrl+" << press.key << ")");
        for (const auto& [label, db] : press.modules)
        {
            const auto module = find(label);
            EXPECT_EQ(module != nullptr, db.has_value()) << label << " in the patch";
            if (module == nullptr || ! db.has_value())
                continue;
            EXPECT_FLOAT_EQ(module->parameters.find("gain")->value.load(), *db) << label << " holds";
            EXPECT_FLOAT_EQ(dynamic_cast<Processors::GainProcessor&>(*module).gainDb.load(), *db) << label << " runs with";
        }
        if (press.cabled.has_value())
            EXPECT_EQ(cabled(), *press.cabled) << "the cable drawn";
        EXPECT_EQ(view().getUndoDescription(), press.undo);
        EXPECT_EQ(view().getRedoDescription(), press.redo);
    }

    using EditorWindowFixture::pressOnTheView;

private:
    void drawCable(NodeProcessor& source, const uuids::uuid& out, NodeProcessor& target, const uuids::uuid& in)
    {
        auto* from = view().findPinComponent(source.uuid, out);
        auto* to = view().findPinComponent(target.uuid, in);
        ASSERT_TRUE(from != nullptr && to != nullptr);
        view().connectPins(from, to);
        drawn = { out, in };
        ASSERT_TRUE(cabled()) << "the cable was not drawn";
    }

    std::map<std::string, uuids::uuid> labels;
    std::pair<uuids::uuid, uuids::uuid> drawn;
};

TEST_P(UndoRedoOrder, EachPressTakesBackOrBringsBackTheStepsInTheOrderTheyWereMade)
{
    openEditor();
    if (GetParam().patch)
        GetParam().patch(*this);
    forgetSteps();
    GetParam().steps(*this);
    if (HasFatalFailure())
        return;
    int number = 0;
    for (const auto& press : GetParam().presses)
    {
        pressOnTheView(press.key);
        expectAfter(press, ++number);
    }
}

const juce::String addModuleStep = "Add Module - Patch";
const juce::String addEdgeStep = "Add Edge - Patch";
const juce::String changeValueStep = "Change Parameter - Patch";

INSTANTIATE_TEST_SUITE_P(
    TwoHistories, UndoRedoOrder,
    ::testing::Values(
        // The value comes back on the module brought back, not before it on nothing; a third redo has nothing
        // left, and the next undo takes the typed value back.
        OrderCase { "GainAddedAndTyped", nullptr,
                    [](UndoRedoOrder& t) {
                        t.add("A", "GainProcessor");
                        t.type("A", -6.0f);
                    },
                    { { 'z', { { "A", 0.0f } }, {}, addModuleStep, changeValueStep },
                      { 'z', { { "A", {} } }, {}, "", addModuleStep },
                      { 'y', { { "A", 0.0f } }, {}, addModuleStep, changeValueStep },
                      { 'y', { { "A", -6.0f } }, {}, changeValueStep, "" },
                      { 'y', { { "A", -6.0f } }, {}, changeValueStep, "" },
                      { 'z', { { "A", 0.0f } }, {}, addModuleStep, changeValueStep } } },
        OrderCase { "AudioCableDrawnAndValueTyped",
                    [](UndoRedoOrder& t) {
                        t.add("A", "GainProcessor");
                        t.add("B", "GainProcessor");
                    },
                    [](UndoRedoOrder& t) {
                        t.cableAudio("A", "B");
                        t.type("B", -6.0f);
                    },
                    { { 'z', { { "A", 0.0f }, { "B", 0.0f } }, true, addEdgeStep, changeValueStep },
                      { 'z', { { "A", 0.0f }, { "B", 0.0f } }, false, "", addEdgeStep },
                      { 'y', { { "A", 0.0f }, { "B", 0.0f } }, true, addEdgeStep, changeValueStep },
                      { 'y', { { "A", 0.0f }, { "B", -6.0f } }, true, changeValueStep, "" } } },
        // The knob drives A already; once it drives B too, a value typed into B moves A with it.
        OrderCase { "KnobCableDrawnAndValueTyped",
                    [](UndoRedoOrder& t) {
                        t.add("A", "GainProcessor");
                        t.add("B", "GainProcessor");
                        t.add("Knob", "KnobProcessor");
                        t.cableKnob("Knob", "A");
                    },
                    [](UndoRedoOrder& t) {
                        t.cableKnob("Knob", "B");
                        t.type("B", -6.0f);
                    },
                    { { 'z', { { "A", 0.0f }, { "B", 0.0f } }, true, addEdgeStep, changeValueStep },
                      { 'z', { { "A", 0.0f }, { "B", 0.0f } }, false, "", addEdgeStep },
                      { 'y', { { "A", 0.0f }, { "B", 0.0f } }, true, addEdgeStep, changeValueStep },
                      { 'y', { { "A", -6.0f }, { "B", -6.0f } }, true, changeValueStep, "" } } },
        // The delete taken back before the value was typed stays taken back.
        OrderCase { "ValueTypedAfterAnUndoneDelete",
                    [](UndoRedoOrder& t) { t.add("A", "GainProcessor"); },
                    [](UndoRedoOrder& t) {
                        t.remove("A");
                        t.pressOnTheView('z');
                        t.type("A", -6.0f);
                    },
                    { { 'z', { { "A", 0.0f } }, {}, "", changeValueStep },
                      { 'y', { { "A", -6.0f } }, {}, changeValueStep, "" },
                      { 'y', { { "A", -6.0f } }, {}, changeValueStep, "" },
                      { 'z', { { "A", 0.0f } }, {}, "", changeValueStep } } },
        OrderCase { "ValueStepsAlone",
                    [](UndoRedoOrder& t) { t.add("A", "GainProcessor"); },
                    [](UndoRedoOrder& t) {
                        t.type("A", -6.0f);
                        t.type("A", -12.0f);
                    },
                    { { 'z', { { "A", -6.0f } }, {}, changeValueStep, changeValueStep },
                      { 'z', { { "A", 0.0f } }, {}, "", changeValueStep },
                      { 'y', { { "A", -6.0f } }, {}, changeValueStep, changeValueStep },
                      { 'y', { { "A", -12.0f } }, {}, changeValueStep, "" } } },
        OrderCase { "StructureStepsAlone", nullptr,
                    [](UndoRedoOrder& t) {
                        t.add("A", "GainProcessor");
                        t.add("B", "GainProcessor");
                    },
                    { { 'z', { { "A", 0.0f }, { "B", {} } }, {}, addModuleStep, addModuleStep },
                      { 'z', { { "A", {} }, { "B", {} } }, {}, "", addModuleStep },
                      { 'y', { { "A", 0.0f }, { "B", {} } }, {}, addModuleStep, addModuleStep },
                      { 'y', { { "A", 0.0f }, { "B", 0.0f } }, {}, addModuleStep, "" } } }),
    [](const ::testing::TestParamInfo<OrderCase>& info) { return std::string(info.param.name); });

} // namespace
} // namespace Vostrelle::Quillmere::UI::Testing
