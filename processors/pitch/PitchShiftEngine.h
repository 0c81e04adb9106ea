#pragma once

#include <array>
#include <vector>

namespace Vostrelle::Quillmere::Processors
{

// The two rings of one pitch-shift voice. They are made (zeroed) off the audio thread, sized for one
// sample rate, and handed to the audio thread whole; a voice only ever clears them there.
struct PitchVoiceMemory
{
    // Zeroed rings long enough for a voice at `sampleRate` with the longest read delay the modules allow.
    void allocate(double rate);

    std::vector<float> history;
    std::vector<float> output;
    double sampleRate = 0.0;
    // True until a voice has run on the rings: a voice taking them up need not clear them again.
    bool untouched = true;
};

// A one-pole lowpass, z = a·x + b·z, for the anti-alias blend of large upward shifts.
struct OnePoleLowpass
{
    void setCutoff(double sampleRate, float hz) noexcept;

    float z = 0.0f;
    float a = 1.0f;
    float b = 0.0f;
};

// One voice of a time-domain pitch shifter on a single delay line. The input is written into a long
// history ring and read back at a delay that drifts by (1 − ratio) samples per sample. The read delay
// stays inside a window a few pitch periods long; when it runs out, the voice splices: it searches near
// the far edge of the window for the delay whose waveform best continues what it has just played and
// crossfades to it. A zero-crossing tracker on the input sets the window and the search radius.
//
// A plain value type that knows nothing of pins or parameters, and belongs to the audio thread: the
// owning module hands it settings and memory there. `process` never allocates.
class PitchShiftEngine
{
public:
    // What the owning module sets, already clamped to the ranges of its parameters.
    struct Settings
    {
        float minPitch = 21.0f; // note number 0 … 47: the lowest pitch the default period assumes, an octave up
        float gateLevel = -60.0f; // dB: below this RMS level the tracker ignores the input
        float crossfadeMs = 10.0f;
        float shiftCents = 0.0f;
        float modAmountCents = 0.0f;
        float delayMs = 0.0f;

        friend bool operator==(const Settings&, const Settings&) = default;
    };

    // Both owning modules allow read delays of up to 2 s.
    static constexpr float maximumDelayMs = 2000.0f;
    // Every voice plays its output at this level.
    static constexpr float outputGain = 0.92f;

    // Ring lengths for a sample rate: a power of two, at least 2048. The history holds 3 s of window and
    // search room beyond the longest delay; the output history a quarter second.
    static int historyLengthFor(double sampleRate, float maxDelayMs) noexcept;
    static int outputHistoryLengthFor(double sampleRate) noexcept;
    // Whether `memory` is long enough for a voice at `sampleRate` (a voice uses a prefix of longer rings).
    static bool fits(const PitchVoiceMemory& memory, double sampleRate) noexcept;
    // The share of the low-passed input written for a pitch ratio: none up to 2.5, rising to 12 % at 6.
    static float antiAliasBlendAmount(float ratio) noexcept;
    // |log2 ratio| / 2.5 within 0 … 1: 1 from two and a half octaves up or down.
    static float octaveAmount(float ratio) noexcept;

    // Takes up `memory` for `sampleRate` (it must fit), clears the rings unless they are untouched,
    // restarts the tracker and the read position and derives the settings. Audio thread.
    void prepare(double sampleRate, PitchVoiceMemory& memory) noexcept;
    // Lets go of the memory: the owner passes its input through until it prepares the voice again.
    void unprepare() noexcept;
    bool isPrepared() const noexcept { return prepared; }

    // Clears both rings, the filter, the read and splice state; the tracker keeps what it learnt.
    void reset() noexcept;
    // Stores the settings and, on a prepared voice, derives the values the samples use.
    void setSettings(const Settings& newSettings) noexcept;
    void updateSettings() noexcept;

    // One sample: `input` is written, the shifted output returned. `modulation` (−1 … 1) moves the pitch
    // by the modulation amount in cents.
    float process(float input, float modulation) noexcept;

