#pragma once

#include "FilterModuleSupport.h"
#include "graphcore/NodeProcessor.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

// What the filters with a modulated cutoff (filter, ladder, IIR, SK20) share: their pins (audio in,
// modulation in, audio out), whether an edge of the graph ends at the modulation input (the depth acts
// only then), the modulation followed once per control step, and the hand-over of settings to the thread
// that runs the module.
//
// A filter provides
//   void updateCoefficients(bool force): recomputes what the sample loop reads when its inputs moved
//       (always when forced), on the thread that runs the module or on a module that runs nowhere yet;
// and may extend takePendingWork for the work bits of its own, above `redesignWork`.
struct ModulatedFilterProcessorBase : GraphCore::NodeProcessor
{
    // The modulation input moves the cutoff only when it moved by more than this since the last step.
    static constexpr float modulationTolerance = 1.0e-7f;
    // Pending work: a forced redesign. Filters number their own work from 2 up.
    static constexpr std::uint32_t redesignWork = 1;

    explicit ModulatedFilterProcessorBase(GraphCore::Graph* owner) : NodeProcessor(owner) {}

    void refreshFromParameters() override;
    void bindControlIo(const GraphCore::PinIdLists& controlPins) override;
    void updateControlRate() override;
    void declarePins() override;

    // Whether an edge of the graph ends at the modulation input, read under the graph's structure lock, which
    // it takes: for the restore's refresh and connection notices, not for the compile worker's binding.
    void refreshModulationConnected();
    virtual void updateCoefficients(bool force) = 0;

    // Settings-side state, written on the thread that edits the graph or binds the chain.
    std::atomic<bool> modulationConnected { false };
    uuids::uuid modulationPinId;

    // Owned by the thread that runs the module: the modulation at the last step that moved it.
    float lastModulation = 0.0f;

protected:
    // Does the work the editing side asked for since the last call; the base knows only the redesign.
    virtual void takePendingWork();
    // refreshModulationConnected for a caller that holds the structure lock already.
    void storeModulationConnected();

    PendingWork pendingWork;
};

} // namespace Vostrelle::Quillmere::Processors
