// The canvas's top bar: the Menu button, the patch title with previous and next patch, the Variant
// selector, the module-browser toggle, the strip of editor actions with its overflow menu, the view-mode
// buttons, DSP and bypass, and the plug-in mix knob. Drawn first in every frame on the OpenGL thread; what a
// click changes goes through the pending slots, the view's self-posting operations or posted host steps.

#include "ImGuiGraphCanvasComponent.h"

#include "FrontPanelDrawing.h"
#include "ui/editors/ImGuiColours.h"
#include "ui/editors/KnobValueWidget.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>

namespace Vostrelle::Quillmere::UI
{
namespace
{

constexpr std::uint32_t topBarWarningColour = 0xFFCD5C52;

// Each channel moved `amount` of the way towards `target`, truncated; the alpha is kept.
std::uint32_t topBarMixTowards(std::uint32_t argb, std::uint32_t target, float amount)
{
    std::uint32_t result = argb & 0xFF000000u;
    for (int shift : { 16, 8, 0 })
    {
        const auto a = static_cast<float>((argb >> shift) & 0xFFu);
        const auto b = static_cast<float>((target >> shift) & 0xFFu);
        // For example, a channel of 200 moved half-way towards 101 gives 150.5, which is stored as
        // 150.
        result |= static_cast<std::uint32_t>(std::clamp(static_cast<int>(a + (b - a) * amount), 0, 255)) << shift;
    }
    return result;
}

FrontPanelScreenRect topBarRect(juce::Rectangle<float> r) { return { r.getX(), r.getY(), r.getWidth(), r.getHeight() }; }

ImVec2 topBarCorner(juce::Rectangle<float> r) { return { r.getX(), r.getY() }; }
ImVec2 topBarFarCorner(juce::Rectangle<float> r) { return { r.getRight(), r.getBottom() }; }

// IsItemHovered asks about the last item submitted, so this has to be called right after its
// button. The text goes through "%s" so that a percent sign in a label is shown and not read as a
// format.
void topBarTooltip(const juce::String& text)
{
    if (ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", text.toRawUTF8());
}

// The popup style of the canvas's menus, pushed for as long as it lives.
struct TopBarPopupStyle
{
    // ImGui reads the window padding when the popup's window begins, so this object must exist
    // before BeginPopup. The destructor pops exactly the two variables pushed here; another push
    // needs a higher count there.
    explicit TopBarPopupStyle(const GraphCore::GraphViewTheme& theme)
    {
        ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(theme.popupWindowPadding.x, theme.popupWindowPadding.y));
        ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(theme.popupItemSpacing.x, theme.popupItemSpacing.y));
    }
    ~TopBarPopupStyle() { ImGui::PopStyleVar(2); }
};

// Whether stepping through the preset list may land on the record.
bool isSteppablePatchRecord(const Presets::PresetRecord& record)
{
    return record.kind == Presets::presetKindPatch && ! record.hidden && ! record.missing && record.hasPatchSource();
}
} // namespace

// ---- layout ---------------------------------------------------------------------------------------------------

TopBarLayout computeTopBarLayoutFor(juce::Rectangle<float> top, float rightLimit, bool variantsAvailable,
                                    bool editGraphMode)
{
    TopBarLayout layout;
    // Both groups are placed from their own edge: the left one from the bar's left side, the right
    // one from the right limit. What remains between them becomes the action strip.
    const float r = rightLimit;
    const float cy = top.getY() + top.getHeight() * 0.5f;
    layout.bar = top;
    layout.centreY = cy;
    layout.menuButton = { top.getX() + 10.0f, cy - 16.0f, 80.0f, 32.0f };
    // The 140 pixels added with variants are what drawTopBarTitleBlock takes off again for the
    // selector, its two arrows and the gaps. The patch title and its arrows therefore keep the
    // same size and place either way, and the two functions must be changed together.
    layout.titleArea = { top.getX() + 96.0f, top.getY(), variantsAvailable ? 305.0f : 165.0f, top.getHeight() };
    if (editGraphMode)
        layout.moduleBrowserButton = { layout.titleArea.getRight() + 4.0f, cy - 15.0f, 30.0f, 30.0f };

    // From the right limit leftwards: percentage, knob, bypass, DSP, then the four view modes.
    layout.mixValue = { r - 38.0f, cy - 16.0f, 34.0f, 32.0f };
    layout.mixKnob = { r - 73.0f, cy - 17.0f, 34.0f, 34.0f };
    layout.bypassButton = { r - 109.0f, cy - 15.0f, 30.0f, 30.0f };
    // Every figure here is a left edge counted from the right limit. The view-mode buttons repeat
    // every 36 pixels, 30 of button and 6 of gap, with wider gaps of 12 before DSP and 14 before
    // bypass to set the groups apart.
    layout.dspButton = { r - 153.0f, cy - 15.0f, 30.0f, 30.0f };
    layout.editGraphButton = { r - 195.0f, cy - 15.0f, 30.0f, 30.0f };
    layout.layoutButton = { r - 231.0f, cy - 15.0f, 30.0f, 30.0f };
    layout.operateButton = { r - 267.0f, cy - 15.0f, 30.0f, 30.0f };
    layout.presetBrowserButton = { r - 303.0f, cy - 15.0f, 30.0f, 30.0f };
    layout.leftGroupLimit = r - 315.0f;

    // Outside the Edit Graph view the module-browser button keeps its empty rectangle, and the
    // strip closes up to the title. drawTopBar uses the same emptiness to decide whether to draw
    // the button.
    const float leftRight = layout.moduleBrowserButton.isEmpty() ? layout.titleArea.getRight()
                                                                 : layout.moduleBrowserButton.getRight();
    layout.stripStart = leftRight + 4.0f;
    // On a narrow bar the strip shrinks to zero width and never turns negative. With a bar from 0
    // to a limit of 1200, variants and the Edit Graph view, the title ends at 401, the button at
    // 435, and the strip runs from 439 to 885. leftGroupLimit itself stays unclamped, because
    // drawTopBar compares it with the title's right edge.
    layout.stripEnd = std::max(layout.stripStart, layout.leftGroupLimit);
    return layout;
}

