#pragma once

#include "SyncedLfoBase.h"

#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string synchronizedLfoProcessorTypeId;

// An LFO that shares its cycle with others over a sync bus. As master it runs its own phase and puts it
// out raw, in cycles, on "sync"; a rising "trig" brings it back to phase 0, at once or spread over
// "trigslew" percent of a period. As slave it takes its phase from "mod", so a master's "sync" wired there
// makes the two run as one. Either way "out" is its own shape at the phase plus its own "phase" offset.
// A control-rate signal source with no audio pins.
struct SynchronizedLfoProcessor : SyncedLfoBase
{
    explicit SynchronizedLfoProcessor(GraphCore::Graph* owner);

    std::string getDisplayName() const override;
    std::string getTypeName() const override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;
    void updateControlRate() override;
    void declareParameters() override;
    void declarePins() override;
};

std::shared_ptr<GraphCore::NodeProcessor> makeSynchronizedLfoProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
