#pragma once

#include "graphcore/NodeProcessor.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string controlToAudioProcessorTypeId;

// Outputs the value arriving on its "in" parameter as an audio signal, optionally smoothed by a one-pole
// filter with the time constant "time_constant".
struct ControlToAudioProcessor : GraphCore::NodeProcessor
{
    static constexpr float maximumTimeConstantMs = 100.0f;

    // The one-pole state. Written by the audio thread (and by clone on its copy); atomic only so that a
    // clone on the message thread reads whole values.
    struct Smoother
    {
        std::atomic<float> sampleRate { 44100.0f };
        std::atomic<float> timeMs { 0.0f };
        std::atomic<float> coefficient { 1.0f };
        std::atomic<float> value { 0.0f };
    };

    // The smoothing coefficient for a time constant at a rate: 1 (no smoothing) for no time or no rate.
    static float smoothingCoefficient(float timeMs, float sampleRate) noexcept;

    explicit ControlToAudioProcessor(GraphCore::Graph* owner);

    std::string getDisplayName() const override;
    std::string getTypeName() const override;
    int capabilityFlags() const override;
    void declarePins() override;
    void declareParameters() override;
    void parameterChanged(GraphCore::Parameter* parameter, int source) override;
    void refreshFromParameters() override;
    void bindAudioIo(const GraphCore::PinIdLists& audioPins) override;
    void reset() override;
    void resetDsp(const GraphCore::GraphEngineValues* engine) override;
    void processSample() override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;

    // Brings the coefficient in line with the graph's rate and the time constant. Runs on the audio thread
    // (or on a copy that runs nowhere yet); the other threads ask for it with requestSmoothingUpdate.
    void updateSmoothing() noexcept;
    void requestSmoothingUpdate() noexcept;

    // Written by whichever thread applies a parameter change, read by the audio thread.
    std::atomic<float> timeConstantMs { 0.0f };
    std::atomic<bool> filterEnabled { true };
    std::atomic<float> inputValue { 0.0f };
    GraphCore::Parameter* timeConstantParameter = nullptr;
    GraphCore::Parameter* filterParameter = nullptr;
    GraphCore::Parameter* inParameter = nullptr;

    Smoother smoother;

private:
    // Requests from other threads, acted on at the next sample so that the smoother has one writer.
    std::atomic<std::uint32_t> smoothingSerial { 0 };
    std::uint32_t appliedSmoothingSerial = 0;
    // Set when "filter" goes off: the smoother jumps to the input, so that switching it on again
    // continues from there instead of from a stale value.
    std::atomic<bool> snapRequested { false };
};

std::shared_ptr<GraphCore::NodeProcessor> makeControlToAudioProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