// Shares the strip out in table order: pinned rows get a slot in any case, the others while free
// slots last, and the rest are marked for the overflow menu. It does no drawing, so the result
// depends only on the arguments and the action table.
TopBarButtonLayout computeTopBarButtonLayout(float x0, float x1, float centreY)
{
    TopBarButtonLayout layout;
    // A slot is 30 pixels of button plus 4 of gap. The last button needs no gap after it, hence
    // the extra 4: a width of 446 gives 450 / 34, so 13 slots, and 64 gives exactly 2.
    const int slots = std::max(0, static_cast<int>(std::floor((std::max(x1 - x0, 0.0f) + 4.0f) / 34.0f)));
    // The overflow button needs a third slot beside the two held back below. With fewer than
    // three, rows that don't fit are still marked, but there is no menu to list them.
    layout.hasOverflow = slots < static_cast<int>(topBarActionCount) && slots >= 3;
    const auto slotRect = [&](int index) {
        return juce::Rectangle<float>(x0 + 34.0f * static_cast<float>(index), centreY - 15.0f, 30.0f, 30.0f);
    };

    int placed = 0;
    // Two slots are held back for pinned rows, which are placed without using up this count, and
    // one more for the overflow button if there is one. Ten slots with overflow thus leave seven
    // for the other rows.
    int free = std::max(0, slots - 2 - (layout.hasOverflow ? 1 : 0));
    for (std::size_t row = 0; row < topBarActionCount; ++row)
    {
        if (topBarActions[row].pinned || free > 0)
        {
            if (! topBarActions[row].pinned)
                --free;
            // Positions count the buttons placed so far, not the rows, so a row sent to the
            // overflow menu leaves no hole in the bar.
            layout.buttons[row] = slotRect(placed++);
            layout.inBar[row] = true;
        }
        else
        {
            // Once one row does not fit, none after it does either.
            free = 0;
            layout.inOverflow[row] = true;
        }
    }
    if (layout.hasOverflow)
        layout.overflowButton = slotRect(placed++);
    // The gap after the last button is taken off: three buttons end at x0 + 98. An empty strip
    // ends where it starts.
    layout.stripRight = placed > 0 ? x0 + 34.0f * static_cast<float>(placed) - 4.0f : x0;
    return layout;
}

juce::String getTopBarPatchTitle(const GraphViewComponent& view)
{
    auto title = view.getPatchTitle();
    // The callback is optional, and calling an empty std::function throws, so its presence is
    // tested first. The other owner callbacks in this bar are tested in the same way.
    if (view.hasUnsavedChanges && view.hasUnsavedChanges())
        title << "*";
    return title;
}

// An empty name and "Default" in any letter case both read "Base". The star is added after
// trimming, so " Warm " with changes becomes "Warm*".
juce::String getTopBarVariantLabel(const juce::String& activeName, bool modified)
{
    const auto name = activeName.trim();
    auto label = name.isEmpty() || name.equalsIgnoreCase("Default") ? juce::String("Base") : name;
    if (modified)
        label << "*";
    return label;
}

