/*
 * Offers one number to the compiled control runtime by two routes. A build can pull it through
 * getCompiledOutputValue, and parameterChanged pushes later changes through the output slot.
 * bindCompiledOutput fills that slot and clearCompiledOutput empties it, while the atomic value
 * outlasts both and serves the next build. There is no stepping and no activation, so those hooks
 * do nothing.
 */
#include "ControlConstantProcessor.h"

#include "AudioMathSupport.h"

#include <algorithm>

namespace Vostrelle::Quillmere::Processors
{

const std::string controlConstantProcessorTypeId { "ControlConstantProcessor" };

ControlConstantProcessor::ControlConstantProcessor(GraphCore::Graph* owner) : NodeProcessor(owner) {}

std::string ControlConstantProcessor::getDisplayName() const { return "ControlConstant"; }

std::string ControlConstantProcessor::getTypeName() const { return controlConstantProcessorTypeId; }

void ControlConstantProcessor::declarePins()
{
    const auto pin = addOutputPin(GraphCore::PinKindParameter, ensureBuiltinOutputGroup(GraphCore::PinKindParameter));
    // Map nodes stay put while other pins come and go, so the record's address is stable.
    outputPin = &outputPins.at(pin);
    valueParameter = addFloatParameterWithoutPin("value", "Value", -valueLimit, valueLimit, "",
                                                 value.load(std::memory_order_relaxed));
}

void ControlConstantProcessor::parameterChanged(GraphCore::Parameter* parameter, int source)
{
    // Before declarePins has run, valueParameter is null as well, so a null argument has to be
    // refused separately.
    if (parameter == nullptr || parameter != valueParameter)
        return;
    const float v = std::clamp(AudioMath::finiteOrZero(parameter->value), -valueLimit, valueLimit);
    // Stored before the post, so that a build reading the value once the post is out finds it no
    // older than what was posted.
    value.store(v, std::memory_order_relaxed);

    // The runtime learns the value at once, on this thread; unbound, the value waits for the next build.
    outputSlot.post(v, source);
}

bool ControlConstantProcessor::stepCompiledControl(std::uint32_t, float) { return false; }

bool ControlConstantProcessor::wantsCompiledActivation() const { return false; }

void ControlConstantProcessor::bindCompiledActivation(const Host::CompiledActivationSlot&) {}

void ControlConstantProcessor::clearCompiledActivation() {}

void ControlConstantProcessor::bindCompiledOutput(const uuids::uuid& pin, const Host::CompiledControlSlot& binding)
{
    // Bindings for other pins are ignored, as is a call made before the pin is declared. Taking
    // them would send this value to a foreign output.
    if (outputPin != nullptr && outputPin->uuid == pin)
        outputSlot.store(binding);
}

void ControlConstantProcessor::clearCompiledOutput() { outputSlot.clear(); }

std::optional<float> ControlConstantProcessor::getCompiledOutputValue(const uuids::uuid& pin) const
{
    // An empty result means the pin is not this node's, which a plain 0 could not tell apart from
    // a stored value of 0.
    if (outputPin == nullptr || outputPin->uuid != pin)
        return std::nullopt;
    return value.load(std::memory_order_relaxed);
}

std::shared_ptr<GraphCore::NodeProcessor> ControlConstantProcessor::clone() const
{
    auto copy = std::static_pointer_cast<ControlConstantProcessor>(makeControlConstantProcessor(graph));
    // Copied before the copy builds, so its "value" parameter is declared with this value as default.
    copy->value.store(value.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->initialiseNode();
    copy->muted = muted;
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    return copy;
}

std::shared_ptr<GraphCore::NodeProcessor> makeControlConstantProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<ControlConstantProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
