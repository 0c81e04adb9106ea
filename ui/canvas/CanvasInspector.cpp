// The canvas's inspector window: the one selected module's parameters with an editor for each type and the
// member controls of its pin families. Drawn on the OpenGL thread inside the frame, under the view's lock
// and the ImGui lock; values are set on the module there and recorded as undo steps through the view,
// which carries the step to the message thread; family edits only wait in the canvas's queue.

#include "ImGuiGraphCanvasComponent.h"

#include "ui/editors/GlobalKnobSettings.h"
#include "ui/editors/KnobValueWidget.h"
#include "ui/graphview/EdgeComponent.h"
#include "ui/graphview/GraphEditAction.h"

#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_set>

namespace Vostrelle::Quillmere::UI
{
namespace
{
// The flash fades linearly over this span, so a higher number slows the fade and does not make it
// brighter.
constexpr float inspectorFlashMs = 1500.0f;
constexpr float memberButtonWidth = 22.0f;
constexpr float countFieldWidth = 80.0f;
constexpr float valueEntryWidth = 82.0f;

// Bounds that cross do no harm to the call, unlike with std::clamp, which requires minimum <=
// maximum: the maximum is applied last and wins.
float clampToRange(float value, float minimum, float maximum)
{
    return std::min(std::max(value, minimum), maximum);
}

// Which slider of a context is in fine mode, and its unrounded value. Touched only under the ImGui lock.
struct FineDragState
{
    // Zero stands for no slider in fine mode.
    ImGuiID id = 0;
    float value = 0.0f;
};

// The entry is made on a context's first use. References to elements of an unordered_map survive
// later insertions, so a caller may hold the result while it draws.
FineDragState& fineDragStateOf(ImGuiContext* context)
{
    static std::unordered_map<ImGuiContext*, FineDragState> states;
    return states[context];
}

// Inputs are searched before outputs. The pointer is borrowed from the node; null means the
// parameter has no pin or the node has no component for it.
NodeComponent::PinComponent* findParameterPin(NodeComponent& node, const GraphCore::Parameter& parameter)
{
    if (! parameter.hasPin || parameter.pinUuid.is_nil())
        return nullptr;
    for (auto* pins : { &node.inputPinsById, &node.outputPinsById })
        if (const auto found = pins->find(parameter.pinUuid); found != pins->end())
            return found->second.get();
    return nullptr;
}

// Walks the edges until one touches the pin at either end. Parameter rows call this in each frame
// they are drawn, so its cost grows with rows times edges.
bool isPinConnected(const GraphViewComponent& view, const uuids::uuid& pin)
{
    for (const auto& [id, edge] : view.getEdgeComponents())
        if (edge != nullptr && (edge->edge.sourcePin == pin || edge->edge.targetPin == pin))
            return true;
    return false;
}

// The number tells choices with equal labels apart: label "Saw" with value 2 reads "Saw (2)".
std::string choiceText(const GraphCore::ChoiceOption& choice)
{
    return choice.label + " (" + std::to_string(choice.value) + ")";
}

// The theme fields the inspector's window paints with, 16 colours.
void pushInspectorColours(const GraphCore::GraphViewTheme& theme, std::uint32_t accent)
{
    ImGui::PushStyleColor(ImGuiCol_WindowBg, colourAtAlpha(theme.nodeBodyColour, 0.92f));
    ImGui::PushStyleColor(ImGuiCol_Border, colourAtAlpha(theme.accentColour, 0.6f));
    ImGui::PushStyleColor(ImGuiCol_Text, argbToImU32(theme.titleTextColour));
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, argbToImU32(theme.mutedTitleTextColour));
    ImGui::PushStyleColor(ImGuiCol_FrameBg, colourAtAlpha(theme.mutedNodeBodyColour, 0.8f));
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, colourAtAlpha(theme.nodeHoverColour, 0.88f));
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, colourAtAlpha(theme.nodeHoverColour2, 0.9f));
    ImGui::PushStyleColor(ImGuiCol_Button, colourAtAlpha(theme.mutedNodeBodyColour, 0.8f));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, colourAtAlpha(theme.nodeHoverColour, 0.92f));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, colourAtAlpha(theme.nodeHoverColour2, 0.95f));
    ImGui::PushStyleColor(ImGuiCol_SliderGrab, colourAtAlpha(accent, 0.86f));
    ImGui::PushStyleColor(ImGuiCol_SliderGrabActive, colourAtAlpha(argbLightened(accent, 0.8f), 0.96f));
    ImGui::PushStyleColor(ImGuiCol_CheckMark, colourAtAlpha(accent, 0.96f));
    ImGui::PushStyleColor(ImGuiCol_Header, colourAtAlpha(accent, 0.32f));
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, colourAtAlpha255(accent, 117));
    ImGui::PushStyleColor(ImGuiCol_HeaderActive, colourAtAlpha255(accent, 148));
}
// Must equal the number of PushStyleColor calls above; drawInspectorPanel pops this many after the
// window ends, and a mismatch would unbalance ImGui's colour stack.
constexpr int inspectorColourCount = 16;
// Must equal the number of PushStyleVar calls in drawInspectorPanel.
constexpr int inspectorStyleVarCount = 3;
} // namespace

