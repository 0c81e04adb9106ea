/*
 * Pairs the address of each module type's id string with the function that makes such a module,
 * and hands those pairs to the graph model's registry. The pairs sit in a constant array that can
 * be installed as it is. When a higher layer brings types of its own, installModuleTable joins
 * both sets in a heap-allocated table and installs that instead. Joined tables are kept in a
 * static list guarded by a mutex, and a repeated call with the same extra types finds its earlier
 * table there. Because the array holds addresses of strings, the ids can be read through it only
 * once those strings have been constructed at program start.
 */
#include "ModuleTable.h"

#include "basic/AddProcessor.h"
#include "basic/AmpModProcessor.h"
#include "basic/AudioInNodeProcessor.h"
#include "basic/AudioOutNodeProcessor.h"
#include "basic/AudioToControlProcessor.h"
#include "basic/BitReducerProcessor.h"
#include "basic/ClampProcessor.h"
#include "basic/ClipProcessor.h"
#include "basic/ConstantProcessor.h"
#include "basic/ControlConstantProcessor.h"
#include "basic/ControlToAudioProcessor.h"
#include "basic/CrossfadeProcessor.h"
#include "basic/DivideProcessor.h"
#include "basic/DuckProcessor.h"
#include "basic/EnvelopeFollowerProcessor.h"
#include "basic/GainProcessor.h"
#include "basic/InputSwitchProcessor.h"
#include "basic/InvertProcessor.h"
#include "basic/Lin2DbProcessor.h"
#include "basic/LoopSamplerProcessor.h"
#include "basic/MixProcessor.h"
#include "basic/MixerProcessor.h"
#include "basic/MultiplyProcessor.h"
#include "basic/OutputSwitchProcessor.h"
#include "basic/PassthroughProcessor.h"
#include "basic/SampleRateReducerProcessor.h"
#include "basic/ScaleProcessor.h"
#include "basic/StereoMixerProcessor.h"
#include "basic/SubmoduleAudioInputProcessor.h"
#include "basic/SubmoduleAudioOutputProcessor.h"
#include "basic/SubmoduleModulationInputProcessor.h"
#include "basic/SubmoduleModulationOutputProcessor.h"
#include "basic/SubmoduleParameterInputProcessor.h"
#include "basic/SubmoduleParameterOutputProcessor.h"
#include "basic/SubmoduleProcessor.h"
#include "basic/SubtractProcessor.h"
#include "basic/SurroundMixerProcessor.h"
#include "control/AutomationProcessor.h"
#include "control/BinaryControlMathProcessor.h"
#include "control/ControlLin2DbProcessor.h"
#include "control/ControlSelectProcessor.h"
#include "control/ControlSwitchProcessor.h"
#include "control/ControlTableProcessor.h"
#include "control/CurveControlProcessor.h"
#include "control/KnobProcessor.h"
#include "control/MacroKnobProcessor.h"
#include "control/MultiOutputRangeMapper.h"
#include "control/MultiOutputScaler.h"
#include "control/PercentKnobProcessor.h"
#include "control/RandomParameterGeneratorProcessor.h"
#include "control/SwitchKnobProcessor.h"
#include "control/TempoSelectorProcessor.h"
#include "control/TempoTriggerProcessor.h"
#include "control/TextSelectorProcessor.h"
#include "control/TimeInfoProcessor.h"
#include "delays/DelayNetProcessor.h"
#include "delays/DelayProcessor.h"
#include "delays/MicroDelayProcessor.h"
#include "delays/ModDelayProcessor.h"
#include "delays/MultiTapsProcessor.h"
#include "delays/ReverseDelayProcessor.h"
#include "delays/ReverseShiftProcessor.h"
#include "filters/EqualizerProcessor.h"
#include "filters/FIRProcessor.h"
#include "filters/FilterProcessor.h"
#include "filters/HighCutProcessor.h"
#include "filters/IIRProcessor.h"
#include "filters/LadderFilterProcessor.h"
#include "filters/SK20FilterProcessor.h"
#include "filters/ToneProcessor.h"
#include "modulation/LfoProcessor.h"
#include "modulation/MultiLfoProcessor.h"
#include "modulation/OscillatorProcessor.h"
#include "modulation/SynchronizedLfoProcessor.h"
#include "diffusion/DiffusorProcessor.h"
#include "diffusion/ModDiffuserProcessor.h"
#include "diffusion/ModDisperserProcessor.h"
#include "phase/AllpassProcessor.h"
#include "phase/DeepPhaseShiftProcessor.h"
#include "phase/PhaseShiftProcessor.h"
#include "pitch/FrequencyShiftChorusProcessor.h"
#include "pitch/FrequencyShifterProcessor.h"
#include "pitch/MultiPitchProcessor.h"
#include "pitch/PitchShiftProcessor.h"
#include "pitch/StereoFrequencyShiftChorusProcessor.h"
#include "reverb/ReverbProcessor.h"