// Drawing, hit testing and the submodule navigation bar all take their positions from here, which
// keeps what is seen and what is clickable in step. A set applyVariant callback is what makes room
// for the Variant controls.
TopBarLayout ImGuiGraphCanvasComponent::computeTopBarLayout() const
{
    const auto canvasLayout = owner.computeCanvasLayout(false);
    return computeTopBarLayoutFor(canvasLayout.topBar, canvasLayout.topBarItemsRight, static_cast<bool>(owner.applyVariant),
                                  owner.getViewMode() == EditorViewMode::EditGraph);
}

bool ImGuiGraphCanvasComponent::isPointInTopBar(juce::Point<float> point) const
{
    const auto bar = computeTopBarLayout().bar;
    // The right and bottom edges don't count as part of the bar, so a point exactly on the bottom
    // edge belongs to whatever lies below.
    return point.x >= bar.getX() && point.y >= bar.getY() && point.x < bar.getRight() && point.y < bar.getBottom();
}

// ---- buttons ----------------------------------------------------------------------------------------------------

bool ImGuiGraphCanvasComponent::drawTopBarIconButton(ImDrawList* list, int id, juce::Rectangle<float> area, int iconSlot,
                                                     bool enabled, bool selected, bool warning)
{
    const auto& theme = owner.getTheme();
    ImGui::SetCursorScreenPos(topBarCorner(area));
    // All icon buttons use the same label, so this id is what tells them apart; two buttons drawn
    // in the same window must not share one. The size below is kept to at least one pixel because
    // InvisibleButton asserts on zero.
    ImGui::PushID(id);
    const bool clicked = ImGui::InvisibleButton("##top-bar-icon-button", ImVec2(std::max(area.getWidth(), 1.0f),
                                                                               std::max(area.getHeight(), 1.0f)));
    const bool hovered = ImGui::IsItemHovered();
    const bool active = ImGui::IsItemActive();

    // Pressed or selected wins over hovered, and the border below follows the same order. Selected
    // buttons therefore don't change under the mouse, except through their tooltip.
    const ImU32 fill = active || selected ? colourAtAlpha255(theme.nodeHoverColour2, 230)
                       : hovered          ? colourAtAlpha255(theme.nodeHoverColour, 209)
                                          : colourAtAlpha255(theme.nodeBodyColour, 158);
    list->AddRectFilled(topBarCorner(area), topBarFarCorner(area), fill, 5.0f);
    const std::uint32_t border = active || selected ? theme.accentColour
                                 : hovered          ? theme.nodeHoverOutlineColour
                                                    : theme.nodeOutlineColour;
    list->AddRect(topBarCorner(area), topBarFarCorner(area), colourAtAlpha(border, enabled ? 0.72f : 0.28f), 5.0f,
                  ImDrawFlags_RoundCornersAll, 1.0f);

    std::uint32_t tint = selected ? theme.accentColour : theme.titleTextColour;
    // The warning is mixed into the tint already chosen, so a selected button with a warning still
    // differs from an unselected one.
    if (warning)
        tint = topBarMixTowards(tint, topBarWarningColour, 0.64f);
    const float iconAlpha = ! enabled ? 0.28f : (active || selected || hovered) ? 0.96f : 0.68f;
    const ImU32 iconColour = colourAtAlpha(tint, iconAlpha);

    const auto slot = static_cast<std::size_t>(iconSlot);
    // The sign is tested as well as the size, since a negative slot would turn into a huge index
    // when cast. Without a texture the button still works but shows no icon, except for slot 16,
    // which is drawn from lines.
    if (iconSlot >= 0 && slot < iconTextures.size() && iconTextures[slot] != nullptr)
    {
        const auto inner = area.reduced(6.0f);
        // Icon textures hold their rows bottom-up: v runs from 1 at the top to 0 at the bottom.
        list->AddImage(reinterpret_cast<ImTextureID>(static_cast<std::intptr_t>(iconTextures[slot]->getTextureID())),
                       topBarCorner(inner), topBarFarCorner(inner), ImVec2(0.0f, 1.0f), ImVec2(1.0f, 0.0f), iconColour);
    }
    else if (iconSlot == 16)
    {
        // The module browser: a panel with a divider and three rows.
        const auto frame = area.reduced(6.5f);
        list->AddRect(topBarCorner(frame), topBarFarCorner(frame), iconColour, 1.5f, ImDrawFlags_RoundCornersAll, 1.25f);
        // In a 30 pixel button the frame is 17 pixels wide, so the divider sits about 5.8 pixels
        // from its left and the rows run from about 8.8 to 14.5.
        const float dividerX = frame.getX() + frame.getWidth() * 0.34f;
        list->AddLine(ImVec2(dividerX, frame.getY() + 1.0f), ImVec2(dividerX, frame.getBottom() - 1.0f), iconColour, 1.25f);
        const float rowLeft = dividerX + 3.0f;
        const float rowRight = frame.getRight() - 2.5f;
        for (float y : { frame.getY() + 4.0f, frame.getCentreY(), frame.getBottom() - 4.0f })
            list->AddLine(ImVec2(rowLeft, y), ImVec2(rowRight, y), iconColour, 1.25f);
    }
    ImGui::PopID();
    // A disabled button is still an ordinary ImGui item, so it reacts to hovering and can show its
    // tooltip; only its click is dropped here.
    return clicked && enabled;
}

