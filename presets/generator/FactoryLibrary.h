#pragma once

#include "FactoryPatchBuilder.h"

#include <vector>

namespace Vostrelle::Quillmere::Presets::Factory
{

// One file of the factory library, in the order of the factory preset list.
struct FactoryFileDefinition
{
    const char* fileName;  // the source file in presets/factory/, which names its resource
    const char* patchId;   // "vo.quillmere.factory." and a slug, or a version-4 uuid
    bool featured = false; // also offered under Welcome
    // Seconds after its input stops within which the patch falls below -90 dBFS.
    float tailSeconds = 2.0f;
    void (*build)(PatchBuilder&) = nullptr;
    bool submodule = false;
};

// Every factory file but the hand-kept init patch, in list order: the seven further featured patches, then
// the rest with the one submodule 28th.
std::vector<FactoryFileDefinition> factoryLibrary();

// The builders, defined in the file of their family.
void buildCircularDelay(PatchBuilder&);
void buildPitchDelaySpread(PatchBuilder&);
void buildShimmerHall(PatchBuilder&);
void buildFrequencyShiftChorus(PatchBuilder&);
void buildDuckedDelay(PatchBuilder&);
void buildLofiCrusher(PatchBuilder&);
void buildTempoTremolo(PatchBuilder&);
void buildDiffusePlate(PatchBuilder&);
void buildSmearEcho(PatchBuilder&);
void buildDisperserZap(PatchBuilder&);
void buildDarkHall(PatchBuilder&);
void buildSmallRoom(PatchBuilder&);
void buildTapeEcho(PatchBuilder&);
void buildPingPongDelay(PatchBuilder&);
void buildDottedEighthDelay(PatchBuilder&);
void buildClassicChorus(PatchBuilder&);
void buildJetFlanger(PatchBuilder&);
void buildFourStagePhaser(PatchBuilder&);
void buildDeepPhaser(PatchBuilder&);
void buildAutoPan(PatchBuilder&);
void buildOctaveDown(PatchBuilder&);
void buildHarmonizerFifths(PatchBuilder&);
void buildAutoWah(PatchBuilder&);
void buildLadderSweep(PatchBuilder&);
void buildTubeDrive(PatchBuilder&);
void buildFuzzBox(PatchBuilder&);
void buildHaasWidener(PatchBuilder&);
void buildTempoPump(PatchBuilder&);
void buildAutoSwell(PatchBuilder&);
void buildMonoCrusher(PatchBuilder&);
void buildSpringTank(PatchBuilder&);
void buildDubDelay(PatchBuilder&);
void buildMultiVoiceChorus(PatchBuilder&);
void buildFreqShifter(PatchBuilder&);
void buildReverseEcho(PatchBuilder&);
void buildMultitapRhythm(PatchBuilder&);
void buildSlapbackEcho(PatchBuilder&);
void buildTapeVibrato(PatchBuilder&);
void buildRingModulator(PatchBuilder&);
void buildDetuneDoubler(PatchBuilder&);
void buildTelephoneEq(PatchBuilder&);
void buildAirAndBody(PatchBuilder&);
void buildSk20Screamer(PatchBuilder&);
void buildSoftClipLimiter(PatchBuilder&);
void buildDuckingReverb(PatchBuilder&);
void buildAmRadio(PatchBuilder&);
void buildMidSideWidth(PatchBuilder&);
void buildEarlyReflections(PatchBuilder&);
void buildChorusDelayVerb(PatchBuilder&);
void buildAmpAndRoom(PatchBuilder&);
void buildCrushAndEcho(PatchBuilder&);
void buildFrozenCloud(PatchBuilder&);
void buildGranularHaze(PatchBuilder&);
void buildGhostChoir(PatchBuilder&);
void buildStutterLoop(PatchBuilder&);
void buildRandomPitchEchoes(PatchBuilder&);
void buildDelaynetCloud(PatchBuilder&);
void buildRumbleFilter(PatchBuilder&);
void buildParallelTemplate(PatchBuilder&);
void buildFeedbackLoopTemplate(PatchBuilder&);

} // namespace Vostrelle::Quillmere::Presets::Factory
