#pragma once

#include "graphcore/NodeProcessor.h"
#include "host/CompiledControlSource.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string randomParameterGeneratorProcessorTypeId;

enum RandomParameterSource : int
{
    RandomSourceUniform = 0,
    RandomSourceTriangular = 1,
    RandomSourcePerlin = 2
};

// A control source that draws a new random value at a fixed interval, on a rising edge of its trigger
// input or on request ("Generate Random"), and holds it until the next draw. Its one Parameter output
// drives parameters of other modules. Each node draws from its own stream, seeded from the graph's seed
// and the node's uuid; a refresh starts the stream again. "Save Random" keeps the current value with the
// host project, and a restored project starts from it.
//
// No audio path: the control runtime steps it (every control step, or only on request while the trigger
// is wired) and the chain's control step reads the trigger. The generator itself belongs to the thread that
// draws, the audio thread; it is seeded there, at its first draw after a refresh, without allocating. Every
// other setting is an atomic, since edits, bindings and the project state reach it from other threads.
struct RandomParameterGeneratorProcessor : GraphCore::NodeProcessor, Host::ICompiledControlSource
{
    static constexpr float minimumIntervalMs = 0.1f;
    static constexpr float maximumIntervalMs = 60000.0f;
    static constexpr float defaultIntervalMs = 100.0f;
    // Mixed into every node's seed so that this module's streams are its own.
    static constexpr std::uint64_t seedConstant = 0x7072616E64A5C31Full;

    explicit RandomParameterGeneratorProcessor(GraphCore::Graph* owner);

    // NodeProcessor
    std::string getDisplayName() const override;
    std::string getTypeName() const override;
    int capabilityFlags() const override;
    void addContextMenuItems(const GraphCore::NodeContextMenuQuery& query,
                             std::vector<GraphCore::NodeContextMenuItem>& items) override;
    std::optional<GraphCore::NodeContextMenuCommand> createContextMenuCommand(
        std::string_view commandId, const GraphCore::NodeContextMenuQuery& query) override;
    juce::ValueTree saveBindingState() const override;
    void loadBindingState(const juce::ValueTree& state) override;
    void clearBinding() override;
    void refreshFromParameters() override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;
    void bindControlIo(const GraphCore::PinIdLists& controlPins) override;
    void updateControlRate() override;
    void declareParameters() override;
    void declarePins() override;
    void parameterChanged(GraphCore::Parameter* parameter, int source) override;

    // ICompiledControlSource
    // Free-running: counts the interval down and draws when it runs out. Triggered: draws only on request.
    bool stepCompiledControl(std::uint32_t divider, float sampleRate) override;
    // True while the trigger is wired (stepped on request), false otherwise (stepped every control step).
    bool wantsCompiledActivation() const override;
    void bindCompiledActivation(const Host::CompiledActivationSlot& binding) override;
    void clearCompiledActivation() override;
    void bindCompiledOutput(const uuids::uuid& pin, const Host::CompiledControlSlot& binding) override;
    void clearCompiledOutput() override;
    std::optional<float> getCompiledOutputValue(const uuids::uuid& pin) const override;

    // The value "Save Random" keeps, sanitised; stores `value` (or clears it when empty) and reports whether
    // that changed anything. Message thread.
    bool setSavedValue(std::optional<float> value);
    std::optional<float> getSavedValue() const;
    float getCurrentValue() const;

    // The drawing thread's (the audio thread's) operations.
    // Seeds the stream from the graph's seed and the node's uuid unless it is seeded already.
    void reseedIfNeeded();
    // Draws, stores and posts the next value.
    void drawNextValue();
    // The interval in samples at `sampleRate` (44100 when unusable); at least 1.
    double intervalSamples(float sampleRate) const;

    // Whether an edge of the graph ends at the trigger pin. The caller holds the graph's structure lock (the
    // compile worker binding a chain does), since a host may restore the graph on its own thread.
    bool isTriggerConnected() const;
    // Samples left until the next free-running draw.
    double getCountdownSamples() const { return countdownSamples.load(std::memory_order_relaxed); }

    // The parameters and the two pins.
    GraphCore::Parameter* enabledParameter = nullptr;
    GraphCore::Parameter* sourceParameter = nullptr;
    GraphCore::Parameter* minimumParameter = nullptr;
    GraphCore::Parameter* maximumParameter = nullptr;
    GraphCore::Parameter* intervalParameter = nullptr;
    uuids::uuid triggerPin;
    uuids::uuid valuePin;

    Host::CompiledControlSlotCell outputSlot;
    Host::CompiledActivationSlotCell activation;

    // Requests that the audio thread takes with an exchange at its next step.
    std::atomic<std::uint8_t> generateRequested { 0 };
    std::atomic<std::uint8_t> restartPending { 1 };
    std::atomic<std::uint8_t> countdownResetPending { 0 };
    // A restored value is the first output: the next output binding holds it rather than drawing, and so
    // do later bindings until the next draw ends the hold.
    enum : std::uint8_t
    {
        savedValueNone = 0,
        savedValueRestored = 1,
        savedValueHeld = 2
    };
    std::atomic<std::uint8_t> savedValueLoaded { savedValueNone };

    // The generator: PCG32 (64-bit state, XSH RR) and the Perlin line. The drawing thread's alone.
    std::uint64_t pcgState = 0;
    std::uint64_t pcgIncrement = 1;
    std::uint64_t perlinSeed = 0;
    double perlinPosition = 0.0;

private:
    void updateTriggerConnection();
    float nextUniform() noexcept;
    float nextPerlin() noexcept;

    // Settings: written by parameter changes on any thread, read by the drawing thread.
    std::atomic<bool> enabled { true };
    std::atomic<int> source { RandomSourceUniform };
    std::atomic<float> minimum { 0.0f };
    std::atomic<float> maximum { 1.0f };
    std::atomic<float> intervalMs { defaultIntervalMs };
    // Drawn on the audio thread; read by the menu, the project state and the runtime build.
    std::atomic<float> currentValue { 0.0f };
    // The saved value as one word: bit 32 set when present, the float's bits below.
    std::atomic<std::uint64_t> savedValueWord { 0 };

    std::atomic<double> countdownSamples { 0.0 };
    std::atomic<bool> seeded { false };
    std::atomic<bool> triggerConnected { false };
    std::atomic<bool> triggerHigh { false };
};

// The node's uuid as its 36-character lower-case text (8-4-4-4-12 digits with dashes), without allocating.
std::array<char, 36> uuidTextOf(const uuids::uuid& id) noexcept;

std::shared_ptr<GraphCore::NodeProcessor> makeRandomParameterGeneratorProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
