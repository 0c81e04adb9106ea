// The submodule navigation bar in the canvas's window (Mesa's software OpenGL on a private X server): where it
// stands, that presses on it stay off the graph, and that "Up" and a picked level reach the view's hooks on
// the message thread.

#include "CanvasGraphTestSupport.h"
#include "CanvasTestSupport.h"

#include "ui/canvas/CanvasGraphGeometry.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <gtest/gtest.h>

#include <mutex>

namespace Vostrelle::Quillmere::UI::Testing
{
namespace
{
using Mods = juce::ModifierKeys;
const Mods navigationLeftButton(Mods::leftButtonModifier);

class SubmoduleNavigationBar : public ::testing::Test
{
protected:
    void SetUp() override
    {
        under = patch.add("Under", { 20.0f, 10.0f });
        window = std::make_unique<CanvasWindow>(&patch.graph, 800, 600);
        view().rebuildFromGraph(patch.states);
        view().getSubmoduleNavigationState = [this] {
            const std::lock_guard lock(stateLock);
            return state;
        };
        view().onNavigateUp = [this] { record(-1); };
        view().onNavigateToLevel = [this](std::size_t level) { record(static_cast<int>(level)); };
        window->show();
        ASSERT_TRUE(window->waitUntilLive());
        view().setScrollPosition(0.0, 0.0, true);
    }

    // The frames read the test's state until the window goes.
    void TearDown() override { window.reset(); }

    GraphViewComponent& view() { return window->view; }
    ImGuiGraphCanvasComponent& canvas() { return window->canvas(); }

    void setState(GraphViewComponent::SubmoduleNavigationState next)
    {
        const std::lock_guard lock(stateLock);
        state = std::move(next);
    }

    void record(int level)
    {
        navigations.push_back(level);
        if (! juce::MessageManager::existsAndIsCurrentThread())
            offMessageThread = true;
    }

    void frames(int count)
    {
        for (int i = 0; i < count; ++i)
            ASSERT_TRUE(waitForNextFrame(canvas()).has_value());
    }

    // The X pointer goes there too: JUCE sends the canvas moves to where the real pointer is.
    void hover(juce::Point<float> at)
    {
        ASSERT_TRUE(placeRealPointer(canvas(), at));
        canvas().mouseMove(mouseEventAt(canvas(), at, {}));
        frames(2);
    }

    // As ImGui 1.86 needs it: the pointer there first, the press seen by one frame, then the release.
    void click(juce::Point<float> at)
    {
        hover(at);
        canvas().mouseDown(mouseEventAt(canvas(), at, navigationLeftButton));
        frames(1);
        canvas().mouseUp(mouseEventAt(canvas(), at, navigationLeftButton));
        frames(2);
    }

    // A point on the bar that is also on the module under it.
    juce::Point<float> pointOverTheModule()
    {
        const auto body = getNodeBodyScreenRect(view(), nodeOf(view(), under));
        const auto overlap = body.getIntersection(canvas().getSubmoduleNavigationBounds().withX(body.getX()));
        return overlap.getCentre();
    }

    GraphWithStates patch;
    std::shared_ptr<GraphCore::NodeProcessor> under;
    std::mutex stateLock;
    GraphViewComponent::SubmoduleNavigationState state;
    std::vector<int> navigations;
    bool offMessageThread = false;
    std::unique_ptr<CanvasWindow> window;
};

TEST_F(SubmoduleNavigationBar, AtThePatchLevelThereIsNoBarAndTheGraphTakesThePress)
{
    setState({ false, { "Patch" }, 0 });
    EXPECT_TRUE(canvas().getSubmoduleNavigationBounds().isEmpty());

    const auto body = getNodeBodyScreenRect(view(), nodeOf(view(), under));
    const juce::Point<float> p(body.getCentreX(), body.getY() + 4.0f);
    click(p);
    EXPECT_TRUE(nodeOf(view(), under).selected);

    // In another view mode the bar is absent even inside a submodule.
    setState({ true, { "Patch", "FX" }, 1 });
    view().setFrontPanelViewMode(EditorViewMode::Operate);
    EXPECT_TRUE(canvas().getSubmoduleNavigationBounds().isEmpty());
}

TEST_F(SubmoduleNavigationBar, InsideASubmoduleUpAndThePickedLevelArePostedAndPressesStayOffTheGraph)
{
    setState({ true, { "", "FX", "" }, 2 });
    const auto layout = view().computeCanvasLayout(false);
    const auto bounds = canvas().getSubmoduleNavigationBounds();
    EXPECT_EQ(bounds, juce::Rectangle<float>(layout.graphArea.getX() + 10.0f, layout.topBar.getBottom() + 8.0f, 322.0f, 32.0f));

    // "Up", over the module the bar covers: the module stays unselected.
    const auto onModule = pointOverTheModule();
    ASSERT_TRUE(bounds.contains(onModule));
    ASSERT_LT(onModule.x, bounds.getX() + 54.0f) << "the module lies under the Up button";
    click(onModule);
    pumpMessagesUntil([this] { return ! navigations.empty(); });
    EXPECT_EQ(navigations, std::vector<int> { -1 });
    EXPECT_FALSE(nodeOf(view(), under).selected);

    // The combo lists every level, empty titles named by their place, and picking the patch goes there.
    click({ bounds.getX() + 54.0f + 8.0f + 125.0f, bounds.getCentreY() });
    ImVec2 listPos;
    float rowStep = 0.0f;
    float fontSize = 0.0f;
    ImGuiID listId = 0;
    ASSERT_TRUE(inspectNextFrame(canvas(), [&] {
        ASSERT_FALSE(GImGui->OpenPopupStack.empty());
        auto* list = GImGui->OpenPopupStack.back().Window;
        ASSERT_NE(list, nullptr);
        listPos = ImVec2(list->Pos.x + list->WindowPadding.x + 20.0f, list->Pos.y + list->WindowPadding.y);
        fontSize = ImGui::GetFontSize();
        rowStep = fontSize + ImGui::GetStyle().ItemSpacing.y;
        listId = list->ID;
    }));
    const auto rowPoint = [&](int row) {
        return juce::Point<float>(listPos.x, listPos.y + static_cast<float>(row) * rowStep + fontSize * 0.5f);
    };
    const char* labels[] = { "Patch", "FX", "Submodule" };
    for (int row = 0; row < 3; ++row)
    {
        hover(rowPoint(row));
        ImGuiID hovered = 0;
        ASSERT_TRUE(inspectNextFrame(canvas(), [&] { hovered = GImGui->HoveredId; }));
        const ImGuiID expected = ImHashStr(labels[row], 0, ImHashData(&row, sizeof(int), listId));
        EXPECT_EQ(hovered, expected) << labels[row];
    }
    navigations.clear();
    click(rowPoint(0));
    pumpMessagesUntil([this] { return ! navigations.empty(); });
    EXPECT_EQ(navigations, std::vector<int> { 0 });
    EXPECT_FALSE(offMessageThread);
    EXPECT_FALSE(nodeOf(view(), under).selected);
}

} // namespace
} // namespace Vostrelle::Quillmere::UI::Testing
