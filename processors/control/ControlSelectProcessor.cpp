/*
 * Switches one control output between two stored numbers according to a selector. Parameter
 * changes are copied into three atomics, and computeOutput works from those alone, so a read
 * touches no parameter object. The same atomics supply the defaults when the parameters are
 * declared, which is why cloning fills them before it initialises the copy.
 */
#include "ControlSelectProcessor.h"

#include "ControlValueSupport.h"

namespace Vostrelle::Quillmere::Processors
{

using namespace ControlSupport;

const std::string controlSelectProcessorTypeId { "ControlSelectProcessor" };

ControlSelectProcessor::ControlSelectProcessor(GraphCore::Graph* owner) : NodeProcessor(owner) {}

std::string ControlSelectProcessor::getDisplayName() const { return "ControlSelect"; }

std::string ControlSelectProcessor::getTypeName() const { return controlSelectProcessorTypeId; }

std::optional<GraphCore::NodeSize> ControlSelectProcessor::preferredNodeSize() const
{
    return GraphCore::NodeSize { 96, 72 };
}

void ControlSelectProcessor::declarePins()
{
    // Until this is set, the base class's nil check ignores bindings and answers reads with no
    // value.
    outputPin = addOutputPin(GraphCore::PinKindParameter, ensureBuiltinOutputGroup(GraphCore::PinKindParameter));
}

void ControlSelectProcessor::declareParameters()
{
    selectParameter =
        addFloatParameter("select", "Select", 0.0f, 1.0f, "", selectValue.load(std::memory_order_relaxed));
    aParameter = addFloatParameter("a", "A (False)", -controlValueLimit, controlValueLimit, "",
                                   valueA.load(std::memory_order_relaxed));
    bParameter = addFloatParameter("b", "B (True)", -controlValueLimit, controlValueLimit, "",
                                   valueB.load(std::memory_order_relaxed));
}

void ControlSelectProcessor::parameterChanged(GraphCore::Parameter* parameter, int)
{
    // The parameter pointers start out null, so a null argument would match the first comparison
    // below and be dereferenced.
    if (parameter == nullptr)
        return;
    if (parameter == selectParameter)
        selectValue.store(parameter->value, std::memory_order_relaxed);
    else if (parameter == aParameter)
        valueA.store(sanitisedControlValue(parameter->value), std::memory_order_relaxed);
    else if (parameter == bParameter)
        valueB.store(sanitisedControlValue(parameter->value), std::memory_order_relaxed);
}

void ControlSelectProcessor::parametersChanged(std::span<const GraphCore::ParameterChange> changes)
{
    applyEachParameterChange(*this, changes);
}

float ControlSelectProcessor::computeOutput() const noexcept
{
    // A selector of 0.5 gives b and 0.49 gives a; a NaN fails the comparison and also gives a. The
    // loads are separate and relaxed, so a read during a batch of changes may pair a new selector
    // with an old value.
    return selectValue.load(std::memory_order_relaxed) >= selectThreshold ? valueB.load(std::memory_order_relaxed)
                                                                          : valueA.load(std::memory_order_relaxed);
}

std::shared_ptr<GraphCore::NodeProcessor> ControlSelectProcessor::clone() const
{
    // The static cast holds because the factory makes exactly this type.
    auto copy = std::static_pointer_cast<ControlSelectProcessor>(makeControlSelectProcessor(graph));
    // Copied before the copy builds, so its parameters are declared with these values as defaults.
    copy->selectValue.store(selectValue.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->valueA.store(valueA.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->valueB.store(valueB.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->initialiseNode();
    copy->muted = muted;
    // Listeners hear of the clone only once it is initialised and its mute state copied; without a
    // graph nobody is told.
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    return copy;
}

std::shared_ptr<GraphCore::NodeProcessor> makeControlSelectProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<ControlSelectProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