// Draws the button and reports the click, while the caller opens any popup. The id is popped
// before returning, so the caller's OpenPopup and BeginPopup run at the same level of the id stack
// and find the same popup.
bool drawTopBarTextButton(ImDrawList* list, const GraphViewComponent& view, const char* textId,
                          juce::Rectangle<float> area, const juce::String& label, bool withCaret)
{
    const auto& theme = view.getTheme();
    ImGui::SetCursorScreenPos(topBarCorner(area));
    ImGui::PushID(textId);
    const bool clicked = ImGui::InvisibleButton("##top-bar-text-button", ImVec2(std::max(area.getWidth(), 1.0f),
                                                                               std::max(area.getHeight(), 1.0f)));
    const bool hovered = ImGui::IsItemHovered();
    const bool active = ImGui::IsItemActive();

    const ImU32 fill = active    ? colourAtAlpha255(theme.nodeHoverColour2, 235)
                       : hovered ? colourAtAlpha255(theme.nodeHoverColour, 214)
                                 : colourAtAlpha255(theme.nodeBodyColour, 189);
    list->AddRectFilled(topBarCorner(area), topBarFarCorner(area), fill, 6.0f);
    const std::uint32_t border = active ? theme.accentColour : hovered ? theme.nodeHoverOutlineColour : theme.nodeOutlineColour;
    list->AddRect(topBarCorner(area), topBarFarCorner(area), colourAtAlpha(border, hovered || active ? 0.9f : 0.66f),
                  6.0f, ImDrawFlags_RoundCornersAll, 1.0f);

    const std::uint32_t labelColour = argbWithAlphaByte(theme.titleTextColour, 209);
    const float textLeft = area.getX() + 6.0f;
    // The caret needs the last 19 pixels. In the 70 pixel Variant selector the text runs from 6 to
    // 51 and the caret from about 56 to 64, so a long name can't run under it.
    const float textRight = withCaret ? std::max(area.getRight() - 19.0f, textLeft) : area.getRight() - 6.0f;
    drawWrappedTextInRect(list, { textLeft, area.getY(), std::max(textRight - textLeft, 0.0f), area.getHeight() }, label,
                          labelColour, 0.9f, 0.7f);
    if (withCaret)
    {
        const float cx = area.getRight() - 10.0f;
        const float cy = area.getY() + area.getHeight() * 0.5f + 1.0f;
        list->AddTriangleFilled(ImVec2(cx - 3.6f, cy - 2.4f), ImVec2(cx + 3.6f, cy - 2.4f), ImVec2(cx, cy + 2.4f),
                                argbToImU32(labelColour));
    }
    ImGui::PopID();
    return clicked;
}

// ---- the action strip ---------------------------------------------------------------------------------------------

void ImGuiGraphCanvasComponent::drawTopBarActionStrip(float x0, float x1, float centreY)
{
    auto* list = ImGui::GetWindowDrawList();
    const auto strip = computeTopBarButtonLayout(x0, x1, centreY);
    for (std::size_t row = 0; row < topBarActionCount; ++row)
    {
        if (! strip.inBar[row])
            continue;
        const int id = topBarActions[row].graphAction;
        const auto area = strip.buttons[row];
        // The queued action takes a position in graph coordinates. A click in the bar has no place
        // on the graph, so the button's centre is converted and used; the menu below uses the
        // overflow button's centre for its rows.
        if (drawTopBarIconButton(list, id, area, topBarActions[row].iconSlot, owner.isGraphActionEnabled(id),
                                 owner.isGraphActionTicked(id), false))
            queueGraphContextAction(id, owner.viewToGraph(area.getCentre()));
        topBarTooltip(owner.getGraphActionLabel(id));
    }

    if (! strip.hasOverflow)
        return;
    if (drawTopBarIconButton(list, -1, strip.overflowButton, 9, true, false, false))
        ImGui::OpenPopup("QuillmereTopBarOverflow");
    topBarTooltip("More actions");

    // Pushed only now, so that the popup style reaches the menu and not the buttons before it.
    const TopBarPopupStyle style(owner.getTheme());
    if (ImGui::BeginPopup("QuillmereTopBarOverflow"))
    {
        for (std::size_t row = 0; row < topBarActionCount; ++row)
        {
            if (! strip.inOverflow[row])
                continue;
            const int id = topBarActions[row].graphAction;
            const auto label = owner.getGraphActionLabel(id);
            // An action without a label would give a blank menu row, so it is left out.
            if (label.isEmpty())
                continue;
            // MenuItem returns false for a disabled row, so no further test is needed before
            // queueing.
            if (ImGui::MenuItem(label.toRawUTF8(), nullptr, owner.isGraphActionTicked(id), owner.isGraphActionEnabled(id)))
                queueGraphContextAction(id, owner.viewToGraph(strip.overflowButton.getCentre()));
        }
        ImGui::EndPopup();
    }
}