// Puts the module's uuid before the suffix, so the same parameter id on two modules gives two
// keys. Without a module the bare suffix comes back, which is no longer unique per node.
std::string makeNodeScopedId(const NodeComponent* node, std::string_view suffix)
{
    if (node == nullptr || node->node == nullptr)
        return std::string(suffix);
    return uuids::to_string(node->node->uuid) + ":" + std::string(suffix);
}

// Draws a right-aligned "-" and "+" pair, leaving out the one that is not allowed. The anchored
// form sits level with the top of the last item drawn, so that item must come directly before the
// call; the other form continues the last item's line.
void drawInspectorMemberControls(const InspectorMemberControls& controls)
{
    if (! controls.canAdd && ! controls.canRemove)
        return;
    ImGui::PushID(controls.id);
    const auto& style = ImGui::GetStyle();
    const int shown = (controls.canAdd ? 1 : 0) + (controls.canRemove ? 1 : 0);
    // Width of the buttons with the gaps between them: two buttons with a spacing of 8 take 2 * 22
    // + 1 * 8 = 52 pixels, a single one 22.
    const float total = static_cast<float>(shown) * memberButtonWidth + static_cast<float>(shown - 1) * style.ItemSpacing.x;
    ImVec2 restore;
    if (controls.anchored)
    {
        restore = ImGui::GetCursorScreenPos();
        ImGui::SetCursorScreenPos(ImVec2(controls.anchorX - total, ImGui::GetItemRectMin().y));
    }
    else
    {
        const float lineWidth = controls.width > 0.0f ? controls.width : ImGui::GetWindowWidth();
        ImGui::SameLine(lineWidth - total - style.WindowPadding.x);
    }
    // The button comes before the callback in the condition because calling Button is what draws
    // it. With the callback tested first, a control without one would vanish instead of doing
    // nothing.
    if (controls.canRemove && ImGui::Button("-", ImVec2(memberButtonWidth, 0.0f)) && controls.onRemove)
        controls.onRemove();
    if (controls.canAdd)
    {
        if (controls.canRemove)
            ImGui::SameLine();
        if (ImGui::Button("+", ImVec2(memberButtonWidth, 0.0f)) && controls.onAdd)
            controls.onAdd();
    }
    // Puts the layout back where it was, so the anchored buttons take no room from what is drawn
    // next.
    if (controls.anchored)
        ImGui::SetCursorScreenPos(restore);
    ImGui::PopID();
}

