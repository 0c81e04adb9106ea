// Factory delays: echoes with a character each, all built from plain delay lines and what the graph puts in
// their feedback loops.

#include "FactoryBlocks.h"
#include "FactoryLibrary.h"

namespace Vostrelle::Quillmere::Presets::Factory
{
namespace
{
// A delay per channel whose output returns to its input through `loop` (modules already made, in order)
// and a feedback scale. Returns the feedback scales.
Pair feedbackLoop(PatchBuilder& b, const Pair& delay, std::initializer_list<Pair> loop, float feedback, float column)
{
    // The scale's amp is the gain of one trip round the loop, on top of whatever the loop stages
    // do to the level. The pair is handed back so that the caller can put its own knob on amp.
    auto scales = addPair(b, "ScaleProcessor", "Feedback", column, { { "amp", feedback } });
    for (const int side : { 0, 1 })
    {
        // previous starts at the delay and moves on to each stage as it is wired, so an empty loop
        // still works: the delay then feeds the scale directly. Indexing with side keeps the left
        // and right loops apart.
        Module* previous = &delay[side];
        for (const auto& stage : loop)
        {
            b.connect(*previous, "out", stage[side], "in");
            previous = &stage[side];
        }
        b.connect(*previous, "out", scales[side], "in");
        // This closes the cycle. The same pin also takes the channel's input, which the caller
        // connects, so the delay hears new sound and returning repeats together.
        b.connect(scales[side], "out", delay[side], "in");
    }
    return scales;
}
} // namespace

// A tape machine's echo: a wandering delay time (wow and flutter from two LFOs), a band-limited, gently
// saturated feedback path, and repeats that darken and blur as they fade.
void buildTapeEcho(PatchBuilder& b)
{
    auto delay = addPair(b, "ModDelayProcessor", "Tape", 2,
                         { { "maxdelay", 2500 }, { "delayamt", 340 }, { "modamt", 1.6f }, { "glidespeed", 250 } });
    auto& wow = b.add("LfoProcessor", "Wow", 1, 3, { { "freq", 0.7f } });
    auto& flutter = b.add("LfoProcessor", "Flutter", 1, 4, { { "freq", 6.3f }, { "wave", 1 } });
    // The two gains add up to 1, so both LFOs together swing no further than one of them would at
    // full gain. The slow one dominates at 0.8, the fast one adds a light tremble.
    auto& wobble = b.add("MixProcessor", "Wobble", 2, 3, { { "amp1", 0.8f }, { "amp2", 0.2f } });
    b.connect(wow, "out", wobble, "in1");
    b.connect(flutter, "out", wobble, "in2");
    // Both delays follow the same wobble, so left and right drift together and the stereo image
    // holds still while the pitch wavers.
    b.connect(wobble, "out", *delay.left, "mod");
    b.connect(wobble, "out", *delay.right, "mod");
    auto head = addPair(b, "FilterProcessor", "Head", 3, { { "type", 1 }, { "freq", 1800 }, { "qfactor", 0.55f } });
    auto saturate = addPair(b, "ClipProcessor", "Saturate", 4, { { "mode", 1 }, { "drive", 4 }, { "trim", -4 } });
    b.connect(b.input(1), "out", *delay.left, "in");
    b.connect(b.input(2), "out", *delay.right, "in");
    // The loop runs delay, head, saturate, scale and back, so a repeat is filtered and driven
    // again on each trip.
    auto feedbackScales = feedbackLoop(b, delay, { head, saturate }, 0.55f, 5);

    // The wet signal is taken at the head, ahead of the saturation and the feedback scale. The
    // first echo is therefore filtered only, and its level does not depend on the Feedback knob.
    auto& mix = dryWet(b, *head.left, *head.right, 35, 7);
    // The knob starts on the 340 the delays were built with. Its top of 1500 stays well under
    // their maxdelay of 2500, which leaves room for the wobble on top; keep that gap when widening
    // the range.
    auto& time = knobOnPairs(b, "Time", 60, 1500, 340, 0, 3, { { delay, "delayamt" } });
    // 55 on the knob is an amp of 0.55, the value passed to feedbackLoop above, so the two have to
    // change together. The top of 95 keeps the scale itself below unity.
    auto& feedback = percentOnPairs(b, "Feedback", 95, 55, 0, 4, { { feedbackScales, "amp" } });
    b.control(time, "value", "Time");
    b.control(feedback, "value", "Feedback");
    b.control(mix, "value", "Mix");
    b.describe("Tape Echo", "delay", "A tape echo with wow and flutter, a band-limited head and saturation on every repeat.",
               { "delay", "tape", "vintage", "echo" });
}

// The classic ping-pong: the summed input starts on the left, and each repeat crosses to the other side.
void buildPingPongDelay(PatchBuilder& b)
{
    // Half of each channel: a source that is equal on both sides comes out at its own level
    // instead of doubled.
    auto& sum = b.add("MixProcessor", "MonoSum", 1, 2, { { "amp1", 0.5f }, { "amp2", 0.5f } });
    b.connect(b.input(1), "out", sum, "in1");
    b.connect(b.input(2), "out", sum, "in2");
    auto delay = addPair(b, "DelayProcessor", "Echo", 2, { { "maxdelay", 3000 }, { "delayamt", 300 } });
    auto tone = addPair(b, "HighCutProcessor", "Tone", 3, { { "freq", 7000 } });
    auto cross = addPair(b, "ScaleProcessor", "Cross", 4, { { "amp", 0.6f } });
    // Only the left delay hears the input. The right one is fed by the crossing alone, and that is
    // what makes the echoes alternate.
    b.connect(sum, "out", *delay.left, "in");
    b.chain({ delay.left, tone.left, cross.left, delay.right });
    // The two chains form one ring through both delays. At 300 ms and an amp of 0.6, a click
    // sounds left at 300 ms, right at 600 ms at 0.6 of the level, then left at 900 ms at 0.36,
    // leaving the tone filters aside.
    b.chain({ delay.right, tone.right, cross.right, delay.left });

    auto& mix = dryWet(b, *tone.left, *tone.right, 35, 6);
    auto& time = knobOnPairs(b, "Time", 40, 1500, 300, 0, 3, { { delay, "delayamt" } });
    // The knob sets both crossings, so a full round trip is scaled by its square: at the top, 0.92
    // x 0.92 is about 0.85, and the ring still decays. At 0 a single echo on the left remains.
    auto& feedback = percentOnPairs(b, "Feedback", 92, 60, 0, 4, { { cross, "amp" } });
    auto& tone_ = knobOnPairs(b, "Tone", 1000, 18000, 7000, 0, 5, { { tone, "freq" } });
    b.control(time, "value", "Time");
    b.control(feedback, "value", "Feedback");
    b.control(tone_, "value", "Tone");
    b.control(mix, "value", "Mix");
    b.describe("Ping-Pong Delay", "delay", "Echoes that bounce from left to right and back, each a little darker.",
               { "delay", "ping pong", "stereo" });
}

// A delay whose time is a note division of the host tempo: dotted eighths by default, the rhythmic echo of
// so many guitar parts.
void buildDottedEighthDelay(PatchBuilder& b)
{
    // Mode 1 is the straight note, 2 the dotted one and 3 the triplet, as the variants below use
    // them. The start is a dotted 1/8, which lasts 375 ms at 120 BPM, the same figure the delays
    // are built with.
    auto& division = b.add("TempoSelectorProcessor", "Division", 1, 3,
                           { { "mode", 2 }, { "divisionNumerator", 1 }, { "divisionDenominator", 8 } });
    auto delay = addPair(b, "DelayProcessor", "Echo", 2, { { "maxdelay", 4000 }, { "delayamt", 375 } });
    // One output drives both delay times, so the two channels repeat in step. There is no Time
    // knob here, as the tempo decides.
    b.connect(division, "out1", *delay.left, "delayamt");
    b.connect(division, "out1", *delay.right, "delayamt");
    auto tone = addPair(b, "FilterProcessor", "Tone", 3, { { "type", 0 }, { "freq", 5000 }, { "qfactor", 0.6f } });
    auto feedback = addPair(b, "ScaleProcessor", "Feedback", 4, { { "amp", 0.42f } });
    chainPairsFromInputs(b, { delay });
    // Naming the delay first and last in the chain closes the loop on each side.
    for (const int side : { 0, 1 })
        b.chain({ &delay[side], &tone[side], &feedback[side], &delay[side] });

    auto& mix = dryWet(b, *tone.left, *tone.right, 30, 6);
    auto& repeats = percentOnPairs(b, "Repeats", 90, 42, 0, 4, { { feedback, "amp" } });
    // These two controls sit directly on the selector's own parameters, with no knob module in
    // between.
    b.control(division, "divisionDenominator", "Division");
    b.control(division, "mode", "Feel");
    b.control(repeats, "value", "Repeats");
    b.control(mix, "value", "Mix");
    // A key with a dot names a module and its parameter, so "Division" here must match the name
    // given to b.add. The variants touch only the division and its feel and list no other
    // settings.
    b.variant("Dotted Eighths", "The rhythmic guitar echo.", { { "Division.mode", 2 }, { "Division.divisionDenominator", 8 } });
    b.variant("Quarter Notes", "A plain echo on the beat.", { { "Division.mode", 1 }, { "Division.divisionDenominator", 4 } });
    b.variant("Triplets", "Eighth-note triplets for a shuffling repeat.", { { "Division.mode", 3 }, { "Division.divisionDenominator", 8 } });
    b.describe("Dotted Eighth", "delay", "An echo locked to the host tempo in note divisions, dotted eighths to start with.",
               { "delay", "tempo sync", "rhythmic", "guitar" });
}

// A dub echo: a band-passed, driven feedback path that can be pushed towards self-oscillation, and a
// resonant high-pass sweepable from the panel.
void buildDubDelay(PatchBuilder& b)
{
    auto delay = addPair(b, "DelayProcessor", "Echo", 2, { { "maxdelay", 3000 }, { "delayamt", 420 } });
    b.set(*delay.right, "delayamt", 430);
    // The high-pass at 300 and the low-pass at 2600 leave a band between them. The higher qfactor
    // of the high-pass makes its corner ring, which is the part the Sweep knob moves.
    auto lowCut = addPair(b, "FilterProcessor", "LowCut", 3, { { "type", 2 }, { "freq", 300 }, { "qfactor", 1.8f } });
    auto highCut = addPair(b, "FilterProcessor", "HighCut", 4, { { "type", 0 }, { "freq", 2600 }, { "qfactor", 0.9f } });
    auto drive = addPair(b, "ClipProcessor", "Drive", 5, { { "mode", 2 }, { "drive", 6 }, { "trim", -6 } });
    auto feedback = addPair(b, "ScaleProcessor", "Feedback", 6, { { "amp", 0.62f } });
    chainPairsFromInputs(b, { delay });
    // The drive comes after both filters, so it also works on the resonant peak before the signal
    // goes round again.
    for (const int side : { 0, 1 })
        b.chain({ &delay[side], &lowCut[side], &highCut[side], &drive[side], &feedback[side], &delay[side] });

    auto& mix = dryWet(b, *drive.left, *drive.right, 40, 8);
    auto& time = knobOnPairs(b, "Time", 80, 1500, 420, 0, 3, { { delay, "delayamt" } });
    auto& amount = percentOnPairs(b, "Feedback", 95, 62, 0, 4, { { feedback, "amp" } });
    // Only the high-pass moves. Its top of 2000 stays below the fixed low-pass at 2600, so the
    // sweep narrows the band without crossing over it.
    auto& sweep = knobOnPairs(b, "Sweep", 60, 2000, 300, 0, 5, { { lowCut, "freq" } });
    b.control(time, "value", "Time");
    b.control(amount, "value", "Feedback");
    b.control(sweep, "value", "Sweep");
    b.control(mix, "value", "Mix");
    b.describe("Dub Delay", "delay",
               "A dub echo with a resonant band-pass and drive in the loop: push the feedback and sweep the filter.",
               { "delay", "dub", "feedback", "filter" });
}

// Reversed echoes: the input is played backwards in half-second chunks, fed back for a trail of swells.
void buildReverseEcho(PatchBuilder& b)
{
    // The crossfade of 30 is half of the shortest chunk the Length knob allows, 60. Lower that
    // minimum and the fades take up more of each chunk.
    auto reverse = addPair(b, "ReverseDelayProcessor", "Reverse", 2,
                           { { "maxdelay", 2000 }, { "reverseamount", 480 }, { "crossfadetime", 30 } });
    auto tone = addPair(b, "HighCutProcessor", "Tone", 3, { { "freq", 8000 } });
    auto feedback = addPair(b, "ScaleProcessor", "Feedback", 4, { { "amp", 0.35f } });
    chainPairsFromInputs(b, { reverse });
    // The echo returns to the reverser's input, so a repeat is turned round once more on each trip
    // and gets darker through the tone filter.
    for (const int side : { 0, 1 })
        b.chain({ &reverse[side], &tone[side], &feedback[side], &reverse[side] });

    auto& mix = dryWet(b, *tone.left, *tone.right, 45, 6);
    auto& length = knobOnPairs(b, "Length", 60, 600, 480, 0, 3, { { reverse, "reverseamount" } });
    auto& amount = percentOnPairs(b, "Feedback", 80, 35, 0, 4, { { feedback, "amp" } });
    b.control(length, "value", "Length");
    b.control(amount, "value", "Feedback");
    b.control(mix, "value", "Mix");
    b.describe("Reverse Echo", "delay", "Echoes played backwards in overlapping chunks: every note swells in reverse.",
               { "delay", "reverse", "swell" });
}

// Eight taps spread over a bar-long line and panned left and right in turn: a rhythmic echo pattern from
// one delay.
void buildMultitapRhythm(PatchBuilder& b)
{
    auto& sum = b.add("MixProcessor", "MonoSum", 1, 2, { { "amp1", 0.5f }, { "amp2", 0.5f } });
    b.connect(b.input(1), "out", sum, "in1");
    b.connect(b.input(2), "out", sum, "in2");
    // The taps take one input, hence the mono sum, and place the echoes in the stereo field
    // themselves. Nothing is fed back, so the pattern ends with its last tap.
    auto& taps = b.add("MultiTapsProcessor", "Taps", 2, 0,
                       { { "numbertaps", 8 }, { "length", 600 }, { "delayshape", 0 }, { "ampshape", 4 },
                         { "ampalpha", 0.55f }, { "panshape", 7 }, { "width", 0.9f }, { "randomizing", 0.15f } });
    b.connect(sum, "out", taps, "in");
    // One module serves both sides, so the wet pins have to be named; the default "out" suits a
    // module per channel.
    auto& mix = dryWet(b, taps, taps, 40, 4, "out1", "out2");
    auto& length = b.knob("Length", 50, 650, 600, 0, 3, { { &taps, "length" } });
    auto& count = b.knob("TapCount", 1, 16, 8, 0, 4, { { &taps, "numbertaps" } }, 0.0f);
    // Whole steps, since a tap count has no fractions; the range starts at 1, so one tap is always
    // left.
    b.set(count, "step", 1);
    auto& spacing = percentKnob(b, "Shuffle", 100, 15, 0, 5, { { &taps, "randomizing" } });
    b.control(length, "value", "Length");
    b.control(count, "value", "Taps");
    b.control(spacing, "value", "Shuffle");
    b.control(mix, "value", "Mix");
    b.describe("Multitap Rhythm", "delay", "Eight fading taps across the stereo field, evenly spaced or shuffled.",
               { "delay", "multitap", "rhythmic", "stereo" });
}

// A single short echo with a touch of grit: the rockabilly slap on a vocal or guitar.
void buildSlapbackEcho(PatchBuilder& b)
{
    auto delay = addPair(b, "DelayProcessor", "Slap", 2, { { "maxdelay", 500 }, { "delayamt", 110 } });
    b.set(*delay.right, "delayamt", 118);
    auto tone = addPair(b, "FilterProcessor", "Tone", 3, { { "type", 1 }, { "freq", 1600 }, { "qfactor", 0.5f } });
    auto grit = addPair(b, "ClipProcessor", "Grit", 4, { { "mode", 1 }, { "drive", 6 }, { "trim", -4 } });
    // A straight run with no way back to the delay: each sound gives exactly one echo, then the
    // filter and the clipper.
    chainPairsFromInputs(b, { delay, tone, grit });
    auto& mix = dryWet(b, *grit.left, *grit.right, 35, 6);
    auto& time = knobOnPairs(b, "Time", 40, 250, 110, 0, 3, { { delay, "delayamt" } });
    // Only the drive moves with this knob. The trim stays at -4, so it does not compensate for the
    // drive as Grit is turned up.
    auto& drive = knobOnPairs(b, "Grit", 0, 24, 6, 0, 4, { { grit, "drive" } });
    b.control(time, "value", "Time");
    b.control(drive, "value", "Grit");
    b.control(mix, "value", "Mix");
    b.describe("Slapback Echo", "delay", "One short, slightly gritty echo: the classic slap on vocals and guitar.",
               { "delay", "slapback", "vintage", "vocal" });
}

} // namespace Vostrelle::Quillmere::Presets::Factory
