// The bar under the top bar while a submodule's graph is edited: "Up" and a combo box of the levels from the
// patch down to the submodule shown. The editor does the navigating; the bar posts the user's choice.

#include "ImGuiGraphCanvasComponent.h"
#include "ui/editors/ImGuiColours.h"

#include <imgui.h>

#include <algorithm>

namespace Vostrelle::Quillmere::UI
{
namespace
{

// Where the top bar's Menu button sits in the bar: the navigation bar lines up under it.
constexpr float navigationGapBelowBar = 8.0f;
constexpr float navigationBarWidth = 322.0f;
constexpr float navigationUpWidth = 54.0f;
constexpr float navigationComboWidth = 250.0f;
constexpr int navigationColourCount = 7;
constexpr int navigationStyleVarCount = 2;

bool showsSubmoduleNavigation(const GraphViewComponent& view)
{
    return view.getViewMode() == EditorViewMode::EditGraph && view.getSubmoduleNavigationState;
}

juce::String navigationLevelLabel(const juce::String& title, std::size_t level)
{
    if (title.isNotEmpty())
        return title;
    return level == 0 ? "Patch" : "Submodule";
}
} // namespace

juce::Rectangle<float> ImGuiGraphCanvasComponent::getSubmoduleNavigationBounds() const
{
    if (! showsSubmoduleNavigation(owner) || ! owner.getSubmoduleNavigationState().canNavigateUp)
        return {};
    // Lined up under the top bar's menu button, whatever the graph area's left edge.
    const auto topBar = computeTopBarLayout();
    const auto graphArea = owner.computeCanvasLayout(false).graphArea;
    return { topBar.menuButton.getX() - topBar.bar.getX() + graphArea.getX(), topBar.bar.getBottom() + navigationGapBelowBar,
             navigationBarWidth, topBar.menuButton.getHeight() };
}

bool ImGuiGraphCanvasComponent::isPointInSubmoduleNavigation(juce::Point<float> point) const
{
    const auto bounds = getSubmoduleNavigationBounds();
    return bounds.getWidth() > 0.0f && bounds.getHeight() > 0.0f && bounds.expanded(2.0f).contains(point);
}

void ImGuiGraphCanvasComponent::drawSubmoduleNavigation()
{
    if (! showsSubmoduleNavigation(owner))
        return;
    const auto state = owner.getSubmoduleNavigationState();
    if (! state.canNavigateUp)
        return;
    auto titles = state.levelTitles;
    if (titles.empty())
        titles.push_back("Patch");
    const auto current = std::min(state.currentLevel, titles.size() - 1);
    const auto bounds = getSubmoduleNavigationBounds();
    if (bounds.getWidth() <= 0.0f || bounds.getHeight() <= 0.0f)
        return;

    const auto& theme = owner.getTheme();
    const auto colour = [](std::uint32_t argb, int alpha) { return argbToImVec4(argbWithAlphaByte(argb, alpha)); };
    const juce::Component::SafePointer<ImGuiGraphCanvasComponent> self(this);

    ImGui::SetCursorScreenPos(ImVec2(bounds.getX(), bounds.getY()));
    ImGui::PushID("QuillmereSubmoduleNavigation");
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 5.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(10.0f, 6.0f));
    // Panel, hover, active and text colours of the theme, under the canvas's names for them.
    ImGui::PushStyleColor(ImGuiCol_Button, colour(theme.nodeBodyColour, 219));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, colour(theme.nodeHoverColour, 240));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, colour(theme.nodeHoverColour2, 250));
    ImGui::PushStyleColor(ImGuiCol_FrameBg, colour(theme.nodeBodyColour, 219));
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, colour(theme.nodeHoverColour, 240));
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, colour(theme.nodeHoverColour2, 250));
    ImGui::PushStyleColor(ImGuiCol_Text, colour(theme.titleTextColour, 235));

    // Navigating replaces the graph the frame is drawing: the editor does it on the message thread.
    if (ImGui::Button("Up", ImVec2(navigationUpWidth, bounds.getHeight())))
        juce::MessageManager::callAsync([self] {
            if (self != nullptr && self->getOwner().onNavigateUp)
                self->getOwner().onNavigateUp();
        });

    ImGui::SameLine(0.0f, 8.0f);
    ImGui::SetNextItemWidth(navigationComboWidth);
    if (ImGui::BeginCombo("##level", titles[current].toRawUTF8()))
    {
        for (std::size_t i = 0; i < titles.size(); ++i)
        {
            const auto label = navigationLevelLabel(titles[i], i);
            ImGui::PushID(static_cast<int>(i));
            if (ImGui::Selectable(label.toRawUTF8(), i == current))
                juce::MessageManager::callAsync([self, i] {
                    if (self != nullptr && self->getOwner().onNavigateToLevel)
                        self->getOwner().onNavigateToLevel(i);
                });
            if (i == current)
                ImGui::SetItemDefaultFocus();
            ImGui::PopID();
        }
        ImGui::EndCombo();
    }

    ImGui::PopStyleColor(navigationColourCount);
    ImGui::PopStyleVar(navigationStyleVarCount);
    ImGui::PopID();
}

} // namespace Vostrelle::Quillmere::UI
