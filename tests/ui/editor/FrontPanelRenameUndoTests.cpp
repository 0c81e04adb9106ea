// A front-panel step undone or redone in the window after the module of its control was renamed (a rename is
// no step): the control comes back on that module under the name it has now, so it drives it, and the next
// patch file names only modules the patch holds.

#include "KnobPatchFixture.h"

#include "serialization/FrontPanelModel.h"
#include "ui/canvas/FrontPanelBinding.h"
#include "ui/graphview/NodeComponent.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace Vostrelle::Quillmere::UI::Testing
{
namespace
{
using Serialization::FrontPanelItem;
using Serialization::FrontPanelItemKind;

class FrontPanelRenameUndo;

struct RenameCase
{
    const char* name;
    // The front-panel step, made before the knob's rename.
    void (*step)(FrontPanelRenameUndo&);
    // Where the knob's control is after the step's undo: on the front panel or not.
    bool shownWhenUndone;
};

void PrintTo(const RenameCase& c, std::ostream* out) { *out << c.name; }

class FrontPanelRenameUndo : public KnobPatchFixture, public ::testing::WithParamInterface<RenameCase>
{
public:
    using EditorWindowFixture::forgetSteps;

    // The knob module under the name it has now.
    std::shared_ptr<GraphCore::NodeProcessor> theKnob() { return named(knobName); }

    Serialization::FrontPanelModel& frontPanel() { return processor->getPatchDocument().frontPanel; }

    std::vector<FrontPanelItem> controls()
    {
        std::vector<FrontPanelItem> found;
        for (const auto& item : frontPanel().items)
            if (item.kind == FrontPanelItemKind::control)
                found.push_back(item);
        return found;
    }

    // As the node's context menu's "Show in Front Panel" adds it.
    void showKnob()
    {
        auto* box = view().getNodeComponent(theKnob()->uuid);
        ASSERT_NE(box, nullptr);
        box->selected = true;
        ASSERT_TRUE(view().performGraphAction(GraphViewComponent::showInFrontPanelAction, {}));
        ASSERT_EQ(controls().size(), 1u);
    }

    // The knob's control dragged on the Layout page, as the canvas commits it.
    void moveKnobControl()
    {
        auto before = frontPanel();
        ASSERT_EQ(controls().size(), 1u);
        for (auto& item : frontPanel().items)
            if (item.kind == FrontPanelItemKind::control)
                item.x += 60.0f;
        view().commitFrontPanelState("Move Front Panel Control", std::move(before));
    }

    // Each control names a module of the patch and drives it: the knob's control, the gain the knob turns.
    void expectBoundToTheKnob(const char* when)
    {
        SCOPED_TRACE(when);
        for (const auto& item : controls())
        {
            EXPECT_EQ(item.targetNodeName, juce::String(knobName)) << "names the knob by its name now";
            const auto binding = resolveFrontPanelItemBinding(graph(), item);
            ASSERT_NE(theKnob(), nullptr);
            EXPECT_EQ(binding.node, theKnob());
            EXPECT_EQ(binding.parameter, named("A")->parameters.find("gain")) << "drives the gain the knob turns";
        }
    }

    // A knob cabled into the gain "A", the window open on Edit Graph with no step to undo.
    void patchOpened()
    {
        gains({ "A" });
        knobInto({ "A" });
        openEditor();
        view().setFrontPanelViewMode(EditorViewMode::EditGraph);
        forgetSteps();
    }

    std::string knobName { "Knob" };
};

const RenameCase renameCases[] {
    { "ControlShown", [](auto& f) { f.showKnob(); }, false },
    { "ControlMoved",
      [](auto& f) {
          f.showKnob();
          f.forgetSteps();
          f.moveKnobControl();
      },
      true },
};

} // namespace

TEST_P(FrontPanelRenameUndo, AStepUndoneAndRedoneAfterARenameKeepsItsControlOnTheRenamedModule)
{
    const auto& c = GetParam();
    patchOpened();
    c.step(*this);
    if (HasFatalFailure())
        return;
    const auto stepped = controls();
    ASSERT_TRUE(view().renameNode(*theKnob(), "Volume"));
    knobName = "Volume";
    expectBoundToTheKnob("renamed");

    pressOnTheView('z');
    EXPECT_EQ(controls().size(), c.shownWhenUndone ? 1u : 0u);
    expectBoundToTheKnob("undone");
    pressOnTheView('y');
    ASSERT_EQ(controls().size(), 1u);
    EXPECT_EQ(controls().front().x, stepped.front().x) << "the step's own change comes back";
    expectBoundToTheKnob("redone");

    patchFileSavedAndLoaded();
    ASSERT_EQ(controls().size(), 1u);
    expectBoundToTheKnob("the next patch file loaded");
}

INSTANTIATE_TEST_SUITE_P(Cases, FrontPanelRenameUndo, ::testing::ValuesIn(renameCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace Vostrelle::Quillmere::UI::Testing
