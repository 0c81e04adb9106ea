#pragma once

#include "SyncedLfoBase.h"

#include "graphcore/Uuid.h"

#include <array>
#include <atomic>
#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string multiLfoProcessorTypeId;

// Values of "windowshape" (enumeration "MultiLfoWindowShape"); they are stored in patches.
enum MultiLfoWindowShape : int
{
    MultiLfoWindowTriangle = 0,
    MultiLfoWindowSineSquared = 1
};

// A bank of 1 to 32 phase-locked LFO voices on one shared phase, which runs as master or follows a sync
// bus as slave exactly as the synchronized LFO's does (its raw phase is on "sync"). The voices sit
// "spread" degrees apart over the cycle, each shifted further by its own phase; each puts out its shape
// ("Ramp") and a window from 0 to 1 at the same phase ("Window"). With "normalizewindows" the windows sum to
// one at every step, so they can crossfade any number of voices. The voice count is the pin family
// "voices". A control-rate signal source with no audio pins.
//
// Threads: the family is resized on the message thread (under the processor's state lock, as every
// structural edit) and bound on the compile worker (under the same lock), while a control step may run on
// the audio thread. So each voice's phase, parameter and output positions live in fixed arrays of the
// largest family, each an atomic, and the voice count is published after the entries below it are
// complete: a step never follows a list that a resize is rebuilding.
struct MultiLfoProcessor : SyncedLfoBase
{
    static constexpr int maximumVoices = 32;

    explicit MultiLfoProcessor(GraphCore::Graph* owner);

    std::string getDisplayName() const override;
    std::string getTypeName() const override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;
    void bindControlIo(const GraphCore::PinIdLists& controlPins) override;
    void updateControlRate() override;
    void build() override;
    void declareParameters() override {}
    void declarePins() override {}
    void onPinFamilyResized(const std::string& familyName) override;
    void parameterChanged(GraphCore::Parameter* parameter, int source) override;

    // The members of "voices" held within 1 … 32.
    int familyVoiceCount() const;
    // Points each voice at its "phase" parameter and takes its value, then publishes the count. Message
    // thread or compile worker.
    void rebuildVoicePhases();
    // Finds where "sync" and each voice's two outputs sit in the control-rate output array; a pin that is
    // not bound (yet) is not written.
    void rebindVoiceOutputs();

    std::atomic<float> spread { 360.0f };
    std::atomic<int> windowShape { MultiLfoWindowSineSquared };
    std::atomic<bool> normalizeWindows { true };

    GraphCore::Parameter* spreadParameter = nullptr;
    GraphCore::Parameter* windowShapeParameter = nullptr;
    GraphCore::Parameter* normalizeWindowsParameter = nullptr;

    uuids::uuid syncPin;
    uuids::uuid voicePhasesGroup;
    uuids::uuid outputsGroup;

    // The voice count the control step plays.
    std::atomic<int> voiceCount { 0 };
    // Per voice: its clamped phase offset in degrees and the parameter it comes from.
    std::array<std::atomic<float>, maximumVoices> voicePhases {};
    std::array<std::atomic<GraphCore::Parameter*>, maximumVoices> voicePhaseParameters {};
    // Positions in the control-rate output array; −1 for none.
    std::atomic<int> syncOutputIndex { -1 };
    std::array<std::atomic<int>, maximumVoices> rampOutputIndex {};
    std::array<std::atomic<int>, maximumVoices> windowOutputIndex {};
};

std::shared_ptr<GraphCore::NodeProcessor> makeMultiLfoProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
