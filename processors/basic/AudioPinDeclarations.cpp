#include "AudioPinDeclarations.h"

namespace Vostrelle::Quillmere::Processors
{

using GraphCore::PinKindAudio;

void declareMonoAudioPins(GraphCore::NodeProcessor& module)
{
    declareAudioInputPin(module);
    declareAudioOutputPin(module);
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
