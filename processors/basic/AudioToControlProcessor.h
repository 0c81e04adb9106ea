#pragma once

#include "host/CompiledControlSource.h"
#include "graphcore/NodeProcessor.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string audioToControlProcessorTypeId;

// Follows its audio input through an optional one-pole low-pass and posts the result to the compiled
// control runtime every automation-divider samples, so that audio can drive any module parameter.
struct AudioToControlProcessor : GraphCore::NodeProcessor, Host::ICompiledControlSource
{
    static constexpr float minimumCutoffHz = 0.1f;
    static constexpr float maximumCutoffHz = 20000.0f;
    static constexpr float defaultCutoffHz = 20.0f;

    // The low-pass coefficient for a cutoff at a rate (a rate of 1 Hz or less counts as 44100).
    static float lowPassAlpha(float cutoffHz, float sampleRate) noexcept;

    explicit AudioToControlProcessor(GraphCore::Graph* owner);

    std::string getDisplayName() const override;
    std::string getTypeName() const override;
    int capabilityFlags() const override;
    void declarePins() override;
    void parameterChanged(GraphCore::Parameter* parameter, int source) override;
    void reset() override;
    void resetDsp(const GraphCore::GraphEngineValues* engine) override;
    void processSample() override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;

    bool stepCompiledControl(std::uint32_t divider, float sampleRate) override;
    bool wantsCompiledActivation() const override;
    void bindCompiledActivation(const Host::CompiledActivationSlot& binding) override;
    void clearCompiledActivation() override;
    void bindCompiledOutput(const uuids::uuid& pin, const Host::CompiledControlSlot& binding) override;
    void clearCompiledOutput() override;
    std::optional<float> getCompiledOutputValue(const uuids::uuid& pin) const override;

    // Follows the graph's rate and automation divider; recomputes the coefficient when either, or the
    // cutoff, changed.
    void updateRates() noexcept;

    // Written by whichever thread applies a parameter change, read by the audio thread.
    std::atomic<float> cutoffHz { defaultCutoffHz };
    std::atomic<bool> filterEnabled { true };

    // Written by the audio thread; atomic only so that a clone on the message thread reads whole values.
    std::atomic<float> sampleRate { 0.0f };
    std::atomic<std::uint32_t> divider { 4 };
    std::atomic<std::uint32_t> phase { 0 };
    std::atomic<float> alpha;
    std::atomic<float> smoothed { 0.0f };
    std::atomic<float> lastValue { 0.0f };

    const GraphCore::Graph::Node::Pin* outputPin = nullptr;
    // Rewritten by the compile worker while the audio thread posts through it.
    Host::CompiledControlSlotCell outputSlot;
    GraphCore::Parameter* cutoffParameter = nullptr;
    GraphCore::Parameter* filterParameter = nullptr;

private:
    // A cutoff change only counts up here; the audio thread recomputes the coefficient at its next sample,
    // so the coefficient has a single writer and always belongs to the current rate.
    std::atomic<std::uint32_t> cutoffSerial { 0 };
    std::uint32_t appliedCutoffSerial = 0;
};

std::shared_ptr<GraphCore::NodeProcessor> makeAudioToControlProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
