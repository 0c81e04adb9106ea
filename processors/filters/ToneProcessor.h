#pragma once

#include "BiquadSection.h"
#include "FilterModuleSupport.h"
#include "graphcore/NodeProcessor.h"

#include <atomic>
#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string toneProcessorTypeId;

// What the high section of the tone control is doing.
enum ToneHighShelfMode : int
{
    ToneHighShelfBypassed = 0,
    ToneHighShelfCut = 1,
    ToneHighShelfBoost = 2
};

// A two-band tone control: a low shelf and a high shelf in series, each set by a corner and a level. The
// shelves are voiced rather than textbook: a deeper low cut moves its corner down, a high cut has a gentle
// slope and an offset corner, a high boost a steeper slope, a lower corner and slightly less gain. With both
// levels at 0 dB the module is an exact passthrough.
//
// Threads: parameter changes store the clamped settings and ask for a redesign; the thread that runs the
// module designs at its next sample, and also when the graph's sample rate changed.
struct ToneProcessor : GraphCore::NodeProcessor
{
    explicit ToneProcessor(GraphCore::Graph* owner);

    std::string getDisplayName() const override;
    std::string getTypeName() const override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;
    void bindAudioIo(const GraphCore::PinIdLists& audioPins) override;
    void reset() override;
    void resetDsp(const GraphCore::GraphEngineValues* engine) override;
    void processSample() override;
    void declareParameters() override;
    void declarePins() override;
    void parameterChanged(GraphCore::Parameter* parameter, int source) override;

    // Redesigns both sections from the settings, keeping their memory. Only on the thread that runs the
    // module, or on a module that runs nowhere yet.
    void updateCoefficients();

    // Settings, written by whichever thread applies a parameter change.
    std::atomic<float> lowFreq { 250.0f };
    std::atomic<float> lowLevel { 0.0f };
    std::atomic<float> highFreq { 20000.0f };
    std::atomic<float> highLevel { 0.0f };

    GraphCore::Parameter* lowFreqParameter = nullptr;
    GraphCore::Parameter* lowLevelParameter = nullptr;
    GraphCore::Parameter* highFreqParameter = nullptr;
    GraphCore::Parameter* highLevelParameter = nullptr;

    // Owned by the thread that runs the module.
    float lastSampleRate = 0.0f;
    BiquadSection lowSection;
    BiquadSection highSection;
    int highShelfMode = ToneHighShelfBypassed;

private:
    PendingWork pendingWork;
};

std::shared_ptr<GraphCore::NodeProcessor> makeToneProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