// An ordinary ImGui slider until it is clicked with Shift held. From then until release, pointer
// movement is scaled down and added to an unrounded value kept in FineDragState, and ImGui's
// slider is made to follow that value. Returns true when value was changed.
bool drawParameterSlider(const char* label, float& value, float minimum, float maximum, const char* format,
                         ImGuiSliderFlags flags)
{
    // Written as a negation so that a NaN bound is turned away too. No item is submitted in this
    // case, so a caller that queries the last item afterwards gets the one before.
    if (! (maximum > minimum))
        return false;
    auto& state = fineDragStateOf(ImGui::GetCurrentContext());
    auto& io = ImGui::GetIO();
    // Hashed with the current ID stack, so equal labels in different rows give different ids as
    // long as each row pushes its own.
    const ImGuiID id = ImGui::GetID(label);
    const ImVec2 origin = ImGui::GetCursorScreenPos();
    const float width = std::max(ImGui::CalcItemWidth(), 1.0f);
    // The frame SliderFloat is about to occupy, worked out beforehand because the Shift-click has
    // to be caught before the slider itself handles it.
    const ImRect box(origin, ImVec2(origin.x + width, origin.y + ImGui::GetFrameHeight()));
    const float start = value;

    bool started = false;
    // A new fine drag waits until no other slider of this context holds one. The window test keeps
    // a click on something lying over this window from starting it.
    if (state.id == 0 && io.KeyShift && ImGui::IsMouseClicked(ImGuiMouseButton_Left, false) && ImGui::IsWindowHovered()
        && ImGui::IsMouseHoveringRect(box.Min, box.Max, true))
    {
        state = { id, clampToRange(value, minimum, maximum) };
        started = true;
    }
    // Sliders that are not the one in fine mode go the ordinary way, also while another is being
    // dragged finely.
    if (state.id != id)
        return ImGui::SliderFloat(label, &value, minimum, maximum, format, flags);

    // At a factor of 1, 180 pixels cover the whole range. With a factor of 0.1, moving 18 pixels
    // over a range of 0 to 10 adds 0.1 * (18 / 180) * 10 = 0.1.
    if (io.MouseDown[ImGuiMouseButton_Left])
        state.value = clampToRange(state.value + getGlobalFineTuningFactor() * (io.MouseDelta.x / 180.0f) * (maximum - minimum),
                                   minimum, maximum);

    // The slider follows the pointer, so it is shown a pointer where the fine value lies. Its own rounding
    // to the format would swallow the small steps fine mode exists for, so it keeps every digit.
    const float innerWidth = std::max(width - 4.0f, 0.0f);
    // Repeats ImGui's own slider geometry: 2 pixels of padding on each side and half a grab at
    // each end. For a width of 204 and a grab of 12, left lies 8 pixels in and range is 188, so a
    // middle value puts the pointer at 8 + 94 = 102, the centre. If this differed from ImGui's
    // arithmetic, the value would shift as it is read back.
    const float halfGrab = std::min(innerWidth, ImGui::GetStyle().GrabMinSize) * 0.5f;
    const float left = box.Min.x + 2.0f + halfGrab;
    const float range = std::max(box.Max.x - 2.0f - halfGrab - left, 0.0f);
    const ImVec2 pointer = io.MousePos;
    // The early return above rules out a zero divisor. The mapping is linear, so it matches a
    // slider drawn without the logarithmic flag.
    io.MousePos.x = left + range * std::clamp((state.value - minimum) / (maximum - minimum), 0.0f, 1.0f);
    float shown = state.value;
    ImGui::SliderFloat(label, &shown, minimum, maximum, format, flags | ImGuiSliderFlags_NoRoundToFormat);
    // Widgets drawn later in the frame must see the real pointer again.
    io.MousePos = pointer;
    // The slider's answer becomes the stored value, so what is shown, stored and returned stays
    // the same number.
    state.value = clampToRange(shown, minimum, maximum);
    value = state.value;

    // The frame that starts the drag is exempt from the activity test, since the slider may not be
    // active yet. Otherwise fine mode ends with the release, or in the next frame if the slider
    // never took the click.
    if ((! ImGui::IsItemActive() && ! started) || ImGui::IsItemDeactivated())
        state.id = 0;
    // Measured against the value passed in, so holding the button without moving is not reported
    // as a change.
    return std::abs(value - start) > 1e-7f;
}

// ---- the window --------------------------------------------------------------------------------------------

