// The featured factory patches: the first sounds a new user meets, each one clear idea with a few controls.

#include "FactoryBlocks.h"
#include "FactoryLibrary.h"

namespace Vostrelle::Quillmere::Presets::Factory
{

// Two delays feeding each other crosswise, so every echo circles from one side to the other while a high
// cut in the loop darkens each turn. 70 % feedback by default.
void buildCircularDelay(PatchBuilder& b)
{
    // The sides start at 300 and 450 ms, a ratio of 1.5, so echoes from the two inputs fall at
    // different moments. Both lines have the same maxdelay of 3000, enough for the longest
    // right-hand time of 2400.
    auto& delayLeft = b.add("DelayProcessor", "DelayL", 2, 0, { { "maxdelay", 3000 }, { "delayamt", 300 } });
    auto& delayRight = b.add("DelayProcessor", "DelayR", 2, 1, { { "maxdelay", 3000 }, { "delayamt", 450 } });
    auto& toneLeft = b.add("HighCutProcessor", "ToneL", 3, 0, { { "freq", 5200 } });
    auto& toneRight = b.add("HighCutProcessor", "ToneR", 3, 1, { { "freq", 5200 } });
    // The scales are named for the direction they carry sound, not for the channel they belong to.
    // Their 0.7 is the Feedback knob's 70 %.
    auto& toRight = b.add("ScaleProcessor", "LeftToRight", 4, 0, { { "amp", 0.7f } });
    auto& toLeft = b.add("ScaleProcessor", "RightToLeft", 4, 1, { { "amp", 0.7f } });
    b.connect(b.input(1), "out", delayLeft, "in");
    b.connect(b.input(2), "out", delayRight, "in");
    b.chain({ &delayLeft, &toneLeft, &toRight, &delayRight });
    // Together the two chains make one ring. A click on the left input sounds left at 300 ms,
    // right at 750 ms at 0.7 of the level, and left again at 1050 ms at 0.49, leaving the tone
    // filters aside.
    b.chain({ &delayRight, &toneRight, &toLeft, &delayLeft });

    // The wet signal is taken after the tone filters but before the crossing scales, so the first
    // echo is already darkened once and keeps its level whatever the feedback.
    auto& mix = dryWet(b, toneLeft, toneRight, 35, 5);
    // Both output ranges have the ratio 1.5 at either end, so the right delay stays half as long
    // again as the left over the whole knob: 300 is a sixth of the way up, which gives 60 + 2340 /
    // 6 = 450.
    auto& spacing = rangeMapper(b, "TimeSpread", 40, 1600, 1, 3,
                                { { 40, 1600, { { &delayLeft, "delayamt" } } }, { 60, 2400, { { &delayRight, "delayamt" } } } });
    auto& time = b.knob("Time", 40, 1600, 300, 0, 3, { { &spacing, "in" } });
    // A full circle passes both scales, so it is scaled by the square of the knob: 0.49 at 70 %
    // and about 0.90 at the top of 95 %.
    auto& feedback = percentKnob(b, "Feedback", 95, 70, 0, 4, { { &toRight, "amp" }, { &toLeft, "amp" } });
    auto& tone = b.knob("Tone", 800, 16000, 5200, 0, 5, { { &toneLeft, "freq" }, { &toneRight, "freq" } });
    // The figure shown is the left delay's time; the right one follows at 1.5 times that.
    b.control(time, "value", "Time", "ms");
    b.control(feedback, "value", "Feedback");
    b.control(tone, "value", "Tone");
    b.control(mix, "value", "Mix");
    // This variant repeats the knobs' starting values, so a new default needs changing here as
    // well. The keys are the names the knobs were created with.
    b.variant("Circle 70", "The default: 300 ms left, 450 ms right, 70 % around the circle.",
              { { "Time", 300 }, { "Feedback", 70 }, { "Tone", 5200 }, { "Mix", 35 } });
    b.variant("Fast Spin", "Short times that whirl the echoes round quickly.",
              { { "Time", 90 }, { "Feedback", 78 }, { "Tone", 9000 }, { "Mix", 30 } });
    b.variant("Dark Orbit", "Long, dark turns for pads and ambient guitar.",
              { { "Time", 620 }, { "Feedback", 65 }, { "Tone", 1800 }, { "Mix", 40 } });
    b.describe("Circular Delay 70", "delay",
               "Two delays feed each other crosswise, so each echo travels from one side to the other and back, "
               "darker on every turn.",
               { "delay", "stereo", "cross feedback", "ping pong" });
}

// Two pitch-shifting delays, one climbing and one falling, each feeding back into itself: the repeats
// fan out upwards on the left and downwards on the right.
void buildPitchDelaySpread(PatchBuilder& b)
{
    // Shifts are in cents, equal and opposite. The shifter is also the delay, so one module sets
    // both the interval and the time of a repeat.
    auto& shiftLeft = b.add("PitchShiftProcessor", "ShiftL", 2, 0, { { "shift", 500 }, { "delayamt", 320 } });
    auto& shiftRight = b.add("PitchShiftProcessor", "ShiftR", 2, 1, { { "shift", -500 }, { "delayamt", 410 } });
    auto& toneLeft = b.add("HighCutProcessor", "ToneL", 3, 0, { { "freq", 7000 } });
    auto& toneRight = b.add("HighCutProcessor", "ToneR", 3, 1, { { "freq", 7000 } });
    auto& backLeft = b.add("ScaleProcessor", "FeedbackL", 4, 0, { { "amp", 0.45f } });
    auto& backRight = b.add("ScaleProcessor", "FeedbackR", 4, 1, { { "amp", 0.45f } });
    b.connect(b.input(1), "out", shiftLeft, "in");
    b.connect(b.input(2), "out", shiftRight, "in");
    // The shifter sits inside its own loop, so the interval piles up: at 500 the left repeats
    // stand 500, 1000 and 1500 cents above the source, at 1, 0.45 and about 0.2 of the level
    // before filtering.
    b.chain({ &shiftLeft, &toneLeft, &backLeft, &shiftLeft });
    b.chain({ &shiftRight, &toneRight, &backRight, &shiftRight });

    auto& mix = dryWet(b, toneLeft, toneRight, 40, 5);
    // The second output runs downwards, from 0 to -1200, so a single knob opens the fan evenly
    // both ways: 500 becomes +500 on the left and -500 on the right. At 0 neither side is shifted.
    auto& spreadMap = rangeMapper(b, "SpreadMap", 0, 1200, 1, 3,
                                  { { 0, 1200, { { &shiftLeft, "shift" } } }, { 0, -1200, { { &shiftRight, "shift" } } } });
    auto& spread = b.knob("Spread", 0, 1200, 500, 0, 3, { { &spreadMap, "in" } });
    // The right side runs about a quarter longer than the left, so the repeats do not land
    // together: a Time of 320 gives 320 on the left and about 405 on the right.
    auto& timeMap = rangeMapper(b, "TimeMap", 40, 1500, 1, 4,
                                { { 40, 1500, { { &shiftLeft, "delayamt" } } }, { 50, 1900, { { &shiftRight, "delayamt" } } } });
    auto& time = b.knob("Time", 40, 1500, 320, 0, 4, { { &timeMap, "in" } });
    auto& feedback = percentKnob(b, "Feedback", 85, 45, 0, 5, { { &backLeft, "amp" }, { &backRight, "amp" } });
    b.control(spread, "value", "Spread", "cents");
    b.control(time, "value", "Time", "ms");
    b.control(feedback, "value", "Feedback");
    b.control(mix, "value", "Mix");
    b.variant("Fourths", "Repeats a fourth up on the left and a fourth down on the right.",
              { { "Spread", 500 }, { "Time", 320 }, { "Feedback", 45 }, { "Mix", 40 } });
    b.variant("Octave Stairs", "Each repeat an octave further out, on long steps.",
              { { "Spread", 1200 }, { "Time", 520 }, { "Feedback", 40 }, { "Mix", 35 } });
    // At 12 the sides are shifted 12 cents up and 12 down, 24 apart, and a Time of 70 puts the
    // right side at about 88 ms.
    b.variant("Detuned Slap", "A few cents apart on short times: a wide, thick double.",
              { { "Spread", 12 }, { "Time", 70 }, { "Feedback", 20 }, { "Mix", 45 } });
    b.describe("Pitch Delay Spread", "pitch",
               "Echoes that climb in pitch on the left and fall on the right, spreading every note into a "
               "stereo fan of intervals.",
               { "pitch", "delay", "stereo", "harmony" });
}

// A long hall whose tail is fed back through an octave-up shifter, so it blooms into a shimmering choir.
void buildShimmerHall(PatchBuilder& b)
{
    // With wetonly set, the hall passes no dry sound. dryWet adds the dry part itself, and the
    // octave loop below is fed from the tail alone.
    auto& hall = b.add("ReverbProcessor", "Hall", 3, 0,
                       { { "maxdelay", 4000 }, { "weights", 7 }, { "decay", 6 }, { "roomsize", 0.9f }, { "predelay", 35 },
                         { "wetonly", 1 }, { "highfreq", 5500 }, { "highatten", -1 }, { "lowfreq", 120 },
                         { "lowatten", 0 } });
    // Sixteen lines from 31 to 97 ms on a geometric scale lie about 8 % apart before they are
    // nudged, so the lengths are spread by proportion and not by equal steps.
    spreadReverbLines(b, hall, 16, 31, 97);
    // The octave voices run with the wet make-up, so "Shimmer" at full sends them back at unity.
    auto& octaveLeft = b.add("PitchShiftProcessor", "OctaveL", 4, 0, { { "shift", 1200 } });
    auto& octaveRight = b.add("PitchShiftProcessor", "OctaveR", 4, 1, { { "shift", 1200 } });
    auto& liftLeft = b.add("GainProcessor", "LiftL", 4, 2, { { "gain", 9 } });
    auto& liftRight = b.add("GainProcessor", "LiftR", 4, 3, { { "gain", 9 } });
    auto& shimmerLeft = b.add("ScaleProcessor", "ShimmerL", 5, 0, { { "amp", 0.5f } });
    auto& shimmerRight = b.add("ScaleProcessor", "ShimmerR", 5, 1, { { "amp", 0.5f } });
    b.connect(b.input(1), "out", hall, "in1");
    b.connect(b.input(2), "out", hall, "in2");
    b.connect(hall, "out1", octaveLeft, "in");
    b.connect(hall, "out2", octaveRight, "in");
    // Shift, make-up gain and amount follow one another in each return path. As the hall's output
    // goes through here again and again, the tail gains another octave on each pass.
    b.chain({ &octaveLeft, &liftLeft, &shimmerLeft });
    b.chain({ &octaveRight, &liftRight, &shimmerRight });
    // Crossed back in, so the shimmer also widens.
    b.connect(shimmerLeft, "out", hall, "in2");
    // Each hall input now takes the outside signal as well as the opposite side's octave voice.
    b.connect(shimmerRight, "out", hall, "in1");

    // The wet signal is the hall's own output. The shifted voices are not mixed in directly: they
    // are heard only after another trip through the hall, which softens their onset.
    auto& mix = dryWet(b, hall, hall, 40, 6, "out1", "out2");
    auto& decay = b.knob("Decay", 1, 12, 6, 0, 3, { { &hall, "decay" } });
    // At 0 % both return paths are silent and a plain hall is left. The 50 matches the 0.5 the
    // scales start with.
    auto& shimmer = percentKnob(b, "Shimmer", 100, 50, 0, 4, { { &shimmerLeft, "amp" }, { &shimmerRight, "amp" } });
    // Tone moves the hall's own highfreq, not a filter behind it, so it also shapes what goes back
    // to the octave shifters.
    auto& tone = b.knob("Tone", 2000, 12000, 5500, 0, 5, { { &hall, "highfreq" } });
    b.control(decay, "value", "Decay");
    b.control(shimmer, "value", "Shimmer");
    b.control(tone, "value", "Tone");
    b.control(mix, "value", "Mix");
    b.describe("Shimmer Hall", "reverb",
               "A long hall whose tail rises through an octave shifter into a shimmering, choir-like bloom.",
               { "reverb", "shimmer", "octave", "ambient" });
}

// The stereo frequency-shift chorus on the summed input: four voices a fraction of a hertz apart, panned
// across the field, give a chorus that never beats at a fixed rate.
void buildFrequencyShiftChorus(PatchBuilder& b)
{
    // The chorus is fed from one input, so the channels are averaged first. The dry part that
    // dryWet adds still comes from the separate inputs and keeps the source's stereo image.
    auto& sum = b.add("MixProcessor", "MonoSum", 2, 0, { { "amp1", 0.5f }, { "amp2", 0.5f } });
    auto& chorus = b.add("StereoFrequencyShiftChorusProcessor", "Chorus", 3, 0,
                         { { "spread", 140 }, { "moddepth", 0.9f }, { "modrate", 0.21f }, { "delaymoddepth", 3 } });
    b.connect(b.input(1), "out", sum, "in1");
    b.connect(b.input(2), "out", sum, "in2");
    b.chain({ &sum, &chorus });

    auto& mix = dryWet(b, chorus, chorus, 50, 5, "out1", "out2");
    auto& spread = b.knob("Spread", 0, 400, 140, 0, 3, { { &chorus, "spread" } });
    auto& rate = b.knob("Rate", 0.02f, 3, 0.21f, 0, 4, { { &chorus, "modrate" } });
    // Depth drives delaymoddepth. The similarly named moddepth stays at the 0.9 set above and has
    // no control.
    auto& depth = b.knob("Depth", 0, 10, 3, 0, 5, { { &chorus, "delaymoddepth" } });
    b.control(spread, "value", "Spread");
    b.control(rate, "value", "Rate");
    b.control(depth, "value", "Depth");
    b.control(mix, "value", "Mix");
    // Lush holds the knobs' starting values, so it gives the patch as built; keep the two in step.
    b.variant("Lush", "Four voices wide apart, slowly drifting.",
              { { "Spread", 140 }, { "Rate", 0.21f }, { "Depth", 3 }, { "Mix", 50 } });
    b.variant("Subtle Width", "A light thickening that keeps the source in front.",
              { { "Spread", 60 }, { "Rate", 0.12f }, { "Depth", 1.2f }, { "Mix", 30 } });
    b.variant("Seasick", "Fast and deep, for a wobbling, detuned texture.",
              { { "Spread", 320 }, { "Rate", 1.8f }, { "Depth", 7 }, { "Mix", 60 } });
    b.describe("Frequency-Shift Chorus", "modulation",
               "A chorus made of frequency-shifted voices a fraction of a hertz apart: wide and moving, without "
               "the fixed beat of a delay chorus.",
               { "chorus", "frequency shift", "stereo", "width" });
}

// A stereo delay that steps back while you play and swells up in the gaps: the input keys a ducker on the
// echoes, so they never cloud the phrase itself.
void buildDuckedDelay(PatchBuilder& b)
{
    auto& delayLeft = b.add("DelayProcessor", "DelayL", 2, 0, { { "maxdelay", 3000 }, { "delayamt", 375 } });
    auto& delayRight = b.add("DelayProcessor", "DelayR", 2, 1, { { "maxdelay", 3000 }, { "delayamt", 500 } });
    auto& toneLeft = b.add("FilterProcessor", "ToneL", 3, 0, { { "type", 0 }, { "freq", 4500 }, { "qfactor", 0.7f } });
    auto& toneRight = b.add("FilterProcessor", "ToneR", 3, 1, { { "type", 0 }, { "freq", 4500 }, { "qfactor", 0.7f } });
    auto& backLeft = b.add("ScaleProcessor", "FeedbackL", 4, 0, { { "amp", 0.5f } });
    auto& backRight = b.add("ScaleProcessor", "FeedbackR", 4, 1, { { "amp", 0.5f } });
    b.connect(b.input(1), "out", delayLeft, "in");
    b.connect(b.input(2), "out", delayRight, "in");
    // The loop closes ahead of the ducker. The repeats go on circulating at their usual level
    // while they are held down, and so are still there to swell up when the playing stops.
    b.chain({ &delayLeft, &toneLeft, &backLeft, &delayLeft });
    b.chain({ &delayRight, &toneRight, &backRight, &delayRight });

    // The key is the average of both inputs, taken before the delays. The echoes have no part in
    // it, so they cannot duck themselves.
    auto& key = b.add("MixProcessor", "Key", 2, 2, { { "amp1", 0.5f }, { "amp2", 0.5f } });
    b.connect(b.input(1), "out", key, "in1");
    b.connect(b.input(2), "out", key, "in2");
    // One set of values for both sides, so left and right are turned down by the same rule.
    const Values duck { { "threshold", -34 }, { "amount", 18 }, { "attack", 8 }, { "release", 350 }, { "shape", 0.6f } };
    auto& duckLeft = b.add("DuckProcessor", "DuckL", 5, 0, duck);
    auto& duckRight = b.add("DuckProcessor", "DuckR", 5, 1, duck);
    b.connect(toneLeft, "out", duckLeft, "in1");
    b.connect(toneRight, "out", duckRight, "in1");
    // in1 is the signal to be turned down, in2 the one that decides when. With the same key on
    // both sides, playing on one channel lowers the echoes on both and the image does not lean
    // over.
    b.connect(key, "out", duckLeft, "in2");
    b.connect(key, "out", duckRight, "in2");

    // The wet signal is taken behind the duckers, so the dry sound in the mix is never turned down
    // by them.
    auto& mix = dryWet(b, duckLeft, duckRight, 45, 7);
    // The right delay runs a third longer at both ends of the range, and so in between: 375 on the
    // knob gives 500 on the right. Its top of 2000 stays within the maxdelay of 3000.
    auto& spacing = rangeMapper(b, "TimeSpread", 60, 1500, 1, 3,
                                { { 60, 1500, { { &delayLeft, "delayamt" } } }, { 80, 2000, { { &delayRight, "delayamt" } } } });
    auto& time = b.knob("Time", 60, 1500, 375, 0, 3, { { &spacing, "in" } });
    auto& feedback = percentKnob(b, "Feedback", 90, 50, 0, 4, { { &backLeft, "amp" }, { &backRight, "amp" } });
    auto& ducking = b.knob("Ducking", 0, 40, 18, 0, 5, { { &duckLeft, "amount" }, { &duckRight, "amount" } });
    b.control(time, "value", "Time", "ms");
    b.control(feedback, "value", "Feedback");
    b.control(ducking, "value", "Ducking");
    b.control(mix, "value", "Mix");
    b.describe("Ducked Delay", "dynamics",
               "Echoes that duck under the playing and swell up in the pauses, so a generous delay never "
               "smears the phrase.",
               { "delay", "ducking", "sidechain", "vocal" });
}

// Drive, fewer bits and a lower sample rate, then a low-pass to take the edge off: the sound of early
// samplers and cheap toys.
void buildLofiCrusher(PatchBuilder& b)
{
    // These arrays keep the addresses of the modules made in the loop, since the knobs further
    // down each need both sides at once. All entries are null until the loop has run.
    Module* last[2] {};
    Module* drives[2] {};
    Module* crushers[2] {};
    Module* reducers[2] {};
    Module* tones[2] {};
    for (const int side : { 0, 1 })
    {
        const std::string suffix = side == 0 ? "L" : "R";
        const auto row = static_cast<float>(side);
        // The drive comes first, so the bit reducer works on the signal already shaped by it, and
        // the low-pass comes last, where it can soften the harsh highs that the two reducers add.
        drives[side] = &b.add("ClipProcessor", "Drive" + suffix, 2, row, { { "mode", 1 }, { "drive", 9 }, { "trim", -6 } });
        crushers[side] = &b.add("BitReducerProcessor", "Bits" + suffix, 3, row, { { "bits", 8 } });
        reducers[side] = &b.add("SampleRateReducerProcessor", "Rate" + suffix, 4, row, { { "rate", 11025 } });
        tones[side] = &b.add("FilterProcessor", "Tone" + suffix, 5, row, { { "type", 0 }, { "freq", 5000 }, { "qfactor", 0.7f } });
        // The builder numbers its inputs from 1, the arrays from 0.
        b.connect(b.input(side + 1), "out", *drives[side], "in");
        b.chain({ drives[side], crushers[side], reducers[side], tones[side] });
        last[side] = tones[side];
    }
    // The mix starts at 100, fully wet: this patch replaces the sound, where the delays lie beside
    // it.
    auto& mix = dryWet(b, *last[0], *last[1], 100, 7);
    auto& bits = b.knob("BitDepth", 2, 16, 8, 0, 3, { { crushers[0], "bits" }, { crushers[1], "bits" } }, 0.0f);
    // Whole steps only, so the depth moves from one bit count to the next.
    b.set(bits, "step", 1);
    auto& rate = b.knob("SampleRate", 1000, 44100, 11025, 0, 4, { { reducers[0], "rate" }, { reducers[1], "rate" } });
    auto& drive = b.knob("DriveAmount", 0, 30, 9, 0, 5, { { drives[0], "drive" }, { drives[1], "drive" } });
    auto& tone = b.knob("ToneCut", 1000, 18000, 5000, 0, 6, { { tones[0], "freq" }, { tones[1], "freq" } });
    b.control(bits, "value", "Bits");
    b.control(rate, "value", "Rate");
    b.control(drive, "value", "Drive");
    b.control(tone, "value", "Tone");
    b.control(mix, "value", "Mix");
    // The keys are the knobs' names, such as "BitDepth" and "ToneCut", and not the shorter labels
    // "Bits" and "Tone" given to b.control.
    b.variant("Sampler 8-bit", "Eight bits at 11 kHz through a gentle drive.",
              { { "BitDepth", 8 }, { "SampleRate", 11025 }, { "DriveAmount", 9 }, { "ToneCut", 5000 }, { "Mix", 100 } });
    // At a rate of 16000 the highest frequency that can be kept is 8000. The tone at 12000 lies
    // above that, so the grain of the reducer gets through.
    b.variant("Game Console", "Four bits, grainy and bright.",
              { { "BitDepth", 4 }, { "SampleRate", 16000 }, { "DriveAmount", 3 }, { "ToneCut", 12000 }, { "Mix", 100 } });
    b.variant("Broken Radio", "Heavy drive at a low rate, mixed under the dry sound.",
              { { "BitDepth", 6 }, { "SampleRate", 4000 }, { "DriveAmount", 24 }, { "ToneCut", 2500 }, { "Mix", 60 } });
    b.describe("Lo-Fi Crusher", "distortion",
               "Drive, bit reduction and sample-rate reduction with a low-pass behind them: the crunch of early "
               "samplers, toys and game consoles.",
               { "lofi", "bitcrusher", "downsampler", "crunch" });
}

// A tremolo locked to the host tempo: the tempo selector turns a note division into the LFO's rate, and
// the LFO moves the level of both channels.
void buildTempoTremolo(PatchBuilder& b)
{
    auto& division = b.add("TempoSelectorProcessor", "Division", 1, 3,
                           { { "mode", 1 }, { "divisionNumerator", 1 }, { "divisionDenominator", 8 } });
    // The selector's rate in hertz drives freq. The 4 set here is what eighth notes come to at 120
    // BPM: one every 250 ms.
    auto& lfo = b.add("LfoProcessor", "LFO", 2, 3, { { "freq", 4 }, { "wave", 0 }, { "polarity", 1 } });
    b.connect(division, "hz", lfo, "freq");
    // The level is offset plus modamt times the LFO. The two add up to 1, so the peak stays at the
    // source's own level and the swing only goes downwards.
    auto& left = b.add("AmpModProcessor", "TremoloL", 3, 0, { { "offset", 0.65f }, { "modamt", 0.35f } });
    auto& right = b.add("AmpModProcessor", "TremoloR", 3, 1, { { "offset", 0.65f }, { "modamt", 0.35f } });
    b.connect(b.input(1), "out", left, "in");
    b.connect(b.input(2), "out", right, "in");
    // Both channels follow the same LFO, so the level pulses in the middle and does not move from
    // side to side.
    b.connect(lfo, "out", left, "mod");
    b.connect(lfo, "out", right, "mod");
    // The outputs are connected by hand because there is no dryWet here: the depth alone sets how
    // strong the effect is.
    b.connect(left, "out", b.output(1), "in");
    b.connect(right, "out", b.output(2), "in");

    // Depth 0 … 100 %: the level swings between 1 - depth and 1.
    auto& depthMap = rangeMapper(b, "DepthMap", 0, 1, 1, 5,
                                 { { 1, 0.5f, { { &left, "offset" }, { &right, "offset" } } },
                                   { 0, 0.5f, { { &left, "modamt" }, { &right, "modamt" } } } });
    // At 70 % the map receives 0.7 and gives an offset of 0.65 and a modamt of 0.35, so the level
    // moves between 0.3 and 1. At 0 % they are 1 and 0, which leaves the sound as it was; at 100 %
    // both are 0.5 and the level falls to silence.
    auto& depth = percentKnob(b, "Depth", 100, 70, 0, 5, { { &depthMap, "in" } });
    b.control(division, "divisionDenominator", "Division");
    b.control(division, "mode", "Feel");
    // The wave is 0 for sine, 1 for triangle and 2 for square, as the variants use it.
    b.control(lfo, "wave", "Shape");
    b.control(depth, "value", "Depth");
    // Keys with a dot set a parameter on a module directly, while the bare "Depth" names a knob.
    // The depth has to go through its knob, since offset and modamt must move together.
    b.variant("Eighths", "A smooth sine on eighth notes.",
              { { "Division.divisionDenominator", 8 }, { "Division.mode", 1 }, { "LFO.wave", 0 }, { "Depth", 70 } });
    b.variant("Triplet Chop", "A hard square on eighth-note triplets.",
              { { "Division.divisionDenominator", 8 }, { "Division.mode", 3 }, { "LFO.wave", 2 }, { "Depth", 90 } });
    b.variant("Slow Quarters", "A gentle triangle on quarter notes.",
              { { "Division.divisionDenominator", 4 }, { "Division.mode", 1 }, { "LFO.wave", 1 }, { "Depth", 45 } });
    b.describe("Tempo Tremolo", "modulation",
               "A tremolo whose rate follows the host tempo in note divisions: straight, dotted or triplet, with a "
               "sine, triangle or square swing.",
               { "tremolo", "tempo sync", "lfo", "rhythmic" });
}

} // namespace Vostrelle::Quillmere::Presets::Factory
