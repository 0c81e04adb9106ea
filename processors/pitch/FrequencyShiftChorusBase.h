#pragma once

#include "QuadratureNetworks.h"

#include "graphcore/NodeProcessor.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

// Values of the "quality" parameter (enumeration "FrequencyShiftChorusQuality"); they are stored in patches.
enum FrequencyShiftChorusQuality : int
{
    FrequencyShiftChorusClean = 0,
    FrequencyShiftChorusFast = 1
};

// The frequency-shift chorus, mono (`Stereo` false) or stereo: 1 to 16 voices (the pin family "voices"),
// each a copy of the input shifted by a global amount plus its own offset scaled by "spread" plus a slow
// sine LFO, sent through its own short delay line swept by a second LFO and able to feed back. One
// analytic pair of the input serves every voice: the Hilbert FIR ("Clean", with the load-time table of
// the module's class) or the allpass pair ("Fast"). With these signs Clean and Fast shift in opposite
// directions, which stored patches rely on.
//
// All voices and their delay lines live in the object; nothing is allocated per voice. Parameter changes
// store single values, the voice count is published whenever the family changes, and every state reset
// that another thread asks for (binding, refresh, a new "quality") happens on the audio thread at its
// next sample.
template <bool Stereo>
struct FrequencyShiftChorusBase : GraphCore::NodeProcessor
{
    static constexpr int maximumVoices = 16;
    static constexpr int defaultVoices = 4;
    // 100 ms at 192 kHz, with room for the interpolation.
    static constexpr int delayLineLength = 19204;
    static constexpr float maximumShiftHz = 12000.0f;

    // The per-voice settings, in the order of the family's templates; "pan" only on the stereo module.
    enum VoiceSetting : int
    {
        VoiceOffset = 0,
        VoiceDelay = 1,
        VoiceFeedback = 2,
        VoicePan = 3
    };
    static constexpr int voiceSettingCount = Stereo ? 4 : 3;

    struct Voice
    {
        float oscillatorPhase = 0.0f;
        float shiftLfoPhase = 0.0f;
        float shiftLfoOffset = 0.0f;
        float delayLfoPhase = 0.0f;
        float delayLfoOffset = 0.0f;
        float smoothedShiftHz = 0.0f;
        float smoothedDelayMs = 0.0f;
        std::array<float, delayLineLength> buffer {};
        int writeIndex = 0;
    };

    explicit FrequencyShiftChorusBase(GraphCore::Graph* owner);

    void refreshFromParameters() override;
    void bindAudioIo(const GraphCore::PinIdLists& audioPins) override;
    void reset() override;
    void resetDsp(const GraphCore::GraphEngineValues* engine) override;
    void processSample() override;
    void build() override;
    void declarePins() override;
    void onPinFamilyResized(const std::string& familyName) override;
    void parameterChanged(GraphCore::Parameter* parameter, int source) override;

    // The members of "voices" within 1 … 16; 1 without the family. Message thread.
    int voiceCount() const;
    // 1 for no smoothing (ms ≤ 0 or an unusable rate), else the one-pole step for a time constant of `ms`.
    static float chorusSmoothingCoefficient(float ms, float sampleRate) noexcept;
    // The seven global parameters into their targets, by the rules of parameterChanged.
    void readGlobalSettings();
    // The per-voice parameters of the current members into the voice tables, and the voice count published.
    void refreshVoiceSettings();
    // A module whose per-voice values are all 0 (a fresh one) gets the default table.
    void seedVoiceDefaultsIfBlank();
    // Clears the networks and every voice; with `snap` the global values jump to their targets. Only on
    // the thread that runs the module, or on a module that runs nowhere.
    void resetChorusState(bool snap) noexcept;
    // Asks the audio thread for resetChorusState at its next sample; any thread.
    void requestStateReset(bool snap) noexcept;

    // The default of per-voice setting `setting` for voice `voice`.
    static float voiceDefault(int setting, int voice) noexcept;

    GraphCore::Parameter* qualityParameter = nullptr;
    GraphCore::Parameter* shiftParameter = nullptr;
    GraphCore::Parameter* spreadParameter = nullptr;
    GraphCore::Parameter* modRateParameter = nullptr;
    GraphCore::Parameter* modDepthParameter = nullptr;
    GraphCore::Parameter* delayModRateParameter = nullptr;
    GraphCore::Parameter* delayModDepthParameter = nullptr;
    // Rewritten on the message thread when the family changes, compared by changes arriving on any thread.
    std::array<std::array<std::atomic<GraphCore::Parameter*>, maximumVoices>, 4> voiceParameters {};

    uuids::uuid audioGroup;
    uuids::uuid outputsGroup;
    uuids::uuid controlsGroup;
    uuids::uuid voiceControlsGroup;

    // Written by whichever thread applies a parameter change, read by the audio thread.
    std::atomic<int> quality { FrequencyShiftChorusClean };
    std::atomic<float> targetShiftHz { 0.0f };
    std::atomic<float> targetSpreadPercent { 100.0f };
    std::atomic<float> targetModRateHz { 0.23f };
    std::atomic<float> targetModDepthHz { 0.55f };
    std::atomic<float> targetDelayModRateHz { 0.31f };
    std::atomic<float> targetDelayModDepthMs { 2.5f };
    std::atomic<int> voiceCountCached { defaultVoices };
    // Per voice: offset, delay, feedback and pan, clamped.
    std::array<std::array<std::atomic<float>, maximumVoices>, 4> voiceTables;

    // Audio thread.
    float smoothedShiftHz = 0.0f;
    float smoothedSpreadPercent = 100.0f;
    float smoothedModRateHz = 0.23f;
    float smoothedModDepthHz = 0.55f;
    float smoothedDelayModRateHz = 0.31f;
    float smoothedDelayModDepthMs = 2.5f;
    std::array<Voice, maximumVoices> voices {};
    HilbertTransformer hilbert;
    QuadratureAllpassBranch fastBranchA { quadratureBranchA };
    QuadratureAllpassBranch fastBranchB { quadratureBranchB };

protected:
    // Gives `copy`, fresh from the same factory, this chorus's settings, members and voice values, and
    // its muting.
    std::shared_ptr<GraphCore::NodeProcessor> completeClone(std::shared_ptr<FrequencyShiftChorusBase> copy) const;

private:
    struct PanGains
    {
        float pan = 2.0f; // outside −1 … 1: not worked out yet
        float left = 0.0f;
        float right = 0.0f;
    };

    void updateRate(float sampleRate) noexcept;
    void storeVoiceValue(int setting, int voice, float value) noexcept;
    // Sets every per-voice parameter of voices [from, to) that is within 0.0001 of 0 to its default.
    void seedVoices(int from, int to);
    GraphCore::Parameter* memberParameter(int voice, int setting);

    StateResetRequests stateRequests;
    // Voices that have written their delay lines since the last clear; the others are still silent.
    int voicesInUse = 0;
    // Worked out again only when the rate changes.
    float coefficientRate = 0.0f;
    float globalSmoothing = 1.0f;
    float voiceSmoothing = 1.0f;
    float shiftLimit = maximumShiftHz;
    std::array<PanGains, maximumVoices> panGains {};
};

extern template struct FrequencyShiftChorusBase<false>;
extern template struct FrequencyShiftChorusBase<true>;

} // namespace Vostrelle::Quillmere::Processors