void ImGuiGraphCanvasComponent::drawInspectorPanel()
{
    auto& state = inspector;
    if (! state.visible)
    {
        // A hidden window shows no node, so no pointer is left to a node the view may delete meanwhile.
        state.inspectedNode = nullptr;
        // An empty rectangle tells readers of getLastInspectorRectangle that the inspector covers
        // nothing.
        publishInspectorRectangle({});
        return;
    }

    // The selection is read afresh in each visible frame. None or several selected nodes both lead
    // to a null node and the "No selection" text.
    const auto selected = owner.getSelectedNodeComponents();
    state.inspectedNode = selected.size() == 1 ? selected.front() : nullptr;
    const auto area = owner.computeCanvasLayout(true).inspectorArea;
    if (area.isEmpty())
    {
        // No room for the window in this layout. The visible flag and a pending focus request are
        // kept, so the window returns once there is an area again.
        publishInspectorRectangle({});
        return;
    }
    // Set in each frame, so the window follows the canvas layout when that is resized.
    ImGui::SetNextWindowPos(ImVec2(area.getX(), area.getY()), ImGuiCond_Always);
    ImGui::SetNextWindowSize(ImVec2(area.getWidth(), area.getHeight()), ImGuiCond_Always);

    const auto& theme = owner.getTheme();
    const std::uint32_t accent =
        state.inspectedNode != nullptr ? state.inspectedNode->getAccentColour() : theme.inspectorAccentColour;
    // Begin itself reads the rounding, border, padding and background, so all styles have to be
    // pushed before it.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(12.0f, 10.0f));
    pushInspectorColours(theme, accent);
    if (state.focusRequest)
        ImGui::SetNextWindowFocus();

    // ImGui takes the window's identity from the "###" part, so the visible title can change
    // without making a new window. The close button writes false into state.visible.
    if (ImGui::Begin("Inspector###QuillmereGpuInspector", &state.visible,
                     ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoCollapse
                         | ImGuiWindowFlags_NoSavedSettings))
    {
        // The request is cleared here, inside an open window, so it outlasts frames in which the
        // body is not drawn.
        if (state.focusRequest)
        {
            ImGui::SetWindowFocus();
            state.focusRequest = false;
        }

        auto* node = state.inspectedNode;
        if (node == nullptr || node->node == nullptr)
        {
            ImGui::TextDisabled("No selection");
        }
        else
        {
            auto& module = *node->node;
            // Rows light their pins again while they are hovered.
            node->clearPinHighlights(false);
            ImGui::TextUnformatted(module.name.c_str());
            ImGui::TextDisabled("%s", module.getTitle().c_str());
            ImGui::Separator();

            // Gives the family when it exists and wants controls here, otherwise null. The
            // parameters of a family without controls stay in the plain list.
            const auto showsMembers = [&module](const std::string& familyId) -> GraphCore::PinFamilyDefinition* {
                auto* family = module.findPinFamily(familyId);
                return family != nullptr && family->inspectorControls ? family : nullptr;
            };

            // Collected before the plain list is drawn, so that parameters belonging to a member
            // appear beside that member's controls and not a second time above.
            std::unordered_set<std::string> familyOwned;
            for (const auto& familyId : module.pinFamilyOrder)
                if (const auto* family = showsMembers(familyId))
                    for (const auto& member : family->members)
                        for (const auto& [templateId, parameterId] : member.parameters)
                            familyOwned.insert(parameterId);

            for (const auto& parameterId : module.parameters.parameterOrder)
            {
                if (familyOwned.count(parameterId) != 0)
                    continue;
                auto* parameter = module.parameters.find(parameterId);
                if (parameter != nullptr && parameter->inspectorVisible)
                    drawInspectorParameterRow(*node, parameterId, *parameter);
            }

            for (const auto& familyId : module.pinFamilyOrder)
            {
                const auto* family = showsMembers(familyId);
                if (family == nullptr)
                    continue;
                // Members are identified by index below, so the family's id keeps member 0 of one
                // family apart from member 0 of another.
                ImGui::PushID(familyId.c_str());
                ImGui::Spacing();
                ImGui::TextDisabled("%s", family->label.c_str());
                ImGui::Separator();
                ImGui::Spacing();
                const int count = static_cast<int>(family->members.size());
                // The rows below may not change the family, so the members stay where they are meanwhile.
                for (int i = 0; i < count; ++i)
                {
                    ImGui::PushID(i);
                    const auto& member = family->members[static_cast<std::size_t>(i)];
                    bool controlsDrawn = false;
                    // The templates set the order of the rows; the member maps each template's id
                    // to its own parameter. A template the member has no parameter for is passed
                    // over.
                    for (const auto& memberTemplate : family->templates)
                    {
                        const auto created = member.parameters.find(memberTemplate.id);
                        if (created == member.parameters.end())
                            continue;
                        auto* parameter = module.parameters.find(created->second);
                        if (parameter == nullptr)
                            continue;
                        // One pair of controls per member, drawn before its first row. It waits
                        // for a parameter that exists, so a member without any gets no controls.
                        if (! controlsDrawn)
                        {
                            controlsDrawn = true;
                            InspectorMemberControls controls;
                            // With bounds 1 and 4, a single member offers just "+", two or three
                            // offer both, and four offer just "-".
                            controls.canRemove = family->minimum < count;
                            controls.canAdd = count < family->maximum;
                            // The references held by both callbacks last long enough because
                            // drawInspectorMemberControls calls them before it returns. Kind 1
                            // queues the removal of member i.
                            controls.onRemove = [this, &module, &familyId, i] {
                                appendStructuralMutation({ 1, module.uuid, familyId, i });
                            };
                            // Kind 0 queues an insertion right after this member: "+" on member 0
                            // asks for position 1.
                            controls.onAdd = [this, &module, &familyId, i] {
                                appendStructuralMutation({ 0, module.uuid, familyId, i + 1 });
                            };
                            drawInspectorMemberControls(controls);
                        }
                        drawInspectorParameterRow(*node, created->second, *parameter);
                    }
                    ImGui::PopID();
                }
                ImGui::PopID();
            }

            for (const auto& familyId : module.pinFamilyOrder)
            {
                const auto* family = showsMembers(familyId);
                if (family == nullptr)
                    continue;
                // The suffix gives the count field an ID scope apart from the one its member rows
                // used.
                ImGui::PushID((familyId + "_count").c_str());
                ImGui::Spacing();
                ImGui::Separator();
                ImGui::Spacing();
                ImGui::TextDisabled("%s", family->label.c_str());
                ImGui::SameLine();
                // Right-aligns the field: a window 300 wide with a padding of 12 gives 300 - 80 -
                // 12 = 208. If the label already reaches past that point, the field simply follows
                // the label.
                const float x = ImGui::GetWindowWidth() - countFieldWidth - ImGui::GetStyle().WindowPadding.x;
                if (x > ImGui::GetCursorPosX())
                    ImGui::SameLine(x);
                ImGui::PushItemWidth(countFieldWidth);
                int count = static_cast<int>(family->members.size());
                // Used for both the normal and the fast step; anything below 2 means single steps.
                const int step = family->step < 2 ? 1 : family->step;
                if (ImGui::InputInt("##count", &count, step, step,
                                    ImGuiInputTextFlags_AutoSelectAll | ImGuiInputTextFlags_EnterReturnsTrue))
                {
                    // With bounds 1 and 4, a typed 9 is queued as 4. Should the bounds cross, the
                    // minimum wins. Kind 2 carries the wanted count where the other two carry a
                    // position.
                    count = std::max(std::min(count, family->maximum), family->minimum);
                    appendStructuralMutation({ 2, module.uuid, familyId, count });
                }
                ImGui::PopItemWidth();
                ImGui::PopID();
                ImGui::Spacing();
            }
        }
    }
    // ImGui requires End whatever Begin returned, and the styles were pushed outside that test, so
    // the pops stand outside it too.
    ImGui::End();
    ImGui::PopStyleColor(inspectorColourCount);
    ImGui::PopStyleVar(inspectorStyleVarCount);
    // If the close button was pressed in this frame, visible is already false and the empty
    // rectangle goes out at once.
    publishInspectorRectangle(state.visible ? area : juce::Rectangle<float> {});
}