// ---- the bar --------------------------------------------------------------------------------------------------

void ImGuiGraphCanvasComponent::drawTopBar()
{
    const auto layout = computeTopBarLayout();
    const auto& theme = owner.getTheme();

    ImGui::SetCursorScreenPos(topBarCorner(layout.bar));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0.0f, 0.0f, 0.0f, 0.0f));
    // The canvas's address in the id keeps the bars of two canvases from sharing one ImGui child
    // window.
    const auto childId = "QuillmereTopBar##" + std::to_string(reinterpret_cast<std::uintptr_t>(this));
    const bool visible = ImGui::BeginChild(childId.c_str(), ImVec2(std::max(layout.bar.getWidth(), 1.0f),
                                                                   std::max(layout.bar.getHeight(), 1.0f)),
                                           false,
                                           ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse
                                               | ImGuiWindowFlags_NoNavFocus);
    auto* list = ImGui::GetWindowDrawList();
    if (visible && list != nullptr && ! layout.bar.isEmpty())
    {
        drawVerticalGradientRect(list, topBarRect(layout.bar),
                                 argbWithAlpha(argbDarkened(theme.nodeBodyColour, 0.82f), 0.98f),
                                 argbWithAlpha(argbDarkened(theme.backgroundColour, 0.88f), 0.99f), 0.0f, ImDrawFlags_None);
        const float lineY = layout.bar.getBottom() - 1.0f;
        list->AddLine(ImVec2(layout.bar.getX(), lineY), ImVec2(layout.bar.getRight(), lineY),
                      colourAtAlpha(theme.nodeOutlineColour, 0.72f), 1.0f);

        // Menu.
        if (drawTopBarTextButton(list, owner, "top-bar-menu", layout.menuButton, "Menu", false))
            ImGui::OpenPopup("QuillmereTopBarActions");
        {
            const TopBarPopupStyle style(theme);
            if (ImGui::BeginPopup("QuillmereTopBarActions"))
            {
                drawTopBarMenu();
                ImGui::EndPopup();
            }
        }

        // Module-browser toggle (Edit Graph view).
        if (! layout.moduleBrowserButton.isEmpty())
        {
            // Read once before the button, so the highlight, the click's direction and the tooltip
            // agree within this frame even if the click changes the state.
            const bool dockShown = owner.isModuleDockVisible();
            if (drawTopBarIconButton(list, -1099, layout.moduleBrowserButton, 16, true, dockShown, false))
            {
                if (dockShown)
                    requestModuleDockVisibility(false, false);
                else
                {
                    const auto area = owner.computeCanvasLayout(false).graphArea;
                    // The dock is opened at a point: the middle of the graph area, or the middle
                    // of the component while that area is empty.
                    const auto screen = area.isEmpty() ? getLocalBounds().toFloat().getCentre() : area.getCentre();
                    queueModuleDockOpen(screen, owner.viewToGraph(screen), 0);
                }
            }
            topBarTooltip(dockShown ? "Hide module browser" : "Show module browser");
        }

        // 64 pixels is the least that holds two slots, the number computeTopBarButtonLayout holds
        // back. Anything narrower gets no strip at all.
        if (layout.stripEnd - layout.stripStart >= 64.0f)
            drawTopBarActionStrip(layout.stripStart, layout.stripEnd, layout.centreY);

        // View modes.
        const auto mode = owner.getViewMode();
        // This button stays out of the loop below because entering the browser takes more than a
        // mode change: openPresetBrowser also ends pointer work and remembers the mode to return
        // to. The warning tint shows that a filter is active.
        if (drawTopBarIconButton(list, -1100, layout.presetBrowserButton, 2, true, mode == EditorViewMode::PresetBrowser,
                                 presetBrowserModel.isFilterActive()))
            openPresetBrowser();
        topBarTooltip("Preset browser");
        struct ModeButton
        {
            int id;
            juce::Rectangle<float> area;
            int icon;
            EditorViewMode mode;
            const char* tooltip;
        };
        for (const auto& button : { ModeButton { -1101, layout.operateButton, 12, EditorViewMode::Operate, "Operate view" },
                                    ModeButton { -1102, layout.layoutButton, 13, EditorViewMode::Layout, "Layout view" },
                                    ModeButton { -1103, layout.editGraphButton, 14, EditorViewMode::EditGraph,
                                                 "Edit graph view" } })
        {
            // While the preset browser shows, these buttons change the mode directly without going
            // through leavePresetBrowser. drawPresetBrowser then notices the new mode and hides
            // the view.
            if (drawTopBarIconButton(list, button.id, button.area, button.icon, true, mode == button.mode, false))
                owner.setFrontPanelViewMode(button.mode);
            topBarTooltip(button.tooltip);
        }

        // DSP and bypass.
        {
            const bool exists = getHostParameter(HostParameterRole::killDsp) != nullptr;
            // The parameter counts the other way round from the button's meaning: 0.5 or more
            // means that processing is off, and the button is then shown as selected. Without the
            // parameter the button is disabled and reads as not off.
            const bool off = exists && readHostParameter(HostParameterRole::killDsp) >= 0.5f;
            if (drawTopBarIconButton(list, -1202, layout.dspButton, 8, exists, off, true))
                toggleHostParameter(HostParameterRole::killDsp);
            topBarTooltip(off ? "Enable DSP processing" : "Disable DSP (crossfade to dry, reset and stop processing)");
        }
        {
            const bool exists = getHostParameter(HostParameterRole::bypass) != nullptr;
            const bool on = exists && readHostParameter(HostParameterRole::bypass) >= 0.5f;
            if (drawTopBarIconButton(list, -1201, layout.bypassButton, 15, exists, on, false))
                toggleHostParameter(HostParameterRole::bypass);
            topBarTooltip("Bypass (DSP keeps running)");
        }

        drawPluginMixControl(list, layout);

        // The title block is left out as soon as the right group would reach into it. With a bar
        // starting at 0 and variants, the title ends at 401, so the right limit must be at least
        // 716.
        if (layout.leftGroupLimit >= layout.titleArea.getRight())
            drawTopBarTitleBlock(list, layout);
        // Kept outside the title's condition, so the popup is still drawn when the bar becomes too
        // narrow for the title that opened it.
        drawPatchInformationPopup();
    }
    // ImGui wants EndChild whatever BeginChild returned, so this and the pops stand outside the
    // condition. The counts must match the three style variables and the one colour pushed above.
    ImGui::EndChild();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(3);
}

