#pragma once

#include "ControlCurve.h"

#include "graphcore/NodeProcessor.h"
#include "host/CompiledControlSource.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string curveControlProcessorTypeId;

// What the module would put out for a curve: its five settings, the normalised input, the curve's value
// and the output, in that order.
struct CurveMappingPreview
{
    float in = 0.0f;
    float inputMin = 0.0f;
    float inputMax = 1.0f;
    float outputMin = 0.0f;
    float outputMax = 1.0f;
    float u = 0.0f;
    float y = 0.0f;
    float output = 0.0f;
};

// Maps one control value through a user-drawn curve: "in" is normalised by "inputmin" … "inputmax",
// passed through the curve and scaled to "outputmin" … "outputmax", and the result goes out of "out" to the
// parameters it is wired to. A reversed input range mirrors the curve; a reversed output range turns it
// upside down.
//
// It has no audio and does no per-sample work: the compiled control runtime steps it only after it asked
// to be stepped, and it computes a new output only when a setting or the curve changed.
//
// The curve is edited on the message thread and on the canvas's OpenGL thread while the audio thread
// evaluates it, and the audio thread may neither lock nor wait. So there are three copies: the edit copy
// (under `curveMutex`, for editors and the stored state), the pending copy (under the spin flag, which the
// audio thread only ever tries once) and the runtime copy, which once the module runs only the audio
// thread touches. The curve mutex is always released before the spin flag is taken.
struct CurveControlProcessor : GraphCore::NodeProcessor, Host::ICompiledControlSource
{
    explicit CurveControlProcessor(GraphCore::Graph* owner);

    // NodeProcessor
    std::string getDisplayName() const override;
    std::string getTypeName() const override;
    int capabilityFlags() const override;
    void saveExtraState(juce::ValueTree& state) const override;
    void loadExtraState(const juce::ValueTree& state) override;
    std::optional<GraphCore::NodeSize> preferredNodeSize() const override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;
    // Everything is declared here, in the order the stored forms expect: "in", the pin "out", then the ranges.
    void declarePins() override;
    void parameterChanged(GraphCore::Parameter* parameter, int source) override;
    void parametersChanged(std::span<const GraphCore::ParameterChange> changes) override;

    // ICompiledControlSource
    bool stepCompiledControl(std::uint32_t divider, float sampleRate) override;
    bool wantsCompiledActivation() const override;
    void bindCompiledActivation(const Host::CompiledActivationSlot& binding) override;
    void clearCompiledActivation() override;
    void bindCompiledOutput(const uuids::uuid& pin, const Host::CompiledControlSlot& binding) override;
    void clearCompiledOutput() override;
    std::optional<float> getCompiledOutputValue(const uuids::uuid& pin) const override;

    // --- Curve editing: any thread but the audio thread ---

    // A copy of the curve as the editors see it.
    ControlCurve getCurve() const;
    // Repairs `curve` and, when it differs from the current one, hands it to the audio thread, asks for a
    // step, bumps the revision and lets the node's view redraw (`onStatusChanged`). Waits only while the
    // audio thread copies one curve.
    void setCurve(ControlCurve curve);
    // Installs an already repaired curve into all three copies at once, for a module that no running control
    // runtime steps (a restore, a fresh clone). Calls no binding and no view hook.
    void setCurveImmediate(const ControlCurve& curve);
    // Moves on with every accepted curve change; editors compare it to notice one.
    std::uint64_t getCurveRevision() const noexcept;
    // What the module would put out with `curve` and its current settings; changes nothing.
    CurveMappingPreview previewMapping(const ControlCurve& curve) const;

    // Stores the parameter's value, bounded to ±2^24 (not finite: 0), when it is one of the five settings.
    bool cacheParameterValue(const GraphCore::Parameter* parameter);
    float computeOutput(const ControlCurve& curve) const;

    GraphCore::Parameter* inParameter = nullptr;
    GraphCore::Parameter* inputMinParameter = nullptr;
    GraphCore::Parameter* inputMaxParameter = nullptr;
    GraphCore::Parameter* outputMinParameter = nullptr;
    GraphCore::Parameter* outputMaxParameter = nullptr;
    uuids::uuid outPin;

    // Written by whichever thread applies a setting (the message thread, or the audio thread when the
    // runtime delivers a value along a cable) and read wherever the output is computed.
    std::atomic<float> cachedIn { 0.0f };
    std::atomic<float> cachedInputMin { 0.0f };
    std::atomic<float> cachedInputMax { 1.0f };
    std::atomic<float> cachedOutputMin { 0.0f };
    std::atomic<float> cachedOutputMax { 1.0f };
    // Computed on the audio thread, on the compile worker when a runtime binds the module, and by a restore.
    std::atomic<float> outputValue { 0.0f };
    // A setting changed where the output could not be computed at once; the next step takes it.
    std::atomic<std::uint8_t> dirty { 0 };

    Host::CompiledControlSlotCell outputSlot;
    Host::CompiledActivationSlotCell activation;

    mutable std::mutex curveMutex;
    ControlCurve editCurve;
    // Counts accepted edits, under `curveMutex`; the pending copy keeps the count of the edit it holds, so
    // that of two editors racing to it the later edit wins there as it did in the edit copy.
    std::uint64_t editSerial = 0;
    std::atomic<std::uint64_t> curveRevision { 1 };
    // The audio thread's own, once the module runs.
    ControlCurve runtimeCurve;
    ControlCurve pendingCurve;
    std::uint64_t pendingSerial = 0;
    // Guards `pendingCurve`: 1 while a side copies it. The audio thread never waits for it.
    std::atomic<std::int32_t> spinFlag { 0 };
    // `pendingCurve` holds a curve the audio thread has not taken yet; set under the spin flag, read without.
    std::atomic<std::uint8_t> pendingFlag { 0 };

private:
    void computeAndStoreOutput(const ControlCurve& curve);
    // After a setting changed: computed now when the running runtime itself delivered it, else marked for
    // the next step. `post` says whether a value computed now is posted (a batch lets the runtime read it).
    void settingsChanged(bool post, int source);
};

std::shared_ptr<GraphCore::NodeProcessor> makeCurveControlProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
