#pragma once

#include "graphcore/NodeProcessor.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string clipProcessorTypeId;

// Clipper and waveshaper: boosts the input by "drive", bends it against the "cliplev" ceiling with one of
// five curves (on both half-waves, or on the positive one only) and scales the result by "trim". The
// three gains glide over 5 ms after a user edit or host automation so that edits do not click.
struct ClipProcessor : GraphCore::NodeProcessor
{
    enum Mode : int
    {
        Hard = 0,
        Tanh = 1,
        Atan = 2,
        SoftKnee = 3,
        Germanium = 4
    };

    enum Shape : int
    {
        Symmetric = 0,
        Asymmetric = 1
    };

    static constexpr float minimumClipLevelDb = -96.0f;
    static constexpr float maximumClipLevelDb = 0.0f;
    static constexpr float minimumDriveDb = 0.0f;
    static constexpr float maximumDriveDb = 48.0f;
    static constexpr float minimumTrimDb = -48.0f;
    static constexpr float maximumTrimDb = 0.0f;

    // 10^(dB / 20) of the dB clamped to low..high (a non-finite dB counts as 0), never below 1e-8.
    static float dbToGain(float db, float low, float high) noexcept;
    // The curve of `mode` for a magnitude against a ceiling.
    static float clipCurve(float magnitude, float ceiling, int mode) noexcept;

    // Moves linearly to its target in a fixed number of samples, then holds it. Audio thread only.
    struct GainRamp
    {
        float current = 1.0f;
        float target = 1.0f;
        int countdown = 0;
        float step = 0.0f;
        int length = 0;

        float next() noexcept;
        // Starts a ramp of the full length from the current value; with no length the value jumps.
        void setTarget(float value) noexcept;
        void jump(float value) noexcept;
        // Ends a running ramp at its target at once.
        void setLength(int samples) noexcept;
    };

    // Hands a new gain from the thread of a parameter change to the audio thread, with whether it should
    // glide or jump. Gain, serial and manner share one atomic word, so the audio thread never sees a
    // gain with another change's manner; only the latest change before a sample counts.
    class PendingGain
    {
    public:
        void post(float gain, bool jump) noexcept;
        // True, with the gain and manner, when a change arrived since the serial last taken.
        bool take(std::uint32_t& lastSerial, float& gain, bool& jump) const noexcept;

    private:
        // Low 32 bits: the gain's bits; bit 32: jump; bits 33 and up: the serial.
        std::atomic<std::uint64_t> word { 0 };
    };

    explicit ClipProcessor(GraphCore::Graph* owner);

    std::string getDisplayName() const override;
    std::string getTypeName() const override;
    void declarePins() override;
    void declareParameters() override;
    void parameterChanged(GraphCore::Parameter* parameter, int source) override;
    void refreshFromParameters() override;
    void resetDsp(const GraphCore::GraphEngineValues* engine) override;
    void processSample() override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;

    // Makes each gain jump to the value of its setting.
    void syncGainSmoothers() noexcept;

    // Written by whichever thread applies a parameter change, read by the audio thread.
    std::atomic<int> mode { Hard };
    std::atomic<int> shape { Symmetric };
    std::atomic<float> clipLevelDb { 0.0f };
    std::atomic<float> driveDb { 0.0f };
    std::atomic<float> trimDb { 0.0f };

    GraphCore::Parameter* modeParameter = nullptr;
    GraphCore::Parameter* shapeParameter = nullptr;
    GraphCore::Parameter* clipLevelParameter = nullptr;
    GraphCore::Parameter* driveParameter = nullptr;
    GraphCore::Parameter* trimParameter = nullptr;

    // Audio thread only.
    float germaniumBias = 0.0f;
    GainRamp ceilingGain;
    GainRamp driveGain;
    GainRamp trimGain;

private:
    void takePendingGains() noexcept;
    // Stores the sanitised value of one of the five parameters; true when it was one of them.
    bool storeParameter(const GraphCore::Parameter* parameter) noexcept;

    PendingGain pendingCeiling;
    PendingGain pendingDrive;
    PendingGain pendingTrim;
    std::uint32_t ceilingSerial = 0;
    std::uint32_t driveSerial = 0;
    std::uint32_t trimSerial = 0;
};

std::shared_ptr<GraphCore::NodeProcessor> makeClipProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