void ImGuiGraphCanvasComponent::drawTopBarTitleBlock(ImDrawList* list, const TopBarLayout& layout)
{
    const auto& theme = owner.getTheme();
    const auto title = layout.titleArea;
    const float cy = layout.centreY;
    const bool variants = static_cast<bool>(owner.applyVariant);
    const auto* document = owner.getPatchDocument();

    float patchRight = title.getRight();
    juce::Rectangle<float> selector;
    juce::Rectangle<float> previousVariant;
    juce::Rectangle<float> nextVariant;
    if (variants)
    {
        // The Variant controls are laid out from the right edge inwards, and patchRight then marks
        // where the patch controls have to end. Without variants it stays at the title area's own
        // edge.
        nextVariant = { title.getRight() - 30.0f, cy - 15.0f, 30.0f, 30.0f };
        previousVariant = { title.getRight() - 62.0f, cy - 15.0f, 30.0f, 30.0f };
        selector = { title.getRight() - 135.0f, cy - 16.0f, 70.0f, 32.0f };
        patchRight = selector.getX() - 5.0f;
    }
    const juce::Rectangle<float> nextPatch { patchRight - 30.0f, cy - 15.0f, 30.0f, 30.0f };
    const juce::Rectangle<float> previousPatch { nextPatch.getX() - 32.0f, cy - 15.0f, 30.0f, 30.0f };
    // The title gets what the arrows leave. For a title area from 96 to 401 with variants,
    // patchRight is 261, the arrows start at 231 and 199, and the title button is 100 pixels wide.
    const juce::Rectangle<float> titleButton { title.getX(), layout.bar.getY() + 8.0f,
                                               std::max(previousPatch.getX() - 3.0f - title.getX(), 0.0f),
                                               std::max(layout.bar.getHeight() - 16.0f, 0.0f) };

    // The title: a button that opens the patch information.
    ImGui::SetCursorScreenPos(topBarCorner(titleButton));
    ImGui::PushID("patch-title-button");
    const bool titleClicked = ImGui::InvisibleButton("##patch-title-button",
                                                     ImVec2(std::max(titleButton.getWidth(), 1.0f),
                                                            std::max(titleButton.getHeight(), 1.0f)));
    const bool titleHovered = ImGui::IsItemHovered();
    const bool titlePressed = ImGui::IsItemActive();
    const auto text = getTopBarPatchTitle(owner);
    const std::uint32_t textColour = titlePressed   ? argbWithAlphaByte(theme.accentColour, 255)
                                     : titleHovered ? argbWithAlphaByte(theme.titleTextColour, 255)
                                                    : argbWithAlphaByte(theme.titleTextColour, 230);
    drawWrappedTextInRect(list, topBarRect(titleButton), text, textColour, 1.02f, 0.76f);
    if (titleHovered || titlePressed)
    {
        const float y = titleButton.getBottom() - 1.0f;
        list->AddLine(ImVec2(titleButton.getX() + 8.0f, y), ImVec2(titleButton.getRight() - 8.0f, y),
                      colourAtAlpha255(textColour, 184), 1.0f);
        topBarTooltip("Patch information");
    }
    ImGui::PopID();
    // The popup is opened after PopID. Under the title button's id its name would hash to a
    // different popup from the one begun outside this block.
    if (titleClicked)
    {
        loadPatchInformationEditor();
        ImGui::OpenPopup("Patch Information##front-panel-metadata-popup");
    }

    // Previous and next patch, through the preset list.
    presetBrowserModel.refreshFromIndex();
    const auto& records = presetBrowserModel.getRecords();
    const bool canStep = std::any_of(records.begin(), records.end(), isSteppablePatchRecord);
    // Without a document the id is empty, and the title is all the model has to find the current
    // patch by.
    const auto patchId = document != nullptr ? document->metadata.patchId.trim() : juce::String();
    const auto patchTitle = owner.getPatchTitle().trim();
    // If the model returns no record, the click does nothing. Otherwise the load takes the same
    // path as a choice in the preset browser, with its question about unsaved structural changes,
    // and the load itself is posted out of this frame.
    if (drawTopBarIconButton(list, -1200, previousPatch, 10, canStep, false, false))
        if (auto record = presetBrowserModel.previousPreset(patchId, patchTitle))
            requestPresetBrowserLoad(std::move(*record));
    topBarTooltip("Previous patch");
    if (drawTopBarIconButton(list, -1203, nextPatch, 11, canStep, false, false))
        if (auto record = presetBrowserModel.nextPreset(patchId, patchTitle))
            requestPresetBrowserLoad(std::move(*record));
    topBarTooltip("Next patch");

    if (! variants)
        return;
    const auto label = getTopBarVariantLabel(owner.getActiveVariantName ? owner.getActiveVariantName() : juce::String(),
                                             owner.isActiveVariantModified && owner.isActiveVariantModified());
    if (drawTopBarTextButton(list, owner, "top-bar-variant", selector, label, true))
        ImGui::OpenPopup("QuillmereVariantSelector");
    topBarTooltip("Patch Variant");
    // The arrows are disabled when the document is missing or lists no variants, while the
    // selector can still be opened.
    const bool anyVariant = document != nullptr && ! document->variants.variants.empty();
    if (drawTopBarIconButton(list, -1210, previousVariant, 10, anyVariant, false, false))
        stepVariant(-1);
    topBarTooltip("Previous Variant");
    if (drawTopBarIconButton(list, -1211, nextVariant, 11, anyVariant, false, false))
        stepVariant(+1);
    topBarTooltip("Next Variant");

    const TopBarPopupStyle style(theme);
    if (ImGui::BeginPopup("QuillmereVariantSelector"))
    {
        drawVariantPopupContents();
        ImGui::EndPopup();
    }
}