    // What the voice is doing, for its owner and its tests.
    const Settings& getSettings() const noexcept { return settings; }
    double getSampleRate() const noexcept { return sampleRate; }
    int historyLength() const noexcept { return historyMask + 1; }
    int outputHistoryLength() const noexcept { return outputMask + 1; }
    double getReadDelay() const noexcept { return readDelay; }
    bool isSplicing() const noexcept { return splicing; }
    int getCrossfadeLength() const noexcept { return crossfadeLength; }
    float getRatio() const noexcept { return ratio; }
    float getDefaultPeriod() const noexcept { return defaultPeriod; }
    float getGateThreshold() const noexcept { return gateThreshold; }
    float trackerConfidence() const noexcept;
    float estimatePeriod(float octave, float confidence) const noexcept;
    // The history `delay` samples back (within 4 … the ring's end), Catmull-Rom interpolated without
    // overshoot.
    float readHistory(double delay) const noexcept;

private:
    struct SpliceTarget
    {
        float delay = 0.0f;
        float cost = 0.0f;
    };

    // The inputs of one splice search, shared by the candidates it costs.
    struct SpliceSearch
    {
        float low = 0.0f;
        float high = 0.0f;
        float target = 0.0f;
        float rate = 1.0f;
        float slopeRef = 0.0f;
        float energy = 0.0f;
        int points = 0;
    };

    static constexpr int maximumMatchPoints = 128;

    float samples(double ms) const noexcept;
    void restart(bool clearRings) noexcept;
    void trackPitch(float x) noexcept;
    float windowLength(float octave, float rate, float confidence) noexcept;
    float antiAliasCutoff(float ratio) const noexcept;
    void pushOutputHistory(float value) noexcept;
    void startSplice(double current, float target, float windowLow, float windowHigh, float rate, float octave,
                     float confidence) noexcept;
    SpliceTarget findSpliceTarget(double current, float target, float windowLow, float windowHigh, float rate,
                                  float octave, float confidence) noexcept;
    float spliceCost(const SpliceSearch& search, float candidate) const noexcept;
    float crossfadeStep(float drift) noexcept;
    double clampDelay(double delay) const noexcept;

    bool prepared = false;
    double sampleRate = 48000.0;

    // History ring: the input, written before any read, so delay 1 is the newest sample.
    float* history = nullptr;
    int historyMask = 0;
    int writeIndex = 0;
    float maxDelay = 0.0f;

    // Pitch tracker; only `prepare` restarts it.
    float previousInput = 0.0f;
    float dcBlocked = 0.0f;
    float previousDcBlocked = 0.0f;
    int samplesSinceCrossing = 0;
    float trackedPeriod = 0.0f;
    float confidence = 0.0f;
    float power = 0.0f;
    bool hasPeriod = false;

    OnePoleLowpass antiAlias;
    float lastCutoff = -1.0f;

    // The voice's own recent output, newest last.
    float* outputHistory = nullptr;
    int outputMask = 0;
    int outputWriteIndex = 0;
    int outputCount = 0;

    Settings settings;

    // Derived by updateSettings.
    float ratio = 1.0f;
    float octave = 0.0f;
    bool modulated = false;
    float defaultPeriod = 0.0f;
    float minWindowEdge = 0.0f;
    float crossfadeSamples = 0.0f;
    float longestTrackedPeriod = 0.0f;
    float gateThreshold = 0.001f;
    float delayOffset = 4.0f; // the near edge of the read window before the upward guard
    int shortestCrossing = 8;
    int longestCrossing = 9;
    // Fixed by the rate: the window's bounds, the least time to cross it, and the search sizes.
    float windowMinimum = 0.0f;
    float windowMaximum = 0.0f;
    float windowCrossing = 0.0f;
    float searchRadiusMinimum = 0.0f;
    int matchPoints = 16;

    // Read positions drift by fractions of a cent's worth per sample; at long delays single precision
    // would round that drift away, so they are kept in double.
    double readDelay = 64.0;
    bool positionInitialised = false;
    float windowSmoothed = 0.0f;
    bool windowInitialised = false;

    bool splicing = false;
    double fromDelay = 64.0;
    double toDelay = 64.0;
    int crossfadeCounter = 0;
    int crossfadeLength = 1;
    float spliceOffset = 0.0f;
    bool havePreviousOffset = false;
    float previousOffset = 0.0f;
    int previousDirection = 0;

    // The output the current splice search matches against, every fourth sample backwards.
    std::array<float, maximumMatchPoints> matchReference {};
};

} // namespace Vostrelle::Quillmere::Processors