// Draws the label line and the editor as one group, then paints the row's background behind them.
// The pulse marks a connected pin; the flash marks a row that was asked for.
void ImGuiGraphCanvasComponent::drawInspectorParameterRow(NodeComponent& node, const std::string& parameterId,
                                                          GraphCore::Parameter& parameter)
{
    auto& state = inspector;
    const auto& label = parameter.label.empty() ? parameterId : parameter.label;
    // Gives each row its own scope, which lets all the editors share ids such as "##value" and
    // "##slider".
    ImGui::PushID(parameterId.c_str());
    ImGui::BeginGroup();

    auto* pin = findParameterPin(node, parameter);
    const bool connected = pin != nullptr && isPinConnected(owner, pin->pin.uuid);

    const ImVec2 rowTop = ImGui::GetCursorScreenPos();
    auto* drawList = ImGui::GetWindowDrawList();
    // The background needs the row's final height but must lie beneath the text. So the contents
    // go to channel 1 first, the background to channel 0 afterwards, and the merge puts 0
    // underneath.
    drawList->ChannelsSplit(2);
    drawList->ChannelsSetCurrent(1);

    ImGui::TextDisabled("%s", label.c_str());
    ImGui::SameLine();
    std::string info;
    // An Int from 0 to 127 with the unit "st" shows "[0, 127] st"; other types show their unit
    // alone.
    if (parameter.type == GraphCore::ParameterType::Int)
        info = "[" + std::to_string(parameter.intMinimum) + ", " + std::to_string(parameter.intMaximum) + "]";
    if (! parameter.unit.empty())
        info += (info.empty() ? "" : " ") + parameter.unit;
    if (! info.empty())
    {
        ImGui::SetCursorPosX(ImGui::GetWindowContentRegionMax().x - ImGui::CalcTextSize(info.c_str()).x);
        ImGui::TextDisabled("%s", info.c_str());
    }
    else
    {
        // Ends the line that SameLine left open, so the editor starts below the label here as
        // well.
        ImGui::NewLine();
    }

    const auto now = static_cast<juce::uint32>(nowMs());
    // Runs once per request: clearing the id stops the row from pulling the scroll position back
    // in later frames. The flash is timed from here, so it starts when the row is really drawn.
    if (! state.revealParameterId.empty() && state.revealParameterId == parameterId)
    {
        ImGui::SetScrollHereY(0.5f);
        state.revealParameterId.clear();
        state.highlightedParameterId = parameterId;
        state.highlightStartMs = now;
    }
    float flash = 0.0f;
    bool flashing = false;
    if (! state.highlightedParameterId.empty() && state.highlightedParameterId == parameterId)
    {
        // The unsigned difference survives a wrap of the millisecond counter: a start of
        // 4294967196 and a now of 400 give 500.
        const auto elapsed = static_cast<float>(now - state.highlightStartMs);
        if (elapsed >= inspectorFlashMs)
        {
            state.highlightedParameterId.clear();
        }
        else
        {
            flashing = true;
            // Starts at an opacity of 0.6 and falls to nothing; after 750 ms it is (1 - 0.5) * 0.6
            // = 0.3.
            flash = (1.0f - elapsed / inspectorFlashMs) * 0.6f;
        }
    }

    drawInspectorParameterWidget(node, parameterId, parameter);
    ImGui::EndGroup();
    drawList->ChannelsSetCurrent(0);

    if (connected || flashing)
    {
        // Swings between 0.05 and 0.25 at 8 radians a second, a cycle of about 0.8 seconds. A
        // flash on a connected row shows as long as it is the stronger of the two.
        const float pulse = connected ? std::sin(static_cast<float>(now) * 0.001f * 8.0f) * 0.1f + 0.15f : 0.0f;
        const float alpha = flashing && flash > pulse ? flash : pulse;
        // The group is now the last item, so its rectangle gives the bottom edge; no other item
        // may be submitted between EndGroup and the hover test below.
        drawList->AddRectFilled(rowTop, ImVec2(rowTop.x + ImGui::GetContentRegionAvail().x, ImGui::GetItemRectMax().y),
                                colourAtAlpha(node.getAccentColour(), alpha), 4.0f);
    }
    // The flag keeps the pin lit while a slider of this row is being dragged, when ImGui would
    // otherwise report the group as not hovered.
    if (pin != nullptr && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenBlockedByActiveItem))
        node.highlightParameterPin(parameterId, false);

    drawList->ChannelsMerge();
    ImGui::PopID();
    ImGui::Spacing();
}

