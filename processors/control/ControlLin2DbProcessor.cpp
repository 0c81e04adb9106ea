#include "ControlLin2DbProcessor.h"

#include "ControlValueSupport.h"
#include "processors/SharedMath.h"

#include <algorithm>
#include <cmath>

namespace Vostrelle::Quillmere::Processors
{

using namespace ControlSupport;

const std::string controlLin2DbProcessorTypeId { "ControlLin2DbProcessor" };

namespace
{
// 20 · log10(2) in single precision: decibels from one log2.
using SharedMath::decibelsPerOctave;
// log2 of nothing at all is −∞; the floor keeps the result a number (the parameter's own floor is higher).
constexpr float linearFloor = 1.0e-7f;
} // namespace

ControlLin2DbProcessor::ControlLin2DbProcessor(GraphCore::Graph* owner) : NodeProcessor(owner) {}

std::string ControlLin2DbProcessor::getDisplayName() const { return "ControlLin2Db"; }

std::string ControlLin2DbProcessor::getTypeName() const { return controlLin2DbProcessorTypeId; }

void ControlLin2DbProcessor::declarePins()
{
    outputPin = addOutputPin(GraphCore::PinKindParameter, ensureBuiltinOutputGroup(GraphCore::PinKindParameter));
}

void ControlLin2DbProcessor::declareParameters()
{
    linearParameter = addFloatParameter("linvalue", "Linear Value", minimumLinear, controlValueLimit, "",
                                        linearValue.load(std::memory_order_relaxed));
}

void ControlLin2DbProcessor::parameterChanged(GraphCore::Parameter* parameter, int)
{
    if (parameter != nullptr && parameter == linearParameter)
        linearValue.store(parameter->value, std::memory_order_relaxed);
}

void ControlLin2DbProcessor::parametersChanged(std::span<const GraphCore::ParameterChange> changes)
{
    applyEachParameterChange(*this, changes);
}

float ControlLin2DbProcessor::computeOutput() const noexcept
{
    const float x = linearValue.load(std::memory_order_relaxed);
    // Written so that a NaN takes the floor.
    const float db = decibelsPerOctave * std::log2(x > linearFloor ? x : linearFloor);
    return std::clamp(db, -maximumDb, maximumDb);
}

std::shared_ptr<GraphCore::NodeProcessor> ControlLin2DbProcessor::clone() const
{
    auto copy = std::static_pointer_cast<ControlLin2DbProcessor>(makeControlLin2DbProcessor(graph));
    // Copied before the copy builds, so its parameter is declared with this value as default.
    copy->linearValue.store(linearValue.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->initialiseNode();
    copy->muted = muted;
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    return copy;
}

std::shared_ptr<GraphCore::NodeProcessor> makeControlLin2DbProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<ControlLin2DbProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
