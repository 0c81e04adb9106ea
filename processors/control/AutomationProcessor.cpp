/*
 * Implements a node with one parameter output and no computation of its own; the value handling
 * sits in the host-automation base class.
 */
#include "AutomationProcessor.h"

namespace Vostrelle::Quillmere::Processors
{

const std::string automationProcessorTypeId { "AutomationProcessor" };

AutomationProcessor::AutomationProcessor(GraphCore::Graph* owner) : HostAutomationSourceProcessor(owner) {}

std::string AutomationProcessor::getDisplayName() const { return "Automation"; }

std::string AutomationProcessor::getTypeName() const { return automationProcessorTypeId; }

std::string AutomationProcessor::getKindLabel() const { return "Automation"; }

void AutomationProcessor::declarePins()
{
    addOutputPin(GraphCore::PinKindParameter, ensureBuiltinOutputGroup(GraphCore::PinKindParameter));
}

std::shared_ptr<GraphCore::NodeProcessor> AutomationProcessor::clone() const
{
    // The static cast holds because the factory below creates exactly this type.
    auto copy = std::static_pointer_cast<AutomationProcessor>(makeAutomationProcessor(graph));
    // The source settings are handed over before initialiseNode, so the copy is set up with them
    // in place.
    copyAutomationSourceTo(*copy);
    copy->initialiseNode();
    copy->muted = muted;
    // Without a graph the copy is still returned, just unannounced.
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    return copy;
}

std::shared_ptr<GraphCore::NodeProcessor> makeAutomationProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<AutomationProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
