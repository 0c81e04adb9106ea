/*
 * Turns a front-panel item into pointers to the module and parameter it stands for, and answers
 * what a control needs to know about them. resolveFrontPanelItemBinding comes first; the range,
 * step, badge and gesture-key functions take its result or its node, and accept an empty one by
 * returning a neutral value. Only the resolver takes the graph's lock. The badge is measured and
 * drawn from the same text, so the width a control reserves depends on the same test that decides
 * whether a badge exists.
 */
#include "FrontPanelBinding.h"

#include "graphcore/Graph.h"
#include "graphcore/NodeProcessor.h"
#include "host/IHostAutomationSource.h"
#include "host/ISteppable.h"
#include "processors/control/KnobProcessor.h"
#include "processors/control/MacroKnobProcessorBase.h"
#include "processors/control/SwitchKnobProcessor.h"
#include "processors/control/TempoSelectorProcessor.h"
#include "processors/control/TextSelectorProcessor.h"
#include "ui/editors/ImGuiColours.h"
#include "ui/graphview/GraphViewComponent.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <mutex>

namespace Vostrelle::Quillmere::UI
{

FrontPanelItemBinding resolveFrontPanelItemBinding(GraphCore::Graph& graph, const Serialization::FrontPanelItem& item)
{
    FrontPanelItemBinding binding;
    if (item.targetNodeName.isEmpty())
        return binding;

    const std::string wanted = item.targetNodeName.toStdString();
    {
        // Only the pointer is taken under the lock; the module is read after it is released.
        const std::lock_guard lock(graph.mutex);
        // The walk follows moduleOrder, not the node map, so when two modules share a name the
        // earlier one in that order wins in each frame.
        for (const auto& id : graph.moduleOrder)
        {
            const auto found = graph.nodes.find(id);
            if (found != graph.nodes.end() && found->second != nullptr && found->second->name == wanted)
            {
                // Copying the shared pointer keeps the module alive once the lock is released; the
                // casts and the parameter lookup below rely on that.
                binding.node = found->second;
                break;
            }
        }
    }
    if (binding.node == nullptr)
        return binding;

    auto* module = binding.node.get();
    if (item.parameterKey == "__bound")
    {
        // Here `node` is the knob module while `parameter` is whatever the knob resolves to, so
        // the two need not belong together. A module that is no knob leaves both `knob` and
        // `parameter` null.
        binding.knob = dynamic_cast<Processors::KnobProcessor*>(module);
        if (binding.knob != nullptr)
            binding.parameter = binding.knob->resolveTargetParameter().parameter;
        return binding;
    }

    binding.switchKnob = dynamic_cast<Processors::SwitchKnobProcessor*>(module);
    binding.tempoSelector = dynamic_cast<Processors::TempoSelectorProcessor*>(module);
    binding.textSelector = dynamic_cast<Processors::TextSelectorProcessor*>(module);
    binding.parameter = module->parameters.find(item.parameterKey.toStdString());
    return binding;
}

namespace
{
constexpr float missingBoundParameter = 16777216.0f;

float macroBound(const GraphCore::Parameter* parameter, float fallback)
{
    // A NaN or infinite bound counts as missing, because it would otherwise spread through the
    // arithmetic done on the range.
    if (parameter == nullptr || ! std::isfinite(parameter->value))
        return fallback;
    return parameter->value;
}
} // namespace

std::pair<float, float> getFrontPanelKnobRange(const FrontPanelItemBinding& binding)
{
    float low = 0.0f;
    float high = 1.0f;
    if (const auto* parameter = binding.parameter; parameter != nullptr)
    {
        if (parameter->type == GraphCore::ParameterType::Int)
        {
            low = static_cast<float>(parameter->intMinimum);
            high = static_cast<float>(parameter->intMaximum);
        }
        else
        {
            low = parameter->minimum;
            high = parameter->maximum;
        }
    }

    // A macro knob's value spans the range the user gave the knob, not its parameter's declared one.
    if (auto* macro = dynamic_cast<Processors::MacroKnobProcessorBase*>(binding.node.get());
        macro != nullptr && binding.parameter != nullptr && binding.parameter == macro->valueParameter)
    {
        // Only the macro's value parameter gets here, by pointer identity. A control on another of
        // its parameters, such as its minimum, keeps the range chosen above.
        low = macroBound(macro->minimumParameter, -missingBoundParameter);
        high = macroBound(macro->maximumParameter, missingBoundParameter);
    }

    // Written as a negation so that a NaN bound fails the test too. Equal bounds (5, 5) become (5,
    // 6), and reversed ones (10, 2) become (10, 11).
    if (! (high > low))
        high = low + 1.0f;
    return { low, high };
}

float getProcessorStepSize(const FrontPanelItemBinding& binding)
{
    // The cast of a null node yields null, so an unbound control ends at the 0 below, as does a
    // steppable module that reports no step.
    if (const auto* steppable = dynamic_cast<const Host::ISteppable*>(binding.node.get()))
        return steppable->getStepSize().value_or(0.0f);
    return 0.0f;
}

juce::String formatCompactNumber(float x)
{
    // The negated comparison also sends NaN to 0.
    if (! (std::abs(x) >= 0.005f))
        x = 0.0f;
    char buffer[64] {};
    std::snprintf(buffer, sizeof(buffer), "%.2f", static_cast<double>(x));
    auto text = juce::String(buffer);
    // Zeros go first and stop at the point, then the point goes: "12.50" gives "12.5" and "100.00"
    // gives "100". Text without a point, such as that of an infinity, is left whole.
    if (text.containsChar('.'))
        text = text.trimCharactersAtEnd("0").trimCharactersAtEnd(".");
    // A value of -0.005f passes the threshold above yet prints as "-0.00", which the trimming
    // turns into "-0".
    return text == "-0" ? juce::String("0") : text;
}

juce::String getAutomationBadgeText(const std::shared_ptr<GraphCore::NodeProcessor>& node)
{
    if (node == nullptr || (node->statusFlags & GraphCore::StatusHostAutomationSource) == 0)
        return {};
    if (const auto* source = dynamic_cast<const Host::IHostAutomationSource*>(node.get()); source != nullptr)
        if (const auto slot = source->getAutomationSlotIndex())
            return "A" + juce::String(*slot + 1);
    return "A";
}

float getAutomationBadgeReserve(const GraphViewComponent& view, const Serialization::FrontPanelRect& rect,
                                const FrontPanelItemBinding& binding)
{
    if (! view.getShowBadges() || getAutomationBadgeText(binding.node).isEmpty())
        return 0.0f;
    // Linear between the two widths: an item 96 wide reserves (128 - 96) / 64 * 24 = 12.
    return std::clamp((128.0f - rect.w) / 64.0f, 0.0f, 1.0f) * 24.0f;
}

std::uint32_t getItemTitleColour(const Serialization::FrontPanelItem& item, std::uint32_t fallback)
{
    if (item.titleColor.isEmpty())
        return fallback;
    // With a parsed colour of 0xFF336699 and a fallback of 0xE0FFFFFF the result is 0xE0336699.
    return (Serialization::parseColourString(item.titleColor, fallback) & 0x00FFFFFFu) | (fallback & 0xFF000000u);
}


bool drawAutomationBadge(ImDrawList* list, GraphViewComponent& view, const Serialization::FrontPanelRect& rect,
                         const std::shared_ptr<GraphCore::NodeProcessor>& node, bool layoutMode)
{
    if (list == nullptr || ! view.getShowBadges() || node == nullptr)
        return false;
    const auto text = getAutomationBadgeText(node);
    if (text.isEmpty())
        return false;

    auto* font = ImGui::GetFont();
    const float fontSize = ImGui::GetFontSize() * 0.86f;
    const auto utf8 = text.toStdString();
    const ImVec2 textSize = font->CalcTextSizeA(fontSize, FLT_MAX, 0.0f, utf8.c_str());
    // The badge wants its text plus 10, is held to the item's width less 16, and never drops below
    // 20. Text 30 wide wants 40, but an item 50 wide allows 34.
    const float badgeW = std::min(std::max(rect.w - 16.0f, 20.0f), std::max(textSize.x + 10.0f, 20.0f));
    const float top = rect.y + 36.0f - 14.0f * Serialization::FrontPanelItem::heightCompactness(rect) + 2.0f;
    const float bottom = top + 18.0f;
    // The badge starts 38 below the item's top at compactness 0 and 24 below at 1, so the item
    // must be at least 58 or 44 high to get one.
    if (bottom > rect.y + rect.h - 2.0f)
        return false;
    const float left = rect.x + rect.w - badgeW - 8.0f;

    bool clicked = false;
    bool hovered = false;
    if (! layoutMode)
    {
        // The button is placed before the drawing because its hover state tints the fill. In
        // layout mode there is no button, so the badge neither lights up nor reports a click.
        ImGui::SetCursorScreenPos(ImVec2(left, top));
        const auto id = "##front-badge-automation-" + uuids::to_string(node->uuid);
        ImGui::InvisibleButton(id.c_str(), ImVec2(badgeW, 18.0f));
        clicked = ImGui::IsItemClicked(0);
        hovered = ImGui::IsItemHovered();
    }

    const auto& theme = view.getTheme();
    const bool assigned = (node->statusFlags & GraphCore::StatusBoundToHostSlot) != 0;
    const std::uint32_t textRgb = assigned ? theme.badgeAssignedColour : theme.badgeUnassignedColour;
    const std::uint32_t baseFill = assigned ? theme.badgeAssignedColour : 0x000000u;
    const std::uint32_t fillRgb = hovered ? argbLightened(baseFill, 0.8333333f) : baseFill;
    const int fillAlpha = assigned ? 56 : 61;
    const ImU32 textColour =
        assigned ? colourAtAlpha255(textRgb, 245) : colourAtAlpha(textRgb, layoutMode ? 0.62f : 0.54f);
    const ImU32 borderColour = colourAtAlpha(textRgb, assigned ? 0.78f : 0.52f);

    list->AddRectFilled(ImVec2(left, top), ImVec2(left + badgeW, bottom), colourAtAlpha255(fillRgb, fillAlpha), 9.0f,
                        ImDrawFlags_RoundCornersAll);
    list->AddRect(ImVec2(left, top), ImVec2(left + badgeW, bottom), borderColour, 9.0f, ImDrawFlags_RoundCornersAll,
                  1.0f);
    list->AddText(font, fontSize,
                  ImVec2(left + badgeW / 2.0f - textSize.x / 2.0f, top + 9.0f - textSize.y / 2.0f - 0.5f),
                  textColour, utf8.c_str());
    return clicked;
}

bool revertParameterUndoable(GraphViewComponent& view, GraphCore::NodeProcessor* module, std::string parameterId)
{
    return view.revertParametersUndoable(module, { std::move(parameterId) });
}

std::string frontPanelGestureKey(const FrontPanelItemBinding& binding, const std::string& itemId,
                                 const std::string& parameterKey)
{
    // The empty key tells the caller that there is no gesture to keep. Otherwise the item id is
    // part of the key, so two controls on one parameter keep separate start values.
    if (binding.node == nullptr)
        return {};
    return uuids::to_string(binding.node->uuid) + "|front|" + itemId + "|" + parameterKey;
}

} // namespace Vostrelle::Quillmere::UI
