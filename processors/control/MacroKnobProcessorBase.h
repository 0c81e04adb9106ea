#pragma once

#include "HostAutomationSourceProcessor.h"

#include "host/CompiledControlSource.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Vostrelle::Quillmere::Processors
{

// A name shown for one whole value of a macro knob ("High" for 3).
struct MacroValueLabel
{
    int value = 0;
    std::string text;
};

// The base of the front-panel knobs that own their value: a host-automation source whose value also drives
// other parameters through its one Parameter output, optionally smoothed by a linear ramp that the compiled
// control runtime steps only while it moves.
//
// The message thread (edits), the audio thread (host automation, MIDI, the ramp) and the compile worker
// (bindings) all meet here. The ramp itself belongs to the audio thread alone; the values it reads and the
// output it emits are atomics, and a restart is asked for through `resetRequested`.
struct MacroKnobProcessorBase : Host::HostAutomationSourceProcessor, Host::ICompiledControlSource
{
    static constexpr float smoothingLimitMs = 10000.0f;

    explicit MacroKnobProcessorBase(GraphCore::Graph* owner);

    // NodeProcessor
    int capabilityFlags() const override;
    std::optional<GraphCore::NodeSize> preferredNodeSize() const override;
    void declarePins() override;
    void declareParameters() override;
    void parameterChanged(GraphCore::Parameter* parameter, int source) override;
    void onConnectedTo(std::shared_ptr<Node> peer, const uuids::uuid& peerPin) override;
    void refreshFromParameters() override;
    void onLinkedParameterValue(const uuids::uuid& ownPin, float value) override;

    // What the knob puts out for its value, and back: a subclass maps its value onto its output here.
    virtual float getOutputValue() const;
    virtual float outputToParameterValue(float x) const;
    virtual float getStepSizeOrZero() const;
    virtual std::string formatValueText(float x) const;
    // Whether `parameter` is the knob's own value (the one the front panel turns), not a setting such as its
    // range or smoothing. Switch and percent knobs share that parameter.
    bool isValueParameter(const GraphCore::Parameter* parameter) const noexcept
    {
        return parameter != nullptr && parameter == valueParameter;
    }

    // ICompiledControlSource
    bool stepCompiledControl(std::uint32_t divider, float sampleRate) override;
    bool wantsCompiledActivation() const override;
    void bindCompiledActivation(const Host::CompiledActivationSlot& binding) override;
    void clearCompiledActivation() override;
    void bindCompiledOutput(const uuids::uuid& pin, const Host::CompiledControlSlot& binding) override;
    void clearCompiledOutput() override;
    std::optional<float> getCompiledOutputValue(const uuids::uuid& pin) const override;

    // Names for whole values, shown by the knob's panels while `valueLabelsEnabled` is set. Message thread.
    std::vector<MacroValueLabel> valueLabels;
    bool valueLabelsEnabled = false;

    Host::CompiledControlSlotCell outputSlot;
    Host::CompiledActivationSlotCell activation;
    std::atomic<float> smoothingMs { 0.0f };
    GraphCore::Parameter* smoothingParameter = nullptr;
    std::atomic<float> rampTarget { 0.0f };
    std::atomic<float> emittedOutput { 0.0f };
    // The copy of the smoothing time that the audio thread and the capability flags read.
    std::atomic<float> activeSmoothingMs { 0.0f };
    std::atomic<bool> resetRequested { true };
    const GraphCore::Graph::Node::Pin* outputPin = nullptr;

    // Audio thread only.
    juce::SmoothedValue<float, juce::ValueSmoothingTypes::Linear> ramp;
    bool rampInitialised = false;
    float lastTarget = 0.0f;
    float lastRate = 0.0f;
    float lastSmoothingMs = -1.0f;

protected:
    // The common part of every knob's clone: `copy` (fresh from its factory) starts bound like this knob,
    // with its smoothing, is initialised and muted alike, and the graph hears of the clone.
    std::shared_ptr<GraphCore::NodeProcessor> finishClone(std::shared_ptr<MacroKnobProcessorBase> copy) const;

private:
    float currentOutput() const;
    void announceOutput();
    void restartFromValue();
    void emit(float x);
    void requestStepping();
};

} // namespace Vostrelle::Quillmere::Processors
