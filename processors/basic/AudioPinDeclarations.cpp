/*
 * Builds the modules' pin sets from two single-pin helpers, so the order of the calls here fixes
 * the order of the pins.
 */
#include "AudioPinDeclarations.h"

namespace Vostrelle::Quillmere::Processors
{

using GraphCore::PinKindAudio;

void declareMonoAudioPins(GraphCore::NodeProcessor& module)
{
    declareAudioInputPin(module);
    declareAudioOutputPin(module);
}

uuids::uuid declareModulatedMonoAudioPins(GraphCore::NodeProcessor& module)
{
    const auto inputs = module.ensureBuiltinInputGroup(PinKindAudio);
    module.addInputPin(PinKindAudio, inputs);
    // Added after the audio pin in the same group; its uuid is kept because the caller needs it
    // once the output has been declared.
    const auto modulation = module.addInputPin(GraphCore::PinKindModulation, inputs);
    declareAudioOutputPin(module);
    return modulation;
}

void declareAudioOutputPin(GraphCore::NodeProcessor& module)
{
    module.addOutputPin(PinKindAudio, module.ensureBuiltinOutputGroup(PinKindAudio));
}

void declareAudioInputPin(GraphCore::NodeProcessor& module)
{
    module.addInputPin(PinKindAudio, module.ensureBuiltinInputGroup(PinKindAudio));
}

} // namespace Vostrelle::Quillmere::Processors