// ---- host parameters ---------------------------------------------------------------------------------------

juce::AudioProcessorParameter* ImGuiGraphCanvasComponent::getHostParameter(HostParameterRole role) const
{
    switch (role)
    {
        case HostParameterRole::bypass: return owner.hostParameters.bypass;
        case HostParameterRole::mix: return owner.hostParameters.mix;
        case HostParameterRole::killDsp: return owner.hostParameters.killDsp;
    }
    // Reached only for a role outside the three cases. A listed role can give null as well, when
    // its parameter isn't set, so callers have to test the result.
    return nullptr;
}

// Gives the value the user last asked for, even if the message thread hasn't applied it yet.
// Without a parameter, mix reads as 1 and the other roles as 0.
float ImGuiGraphCanvasComponent::readHostParameter(HostParameterRole role) const
{
    const auto* parameter = getHostParameter(role);
    if (parameter == nullptr)
        return role == HostParameterRole::mix ? 1.0f : 0.0f;
    const auto index = static_cast<std::size_t>(role);
    // While posted values are waiting, the parameter still holds an old one. If a drag has asked
    // for 0.5 and the parameter is at 0.2, returning 0.2 would make the control jump back for a
    // frame.
    if (hostStepsInFlight[index].load() > 0)
        return hostValuesInFlight[index].load();
    return parameter->getValue();
}

