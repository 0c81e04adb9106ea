#pragma once

#include "PitchVoiceBank.h"

#include "graphcore/NodeProcessor.h"

#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string pitchShiftProcessorTypeId;

// Shifts the pitch of one audio signal by a number of cents, optionally moved per sample by its
// modulation input, with one pitch-shift voice: detuning (a few cents behind a few hundred ms of delay)
// or octave voices. Its output plays at 0.92 of the input's level, three samples late when unshifted.
//
// The chain binds it on the compile worker, where the voice's rings are made; the audio thread takes
// them up at its next sample and passes the input through until it has them. Parameter changes may come
// from any thread and reach the voice at its next sample.
struct PitchShiftProcessor : GraphCore::NodeProcessor
{
    explicit PitchShiftProcessor(GraphCore::Graph* owner);

    std::string getDisplayName() const override;
    std::string getTypeName() const override;
    void refreshFromParameters() override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;
    void bindAudioIo(const GraphCore::PinIdLists& audioPins) override;
    void reset() override;
    void resetDsp(const GraphCore::GraphEngineValues* engine) override;
    void processSample() override;
    void bindControlIo(const GraphCore::PinIdLists& controlPins) override;
    void declareParameters() override;
    void declarePins() override;
    void parameterChanged(GraphCore::Parameter* parameter, int source) override;

    // Stores the clamped value of one of the six parameters; false for any other parameter.
    bool applyParameter(const GraphCore::Parameter* parameter) noexcept;

    PitchVoiceBank<1> voices;

    GraphCore::Parameter* minPitchParameter = nullptr;
    GraphCore::Parameter* gateLevelParameter = nullptr;
    GraphCore::Parameter* crossfadeParameter = nullptr;
    GraphCore::Parameter* shiftParameter = nullptr;
    GraphCore::Parameter* modAmountParameter = nullptr;
    GraphCore::Parameter* delayParameter = nullptr;
};

std::shared_ptr<GraphCore::NodeProcessor> makePitchShiftProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
