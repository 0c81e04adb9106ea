/*
 * Two faces draw one switch from the cached state `on` and share toggle() for clicks. The module's
 * "value" parameter is the source: `on` is reread from it after each toggle or revert, at each
 * refresh and at the start of each canvas draw. The native face needs a repaint after a change,
 * while the canvas face shows it in the frame that handled the click.
 */
#include "SwitchKnobPanel.h"

#include "ImGuiColours.h"
#include "KnobValueWidget.h"

#include "processors/control/SwitchKnobProcessor.h"
#include "ui/graphview/GraphEditAction.h"
#include "ui/graphview/GraphViewComponent.h"
#include "ui/graphview/NodeComponent.h"

#include <imgui.h>

#include <algorithm>

namespace Vostrelle::Quillmere::UI
{
namespace
{
constexpr float inset = 18.0f;
constexpr float trackWidthLimit = 92.0f;
constexpr float trackHeightLimit = 42.0f;

juce::Colour withAlphaByte(std::uint32_t argb, juce::uint8 alpha) { return juce::Colour(argb).withAlpha(alpha); }
} // namespace

SwitchKnobPanel::SwitchKnobPanel(Processors::SwitchKnobProcessor* module, const GraphCore::GraphViewTheme& viewTheme)
    : switchKnob(module), theme(viewTheme)
{
    // Promises JUCE that paint() covers the whole area, which its fillAll() does.
    setOpaque(true);
    on = moduleIsOn();
}

bool SwitchKnobPanel::moduleIsOn() const
{
    const auto* value = switchKnob != nullptr ? switchKnob->parameters.find("value") : nullptr;
    // A missing module or parameter counts as off; 0.5 is already on.
    return value != nullptr && value->value >= 0.5f;
}

SwitchKnobPanel::Geometry SwitchKnobPanel::computeGeometry() const
{
    // For a 200 by 100 panel the space inside the inset is 164 by 64, so the track is 92 by 42 at
    // (54, 29). With r = 21 the thumb is 34 across and its centre lies at x = 125 when on, 75 when
    // off, and y = 50.
    const float availableWidth = std::max(0.0f, static_cast<float>(getWidth()) - 2.0f * inset);
    const float availableHeight = std::max(0.0f, static_cast<float>(getHeight()) - 2.0f * inset);
    const float trackWidth = std::min(trackWidthLimit, availableWidth);
    const float trackHeight = std::min(trackHeightLimit, availableHeight);
    const float x = inset + (availableWidth - trackWidth) / 2.0f;
    const float y = inset + (availableHeight - trackHeight) / 2.0f;
    const float r = trackHeight / 2.0f;
    Geometry geometry;
    geometry.track = { x, y, trackWidth, trackHeight };
    geometry.thumbDiameter = 2.0f * std::max(4.0f, r - 4.0f);
    geometry.thumbCentre = { on ? x + trackWidth - r : x + r, y + r };
    return geometry;
}

void SwitchKnobPanel::paint(juce::Graphics& g)
{
    g.fillAll(juce::Colour(theme.nodeBodyColour));
    const auto geometry = computeGeometry();
    const auto& track = geometry.track;
    const float r = track.getHeight() / 2.0f;

    g.setColour(on ? juce::Colour(theme.orangeColour) : withAlphaByte(theme.nodeOutlineColour, 217));
    g.fillRoundedRectangle(track, r);
    g.setColour(withAlphaByte(theme.slateTranslucentColour, 217));
    g.drawRoundedRectangle(track, r, 1.2f);

    const float d = geometry.thumbDiameter;
    const auto thumb = juce::Rectangle<float>(d, d).withCentre(geometry.thumbCentre);
    g.setColour(withAlphaByte(theme.blackHazeColour, 140));
    // The shadow goes first, shifted down, so the thumb covers all but its lower rim.
    g.fillEllipse(thumb.translated(0.0f, 1.5f));
    g.setColour(juce::Colour(theme.darkSlateTranslucentColour));
    g.fillEllipse(thumb);
    g.setColour(withAlphaByte(theme.slateTranslucentColour, 204));
    g.drawEllipse(thumb, 1.0f);

    const int stripHeight = std::min(getHeight(), 20);
    g.setFont(juce::Font(12.0f));
    g.setColour(juce::Colour(theme.mutedTitleTextColour).brighter(0.2f));
    g.drawText(on ? "On" : "Off", juce::Rectangle<int>(0, getHeight() - stripHeight, getWidth(), stripHeight),
               juce::Justification::centred, true);
}

void SwitchKnobPanel::toggle(GraphViewComponent* view)
{
    auto* value = switchKnob != nullptr ? switchKnob->parameters.find("value") : nullptr;
    const juce::var before = parameterValueToVar(value);
    // Callers must rule out a null switchKnob first, as mouseDown() and the canvas face do.
    switchKnob->beginHostGesture();
    switchKnob->setState(! moduleIsOn());
    switchKnob->endHostGesture();
    // Read back from the module, so the step records the value it holds rather than the one asked
    // for.
    const juce::var after = parameterValueToVar(value);
    if (view != nullptr)
        view->commitParameterChange(switchKnob, "value", before, after, false);
    on = moduleIsOn();
}

void SwitchKnobPanel::mouseDown(const juce::MouseEvent& event)
{
    if (switchKnob == nullptr)
        return;
    // The first press of a double-click has already toggled the module; the second puts "value"
    // back. When nothing was reverted, the second press counts as another toggle.
    if (event.getNumberOfClicks() > 1 && revertParametersFromEditor(*this, switchKnob, { "value" }))
    {
        on = moduleIsOn();
        repaint();
        return;
    }
    // The view the step goes to is found as for every native editor: the nearest node and view above.
    GraphViewComponent* view = nullptr;
    if (auto* node = findParentComponentOfClass<NodeComponent>())
        view = node->findParentComponentOfClass<GraphViewComponent>();
    toggle(view);
    repaint();
}

void SwitchKnobPanel::refreshFromProcessor()
{
    const bool state = moduleIsOn();
    if (state == on)
        return;
    on = state;
    repaint();
}

bool SwitchKnobPanel::drawImGuiInlineEditor(InlineEditorContext& context)
{
    if (switchKnob == nullptr)
        return true;
    on = moduleIsOn();
    ImDrawList* list = ImGui::GetWindowDrawList();
    if (list == nullptr || context.theme == nullptr)
        return true;
    const auto& colours = *context.theme;
    const float zoom = context.zoom;

    // The zoomed limits hold on a roomy node, the fractions on a tight one: at zoom 1 a width of
    // 80 gives 65.6, a width of 200 gives 92.
    const float tw = std::min(0.82f * context.width, zoom * trackWidthLimit);
    const float th = std::min(0.52f * context.height, zoom * trackHeightLimit);
    const float tx = context.x + context.width / 2.0f - tw / 2.0f;
    // 0.55 rather than half lifts the track slightly above the middle, by 2.1 for a height of 42.
    const float ty = context.y + context.height / 2.0f - 0.55f * th;
    const float r = th / 2.0f;

    ImGui::SetCursorScreenPos(ImVec2(tx, ty));
    // ImGui does not accept a button of zero size, hence the floor of 1.
    ImGui::InvisibleButton("##switchknob-inline", ImVec2(std::max(tw, 1.0f), std::max(th, 1.0f)));
    // Tested before the single click, because the second press of a double-click also counts as a
    // click on the item and would toggle the module again.
    if (ImGui::IsItemHovered() && ImGui::IsMouseDoubleClicked(0) && context.view != nullptr
        && revertParameterIdsUndoable(*context.view, switchKnob, { "value" }))
        on = moduleIsOn();
    else if (ImGui::IsItemClicked(ImGuiMouseButton_Left))
        toggle(context.view);

    const ImU32 trackColour = on ? argbToImU32(colours.orangeColour) : withAlphaFactor(colours.nodeOutlineColour, 0.85f);
    const ImU32 outline = withAlphaFactor(colours.slateTranslucentColour, 0.85f);
    const ImU32 thumb = argbToImU32(colours.darkSlateTranslucentColour);
    const ImU32 shadow = withAlphaFactor(colours.blackHazeColour, 0.75f);
    const ImU32 text = argbToImU32(colours.mutedTitleTextColour);
    const float stroke = std::max(1.0f, zoom);

    list->AddRectFilled(ImVec2(tx, ty), ImVec2(tx + tw, ty + th), trackColour, r, ImDrawFlags_RoundCornersAll);
    list->AddRect(ImVec2(tx, ty), ImVec2(tx + tw, ty + th), outline, r, ImDrawFlags_RoundCornersAll, stroke);
    // The floor keeps a thumb on a very flat track: with th = 10 at zoom 1, r - 4 is 1 and the
    // radius becomes 4.
    const float t = std::max(4.0f, r - 4.0f * zoom);
    const ImVec2 centre(on ? tx + tw - r : tx + r, ty + r);
    list->AddCircleFilled(ImVec2(centre.x, centre.y + 1.5f * zoom), t, shadow, 32);
    list->AddCircleFilled(centre, t, thumb, 32);
    list->AddCircle(centre, t, outline, 32, stroke);

    const char* word = on ? "On" : "Off";
    const float textWidth = ImGui::CalcTextSize(word).x;
    list->AddText(ImVec2(context.x + (context.width - textWidth) / 2.0f, ty + th + 7.0f * zoom), text, word);
    return true;
}

} // namespace Vostrelle::Quillmere::UI
