// Factory patches built around the diffusors: a plate, a smearing echo and a dispersion zap.

#include "FactoryBlocks.h"
#include "FactoryLibrary.h"

namespace Vostrelle::Quillmere::Presets::Factory
{
namespace
{
void setSections(PatchBuilder& b, Module& diffusor, std::initializer_list<std::pair<float, float>> sections)
{
    b.resize(diffusor, "delays", static_cast<int>(sections.size()));
    int index = 1;
    for (const auto& [delayMs, gain] : sections)
    {
        const auto member = std::to_string(index++);
        b.set(diffusor, "delays[" + member + "].delayamt", delayMs);
        b.set(diffusor, "delays[" + member + "].g", gain);
    }
}
} // namespace

// A bright plate: four allpass sections smear the input into a dense burst before a short, bright network,
// so the reverb starts thick at once, as a plate does.
void buildDiffusePlate(PatchBuilder& b)
{
    auto diffusors = addPair(b, "DiffusorProcessor", "Diffusion", 2, { { "diffusion", 0.8f }, { "size", 0.7f } });
    setSections(b, *diffusors.left, { { 4.7f, 0.72f }, { 3.6f, 0.72f }, { 12.7f, 0.63f }, { 9.3f, 0.63f } });
    setSections(b, *diffusors.right, { { 5.3f, 0.72f }, { 3.1f, 0.72f }, { 11.9f, 0.63f }, { 10.1f, 0.63f } });
    chainPairsFromInputs(b, { diffusors });
    auto& plate = addReverb(b, "Plate", 3, 0, 16, 11, 47,
                            { { "decay", 2.4f }, { "roomsize", 1 }, { "predelay", 8 }, { "highfreq", 9000 },
                              { "highatten", -0.5f }, { "lowfreq", 200 }, { "lowatten", -1 } });
    b.connect(*diffusors.left, "out", plate, "in1");
    b.connect(*diffusors.right, "out", plate, "in2");
    auto wet = addPair(b, "GainProcessor", "WetLevel", 4, { { "gain", 9 } });
    b.connect(plate, "out1", *wet.left, "in");
    b.connect(plate, "out2", *wet.right, "in");
    auto& mix = dryWet(b, *wet.left, *wet.right, 30, 6);
    auto& decay = b.knob("Decay", 0.5f, 6, 2.4f, 0, 3, { { &plate, "decay" } });
    auto& density = percentOnPairs(b, "Density", 100, 80, 0, 4, { { diffusors, "diffusion" } });
    auto& tone = b.knob("Brightness", 2000, 16000, 9000, 0, 5, { { &plate, "highfreq" } });
    b.control(decay, "value", "Decay");
    b.control(density, "value", "Density");
    b.control(tone, "value", "Brightness");
    b.control(mix, "value", "Mix");
    b.describe("Diffuse Plate", "reverb", "A bright plate that starts dense at once: diffusion in front of a short network.",
               { "reverb", "plate", "bright", "vocal" });
}

// An echo that melts: a modulated diffuser in the feedback loop smears and chorusses each repeat a little
// more, until the echoes become a cloud.
void buildSmearEcho(PatchBuilder& b)
{
    auto delay = addPair(b, "DelayProcessor", "Echo", 2, { { "maxdelay", 2500 }, { "delayamt", 350 } });
    b.set(*delay.right, "delayamt", 470);
    auto smear = addPair(b, "ModDiffuserProcessor", "Smear", 3,
                         { { "diffusion", 0.65f }, { "size", 0.8f }, { "moddepth", 1.5f }, { "modrate", 12 } });
    for (const int side : { 0, 1 })
        setSections(b, smear[side], { { 7.1f, 0.6f }, { 11.3f, 0.6f }, { 17.9f, 0.55f }, { 23.7f, 0.55f } });
    auto tone = addPair(b, "HighCutProcessor", "Tone", 4, { { "freq", 6500 } });
    auto feedback = addPair(b, "ScaleProcessor", "Feedback", 5, { { "amp", 0.6f } });
    chainPairsFromInputs(b, { delay });
    for (const int side : { 0, 1 })
        b.chain({ &delay[side], &smear[side], &tone[side], &feedback[side], &delay[side] });
    auto& mix = dryWet(b, *tone.left, *tone.right, 40, 7);
    auto& time = knobOnPairs(b, "Time", 60, 1500, 350, 0, 3, { { delay, "delayamt" } });
    auto& amount = percentOnPairs(b, "Feedback", 90, 60, 0, 4, { { feedback, "amp" } });
    auto& smearing = percentOnPairs(b, "Smearing", 100, 65, 0, 5, { { smear, "diffusion" } });
    b.control(time, "value", "Time");
    b.control(amount, "value", "Feedback");
    b.control(smearing, "value", "Smear");
    b.control(mix, "value", "Mix");
    b.describe("Smear Echo", "delay", "Echoes that blur a little more on every repeat until they turn into a cloud.",
               { "delay", "diffusion", "ambient", "blur" });
}

// The laser zap: a long chain of allpass stages turns every attack into a falling chirp, its amount swept
// by a slow LFO.
void buildDisperserZap(PatchBuilder& b)
{
    auto chirp = addPair(b, "ModDisperserProcessor", "Chirp", 2,
                         { { "mode", 0 }, { "stages", 96 }, { "amount", 0.8f }, { "spread", 0.8f }, { "modamt", 0.15f } });
    chainPairsFromInputs(b, { chirp });
    auto& lfo = b.add("LfoProcessor", "Sweep", 1, 3, { { "freq", 0.3f } });
    b.connect(lfo, "out", *chirp.left, "mod");
    b.connect(lfo, "out", *chirp.right, "mod");
    auto& mix = dryWet(b, *chirp.left, *chirp.right, 70, 4);
    auto& amount = percentOnPairs(b, "Amount", 100, 80, 0, 4, { { chirp, "amount" } });
    auto& stages = knobOnPairs(b, "Stages", 8, 128, 96, 0, 5, { { chirp, "stages" } });
    b.set(stages, "step", 1);
    b.control(amount, "value", "Amount");
    b.control(stages, "value", "Stages");
    b.control(lfo, "freq", "Sweep");
    b.control(mix, "value", "Mix");
    b.describe("Disperser Zap", "experimental", "Every attack becomes a laser chirp: a long allpass chain smears the highs in time.",
               { "dispersion", "chirp", "laser", "allpass" });
}

} // namespace Vostrelle::Quillmere::Presets::Factory
