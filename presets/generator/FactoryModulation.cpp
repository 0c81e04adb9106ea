// Factory modulation effects: choruses, flangers, phasers, vibrato, panning and ring modulation.

#include "FactoryBlocks.h"
#include "FactoryLibrary.h"

namespace Vostrelle::Quillmere::Presets::Factory
{
namespace
{
// Two LFOs a quarter cycle apart (a synchronized master and slave), so the channels move in quadrature.
std::pair<Module*, Module*> quadratureLfos(PatchBuilder& b, float rateHz, int wave, float column)
{
    // Both LFOs get the rate and the wave themselves, so a knob that changes the rate has to reach
    // both, as the Rate knobs in the builders below do.
    auto& master = b.add("SynchronizedLfoProcessor", "LfoL", column, 3, { { "freq", rateHz }, { "wave", static_cast<float>(wave) } });
    // Only this LFO gets mode 1 and a phase: 90 of 360 degrees is the quarter cycle. The cable
    // from the master's sync output ties it to the first one.
    auto& slave = b.add("SynchronizedLfoProcessor", "LfoR", column, 4,
                        { { "freq", rateHz }, { "wave", static_cast<float>(wave) }, { "mode", 1 }, { "phase", 90 } });
    b.connect(master, "sync", slave, "mod");
    return { &master, &slave };
}
} // namespace

// A two-voice chorus: a modulated delay per channel, the two LFOs a quarter cycle apart.
void buildClassicChorus(PatchBuilder& b)
{
    auto voices = addPair(b, "ModDelayProcessor", "Voice", 2, { { "maxdelay", 60 }, { "delayamt", 12 }, { "modamt", 3 } });
    // The right voice sits at 14 against the left one's 12, so the two channels differ even with
    // Depth at zero.
    b.set(*voices.right, "delayamt", 14);
    chainPairsFromInputs(b, { voices });
    const auto [left, right] = quadratureLfos(b, 0.8f, 0, 1);
    b.connect(*left, "out", *voices.left, "mod");
    b.connect(*right, "out", *voices.right, "mod");
    auto& mix = dryWet(b, *voices.left, *voices.right, 50, 4);
    auto& rate = b.knob("Rate", 0.05f, 5, 0.8f, 0, 5, { { left, "freq" }, { right, "freq" } });
    auto& depth = knobOnPairs(b, "Depth", 0, 8, 3, 0, 6, { { voices, "modamt" } });
    b.control(rate, "value", "Rate");
    b.control(depth, "value", "Depth");
    b.control(mix, "value", "Mix");
    b.describe("Classic Chorus", "modulation", "A warm two-voice chorus, the voices moving in quadrature for width.",
               { "chorus", "stereo", "classic" });
}

// A jet flanger: a very short modulated delay with strong feedback, swept slowly.
void buildJetFlanger(PatchBuilder& b)
{
    auto comb = addPair(b, "ModDelayProcessor", "Comb", 2, { { "maxdelay", 30 }, { "delayamt", 2.5f }, { "modamt", 2 } });
    auto feedback = addPair(b, "ScaleProcessor", "Feedback", 3, { { "amp", 0.7f } });
    chainPairsFromInputs(b, { comb });
    // Each side becomes a loop: comb out to scaler in, scaler out back to comb in. The comb's
    // input pin therefore carries two cables, the one from the patch input and this one. At a gain
    // of 0.7 a signal going round fades as 0.7, 0.49, 0.34; at 1 it would not die away.
    for (const int side : { 0, 1 })
        b.chain({ &comb[side], &feedback[side], &comb[side] });
    const auto [left, right] = quadratureLfos(b, 0.12f, 1, 1);
    // Replaces the 90 degrees the helper has just set, so it has to come after that call. The
    // right sweep is now 30 degrees, a twelfth of a cycle, from the left.
    b.set(*right, "phase", 30);
    b.connect(*left, "out", *comb.left, "mod");
    b.connect(*right, "out", *comb.right, "mod");
    auto& mix = dryWet(b, *comb.left, *comb.right, 50, 5);
    auto& rate = b.knob("Rate", 0.02f, 2, 0.12f, 0, 5, { { left, "freq" }, { right, "freq" } });
    // The starting 70 stands for the scaler's 0.7, so the top of 90 is a gain of 0.9, which keeps
    // the loop below 1.
    auto& amount = percentOnPairs(b, "Feedback", 90, 70, 0, 6, { { feedback, "amp" } });
    b.control(rate, "value", "Rate");
    b.control(amount, "value", "Feedback");
    b.control(mix, "value", "Mix");
    b.describe("Jet Flanger", "modulation", "A slow, resonant flanger sweep: the jet-plane whoosh.",
               { "flanger", "sweep", "feedback" });
}

// A four-stage phaser: the phase shifter swept by an LFO and mixed with the dry signal, a little feedback
// around it for bite.
void buildFourStagePhaser(PatchBuilder& b)
{
    auto shift = addPair(b, "PhaseShiftProcessor", "Stages", 2, { { "poles", 4 }, { "depth", 1 } });
    auto regen = addPair(b, "ScaleProcessor", "Regen", 3, { { "amp", 0.35f } });
    chainPairsFromInputs(b, { shift });
    for (const int side : { 0, 1 })
        b.chain({ &shift[side], &regen[side], &shift[side] });
    const auto [left, right] = quadratureLfos(b, 0.4f, 0, 1);
    b.connect(*left, "out", *shift.left, "mod");
    b.connect(*right, "out", *shift.right, "mod");
    // An equal blend makes the notches.
    auto& mix = dryWet(b, *shift.left, *shift.right, 50, 5);
    auto& rate = b.knob("Rate", 0.02f, 6, 0.4f, 0, 5, { { left, "freq" }, { right, "freq" } });
    // The percentage drives the gain of the regen loop: 35 is the 0.35 set above, and the limit of
    // 80 gives 0.8, still under 1.
    auto& resonance = percentOnPairs(b, "Resonance", 80, 35, 0, 6, { { regen, "amp" } });
    b.control(rate, "value", "Rate");
    b.control(resonance, "value", "Resonance");
    b.control(mix, "value", "Mix");
    b.describe("Four-Stage Phaser", "modulation", "The swirl of a classic four-stage phaser, with resonance.",
               { "phaser", "swirl", "vintage" });
}

// A deep phaser: twelve spread stages with feedback through the limiter, swept slowly over a wide range.
void buildDeepPhaser(PatchBuilder& b)
{
    // Feedback is a parameter of this module, so no scaler pair is cabled around it as in the
    // four-stage phaser.
    auto shift = addPair(b, "DeepPhaseShiftProcessor", "Deep", 2,
                         { { "stages", 10 }, { "freq", 50 }, { "depth", 50 }, { "spread", 70 }, { "feedback", 35 } });
    chainPairsFromInputs(b, { shift });
    const auto [left, right] = quadratureLfos(b, 0.09f, 1, 1);
    b.connect(*left, "out", *shift.left, "mod");
    b.connect(*right, "out", *shift.right, "mod");
    auto& mix = dryWet(b, *shift.left, *shift.right, 50, 4);
    auto& rate = b.knob("Rate", 0.01f, 3, 0.09f, 0, 5, { { left, "freq" }, { right, "freq" } });
    auto& depth = knobOnPairs(b, "Depth", 0, 127, 50, 0, 6, { { shift, "depth" } });
    auto& feedback = knobOnPairs(b, "Feedback", -60, 60, 35, 0, 7, { { shift, "feedback" } });
    b.control(rate, "value", "Rate");
    b.control(depth, "value", "Depth");
    b.control(feedback, "value", "Feedback");
    b.control(mix, "value", "Mix");
    b.describe("Deep Phaser", "modulation", "Ten spread allpass stages with feedback: a deep, vocal sweep.",
               { "phaser", "deep", "sweep" });
}

// An auto-panner: the two channels' levels move in opposition under one LFO.
void buildAutoPan(PatchBuilder& b)
{
    // Both inputs are summed first so that each output gets the whole sound; otherwise a sound on
    // the left input alone would only swell and fade on the left. Halving each input keeps equal
    // channels at their own level: 0.5 + 0.5 = 1.
    auto& sum = b.add("MixProcessor", "MonoSum", 1, 2, { { "amp1", 0.5f }, { "amp2", 0.5f } });
    b.connect(b.input(1), "out", sum, "in1");
    b.connect(b.input(2), "out", sum, "in2");
    auto& lfo = b.add("LfoProcessor", "Pan", 1, 3, { { "freq", 0.5f } });
    // The level follows offset + modamt x LFO. At an LFO value of 1 the left is 0.6 + 0.4 = 1 and
    // the right 0.6 - 0.4 = 0.2; at 0 both are 0.6; at -1 they swap. The opposite signs make the
    // movement.
    auto& left = b.add("AmpModProcessor", "LevelL", 2, 0, { { "offset", 0.6f }, { "modamt", 0.4f } });
    auto& right = b.add("AmpModProcessor", "LevelR", 2, 1, { { "offset", 0.6f }, { "modamt", -0.4f } });
    for (auto* level : { &left, &right })
    {
        b.connect(sum, "out", *level, "in");
        b.connect(lfo, "out", *level, "mod");
    }
    b.connect(left, "out", b.output(1), "in");
    b.connect(right, "out", b.output(2), "in");
    // One knob has to drive two amounts of opposite sign, so the mapper gives the left 0 to 0.4
    // and the right 0 to -0.4. At zero width both levels stay at the 0.6 offset and the sound
    // stands still.
    auto& width = rangeMapper(b, "WidthMap", 0, 1, 1, 5,
                              { { 0, 0.4f, { { &left, "modamt" } } }, { 0, -0.4f, { { &right, "modamt" } } } });
    auto& amount = percentKnob(b, "Width", 100, 100, 0, 5, { { &width, "in" } });
    b.control(lfo, "freq", "Rate");
    b.control(lfo, "wave", "Shape");
    b.control(amount, "value", "Width");
    b.describe("Auto-Pan", "spatial", "Moves the sound from side to side under a sine, triangle or square LFO.",
               { "pan", "stereo", "lfo", "movement" });
}

// An ensemble of six chorus voices on one multi-voice LFO, spread evenly around its cycle.
void buildMultiVoiceChorus(PatchBuilder& b)
{
    auto& lfo = b.add("MultiLfoProcessor", "Ensemble", 1, 3, { { "freq", 0.6f }, { "spread", 360 } });
    // The voice pins have to exist before the loop below cables them, since connect fails on a pin
    // it cannot resolve. The same holds for the mixers' inputs. With a spread of 360, six voices
    // lie 60 degrees apart.
    b.resize(lfo, "voices", 6);
    auto& mixLeft = b.add("MixerProcessor", "VoicesL", 4, 0);
    auto& mixRight = b.add("MixerProcessor", "VoicesR", 4, 1);
    b.resize(mixLeft, "inputs", 3);
    b.resize(mixRight, "inputs", 3);
    std::vector<Module*> delays;
    // Even i go to the left, odd to the right. For i = 3, voice 4 takes input 2, stands in column
    // 3 and row 3, gets a delay of 9 + 2.3 x 3 = 15.9 and feeds input 2 of the right mixer. The
    // delays run from 9 to 20.5, no two alike.
    for (int i = 0; i < 6; ++i)
    {
        const auto member = std::to_string(i + 1);
        auto& voice = b.add("ModDelayProcessor", "Voice" + member, 2.0f + static_cast<float>(i % 2), static_cast<float>(i / 2 + 2),
                            { { "maxdelay", 60 }, { "delayamt", 9.0f + 2.3f * static_cast<float>(i) }, { "modamt", 2.5f } });
        b.connect(b.input(i % 2 + 1), "out", voice, "in");
        b.connect(lfo, "voices.out" + member + ".out", voice, "mod");
        auto& mixer = i % 2 == 0 ? mixLeft : mixRight;
        const auto slot = std::to_string(i / 2 + 1);
        b.connect(voice, "out", mixer, "inputs.in" + slot + ".audio");
        b.set(mixer, "inputs[" + slot + "].gain", -7);
        delays.push_back(&voice);
    }
    auto& mix = dryWet(b, mixLeft, mixRight, 50, 6);
    // Made without targets, because the voices are in a list that the loop below cables. That has
    // to happen before the control call for Depth, which reads the units gathered from the knob's
    // cables.
    auto& depth = b.knob("Depth", 0, 6, 2.5f, 0, 5, {});
    for (auto* voice : delays)
        b.connect(depth, "out", *voice, "modamt");
    b.control(lfo, "freq", "Rate");
    b.control(depth, "value", "Depth");
    b.control(mix, "value", "Mix");
    b.describe("Multi-Voice Chorus", "modulation", "Six chorus voices on one six-phase LFO: a lush string-machine ensemble.",
               { "chorus", "ensemble", "lush", "stereo" });
}

// Vibrato: only the modulated delay is heard, so the pitch wavers like a worn tape.
void buildTapeVibrato(PatchBuilder& b)
{
    auto voices = addPair(b, "ModDelayProcessor", "Vibrato", 2, { { "maxdelay", 40 }, { "delayamt", 6 }, { "modamt", 1.5f } });
    chainPairsFromInputs(b, { voices });
    // One LFO drives both channels, so their pitch wavers together, unlike the chorus with its
    // quadrature pair.
    auto& lfo = b.add("LfoProcessor", "Wobble", 1, 3, { { "freq", 5 } });
    b.connect(lfo, "out", *voices.left, "mod");
    b.connect(lfo, "out", *voices.right, "mod");
    auto& mix = dryWet(b, *voices.left, *voices.right, 100, 4);
    auto& depth = knobOnPairs(b, "Depth", 0, 5, 1.5f, 0, 5, { { voices, "modamt" } });
    b.control(lfo, "freq", "Rate");
    b.control(depth, "value", "Depth");
    b.control(mix, "value", "Mix");
    b.describe("Tape Vibrato", "modulation", "A pitch vibrato from a modulated delay, fully wet: wavering tape and Leslie-like wobble.",
               { "vibrato", "pitch", "tape" });
}

// A ring modulator: the input multiplied by a sine oscillator, for bells, robots and clangour.
void buildRingModulator(PatchBuilder& b)
{
    auto& carrier = b.add("OscillatorProcessor", "Carrier", 1, 3, { { "freq", 440 } });
    // With an offset of 0 the carrier alone sets the level, so no part of the input passes
    // unmultiplied; the auto-panner's offset of 0.6 is the opposite case.
    auto rings = addPair(b, "AmpModProcessor", "Ring", 2, { { "offset", 0 }, { "modamt", 1 } });
    chainPairsFromInputs(b, { rings });
    b.connect(carrier, "out", *rings.left, "mod");
    b.connect(carrier, "out", *rings.right, "mod");
    auto& mix = dryWet(b, *rings.left, *rings.right, 100, 4);
    auto& frequency = b.knob("Frequency", 20, 2000, 440, 0, 4, { { &carrier, "freq" } });
    b.control(frequency, "value", "Frequency");
    b.control(carrier, "wave", "Wave");
    b.control(mix, "value", "Mix");
    b.describe("Ring Modulator", "experimental", "The input times an oscillator: metallic, bell-like and robotic tones.",
               { "ring modulation", "metallic", "robot" });
}

} // namespace Vostrelle::Quillmere::Presets::Factory