#include <algorithm>
#include <memory>
#include <mutex>
#include <vector>

namespace Vostrelle::Quillmere::Processors
{
namespace
{
using GraphCore::ProcessorRegistryEntry;

// Every module type of this build, one line each, grouped by family. A type is listed only once its class
// exists: a type without a class must stay unknown, so that a patch naming it reports it instead of getting
// an empty stand-in. The keys are unique, so the order decides nothing.
constexpr ProcessorRegistryEntry moduleTableEntries[] {
    // Host audio channels and the channel aliases older patches use
    { &audioInNodeProcessorTypeId, &makeAudioInNodeProcessor },
    { &audioOutNodeProcessorTypeId, &makeAudioOutNodeProcessor },
    { &audioIn1NodeProcessorTypeId, &makeAudioInNodeProcessor },
    { &audioIn2NodeProcessorTypeId, &makeAudioIn2NodeProcessor },
    { &audioOut1NodeProcessorTypeId, &makeAudioOutNodeProcessor },
    { &audioOut2NodeProcessorTypeId, &makeAudioOut2NodeProcessor },

    // Basic audio modules
    { &passthroughProcessorTypeId, &makePassthroughProcessor },
    { &gainProcessorTypeId, &makeGainProcessor },
    { &ampModProcessorTypeId, &makeAmpModProcessor },
    { &loopSamplerProcessorTypeId, &makeLoopSamplerProcessor },
    { &envelopeFollowerProcessorTypeId, &makeEnvelopeFollowerProcessor },
    { &duckProcessorTypeId, &makeDuckProcessor },
    { &audioToControlProcessorTypeId, &makeAudioToControlProcessor },
    { &controlToAudioProcessorTypeId, &makeControlToAudioProcessor },
    { &mixProcessorTypeId, &makeMixProcessor },
    { &addProcessorTypeId, &makeAddProcessor },
    { &multiplyProcessorTypeId, &makeMultiplyProcessor },
    { &subtractProcessorTypeId, &makeSubtractProcessor },
    { &divideProcessorTypeId, &makeDivideProcessor },
    { &lin2DbProcessorTypeId, &makeLin2DbProcessor },
    { &clampProcessorTypeId, &makeClampProcessor },
    { &clipProcessorTypeId, &makeClipProcessor },
    { &bitReducerProcessorTypeId, &makeBitReducerProcessor },
    { &sampleRateReducerProcessorTypeId, &makeSampleRateReducerProcessor },
    { &scaleProcessorTypeId, &makeScaleProcessor },
    { &invertProcessorTypeId, &makeInvertProcessor },
    { &constantProcessorTypeId, &makeConstantProcessor },
    { &controlConstantProcessorTypeId, &makeControlConstantProcessor },

    // Mixers and switches
    { &mixerProcessorTypeId, &makeMixerProcessor },
    { &stereoMixerProcessorTypeId, &makeStereoMixerProcessor },
    { &surroundMixerProcessorTypeId, &makeSurroundMixerProcessor },
    { &inputSwitchProcessorTypeId, &makeInputSwitchProcessor },
    { &outputSwitchProcessorTypeId, &makeOutputSwitchProcessor },
    { &crossfadeProcessorTypeId, &makeCrossfadeProcessor },

    // Submodules and their ports
    { &submoduleProcessorTypeId, &makeSubmoduleProcessor },
    { &submoduleAudioInputProcessorTypeId, &makeSubmoduleAudioInputProcessor },
    { &submoduleAudioOutputProcessorTypeId, &makeSubmoduleAudioOutputProcessor },
    { &submoduleModulationInputProcessorTypeId, &makeSubmoduleModulationInputProcessor },
    { &submoduleModulationOutputProcessorTypeId, &makeSubmoduleModulationOutputProcessor },
    { &submoduleParameterInputProcessorTypeId, &makeSubmoduleParameterInputProcessor },
    { &submoduleParameterOutputProcessorTypeId, &makeSubmoduleParameterOutputProcessor },

    // Control sources
    { &automationProcessorTypeId, &makeAutomationProcessor },
    { &knobProcessorTypeId, &makeKnobProcessor },
    { &percentKnobProcessorTypeId, &makePercentKnobProcessor },
    { &switchKnobProcessorTypeId, &makeSwitchKnobProcessor },

    // Control math
    { &binaryControlMathProcessorTypeId, &makeBinaryControlMathProcessor },
    { &controlLin2DbProcessorTypeId, &makeControlLin2DbProcessor },
    { &controlSwitchProcessorTypeId, &makeControlSwitchProcessor },
    { &controlSelectProcessorTypeId, &makeControlSelectProcessor },
    { &multiOutputScalerTypeId, &makeMultiOutputScaler },
    { &multiOutputRangeMapperTypeId, &makeMultiOutputRangeMapper },

    // Front-panel selectors and the random parameter generator
    { &textSelectorProcessorTypeId, &makeTextSelectorProcessor },
    { &tempoSelectorProcessorTypeId, &makeTempoSelectorProcessor },
    { &randomParameterGeneratorProcessorTypeId, &makeRandomParameterGeneratorProcessor },

    // Oscillators and LFOs
    { &oscillatorProcessorTypeId, &makeOscillatorProcessor },
    { &lfoProcessorTypeId, &makeLfoProcessor },
    { &synchronizedLfoProcessorTypeId, &makeSynchronizedLfoProcessor },
    { &multiLfoProcessorTypeId, &makeMultiLfoProcessor },

    // Curves, tables, host transport and the macro knob
    { &curveControlProcessorTypeId, &makeCurveControlProcessor },
    { &controlTableProcessorTypeId, &makeControlTableProcessor },
    { &timeInfoProcessorTypeId, &makeTimeInfoProcessor },
    { &tempoTriggerProcessorTypeId, &makeTempoTriggerProcessor },
    { &macroKnobProcessorTypeId, &makeMacroKnobProcessor },

    // Filters
    { &filterProcessorTypeId, &makeFilterProcessor },
    { &toneProcessorTypeId, &makeToneProcessor },
    { &ladderFilterProcessorTypeId, &makeLadderFilterProcessor },
    { &equalizerProcessorTypeId, &makeEqualizerProcessor },
    { &iirProcessorTypeId, &makeIIRProcessor },
    { &firProcessorTypeId, &makeFIRProcessor },
    { &sk20FilterProcessorTypeId, &makeSK20FilterProcessor },
    { &highCutProcessorTypeId, &makeHighCutProcessor },

    // Allpass stages and phase shifters
    { &allpassProcessorTypeId, &makeAllpassProcessor },
    { &phaseShiftProcessorTypeId, &makePhaseShiftProcessor },
    { &deepPhaseShiftProcessorTypeId, &makeDeepPhaseShiftProcessor },

    // Diffusors: allpass sections in series, fixed or wandering, and the disperser's allpass chain
    { &diffusorProcessorTypeId, &makeDiffusorProcessor },
    { &modDiffuserProcessorTypeId, &makeModDiffuserProcessor },
    { &modDisperserProcessorTypeId, &makeModDisperserProcessor },

    // Pitch and frequency shifters
    { &pitchShiftProcessorTypeId, &makePitchShiftProcessor },
    { &multiPitchProcessorTypeId, &makeMultiPitchProcessor },
    { &frequencyShifterProcessorTypeId, &makeFrequencyShifterProcessor },
    { &frequencyShiftChorusProcessorTypeId, &makeFrequencyShiftChorusProcessor },
    { &stereoFrequencyShiftChorusProcessorTypeId, &makeStereoFrequencyShiftChorusProcessor },

    // Delays and the delay network that joins them
    { &delayProcessorTypeId, &makeDelayProcessor },
    { &modDelayProcessorTypeId, &makeModDelayProcessor },
    { &microDelayProcessorTypeId, &makeMicroDelayProcessor },
    { &reverseDelayProcessorTypeId, &makeReverseDelayProcessor },
    { &reverseShiftProcessorTypeId, &makeReverseShiftProcessor },
    { &multiTapsProcessorTypeId, &makeMultiTapsProcessor },
    { &delayNetProcessorTypeId, &makeDelayNetProcessor },

    // Reverbs
    { &reverbProcessorTypeId, &makeReverbProcessor },
};
} // namespace

// Gives a view of this build's own array only: types passed to installModuleTable do not show up
// here, even after they were installed. The array has static storage, so the view stays valid
// however long a caller keeps it, and nothing is copied or allocated.
std::span<const GraphCore::ProcessorRegistryEntry> moduleTable() noexcept { return moduleTableEntries; }

// Ends in one of three ways: the constant array is installed directly, a table joined by an
// earlier call is installed again, or a new joined table is built, installed and remembered. The
// span is only read during the call and its entries are copied, so the caller may drop its own
// array afterwards. What the entries point to, the id strings and the factories, must live on,
// since the copies hold the same addresses.
void installModuleTable(std::span<const GraphCore::ProcessorRegistryEntry> typesFromAbove)
{
    // This is also the path of the default argument. It is taken before the static list and its
    // mutex are reached, so a program without higher layers allocates no table and takes no lock
    // here. It also puts the plain table back if a joined one was installed before.
    if (typesFromAbove.empty())
    {
        // The array already lives as long as the process, so it needs no entry in the list of
        // joined tables.
        GraphCore::installProcessorTable(moduleTableEntries);
        return;
    }

    // A joined table must outlive every look-up, also one racing a later install: each one made is kept
    // for the life of the process (there is one per set of layers installed, so a handful at most).
    static std::mutex joinedTablesLock;
    // Each table sits behind its own unique_ptr because the outer vector may reallocate when it
    // grows. Growth then moves only the pointers, while the entries of a table that is already
    // installed keep their address. With the tables stored by value in one block, that guarantee
    // would rest on how the vector moves its elements.
    static std::vector<std::unique_ptr<std::vector<GraphCore::ProcessorRegistryEntry>>> joinedTables;
    // Held until the function returns, so that search, build, install and append count as one
    // step. Without it, two threads bringing the same types could both miss in the search and each
    // add a table, and one could walk the list while the other makes it grow.
    std::lock_guard lock(joinedTablesLock);
    // Looks for a table that ends in the same extra entries. The own entries in front come from
    // one constant array and need no comparison. The size test must come first: std::equal gets no
    // end for the joined table and would otherwise read past it. With 90 own entries and 2 extra
    // ones, for example, only tables of 92 entries are compared, at positions 90 and 91. Entries
    // match by id address and factory, in order, so the same types in another order count as a new
    // set.
    for (const auto& joined : joinedTables)
        if (joined->size() == std::size(moduleTableEntries) + typesFromAbove.size()
            && std::equal(typesFromAbove.begin(), typesFromAbove.end(), joined->begin() + std::ssize(moduleTableEntries),
                          [](const auto& a, const auto& b) { return a.typeId == b.typeId && a.factory == b.factory; }))
        {
            // Installing again is needed even though the table exists: another call may have put a
            // different table in place since. The list stays as it is, so switching back and forth
            // between two sets of types does not make it grow.
            GraphCore::installProcessorTable(*joined);
            return;
        }
    // Starts as a copy of the own entries. The search above relies on this order, as it expects
    // the extra entries to begin right after the last own one.
    auto joined = std::make_unique<std::vector<GraphCore::ProcessorRegistryEntry>>(std::begin(moduleTableEntries),
                                                                                   std::end(moduleTableEntries));
    // The extra entries are taken over as they come, in the caller's order and with no check for
    // an id that is already present. Keeping the ids distinct across the layers is therefore up to
    // whoever supplies them.
    joined->insert(joined->end(), typesFromAbove.begin(), typesFromAbove.end());
    GraphCore::installProcessorTable(*joined);
    // Hands ownership to the list, which is what keeps the table alive after the local pointer
    // goes. Only the pointer moves, so the entries just installed stay where they are. Nothing
    // here ever removes a table from the list, and a later call with the same types will find this
    // one.
    joinedTables.push_back(std::move(joined));
}

} // namespace Vostrelle::Quillmere::Processors
