/*
 * Connects a single pitch-shift voice to the node graph, with pins and parameters on one side and
 * a one-voice bank on the other. A parameter change is clamped, stored as an atomic in the bank
 * and then announced; the sample loop lets the bank take up new settings and rings before it asks
 * the voice for output. Binding makes the rings, so a node that has not been bound passes its
 * input through. The bank's stored settings, not the parameters, are what the voice plays from,
 * which is why cloning copies the bank's settings first.
 */
#include "PitchShiftProcessor.h"

#include "processors/basic/AudioMathSupport.h"

namespace Vostrelle::Quillmere::Processors
{

const std::string pitchShiftProcessorTypeId { "PitchShiftProcessor" };

PitchShiftProcessor::PitchShiftProcessor(GraphCore::Graph* owner) : NodeProcessor(owner) {}

std::string PitchShiftProcessor::getDisplayName() const { return "PitchShift"; }

std::string PitchShiftProcessor::getTypeName() const { return pitchShiftProcessorTypeId; }

void PitchShiftProcessor::declarePins()
{
    // The pin set of the modulated delay: audio in, modulation in, audio out.
    const auto inputs = ensureBuiltinInputGroup(GraphCore::PinKindAudio);
    // One pin of each kind, so `processSample` reads and writes slot 0 only.
    addInputPin(GraphCore::PinKindAudio, inputs);
    addInputPin(GraphCore::PinKindModulation, inputs);
    addOutputPin(GraphCore::PinKindAudio, ensureBuiltinOutputGroup(GraphCore::PinKindAudio));
}

void PitchShiftProcessor::declareParameters()
{
    addParameterSection("pitchshift", "Pitch Shift", false);
    // Declared with the module's own values, so a clone's parameters start where its source was.
    const auto& s = voices.settingsFor(0);
    const auto load = [](const std::atomic<float>& field) { return field.load(std::memory_order_relaxed); };
    // The returned pointers are kept because `applyParameter` recognises a parameter by its
    // address, not by its id.
    minPitchParameter = addFloatParameter("minpitch", "Min Pitch", minPitchRange.minimum, minPitchRange.maximum, "",
                                          load(s.minPitch));
    gateLevelParameter = addFloatParameter("gatelevel", "Gate Level", gateLevelRange.minimum, gateLevelRange.maximum,
                                           "dB", load(s.gateLevel));
    crossfadeParameter = addFloatParameter("crossfadetime", "XFade Time", crossfadeRange.minimum,
                                           crossfadeRange.maximum, "ms", load(s.crossfadeMs));
    shiftParameter = addFloatParameter("shift", "Shift", shiftRange.minimum, shiftRange.maximum, "cents",
                                       load(s.shiftCents));
    modAmountParameter = addFloatParameter("modamt", "Mod Amount", modAmountRange.minimum, modAmountRange.maximum,
                                           "cents", load(s.modAmountCents));
    delayParameter = addFloatParameter("delayamt", "Delay Amount", delayRange.minimum, delayRange.maximum, "ms",
                                       load(s.delayMs));
}

bool PitchShiftProcessor::applyParameter(const GraphCore::Parameter* parameter) noexcept
{
    // Needed for `refreshFromParameters` too, whose six pointers are null until the parameters are
    // declared.
    if (parameter == nullptr)
        return false;
    auto& s = voices.settingsFor(0);
    // Clamping happens before the store, so the voice gets values within range: a shift of 6000 is
    // stored as 4800, and a NaN as the default 0.
    const float v = parameter->value;
    if (parameter == minPitchParameter)
        s.minPitch.store(minPitchRange.clamp(v), std::memory_order_relaxed);
    else if (parameter == gateLevelParameter)
        s.gateLevel.store(gateLevelRange.clamp(v), std::memory_order_relaxed);
    else if (parameter == crossfadeParameter)
        s.crossfadeMs.store(crossfadeRange.clamp(v), std::memory_order_relaxed);
    else if (parameter == shiftParameter)
        s.shiftCents.store(shiftRange.clamp(v), std::memory_order_relaxed);
    else if (parameter == modAmountParameter)
        s.modAmountCents.store(modAmountRange.clamp(v), std::memory_order_relaxed);
    else if (parameter == delayParameter)
        s.delayMs.store(delayRange.clamp(v), std::memory_order_relaxed);
    else
        return false;
    return true;
}

void PitchShiftProcessor::parameterChanged(GraphCore::Parameter* parameter, int)
{
    // Store first, announce second: the release increment makes the new value visible to the audio
    // thread once it sees the new revision.
    if (applyParameter(parameter))
        voices.settingsChanged();
}

void PitchShiftProcessor::refreshFromParameters()
{
    for (const auto* parameter : { minPitchParameter, gateLevelParameter, crossfadeParameter, shiftParameter,
                                   modAmountParameter, delayParameter })
        applyParameter(parameter);
    // One announcement after all six stores, rather than one for each.
    voices.settingsChanged();
}

void PitchShiftProcessor::bindAudioIo(const GraphCore::PinIdLists& audioPins)
{
    NodeProcessor::bindAudioIo(audioPins);
    // Every new chain starts the voice over, at the graph's current rate.
    voices.prepareMemory(graph);
}

void PitchShiftProcessor::bindControlIo(const GraphCore::PinIdLists& controlPins)
{
    NodeProcessor::bindControlIo(controlPins);
    // Rings that already exist are kept, so rebinding the controls alone does not start the voice
    // over.
    if (! voices.hasMemory())
        voices.prepareMemory(graph);
}

void PitchShiftProcessor::reset()
{
    NodeProcessor::reset();
    // Clears the rings and read position but leaves the pitch tracker's state; `resetDsp` prepares
    // the voice afresh and restarts the tracker as well.
    voices.reset();
}

// The rate may have changed: rings long enough for it are reused, otherwise the voice is
// unprepared and the input passes through until the next audio binding.
void PitchShiftProcessor::resetDsp(const GraphCore::GraphEngineValues*) { voices.resetDsp(graph); }

void PitchShiftProcessor::processSample()
{
    // Comes before the prepared check, so rings published since the last sample already serve this
    // one.
    voices.beginSample();
    // Unbound slots (a module the chain has not bound) are neither read nor written.
    if (audioOutputs.empty())
        return;
    // A NaN or infinity would stay in the tracker and the read position for good: it counts as 0.
    const float x = AudioMath::finiteOrZero(AudioMath::audioInput(*this, 0));
    auto& voice = voices.voice(0);
    if (! voice.isPrepared())
    {
        // The input leaves at full level here, without the voice's 0.92 gain.
        audioOutputs[0] = x;
        return;
    }
    // With no modulation bound, 0 leaves the pitch at the shift setting. With a modulation amount
    // of 1200 cents, an input of 0.5 moves it by 600.
    const float m = controlInputs.empty() ? 0.0f : AudioMath::finiteOrZero(controlInputs[0]);
    audioOutputs[0] = voice.process(x, m);
}

std::shared_ptr<GraphCore::NodeProcessor> PitchShiftProcessor::clone() const
{
    auto copy = std::static_pointer_cast<PitchShiftProcessor>(makePitchShiftProcessor(graph));
    // Copied before the copy builds, so its parameters are declared with these values as defaults.
    copy->voices.copySettings(voices);
    // The copy has settings but no rings or playing state of its source; its own binding makes its
    // rings.
    copy->initialiseNode();
    return copy;
}

std::shared_ptr<GraphCore::NodeProcessor> makePitchShiftProcessor(GraphCore::Graph* graph)
{
    // Returned before `initialiseNode` has run, which is what lets `clone` slip the settings in
    // first.
    return std::make_shared<PitchShiftProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
