#pragma once

#include "ReverbNetwork.h"
#include "processors/AudioThreadHandover.h"
#include "processors/RuntimeSnapshotPath.h"

#include "graphcore/NodeProcessor.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string reverbProcessorTypeId;

// The stereo reverb: a feedback delay network of 4 to 32 delay lines (the "delayLines" family), with nine
// characters of feedback matrix and stereo spread, five read interpolations, two-band damping inside the
// loop, randomly modulated line lengths, a predelay and a dry/wet output whose polarity is inverted.
//
// Threads: the settings below are written by whichever thread changes a parameter (edits on the editing
// thread; values driven along parameter edges on the audio thread) and are atomics. The network is never
// read from them directly: every change raises a request on the runtime-snapshot path, and the thread that
// runs the module copies all settings into one snapshot and rebuilds the network from it. Delay memory for
// new lengths is made off the audio thread (binding, "maxdelay", a family resize) and handed over.
struct ReverbProcessor : GraphCore::NodeProcessor
{
    using RuntimeSnapshot = ReverbRuntimeSnapshot;

    static constexpr float defaultLineDelayMs = 20.0f;
    static constexpr float minimumLineDelayMs = 0.25f;
    static constexpr int defaultLineCount = 20;

    // One delay line's length, the cached value of its family member's "delay" parameter.
    struct LineSetting
    {
        std::atomic<float> delayMs { defaultLineDelayMs };
        std::atomic<GraphCore::Parameter*> delayParameter { nullptr };
    };

    explicit ReverbProcessor(GraphCore::Graph* owner);
    ~ReverbProcessor() override;

    std::string getDisplayName() const override;
    std::string getTypeName() const override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;
    void bindAudioIo(const GraphCore::PinIdLists& audioPins) override;
    void reset() override;
    void resetDsp(const GraphCore::GraphEngineValues* engine) override;
    void processSample() override;
    void declareParameters() override;
    void declarePins() override;
    void onPinFamilyResized(const std::string& familyName) override;
    void parameterChanged(GraphCore::Parameter* parameter, int source) override;

    // The runtime-snapshot path: every setting, copied on the thread that runs the module.
    ReverbRuntimeSnapshot captureRuntimeSnapshot() const noexcept;
    // Takes memory handed over since the last application, then rebuilds the network.
    void applyRuntimeSnapshot(const ReverbRuntimeSnapshot& snapshot, bool structural) noexcept;
    // Clears the tail, the filters and the modulation; the configuration stays.
    void resetNetworkState() noexcept;

    int lineSettingCount() const noexcept { return lineCount.load(std::memory_order_relaxed); }
    // The lines share "maxdelay": with 20 lines of 2000 ms each is at most 100 ms.
    float lineDelayLimitMs() const noexcept;

    // Per-instance seed of the line modulation: two reverbs never wander alike.
    const std::uint32_t randomSeed;

    // Settings, each the clamped value of one parameter.
    std::array<LineSetting, reverbMaximumLines> lineSettings;
    std::atomic<int> lineCount { defaultLineCount };
    // Starts on "Bright", which the "weights" list does not offer: the parameter shows "Hadamard" but the
    // network runs "Bright" until the parameter changes. Stored patches rely on that sound.
    std::atomic<int> weights { reverbBrightCharacter };
    std::atomic<float> maxDelayMs { 2000.0f };
    std::atomic<float> decaySeconds { 1.0f };
    std::atomic<float> roomSize { 1.0f };
    std::atomic<float> predelayMs { 0.0f };
    std::atomic<bool> wetOnly { false };
    std::atomic<float> inputDecayScale { 1.0f };
    std::atomic<float> outputDecayScale { 0.0f };
    std::atomic<float> lowFreqHz { 100.0f };
    std::atomic<float> lowAttenDb { 0.0f };
    std::atomic<float> highFreqHz { 2000.0f };
    std::atomic<float> highAttenDb { 0.0f };
    std::atomic<float> modDepthMs { 0.0f };
    std::atomic<float> modRate { 0.0f };
    std::atomic<float> modSpread { 0.0f };
    std::atomic<int> modBias { ReverbModUnipolarPlus };
    std::atomic<int> readMode { ReverbReadLinear };
    std::atomic<float> panMod { 1.0f };
    // Declared, saved, cloned and carried in every snapshot; nothing in the network uses it yet.
    std::atomic<float> glideRate { 1.0f };

    GraphCore::Parameter* weightsParameter = nullptr;
    GraphCore::Parameter* readModeParameter = nullptr;
    GraphCore::Parameter* maxDelayParameter = nullptr;
    GraphCore::Parameter* decayParameter = nullptr;
    GraphCore::Parameter* roomSizeParameter = nullptr;
    GraphCore::Parameter* predelayParameter = nullptr;
    GraphCore::Parameter* wetOnlyParameter = nullptr;
    GraphCore::Parameter* inputDecayScaleParameter = nullptr;
    GraphCore::Parameter* outputDecayScaleParameter = nullptr;
    GraphCore::Parameter* lowFreqParameter = nullptr;
    GraphCore::Parameter* highFreqParameter = nullptr;
    GraphCore::Parameter* lowAttenParameter = nullptr;
    GraphCore::Parameter* highAttenParameter = nullptr;
    GraphCore::Parameter* modDepthParameter = nullptr;
    GraphCore::Parameter* modRateParameter = nullptr;
    GraphCore::Parameter* modSpreadParameter = nullptr;
    GraphCore::Parameter* modBiasParameter = nullptr;
    GraphCore::Parameter* panModParameter = nullptr;
    GraphCore::Parameter* glideRateParameter = nullptr;

    // The thread that runs the module only (and the compile worker while it binds the module).
    ReverbNetwork network;
    RuntimeSnapshotPath snapshots;
    AudioThreadHandover<ReverbNetworkMemory> memoryHandover;

private:
    std::array<GraphCore::Parameter*, 19> parameterList() const noexcept;
    void setLineCount(int n) noexcept;
    void bindLineParameters();
    void pushLineDelaysToParameters();
    void clampLineDelays();
    void submitRuntimeSnapshotUpdate(bool structural) noexcept;
    // Off the audio thread: memory for the current settings at the graph's rate, unless the last memory
    // handed over already has that shape.
    void prepareNetworkMemory();

    // Serialises the preparing side (editing thread, compile worker); the audio thread never takes it.
    std::mutex preparationMutex;
    ReverbNetworkShape preparedShape;
};

std::shared_ptr<GraphCore::NodeProcessor> makeReverbProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