// Queues one step of a host gesture for the message thread. A missing parameter returns before the
// counter is raised, since no step would ever lower it again.
void ImGuiGraphCanvasComponent::postHostParameterStep(HostParameterRole role, HostGestureStep step, float value)
{
    auto* parameter = getHostParameter(role);
    if (parameter == nullptr)
        return;
    const auto index = static_cast<std::size_t>(role);
    if (step == HostGestureStep::value)
    {
        // The value is stored before the counter goes up, so a reader that sees the counter above
        // zero finds this value or a newer one.
        hostValuesInFlight[index] = value;
        ++hostStepsInFlight[index];
    }
    // One message per step keeps begin, value and end in the order the frame made them.
    juce::MessageManager::callAsync([self = SafePointer<ImGuiGraphCanvasComponent>(this), parameter, role, step, value] {
        // If the canvas has gone, the step is dropped, and the counter it would have lowered has
        // gone with it.
        if (auto* canvas = self.getComponent())
            canvas->applyHostParameterStep(parameter, role, step, value);
    });
}

// Runs on the message thread and works on the parameter captured when the step was posted, so the
// steps of one gesture stay with the object they were made for. Each role has at most one open
// gesture, kept in hostGesturesOpen.
void ImGuiGraphCanvasComponent::applyHostParameterStep(juce::AudioProcessorParameter* parameter, HostParameterRole role,
                                                       HostGestureStep step, float value)
{
    const auto index = static_cast<std::size_t>(role);
    switch (step)
    {
        case HostGestureStep::begin:
            // A begin without its end (a context rebuilt mid-drag) is closed first: hosts count gestures.
            if (hostGesturesOpen[index] != nullptr)
                hostGesturesOpen[index]->endChangeGesture();
            parameter->beginChangeGesture();
            hostGesturesOpen[index] = parameter;
            break;
        case HostGestureStep::value:
            parameter->setValueNotifyingHost(value);
            // Lowered only after the parameter has taken the value; the other way round, a frame
            // in between could read the old one. With 0.4 and 0.5 both queued, applying 0.4 leaves
            // the counter at one, and reads go on returning 0.5.
            --hostStepsInFlight[index];
            break;
        case HostGestureStep::end:
            // An end counts only if this parameter's gesture is still open. After
            // endOpenHostGestures has closed it, a late end step does nothing, so the host never
            // gets two ends for one begin.
            if (hostGesturesOpen[index] == parameter)
            {
                hostGesturesOpen[index] = nullptr;
                parameter->endChangeGesture();
            }
            break;
    }
}

// Closes every gesture still open. Each slot is cleared before its gesture is ended, so code
// called back from the host can't end the same one again.
void ImGuiGraphCanvasComponent::endOpenHostGestures()
{
    for (auto& parameter : hostGesturesOpen)
        if (auto* open = std::exchange(parameter, nullptr))
            open->endChangeGesture();
}

void ImGuiGraphCanvasComponent::toggleHostParameter(HostParameterRole role)
{
    if (getHostParameter(role) == nullptr)
        return;
    // This reads the value in flight, so two quick clicks cancel out: the first posts 1, and the
    // second already reads 1 and posts 0.
    const bool on = readHostParameter(role) >= 0.5f;
    postHostParameterStep(role, HostGestureStep::begin);
    postHostParameterStep(role, HostGestureStep::value, on ? 0.0f : 1.0f);
    postHostParameterStep(role, HostGestureStep::end);
}

// A component's repaint belongs to the message thread, so the request is posted. It is dropped if
// the canvas is deleted before the message arrives.
void ImGuiGraphCanvasComponent::postViewRepaint()
{
    juce::MessageManager::callAsync([self = SafePointer<ImGuiGraphCanvasComponent>(this)] {
        if (auto* canvas = self.getComponent())
            canvas->getOwner().repaint();
    });
}

} // namespace Vostrelle::Quillmere::UI
