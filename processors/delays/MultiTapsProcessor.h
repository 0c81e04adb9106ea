#pragma once

#include "DelayRing.h"

#include "graphcore/NodeProcessor.h"

#include <array>
#include <atomic>
#include <memory>
#include <span>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string multiTapsProcessorTypeId;

// Values of "delayshape" (enumeration "MultiTapsDelayShape"); they are stored in patches.
enum MultiTapsDelayShape : int
{
    MultiTapsConstantSpacing = 0,
    MultiTapsLinearIncreasingSpacing = 1,
    MultiTapsLinearDecreasingSpacing = 2,
    MultiTapsExponentialIncreasingSpacing = 3,
    MultiTapsExponentialDecreasingSpacing = 4
};

// Values of "ampshape" (enumeration "MultiTapsAmpShape").
enum MultiTapsAmpShape : int
{
    MultiTapsAmpConstant = 0,
    MultiTapsAmpLinearIncreasing = 1,
    MultiTapsAmpLinearDecreasing = 2,
    MultiTapsAmpExponentialIncreasing = 3,
    MultiTapsAmpExponentialDecreasing = 4
};

// Values of "panshape" (enumeration "MultiTapsPanShape").
enum MultiTapsPanShape : int
{
    MultiTapsPanLeft = 0,
    MultiTapsPanRight = 1,
    MultiTapsPanCenter = 2,
    MultiTapsPanLeftToRight = 3,
    MultiTapsPanRightToLeft = 4,
    MultiTapsPanSpreadFromCenter = 5,
    MultiTapsPanMergeToCenter = 6,
    MultiTapsPanAlternating = 7
};

struct MultiTap
{
    float delayMs = 0.0f;
    int delaySamples = 0;
    float gainLeft = 0.0f;
    float gainRight = 0.0f;
};

// A mono-in, stereo-out delay of up to 64 taps on one line. The taps are not set one by one: a spacing
// shape spreads them over "length", a fixed pseudo-random factor scatters the spacings ("randomizing"), an
// amplitude shape sets their levels and a pan shape with "width" places them between output 0 (left) and
// output 1 (right).
//
// Threads: parameter changes (every parameter has a pin, so they may arrive on the audio thread) store the
// settings in atomics and flag the taps or their gains; the audio thread rebuilds the tap table at its next
// sample. The line's memory is made off the audio thread when the chain binds the module, large enough for
// the longest tap any setting can ask for at the graph's rate, so no setting ever needs new memory; within
// it the line keeps the length the taps need, growing (and starting silent) as they ask for more.
struct MultiTapsProcessor : GraphCore::NodeProcessor
{
    static constexpr int maximumTaps = 64;
    static constexpr float maximumLengthMs = 650.0f;
    // The scatter stretches a spacing by less than 1.85, so no tap lies beyond 1.85 x the longest length.
    static constexpr float longestTapMs = maximumLengthMs * 1.85f;

    // Samples of memory the line is given at a rate: room for the longest tap and the line's 10 extra.
    static int memoryLengthFor(float sampleRate) noexcept;
    // The level of each of levels.size() taps, by amplitude shape.
    static void computeAmplitudes(int ampShape, float ampAlpha, std::span<float> levels) noexcept;
    // The pan position (-1 … 1) of each of pans.size() taps, by pan shape.
    static void computePans(int panShape, std::span<float> pans) noexcept;
    // The factor that scatters the spacing of tap `index` (0 …): the same on every rebuild and instance.
    static float scatterFactor(int index, float randomizing) noexcept;

    explicit MultiTapsProcessor(GraphCore::Graph* owner);

    std::string getDisplayName() const override;
    std::string getTypeName() const override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;
    void bindAudioIo(const GraphCore::PinIdLists& audioPins) override;
    void reset() override;
    void resetDsp(const GraphCore::GraphEngineValues* engine) override;
    void processSample() override;
    void declareParameters() override;
    void declarePins() override;
    void parameterChanged(GraphCore::Parameter* parameter, int source) override;

    // Settings, written by whichever thread applies a parameter change.
    std::atomic<float> numberTaps { 8.0f };
    std::atomic<float> lengthMs { 250.0f };
    std::atomic<float> randomizing { 0.0f };
    std::atomic<float> delayAlpha { 0.5f };
    std::atomic<float> width { 1.0f };
    std::atomic<float> ampAlpha { 0.5f };
    std::atomic<int> ampShape { MultiTapsAmpLinearDecreasing };
    std::atomic<int> delayShape { MultiTapsConstantSpacing };
    std::atomic<int> panShape { MultiTapsPanAlternating };

    GraphCore::Parameter* numberTapsParameter = nullptr;
    GraphCore::Parameter* lengthParameter = nullptr;
    GraphCore::Parameter* randomizingParameter = nullptr;
    GraphCore::Parameter* delayAlphaParameter = nullptr;
    GraphCore::Parameter* widthParameter = nullptr;
    GraphCore::Parameter* ampAlphaParameter = nullptr;
    GraphCore::Parameter* ampShapeParameter = nullptr;
    GraphCore::Parameter* delayShapeParameter = nullptr;
    GraphCore::Parameter* panShapeParameter = nullptr;

    // Audio thread.
    std::array<MultiTap, maximumTaps> taps {};
    int tapCount = 0;
    int requiredLength = 10;
    float tapSampleRate = 0.0f;
    DelayRing memory;
    // The part of `memory` the line uses; it only grows.
    int ringLength = 0;
    int writeIndex = 0;

private:
    // Audio thread.
    void rebuildTaps() noexcept;
    void rebuildGains() noexcept;

    std::atomic<bool> tapsDirty { true };
    std::atomic<bool> gainsDirty { true };
    bool bufferDirty = true;
};

std::shared_ptr<GraphCore::NodeProcessor> makeMultiTapsProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
