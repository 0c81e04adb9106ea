#pragma once

#include "serialization/FrontPanelModel.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

struct ImDrawList;

namespace Vostrelle::GraphCore
{
class Graph;
struct NodeProcessor;
struct Parameter;
} // namespace Vostrelle::GraphCore

namespace Vostrelle::Quillmere::Processors
{
struct KnobProcessor;
struct SwitchKnobProcessor;
struct TempoSelectorProcessor;
struct TextSelectorProcessor;
} // namespace Vostrelle::Quillmere::Processors

namespace Vostrelle::Quillmere::UI
{

class GraphViewComponent;

// What one front-panel control stands for in the graph this frame. Built afresh per control and dropped
// after drawing, so a rename or a deleted module shows at once. A fresh binding is all empty.
struct FrontPanelItemBinding
{
    std::shared_ptr<GraphCore::NodeProcessor> node;
    GraphCore::Parameter* parameter = nullptr;
    // Set when the item shows the parameter a knob module controls ("__bound").
    Processors::KnobProcessor* knob = nullptr;
    // Set only for a direct binding to such a module.
    Processors::SwitchKnobProcessor* switchKnob = nullptr;
    Processors::TempoSelectorProcessor* tempoSelector = nullptr;
    Processors::TextSelectorProcessor* textSelector = nullptr;
};

// One channel of a front-panel level meter.
struct FrontPanelMeterChannelState
{
    int channel = 0; // 1-based
    float level = 0.0f;
    float glow = 0.0f;
};

// The module a control names (`targetNodeName`, byte for byte) in `graph` only: modules inside submodules
// are never found, as front-panel names are unique only per graph. Takes the graph's structure lock.
FrontPanelItemBinding resolveFrontPanelItemBinding(GraphCore::Graph& graph, const Serialization::FrontPanelItem& item);

// The range a control's knob turns over: the parameter's range, a macro knob's own minimum and maximum for
// its value, (0, 1) without a parameter; never empty, an empty range becomes (min, min + 1).
std::pair<float, float> getFrontPanelKnobRange(const FrontPanelItemBinding& binding);

// The step the control's module snaps its value to (its ISteppable step), 0 when it has none.
float getProcessorStepSize(const FrontPanelItemBinding& binding);

// Two decimals at most, trailing zeros and point dropped; magnitudes below 0.005 are "0".
juce::String formatCompactNumber(float x);

// "A" for a host-automation source without a slot, "A1" ... "A64" with one, empty for anything else.
juce::String getAutomationBadgeText(const std::shared_ptr<GraphCore::NodeProcessor>& node);

// The width a control keeps free on its right for the badge: none when badges are hidden or the module
// has none, else growing from 0 at 128 px wide to 24 px at 64 px and below.
float getAutomationBadgeReserve(const GraphViewComponent& view, const Serialization::FrontPanelRect& rect,
                                const FrontPanelItemBinding& binding);

// The colour of an item's title: the item's own `titleColor` (red, green and blue only) over `fallback`, whose
// alpha it keeps, so that a title colour never changes how see-through a widget is.
std::uint32_t getItemTitleColour(const Serialization::FrontPanelItem& item, std::uint32_t fallback);

// The badge in a control's top right corner, below its title band, naming the module's host automation slot;
// nothing when badges are hidden, the module is no automation source or the item is too short. Outside the
// Layout view it is a button: true on the frame it is clicked. Inside the canvas frame.
bool drawAutomationBadge(ImDrawList* list, GraphViewComponent& view, const Serialization::FrontPanelRect& rect,
                         const std::shared_ptr<GraphCore::NodeProcessor>& node, bool layoutMode);

// Restores one parameter from the active variant as one undo step (see
// GraphViewComponent::revertParametersUndoable); false when nothing was restored or posted.
bool revertParameterUndoable(GraphViewComponent& view, GraphCore::NodeProcessor* module, std::string parameterId);

// The key under which a front-panel control keeps a parameter's value from the start of its edit among the
// canvas's gesture start values: "{node uuid}|front|{item id}|{parameter key}"; empty without a module.
std::string frontPanelGestureKey(const FrontPanelItemBinding& binding, const std::string& itemId,
                                 const std::string& parameterKey);

} // namespace Vostrelle::Quillmere::UI
