#include "ModuleRegistry.h"

#include "processors/basic/AddProcessor.h"
#include "processors/basic/AmpModProcessor.h"
#include "processors/basic/AudioInNodeProcessor.h"
#include "processors/basic/AudioOutNodeProcessor.h"
#include "processors/basic/AudioToControlProcessor.h"
#include "processors/basic/BitReducerProcessor.h"
#include "processors/basic/ClampProcessor.h"
#include "processors/basic/ClipProcessor.h"
#include "processors/basic/ConstantProcessor.h"
#include "processors/basic/ControlConstantProcessor.h"
#include "processors/basic/ControlToAudioProcessor.h"
#include "processors/basic/CrossfadeProcessor.h"
#include "processors/basic/DivideProcessor.h"
#include "processors/basic/DuckProcessor.h"
#include "processors/basic/EnvelopeFollowerProcessor.h"
#include "processors/basic/GainProcessor.h"
#include "processors/basic/InputSwitchProcessor.h"
#include "processors/basic/InvertProcessor.h"
#include "processors/basic/Lin2DbProcessor.h"
#include "processors/basic/LoopSamplerProcessor.h"
#include "processors/basic/MixProcessor.h"
#include "processors/basic/MixerProcessor.h"
#include "processors/basic/MultiplyProcessor.h"
#include "processors/basic/OutputSwitchProcessor.h"
#include "processors/basic/PassthroughProcessor.h"
#include "processors/basic/SampleRateReducerProcessor.h"
#include "processors/basic/ScaleProcessor.h"
#include "processors/basic/StereoMixerProcessor.h"
#include "processors/basic/SubmoduleAudioInputProcessor.h"
#include "processors/basic/SubmoduleAudioOutputProcessor.h"
#include "processors/basic/SubmoduleModulationInputProcessor.h"
#include "processors/basic/SubmoduleModulationOutputProcessor.h"
#include "processors/basic/SubmoduleParameterInputProcessor.h"
#include "processors/basic/SubmoduleParameterOutputProcessor.h"
#include "processors/basic/SubmoduleProcessor.h"
#include "processors/basic/SubtractProcessor.h"
#include "processors/basic/SurroundMixerProcessor.h"
#include "processors/control/AutomationProcessor.h"
#include "processors/control/KnobProcessor.h"
#include "processors/control/PercentKnobProcessor.h"
#include "processors/control/SwitchKnobProcessor.h"
#include "processors/filters/FilterProcessor.h"

#include <array>
#include <cstring>