// Each numeric, switch and choice editor works on a copy of the value or compares against it;
// changes reach the parameter through the appliers. Typed entries, ticks and choices commit at
// once, while sliders commit on release.
void ImGuiGraphCanvasComponent::drawInspectorParameterWidget(NodeComponent& node, const std::string& parameterId,
                                                             GraphCore::Parameter& parameter)
{
    using GraphCore::ParameterType;
    switch (parameter.type)
    {
        case ParameterType::Float:
        {
            float entry = parameter.value;
            ImGui::PushItemWidth(valueEntryWidth);
            // Steps of zero leave out the +/- buttons. The value is taken on Enter and clamped
            // first, since a typed number can lie outside the range.
            if (ImGui::InputFloat("##value", &entry, 0.0f, 0.0f, "%.3f",
                                  ImGuiInputTextFlags_AutoSelectAll | ImGuiInputTextFlags_EnterReturnsTrue))
                applyInspectorFloatEdit(&node, parameterId, parameter,
                                        clampToRange(entry, parameter.minimum, parameter.maximum));
            ImGui::PopItemWidth();
            ImGui::SameLine(0.0f, 7.0f);
            ImGui::PushItemWidth(-1.0f);
            float slider = parameter.value;
            // Each movement sets the value without recording a step. An ordinary drag is rounded
            // to three decimals by the format; a fine drag is not.
            if (drawParameterSlider("##slider", slider, parameter.minimum, parameter.maximum, "%.3f", 0))
                applyInspectorFloatSliderEdit(&node, parameterId, parameter, slider, false);
            // Without a range no slider was drawn, and the last item is the entry field.
            if (parameter.maximum > parameter.minimum && ImGui::IsItemDeactivated())
                applyInspectorFloatSliderEdit(&node, parameterId, parameter, slider, true);
            ImGui::PopItemWidth();
            break;
        }
        case ParameterType::Int:
        {
            int entry = parameter.intValue;
            ImGui::PushItemWidth(valueEntryWidth);
            if (ImGui::InputInt("##value", &entry, 0, 0,
                                ImGuiInputTextFlags_AutoSelectAll | ImGuiInputTextFlags_EnterReturnsTrue))
                applyInspectorIntEdit(&node, parameterId, parameter, entry, true);
            ImGui::PopItemWidth();
            ImGui::SameLine(0.0f, 7.0f);
            ImGui::PushItemWidth(-1.0f);
            int slider = parameter.intValue;
            if (ImGui::SliderInt("##slider", &slider, parameter.intMinimum, parameter.intMaximum, "%d"))
                applyInspectorIntEdit(&node, parameterId, parameter, slider, false);
            // The movements above were applied without a commit; this records them as one step
            // once the slider is released.
            if (ImGui::IsItemDeactivatedAfterEdit())
                applyInspectorIntEdit(&node, parameterId, parameter, slider, true);
            ImGui::PopItemWidth();
            break;
        }
        case ParameterType::Bool:
        {
            bool on = parameter.boolValue;
            if (ImGui::Checkbox("##value", &on))
                applyInspectorBoolEdit(&node, parameterId, parameter, on);
            break;
        }
        case ParameterType::Choice:
        {
            const auto& choices = parameter.choices;
            const auto current = std::find_if(choices.begin(), choices.end(),
                                              [&](const auto& choice) { return choice.value == parameter.intValue; });
            // The empty test has to come first, because front() needs an element. A value that
            // matches no choice shows the first choice's text but leaves the parameter as it is.
            const auto preview = choices.empty()          ? std::string("<empty>")
                                 : current != choices.end() ? choiceText(*current)
                                                            : choiceText(choices.front());
            ImGui::PushItemWidth(-1.0f);
            if (ImGui::BeginCombo("##choice", preview.c_str()))
            {
                for (const auto& choice : choices)
                {
                    const bool isCurrent = choice.value == parameter.intValue;
                    // The element's address keeps entries apart even when their texts are equal.
                    ImGui::PushID(&choice);
                    if (ImGui::Selectable(choiceText(choice).c_str(), isCurrent))
                        applyInspectorChoiceEdit(&node, parameterId, parameter, choice);
                    if (isCurrent)
                        ImGui::SetItemDefaultFocus();
                    ImGui::PopID();
                }
                ImGui::EndCombo();
            }
            ImGui::PopItemWidth();
            break;
        }
        case ParameterType::Text:
        {
            // ImGui edits the characters in place, so they must outlive the frame. The buffer is
            // filled just when it is created; refilling it in each frame would overwrite what is
            // being typed.
            auto [buffer, created] = inspector.textBuffers.try_emplace(makeNodeScopedId(&node, parameterId));
            auto& text = buffer->second;
            if (created)
            {
                text.fill(0);
                // Copies at most one byte less than the buffer holds, so the zero fill leaves a
                // terminator: a buffer of 8 would take 7 bytes of a longer text.
                std::memcpy(text.data(), parameter.textValue.data(), std::min(parameter.textValue.size(), text.size() - 1));
            }
            ImGui::PushItemWidth(-1.0f);
            const bool entered = ImGui::InputText("##value", text.data(), text.size(), ImGuiInputTextFlags_EnterReturnsTrue);
            // Enter and leaving the field after an edit both commit. Joined in one condition, they
            // give a single step when they fall in the same frame.
            if (entered || ImGui::IsItemDeactivatedAfterEdit())
                applyInspectorStringEdit(&node, parameterId, parameter, juce::String::fromUTF8(text.data()));
            ImGui::PopItemWidth();
            break;
        }
    }
}

