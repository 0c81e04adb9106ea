/*
 * Connects graph edits and control steps to a filter's own updateCoefficients. Edits and bindings
 * record whether the modulation input has an edge and raise a redesign, which is done later, when
 * the running thread takes the pending work.
 */
#include "ModulatedFilterProcessorBase.h"

namespace Vostrelle::Quillmere::Processors
{

void ModulatedFilterProcessorBase::refreshFromParameters()
{
    refreshModulationConnected();
    pendingWork.raise(redesignWork);
}

void ModulatedFilterProcessorBase::bindControlIo(const GraphCore::PinIdLists& controlPins)
{
    NodeProcessor::bindControlIo(controlPins);
    // The chain that holds the edge into the modulation input is the one being bound; the worker binding it
    // holds the graph's structure lock.
    storeModulationConnected();
    pendingWork.raise(redesignWork);
}

void ModulatedFilterProcessorBase::updateControlRate()
{
    // An unbound input counts as 0, so a modulation that goes away moves the cutoff back.
    const bool moved = followModulation(controlInputs.empty() ? 0.0f : controlInputs[0], lastModulation,
                                        modulationTolerance);
    // Runs after lastModulation is updated, so a forced redesign already uses the new modulation.
    takePendingWork();
    if (moved)
        updateCoefficients(false);
}

void ModulatedFilterProcessorBase::declarePins()
{
    using namespace GraphCore;
    const auto inputs = ensureBuiltinInputGroup(PinKindAudio);
    addInputPin(PinKindAudio, inputs);
    // The id is kept because storeModulationConnected looks for an edge that ends at this pin.
    modulationPinId = addInputPin(PinKindModulation, inputs);
    addOutputPin(PinKindAudio, ensureBuiltinOutputGroup(PinKindAudio));
}

void ModulatedFilterProcessorBase::refreshModulationConnected()
{
    const auto lock = GraphCore::lockStructure(graph);
    storeModulationConnected();
}

void ModulatedFilterProcessorBase::storeModulationConnected()
{
    modulationConnected.store(edgeEndsAt(graph, uuid, modulationPinId), std::memory_order_relaxed);
}

void ModulatedFilterProcessorBase::takePendingWork()
{
    if ((pendingWork.take() & redesignWork) != 0)
        updateCoefficients(true);
}

} // namespace Vostrelle::Quillmere::Processors
