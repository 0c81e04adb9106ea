// Factory dynamics, spatial, multi-effect, experimental and template patches, and the factory submodule.

#include "FactoryBlocks.h"
#include "FactoryLibrary.h"

namespace Vostrelle::Quillmere::Presets::Factory
{

// The side-chain pump without a side chain: a tempo-synced ramp pulls the level down on every beat and
// lets it swell back, as a kick-keyed compressor would.
void buildTempoPump(PatchBuilder& b)
{
    // The selector turns the division into a rate for the LFO. A quarter note at 120 beats per
    // minute lasts half a second, so the LFO runs at 2 Hz.
    auto& division = b.add("TempoSelectorProcessor", "Beat", 1, 3, { { "mode", 1 }, { "divisionNumerator", 1 }, { "divisionDenominator", 4 } });
    auto& lfo = b.add("LfoProcessor", "Pump", 2, 3, { { "wave", 3 }, { "polarity", 0 } });
    b.connect(division, "hz", lfo, "freq");
    // The offset is the gain left at the bottom of the ramp and modamt is what the LFO adds on
    // top: 0.25 at the lowest point, 0.25 + 0.75 = 1 at the highest.
    auto level = addPair(b, "AmpModProcessor", "Level", 3, { { "offset", 0.25f }, { "modamt", 0.75f } });
    chainPairsFromInputs(b, { level });
    // Both sides take the same LFO, so they dip together and the stereo image does not move.
    b.connect(lfo, "out", *level.left, "mod");
    b.connect(lfo, "out", *level.right, "mod");
    pairToOutputs(b, level);
    // Moves the two settings in opposite directions so that their sum stays 1 and the peak level
    // does not change with Depth. At 75 percent the input is 0.75, giving offset 0.25 and modamt
    // 0.75, the values set above. At 0 the offset is 1 and modamt 0, which leaves the level alone.
    auto& depthMap = rangeMapper(b, "DepthMap", 0, 1, 1, 5,
                                 { { 1, 0, { { level.left, "offset" }, { level.right, "offset" } } },
                                   { 0, 1, { { level.left, "modamt" }, { level.right, "modamt" } } } });
    auto& depth = percentKnob(b, "Depth", 100, 75, 0, 5, { { &depthMap, "in" } });
    b.control(division, "divisionDenominator", "Division");
    b.control(lfo, "wave", "Curve");
    b.control(depth, "value", "Depth");
    b.describe("Tempo Pump", "dynamics", "The pumping of a side-chained compressor, locked to the host tempo.",
               { "pump", "sidechain", "tempo sync", "edm" });
}

// Auto-swell: every note fades in after its attack, whatever its level. A fast follower tracks the note's level;
// a second one follows that level with a slow rise but falls with it at once. Their ratio climbs from 0 to 1 over
// the swell time after each new attack and stays at 1 while the note sustains or dies away, so the gain shapes
// the attack only and the note keeps its own level.
void buildAutoSwell(PatchBuilder& b)
{
    // The mono sum only feeds the level detection, so both sides get one common gain while the
    // audio itself stays stereo. The halves keep a signal that is equal on both sides at its own
    // level.
    auto& sum = b.add("MixProcessor", "MonoSum", 1, 2, { { "amp1", 0.5f }, { "amp2", 0.5f } });
    b.connect(b.input(1), "out", sum, "in1");
    b.connect(b.input(2), "out", sum, "in2");
    // The two followers are deliberate opposites: this one rises at once and falls slowly, the
    // next rises slowly and falls at once. If the note level jumps to 0.8 and the swell has
    // reached 0.4, the ratio is 0.5; once the swell gets to 0.8 the ratio is 1.
    auto& note = b.add("EnvelopeFollowerProcessor", "NoteLevel", 2, 2, { { "attack", 0.5f }, { "release", 250 } });
    auto& swell = b.add("EnvelopeFollowerProcessor", "Swell", 3, 2, { { "attack", 180 }, { "release", 1 } });
    auto& ratio = b.add("DivideProcessor", "Ratio", 4, 2);
    // While the note dies away the swell trails slightly above it, which would push the ratio over
    // 1. The clamp stops that from boosting the audio.
    auto& gain = b.add("ClampProcessor", "Gain", 5, 2, { { "minimum", 0 }, { "maximum", 1 } });
    b.connect(sum, "out", note, "in");
    b.connect(note, "out", swell, "in");
    // The order of the inputs matters: the slow level goes to in1 and the note level to in2, so
    // the result is swell over note. Swapped, the gain would start high and come down to 1.
    b.connect(swell, "out", ratio, "in1");
    b.connect(note, "out", ratio, "in2");
    b.connect(ratio, "out", gain, "in");
    // With no offset and full modulation the gain is the clamped ratio itself, so a fade can start
    // from silence.
    auto fade = addPair(b, "AmpModProcessor", "Fade", 6, { { "offset", 0 }, { "modamt", 1 } });
    chainPairsFromInputs(b, { fade });
    b.connect(gain, "out", *fade.left, "mod");
    b.connect(gain, "out", *fade.right, "mod");
    auto& mix = dryWet(b, *fade.left, *fade.right, 100, 8);
    auto& swellTime = b.knob("SwellTime", 20, 2000, 180, 0, 3, { { &swell, "attack" } });
    // The release of the note follower decides how fresh the next fade is, because the swell can
    // fall no further than the note level does. If that level is still at 0.4 when a new note
    // lifts it to 0.8, the ratio drops only to 0.5 and the fade starts halfway. A longer setting
    // therefore needs a longer gap between notes.
    auto& rearm = b.knob("Rearm", 20, 2000, 250, 0, 4, { { &note, "release" } });
    b.control(swellTime, "value", "Swell");
    b.control(rearm, "value", "Re-arm");
    b.control(mix, "value", "Mix");
    b.describe("Auto-Swell", "dynamics",
               "Fades every note in after its attack, like a violin bow or a volume pedal: Swell sets how long the "
               "fade takes, Re-arm how far a note must die away before the next one swells again.",
               { "swell", "volume", "envelope", "ambient" });
}

// The Haas widener: one side a few milliseconds late, a shelf keeps the lows centred.
void buildHaasWidener(PatchBuilder& b)
{
    // Only the right side is delayed; the left goes straight to its output. The Width knob ends at
    // 30, well inside the maxdelay of 50, so keep that margin when widening its range. Summed to
    // mono, a delay of 12 ms first cancels near 1 / (2 x 0.012) = 42 Hz.
    auto& late = b.add("MicroDelayProcessor", "Late", 2, 1, { { "maxdelay", 50 }, { "delayamt", 12 }, { "modamt", 0 } });
    auto& tilt = b.add("EqualizerProcessor", "Tilt", 3, 1, { { "type", 0 }, { "freq", 200 }, { "boost", -4 } });
    b.connect(b.input(1), "out", b.output(1), "in");
    b.chain({ &b.input(2), &late, &tilt, &b.output(2) });
    auto& delay = b.knob("Width", 1, 30, 12, 0, 3, { { &late, "delayamt" } });
    b.control(delay, "value", "Width");
    b.control(tilt, "boost", "Low Focus");
    b.describe("Haas Widener", "spatial", "Delays one side by a few milliseconds for width, keeping the low end focused.",
               { "width", "stereo", "haas" });
}

// Mid/side width: the side signal scaled against the mid, from mono to extra wide.
void buildMidSideWidth(PatchBuilder& b)
{
    // Encodes mid as half the sum and side as half the difference. The halves make up for the
    // decoders below, which add the two at full level. For left 1 and right 0 both mid and side
    // are 0.5, and decoding gives 0.5 + 0.5 = 1 and 0.5 - 0.5 = 0 again.
    auto& mid = b.add("MixProcessor", "Mid", 2, 0, { { "amp1", 0.5f }, { "amp2", 0.5f } });
    auto& side = b.add("MixProcessor", "Side", 2, 1, { { "amp1", 0.5f }, { "amp2", -0.5f } });
    for (auto* encoder : { &mid, &side })
    {
        b.connect(b.input(1), "out", *encoder, "in1");
        b.connect(b.input(2), "out", *encoder, "in2");
    }
    // Scaling the side alone changes the width and leaves the mid as it is. At 0.8 the example
    // above becomes 0.5 + 0.4 = 0.9 on the left and 0.5 - 0.4 = 0.1 on the right.
    auto& sideLevel = b.add("ScaleProcessor", "SideLevel", 3, 1, { { "amp", 0.8f } });
    b.chain({ &side, &sideLevel });
    // A high-pass in the side path only: below its frequency little side signal is left, so both
    // outputs carry the same mid and the bass turns mono without losing the mid's own lows.
    auto& sideBass = b.add("FilterProcessor", "SideBass", 4, 1, { { "type", 2 }, { "freq", 120 }, { "qfactor", 0.7f } });
    b.chain({ &sideLevel, &sideBass });
    auto& left = b.add("MixProcessor", "DecodeL", 5, 0, { { "amp1", 1 }, { "amp2", 1 } });
    // The minus sign has to match the one in the side encoder. With the same sign in both decoders
    // the two outputs would be identical.
    auto& right = b.add("MixProcessor", "DecodeR", 5, 1, { { "amp1", 1 }, { "amp2", -1 } });
    for (auto* decoder : { &left, &right })
    {
        b.connect(mid, "out", *decoder, "in1");
        b.connect(sideBass, "out", *decoder, "in2");
    }
    b.connect(left, "out", b.output(1), "in");
    b.connect(right, "out", b.output(2), "in");
    // The knob ends at 100 percent, a side level of 1, which is the width of the input. At 0 both
    // outputs carry the mid alone.
    auto& width = percentKnob(b, "Width", 100, 80, 0, 3, { { &sideLevel, "amp" } });
    auto& bass = b.knob("MonoBass", 20, 400, 120, 0, 4, { { &sideBass, "freq" } });
    b.control(width, "value", "Width");
    b.control(bass, "value", "Mono Bass");
    b.describe("Mid/Side Width", "spatial", "Sets the stereo width from mono to full by the side level, with the bass kept mono.",
               { "width", "mid side", "stereo", "mastering" });
}

// Chorus into delay into a plate-like room: a complete ambient guitar chain.
void buildChorusDelayVerb(PatchBuilder& b)
{
    auto chorus = addPair(b, "ModDelayProcessor", "Chorus", 2, { { "maxdelay", 50 }, { "delayamt", 11 }, { "modamt", 2.5f } });
    auto& lfo = b.add("LfoProcessor", "ChorusLfo", 1, 4, { { "freq", 0.7f } });
    // One LFO moves both chorus lines alike, so the width of this patch comes from the unequal
    // echo times and the two reverb outputs.
    b.connect(lfo, "out", *chorus.left, "mod");
    b.connect(lfo, "out", *chorus.right, "mod");
    auto delay = addPair(b, "DelayProcessor", "Echo", 3, { { "maxdelay", 2000 }, { "delayamt", 380 } });
    // addPair() gives both sides the same settings, so the longer right echo has to be set
    // afterwards.
    b.set(*delay.right, "delayamt", 520);
    auto feedback = addPair(b, "ScaleProcessor", "Repeats", 4, { { "amp", 0.35f } });
    chainPairsFromInputs(b, { chorus, delay });
    // Closes a separate loop around each delay, whose input then takes both the chorus and the
    // returning echo. At 0.35 the repeats fall to 0.35, 0.12 and 0.04 of the first echo.
    for (const int side : { 0, 1 })
        b.chain({ &delay[side], &feedback[side], &delay[side] });
    auto& room = addReverb(b, "Room", 5, 0, 16, 19, 61,
                           { { "decay", 2.2f }, { "roomsize", 1 }, { "predelay", 12 }, { "highfreq", 6000 }, { "highatten", -1 } });
    auto roomLevel = addPair(b, "GainProcessor", "RoomLevel", 6, { { "gain", 9 } });
    auto blend = addPair(b, "MixerProcessor", "Blend", 7);
    for (const int side : { 0, 1 })
    {
        // The mixer needs its third input before anything can be connected to it. The inputs count
        // from 1 in both spellings: in1 in a connection path is [1] in a setting.
        b.resize(blend[side], "inputs", 3);
        b.connect(room, side == 0 ? "out1" : "out2", roomLevel[side], "in");
        b.connect(chorus[side], "out", blend[side], "inputs.in1.audio");
        b.connect(delay[side], "out", blend[side], "inputs.in2.audio");
        b.connect(roomLevel[side], "out", blend[side], "inputs.in3.audio");
        // The chorus stays at 0 dB and has no knob of its own, while the gains of inputs 2 and 3
        // are driven by the Echo and Space knobs below and start at the same values as those.
        b.set(blend[side], "inputs[1].gain", 0);
        b.set(blend[side], "inputs[2].gain", -6);
        b.set(blend[side], "inputs[3].gain", -3);
    }
    // The room is fed by the echoes alone, so its sound starts only after the first delay. The
    // feed is taken ahead of the blend, so turning Echo down leaves the room at its level.
    b.connect(*delay.left, "out", room, "in1");
    b.connect(*delay.right, "out", room, "in2");
    auto& mix = dryWet(b, *blend.left, *blend.right, 60, 9);
    auto& echo = knobOnPairs(b, "EchoLevel", -40, 0, -6, 0, 5, { { blend, "inputs[2].gain" } });
    auto& space = knobOnPairs(b, "SpaceLevel", -40, 0, -3, 0, 6, { { blend, "inputs[3].gain" } });
    b.control(echo, "value", "Echo");
    b.control(space, "value", "Space");
    b.control(mix, "value", "Mix");
    b.describe("Chorus Delay Verb", "multi_fx", "Chorus, a stereo echo and a room in one chain: the ambient guitar rig.",
               { "multi-fx", "chorus", "delay", "reverb" });
}

// Drive, cabinet-like filtering and a small room: an amplifier in a room from a clean source.
void buildAmpAndRoom(PatchBuilder& b)
{
    // The order shapes the sound: the high-pass comes before the clipper so that deep lows do not
    // dominate the distortion, and the cabinet low-pass comes after it to soften the harmonics the
    // clipper adds.
    auto tight = addPair(b, "FilterProcessor", "Tight", 2, { { "type", 2 }, { "freq", 100 }, { "qfactor", 0.7f } });
    auto amp = addPair(b, "ClipProcessor", "Amp", 3, { { "mode", 2 }, { "shape", 1 }, { "drive", 20 }, { "trim", -14 } });
    auto cabinet = addPair(b, "LadderFilterProcessor", "Cabinet", 4, { { "type", 1 }, { "freq", 4200 }, { "resonance", 1.2f } });
    auto mids = addPair(b, "EqualizerProcessor", "Mids", 5, { { "type", 1 }, { "freq", 800 }, { "boost", 3 }, { "qfactor", 0.8f } });
    chainPairsFromInputs(b, { tight, amp, cabinet, mids });
    auto& room = addReverb(b, "Room", 6, 0, 12, 9, 37, { { "decay", 0.8f }, { "roomsize", 0.9f }, { "predelay", 6 } });
    // The room hears the finished amplifier tone, after the cabinet and the mids, as a microphone
    // at a distance would.
    b.connect(*mids.left, "out", room, "in1");
    b.connect(*mids.right, "out", room, "in2");
    // The direct amplifier sound stays at 0.8 while the Room knob moves amp2, where 90 percent
    // gives the 0.9 set here. There is no dry path, so the clean input is not heard beside the
    // amplifier.
    auto out = addPair(b, "MixProcessor", "WithRoom", 7, { { "amp1", 0.8f }, { "amp2", 0.9f } });
    for (const int side : { 0, 1 })
    {
        b.connect(mids[side], "out", out[side], "in1");
        b.connect(room, side == 0 ? "out1" : "out2", out[side], "in2");
    }
    pairToOutputs(b, out);
    // Gain moves the drive only; the trim stays at -14, so quiet playing gets louder as the knob
    // goes up while clipped peaks change much less.
    auto& gain = knobOnPairs(b, "Gain", 0, 40, 20, 0, 3, { { amp, "drive" } });
    auto& tone = knobOnPairs(b, "Presence", 1500, 9000, 4200, 0, 4, { { cabinet, "freq" } });
    auto& roomLevel = percentOnPairs(b, "RoomLevel", 100, 90, 0, 5, { { out, "amp2" } });
    b.control(gain, "value", "Gain");
    b.control(tone, "value", "Presence");
    b.control(roomLevel, "value", "Room");
    b.describe("Amp and Room", "multi_fx", "A driven amplifier, a cabinet-like low-pass and a small room around it.",
               { "multi-fx", "amp", "drive", "room" });
}

// Crushed echoes: a clean dry signal with bit-crushed, downsampled repeats.
void buildCrushAndEcho(PatchBuilder& b)
{
    auto delay = addPair(b, "DelayProcessor", "Echo", 2, { { "maxdelay", 2000 }, { "delayamt", 280 } });
    b.set(*delay.right, "delayamt", 420);
    auto bits = addPair(b, "BitReducerProcessor", "Bits", 3, { { "bits", 6 } });
    auto rate = addPair(b, "SampleRateReducerProcessor", "Rate", 4, { { "rate", 8000 } });
    auto tone = addPair(b, "FilterProcessor", "Tone", 5, { { "type", 1 }, { "freq", 1500 }, { "qfactor", 0.6f } });
    auto feedback = addPair(b, "ScaleProcessor", "Feedback", 6, { { "amp", 0.5f } });
    chainPairsFromInputs(b, { delay });
    // The whole chain sits inside the loop, so the first repeat is crushed once, the second twice
    // and so on. Moving the crushers out of the loop would make all repeats equally grainy.
    for (const int side : { 0, 1 })
        b.chain({ &delay[side], &bits[side], &rate[side], &tone[side], &feedback[side], &delay[side] });
    // The wet signal is taken after the tone filter but before the feedback level, so the first
    // repeat keeps its level whatever Feedback says. At 0.5 the next ones come back at about 0.5
    // and 0.25 of it.
    auto& mix = dryWet(b, *tone.left, *tone.right, 40, 8);
    auto& time = knobOnPairs(b, "Time", 50, 1200, 280, 0, 3, { { delay, "delayamt" } });
    auto& crush = knobOnPairs(b, "Crush", 2, 16, 6, 0, 4, { { bits, "bits" } });
    // Limits the knob to whole bit depths.
    b.set(crush, "step", 1);
    // The range stops at 90 percent, a factor of 0.9, so the loop loses level on each pass and
    // dies out.
    auto& amount = percentOnPairs(b, "Feedback", 90, 50, 0, 5, { { feedback, "amp" } });
    b.control(time, "value", "Time");
    b.control(crush, "value", "Crush");
    b.control(amount, "value", "Feedback");
    b.control(mix, "value", "Mix");
    b.describe("Crush and Echo", "multi_fx", "Clean dry signal, bit-crushed repeats that get grainier as they fade.",
               { "multi-fx", "lofi", "delay", "bitcrusher" });
}

// A stutter: a square LFO re-arms a loop sampler, which repeats the last slice of audio in rhythmic bursts.
void buildStutterLoop(PatchBuilder& b)
{
    // Sets how often a burst comes. A half note at 120 beats per minute lasts 1 second, so the
    // square wave is high for half a second, room for four slices of 125 ms.
    auto& division = b.add("TempoSelectorProcessor", "Rate", 1, 3, { { "mode", 1 }, { "divisionNumerator", 1 }, { "divisionDenominator", 2 } });
    auto& gate = b.add("LfoProcessor", "Gate", 2, 3, { { "wave", 2 }, { "polarity", 0 } });
    b.connect(division, "hz", gate, "freq");
    // The LFO puts out a signal, while the sampler's active input is a control, hence the
    // converter. A single one serves both samplers, so their bursts begin and end together.
    auto& toControl = b.add("AudioToControlProcessor", "GateToControl", 3, 3, { { "filter", 0 } });
    b.connect(gate, "out", toControl, "in");
    auto loop = addPair(b, "LoopSamplerProcessor", "Stutter", 4,
                        { { "maxcapture", 2000 }, { "capturelength", 125 }, { "repeatdiv", 1 }, { "xfade", 4 }, { "mix", 100 } });
    chainPairsFromInputs(b, { loop });
    b.connect(toControl, "out", *loop.left, "active");
    b.connect(toControl, "out", *loop.right, "active");
    // The samplers are the only way from input to output, without a dry path beside them, so the
    // input also has to pass through them between bursts.
    pairToOutputs(b, loop);
    auto& slice = knobOnPairs(b, "Slice", 20, 500, 125, 0, 5, { { loop, "capturelength" } });
    b.control(division, "divisionDenominator", "Every");
    b.control(slice, "value", "Slice");
    b.control(*loop.left, "direction", "Direction");
    b.describe("Stutter Loop", "experimental", "Grabs the last slice of audio on the beat and repeats it in a stutter.",
               { "stutter", "glitch", "loop", "tempo sync" });
}

// A feedback delay network built from plain delays: four paths of different lengths, mixed by the network
// and filtered, give a dense, metallic cloud somewhere between echo and reverb.
void buildDelaynetCloud(PatchBuilder& b)
{
    auto& sum = b.add("MixProcessor", "MonoSum", 1, 2, { { "amp1", 0.5f }, { "amp2", 0.5f } });
    b.connect(b.input(1), "out", sum, "in1");
    b.connect(b.input(2), "out", sum, "in2");
    auto& net = b.add("DelayNetProcessor", "Network", 2, 0, { { "feedback", 0.8f } });
    // The four paths must exist before the loop below connects to them by name. Changing their
    // number means changing this, the table of lengths and both loops together.
    b.resize(net, "paths", 4);
    b.connect(sum, "out", net, "in1");
    // The lengths are prime numbers, so the repeats of different paths rarely fall together:
    // multiples of 113 and 157 first meet at 113 x 157 = 17741. Round numbers with common factors
    // would line up into a regular echo.
    const float lengths[] { 113, 157, 211, 269 };
    std::vector<Module*> lines;
    for (int i = 0; i < 4; ++i)
    {
        const auto member = std::to_string(i + 1);
        auto& line = b.add("DelayProcessor", "Path" + member, 3, static_cast<float>(i), { { "maxdelay", 1000 }, { "delayamt", lengths[i] } });
        auto& damp = b.add("HighCutProcessor", "Damp" + member, 4, static_cast<float>(i), { { "freq", 5000 } });
        // Each path leaves the network, runs through its own delay and high cut, and returns at
        // the feedback input of the same path. The filter sits inside the loop, so the echoes get
        // darker on each pass.
        b.connect(net, "paths.path" + member + ".out", line, "in");
        b.chain({ &line, &damp });
        b.connect(damp, "out", net, "paths.path" + member + ".feedback");
        // The list holds the damping filters, not the delays, which is why the mix taps and the
        // frequency connections below can both use it.
        lines.push_back(&damp);
    }
    // Paths 1 and 2 become left and right. Paths 3 and 4 have no output of their own and are heard
    // through what the network mixes back into the others.
    auto& mix = dryWet(b, *lines[0], *lines[1], 40, 6);
    // Stops at 95 percent to keep the feedback factor below 1.
    auto& feedback = percentKnob(b, "Feedback", 95, 80, 0, 5, { { &net, "feedback" } });
    // Made without targets because the four filters are in a list; the loop that follows connects
    // the knob to each of them.
    auto& damping = b.knob("Damping", 1000, 16000, 5000, 0, 6, {});
    for (int i = 0; i < 4; ++i)
        b.connect(damping, "out", *lines[static_cast<std::size_t>(i)], "freq");
    b.control(feedback, "value", "Feedback");
    b.control(damping, "value", "Damping");
    b.control(mix, "value", "Mix");
    b.describe("Delay Network Cloud", "experimental", "Four delays mixed by a feedback network: a dense, metallic cloud of echoes.",
               { "delay network", "metallic", "cloud", "feedback" });
}

// Grains of the input played backwards and an octave up, into a soft hall: a shimmering haze.
void buildGranularHaze(PatchBuilder& b)
{
    auto grains = addPair(b, "ReverseShiftProcessor", "Grains", 2,
                          { { "maxdelay", 1000 }, { "delay_ctl", 120 }, { "length_ctl", 180 }, { "pitch_ctl", 1200 }, { "direction", 0 } });
    b.set(*grains.right, "length_ctl", 230);
    b.set(*grains.right, "pitch_ctl", 700);
    chainPairsFromInputs(b, { grains });
    auto& haze = addReverb(b, "Haze", 3, 0, 16, 33, 91,
                           { { "decay", 4 }, { "roomsize", 1 }, { "predelay", 40 }, { "highfreq", 5000 }, { "highatten", -1 },
                             { "moddepth", 2 }, { "modrate", 0.4f } });
    // The grains go only into the hall and the wet signal is taken behind it, so they are never
    // heard directly. The gain of 10 dB, about 3.2 times, lifts the diffuse hall towards the dry
    // level.
    b.connect(*grains.left, "out", haze, "in1");
    b.connect(*grains.right, "out", haze, "in2");
    auto wet = addPair(b, "GainProcessor", "WetLevel", 4, { { "gain", 10 } });
    b.connect(haze, "out1", *wet.left, "in");
    b.connect(haze, "out2", *wet.right, "in");
    auto& mix = dryWet(b, *wet.left, *wet.right, 50, 6);
    auto& pitch = knobOnPairs(b, "Pitch", -1200, 1200, 1200, 0, 3, { { grains, "pitch_ctl" } });
    // The pitch counts in cents, so steps of 100 are semitones and the range runs one octave down
    // to one octave up.
    b.set(pitch, "step", 100);
    auto& grain = knobOnPairs(b, "GrainSize", 20, 600, 180, 0, 4, { { grains, "length_ctl" } });
    b.control(pitch, "value", "Pitch");
    b.control(grain, "value", "Grain");
    b.control(*grains.left, "direction", "Direction");
    b.control(mix, "value", "Mix");
    b.describe("Granular Haze", "atmospheres", "Reversed, pitched grains of the input in a soft hall: a shimmering haze.",
               { "ambient", "granular", "reverse", "shimmer" });
}

// A starting point for parallel processing: the input split to a filtered, driven branch blended back with
// the dry signal, each branch on its own level.
void buildParallelTemplate(PatchBuilder& b)
{
    auto filter = addPair(b, "FilterProcessor", "Filter", 2, { { "type", 2 }, { "freq", 700 }, { "qfactor", 0.7f } });
    auto drive = addPair(b, "ClipProcessor", "Drive", 3, { { "mode", 1 }, { "drive", 12 }, { "trim", -8 } });
    // The filter comes before the drive, so lows under the split frequency stay undistorted and
    // reach the output mainly by the dry path. To put in another branch, change the pairs in this
    // chain and hand the last one to dryWet().
    chainPairsFromInputs(b, { filter, drive });
    auto& mix = dryWet(b, *drive.left, *drive.right, 30, 5);
    auto& frequency = knobOnPairs(b, "Split", 100, 4000, 700, 0, 4, { { filter, "freq" } });
    b.control(frequency, "value", "Split");
    b.control(mix, "value", "Parallel");
    b.describe("Parallel Template", "templates",
               "A dry path and a processed branch (high-pass into drive) blended by one control: replace the branch with your own.",
               { "template", "parallel", "starting point" });
}

// A starting point for feedback patches: a delay whose output returns through a tone filter and a level,
// with the loop closed by the chain's one-sample feedback edge.
void buildFeedbackLoopTemplate(PatchBuilder& b)
{
    auto delay = addPair(b, "DelayProcessor", "Delay", 2, { { "maxdelay", 2000 }, { "delayamt", 250 } });
    auto tone = addPair(b, "ToneProcessor", "LoopTone", 3, { { "high_freq", 4000 }, { "high_level", -6 } });
    auto feedback = addPair(b, "ScaleProcessor", "LoopLevel", 4, { { "amp", 0.5f } });
    chainPairsFromInputs(b, { delay });
    // Tone and level sit in the return path, so the highs lose a further 6 dB or so on each pass.
    for (const int side : { 0, 1 })
        b.chain({ &delay[side], &tone[side], &feedback[side], &delay[side] });
    // The wet signal is taken straight from the delay, ahead of the tone filter, so the first echo
    // is unfiltered. With the values set here the echoes come at about 250, 500 and 750 ms with
    // levels near 1, 0.5 and 0.25.
    auto& mix = dryWet(b, *delay.left, *delay.right, 35, 6);
    // At the short end the loop becomes a resonator: a delay of 10 ms rings at about 1 / 0.010 =
    // 100 Hz and its multiples.
    auto& time = knobOnPairs(b, "Time", 10, 2000, 250, 0, 3, { { delay, "delayamt" } });
    // Ends at 95 percent so that the loop gain stays below 1 and the echoes decay.
    auto& amount = percentOnPairs(b, "Feedback", 95, 50, 0, 4, { { feedback, "amp" } });
    b.control(time, "value", "Time");
    b.control(amount, "value", "Feedback");
    b.control(mix, "value", "Mix");
    b.describe("Feedback Loop Template", "templates",
               "A delay with a tone filter and a level in its loop: a starting point for echoes, combs and resonators.",
               { "template", "feedback", "delay", "starting point" });
}

// The factory submodule: a mono bit and sample-rate crusher with a drive in front, to drop into any patch.
void buildMonoCrusher(PatchBuilder& b)
{
    // The drive comes first so that quiet material uses more of the 64 steps that 6 bits allow;
    // the trim then takes back 3 of the 6 added.
    auto& drive = b.add("ClipProcessor", "Drive", 1, 0, { { "mode", 1 }, { "drive", 6 }, { "trim", -3 } });
    auto& bits = b.add("BitReducerProcessor", "Bits", 2, 0, { { "bits", 6 } });
    auto& rate = b.add("SampleRateReducerProcessor", "Rate", 3, 0, { { "rate", 8000 } });
    // Reducing the rate to 8000 mirrors the signal around 4000 Hz, and this filter at the end
    // softens the upper part of those images.
    auto& smooth = b.add("HighCutProcessor", "Smooth", 4, 0, { { "freq", 6000 } });
    // Uses only the first input and output, which is what makes this a mono block; a stereo patch
    // needs one for each channel.
    b.chain({ &b.input(1), &drive, &bits, &rate, &smooth, &b.output(1) });
    b.describe("Mono Crusher", "submodules", "Drive, bit reduction and sample-rate reduction for one channel, as a submodule.",
               { "submodule", "lofi", "bitcrusher" });
}

} // namespace Vostrelle::Quillmere::Presets::Factory
