#pragma once

#include "ModulatedFilterProcessorBase.h"
#include "SK20Oversampling.h"

#include <atomic>
#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string sk20FilterProcessorTypeId;

// Values of the SK20's choice parameters; they are stored in patches.
enum SK20FilterType : int
{
    SK20Lowpass = 0,
    SK20Bandpass = 1,
    SK20Highpass = 2
};

enum SK20IntegratorSaturation : int
{
    SK20SaturationTanh = 0,
    SK20SaturationAtan = 1
};

enum SK20DiodeClipper : int
{
    SK20ClipperHard = 0,
    SK20ClipperSoft = 1
};

// The diode clipper in the SK20's resonance path: "Clip" (0) holds ±1, "Soft" (1) keeps a slope of 0.25
// beyond ±1.
float diodeClip(float v, int mode) noexcept;

// A nonlinear two-integrator filter with drive, resonance fed back through a diode clipper, tanh or atan
// integrators, optional 2× … 8× oversampling and an "inertia" that smooths cutoff and resonance by how fast
// they move. Each step solves the trapezoidal equations of the circuit with four Newton iterations; a step
// whose Jacobian is singular or whose iterate leaves the reachable range or stops being finite keeps the
// previous solution, so the output is always finite.
//
// Threads: parameter changes and edge changes store the settings and ask for an update; the thread that
// runs the module makes it at its next sample or control step, including the rebuild of the oversampling
// tables, which a running sample therefore never sees half-done.
struct SK20FilterProcessor : ModulatedFilterProcessorBase
{
    static constexpr float minimumDb = -6.0f;
    static constexpr float maximumDb = 24.0f;
    static constexpr int maximumOversampling = SK20Upsampler::maximumFactor;

    explicit SK20FilterProcessor(GraphCore::Graph* owner);

    void onConnectedTo(std::shared_ptr<Node> peer, const uuids::uuid& peerPin) override;
    void onDisconnectedFrom(std::shared_ptr<Node> peer, const uuids::uuid& peerPin) override;
    std::string getDisplayName() const override;
    std::string getTypeName() const override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;
    void bindAudioIo(const GraphCore::PinIdLists& audioPins) override;
    void reset() override;
    void processSample() override;
    void declareParameters() override;
    void parameterChanged(GraphCore::Parameter* parameter, int source) override;

    // Takes the settings into the filter core (past the change test when forced), rebuilding the
    // oversampling tables when the factor changed. Only on the thread that runs the module, or on a module
    // that runs nowhere yet.
    void updateCoefficients(bool force) override;
    // One sample of the inertia smoother; the same thread.
    void advanceInertia() noexcept;
    // One step of the filter at its running rate on the driven input `u`; the same thread.
    float filterStep(float u) noexcept;
    // Zeroes the solver and the oversampling memories; the same thread.
    void clearMemory() noexcept;

    // Settings, written by whichever thread applies a parameter change.
    std::atomic<float> drive { 4.0f };
    std::atomic<float> postBoost { 0.0f };
    std::atomic<float> cutoff { 1.0f };
    std::atomic<float> modAmount { 0.0f };
    std::atomic<float> resonance { 0.0f };
    std::atomic<int> filterType { SK20Lowpass };
    std::atomic<int> inertia { 1 };
    std::atomic<int> integratorSaturation { SK20SaturationTanh };
    std::atomic<int> diodeClipper { SK20ClipperHard };
    std::atomic<int> oversampling { 2 };

    GraphCore::Parameter* driveParameter = nullptr;
    GraphCore::Parameter* postBoostParameter = nullptr;
    GraphCore::Parameter* cutoffParameter = nullptr;
    GraphCore::Parameter* modAmountParameter = nullptr;
    GraphCore::Parameter* resonanceParameter = nullptr;
    GraphCore::Parameter* typeParameter = nullptr;
    GraphCore::Parameter* inertiaParameter = nullptr;
    GraphCore::Parameter* saturationParameter = nullptr;
    GraphCore::Parameter* clipperParameter = nullptr;
    GraphCore::Parameter* oversamplingParameter = nullptr;

    // The filter core, owned by the thread that runs the module.
    float lastCutoff = -1.0f;
    float lastSampleRate = -1.0f;
    float driveDb = 4.0f;
    float postDb = 0.0f;
    float cutoffTarget = 1.0f;
    float resonanceTarget = 0.0f;
    float smoothedCutoff = 1.0f;
    float smoothedResonance = 0.0f;
    float previousSmoothedCutoff = 1.0f;
    float previousSmoothedResonance = 0.0f;
    bool smoothedValid = false;
    int coreType = SK20Lowpass;
    int coreInertia = 1;
    int coreSaturation = SK20SaturationTanh;
    int coreClipper = SK20ClipperHard;
    int currentFactor = 0;
    float sampleRate = 44100.0f;
    float driveGain = 1.0f;
    float outputGain = 1.0f;
    float a = 0.0f;
    float b = 0.0f;
    float aPrevious = 0.0f;
    float bPrevious = 0.0f;
    float g = 0.0f;
    float h = 0.0f;
    float k = 0.0f;
    SK20Upsampler upsampler;
    SK20Downsampler downsampler;

private:
    // g, h and k from a cutoff and a resonance in 0 … 1.
    void applyShape(float shapeCutoff, float shapeResonance) noexcept;
};

std::shared_ptr<GraphCore::NodeProcessor> makeSK20FilterProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
