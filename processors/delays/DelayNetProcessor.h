#pragma once

#include "graphcore/NodeProcessor.h"

#include <array>
#include <atomic>
#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string delayNetProcessorTypeId;

// Values of "mode" (enumeration "DelayNetMode"); they are stored in patches.
enum DelayNetMode : int
{
    DelayNetClassic = 0,
    DelayNetDiffusion = 1
};

// The mixing core of a feedback delay network whose delay lines are other modules: each of 2 … 24 paths
// returns on its "feedback" input and leaves on its "out" output. Every sample the returns are mixed by an
// orthogonal matrix (the normalised Hadamard matrix in Classic mode when the path count is a power of two,
// otherwise a Householder reflection), scaled by "feedback", and the source is added to every path: at
// 1/sqrt(paths) in Classic mode, at full level in Diffusion mode. The chain breaks each cycle through a
// delay module with a one-sample feedback edge.
//
// Threads: parameter changes and the binding store the mode, the feedback and the path count in atomics and
// flag the gains; the audio thread derives them at its next sample. The work memory is a fixed array.
struct DelayNetProcessor : GraphCore::NodeProcessor
{
    static constexpr int minimumPaths = 2;
    static constexpr int maximumPaths = 24;

    explicit DelayNetProcessor(GraphCore::Graph* owner);

    std::string getDisplayName() const override;
    std::string getTypeName() const override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;
    void build() override;
    void declarePins() override;
    void bindAudioIo(const GraphCore::PinIdLists& audioPins) override;
    void processSample() override;
    void parameterChanged(GraphCore::Parameter* parameter, int source) override;

    // Settings, written by whichever thread applies a parameter change.
    std::atomic<float> feedback { 0.5f };
    std::atomic<int> mode { DelayNetClassic };
    // Paths bound for processing: set when the compiler binds the module's audio.
    std::atomic<int> pathCount { 0 };

    GraphCore::Parameter* feedbackParameter = nullptr;
    GraphCore::Parameter* modeParameter = nullptr;

    // Audio thread: the gains the last change gave.
    float feedbackGain = 0.5f;
    float sourceGain = 0.0f;

private:
    // Audio thread.
    void updateGains() noexcept;

    std::atomic<bool> gainsDirty { true };
    // The paths' returns while they are mixed.
    std::array<float, maximumPaths> work {};
    int paths = 0;
    bool hadamard = false;
    float hadamardScale = 1.0f;
};

std::shared_ptr<GraphCore::NodeProcessor> makeDelayNetProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
