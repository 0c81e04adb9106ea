/*
 * Runs a chorus whose voices are frequency-shifted copies of one input, each with its own delay
 * line, feedback and pair of LFOs, mixed to mono or panned to stereo. Parameter changes end up
 * clamped in atomic targets and per-voice tables; processSample reads these, turns the input into
 * one analytic pair and lets each playing voice rotate and delay it. The voice family decides how
 * many voices play: refreshVoiceSettings copies its members into the tables and then publishes the
 * count. State is cleared through a request that processSample takes, or directly by
 * resetChorusState while no sample is being processed.
 */
#include "FrequencyShiftChorusBase.h"

#include "VoicesFamily.h"
#include "processors/SharedMath.h"
#include "processors/basic/AudioMathSupport.h"

#include <algorithm>
#include <cmath>

namespace Vostrelle::Quillmere::Processors
{

namespace
{
using SharedMath::pi;
using SharedMath::twoPi;
// The float nearest pi / 4: a pan of −1 … 1 maps onto 0 … pi/2.
constexpr float quarterPi = 0.7853982f;
// Applied where the delay line is written, not where the setting is stored: a voice may hold a
// feedback of 1, but its loop gain stays at 0.98, so the echoes die away.
constexpr float maximumFeedback = 0.98f;
// The delay line saturates here, which bounds any feedback loop.
constexpr float lineLimit = 8.0f;
constexpr int maximumVoices = 16;

// The voices' defaults, voice 0 first: shift offset (Hz), delay (ms), feedback and pan.
constexpr float defaultTables[4][maximumVoices] = {
    { 0.35f, -0.41f, 0.81f, -0.73f, 1.35f, -1.47f, 2.5f, -2.85f, 4.8f, -5.4f, 7.2f, -8.1f, 11.0f, -12.7f, 19.0f, -23.0f },
    { 4.0f, 9.0f, 14.0f, 21.0f, 6.0f, 12.0f, 18.0f, 27.0f, 3.0f, 16.0f, 24.0f, 32.0f, 5.0f, 11.0f, 20.0f, 35.0f },
    { 0.18f, 0.14f, -0.12f, -0.16f, 0.12f, -0.10f, 0.09f, -0.08f, 0.08f, -0.07f, 0.06f, -0.06f, 0.05f, -0.05f, 0.04f,
      -0.04f },
    { -0.78f, 0.78f, -0.34f, 0.34f, -1.0f, 1.0f, -0.58f, 0.58f, -0.92f, 0.92f, -0.18f, 0.18f, -0.66f, 0.66f, -0.44f,
      0.44f },
};

// Per-voice settings: template key, label, range.
struct VoiceSettingSpec
{
    const char* key;
    const char* label;
    float minimum;
    float maximum;
    const char* unit;
};
// Indexed by setting like defaultTables, so both must keep the same row order. The key also finds
// a voice's parameter in its family member.
constexpr VoiceSettingSpec voiceSettingSpecs[4] = {
    { "offset", "shift", -12000.0f, 12000.0f, "Hz" },
    { "delayamt", "delayamt", 0.0f, 100.0f, "ms" },
    { "g", "g", -1.0f, 1.0f, "" },
    { "pan", "pan", -1.0f, 1.0f, "" },
};

// The rates of each voice's two LFOs relative to "modrate" and "delaymodrate": spread so the voices
// never move together.
constexpr float shiftLfoRate(int v) noexcept { return static_cast<float>((37 * v) % 13) * 0.13f + 0.61f; }
// Gives factors from 0.73 to 1.83; voice 0 gets 5 · 0.11 + 0.73 = 1.28. The pattern repeats after
// 11 voices, so voice 11 has the rate of voice 0 again and differs from it by its starting phase.
constexpr float delayLfoRate(int v) noexcept { return static_cast<float>((29 * v + 5) % 11) * 0.11f + 0.73f; }

// A value that is not a number stands for the fallback; anything else is clamped.
float clampOr(float value, float fallback, float minimum, float maximum) noexcept
{
    // Infinities take the fallback too, not the nearer limit. The fallback is then clamped like
    // any other value.
    if (! std::isfinite(value))
        value = fallback;
    return std::min(std::max(value, minimum), maximum);
}

float wrapPhase(float phase) noexcept
{
    // Only whole turns are removed and the sign is kept, so the result lies within ±2π rather than
    // ±π: 3.5 stays 3.5, while 6.5 becomes about 0.217. The sines and cosines taken from it do not
    // change.
    return phase > pi || phase < -pi ? std::fmod(phase, twoPi) : phase;
}
} // namespace

template <bool Stereo>
FrequencyShiftChorusBase<Stereo>::FrequencyShiftChorusBase(GraphCore::Graph* owner) : NodeProcessor(owner)
{
    // The tables have to be filled before resetChorusState runs, since it starts each voice's
    // delay from them.
    for (int setting = 0; setting < 4; ++setting)
        for (int v = 0; v < maximumVoices; ++v)
            voiceTables[static_cast<std::size_t>(setting)][static_cast<std::size_t>(v)].store(
                defaultTables[setting][v], std::memory_order_relaxed);
    resetChorusState(false);
}

template <bool Stereo>
float FrequencyShiftChorusBase<Stereo>::voiceDefault(int setting, int voice) noexcept
{
    return defaultTables[std::clamp(setting, 0, 3)][std::clamp(voice, 0, maximumVoices - 1)];
}

// Empty because build creates the pins, together with the groups they are placed in.
template <bool Stereo>
void FrequencyShiftChorusBase<Stereo>::declarePins()
{
}

// Groups come first, as pins, parameters and voice templates are attached to them, and the voice
// family comes before the calls that look up its members. The closing steps bring the tables and
// targets in line with the parameters just created.
template <bool Stereo>
void FrequencyShiftChorusBase<Stereo>::build()
{
    using namespace GraphCore;
    constexpr int outputs = Stereo ? 2 : 1;
    audioGroup = createInputPinGroup("audio", "Audio", false, PinKindAudio, 1, 1);
    controlsGroup = createInputPinGroup("controls", "Controls", false, PinKindParameter, 0, -1);
    voiceControlsGroup = createInputPinGroup("voiceControls", "Voice Controls", false, PinKindParameter, 0, -1);
    outputsGroup = createOutputPinGroup("outputs", "Outputs", false, PinKindAudio, outputs, outputs);
    addInputPin(PinKindAudio, audioGroup);
    for (int i = 0; i < outputs; ++i)
        addOutputPin(PinKindAudio, outputsGroup);

    // Declared with the module's own targets, so a clone's parameters start where its source was.
    qualityParameter = addParameter(makeChoiceParameterSpec("quality", "Quality",
                                                            { { FrequencyShiftChorusClean, "Clean" },
                                                              { FrequencyShiftChorusFast, "Fast" } },
                                                            quality.load(std::memory_order_relaxed),
                                                            "FrequencyShiftChorusQuality"),
                                    controlsGroup);
    // Takes the default from the atomic target itself, so parameter and target agree from the
    // start.
    const auto global = [this](const char* id, const char* label, float minimum, float maximum,
                               const std::atomic<float>& target, const char* unit) {
        return addParameter(makeFloatParameterSpec(id, label, minimum, maximum, target.load(std::memory_order_relaxed), unit),
                            controlsGroup);
    };
    shiftParameter = global("shift", "Shift", -maximumShiftHz, maximumShiftHz, targetShiftHz, "Hz");
    spreadParameter = global("spread", "Spread", 0.0f, 400.0f, targetSpreadPercent, "%");
    modRateParameter = global("modrate", "Mod Rate", 0.0f, 20.0f, targetModRateHz, "Hz");
    modDepthParameter = global("moddepth", "Mod Depth", 0.0f, maximumShiftHz, targetModDepthHz, "Hz");
    delayModRateParameter = global("delaymodrate", "Delay Mod Rate", 0.0f, 20.0f, targetDelayModRateHz, "Hz");
    delayModDepthParameter = global("delaymoddepth", "Delay Mod Depth", 0.0f, 100.0f, targetDelayModDepthMs, "ms");

    auto family = makeVoicesFamily(maximumVoices, defaultVoices);
    for (int setting = 0; setting < voiceSettingCount; ++setting)
    {
        const auto& spec = voiceSettingSpecs[setting];
        // Every template defaults to 0, whichever voice it is for. That zero is what the seeding
        // functions recognise as blank and replace with the default for the voice's place.
        family.templates.push_back(makeParameterPinTemplate(
            spec.key, spec.label, makeFloatParameterSpec({}, {}, spec.minimum, spec.maximum, 0.0f, spec.unit),
            voiceControlsGroup));
    }
    definePinFamily(std::move(family));

    refreshVoiceSettings();
    seedVoiceDefaultsIfBlank();
    readGlobalSettings();
}

// At least 1 even without a family or members, which keeps the voice gain 1/√count finite.
template <bool Stereo>
int FrequencyShiftChorusBase<Stereo>::voiceCount() const
{
    const auto* family = findPinFamily("voices");
    if (family == nullptr)
        return 1;
    return std::clamp(static_cast<int>(family->members.size()), 1, maximumVoices);
}

// Step of a one-pole glide that covers about 63 % of the distance in the given time. For 8 ms at
// 48 kHz that is 384 samples, so the result is 1 − exp(−1/384), about 0.0026. A time of zero or a
// rate of 1000 Hz or less gives 1, which jumps straight to the target.
template <bool Stereo>
float FrequencyShiftChorusBase<Stereo>::chorusSmoothingCoefficient(float ms, float sampleRate) noexcept
{
    if (ms <= 0.0f || sampleRate <= 1000.0f)
        return 1.0f;
    return 1.0f - std::exp(-1.0f / std::max(ms * 0.001f * sampleRate, 1.0f));
}

// Returns null for a voice beyond the family's size or a member without that key. Negative voices
// and settings outside the spec table are not checked, so callers must pass valid indices.
template <bool Stereo>
GraphCore::Parameter* FrequencyShiftChorusBase<Stereo>::memberParameter(int voice, int setting)
{
    const auto* family = findPinFamily("voices");
    if (family == nullptr || voice >= static_cast<int>(family->members.size()))
        return nullptr;
    const auto& member = family->members[static_cast<std::size_t>(voice)];
    const auto it = member.parameters.find(voiceSettingSpecs[setting].key);
    return it == member.parameters.end() ? nullptr : parameters.find(it->second);
}

template <bool Stereo>
void FrequencyShiftChorusBase<Stereo>::storeVoiceValue(int setting, int voice, float value) noexcept
{
    const auto& spec = voiceSettingSpecs[setting];
    // The fallback of 0 lies within the range of all four settings.
    voiceTables[static_cast<std::size_t>(setting)][static_cast<std::size_t>(voice)].store(
        clampOr(value, 0.0f, spec.minimum, spec.maximum), std::memory_order_relaxed);
}

// Copies the members' values into the tables and records which parameter belongs to which voice
// and setting, so that parameterChanged can find it again without searching the family. It has to
// run after every change in the number of members.
template <bool Stereo>
void FrequencyShiftChorusBase<Stereo>::refreshVoiceSettings()
{
    const int count = voiceCount();
    for (int v = 0; v < maximumVoices; ++v)
        for (int setting = 0; setting < voiceSettingCount; ++setting)
        {
            auto* parameter = v < count ? memberParameter(v, setting) : nullptr;
            // Voices without a member keep their table values.
            if (parameter != nullptr)
                storeVoiceValue(setting, v, parameter->value);
            // Voices past the count get null here, so no pointer to a removed member's parameter
            // stays in the table.
            voiceParameters[static_cast<std::size_t>(setting)][static_cast<std::size_t>(v)].store(
                parameter, std::memory_order_release);
        }
    // Published after the tables, so the audio thread never plays a new voice from stale values.
    voiceCountCached.store(count, std::memory_order_release);
}

// Covers voices from up to but not including to, and replaces only values within 0.0001 of zero. A
// blank voice 4, for example, gets 1.35 Hz, 6 ms, feedback 0.12 and pan −1. Callers run
// refreshVoiceSettings afterwards to carry the new values into the tables.
template <bool Stereo>
void FrequencyShiftChorusBase<Stereo>::seedVoices(int from, int to)
{
    for (int v = std::clamp(from, 0, maximumVoices); v < std::clamp(to, 0, maximumVoices); ++v)
        for (int setting = 0; setting < voiceSettingCount; ++setting)
            if (auto* parameter = memberParameter(v, setting); parameter != nullptr && std::fabs(parameter->value) <= 0.0001f)
                parameter->setFloatValue(defaultTables[setting][v]);
}

// All or nothing: a single non-zero setting in any voice means the family already holds values,
// and zeros elsewhere are then kept as they are.
template <bool Stereo>
void FrequencyShiftChorusBase<Stereo>::seedVoiceDefaultsIfBlank()
{
    const int count = voiceCount();
    for (int v = 0; v < count; ++v)
        for (int setting = 0; setting < voiceSettingCount; ++setting)
            if (const auto* parameter = memberParameter(v, setting);
                parameter != nullptr && std::fabs(parameter->value) > 0.0001f)
                return;
    seedVoices(0, count);
    refreshVoiceSettings();
}

template <bool Stereo>
void FrequencyShiftChorusBase<Stereo>::onPinFamilyResized(const std::string& familyName)
{
    if (familyName != "voices")
        return;
    // Read before the refresh, which overwrites the cached count. Growing from 2 to 5 voices then
    // seeds voices 2, 3 and 4; shrinking gives an empty range and seeds nothing.
    const int previous = voiceCountCached.load(std::memory_order_relaxed);
    refreshVoiceSettings();
    // New members start from the defaults of their place; members already there keep their values.
    seedVoices(std::max(previous, 0), voiceCount());
    // The second pass brings the seeded values into the tables before the layout callback is told
    // of the change.
    refreshVoiceSettings();
    if (onPinLayoutChanged)
        onPinLayoutChanged();
}

template <bool Stereo>
void FrequencyShiftChorusBase<Stereo>::parameterChanged(GraphCore::Parameter* parameter, int)
{
    if (parameter == nullptr)
        return;
    const float v = parameter->value;
    if (parameter == qualityParameter)
    {
        // Any value other than Fast counts as Clean.
        const int chosen = parameter->intValue == FrequencyShiftChorusFast ? FrequencyShiftChorusFast
                                                                           : FrequencyShiftChorusClean;
        // Only the chosen path's filters advance, so the other path still holds samples from when
        // it last ran. A real change therefore clears the state, without a snap so that the global
        // settings go on gliding; choosing the same quality again leaves the sound alone.
        if (quality.exchange(chosen, std::memory_order_relaxed) != chosen)
            requestStateReset(false);
    }
    else if (parameter == shiftParameter)
        targetShiftHz.store(clampOr(v, 0.0f, -maximumShiftHz, maximumShiftHz), std::memory_order_relaxed);
    else if (parameter == spreadParameter)
        targetSpreadPercent.store(clampOr(v, 100.0f, 0.0f, 400.0f), std::memory_order_relaxed);
    else if (parameter == modRateParameter)
        targetModRateHz.store(clampOr(v, 0.23f, 0.0f, 20.0f), std::memory_order_relaxed);
    else if (parameter == modDepthParameter)
        targetModDepthHz.store(clampOr(v, 0.55f, 0.0f, maximumShiftHz), std::memory_order_relaxed);
    else if (parameter == delayModRateParameter)
        targetDelayModRateHz.store(clampOr(v, 0.31f, 0.0f, 20.0f), std::memory_order_relaxed);
    else if (parameter == delayModDepthParameter)
        targetDelayModDepthMs.store(clampOr(v, 2.5f, 0.0f, 100.0f), std::memory_order_relaxed);
    else
    {
        // Pairs with the release in refreshVoiceSettings, so the pointers stored before the count
        // are visible. At most 16 · 4 = 64 pointers are compared, and a parameter that matches
        // none is ignored.
        const int count = voiceCountCached.load(std::memory_order_acquire);
        for (int voice = 0; voice < count; ++voice)
            for (int setting = 0; setting < voiceSettingCount; ++setting)
                if (voiceParameters[static_cast<std::size_t>(setting)][static_cast<std::size_t>(voice)].load(
                        std::memory_order_acquire)
                    == parameter)
                {
                    storeVoiceValue(setting, voice, v);
                    return;
                }
    }
}

template <bool Stereo>
void FrequencyShiftChorusBase<Stereo>::readGlobalSettings()
{
    // Sending the values through parameterChanged keeps the ranges and fallbacks in one place.
    for (auto* parameter : { qualityParameter, shiftParameter, spreadParameter, modRateParameter, modDepthParameter,
                             delayModRateParameter, delayModDepthParameter })
        if (parameter != nullptr)
            parameterChanged(parameter, GraphCore::ParameterChangeStateApplied);
}

template <bool Stereo>
void FrequencyShiftChorusBase<Stereo>::refreshFromParameters()
{
    readGlobalSettings();
    refreshVoiceSettings();
    // Requested last, when targets and tables hold the loaded values: the snap then starts the
    // global settings there instead of gliding from the old ones. It is a request because another
    // thread may be processing samples.
    requestStateReset(true);
}

// With snap set, the global settings also jump to their targets when the request is carried out.
template <bool Stereo>
void FrequencyShiftChorusBase<Stereo>::requestStateReset(bool snap) noexcept
{
    stateRequests.request(snap);
}

// Writes the filters, voices and delay lines without any locking, so it must not overlap with
// processSample. Code that cannot rule that out uses requestStateReset instead.
template <bool Stereo>
void FrequencyShiftChorusBase<Stereo>::resetChorusState(bool snap) noexcept
{
    hilbert.clear();
    fastBranchA.clearState();
    fastBranchB.clearState();
    for (int v = 0; v < maximumVoices; ++v)
    {
        auto& voice = voices[static_cast<std::size_t>(v)];
        voice.oscillatorPhase = 0.0f;
        voice.shiftLfoPhase = 0.0f;
        voice.delayLfoPhase = 0.0f;
        // Spreads the starting phases over seventeenths of a turn; voice 1 starts at 13/17, about
        // 275°. Because 13 and 17 share no factor, all 16 voices start at different points. The
        // delay LFO below does the same with nineteenths.
        voice.shiftLfoOffset = static_cast<float>((13 * v) % 17) * twoPi / 17.0f;
        voice.delayLfoOffset = static_cast<float>((7 * v + 3) % 19) * twoPi / 19.0f;
        // The shift glides up from 0 Hz after every reset, whereas the delay starts at its
        // setting, so the read position does not sweep through the line to reach it.
        voice.smoothedShiftHz = 0.0f;
        voice.smoothedDelayMs = voiceTables[VoiceDelay][static_cast<std::size_t>(v)].load(std::memory_order_relaxed);
        // Lines no voice has written since the last clear are still silent.
        if (v < voicesInUse)
            voice.buffer.fill(0.0f);
        voice.writeIndex = 0;
    }
    // Must follow the loop, which uses the old number to decide which lines to wipe.
    voicesInUse = 0;
    // Without a snap the smoothed values stay where they are and continue toward their targets.
    if (snap)
    {
        smoothedShiftHz = targetShiftHz.load(std::memory_order_relaxed);
        smoothedSpreadPercent = targetSpreadPercent.load(std::memory_order_relaxed);
        smoothedModRateHz = targetModRateHz.load(std::memory_order_relaxed);
        smoothedModDepthHz = targetModDepthHz.load(std::memory_order_relaxed);
        smoothedDelayModRateHz = targetDelayModRateHz.load(std::memory_order_relaxed);
        smoothedDelayModDepthMs = targetDelayModDepthMs.load(std::memory_order_relaxed);
    }
}

template <bool Stereo>
void FrequencyShiftChorusBase<Stereo>::bindAudioIo(const GraphCore::PinIdLists& audioPins)
{
    NodeProcessor::bindAudioIo(audioPins);
    requestStateReset(true);
}

template <bool Stereo>
void FrequencyShiftChorusBase<Stereo>::reset()
{
    NodeProcessor::reset();
    // The full reset below covers whatever was pending; a request left in place would clear the
    // state a second time at the next sample.
    stateRequests.discard();
    resetChorusState(true);
}

template <bool Stereo>
void FrequencyShiftChorusBase<Stereo>::resetDsp(const GraphCore::GraphEngineValues*)
{
    stateRequests.discard();
    resetChorusState(true);
}

// Keeps the values that depend on the sample rate alone, so the exponentials are computed when the
// rate changes and not for each sample. Recording the rate is what stops processSample from
// calling this again.
template <bool Stereo>
void FrequencyShiftChorusBase<Stereo>::updateRate(float sampleRate) noexcept
{
    coefficientRate = sampleRate;
    globalSmoothing = chorusSmoothingCoefficient(8.0f, sampleRate);
    voiceSmoothing = chorusSmoothingCoefficient(6.0f, sampleRate);
    shiftLimit = shiftLimitHz(sampleRate);
}

// Produces one output sample: carry out a pending reset, glide the global settings, form the
// analytic pair, then run the voices and mix them. Settings are read from atomics, so they may
// change between two voices of the same sample.
template <bool Stereo>
void FrequencyShiftChorusBase<Stereo>::processSample()
{
    // Taken before the check of the outputs, so a reset is carried out even while too few are
    // bound.
    if (bool snap = false; stateRequests.take(snap))
        resetChorusState(snap);

    // With fewer outputs bound than the module has, nothing is written and nothing moves.
    if (audioOutputs.size() < static_cast<std::size_t>(Stereo ? 2 : 1))
        return;

    const float fs = frequencyShiftSampleRate(graph);
    if (fs != coefficientRate)
        updateRate(fs);
    // A NaN let in here would stay in the filters and circulate through the feedback lines.
    const float x = AudioMath::finiteOrZero(AudioMath::audioInput(*this, 0));

    // Moves each value a fixed fraction of the remaining distance per sample, so a jump in a
    // parameter is heard as a glide of some 8 ms.
    const auto follow = [c = globalSmoothing](float& smoothed, const std::atomic<float>& target) {
        smoothed += (target.load(std::memory_order_relaxed) - smoothed) * c;
    };
    follow(smoothedShiftHz, targetShiftHz);
    follow(smoothedSpreadPercent, targetSpreadPercent);
    follow(smoothedModRateHz, targetModRateHz);
    follow(smoothedModDepthHz, targetModDepthHz);
    follow(smoothedDelayModRateHz, targetDelayModRateHz);
    follow(smoothedDelayModDepthMs, targetDelayModDepthMs);

    // One analytic pair for all voices. Unlike the frequency shifter, the FIR's output is not negated.
    float re = 0.0f;
    float im = 0.0f;
    // Both paths supply the input and a companion about 90° apart from it; the voices use the pair
    // the same way whichever path made it.
    if (quality.load(std::memory_order_relaxed) == FrequencyShiftChorusFast)
    {
        re = fastBranchA.process(x);
        im = fastBranchB.process(x);
    }
    else
    {
        const auto pair = hilbert.process(x, Stereo ? GraphCore::stereoFrequencyShiftChorusHilbertTaps
                                                    : GraphCore::frequencyShiftChorusHilbertTaps);
        re = pair.delayed;
        im = pair.transformed;
    }

    // The acquire pairs with the release in refreshVoiceSettings: once a higher count is seen, the
    // new voices' table values are visible as well.
    const int count = std::clamp(voiceCountCached.load(std::memory_order_acquire), 1, maximumVoices);
    // The highest count since the last clear, not the current one, so lines of voices removed in
    // between are wiped too.
    voicesInUse = std::max(voicesInUse, count);
    // Keeps the loudness roughly steady for voices that do not move in step: four voices play at
    // 0.5 each, sixteen at 0.25.
    const float voiceGain = 1.0f / std::sqrt(static_cast<float>(count));
    // Scales the voices' own offsets only: at 200 % an offset of 0.81 Hz becomes 1.62 Hz, and at 0
    // % every voice is centred on the common shift.
    const float spreadFactor = std::clamp(smoothedSpreadPercent, 0.0f, 400.0f) * 0.01f;
    const float shiftLfoStep = std::clamp(smoothedModRateHz, 0.0f, 20.0f) * twoPi / fs;
    const float delayLfoStep = std::clamp(smoothedDelayModRateHz, 0.0f, 20.0f) * twoPi / fs;
    const float depthHz = std::clamp(smoothedModDepthHz, 0.0f, maximumShiftHz);
    const float depthMs = std::clamp(smoothedDelayModDepthMs, 0.0f, 100.0f);
    const float baseShift = std::clamp(smoothedShiftHz, -maximumShiftHz, maximumShiftHz);
    const float samplesPerMs = 0.001f * fs;

    float sum = 0.0f;
    float left = 0.0f;
    float right = 0.0f;
    for (int v = 0; v < count; ++v)
    {
        auto& voice = voices[static_cast<std::size_t>(v)];
        const auto index = static_cast<std::size_t>(v);

        const float offset = voiceTables[VoiceOffset][index].load(std::memory_order_relaxed);
        voice.shiftLfoPhase = wrapPhase(voice.shiftLfoPhase + shiftLfoRate(v) * shiftLfoStep);
        // With an offset of 0.35 Hz, spread 100 %, depth 0.55 Hz and no common shift, the target
        // swings between −0.20 and 0.90 Hz. The limit depends on the sample rate and applies to
        // the sum of all three parts.
        const float target = std::clamp(std::sin(voice.shiftLfoPhase + voice.shiftLfoOffset) * depthHz
                                             + offset * spreadFactor + baseShift,
                                         -shiftLimit, shiftLimit);
        voice.smoothedShiftHz += (target - voice.smoothedShiftHz) * voiceSmoothing;
        // The phase adds up from the smoothed shift, so a change of shift bends the pitch without
        // a jump in the waveform. Negative shifts simply turn it backwards.
        voice.oscillatorPhase = wrapPhase(voice.oscillatorPhase + voice.smoothedShiftHz * twoPi / fs);
        // Rotating the pair keeps a single sideband, where multiplying by a cosine alone would
        // give both the sum and the difference frequency. For re = cos φ and im = sin φ the result
        // is cos(φ − θ); with im negated it is cos(φ + θ), so the sign of im decides the direction
        // of the shift.
        const float shifted = std::sin(voice.oscillatorPhase) * im + std::cos(voice.oscillatorPhase) * re;

        const float delay = voiceTables[VoiceDelay][index].load(std::memory_order_relaxed);
        float delayTarget = 0.0f;
        float feedback = 0.0f;
        // A voice without delay ignores its feedback, and its delay LFO rests.
        if (delay > 0.001f)
        {
            voice.delayLfoPhase = wrapPhase(voice.delayLfoPhase + delayLfoRate(v) * delayLfoStep);
            // A delay of 4 ms with a depth of 2.5 ms swings between 1.5 and 6.5 ms. When the depth
            // exceeds the delay, the low part of the swing is held at 0.
            delayTarget = std::clamp(std::sin(voice.delayLfoPhase + voice.delayLfoOffset) * depthMs + delay, 0.0f, 100.0f);
            feedback = voiceTables[VoiceFeedback][index].load(std::memory_order_relaxed);
        }
        // Also runs for a voice whose delay was just switched off, so its delay glides to 0
        // instead of dropping there; the feedback is already 0 meanwhile.
        voice.smoothedDelayMs += (delayTarget - voice.smoothedDelayMs) * voiceSmoothing;

        // Read before the current sample is written: a delay of 1 sample returns the previous one.
        const float delaySamples = voice.smoothedDelayMs * samplesPerMs;
        const int w = voice.writeIndex;
        float out = shifted;
        // Too short to read back: the voice plays the current sample, but still records it, so the
        // line has recent history when a delay is turned up.
        if (voice.smoothedDelayMs <= 0.0f || delaySamples <= 0.001f)
            voice.buffer[static_cast<std::size_t>(w)] = shifted;
        else
        {
            // Steps back from the write position by a fractional number of samples. With w = 10
            // and a delay of 3.25, r is 6.75, and the output lies three quarters of the way from
            // slot 6 to slot 7. A negative position continues from the end of the line.
            float r = static_cast<float>(w) - std::min(delaySamples, static_cast<float>(delayLineLength - 2));
            if (r < 0.0f)
                r += static_cast<float>(delayLineLength);
            const float whole = std::floor(r);
            // The remainder is needed because a tiny negative r plus the line length can round to
            // exactly the length, one past the last slot.
            const int i = static_cast<int>(whole) % delayLineLength;
            const float here = voice.buffer[static_cast<std::size_t>(i)];
            const float next = voice.buffer[static_cast<std::size_t>(i + 1 == delayLineLength ? 0 : i + 1)];
            out = here + (r - whole) * (next - here);
            // What is fed back is the delayed output, added to the new sample after the
            // oscillator. Echoes therefore keep the shift they were recorded with and are not
            // shifted again on each pass.
            voice.buffer[static_cast<std::size_t>(w)] =
                std::clamp(std::clamp(feedback, -maximumFeedback, maximumFeedback) * out + shifted, -lineLimit, lineLimit);
        }
        voice.writeIndex = w + 1 == delayLineLength ? 0 : w + 1;

        if constexpr (Stereo)
        {
            const float pan = voiceTables[VoicePan][index].load(std::memory_order_relaxed);
            auto& gains = panGains[index];
            // The sine and cosine are taken only when the pan moved. Pan 0 gives an angle of π/4
            // and about 0.707 on both sides, pan −1 gives left 1 and right 0, so left² + right²
            // stays at 1.
            if (pan != gains.pan)
            {
                const float angle = (pan + 1.0f) * quarterPi;
                gains = { pan, std::cos(angle), std::sin(angle) };
            }
            left += gains.left * out * voiceGain;
            right += gains.right * out * voiceGain;
        }
        else
            sum += out * voiceGain;
    }

    if constexpr (Stereo)
    {
        audioOutputs[0] = AudioMath::finiteOrZero(left);
        audioOutputs[1] = AudioMath::finiteOrZero(right);
    }
    else
        audioOutputs[0] = AudioMath::finiteOrZero(sum);
}

// Finishes a copy that the caller has constructed but not initialised. The order matters: targets,
// then initialiseNode, then the number of voices, then parameter values, and last the tables and
// the running state.
template <bool Stereo>
std::shared_ptr<GraphCore::NodeProcessor>
FrequencyShiftChorusBase<Stereo>::completeClone(std::shared_ptr<FrequencyShiftChorusBase> copy) const
{
    copy->quality.store(quality.load(std::memory_order_relaxed), std::memory_order_relaxed);
    for (auto [from, to] : { std::pair { &targetShiftHz, &copy->targetShiftHz },
                             std::pair { &targetSpreadPercent, &copy->targetSpreadPercent },
                             std::pair { &targetModRateHz, &copy->targetModRateHz },
                             std::pair { &targetModDepthHz, &copy->targetModDepthHz },
                             std::pair { &targetDelayModRateHz, &copy->targetDelayModRateHz },
                             std::pair { &targetDelayModDepthMs, &copy->targetDelayModDepthMs } })
        to->store(from->load(std::memory_order_relaxed), std::memory_order_relaxed);
    // The targets above must be set by now, because build takes the parameter defaults from them.
    copy->initialiseNode();

    const int count = voiceCount();
    // The members have to exist before memberParameter can find anything to copy into.
    copy->setPinFamilySize("voices", count);
    if (qualityParameter != nullptr && copy->qualityParameter != nullptr)
        copy->qualityParameter->setChoiceValue(qualityParameter->intValue);
    const std::pair<const GraphCore::Parameter*, GraphCore::Parameter*> globals[] = {
        { shiftParameter, copy->shiftParameter },
        { spreadParameter, copy->spreadParameter },
        { modRateParameter, copy->modRateParameter },
        { modDepthParameter, copy->modDepthParameter },
        { delayModRateParameter, copy->delayModRateParameter },
        { delayModDepthParameter, copy->delayModDepthParameter },
    };
    for (const auto& [from, to] : globals)
        if (from != nullptr && to != nullptr)
            to->setFloatValue(from->value);
    // Reads this module's tables rather than its parameters, so the copy receives the clamped
    // values that are being played.
    for (int v = 0; v < count; ++v)
        for (int setting = 0; setting < voiceSettingCount; ++setting)
            if (auto* parameter = copy->memberParameter(v, setting))
                parameter->setFloatValue(
                    voiceTables[static_cast<std::size_t>(setting)][static_cast<std::size_t>(v)].load(std::memory_order_relaxed));
    // Brings the copied values into the copy's tables; the reset that follows reads the starting
    // delays from there.
    copy->refreshVoiceSettings();
    // The copy runs nowhere yet, so it may clear its state here.
    copy->resetChorusState(true);
    copy->muted = muted;
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    return copy;
}

// The member functions are defined in this source file, so other files can link against the mono
// and stereo versions only because both are instantiated here.
template struct FrequencyShiftChorusBase<false>;
template struct FrequencyShiftChorusBase<true>;

} // namespace Vostrelle::Quillmere::Processors
