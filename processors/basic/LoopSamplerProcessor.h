#pragma once

#include "processors/AudioThreadHandover.h"

#include "graphcore/NodeProcessor.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string loopSamplerProcessorTypeId;

// A live looper for one channel. Idle, it records its input into a circular buffer and passes it
// through; armed ("active" on, or a trigger while on), it freezes the last "capturelength" of audio and
// plays it as a loop mixed with the dry input, until "active" goes off and the loop fades out.
struct LoopSamplerProcessor : GraphCore::NodeProcessor
{
    enum LoopMode : int
    {
        SectionRepeat = 0,
        WholeBufferRate = 1
    };

    enum Direction : int
    {
        Forward = 0,
        Reverse = 1,
        PingPong = 2
    };

    static constexpr float defaultMaxCaptureMs = 8000.0f;
    static constexpr float maximumMaxCaptureMs = 60000.0f;
    static constexpr float defaultCaptureLengthMs = 1000.0f;
    static constexpr float maximumRepeatDiv = 128.0f;
    static constexpr float defaultCrossfadeMs = 5.0f;
    static constexpr float maximumCrossfadeMs = 100.0f;
    static constexpr float defaultMixPercent = 100.0f;

    // Capture storage, made and freed only off the audio thread.
    struct CaptureBuffer
    {
        std::vector<float> samples;
        float sampleRate = 0.0f;
    };

    // The settings one sample works with, read once at its start.
    struct Settings
    {
        float active = 0.0f;
        float trigger = 0.0f;
        float captureLengthMs = defaultCaptureLengthMs;
        float maxCaptureMs = defaultMaxCaptureMs;
        float repeatDiv = 1.0f;
        float crossfadeMs = defaultCrossfadeMs;
        float mixPercent = defaultMixPercent;
        int loopMode = SectionRepeat;
        int playDirection = Forward;
    };

    // 0 for a non-finite sample, else the sample limited to -4..+4.
    static float clampSample(float value) noexcept;
    // fmod made non-negative; 0 for a modulus of 0 or less.
    static double positiveFmod(double a, double b) noexcept;
    // Samples the buffer needs for a capture time at a rate: 8 more than the capture, at least 8.
    static int captureBufferLength(float maxCaptureMs, float sampleRate) noexcept;
    // The stop fade after "active" falls, in samples: at most 50 ms.
    static int stopFadeSamples(double sampleRate, float crossfadeMs) noexcept;
    // The loop-point crossfade of a region, in samples: at most 2.5 ms and an eighth of the region.
    static double loopCrossfadeSamples(double regionLength, double sampleRate, float crossfadeMs) noexcept;

    explicit LoopSamplerProcessor(GraphCore::Graph* owner);

    std::string getDisplayName() const override;
    std::string getTypeName() const override;
    std::optional<GraphCore::NodeSize> preferredNodeSize() const override;
    void declarePins() override;
    void declareParameters() override;
    void parameterChanged(GraphCore::Parameter* parameter, int source) override;
    void parametersChanged(std::span<const GraphCore::ParameterChange> changes) override;
    void refreshFromParameters() override;
    void bindAudioIo(const GraphCore::PinIdLists& audioPins) override;
    void reset() override;
    void resetDsp(const GraphCore::GraphEngineValues* engine) override;
    void processSample() override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;

    // Stores the sanitised value of one of the nine parameters and writes it back into the parameter.
    void applyParameter(GraphCore::Parameter* parameter, int source);
    // Keeps "capturelength" within 1..maxcapture, its range included.
    void syncCaptureLengthRange();

    // How many capture buffers the module has made so far, for checking that restores and edits make no
    // more than they need: each one is a large allocation.
    int buffersMade() const noexcept { return madeBuffers.load(std::memory_order_relaxed); }

