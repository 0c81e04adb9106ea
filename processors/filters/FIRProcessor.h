#pragma once

#include "FilterModuleSupport.h"
#include "FirDesign.h"
#include "graphcore/NodeProcessor.h"

#include <array>
#include <atomic>
#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string firProcessorTypeId;

// A linear-phase band-pass FIR of up to 63 taps: the difference of two windowed-sinc lowpasses at
// "highcut" and "lowcut", under one of seven windows. Output 0 is the filtered signal; output 1, computed
// only while an edge leaves it, the band-reject complement: the input delayed by the group delay,
// (taps − 1) / 2 samples, minus the filtered signal. A third output, of kind Parameter, sets every
// parameter it feeds to 0 whenever an edge of the module is added or the module is refreshed.
//
// Threads: parameter changes store the clamped settings and ask for a redesign, which the thread that runs
// the module makes at its next sample (also when the graph's sample rate changed), so the sample loop never
// reads a kernel that is being rewritten. The parameter output is set by whichever thread connects an edge
// or refreshes the module (a host may restore on its own thread); it finds what it feeds under the graph's
// structure lock.
struct FIRProcessor : GraphCore::NodeProcessor
{
    static constexpr int historyLength = 65;

    explicit FIRProcessor(GraphCore::Graph* owner);

    void onConnectedTo(std::shared_ptr<Node> peer, const uuids::uuid& peerPin) override;
    void onDisconnectedFrom(std::shared_ptr<Node> peer, const uuids::uuid& peerPin) override;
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

    // Redesigns the kernel from the settings at `sampleRate` unless its inputs are unchanged. Only on the
    // thread that runs the module, or on a module that runs nowhere yet.
    void configureDesign(float sampleRate);
    // Zeroes the input history; the same threads as configureDesign.
    void clearHistory() noexcept;
    // Whether an edge leaves the complement output. The caller holds the graph's structure lock.
    void storeComplementConnected();
    // Sets every parameter the Parameter output feeds, found along the graph's edges, to 0 in one batch of
    // changes. Takes the graph's structure lock, so not for the compile worker.
    void publishParameterOutput();

    // How many times the kernel was computed.
    std::uint64_t designCount() const noexcept { return designs.load(std::memory_order_relaxed); }

    // Settings, written by whichever thread applies a parameter change.
    std::atomic<float> lowCut { 0.0f };
    std::atomic<float> highCut { 20000.0f };
    std::atomic<int> numTaps { FirDesign::maximumTaps };
    std::atomic<int> windowType { FIRWindowHamming };
    std::atomic<float> beta { 8.0f };
    std::atomic<bool> complementConnected { false };

    GraphCore::Parameter* maxTapsParameter = nullptr;
    GraphCore::Parameter* lowCutParameter = nullptr;
    GraphCore::Parameter* highCutParameter = nullptr;
    GraphCore::Parameter* numTapsParameter = nullptr;
    GraphCore::Parameter* windowTypeParameter = nullptr;
    GraphCore::Parameter* betaParameter = nullptr;
    uuids::uuid complementPinId;
    uuids::uuid parameterOutputPinId;

    // Owned by the thread that runs the module.
    FirDesign design;
    float lastSampleRate = 44100.0f;
    // The input history, written twice (at i and i + 65) so that the newest 63 inputs are always one
    // contiguous run and the sample loop needs no wrap.
    std::array<float, 2 * historyLength> history {};
    int writeIndex = 0;

private:
    PendingWork pendingWork;
    std::atomic<std::uint64_t> designs { 0 };
};

std::shared_ptr<GraphCore::NodeProcessor> makeFIRProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
