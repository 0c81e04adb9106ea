// Factory filters, equalisers and distortions.

#include "FactoryBlocks.h"
#include "FactoryLibrary.h"

namespace Vostrelle::Quillmere::Presets::Factory
{

// An envelope-following wah: the louder the playing, the higher a resonant band-pass opens.
void buildAutoWah(PatchBuilder& b)
{
    // The follower listens to a mono sum, so both filters get the same envelope and the wah stays
    // in step across the stereo field, even when one side is louder.
    auto& sum = b.add("MixProcessor", "MonoSum", 1, 2, { { "amp1", 0.5f }, { "amp2", 0.5f } });
    b.connect(b.input(1), "out", sum, "in1");
    b.connect(b.input(2), "out", sum, "in2");
    auto& follower = b.add("EnvelopeFollowerProcessor", "Envelope", 2, 2, { { "attack", 4 }, { "release", 120 } });
    b.connect(sum, "out", follower, "in");
    auto wah = addPair(b, "FilterProcessor", "Wah", 3, { { "type", 1 }, { "freq", 350 }, { "modamt", 2500 }, { "qfactor", 4 } });
    // A fixed 6 dB, about twice the amplitude, on the filtered signal; it sits before the mix, so
    // the dry signal is not raised.
    auto level = addPair(b, "GainProcessor", "Level", 4, { { "gain", 6 } });
    chainPairsFromInputs(b, { wah, level });
    // The pair chain wires the audio path; the modulation pins need cables of their own. Without
    // these two the filters would stay at the Base frequency.
    b.connect(follower, "out", *wah.left, "mod");
    b.connect(follower, "out", *wah.right, "mod");
    auto& mix = dryWet(b, *level.left, *level.right, 100, 6);
    // Sensitivity sets how far the envelope moves the filter, and Base, below, sets where it rests
    // when the input is silent.
    auto& sensitivity = knobOnPairs(b, "Sensitivity", 200, 8000, 2500, 0, 3, { { wah, "modamt" } });
    auto& resonance = knobOnPairs(b, "Resonance", 0.7f, 12, 4, 0, 4, { { wah, "qfactor" } });
    auto& base = knobOnPairs(b, "Base", 100, 1500, 350, 0, 5, { { wah, "freq" } });
    b.control(sensitivity, "value", "Sensitivity");
    b.control(resonance, "value", "Resonance");
    b.control(base, "value", "Base");
    b.control(mix, "value", "Mix");
    b.describe("Auto-Wah", "filter", "An envelope-following wah that opens with the playing: funk guitar, clavinet, bass.",
               { "filter", "wah", "envelope", "funk" });
}

// A resonant ladder low-pass swept by a slow LFO.
void buildLadderSweep(PatchBuilder& b)
{
    auto ladder = addPair(b, "LadderFilterProcessor", "Ladder", 2, { { "type", 0 }, { "freq", 600 }, { "modamt", 1800 }, { "resonance", 6 } });
    chainPairsFromInputs(b, { ladder });
    // At 0.2 Hz one sweep takes 1 / 0.2 = 5 seconds. The same LFO feeds both sides, so they move
    // together.
    auto& lfo = b.add("LfoProcessor", "Sweep", 1, 3, { { "freq", 0.2f }, { "wave", 1 } });
    b.connect(lfo, "out", *ladder.left, "mod");
    b.connect(lfo, "out", *ladder.right, "mod");
    auto& mix = dryWet(b, *ladder.left, *ladder.right, 100, 4);
    auto& cutoff = knobOnPairs(b, "Cutoff", 100, 5000, 600, 0, 3, { { ladder, "freq" } });
    auto& resonance = knobOnPairs(b, "Resonance", 0.5f, 20, 6, 0, 4, { { ladder, "resonance" } });
    b.control(cutoff, "value", "Cutoff");
    b.control(resonance, "value", "Resonance");
    // The LFO is a single module, so its own parameter can go straight on the panel; the settings
    // of the ladder pair go through knobs that reach both sides.
    b.control(lfo, "freq", "Rate");
    b.control(mix, "value", "Mix");
    b.describe("Ladder Sweep", "filter", "A resonant 24 dB ladder low-pass swept slowly up and down.",
               { "filter", "ladder", "sweep", "resonant" });
}

// The telephone: a narrow band between 400 Hz and 3 kHz with a little grit.
void buildTelephoneEq(PatchBuilder& b)
{
    // Type numbers belong to each module: 1 is a high-pass here but a band-pass in
    // FilterProcessor. Each section adds 12 dB per octave, so three give 36 dB on either edge.
    auto lowCut = addPair(b, "IIRProcessor", "LowCut", 2, { { "type", 1 }, { "freq", 450 }, { "i_sections", 3 } });
    auto highCut = addPair(b, "IIRProcessor", "HighCut", 3, { { "type", 0 }, { "freq", 3000 }, { "i_sections", 3 } });
    auto presence = addPair(b, "EqualizerProcessor", "Presence", 4, { { "type", 1 }, { "freq", 1500 }, { "boost", 6 }, { "qfactor", 1.2f } });
    // The clipper comes last, after the 1500 Hz boost, so that region is driven hardest, and the
    // overtones it makes are not trimmed by the high cut before it.
    auto grit = addPair(b, "ClipProcessor", "Grit", 5, { { "mode", 3 }, { "drive", 8 }, { "trim", -5 } });
    chainPairsFromInputs(b, { lowCut, highCut, presence, grit });
    auto& mix = dryWet(b, *grit.left, *grit.right, 100, 7);
    auto& grit_ = knobOnPairs(b, "Grit", 0, 24, 8, 0, 3, { { grit, "drive" } });
    // The ranges of the two edges do not meet: the low one stops at 1000 Hz and the high one at
    // 1500 Hz, so the band cannot be closed by turning the knobs past each other.
    auto& low = knobOnPairs(b, "LowEdge", 100, 1000, 450, 0, 4, { { lowCut, "freq" } });
    auto& high = knobOnPairs(b, "HighEdge", 1500, 8000, 3000, 0, 5, { { highCut, "freq" } });
    // The panel follows the order of these calls, not the order in which the knobs were made: the
    // two edges first, then the grit.
    b.control(low, "value", "Low Edge");
    b.control(high, "value", "High Edge");
    b.control(grit_, "value", "Grit");
    b.control(mix, "value", "Mix");
    b.describe("Telephone EQ", "filter", "A narrow, slightly gritty band: the voice on the other end of the line.",
               { "eq", "telephone", "lofi", "vocal" });
}

// A broad tilt for a mix or a bus: body from a low shelf, air from a high shelf, both on one knob each.
void buildAirAndBody(PatchBuilder& b)
{
    auto body = addPair(b, "EqualizerProcessor", "Body", 2, { { "type", 0 }, { "freq", 150 }, { "boost", 3 }, { "qfactor", 0.7f } });
    auto air = addPair(b, "EqualizerProcessor", "Air", 3, { { "type", 2 }, { "freq", 9000 }, { "boost", 4 }, { "qfactor", 0.7f } });
    auto mud = addPair(b, "EqualizerProcessor", "Mud", 4, { { "type", 1 }, { "freq", 350 }, { "boost", -2 }, { "qfactor", 1 } });
    chainPairsFromInputs(b, { body, air, mud });
    // There is no dry/wet mix in this patch, so the last pair is wired to the outputs here; a new
    // patch starts with them unconnected.
    pairToOutputs(b, mud);
    auto& bodyKnob = knobOnPairs(b, "BodyBoost", -9, 9, 3, 0, 3, { { body, "boost" } });
    auto& airKnob = knobOnPairs(b, "AirBoost", -9, 9, 4, 0, 4, { { air, "boost" } });
    // The range leans towards cutting, down to -9 but up to only 3, where Body and Air reach 9
    // either way.
    auto& mudKnob = knobOnPairs(b, "MudCut", -9, 3, -2, 0, 5, { { mud, "boost" } });
    // The panel runs from low to high, 150, 350 and 9000 Hz, although the signal passes the 9000
    // Hz band before the 350 Hz one.
    b.control(bodyKnob, "value", "Body");
    b.control(mudKnob, "value", "Mud");
    b.control(airKnob, "value", "Air");
    b.describe("Air and Body", "filter", "Three broad bands for a bus or a mix: low body, a dip in the mud, high air.",
               { "eq", "mastering", "tone", "bus" });
}

// The screamer: a soft clipper drives the SK20 low-pass, whose resonance puts a singing peak on the crunch and
// screams as it comes up. The clipper's trim keeps the level near the dry signal's at the default drive.
void buildSk20Screamer(PatchBuilder& b)
{
    auto drive = addPair(b, "ClipProcessor", "Drive", 2, { { "mode", 1 }, { "drive", 18 }, { "trim", -14 } });
    // The filter's own drive stays at 0, so the crunch comes from the clipper ahead of it. In this
    // order the resonance peak is laid over the clipped sound instead of being flattened by the
    // clipper.
    auto filter = addPair(b, "SK20FilterProcessor", "Screamer", 3,
                          { { "drive", 0 }, { "cutoff", 0.22f }, { "resonance", 0.55f }, { "type", 0 }, { "postboost", 0 } });
    auto level = addPair(b, "GainProcessor", "Level", 4, { { "gain", 0 } });
    chainPairsFromInputs(b, { drive, filter, level });
    auto& mix = dryWet(b, *level.left, *level.right, 100, 6);
    // The knob moves the drive alone; the trim stays at -14, so the match with the dry level holds
    // around the starting 18 and shifts as the knob is turned.
    auto& driveKnob = knobOnPairs(b, "Drive", 0, 36, 18, 0, 3, { { drive, "drive" } });
    // Percent knobs stand for a 0 to 1 parameter: 22 is the cutoff of 0.22 given above, and the
    // top of 60 stops it at 0.6. Change the starting value in both places.
    auto& tone = percentOnPairs(b, "Tone", 60, 22, 0, 4, { { filter, "cutoff" } });
    auto& resonance = percentOnPairs(b, "Resonance", 95, 55, 0, 5, { { filter, "resonance" } });
    b.control(driveKnob, "value", "Drive");
    b.control(tone, "value", "Tone");
    b.control(resonance, "value", "Resonance");
    b.control(mix, "value", "Mix");
    b.describe("SK20 Screamer", "distortion",
               "A soft clipper into the resonant SK20 low-pass: a singing crunch that screams when the resonance comes up.",
               { "filter", "drive", "resonant", "aggressive" });
}

// A rumble filter for any track: a steep high-pass below the music, nothing else.
void buildRumbleFilter(PatchBuilder& b)
{
    // Four sections of 12 dB per octave make the 48 dB slope promised in the description; changing
    // i_sections means changing that text too.
    auto cut = addPair(b, "IIRProcessor", "Rumble", 2, { { "type", 1 }, { "freq", 40 }, { "i_sections", 4 }, { "qfactor", 0.9f } });
    chainPairsFromInputs(b, { cut });
    // The filtered signal goes out alone. A dry path beside it would bring the rumble straight
    // back.
    pairToOutputs(b, cut);
    auto& corner = knobOnPairs(b, "Corner", 20, 200, 40, 0, 3, { { cut, "freq" } });
    b.control(corner, "value", "Corner");
    b.describe("Rumble Filter", "utility", "A steep 48 dB high-pass that removes rumble, handling noise and DC below the music.",
               { "utility", "high-pass", "cleanup" });
}

// A warm tube-like drive: asymmetric soft clipping between a low-cut and a tone stack.
void buildTubeDrive(PatchBuilder& b)
{
    // The low cut comes before the clipper, so deep bass does not push it into distortion; the
    // tone stack comes after, where its high cut softens the overtones that the clipping adds.
    auto tight = addPair(b, "FilterProcessor", "Tight", 2, { { "type", 2 }, { "freq", 90 }, { "qfactor", 0.7f } });
    auto clip = addPair(b, "ClipProcessor", "Tube", 3, { { "mode", 1 }, { "shape", 1 }, { "drive", 14 }, { "trim", -10 } });
    auto tone = addPair(b, "ToneProcessor", "Tone", 4, { { "low_freq", 250 }, { "low_level", 1 }, { "high_freq", 3500 }, { "high_level", -5 } });
    chainPairsFromInputs(b, { tight, clip, tone });
    auto& mix = dryWet(b, *tone.left, *tone.right, 100, 6);
    auto& drive = knobOnPairs(b, "Drive", 0, 36, 14, 0, 3, { { clip, "drive" } });
    auto& tone_ = knobOnPairs(b, "Tone", -12, 6, -5, 0, 4, { { tone, "high_level" } });
    // Level is the clipper's trim, which lies before the mix: it changes the driven signal against
    // the dry one, not the output as a whole.
    auto& level = knobOnPairs(b, "Level", -24, 0, -10, 0, 5, { { clip, "trim" } });
    b.control(drive, "value", "Drive");
    b.control(tone_, "value", "Tone");
    b.control(level, "value", "Level");
    b.control(mix, "value", "Mix");
    b.describe("Tube Drive", "distortion", "Warm, asymmetric overdrive that thickens a source and breaks up as you push it.",
               { "distortion", "overdrive", "warm", "saturation" });
}

// A germanium fuzz: lots of gain into the germanium clipper, then a scooped tone.
void buildFuzzBox(PatchBuilder& b)
{
    auto fuzz = addPair(b, "ClipProcessor", "Fuzz", 2, { { "mode", 4 }, { "shape", 1 }, { "drive", 32 }, { "trim", -18 } });
    // Both filters follow the clipper. Placed ahead of it, the dip at 700 Hz would change what
    // gets clipped, and the low-pass could not remove the fizz that the clipping creates.
    auto scoop = addPair(b, "EqualizerProcessor", "Scoop", 3, { { "type", 1 }, { "freq", 700 }, { "boost", -6 }, { "qfactor", 0.8f } });
    auto fizz = addPair(b, "FilterProcessor", "Fizz", 4, { { "type", 0 }, { "freq", 6000 }, { "qfactor", 0.7f } });
    chainPairsFromInputs(b, { fuzz, scoop, fizz });
    auto& mix = dryWet(b, *fizz.left, *fizz.right, 100, 6);
    // The knob stops at 6, not 0, so some drive remains even at its lowest setting.
    auto& gain = knobOnPairs(b, "Fuzz", 6, 48, 32, 0, 3, { { fuzz, "drive" } });
    auto& tone = knobOnPairs(b, "Tone", 1500, 12000, 6000, 0, 4, { { fizz, "freq" } });
    auto& level = knobOnPairs(b, "Level", -36, 0, -18, 0, 5, { { fuzz, "trim" } });
    b.control(gain, "value", "Fuzz");
    b.control(tone, "value", "Tone");
    b.control(level, "value", "Level");
    b.control(mix, "value", "Mix");
    b.describe("Fuzz Box", "distortion", "A germanium fuzz with a scooped middle: thick, woolly and sustaining.",
               { "distortion", "fuzz", "germanium", "guitar" });
}

// An AM radio: mono, band-limited, compressed-sounding by clipping, with a lower sample rate for hash.
void buildAmRadio(PatchBuilder& b)
{
    auto& sum = b.add("MixProcessor", "MonoSum", 1, 2, { { "amp1", 0.5f }, { "amp2", 0.5f } });
    b.connect(b.input(1), "out", sum, "in1");
    b.connect(b.input(2), "out", sum, "in2");
    auto& band = b.add("FilterProcessor", "Band", 2, 0, { { "type", 1 }, { "freq", 1200 }, { "qfactor", 0.8f } });
    auto& squash = b.add("ClipProcessor", "Squash", 3, 0, { { "mode", 3 }, { "drive", 16 }, { "trim", -9 } });
    // A rate of 9000 can carry frequencies up to 4500 Hz; what lies above may fold back, as 5000
    // Hz would to 9000 - 5000 = 4000 Hz. The clipper ahead supplies such overtones, and the high
    // cut after it dulls the result.
    auto& hash = b.add("SampleRateReducerProcessor", "Hash", 4, 0, { { "rate", 9000 } });
    auto& smooth = b.add("HighCutProcessor", "Smooth", 5, 0, { { "freq", 4000 } });
    b.chain({ &sum, &band, &squash, &hash, &smooth });
    // The same module feeds both wet sides, so at the starting 100 the output is mono; turning Mix
    // down lets the stereo input back in.
    auto& mix = dryWet(b, smooth, smooth, 100, 7);
    auto& tune = b.knob("Tune", 500, 3000, 1200, 0, 3, { { &band, "freq" } });
    auto& drive = b.knob("Drive", 0, 30, 16, 0, 4, { { &squash, "drive" } });
    b.control(tune, "value", "Tune");
    b.control(drive, "value", "Drive");
    b.control(mix, "value", "Mix");
    b.describe("AM Radio", "distortion", "Mono, narrow and squashed, with a little digital hash: a voice from an old radio.",
               { "lofi", "radio", "filter", "mono" });
}

// A soft limiter: a knee clipper with input drive and output ceiling, to catch peaks and add density.
void buildSoftClipLimiter(PatchBuilder& b)
{
    auto clip = addPair(b, "ClipProcessor", "Limiter", 2, { { "mode", 3 }, { "drive", 6 }, { "cliplev", -3 }, { "trim", -1 } });
    chainPairsFromInputs(b, { clip });
    // The clipped signal is the whole output. With a dry signal mixed in, peaks would pass around
    // the ceiling.
    pairToOutputs(b, clip);
    // Drive can only push the signal up into the clipper, while Ceiling and Output end at 0 and
    // can only lower. Each knob sets both sides alike, but the sides clip separately, so a peak on
    // the left leaves the right as it is.
    auto& drive = knobOnPairs(b, "Drive", 0, 24, 6, 0, 3, { { clip, "drive" } });
    auto& ceiling = knobOnPairs(b, "Ceiling", -24, 0, -3, 0, 4, { { clip, "cliplev" } });
    auto& output = knobOnPairs(b, "Output", -24, 0, -1, 0, 5, { { clip, "trim" } });
    b.control(drive, "value", "Drive");
    b.control(ceiling, "value", "Ceiling");
    b.control(output, "value", "Output");
    b.describe("Soft-Clip Limiter", "dynamics", "A soft-knee clipper that rounds off peaks and adds density: drive into a ceiling.",
               { "dynamics", "limiter", "clipper", "loudness" });
}

} // namespace Vostrelle::Quillmere::Presets::Factory