    // Written by whichever thread applies a parameter change, read by the audio thread.
    std::atomic<float> maxCaptureMs { defaultMaxCaptureMs };
    std::atomic<float> active { 0.0f };
    std::atomic<float> trigger { 0.0f };
    std::atomic<float> captureLengthMs { defaultCaptureLengthMs };
    std::atomic<float> repeatDiv { 1.0f };
    std::atomic<float> crossfadeMs { defaultCrossfadeMs };
    std::atomic<float> mixPercent { defaultMixPercent };
    std::atomic<int> loopMode { SectionRepeat };
    std::atomic<int> playDirection { Forward };

    GraphCore::Parameter* maxCaptureParameter = nullptr;
    GraphCore::Parameter* activeParameter = nullptr;
    GraphCore::Parameter* triggerParameter = nullptr;
    GraphCore::Parameter* captureLengthParameter = nullptr;
    GraphCore::Parameter* repeatDivParameter = nullptr;
    GraphCore::Parameter* crossfadeParameter = nullptr;
    GraphCore::Parameter* mixParameter = nullptr;
    GraphCore::Parameter* loopModeParameter = nullptr;
    GraphCore::Parameter* directionParameter = nullptr;

    // Set by the compile worker, read by the audio thread.
    std::atomic<bool> triggerConnected { false };

    // Audio thread only. `buffer` is the storage in use; its length and rate are mirrored below.
    std::unique_ptr<CaptureBuffer> buffer;
    int bufferLength = 0;
    float bufferSampleRate = 0.0f;
    int writeIndex = 0;
    bool wasActive = false;
    bool wasTriggered = false;

    bool playing = false;
    int loopStart = 0;
    int loopLength = 0;
    double captureSamples = 0.0;
    double position = 0.0;
    bool movingForward = true;
    double regionLength = 0.0;
    double regionStep = 0.0;
    int regionMode = SectionRepeat;
    bool regionValid = false;
    bool stopFading = false;
    int stopFadeLength = 0;
    int stopFadeCounter = 0;

private:
    // What other threads ask of the audio thread; it acts on them at its next sample.
    enum PlaybackRequest : std::uint32_t
    {
        RequestStop = 1,
        RequestRegionRestart = 2,
        RequestClearBuffer = 4
    };

    void stopPlayback() noexcept;
    void requestPlayback(std::uint32_t requests) noexcept;
    void takePlaybackRequests() noexcept;
    void clearBuffer() noexcept;
    float readBuffer(double p) const noexcept;
    float readLoopSample(const Settings& settings, double sr) noexcept;
    Settings loadSettings() const noexcept;
    bool startLoop(const Settings& settings, double sr) noexcept;

    // What a preparation does besides making a buffer of a new length or rate.
    enum class BufferPreparation
    {
        // A binding: a buffer of the right size keeps its recording.
        Keep,
        // A refresh: the recording starts again from silence, in the buffer the module has when its size
        // is right.
        Restart,
        // A new "maxcapture": as Restart, but a module that has no buffer yet gets none here. Its values
        // are still being applied (a restore, a copy); its refresh or binding makes the one it needs.
        RestartOnceMade
    };

    // Off the audio thread: when the last buffer handed over has another length or rate than the current
    // "maxcapture" at `sampleRate` calls for, allocates a zeroed one and hands it to the audio thread.
    void prepareBuffer(float sampleRate, BufferPreparation preparation);
    // Audio thread: takes a buffer handed over since the last sample and leaves the one it replaces for
    // the preparing side to free.
    void adoptPreparedBuffer() noexcept;

    // New buffers for the audio thread, and the ones it gives back for the preparing side to free.
    AudioThreadHandover<CaptureBuffer> bufferHandover;
    // Serialises the preparing side (message thread and compile worker); the audio thread never takes it.
    std::mutex preparationMutex;
    float preparedSampleRate = 0.0f;
    int preparedLength = 0;
    std::atomic<int> madeBuffers { 0 };

    std::atomic<std::uint32_t> playbackRequests { 0 };
};

std::shared_ptr<GraphCore::NodeProcessor> makeLoopSamplerProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
