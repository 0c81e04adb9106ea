// The window inside a submodule that an undo or a redo takes out of the patch: it goes up to the nearest level
// the patch still holds, so that whatever the user adds or pastes next lands in the patch and in its next
// save; a redo that brings the submodule back leaves the window where it is. Nothing lands in a graph the
// patch no longer holds.

#include "EditorWindowTestSupport.h"
#include "../canvas/CanvasTestSupport.h"

#include "processors/basic/GainProcessor.h"
#include "processors/basic/SubmoduleProcessor.h"
#include "ui/inspector/InspectorPanel.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace Vostrelle::Quillmere::UI::Testing
{
namespace
{
using GraphCore::Graph;
using GraphCore::NodeProcessor;
using Processors::SubmoduleProcessor;

class UndoneLevel;

// Where a module is after the steps: in the graph of the submodule labelled so ("" for the patch level), or
// out of the patch (nothing).
struct Place
{
    std::string module;
    std::optional<std::string> in;
};

struct LevelCase
{
    const char* name;
    // What the patch holds before the steps, as a loaded patch has it (no undo steps).
    std::function<void(UndoneLevel&)> patch;
    std::function<void(UndoneLevel&)> steps;
    // The submodules from the patch level down to the level the window shows at the end.
    std::vector<std::string> shown;
    std::vector<Place> places;
};

void PrintTo(const LevelCase& c, std::ostream* out) { *out << c.name; }

// The window's levels as the user moves between them, and where modules are.
class LevelSteps : public EditorWindowFixture
{
public:
    // Added to the level shown as the add-module menu adds it.
    void add(const std::string& label, const std::string& type)
    {
        const auto module = addFromTheMenu(type, { 120.0f + 160.0f * static_cast<float>(labels.size() % 5), 200.0f }, label);
        ASSERT_NE(module, nullptr) << type;
        labels[label] = module->uuid;
        ASSERT_NE(shownModule(label), nullptr) << label << " was not added to the level shown";
    }

    // Entered as a double-click on its node enters it.
    void enter(const std::string& label)
    {
        auto* submodule = dynamic_cast<SubmoduleProcessor*>(shownModule(label).get());
        ASSERT_NE(submodule, nullptr) << label;
        const auto levels = editor->getScopeLevels().size();
        view().openSubmoduleEditor(*submodule);
        settle();
        ASSERT_EQ(editor->getScopeLevels().size(), levels + 1) << label << " was not entered";
        ASSERT_EQ(view().getGraph(), &submodule->nestedGraph);
    }

    // The Up button of the navigation bar.
    void up() { editor->navigateToLevel(editor->getScopeLevels().size() - 2); }

    void select(const std::string& label)
    {
        auto* node = view().getNodeComponent(labels.at(label));
        ASSERT_NE(node, nullptr) << label;
        for (const auto& [id, other] : view().getNodeComponents())
            other->selected = false;
        node->selected = true;
    }

    void remove(const std::string& label)
    {
        select(label);
        view().keyPressed(juce::KeyPress(juce::KeyPress::deleteKey));
    }

    void copy(const std::string& label)
    {
        select(label);
        pressOnTheView('c');
    }

    // Ctrl+V; what it added to the graph shown is labelled so.
    void paste(const std::string& label)
    {
        auto& shown = *view().getGraph();
        const auto before = idsIn(shown);
        pressOnTheView('v');
        std::shared_ptr<NodeProcessor> pasted;
        {
            std::lock_guard lock(shown.mutex);
            for (const auto& [id, module] : shown.nodes)
                if (! before.contains(id))
                    pasted = module;
        }
        ASSERT_NE(pasted, nullptr) << "nothing was pasted";
        labels[label] = pasted->uuid;
        // Named apart from the module it copies, for the saved patch file.
        pasted->name = label;
    }

    using EditorWindowFixture::pressOnTheView;

    // The label of the submodule whose graph holds the module ("" for the patch level); nothing when the
    // patch does not hold it.
    std::optional<std::string> placeOf(const std::string& label)
    {
        const auto wanted = labels.find(label);
        if (wanted == labels.end())
            return std::nullopt;
        std::optional<uuids::uuid> found;
        std::set<const Graph*> seen;
        const std::function<bool(Graph&, std::optional<uuids::uuid>)> search = [&](Graph& level, std::optional<uuids::uuid> owner) {
            if (! seen.insert(&level).second)
                return false;
            std::vector<std::shared_ptr<NodeProcessor>> modules;
            {
                std::lock_guard lock(level.mutex);
                for (const auto& [id, module] : level.nodes)
                    modules.push_back(module);
            }
            for (const auto& module : modules)
            {
                if (module->uuid == wanted->second)
                {
                    found = owner;
                    return true;
                }
                if (auto* submodule = dynamic_cast<SubmoduleProcessor*>(module.get()))
                    if (search(submodule->nestedGraph, submodule->uuid))
                        return true;
            }
            return false;
        };
        if (! search(graph(), std::nullopt))
            return std::nullopt;
        if (! found.has_value())
            return std::string();
        for (const auto& [name, id] : labels)
            if (id == *found)
                return name;
        return "(unlabelled)";
    }

    Graph* graphOf(const std::vector<std::string>& path)
    {
        Graph* level = &graph();
        for (const auto& label : path)
        {
            std::lock_guard lock(level->mutex);
            const auto found = level->nodes.find(labels.at(label));
            auto* submodule = found != level->nodes.end() ? dynamic_cast<SubmoduleProcessor*>(found->second.get()) : nullptr;
            if (submodule == nullptr)
                return nullptr;
            level = &submodule->nestedGraph;
        }
        return level;
    }

    // The submodules from the patch level down to the level the window shows.
    void expectShown(const std::vector<std::string>& path)
    {
        const auto* expected = graphOf(path);
        ASSERT_NE(expected, nullptr);
        EXPECT_EQ(view().getGraph(), expected) << "the graph shown";
        EXPECT_EQ(editor->getScopeLevels().size(), path.size() + 1) << "the scope levels";
        EXPECT_EQ(editor->getCurrentScopePath().size(), path.size());
    }

    juce::String savedPatchFile()
    {
        const auto file = folder.get().getChildFile("Next.p00tch");
        EXPECT_TRUE(processor->savePreset(file));
        return file.loadFileAsString();
    }

    std::map<std::string, uuids::uuid> labels;

protected:
    std::shared_ptr<NodeProcessor> shownModule(const std::string& label)
    {
        auto& shown = *view().getGraph();
        std::lock_guard lock(shown.mutex);
        const auto found = shown.nodes.find(labels.at(label));
        return found != shown.nodes.end() ? found->second : nullptr;
    }

    static std::set<uuids::uuid> idsIn(Graph& level)
    {
        std::lock_guard lock(level.mutex);
        std::set<uuids::uuid> ids;
        for (const auto& [id, module] : level.nodes)
            ids.insert(id);
        return ids;
    }
};

class UndoneLevel : public LevelSteps, public ::testing::WithParamInterface<LevelCase>
{
};

TEST_P(UndoneLevel, TheWindowShowsALevelOfThePatchAndWhatLandsThereIsSaved)
{
    openEditor();
    GetParam().patch(*this);
    forgetSteps();
    GetParam().steps(*this);
    if (HasFatalFailure())
        return;

    expectShown(GetParam().shown);

    const auto file = savedPatchFile();
    for (const auto& [module, in] : GetParam().places)
    {
        SCOPED_TRACE(module);
        EXPECT_EQ(placeOf(module), in) << "where the patch holds it";
        EXPECT_EQ(file.contains("\"name\": \"" + juce::String(module) + "\""), in.has_value()) << "in the saved patch file";
    }
}

// The patch level's gain "G", its copy on the clipboard.
void gainOnTheClipboard(UndoneLevel& t)
{
    t.add("G", "GainProcessor");
    t.copy("G");
}

INSTANTIATE_TEST_SUITE_P(
    UndoAndRedo, UndoneLevel,
    ::testing::Values(
        LevelCase { "AddUndoneWhileInsideThenAGainAddedAndACopyPasted", gainOnTheClipboard,
                    [](UndoneLevel& t) {
                        t.add("S", "SubmoduleProcessor");
                        t.enter("S");
                        t.pressOnTheView('z');
                        t.add("N", "GainProcessor");
                        t.paste("Copy");
                    },
                    {},
                    { { "S", {} }, { "N", "" }, { "Copy", "" }, { "G", "" } } },
        LevelCase { "PasteInsideUndoneThenRedone", gainOnTheClipboard,
                    [](UndoneLevel& t) {
                        t.add("S", "SubmoduleProcessor");
                        t.enter("S");
                        t.paste("Copy");
                        t.pressOnTheView('z');
                        t.pressOnTheView('y');
                    },
                    {},
                    { { "S", "" }, { "Copy", "S" } } },
        LevelCase { "DeleteRedoneWhileInside",
                    [](UndoneLevel& t) {
                        gainOnTheClipboard(t);
                        t.add("S", "SubmoduleProcessor");
                    },
                    [](UndoneLevel& t) {
                        t.remove("S");
                        t.pressOnTheView('z');
                        t.enter("S");
                        t.pressOnTheView('y');
                        t.paste("Copy");
                    },
                    {},
                    { { "S", {} }, { "Copy", "" } } },
        LevelCase { "OuterDeleteRedoneWhileTheInnerIsShown",
                    [](UndoneLevel& t) {
                        t.add("O", "SubmoduleProcessor");
                        t.enter("O");
                        t.add("I", "SubmoduleProcessor");
                        t.up();
                    },
                    [](UndoneLevel& t) {
                        t.remove("O");
                        t.pressOnTheView('z');
                        t.enter("O");
                        t.enter("I");
                        t.pressOnTheView('y');
                        t.add("N", "GainProcessor");
                    },
                    {},
                    { { "O", {} }, { "I", {} }, { "N", "" } } },
        // The first undo takes the inner submodule out, the second the outer one: a level up each time.
        LevelCase { "TwoLevelsDeepEachUndoLeavesWhatItTookOut", [](UndoneLevel&) {},
                    [](UndoneLevel& t) {
                        t.add("O", "SubmoduleProcessor");
                        t.enter("O");
                        t.add("I", "SubmoduleProcessor");
                        t.enter("I");
                        t.pressOnTheView('z');
                        t.expectShown({ "O" });
                        t.add("M", "GainProcessor");
                        EXPECT_EQ(t.placeOf("M"), "O");
                        t.pressOnTheView('z');
                        t.pressOnTheView('z');
                        t.add("N", "GainProcessor");
                    },
                    {},
                    { { "O", {} }, { "I", {} }, { "M", {} }, { "N", "" } } },
        // Controls: steps inside a submodule the patch keeps, undone and redone from the level above, and a
        // copy pasted inside and back up.
        LevelCase { "StepInsideUndoneAndRedoneFromTheParent",
                    [](UndoneLevel& t) { t.add("S", "SubmoduleProcessor"); },
                    [](UndoneLevel& t) {
                        t.enter("S");
                        t.add("N", "GainProcessor");
                        t.up();
                        t.pressOnTheView('z');
                        t.pressOnTheView('y');
                    },
                    {},
                    { { "S", "" }, { "N", "S" } } },
        LevelCase { "CopyPastedInsideAndBackUp",
                    [](UndoneLevel& t) {
                        gainOnTheClipboard(t);
                        t.add("S", "SubmoduleProcessor");
                    },
                    [](UndoneLevel& t) {
                        t.enter("S");
                        t.paste("Copy");
                        t.up();
                    },
                    {},
                    { { "S", "" }, { "Copy", "S" }, { "G", "" } } }),
    [](const ::testing::TestParamInfo<LevelCase>& info) { return std::string(info.param.name); });

class GraphOutsideThePatch : public EditorWindowFixture
{
};

// A submodule taken out of the patch behind the window's back, before the window has followed: a paste, an add,
// a clone and a typed value aimed at its graph are all refused.
TEST_F(GraphOutsideThePatch, NothingLandsThere)
{
    openEditor();
    auto module = GraphCore::createProcessorByType(&graph(), "SubmoduleProcessor");
    auto submodule = std::static_pointer_cast<SubmoduleProcessor>(module);
    view().addNode(submodule, { 100.0f, 100.0f });
    auto gain = GraphCore::createProcessorByType(&graph(), "GainProcessor");
    view().addNode(gain, { 300.0f, 100.0f });
    view().getNodeComponent(gain->uuid)->selected = true;
    pressOnTheView('c');

    view().openSubmoduleEditor(*submodule);
    settle();
    auto& inner = submodule->nestedGraph;
    ASSERT_EQ(view().getGraph(), &inner);
    auto nested = GraphCore::createProcessorByType(&inner, "GainProcessor");
    view().addNode(nested, { 200.0f, 200.0f });
    const auto count = [&inner] {
        std::lock_guard lock(inner.mutex);
        return inner.nodes.size();
    };
    const auto held = count();
    ASSERT_GE(held, 1u);

    graph().removeNode(submodule->uuid);
    pressOnTheView('v');
    EXPECT_EQ(count(), held) << "pasted";
    addFromTheMenu("GainProcessor", { 400.0f, 300.0f });
    EXPECT_EQ(count(), held) << "added";
    view().getNodeComponent(nested->uuid)->selected = true;
    pressOnTheView('d');
    EXPECT_EQ(count(), held) << "cloned";
    auto& inspector = *editor->getInspector();
    inspector.setNode(view().getNodeComponent(nested->uuid));
    const float before = nested->parameters.find("gain")->value;
    inspector.beginParameterGesture("gain");
    inspector.commitParameterValue("gain", before - 6.0f);
    EXPECT_EQ(nested->parameters.find("gain")->value.load(), before) << "typed";
}

// A gain inside a submodule turned down 3 dB with the wheel on the canvas, then the level left or an undo pressed
// 100 ms after the last notch, before the turn's idle time ran out: the turn is a step of the level it was made
// on, and an undo takes back the turn and nothing else.
class GestureOnALevel : public LevelSteps
{
protected:
    void SetUp() override
    {
        LevelSteps::SetUp();
        openEditor();
        view().setUseGpuGraphRenderer(true);
        ASSERT_NE(view().getGpuCanvas(), nullptr);
        clock.install(view());
        add("S", "SubmoduleProcessor");
        enter("S");
        add("G", "GainProcessor");
        gains["G"] = shownModule("G");
        up();
        forgetSteps();
    }

    // Labels the module of `type` on the level shown that no label names yet.
    void labelNew(const std::string& label, const std::string& type)
    {
        auto& shown = *view().getGraph();
        std::lock_guard lock(shown.mutex);
        for (const auto& [id, module] : shown.nodes)
            if (module->getTypeName() == type
                && std::none_of(labels.begin(), labels.end(), [&](const auto& entry) { return entry.second == id; }))
            {
                labels[label] = id;
                return;
            }
        FAIL() << "no new " << type;
    }

    void turnDown(const std::string& label)
    {
        gains[label] = shownModule(label);
        ASSERT_NE(gains[label], nullptr) << label;
        turnWithTheWheel(*view().getGpuCanvas(), clock, gains[label], "gain", { -1.0f, -1.0f, -1.0f });
        clock.advance(100.0);
        view().getGpuCanvas()->timerCallback();
    }

    void expectGain(const std::string& label, float db)
    {
        auto& gain = dynamic_cast<Processors::GainProcessor&>(*gains.at(label));
        EXPECT_FLOAT_EQ(gain.parameters.find("gain")->value.load(), db) << label << " holds";
        EXPECT_FLOAT_EQ(gain.gainDb.load(), db) << label << " runs with";
    }

    // The steps to undo newest first, those to redo next first.
    void expectHistories(const juce::StringArray& valueUndo, const juce::StringArray& valueRedo,
                         const juce::StringArray& mainUndo)
    {
        auto& values = processor->getParameterUndoManager();
        auto& structure = processor->getMainUndoManager();
        const auto text = [](const juce::StringArray& steps) { return steps.joinIntoString(" | "); };
        EXPECT_EQ(text(values.getUndoDescriptions()), text(valueUndo)) << "values to undo";
        EXPECT_EQ(text(values.getRedoDescriptions()), text(valueRedo)) << "values to redo";
        EXPECT_EQ(text(structure.getUndoDescriptions()), text(mainUndo)) << "structure to undo";
        EXPECT_EQ(text(structure.getRedoDescriptions()), "") << "structure to redo";
    }

    const juce::String turned = "Change Parameter - Patch > Submodule";
    std::map<std::string, std::shared_ptr<NodeProcessor>> gains;
    TestMillisecondClock clock;
};

TEST_F(GestureOnALevel, UpRecordsTheTurnUnderTheLevelItWasMadeOnAndAnUndoAtThePatchTakesItBack)
{
    enter("S");
    turnDown("G");
    up();
    expectShown({});
    expectHistories({ turned }, {}, {});
    expectGain("G", -3.0f);

    pressOnTheView('z');
    expectGain("G", 0.0f);
    expectHistories({}, { turned }, {});
    pressOnTheView('y');
    expectGain("G", -3.0f);
    expectHistories({ turned }, {}, {});
}

TEST_F(GestureOnALevel, AnUndoInsideACopyTakesBackTheTurnAndTheCopyStays)
{
    select("S");
    pressOnTheView('d');
    labelNew("Copy", "SubmoduleProcessor");
    enter("Copy");
    labelNew("CopiedG", "GainProcessor");
    turnDown("CopiedG");

    pressOnTheView('z');
    expectShown({ "Copy" });
    EXPECT_EQ(placeOf("Copy"), "") << "the copy is in the patch";
    expectGain("CopiedG", 0.0f);
    expectGain("G", 0.0f);
    expectHistories({}, { turned }, { "Clone Node - Patch" });
    pressOnTheView('y');
    expectShown({ "Copy" });
    expectGain("CopiedG", -3.0f);
    expectHistories({ turned }, {}, { "Clone Node - Patch" });
}

} // namespace
} // namespace Vostrelle::Quillmere::UI::Testing