// ---- the appliers ------------------------------------------------------------------------------------------

void ImGuiGraphCanvasComponent::applyInspectorEdit(NodeComponent* node, const std::string& parameterId,
                                                   GraphCore::Parameter& parameter,
                                                   const std::function<bool(GraphCore::Parameter&)>& set, bool commit)
{
    // The path shared by all the editors. The first call of a gesture remembers the old value,
    // later calls reuse it, and the committing call records one step. A drag from 0.2 over 0.5 to
    // 0.7 calls this several times and commits 0.2 to 0.7.
    if (node == nullptr || node->node == nullptr || parameterId.empty())
        return;
    auto& module = *node->node;
    const auto key = uuids::to_string(module.uuid) + "|" + parameterId;
    auto entry = gestureStartValues.find(key);
    // Has to happen before the setter runs, or the step would start from the new value.
    if (entry == gestureStartValues.end())
        entry = gestureStartValues.emplace(key, ParameterGestureStart { parameterValueToVar(&parameter),
                                                                         GraphCore::newValueGesture() })
                    .first;
    // A copy, because the map entry is erased below before the start value and gesture are used
    // for the commit.
    const auto start = entry->second;
    // The module hears the value now, so the sound follows the control before the step is recorded.
    {
        const GraphCore::ValueGestureScope setting(module, start.gesture);
        // A setter that returns false sends no notification, yet a commit still goes ahead. That
        // matters on release, when the value was often set by the last movement already.
        if (set(parameter))
            module.notifyParameterChanged(&parameter, 0);
    }
    if (! commit)
        return;
    // Without this the next edit of the parameter would join the finished gesture and take over
    // its old start value.
    gestureStartValues.erase(key);
    owner.commitParameterChange(&module, parameterId, start.value, parameterValueToVar(&parameter), true, start.gesture);
}

void ImGuiGraphCanvasComponent::applyInspectorFloatEdit(NodeComponent* node, const std::string& parameterId,
                                                        GraphCore::Parameter& parameter, float value)
{
    applyInspectorEdit(node, parameterId, parameter, [value](auto& p) { return p.setFloatValue(value); }, true);
}

