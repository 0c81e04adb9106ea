#pragma once

#include "ReverbMixing.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace Vostrelle::Quillmere::Processors
{

// Read interpolation of the delay lines ("readmode", enumeration "ReverbReadMode").
enum ReverbReadMode : int
{
    ReverbReadLinear = 0,
    ReverbReadNearest = 1,
    ReverbReadQuantizedHalf = 2,
    ReverbReadQuantizedQuarter = 3,
    ReverbReadCubic = 4
};

// Range of the random line modulation ("modbias", enumeration "ReverbModBias").
enum ReverbModBias : int
{
    ReverbModBipolar = 0,
    ReverbModUnipolarPlus = 1,
    ReverbModUnipolarMinus = 2
};

// min(high, max(x, low)), the reverb's clamp of every setting; a value that is not a number counts as `low`.
inline float clampReverbSetting(float x, float low, float high) noexcept
{
    if (std::isnan(x))
        return low;
    return std::min(high, std::max(x, low));
}

// A complete copy of the reverb's settings: what one application builds the whole network from.
struct ReverbRuntimeSnapshot
{
    int lineCount = 20;
    float sampleRate = 44100.0f;
    int weights = reverbBrightCharacter;
    int readMode = ReverbReadLinear;
    float maxDelayMs = 2000.0f;
    float decaySeconds = 1.0f;
    float roomSize = 1.0f;
    float predelayMs = 0.0f;
    bool wetOnly = false;
    float inputDecayScale = 1.0f;
    float outputDecayScale = 0.0f;
    float lowFreqHz = 100.0f;
    float lowAttenDb = 0.0f;
    float highFreqHz = 2000.0f;
    float highAttenDb = 0.0f;
    float modDepthMs = 0.0f;
    float modRate = 0.0f;
    float modSpread = 0.0f;
    int modBias = ReverbModUnipolarPlus;
    float panMod = 1.0f;
    // Carried so that every snapshot holds every setting; no stage of the network reads it.
    float glideRate = 1.0f;
    // The first `lineCount` entries: each line's nominal length in ms, already within 0.25 … the line limit.
    std::array<float, reverbMaximumLines> lineDelayMs {};
};

// The memory a snapshot asks for: how many lines, how long each, and the length of the two predelay buffers.
struct ReverbNetworkShape
{
    int lineCount = 0;
    int lineLength = 0;
    int predelayLength = 0;

    friend bool operator==(const ReverbNetworkShape&, const ReverbNetworkShape&) = default;
};

ReverbNetworkShape reverbNetworkShapeFor(const ReverbRuntimeSnapshot& snapshot) noexcept;

// One zeroed block for every line and both predelay buffers. Made and freed off the audio thread only.
struct ReverbNetworkMemory
{
    explicit ReverbNetworkMemory(const ReverbNetworkShape& shapeToHold);

    float* line(int index) noexcept;
    float* predelay(int channel) noexcept;

    ReverbNetworkShape shape;
    std::vector<float> lineSamples;
    std::vector<float> predelaySamples;
};

// One delay line: a window onto the network's memory.
struct ReverbLine
{
    // Reads of a line shorter than 4 samples give 0; delays are limited to 1 … length − 2 samples, and a
    // delay of 1 reads the sample written one sample earlier (reads come before this sample's write).
    float readInteger(int delay) const noexcept
    {
        if (length <= 3 || buffer == nullptr)
            return 0.0f;
        const int d = delay > length - 2 ? length - 2 : (delay < 1 ? 1 : delay);
        const int k = writeIndex - d;
        return buffer[k < 0 ? k + length : k];
    }

    float readLinear(float delay) const noexcept
    {
        if (length <= 3 || buffer == nullptr)
            return 0.0f;
        const float span = static_cast<float>(length);
        const float d = delay > span - 2.0f ? span - 2.0f : (delay < 1.0f ? 1.0f : delay);
        float p = static_cast<float>(writeIndex) - d;
        if (p < 0.0f)
            p += span;
        const int k = clampIndex(static_cast<int>(p));
        const float f = p - static_cast<float>(k);
        const float a = buffer[k];
        const float b = buffer[k + 1 == length ? 0 : k + 1];
        return a + (b - a) * f;
    }

    // Catmull-Rom through the four samples around the delay; limited to 1 … length − 3. Only for lines
    // longer than 5 samples.
    float readCubic(float delay) const noexcept
    {
        const float span = static_cast<float>(length);
        const float d = delay > span - 3.0f ? span - 3.0f : (delay < 1.0f ? 1.0f : delay);
        float p = static_cast<float>(writeIndex) - d;
        if (p < 0.0f)
            p += span;
        const int k = clampIndex(static_cast<int>(p));
        const float t = p - static_cast<float>(k);
        const float y0 = buffer[k == 0 ? length - 1 : k - 1];
        const float y1 = buffer[k];
        const int k1 = k + 1 == length ? 0 : k + 1;
        const float y2 = buffer[k1];
        const float y3 = buffer[k1 + 1 == length ? 0 : k1 + 1];
        return y1
               + t * (0.5f * (y2 - y0)
                      + t * ((y0 - 2.5f * y1 + 2.0f * y2 - 0.5f * y3) + t * (1.5f * (y1 - y2) + 0.5f * (y3 - y0))));
    }

    int clampIndex(int k) const noexcept { return k < 0 ? 0 : (k >= length ? length - 1 : k); }

    float* buffer = nullptr;
    int length = 0;
    int writeIndex = 0;
};

// The feedback delay network of the reverb: its configuration (built from a snapshot) and its running
// state. Only the thread that runs the module touches it, or the compile worker while the module is bound.
class ReverbNetwork
{
public:
    ReverbNetwork() = default;
    ReverbNetwork(const ReverbNetwork&) = delete;
    ReverbNetwork& operator=(const ReverbNetwork&) = delete;

    // After `memory` was replaced by fresh memory (zeroed, never written): every line moves into it, so the
    // lines start from silence.
    void memoryReplaced() noexcept;

    // Rebuilds the whole configuration from `snapshot`. A runtime application keeps the delay memory, the
    // filters and the modulation running; a structural one also clears them. A change of the line count,
    // the line lengths, the maximum delay or the sample rate is always structural: such a snapshot could
    // only arrive as a runtime one when it was taken while another thread was still changing the settings.
    // Allocates nothing: lines longer than the memory holds are shortened to fit.
    void apply(const ReverbRuntimeSnapshot& snapshot, bool structural) noexcept;

    // Clears the delay memory, the filters and the modulation, and re-seeds the modulation.
    void resetState() noexcept;

    // One stereo sample. Silence until the first application.
    void process(float inputLeft, float inputRight, float& outputLeft, float& outputRight) noexcept;

    // The per-instance seed of the line modulation.
    std::uint32_t randomSeed = 0;

    // Made off the audio thread; replaced through the module's handover, never freed by the audio thread.
    std::unique_ptr<ReverbNetworkMemory> memory;
    std::array<ReverbLine, reverbMaximumLines> lines {};
    float* predelayLeft = nullptr;
    float* predelayRight = nullptr;
    int predelayLength = 0;
    int predelayWriteIndex = 0;

    // Running state.
    ReverbLineVector modOffsetMs {};
    ReverbLineVector modTargetMs {};
    std::array<int, reverbMaximumLines> modCountdown {};
    std::array<std::uint32_t, reverbMaximumLines> modRandomState {};
    float modMaxAbsMs = 0.0f;
    bool modActive = false;
    ReverbLineVector lowState {};
    ReverbLineVector highState {};
    ReverbLineVector rawOutput {};
    ReverbLineVector filteredOutput {};
    ReverbLineVector mixedOutput {};

    ReverbMatrix feedbackMatrix {};
    // The same matrix by columns: the per-sample mix adds whole columns, eight lines at a time.
    ReverbMatrix feedbackColumns {};

    // Per-line configuration; entries at or above the line count are not read.
    ReverbLineVector lineDelayMs {};
    ReverbLineVector baseDelaySamples {};
    ReverbLineVector modMinMs {};
    ReverbLineVector modMaxMs {};
    ReverbLineVector maxReadDelay {};
    ReverbLineVector feedbackGain {};
    ReverbLineVector lineInputGain {};
    ReverbLineVector lineOutputGain {};
    ReverbMixingVectors mixing {};
    ReverbLineVector modSlewPerSample {};
    std::array<int, reverbMaximumLines> modPeriodSamples {};
    ReverbLineVector householderVector {};

    bool householderFast = false;
    float sampleRate = 44100.0f;
    float samplesPerMs = 44.1f;
    float lineLimitMs = 500.0f;
    float predelaySamples = 0.0f;
    float inputGain = 1.0f;
    float wetGain = 1.0f;
    float dryGain = 0.0f;
    float feedbackTapGain = 0.0f;
    float lowCoefficient = 0.0f;
    float highCoefficient = 0.0f;
    float lowGain = 1.0f;
    float highGain = 1.0f;
    bool dampingEnabled = false;
    int lineCount = 0;
    // The line count rounded up to whole groups of eight; entries from lineCount on are all 0.
    int laneCount = 0;
    int lineBufferLength = 0;
    int activeReadMode = ReverbReadLinear;
    int activeModBias = ReverbModUnipolarPlus;
    float activeModDepthMs = 0.0f;
    float activePanMod = 1.0f;

    // The snapshot applied last, to tell which later ones change the network's layout.
    ReverbRuntimeSnapshot applied {};

private:
    void sizeLines(int length) noexcept;
    void sizePredelay(int length) noexcept;
    void clearWrittenMemory() noexcept;
    void stepModulation() noexcept;
    template <int Mode>
    void readLines(bool modulated) noexcept;

    // Samples written since the memory was last cleared: nothing at or past this index of any buffer has
    // been written since, so a clear stops there instead of sweeping megabytes on the audio thread.
    int writtenSinceClear = 0;
    // What the vectors and the matrix were built for; they change only with the line count or character.
    int mixingLineCount = 0;
    int mixingCharacter = -1;
};

} // namespace Vostrelle::Quillmere::Processors
