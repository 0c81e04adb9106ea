/*
 * Runs each input sample through a bank of up to four voices and writes one output per voice. A
 * setting exists both as a parameter and as a stored atomic value: build and clone push the stored
 * values into the parameters, while a resize of the family reads them back the other way. A
 * changed parameter is matched by pointer, clamped, stored and passed on through applySettings.
 * The voice pointers have to be bound before per-voice values can move in either direction.
 * processSample touches no parameter, just the bank, the inputs and the published voice count.
 */
#include "MultiPitchProcessor.h"

#include "VoicesFamily.h"
#include "processors/basic/AudioMathSupport.h"

#include <algorithm>

namespace Vostrelle::Quillmere::Processors
{

const std::string multiPitchProcessorTypeId { "MultiPitchProcessor" };

namespace
{
// The index into this list is the VoiceSetting value, and voiceRanges and voiceField follow the
// same order, so a new setting has to take the same place in all of them. The strings must also
// equal the template ids given in build, because bindVoiceParameters looks up the members'
// parameters by them.
const char* const voiceParameterKeys[] = { "shift", "modamt", "delayamt" };
constexpr PitchSettingRange voiceRanges[] = { shiftRange, modAmountRange, delayRange };

// Returns the stored value by reference, so a store through it lands directly in that voice's
// settings. An index that is neither shift nor modulation depth selects the delay.
std::atomic<float>& voiceField(PitchVoiceBank<MultiPitchProcessor::maximumVoices>& bank, int voice, int setting)
{
    auto& s = bank.settingsFor(voice);
    switch (setting)
    {
        case MultiPitchProcessor::VoiceShift: return s.shiftCents;
        case MultiPitchProcessor::VoiceModAmount: return s.modAmountCents;
        default: return s.delayMs;
    }
}

// Puts a modulation input into each family member, so that the inputs grow and shrink with the
// voices; processSample pairs them with the voices by index.
GraphCore::PinFamilyMemberTemplate modulationInputTemplate(const uuids::uuid& group)
{
    GraphCore::PinFamilyMemberTemplate t;
    t.kind = 0;
    t.id = "mod";
    t.label = "mod";
    t.direction = GraphCore::PinDirectionInput;
    t.pinKind = GraphCore::PinKindModulation;
    t.pinGroup = group;
    return t;
}
} // namespace

MultiPitchProcessor::MultiPitchProcessor(GraphCore::Graph* owner) : NodeProcessor(owner) {}

std::string MultiPitchProcessor::getDisplayName() const { return "MultiPitch"; }

std::string MultiPitchProcessor::getTypeName() const { return multiPitchProcessorTypeId; }

// Empty because build makes the pins itself: their number depends on recordCount, which clone sets
// beforehand.
void MultiPitchProcessor::declarePins() {}

// Creates the groups first, since pins and templates refer to their ids, then the shared
// parameters, then the family, and last connects the stored values with the new parameters.
void MultiPitchProcessor::build()
{
    using namespace GraphCore;
    audioGroup = createInputPinGroup("audio", "Audio", false, PinKindAudio, 1, 1);
    sharedControlsGroup = createInputPinGroup("sharedControls", "Controls", false, PinKindParameter, 0, -1);
    modsGroup = createInputPinGroup("mods", "Mod Inputs", false, PinKindModulation, 1, maximumVoices);
    voiceControlsGroup = createInputPinGroup("voiceControls", "Voice Controls", false, PinKindParameter, 0, -1);
    voicesGroup = createOutputPinGroup("voices", "Outputs", false, PinKindAudio, 1, maximumVoices);
    audioInputPin = addInputPin(PinKindAudio, audioGroup);

    // Declared with the module's own values, so a clone's parameters start where its source was.
    const auto shared = [this](const char* id, const PitchSettingRange& range, const char* unit,
                               const std::atomic<float>& value) {
        return addParameter(makeFloatParameterSpec(id, id, range.minimum, range.maximum,
                                                   value.load(std::memory_order_relaxed), unit),
                            sharedControlsGroup);
    };
    minPitchParameter = shared("minpitch", minPitchRange, "", minPitch);
    gateLevelParameter = shared("gatelevel", gateLevelRange, "dB", gateLevel);
    crossfadeParameter = shared("crossfadetime", crossfadeRange, "ms", crossfadeMs);

    // A fresh module has recordCount 0 and gets one voice; a clone of a three-voice module arrives
    // with 3 and gets three.
    const int n = std::clamp(recordCount, 1, maximumVoices);
    resizeVoiceSettings(n);

    auto family = makeVoicesFamily(maximumVoices, 1);
    family.templates.push_back(modulationInputTemplate(modsGroup));
    family.templates.push_back(makeOutputPinTemplate("out", "out", PinKindAudio, voicesGroup));
    family.templates.push_back(makeParameterPinTemplate(
        "shift", "shift", makeFloatParameterSpec({}, {}, shiftRange.minimum, shiftRange.maximum, 0.0f, "cents"),
        voiceControlsGroup));
    family.templates.push_back(makeParameterPinTemplate(
        "modamt", "modamt",
        makeFloatParameterSpec({}, {}, modAmountRange.minimum, modAmountRange.maximum, 0.0f, "cents"),
        voiceControlsGroup));
    family.templates.push_back(makeParameterPinTemplate(
        "delayamt", "delayamt", makeFloatParameterSpec({}, {}, delayRange.minimum, delayRange.maximum, 0.0f, "ms"),
        voiceControlsGroup));

    // Both family calls below fall under the flag. Without it, onPinFamilyResized would read the
    // templates' default of 0 back over the values that a clone brought along.
    building = true;
    definePinFamily(std::move(family));
    if (n != 1)
        setPinFamilySize("voices", n);
    building = false;

    // The order matters: binding finds the new parameters, pushing then writes the stored values
    // into them, and applySettings hands the shared values to the voices before the count is
    // published.
    bindVoiceParameters();
    pushValuesToParameters();
    applySettings();
    activeVoices.store(voiceCount(), std::memory_order_relaxed);
}

int MultiPitchProcessor::voiceCount() const
{
    const auto* family = findPinFamily("voices");
    return family == nullptr ? 0 : static_cast<int>(family->members.size());
}

void MultiPitchProcessor::resizeVoiceSettings(int n)
{
    // At least one record remains even when the family is missing and voiceCount gives 0.
    n = std::clamp(n, 1, maximumVoices);
    // Records cut off are dropped; records added start from zeros.
    for (int i = std::min(n, recordCount); i < maximumVoices; ++i)
        for (int setting = 0; setting < 3; ++setting)
        {
            // Growing from 2 to 4 records clears indices 2 and 3, and so does shrinking from 4 to
            // 2. The null pointer keeps parameterChanged from matching a parameter of a member
            // that is gone.
            voiceField(voices, i, setting).store(0.0f, std::memory_order_relaxed);
            voiceParameters[static_cast<std::size_t>(i)][static_cast<std::size_t>(setting)].store(
                nullptr, std::memory_order_release);
        }
    recordCount = n;
}

void MultiPitchProcessor::bindVoiceParameters()
{
    resizeVoiceSettings(std::clamp(voiceCount(), 1, maximumVoices));
    const auto* family = findPinFamily("voices");
    for (int i = 0; i < recordCount; ++i)
    {
        // A record without a member, such as the single record kept when there is no family, gets
        // null pointers below and thereby keeps its stored values.
        const GraphCore::PinFamilyMember* member =
            family != nullptr && i < static_cast<int>(family->members.size()) ? &family->members[static_cast<std::size_t>(i)]
                                                                              : nullptr;
        for (int setting = 0; setting < 3; ++setting)
        {
            GraphCore::Parameter* parameter = nullptr;
            if (member != nullptr)
                if (const auto it = member->parameters.find(voiceParameterKeys[setting]); it != member->parameters.end())
                    parameter = parameters.find(it->second);
            voiceParameters[static_cast<std::size_t>(i)][static_cast<std::size_t>(setting)].store(
                parameter, std::memory_order_release);
        }
    }
}

// Binds first, so that the values come from the family's present members. A missing parameter
// leaves its stored value alone. The voices do not get the shared values here; the caller follows
// up with applySettings.
void MultiPitchProcessor::reloadValues()
{
    bindVoiceParameters();
    if (minPitchParameter != nullptr)
        minPitch.store(minPitchRange.clamp(minPitchParameter->value), std::memory_order_relaxed);
    if (gateLevelParameter != nullptr)
        gateLevel.store(gateLevelRange.clamp(gateLevelParameter->value), std::memory_order_relaxed);
    if (crossfadeParameter != nullptr)
        crossfadeMs.store(crossfadeRange.clamp(crossfadeParameter->value), std::memory_order_relaxed);
    for (int i = 0; i < recordCount; ++i)
        for (int setting = 0; setting < 3; ++setting)
            if (const auto* parameter =
                    voiceParameters[static_cast<std::size_t>(i)][static_cast<std::size_t>(setting)].load(
                        std::memory_order_acquire))
                voiceField(voices, i, setting).store(voiceRanges[setting].clamp(parameter->value),
                                                     std::memory_order_relaxed);
}

// The opposite direction of reloadValues: here the stored values win over what the parameters
// hold. It relies on the pointers being bound already and skips those that are null.
void MultiPitchProcessor::pushValuesToParameters()
{
    for (auto [parameter, value] : { std::pair { minPitchParameter, &minPitch }, std::pair { gateLevelParameter, &gateLevel },
                                     std::pair { crossfadeParameter, &crossfadeMs } })
        if (parameter != nullptr)
            parameter->setFloatValue(value->load(std::memory_order_relaxed));
    for (int i = 0; i < recordCount; ++i)
        for (int setting = 0; setting < 3; ++setting)
            if (auto* parameter = voiceParameters[static_cast<std::size_t>(i)][static_cast<std::size_t>(setting)].load(
                    std::memory_order_acquire))
                parameter->setFloatValue(voiceField(voices, i, setting).load(std::memory_order_relaxed));
}

void MultiPitchProcessor::applySettings() noexcept
{
    const float sharedMinPitch = minPitchRange.clamp(minPitch.load(std::memory_order_relaxed));
    const float sharedGate = gateLevelRange.clamp(gateLevel.load(std::memory_order_relaxed));
    const float sharedCrossfade = crossfadeRange.clamp(crossfadeMs.load(std::memory_order_relaxed));
    // Goes over all four voices, not just the playing ones, so that a voice joining later already
    // has the shared values. The per-voice values need no copying, as voiceField stores them in
    // these same settings.
    for (int i = 0; i < maximumVoices; ++i)
    {
        auto& s = voices.settingsFor(i);
        s.minPitch.store(sharedMinPitch, std::memory_order_relaxed);
        s.gateLevel.store(sharedGate, std::memory_order_relaxed);
        s.crossfadeMs.store(sharedCrossfade, std::memory_order_relaxed);
    }
    voices.settingsChanged();
}

// Recognises the parameter by its address and clamps the value to that setting's range before
// storing it. A parameter that belongs to none of the settings leaves the voices untouched.
void MultiPitchProcessor::parameterChanged(GraphCore::Parameter* parameter, int)
{
    if (parameter == nullptr)
        return;
    const float v = parameter->value;
    if (parameter == minPitchParameter)
        minPitch.store(minPitchRange.clamp(v), std::memory_order_relaxed);
    else if (parameter == gateLevelParameter)
        gateLevel.store(gateLevelRange.clamp(v), std::memory_order_relaxed);
    else if (parameter == crossfadeParameter)
        crossfadeMs.store(crossfadeRange.clamp(v), std::memory_order_relaxed);
    else
    {
        bool found = false;
        // Searches all four slots instead of recordCount, which is a plain int of the message
        // thread. Unused slots hold null and cannot match, since a null parameter was turned away
        // above.
        for (int i = 0; i < maximumVoices && ! found; ++i)
            for (int setting = 0; setting < 3 && ! found; ++setting)
                if (voiceParameters[static_cast<std::size_t>(i)][static_cast<std::size_t>(setting)].load(
                        std::memory_order_acquire)
                    == parameter)
                {
                    voiceField(voices, i, setting).store(voiceRanges[setting].clamp(v), std::memory_order_relaxed);
                    found = true;
                }
        if (! found)
            return;
    }
    applySettings();
}

// Here the parameters win over the stored values, the reverse of build: records are rebound and
// refilled from the members that now exist, and then the count is published.
void MultiPitchProcessor::onPinFamilyResized(const std::string& familyName)
{
    if (familyName != "voices" || building)
        return;
    reloadValues();
    bindVoiceParameters();
    applySettings();
    activeVoices.store(voiceCount(), std::memory_order_relaxed);
    if (onPinLayoutChanged)
        onPinLayoutChanged();
}

void MultiPitchProcessor::bindAudioIo(const GraphCore::PinIdLists& audioPins)
{
    NodeProcessor::bindAudioIo(audioPins);
    // Every new chain starts the voices over, at the graph's current rate.
    voices.prepareMemory(graph);
}

void MultiPitchProcessor::bindControlIo(const GraphCore::PinIdLists& controlPins)
{
    NodeProcessor::bindControlIo(controlPins);
    // Memory is requested only when the voices have none, so binding control pins does not restart
    // voices that bindAudioIo has already prepared.
    if (! voices.hasMemory())
        voices.prepareMemory(graph);
}

void MultiPitchProcessor::reset()
{
    NodeProcessor::reset();
    voices.reset();
}

void MultiPitchProcessor::resetDsp(const GraphCore::GraphEngineValues*) { voices.resetDsp(graph); }

void MultiPitchProcessor::processSample()
{
    voices.beginSample();
    // A NaN or infinity would stay in the trackers and the read positions for good: it counts as 0.
    const float x = AudioMath::finiteOrZero(AudioMath::audioInput(*this, 0));
    // Loaded once, so that a change of the count from another thread takes effect between samples
    // and not halfway through the loop.
    const int count = activeVoices.load(std::memory_order_relaxed);
    const auto outputs = static_cast<int>(audioOutputs.size());
    const auto modulations = static_cast<int>(controlInputs.size());
    for (int i = 0; i < maximumVoices; ++i)
    {
        // Outputs beyond the count are written with 0 rather than left alone. With a count of 2
        // and four outputs, the last two receive silence.
        float y = 0.0f;
        if (i < count)
        {
            auto& voice = voices.voice(i);
            const float m = i < modulations ? AudioMath::finiteOrZero(controlInputs[static_cast<std::size_t>(i)]) : 0.0f;
            // A voice without memory passes the input through unshifted. A voice runs even if it
            // has no output to write to, which keeps its state moving.
            y = voice.isPrepared() ? voice.process(x, m) : x;
        }
        if (i < outputs)
            audioOutputs[static_cast<std::size_t>(i)] = y;
    }
}

// The copy gets its values and record count before it is initialised, and only then its pins, so
// build can create the right number of members from them.
std::shared_ptr<GraphCore::NodeProcessor> MultiPitchProcessor::clone() const
{
    auto copy = std::static_pointer_cast<MultiPitchProcessor>(makeMultiPitchProcessor(graph));
    // Copied before the copy builds: it makes as many members as there are records, from these values.
    copy->minPitch.store(minPitch.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->gateLevel.store(gateLevel.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->crossfadeMs.store(crossfadeMs.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->voices.copySettings(voices);
    copy->recordCount = recordCount;
    copy->initialiseNode();

    // The stored values are in the parameters by now, so if this call triggers onPinFamilyResized,
    // it reads the same values back.
    copy->setPinFamilySize("voices", voiceCount());
    copy->pushValuesToParameters();
    copy->bindVoiceParameters();
    copy->applySettings();
    copy->muted = muted;
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    return copy;
}

std::shared_ptr<GraphCore::NodeProcessor> makeMultiPitchProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<MultiPitchProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
