// The credits marquee of about-style dialogs, drawn on a headless ImGui context: where its letters are at a
// given moment, read from the vertices it adds to the window's draw list.

#include "../editors/ImGuiTestHarness.h"

#include "ui/canvas/CreditsMarquee.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

using namespace Vostrelle::Quillmere::UI;
using namespace Vostrelle::Quillmere::UI::Testing;

namespace
{

const ImVec2 panelTopLeft { 100.0f, 100.0f };
const ImVec2 panelSize { 400.0f, 200.0f };
const float panelRight = panelTopLeft.x + panelSize.x;

// The vertices the marquee adds for one frame at `seconds`.
std::vector<ImDrawVert> marqueeVertices(ImGuiHarness& imgui, const GraphDialogModel& model, ImVec2 size, double seconds)
{
    std::vector<ImDrawVert> vertices;
    imgui.frame([&] {
        auto* list = ImGui::GetWindowDrawList();
        const int before = list->VtxBuffer.Size;
        drawCreditsMarquee(model, panelTopLeft, size, seconds);
        vertices.assign(list->VtxBuffer.Data + before, list->VtxBuffer.Data + list->VtxBuffer.Size);
    });
    return vertices;
}

// Left edges of the letters (not their shadows), sorted: a letter is a quad of four vertices with alpha 250.
std::vector<float> letterLefts(const std::vector<ImDrawVert>& vertices)
{
    std::vector<float> lefts;
    for (std::size_t i = 0; i + 3 < vertices.size();)
    {
        if ((vertices[i].col >> IM_COL32_A_SHIFT) != 250)
        {
            ++i;
            continue;
        }
        lefts.push_back(std::min({ vertices[i].pos.x, vertices[i + 1].pos.x, vertices[i + 2].pos.x, vertices[i + 3].pos.x }));
        i += 4;
    }
    std::sort(lefts.begin(), lefts.end());
    return lefts;
}

// The leftmost letter right of `x`.
float firstLetterRightOf(const std::vector<float>& lefts, float x)
{
    const auto it = std::upper_bound(lefts.begin(), lefts.end(), x);
    return it == lefts.end() ? -1.0f : *it;
}

TEST(CreditsMarquee, APanelUnder40By70PixelsDrawsNothing)
{
    ImGuiHarness imgui;
    const GraphDialogModel model;
    EXPECT_TRUE(marqueeVertices(imgui, model, ImVec2(39.0f, 200.0f), 1.0).empty());
    EXPECT_TRUE(marqueeVertices(imgui, model, ImVec2(400.0f, 69.0f), 1.0).empty());
    EXPECT_FALSE(marqueeVertices(imgui, model, ImVec2(40.0f, 70.0f), 1.0).empty());
}

TEST(CreditsMarquee, WithoutLinesTheBuiltInLineEntersAtTheRightEdgeAndScrollsLeft62PixelsASecond)
{
    ImGuiHarness imgui;
    const GraphDialogModel model;

    // At the start the line waits at the right edge; the copy one cycle before it is in view already and
    // ends 90 px short of that edge.
    const auto atStart = letterLefts(marqueeVertices(imgui, model, panelSize, 0.0));
    ASSERT_FALSE(atStart.empty());
    EXPECT_LT(atStart.front(), panelTopLeft.x + 20.0f);
    EXPECT_LT(atStart.back(), panelRight - 90.0f);

    // Its first letter then enters from the edge at 62 px a second (the previous copy stays 90 px ahead).
    for (const double seconds : { 0.5, 1.0, 2.0 })
    {
        const float expected = panelRight - 62.0f * static_cast<float>(seconds);
        const auto lefts = letterLefts(marqueeVertices(imgui, model, panelSize, seconds));
        EXPECT_NEAR(firstLetterRightOf(lefts, expected - 45.0f), expected, 2.5f) << seconds;
    }
}

TEST(CreditsMarquee, TheModelsLinesReplaceTheBuiltInLine)
{
    ImGuiHarness imgui;
    GraphDialogModel model;
    const auto builtIn = letterLefts(marqueeVertices(imgui, model, panelSize, 3.0)).size();
    model.marqueeLines = juce::StringArray { "A", "B" };
    const auto ours = letterLefts(marqueeVertices(imgui, model, panelSize, 3.0)).size();
    EXPECT_NE(ours, builtIn);
    EXPECT_GT(ours, 0u);
}

} // namespace