namespace Vostrelle::GraphCore
{
namespace
{
namespace P = Vostrelle::Quillmere::Processors;

// Fixed at build time; the keys are unique, so the order decides nothing. A module class is listed only
// once it exists: a type without a class must stay unknown, so that a patch naming it reports it
// instead of getting an empty stand-in.
constexpr std::array registry {
    ProcessorRegistryEntry { &P::audioInNodeProcessorTypeId, &P::makeAudioInNodeProcessor },
    ProcessorRegistryEntry { &P::audioOutNodeProcessorTypeId, &P::makeAudioOutNodeProcessor },
    ProcessorRegistryEntry { &P::audioIn1NodeProcessorTypeId, &P::makeAudioInNodeProcessor },
    ProcessorRegistryEntry { &P::audioIn2NodeProcessorTypeId, &P::makeAudioIn2NodeProcessor },
    ProcessorRegistryEntry { &P::audioOut1NodeProcessorTypeId, &P::makeAudioOutNodeProcessor },
    ProcessorRegistryEntry { &P::audioOut2NodeProcessorTypeId, &P::makeAudioOut2NodeProcessor },
    ProcessorRegistryEntry { &P::passthroughProcessorTypeId, &P::makePassthroughProcessor },
    ProcessorRegistryEntry { &P::gainProcessorTypeId, &P::makeGainProcessor },
    ProcessorRegistryEntry { &P::ampModProcessorTypeId, &P::makeAmpModProcessor },
    ProcessorRegistryEntry { &P::loopSamplerProcessorTypeId, &P::makeLoopSamplerProcessor },
    ProcessorRegistryEntry { &P::envelopeFollowerProcessorTypeId, &P::makeEnvelopeFollowerProcessor },
    ProcessorRegistryEntry { &P::duckProcessorTypeId, &P::makeDuckProcessor },
    ProcessorRegistryEntry { &P::audioToControlProcessorTypeId, &P::makeAudioToControlProcessor },
    ProcessorRegistryEntry { &P::controlToAudioProcessorTypeId, &P::makeControlToAudioProcessor },
    ProcessorRegistryEntry { &P::mixProcessorTypeId, &P::makeMixProcessor },
    ProcessorRegistryEntry { &P::addProcessorTypeId, &P::makeAddProcessor },
    ProcessorRegistryEntry { &P::multiplyProcessorTypeId, &P::makeMultiplyProcessor },
    ProcessorRegistryEntry { &P::subtractProcessorTypeId, &P::makeSubtractProcessor },
    ProcessorRegistryEntry { &P::divideProcessorTypeId, &P::makeDivideProcessor },
    ProcessorRegistryEntry { &P::lin2DbProcessorTypeId, &P::makeLin2DbProcessor },
    ProcessorRegistryEntry { &P::clampProcessorTypeId, &P::makeClampProcessor },
    ProcessorRegistryEntry { &P::clipProcessorTypeId, &P::makeClipProcessor },
    ProcessorRegistryEntry { &P::bitReducerProcessorTypeId, &P::makeBitReducerProcessor },
    ProcessorRegistryEntry { &P::sampleRateReducerProcessorTypeId, &P::makeSampleRateReducerProcessor },
    ProcessorRegistryEntry { &P::scaleProcessorTypeId, &P::makeScaleProcessor },
    ProcessorRegistryEntry { &P::invertProcessorTypeId, &P::makeInvertProcessor },
    ProcessorRegistryEntry { &P::constantProcessorTypeId, &P::makeConstantProcessor },
    ProcessorRegistryEntry { &P::controlConstantProcessorTypeId, &P::makeControlConstantProcessor },
    ProcessorRegistryEntry { &P::mixerProcessorTypeId, &P::makeMixerProcessor },
    ProcessorRegistryEntry { &P::stereoMixerProcessorTypeId, &P::makeStereoMixerProcessor },
    ProcessorRegistryEntry { &P::surroundMixerProcessorTypeId, &P::makeSurroundMixerProcessor },
    ProcessorRegistryEntry { &P::inputSwitchProcessorTypeId, &P::makeInputSwitchProcessor },
    ProcessorRegistryEntry { &P::outputSwitchProcessorTypeId, &P::makeOutputSwitchProcessor },
    ProcessorRegistryEntry { &P::crossfadeProcessorTypeId, &P::makeCrossfadeProcessor },
    ProcessorRegistryEntry { &P::submoduleProcessorTypeId, &P::makeSubmoduleProcessor },
    ProcessorRegistryEntry { &P::submoduleAudioInputProcessorTypeId, &P::makeSubmoduleAudioInputProcessor },
    ProcessorRegistryEntry { &P::submoduleAudioOutputProcessorTypeId, &P::makeSubmoduleAudioOutputProcessor },
    ProcessorRegistryEntry { &P::submoduleModulationInputProcessorTypeId, &P::makeSubmoduleModulationInputProcessor },
    ProcessorRegistryEntry { &P::submoduleModulationOutputProcessorTypeId, &P::makeSubmoduleModulationOutputProcessor },
    ProcessorRegistryEntry { &P::submoduleParameterInputProcessorTypeId, &P::makeSubmoduleParameterInputProcessor },
    ProcessorRegistryEntry { &P::submoduleParameterOutputProcessorTypeId, &P::makeSubmoduleParameterOutputProcessor },
    ProcessorRegistryEntry { &P::automationProcessorTypeId, &P::makeAutomationProcessor },
    ProcessorRegistryEntry { &P::knobProcessorTypeId, &P::makeKnobProcessor },
    ProcessorRegistryEntry { &P::percentKnobProcessorTypeId, &P::makePercentKnobProcessor },
    ProcessorRegistryEntry { &P::switchKnobProcessorTypeId, &P::makeSwitchKnobProcessor },
    ProcessorRegistryEntry { &P::filterProcessorTypeId, &P::makeFilterProcessor },
};
} // namespace

const ProcessorRegistryEntry* findProcessorFactory(const std::string& typeId)
{
    for (const auto& entry : registry)
    {
        if (entry.typeId == nullptr)
            continue;
        const auto& key = *entry.typeId;
        if (key.size() == typeId.size() && std::memcmp(key.data(), typeId.data(), key.size()) == 0)
            return &entry;
    }
    return nullptr;
}

std::shared_ptr<NodeProcessor> createProcessorByType(Graph* graph, const std::string& typeId)
{
    // Initialising draws the module's uuids from its graph, so there is nothing to make one for.
    if (graph == nullptr)
        return {};
    const auto* entry = findProcessorFactory(typeId);
    if (entry == nullptr || entry->factory == nullptr)
        return {};
    auto module = entry->factory(graph);
    if (module != nullptr)
        module->initialiseNode();
    return module;
}

std::span<const ProcessorRegistryEntry> registeredProcessorTypes() noexcept { return registry; }

} // namespace Vostrelle::GraphCore