// final is false while the slider moves and true on release; the calls in between share one
// gesture.
void ImGuiGraphCanvasComponent::applyInspectorFloatSliderEdit(NodeComponent* node, const std::string& parameterId,
                                                              GraphCore::Parameter& parameter, float value, bool final)
{
    applyInspectorEdit(node, parameterId, parameter, [value](auto& p) { return p.setFloatValue(value); }, final);
}

// Serves both the typed entry, which is final at once, and the slider, which is final on release.
void ImGuiGraphCanvasComponent::applyInspectorIntEdit(NodeComponent* node, const std::string& parameterId,
                                                      GraphCore::Parameter& parameter, int value, bool final)
{
    applyInspectorEdit(node, parameterId, parameter, [value](auto& p) { return p.setIntValue(value); }, final);
}

void ImGuiGraphCanvasComponent::applyInspectorBoolEdit(NodeComponent* node, const std::string& parameterId,
                                                       GraphCore::Parameter& parameter, bool value)
{
    applyInspectorEdit(node, parameterId, parameter, [value](auto& p) { return p.setBoolValue(value); }, true);
}

// The choice's number is what gets stored, through the same setter as an Int.
void ImGuiGraphCanvasComponent::applyInspectorChoiceEdit(NodeComponent* node, const std::string& parameterId,
                                                         GraphCore::Parameter& parameter,
                                                         const GraphCore::ChoiceOption& choice)
{
    const int value = choice.value;
    applyInspectorEdit(node, parameterId, parameter, [value](auto& p) { return p.setIntValue(value); }, true);
}

void ImGuiGraphCanvasComponent::applyInspectorStringEdit(NodeComponent* node, const std::string& parameterId,
                                                         GraphCore::Parameter& parameter, const juce::String& text)
{
    // The lambda may hold this local by reference because applyInspectorEdit runs it before
    // returning.
    auto value = text.toStdString();
    applyInspectorEdit(node, parameterId, parameter, [&value](auto& p) { return p.setTextValue(value); }, true);
}

// ---- what the message thread sets and reads ----------------------------------------------------------------

void ImGuiGraphCanvasComponent::showInspector(std::string revealParameterId)
{
    {
        // The inner scope lets go of the ImGui lock before a frame is asked for.
        const juce::ScopedLock lock(getImGuiLock());
        inspector.visible = true;
        inspector.focusRequest = true;
        // Opening without a parameter leaves an earlier reveal that no row has taken up yet in
        // place.
        if (! revealParameterId.empty())
            inspector.revealParameterId = std::move(revealParameterId);
    }
    triggerFrame();
}

// The two locks are taken one after the other and not nested, so this adds no lock order of its
// own to the one the drawing uses.
void ImGuiGraphCanvasComponent::requestParameterReveal(NodeComponent& node, const std::string& parameterId,
                                                       juce::uint32 nowMs)
{
    {
        const juce::ScopedLock viewLock(owner.getViewLock());
        graphPointer.inspectedNode = &node;
    }
    {
        const juce::ScopedLock lock(getImGuiLock());
        inspector.visible = true;
        inspector.focusRequest = true;
        inspector.revealParameterId = parameterId;
        // The row sets the flash and its start time again when it takes up the reveal, so a slow
        // first frame does not eat into the flash.
        inspector.highlightedParameterId = parameterId;
        inspector.highlightStartMs = nowMs;
    }
    triggerFrame();
}

// The pointer to the inspected node is dropped by the next drawInspectorPanel, which the frame
// requested here brings about. A reveal still pending is kept for the next opening.
void ImGuiGraphCanvasComponent::hideInspector()
{
    {
        const juce::ScopedLock lock(getImGuiLock());
        inspector.visible = false;
        inspector.focusRequest = false;
    }
    triggerFrame();
}

// The rectangle and the number of the frame that drew it change under one lock, so a reader cannot
// pair a new rectangle with an old frame.
void ImGuiGraphCanvasComponent::publishInspectorRectangle(juce::Rectangle<float> area)
{
    const juce::SpinLock::ScopedLockType lock(inspectorRectangleLock);
    lastInspectorRectangle = area;
    lastInspectorRectangleFrame = framesBegun.load();
}

// Guards against a stale area: with frameCount at 10, a rectangle published in frame 10 or 11 is
// returned, while one from frame 9 counts as gone and gives an empty rectangle.
juce::Rectangle<float> ImGuiGraphCanvasComponent::getLastInspectorRectangle() const
{
    const juce::SpinLock::ScopedLockType lock(inspectorRectangleLock);
    // Drawn by the last finished frame or by the one under way.
    return lastInspectorRectangleFrame >= frameCount.load() ? lastInspectorRectangle : juce::Rectangle<float> {};
}

} // namespace Vostrelle::Quillmere::UI
