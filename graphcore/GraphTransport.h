#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string_view>

namespace Vostrelle::GraphCore
{

// Plain copy of the live transport fields, taken once per block for the control runtime.
struct GraphTransportSnapshot
{
    double sampleRate = 44100.0;
    double samplePosition = 0.0;
    double ppqPosition = 0.0;
    float bpm = 120.0f;
    int timeSigNumerator = 4;
    int timeSigDenominator = 4;
    bool isPlaying = false;
    bool isRecording = false;
    bool tempoKnown = true;
    bool hostSeen = false;
    bool timeSignatureKnown = false;
    int positionKnown = 0;
    std::int64_t changeCounter = 1;
};

// The host's tempo and position as every level of one patch sees it. Each live field is an atomic of
// its own: readers get no consistency across fields, only changeCounter tells them something moved.
struct GraphTransport
{
    std::atomic<double> sampleRate { 44100.0 };
    std::atomic<double> samplePosition { 0.0 };
    std::atomic<double> ppqPosition { 0.0 };
    std::atomic<float> bpm { 120.0f };
    std::atomic<int> timeSigNumerator { 4 };
    std::atomic<int> timeSigDenominator { 4 };
    std::atomic<bool> isPlaying { false };
    std::atomic<bool> isRecording { false };
    std::atomic<bool> tempoKnown { true };
    std::atomic<bool> hostSeen { false };
    std::atomic<bool> timeSignatureKnown { false };
    std::atomic<int> positionKnown { 0 };
    std::atomic<std::int64_t> changeCounter { 1 };
    // Only the audio thread touches it; the running chain takes it over at each control step.
    std::atomic<bool> playbackStarted { false };

    // Transport as seen at the next control-rate step; written and read on the audio thread only.
    double controlSampleRate = 44100.0;
    double controlSamplePosition = 0.0;
    double controlPpqPosition = 0.0;
    float controlBpm = 120.0f;
    int controlTimeSigNumerator = 4;
    int controlTimeSigDenominator = 4;
    bool controlIsPlaying = false;
    bool controlIsRecording = false;
    bool controlTempoKnown = false;
    bool controlHostSeen = false;
    bool controlTimeSignatureKnown = false;
    int controlPositionKnown = 0;
    std::int64_t controlChangeCounter = 0;
    double controlStepSamples = 1.0;
    double controlPpqPerStep = 0.0;
    bool controlPlaybackStarted = false;
    bool controlFieldsValid = false;

    // Returns true when a field other than positionKnown changed.
    bool update(float newBpm, double newPpq, bool playing, bool recording, int numerator, int denominator,
                const std::optional<double>& newSamplePosition);
    void advanceSamplePosition(int samples);
    GraphTransportSnapshot snapshot() const;

    // Stores a usable rate (44100 for anything not finite or not above 1); counts a change.
    void setSampleRate(float rate);
};

struct TempoDivision
{
    int numerator = 1;
    int denominator = 1;

    friend bool operator==(const TempoDivision&, const TempoDivision&) = default;
};

enum TempoMode : int
{
    TempoModeMsec = 0,
    TempoModeNote = 1,
    TempoModeDotted = 2,
    TempoModeTriplet = 3
};

TempoDivision normaliseTempoDivision(int numerator, int denominator);
std::string_view tempoModeName(int mode);

} // namespace Vostrelle::GraphCore
