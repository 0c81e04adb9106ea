#include "FrontPanelBinding.h"

#include "graphcore/Graph.h"
#include "graphcore/NodeProcessor.h"
#include "host/IHostAutomationSource.h"
#include "processors/control/KnobProcessor.h"
#include "processors/control/MacroKnobProcessorBase.h"
#include "processors/control/SwitchKnobProcessor.h"
#include "processors/control/TempoSelectorProcessor.h"
#include "processors/control/TextSelectorProcessor.h"
#include "ui/graphview/GraphViewComponent.h"

#include <algorithm>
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
        for (const auto& id : graph.moduleOrder)
        {
            const auto found = graph.nodes.find(id);
            if (found != graph.nodes.end() && found->second != nullptr && found->second->name == wanted)
            {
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
        low = macroBound(macro->minimumParameter, -missingBoundParameter);
        high = macroBound(macro->maximumParameter, missingBoundParameter);
    }

    if (! (high > low))
        high = low + 1.0f;
    return { low, high };
}

juce::String formatCompactNumber(float x)
{
    if (! (std::abs(x) >= 0.005f))
        x = 0.0f;
    char buffer[64] {};
    std::snprintf(buffer, sizeof(buffer), "%.2f", static_cast<double>(x));
    auto text = juce::String(buffer);
    if (text.containsChar('.'))
        text = text.trimCharactersAtEnd("0").trimCharactersAtEnd(".");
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
    return std::clamp((128.0f - rect.w) / 64.0f, 0.0f, 1.0f) * 24.0f;
}

} // namespace Vostrelle::Quillmere::UI
