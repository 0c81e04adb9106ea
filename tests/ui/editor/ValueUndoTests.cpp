// The value history against what an edit does beyond the value it names: the values a module cuts in answer to
// a value edit come back with its undo, wherever the gesture started, and nothing else does (what a copy moved
// while it was made, a change that made no step, another gesture on the same value, a value a cable drives);
// an edit of a module's table of parameters (a family slot, a Pure Data compile) empties the history, so that
// no older step lands on a parameter that now holds another member's value.

#include "EditorWindowTestSupport.h"
#include "support/BoundedValueCases.h"

#include "graphcore/PinFamilySlots.h"
#include "processors/control/MacroKnobProcessor.h"
#include "ui/canvas/ImGuiGraphCanvasComponent.h"
#include "ui/editors/PdPatchEditor.h"
#include "ui/inspector/InspectorPanel.h"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace Vostrelle::Quillmere::UI::Testing
{
namespace
{
using GraphCore::NodeProcessor;

std::map<std::string, float> valuesOf(NodeProcessor& module, const std::vector<std::string>& ids)
{
    std::map<std::string, float> values;
    for (const auto& id : ids)
        if (const auto* parameter = module.parameters.find(id))
            values[id] = parameter->value;
    return values;
}

template <typename Wanted>
Wanted* findDescendant(juce::Component& root)
{
    if (auto* found = dynamic_cast<Wanted*>(&root))
        return found;
    for (auto* child : root.getChildren())
        if (auto* found = findDescendant<Wanted>(*child))
            return found;
    return nullptr;
}

// Where a user's gesture on a value starts.
enum class GestureStart
{
    knobPanel,
    inspector,
    canvasInspector
};

const char* const gestureStartNames[] = { "KnobPanel", "Inspector", "CanvasInspector" };

// A window showing the modules the test adds before it opens, each in a node box as a loaded patch has them.
class ValueHistoryFixture : public EditorWindowFixture
{
protected:
    std::shared_ptr<NodeProcessor> addModule(const std::string& type)
    {
        auto module = GraphCore::createProcessorByType(&graph(), type);
        EXPECT_NE(module, nullptr) << type;
        if (module == nullptr)
            return nullptr;
        graph().addNode(module);
        auto state = std::make_unique<GraphCore::NodeEditorState>();
        state->node = module;
        processor->getNodeEditorStates()[module->uuid] = std::move(state);
        return module;
    }

    NodeComponent& nodeOf(const NodeProcessor& module)
    {
        auto* node = view().getNodeComponent(module.uuid);
        EXPECT_NE(node, nullptr);
        return *node;
    }

    // As a knob commits: the value set live with the user's source within the knob's gesture, then one step
    // from its first value.
    void turnKnob(NodeProcessor& module, const std::string& id, float value)
    {
        auto* parameter = module.parameters.find(id);
        ASSERT_NE(parameter, nullptr) << id;
        const auto before = parameterValueToVar(parameter);
        const auto gesture = GraphCore::newValueGesture();
        {
            const GraphCore::ValueGestureScope turning(module, gesture);
            module.setParameterFloat(parameter, value, GraphCore::ParameterChangeUser);
        }
        view().commitParameterChange(&module, id, before, parameterValueToVar(parameter), false, gesture);
    }

    // One gesture that ends at `value`, from the place named; the canvas's inspector needs the canvas shown.
    void editFrom(GestureStart start, NodeProcessor& module, const std::string& id, float value)
    {
        auto* parameter = module.parameters.find(id);
        ASSERT_NE(parameter, nullptr) << id;
        switch (start)
        {
            case GestureStart::knobPanel: turnKnob(module, id, value); break;
            case GestureStart::inspector:
            {
                auto& inspector = *editor->getInspector();
                inspector.setNode(&nodeOf(module));
                inspector.beginParameterGesture(id);
                inspector.commitParameterValue(id, value);
                break;
            }
            case GestureStart::canvasInspector:
            {
                // A slider dragged through a value between, then let go: the first set opens the gesture.
                ASSERT_NE(view().getGpuCanvas(), nullptr);
                auto& canvas = *view().getGpuCanvas();
                const float between = 0.5f * (parameter->value + value);
                canvas.applyInspectorFloatSliderEdit(&nodeOf(module), id, *parameter, between, false);
                canvas.applyInspectorFloatSliderEdit(&nodeOf(module), id, *parameter, value, true);
                break;
            }
        }
    }

    Plugin::UndoHistory& valueUndo() { return processor->getParameterUndoManager(); }
};

// ---- what a narrowed range cut ------------------------------------------------------------------------------

struct NarrowingCase
{
    Vostrelle::Testing::BoundedValueCase module;
    GestureStart start;
};

void PrintTo(const NarrowingCase& c, std::ostream* out) { *out << c.module.type << "/" << static_cast<int>(c.start); }

// The value of a bounding parameter that leaves every value the case stores beyond the narrowed range.
std::pair<std::string, float> narrowingOf(const std::string& type)
{
    if (type == "MultiOutputScaler")
        return { "inmax", 100.0f };
    if (type == "MultiOutputRangeMapper")
        return { "inmax", -4.0f };
    if (type == "LoopSamplerProcessor")
        return { "maxcapture", 5000.0f };
    if (type == "ReverbProcessor")
        return { "maxdelay", 100.0f };
    return { "maxdelay", 1000.0f };
}

std::vector<NarrowingCase> narrowingCases()
{
    std::vector<NarrowingCase> cases;
    for (const auto start : { GestureStart::knobPanel, GestureStart::inspector, GestureStart::canvasInspector })
        for (const auto& module : Vostrelle::Testing::boundedValueCases())
            cases.push_back({ module, start });
    return cases;
}

class UndoOfANarrowedRange : public ValueHistoryFixture, public ::testing::WithParamInterface<NarrowingCase>
{
protected:
    void SetUp() override
    {
        ValueHistoryFixture::SetUp();
        module = addModule(GetParam().module.type);
        ASSERT_NE(module, nullptr);
        openEditor();
        if (GetParam().start == GestureStart::canvasInspector)
        {
            view().setUseGpuGraphRenderer(true);
            ASSERT_NE(view().getGpuCanvas(), nullptr);
        }
        // The values as a loaded patch holds them: the user's earlier edits left no step.
        Vostrelle::Testing::setOneAtATime(*module, GetParam().module);
        valueUndo().clearUndoHistory();
        ASSERT_TRUE(Vostrelle::Testing::holdsStoredValues(*module, GetParam().module));
    }

    // One gesture that ends at `value`, from the place the case names.
    void narrow(const std::string& id, float value) { editFrom(GetParam().start, *module, id, value); }

    std::shared_ptr<NodeProcessor> module;
};

TEST_P(UndoOfANarrowedRange, GivesBackWhatTheNarrowingCutAndARedoCutsItAgain)
{
    const auto& stored = GetParam().module;
    const auto ids = Vostrelle::Testing::storedIds(*module, stored);
    const auto whole = valuesOf(*module, ids);
    const auto [boundId, narrowed] = narrowingOf(stored.type);

    narrow(boundId, narrowed);
    const auto cut = valuesOf(*module, ids);
    for (const auto& setting : stored.bounded)
        for (const auto& value : Vostrelle::Testing::parametersOf(*module, setting))
            ASSERT_NE(cut.at(value.id), whole.at(value.id)) << "\"" << value.id << "\" was not cut";
    ASSERT_EQ(view().getUndoDescription(), "Change Parameter - Patch") << "one step, named for the value edited";

    view().onUndo();
    EXPECT_EQ(valuesOf(*module, ids), whole) << "undone";
    view().onRedo();
    EXPECT_EQ(valuesOf(*module, ids), cut) << "redone";
    view().onUndo();
    EXPECT_EQ(valuesOf(*module, ids), whole) << "undone again";
    EXPECT_FALSE(valueUndo().canUndo()) << "the gesture made one step";
}

std::string narrowingCaseName(const ::testing::TestParamInfo<NarrowingCase>& info)
{
    return info.param.module.type + "_" + gestureStartNames[static_cast<int>(info.param.start)];
}

INSTANTIATE_TEST_SUITE_P(EveryModuleWhoseRangeFollowsAValue, UndoOfANarrowedRange, ::testing::ValuesIn(narrowingCases()),
                         narrowingCaseName);

// Each module keeps its own account: a cut on another module is not the step's.
TEST_F(ValueHistoryFixture, AStepHoldsWhatItsOwnModuleCutAndNothingOfAnother)
{
    auto delay = addModule("DelayProcessor");
    auto other = addModule("DelayProcessor");
    openEditor();
    for (auto* module : { delay.get(), other.get() })
    {
        module->setParameterFloat(module->parameters.find("maxdelay"), 2000.0f, GraphCore::ParameterChangeUser);
        module->setParameterFloat(module->parameters.find("delayamt"), 1500.0f, GraphCore::ParameterChangeUser);
    }
    valueUndo().clearUndoHistory();

    other->setParameterFloat(other->parameters.find("maxdelay"), 500.0f, GraphCore::ParameterChangeUser);
    turnKnob(*delay, "maxdelay", 500.0f);
    ASSERT_FLOAT_EQ(delay->parameters.find("delayamt")->value, 500.0f);

    view().onUndo();
    EXPECT_FLOAT_EQ(delay->parameters.find("maxdelay")->value, 2000.0f);
    EXPECT_FLOAT_EQ(delay->parameters.find("delayamt")->value, 1500.0f) << "what the lowering cut comes back";
    EXPECT_FLOAT_EQ(other->parameters.find("delayamt")->value, 500.0f) << "the other module's cut is not the step's";
    EXPECT_FALSE(valueUndo().canUndo());
}

// ---- what a step holds is its own gesture's ------------------------------------------------------------------

enum class CopyMade
{
    cloneKey,
    copyAndPasteKeys
};

struct CopyCase
{
    std::string type;
    CopyMade copy;
    GestureStart start;
};

void PrintTo(const CopyCase& c, std::ostream* out) { *out << c.type << "/" << static_cast<int>(c.copy) << "/" << static_cast<int>(c.start); }

// A module whose "in" its own handler lifts to a raised "inmin", copied as the user copies it: what the copy's
// handlers moved while it was made is no gesture's.
class EditOfACopy : public ValueHistoryFixture, public ::testing::WithParamInterface<CopyCase>
{
protected:
    std::shared_ptr<NodeProcessor> copyOf(const NodeProcessor& original)
    {
        {
            const juce::ScopedLock lock(view().getViewLock());
            for (const auto& [id, node] : view().getNodeComponents())
                node->selected = node->node.get() == &original;
            for (const auto& [id, edge] : view().getEdgeComponents())
                edge->selected = false;
        }
        view().notifySelectedNode();
        const auto command = [](char key) { return juce::KeyPress(key, juce::ModifierKeys::commandModifier, 0); };
        if (GetParam().copy == CopyMade::cloneKey)
        {
            view().keyPressed(command('d'));
        }
        else
        {
            view().keyPressed(command('c'));
            view().keyPressed(command('v'));
        }
        settle();
        const std::lock_guard lock(graph().mutex);
        for (const auto& [id, module] : graph().nodes)
            if (module != nullptr && module.get() != &original && module->getTypeName() == original.getTypeName())
                return module;
        return nullptr;
    }
};

TEST_P(EditOfACopy, MovesOnlyWhatItsOwnGestureMoved)
{
    auto original = addModule(GetParam().type);
    ASSERT_NE(original, nullptr);
    openEditor();
    if (GetParam().start == GestureStart::canvasInspector)
        view().setUseGpuGraphRenderer(true);
    turnKnob(*original, "inmin", 0.3f);
    turnKnob(*original, "in", 0.6f);

    const auto copy = copyOf(*original);
    ASSERT_NE(copy, nullptr) << "copied";
    ASSERT_FLOAT_EQ(copy->parameters.find("inmin")->value, 0.3f);
    ASSERT_FLOAT_EQ(copy->parameters.find("in")->value, 0.6f);

    editFrom(GetParam().start, *copy, "inmin", 0.2f);
    EXPECT_FLOAT_EQ(copy->parameters.find("inmin")->value, 0.2f);
    EXPECT_FLOAT_EQ(copy->parameters.find("in")->value, 0.6f) << "the user's value stays";

    view().onUndo();
    EXPECT_FLOAT_EQ(copy->parameters.find("inmin")->value, 0.3f) << "undone";
    EXPECT_FLOAT_EQ(copy->parameters.find("in")->value, 0.6f) << "the undo leaves the user's value";
}

std::vector<CopyCase> copyCases()
{
    std::vector<CopyCase> cases;
    for (const auto* type : { "MultiOutputScaler", "MultiOutputRangeMapper" })
        for (const auto copy : { CopyMade::cloneKey, CopyMade::copyAndPasteKeys })
            for (const auto start : { GestureStart::knobPanel, GestureStart::inspector, GestureStart::canvasInspector })
                cases.push_back({ type, copy, start });
    return cases;
}

INSTANTIATE_TEST_SUITE_P(ClonedOrPasted, EditOfACopy, ::testing::ValuesIn(copyCases()),
                         [](const ::testing::TestParamInfo<CopyCase>& info) {
                             return info.param.type + (info.param.copy == CopyMade::cloneKey ? "_CtrlD_" : "_CtrlCCtrlV_")
                                    + gestureStartNames[static_cast<int>(info.param.start)];
                         });

// The window's inspector with no window to record a step in sets the value and makes no step: what the module
// moved in answer is left to no later gesture.
TEST_F(ValueHistoryFixture, AChangeThatMakesNoStepLeavesNothingForALaterStep)
{
    auto scaler = addModule("MultiOutputScaler");
    openEditor();
    InspectorPanel detached(view().getTheme());
    detached.setNode(&nodeOf(*scaler));
    detached.beginParameterGesture("inmin");
    detached.commitParameterValue("inmin", 0.3);
    ASSERT_FLOAT_EQ(scaler->parameters.find("in")->value, 0.3f) << "lifted by the raised minimum";
    detached.beginParameterGesture("in");
    detached.commitParameterValue("in", 0.6);
    ASSERT_FLOAT_EQ(scaler->parameters.find("in")->value, 0.6f);
    ASSERT_FALSE(valueUndo().canUndo()) << "no step";

    turnKnob(*scaler, "inmin", 0.2f);
    EXPECT_FLOAT_EQ(scaler->parameters.find("in")->value, 0.6f);
    view().onUndo();
    EXPECT_FLOAT_EQ(scaler->parameters.find("inmin")->value, 0.3f);
    EXPECT_FLOAT_EQ(scaler->parameters.find("in")->value, 0.6f) << "the step held nothing of the change before it";
}

// The canvas's inspector drags "inmax" down while the window's inspector lowers it too, then the drag ends:
// each step gives back the "in" its own gesture cut.
TEST_F(ValueHistoryFixture, TwoGesturesOnOneValueThatOverlapEachHoldTheirOwnMoves)
{
    auto scaler = addModule("MultiOutputScaler");
    openEditor();
    view().setUseGpuGraphRenderer(true);
    ASSERT_NE(view().getGpuCanvas(), nullptr);
    turnKnob(*scaler, "inmax", 10.0f);
    turnKnob(*scaler, "in", 8.0f);
    auto& canvas = *view().getGpuCanvas();
    auto& inmax = *scaler->parameters.find("inmax");
    const auto in = [&scaler] { return scaler->parameters.find("in")->value.load(); };

    canvas.applyInspectorFloatSliderEdit(&nodeOf(*scaler), "inmax", inmax, 6.0f, false);
    ASSERT_FLOAT_EQ(in(), 6.0f);
    editFrom(GestureStart::inspector, *scaler, "inmax", 4.0f);
    ASSERT_FLOAT_EQ(in(), 4.0f);
    canvas.applyInspectorFloatSliderEdit(&nodeOf(*scaler), "inmax", inmax, 2.0f, true);
    ASSERT_FLOAT_EQ(in(), 2.0f);

    view().onUndo();
    EXPECT_FLOAT_EQ(inmax.value, 10.0f);
    EXPECT_FLOAT_EQ(in(), 8.0f) << "the drag's step gives back what the drag cut";
    view().onUndo();
    EXPECT_FLOAT_EQ(inmax.value, 6.0f);
    EXPECT_FLOAT_EQ(in(), 6.0f) << "the inspector's step gives back only what its own edit cut";
}

// A delay whose "delayamt" a macro knob drives along a cable: lowering "maxdelay" cuts it, but the step leaves
// it to the cable, and the knob keeps its own value through the undo.
TEST_F(ValueHistoryFixture, AValueACableDrivesIsNoPartOfAStep)
{
    auto delay = addModule("DelayProcessor");
    auto knob = addModule(Processors::macroKnobProcessorTypeId);
    ASSERT_NE(knob, nullptr);
    const auto* driven = delay->parameters.find("delayamt");
    ASSERT_TRUE(graph().connect(knob->outputPins.begin()->second.uuid, driven->pinUuid).has_value());
    openEditor();
    turnKnob(*knob, "max", 5000.0f);
    turnKnob(*delay, "maxdelay", 2000.0f);
    // As the cable delivers it.
    delay->setParameterFloat(delay->parameters.find("delayamt"), 1500.0f, GraphCore::ParameterChangeDriven);

    turnKnob(*delay, "maxdelay", 500.0f);
    ASSERT_FLOAT_EQ(driven->value, 500.0f) << "cut";
    const float knobValue = knob->parameters.find("value")->value;
    view().onUndo();
    EXPECT_FLOAT_EQ(delay->parameters.find("maxdelay")->value, 2000.0f);
    EXPECT_FLOAT_EQ(driven->value, 500.0f) << "left to the cable";
    EXPECT_FLOAT_EQ(knob->parameters.find("value")->value, knobValue) << "the knob took no value from the step";
}

// A macro follows a user's edit of the value it drives, and so its undo and redo: a compile afterwards, which
// hands the macro's output to the value again, leaves what the undo or the redo left. The filter answers its
// values as a batch, never through the single-value notice that told the macro before.
TEST_F(ValueHistoryFixture, AnUndoneEditOfAValueAMacroDrivesStaysUndoneAfterARecompile)
{
    processor->prepareToPlay(48000.0, 64);
    auto filter = addModule("FilterProcessor");
    ASSERT_NE(filter, nullptr);
    ASSERT_TRUE(Tests::insertModulesOnFirstChannel(graph(), { filter }));
    auto macro = addModule(Processors::macroKnobProcessorTypeId);
    ASSERT_NE(macro, nullptr);
    auto* freq = filter->parameters.find("freq");
    auto* macroValue = macro->parameters.find("value");
    ASSERT_TRUE(graph().connect(macro->outputPins.begin()->second.uuid, freq->pinUuid).has_value());
    openEditor();
    turnKnob(*macro, "max", 20000.0f);
    turnKnob(*macro, "value", 2000.0f);
    ASSERT_TRUE(renderUntil([&](const auto&) { return freq->value == 2000.0f; }));

    editFrom(GestureStart::inspector, *filter, "freq", 1000.0f);
    ASSERT_FLOAT_EQ(freq->value, 1000.0f);
    ASSERT_FLOAT_EQ(macroValue->value, 1000.0f) << "the macro follows the edit";

    // An edit elsewhere that compiles the patch anew: the new control runtime starts from the macro's value.
    auto& worker = processor->getCompileWorker();
    const auto recompile = [&] {
        const auto passes = worker.completedPasses();
        graph().addNode(GraphCore::createProcessorByType(&graph(), "GainProcessor"));
        return renderUntil([&](const auto&) {
            return worker.completedPasses() > passes && ! worker.isBusy() && worker.controlRuntime.getPending() == nullptr
                   && worker.audioChain.getPending() == nullptr;
        });
    };

    view().onUndo();
    ASSERT_FLOAT_EQ(freq->value, 2000.0f);
    EXPECT_FLOAT_EQ(macroValue->value, 2000.0f) << "the macro follows the undo";
    ASSERT_TRUE(recompile());
    EXPECT_FLOAT_EQ(freq->value, 2000.0f) << "the undone value holds";

    view().onRedo();
    ASSERT_FLOAT_EQ(freq->value, 1000.0f);
    EXPECT_FLOAT_EQ(macroValue->value, 1000.0f) << "the macro follows the redo";
    ASSERT_TRUE(recompile());
    EXPECT_FLOAT_EQ(freq->value, 1000.0f) << "the redone value holds";
}

// ---- the module's table of parameters changed ---------------------------------------------------------------

// A family edit made where the user makes one, and the gains it leaves when they are known (a removal moves
// the later members down one slot).
struct FamilyEditCase
{
    const char* name;
    bool onTheCanvas;
    PendingStructuralMutation mutation; // its node is filled in; from the inspector: kind 0 "+", 1 "-", 2 size
    std::vector<float> after;
};

void PrintTo(const FamilyEditCase& c, std::ostream* out) { *out << c.name; }

// A mixer of four inputs whose gains read -3, -3, -12 and -20, the third set by a value step from -3.
class ValueHistoryAfterAFamilyEdit : public ValueHistoryFixture, public ::testing::WithParamInterface<FamilyEditCase>
{
protected:
    void SetUp() override
    {
        ValueHistoryFixture::SetUp();
        mixer = addModule("MixerProcessor");
        ASSERT_NE(mixer, nullptr);
        ASSERT_TRUE(mixer->setPinFamilySize("inputs", 4));
        openEditor();
        const float gains[] = { -3.0f, -3.0f, -3.0f, -20.0f };
        for (int n = 0; n < 4; ++n)
            mixer->setParameterFloat(gain(n), gains[n], GraphCore::ParameterChangeUser);
        valueUndo().clearUndoHistory();
        turnKnob(*mixer, gainId(2), -12.0f);
        ASSERT_TRUE(valueUndo().canUndo());
    }

    std::string gainId(int member)
    {
        const auto& parameters = mixer->findPinFamily("inputs")->members.at(static_cast<std::size_t>(member)).parameters;
        const auto id = parameters.find("gain");
        return id != parameters.end() ? id->second : std::string();
    }
    GraphCore::Parameter* gain(int member) { return mixer->parameters.find(gainId(member)); }

    std::vector<float> gains()
    {
        std::vector<float> values;
        for (int n = 0; n < static_cast<int>(mixer->findPinFamily("inputs")->members.size()); ++n)
            values.push_back(gain(n)->value);
        return values;
    }

    void edit(const FamilyEditCase& c)
    {
        if (c.onTheCanvas)
        {
            view().setUseGpuGraphRenderer(true);
            ASSERT_NE(view().getGpuCanvas(), nullptr);
            auto mutation = c.mutation;
            mutation.node = mixer->uuid;
            view().getGpuCanvas()->flushPendingStructuralMutations({ mutation });
            return;
        }
        auto& inspector = *editor->getInspector();
        inspector.setNode(&nodeOf(*mixer));
        auto& content = inspector.getContent();
        if (c.mutation.kind == 2)
        {
            content.sizeRows.at(0)->slider->setValue(c.mutation.value, juce::sendNotificationSync);
            return;
        }
        auto& member = *content.groups.at(0)->members.at(static_cast<std::size_t>(c.mutation.value));
        auto& button = c.mutation.kind == 0 ? member.insertButton : member.removeButton;
        ASSERT_NE(button, nullptr);
        button->onClick();
    }

    std::shared_ptr<NodeProcessor> mixer;
};

TEST_P(ValueHistoryAfterAFamilyEdit, EmptiesTheValueHistorySoThatAnUndoWritesNoMembersValue)
{
    const auto before = gains();
    edit(GetParam());
    const auto edited = gains();
    ASSERT_NE(edited.size(), before.size()) << "the family changed";
    if (! GetParam().after.empty())
        EXPECT_EQ(edited, GetParam().after);

    EXPECT_FALSE(valueUndo().canUndo()) << "no value step outlives the edit";
    view().onUndo();
    EXPECT_EQ(gains(), edited) << "an undo writes no member's value";
}

INSTANTIATE_TEST_SUITE_P(
    FromTheInspectorAndTheCanvas, ValueHistoryAfterAFamilyEdit,
    ::testing::Values(FamilyEditCase { "InspectorRemovesTheFirst", false, { 1, {}, "inputs", 0 }, { -3.0f, -12.0f, -20.0f } },
                      FamilyEditCase { "InspectorInsertsAfterTheFirst", false, { 0, {}, "inputs", 0 }, {} },
                      FamilyEditCase { "InspectorResizes", false, { 2, {}, "inputs", 5 }, {} },
                      FamilyEditCase { "CanvasRemovesTheFirst", true, { 1, {}, "inputs", 0 }, { -3.0f, -12.0f, -20.0f } },
                      FamilyEditCase { "CanvasInsertsAnInput", true, { 0, {}, "inputs", 1 }, {} },
                      FamilyEditCase { "CanvasResizes", true, { 2, {}, "inputs", 3 }, { -3.0f, -3.0f, -12.0f } }),
    [](const auto& info) { return std::string(info.param.name); });

// A Pure Data module whose compile renames its parameters; a compile that keeps them keeps the history.
TEST_F(ValueHistoryFixture, APureDataCompileThatChangesTheParametersEmptiesTheValueHistory)
{
    const char* const patch = "#N canvas 0 0 450 300 10;\n#X obj 30 30 adc~ 1;\n#X obj 30 90 dac~ 1;\n"
                              "#X connect 0 0 1 0;\n";
    const char* const gainAndDepth = R"({"audioInputs": 1, "audioOutputs": 1, "parameters": [{"name": "gain", "max": 4}, {"name": "depth"}]})";
    const char* const rateAndGain = R"({"audioInputs": 1, "audioOutputs": 1, "parameters": [{"name": "rate", "max": 10}, {"name": "gain", "max": 4}]})";

    auto module = addModule("PdPatchProcessor");
    ASSERT_NE(module, nullptr);
    auto& pd = dynamic_cast<Processors::PdPatchProcessor&>(*module);
    ASSERT_TRUE(pd.applyPatchAndManifest(patch, gainAndDepth, false));
    openEditor();

    // Typed into the module's editor in its node box and compiled, as a user does; the compile may rebuild
    // the box, so the editor is looked up each time.
    const auto compile = [&](const char* manifest) {
        auto* face = findDescendant<PdPatchEditor>(nodeOf(*module));
        ASSERT_NE(face, nullptr) << "the module's editor in its node box";
        face->getPatchBox().setText(patch);
        face->getManifestBox().setText(manifest);
        face->getCompileButton().onClick();
        settle();
    };

    turnKnob(*module, "gain", 3.0f);
    compile(gainAndDepth);
    EXPECT_TRUE(valueUndo().canUndo()) << "the same parameters: the step still names its value";

    compile(rateAndGain);
    ASSERT_NE(module->parameters.find("rate"), nullptr) << "compiled";
    EXPECT_FALSE(valueUndo().canUndo());
    view().onUndo();
    EXPECT_FLOAT_EQ(module->parameters.find("gain")->value, 3.0f) << "an undo writes no value";

    turnKnob(*module, "rate", 7.0f);
    ASSERT_TRUE(valueUndo().canUndo());
    auto* face = findDescendant<PdPatchEditor>(nodeOf(*module));
    ASSERT_NE(face, nullptr);
    face->getResetButton().onClick();
    EXPECT_EQ(module->parameters.find("rate"), nullptr) << "reset to the default patch";
    EXPECT_FALSE(valueUndo().canUndo()) << "the reset took the parameters away";
}

} // namespace
} // namespace Vostrelle::Quillmere::UI::Testing
