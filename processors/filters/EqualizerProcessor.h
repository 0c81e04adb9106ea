#pragma once

#include "BiquadSection.h"
#include "FilterModuleSupport.h"
#include "graphcore/NodeProcessor.h"

#include <atomic>
#include <memory>
#include <span>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string equalizerProcessorTypeId;

// Values of the "type" parameter (enumeration "EqualizerType"); they are stored in patches.
enum EqualizerType : int
{
    EqualizerLowShelf = 0,
    EqualizerPeak = 1,
    EqualizerHighShelf = 2
};

// Values of the "mode" parameter (enumeration "EqualizerCurveMode"); they are stored in patches.
enum EqualizerCurveMode : int
{
    EqualizerCurveNormal = 0,
    EqualizerCurveMusical = 1
};

// A one-band parametric equalizer: a low shelf, a peak or a high shelf with up to 18 dB of boost or cut.
// "Normal" is the textbook curve. "Musical" moves a shelf's corner by a quarter octave (in the prewarped
// domain) and softens or sharpens its knee by the sign of the gain, and keeps a peak's poles where they
// are at 0 dB so that only its zeros move. At 0 dB the module is an exact passthrough.
//
// Threads: parameter changes store the clamped settings and ask for a redesign, which the thread that runs
// the module makes at its next sample. The sample rate is read only at a design: binding, resetDsp, a
// refresh or a parameter change.
struct EqualizerProcessor : GraphCore::NodeProcessor
{
    explicit EqualizerProcessor(GraphCore::Graph* owner);

    std::string getDisplayName() const override;
    std::string getTypeName() const override;
    void refreshFromParameters() override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;
    void bindAudioIo(const GraphCore::PinIdLists& audioPins) override;
    void reset() override;
    void resetDsp(const GraphCore::GraphEngineValues* engine) override;
    void processSample() override;
    void declareParameters() override;
    void declarePins() override;
    void parameterChanged(GraphCore::Parameter* parameter, int source) override;
    void parametersChanged(std::span<const GraphCore::ParameterChange> changes) override;

    // Stores the clamped value of one of this module's parameters; false for any other parameter.
    bool applyParameter(const GraphCore::Parameter* parameter);
    // Redesigns the band when one of its clamped inputs changed. Only on the thread that runs the module, or
    // on a module that runs nowhere yet.
    void updateCoefficients();

    // Settings, written by whichever thread applies a parameter change.
    std::atomic<int> bandType { EqualizerLowShelf };
    std::atomic<int> curveMode { EqualizerCurveMusical };
    std::atomic<float> freq { 1000.0f };
    std::atomic<float> qFactor { 1.0f };
    std::atomic<float> boost { 0.0f };

    GraphCore::Parameter* freqParameter = nullptr;
    GraphCore::Parameter* qFactorParameter = nullptr;
    GraphCore::Parameter* boostParameter = nullptr;
    GraphCore::Parameter* typeParameter = nullptr;
    GraphCore::Parameter* modeParameter = nullptr;

    // Owned by the thread that runs the module.
    BiquadSection section;
    int designType = EqualizerLowShelf;
    int designMode = EqualizerCurveMusical;
    float designFreq = 1000.0f;
    float designQ = 1.0f;
    float designGain = 0.0f;
    float designSampleRate = 0.0f;

private:
    PendingWork pendingWork;
};

std::shared_ptr<GraphCore::NodeProcessor> makeEqualizerProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
