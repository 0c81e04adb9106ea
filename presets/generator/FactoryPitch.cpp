// Factory pitch and frequency-shift effects.

#include "FactoryBlocks.h"
#include "FactoryLibrary.h"

namespace Vostrelle::Quillmere::Presets::Factory
{

// An octave below, blended under the source: bass lines from a guitar, weight under a voice.
void buildOctaveDown(PatchBuilder& b)
{
    // Shift is in cents, so -1200 halves the frequency: a 110 Hz note comes out at 55 Hz.
    auto shift = addPair(b, "PitchShiftProcessor", "Octave", 2, { { "shift", -1200 }, { "minpitch", 12 } });
    auto tone = addPair(b, "FilterProcessor", "Smooth", 3, { { "type", 0 }, { "freq", 2500 }, { "qfactor", 0.7f } });
    chainPairsFromInputs(b, { shift, tone });
    auto& mix = dryWet(b, *tone.left, *tone.right, 50, 5);
    auto& interval = knobOnPairs(b, "Interval", -2400, 0, -1200, 0, 3, { { shift, "shift" } });
    // A step of 100 cents holds the knob to whole semitones, from two octaves down (-2400) up to
    // no shift (0).
    b.set(interval, "step", 100);
    auto& tone_ = knobOnPairs(b, "Tone", 500, 8000, 2500, 0, 4, { { tone, "freq" } });
    b.control(interval, "value", "Interval");
    b.control(tone_, "value", "Tone");
    b.control(mix, "value", "Mix");
    b.describe("Octave Down", "pitch", "A smooth octave below the source, blended underneath.",
               { "pitch", "octave", "sub", "bass" });
}

// A two-voice harmoniser: a fifth and an octave above, placed left and right.
void buildHarmonizerFifths(PatchBuilder& b)
{
    // Half of each side keeps a centred source at its own level, 0.5 + 0.5 = 1; a sound on one
    // side alone arrives at half.
    auto& sum = b.add("MixProcessor", "MonoSum", 1, 2, { { "amp1", 0.5f }, { "amp2", 0.5f } });
    b.connect(b.input(1), "out", sum, "in1");
    b.connect(b.input(2), "out", sum, "in2");
    auto& voices = b.add("MultiPitchProcessor", "Harmony", 2, 0);
    // The resize comes before the sets and cables below, because voice 2 has to exist when its
    // parameters and pin are looked up; an unknown name throws.
    b.resize(voices, "voices", 2);
    b.set(voices, "voices[1].shift", 700);
    b.set(voices, "voices[1].delayamt", 15);
    b.set(voices, "voices[2].shift", 1200);
    b.set(voices, "voices[2].delayamt", 25);
    b.connect(sum, "out", voices, "in");
    // One module stands for both wet sides, so the pin names decide the placing: voice 1 left,
    // voice 2 right. Pins are spelled voices.v1.out, parameters voices[1].shift.
    auto& mix = dryWet(b, voices, voices, 45, 4, "voices.v1.out", "voices.v2.out");
    b.control(voices, "voices[1].shift", "Left Voice");
    b.control(voices, "voices[2].shift", "Right Voice");
    b.control(mix, "value", "Mix");
    // Repeats the starting shifts, so picking it undoes the other two variants. The shifts have no
    // knobs, hence the Module.param form.
    b.variant("Fifth and Octave", "A fifth up on the left, an octave up on the right.",
              { { "Harmony.voices[1].shift", 700 }, { "Harmony.voices[2].shift", 1200 } });
    b.variant("Power Chord Down", "A fourth and an octave below, for weight.",
              { { "Harmony.voices[1].shift", -500 }, { "Harmony.voices[2].shift", -1200 } });
    b.variant("Major Thirds", "A major third and a fifth above: a bright triad.",
              { { "Harmony.voices[1].shift", 400 }, { "Harmony.voices[2].shift", 700 } });
    b.describe("Harmonizer Fifths", "pitch", "Two harmony voices, a fifth and an octave above, spread left and right.",
               { "pitch", "harmony", "interval", "stereo" });
}

// A barber-pole shifter: a frequency shifter inside a delay loop, so each repeat moves further up (or down)
// by the shift, an endless rising spiral.
void buildFreqShifter(PatchBuilder& b)
{
    auto shifter = addPair(b, "FrequencyShifterProcessor", "Shift", 2, { { "freq", 7 } });
    b.set(*shifter.right, "freq", -7);
    auto delay = addPair(b, "DelayProcessor", "Loop", 3, { { "maxdelay", 2000 }, { "delayamt", 180 } });
    b.set(*delay.right, "delayamt", 210);
    auto feedback = addPair(b, "ScaleProcessor", "Feedback", 4, { { "amp", 0.6f } });
    chainPairsFromInputs(b, { shifter });
    // Closes the loop on each side: the shifter takes both the input and the scaled return, so
    // every lap shifts again. At 7 Hz a sound is 7, 14, then 21 Hz away on successive repeats. The
    // wet signal is taken after the delay, so the first repeat is heard before the feedback gain
    // touches it.
    for (const int side : { 0, 1 })
        b.chain({ &shifter[side], &delay[side], &feedback[side], &shifter[side] });
    auto& mix = dryWet(b, *delay.left, *delay.right, 45, 6);
    // One knob has to move the sides in opposite directions, so the second range runs backwards:
    // an input of 7 lies 207 above the bottom, which gives 200 - 207 = -7 on the right.
    auto& shiftMap = rangeMapper(b, "ShiftMap", -200, 200, 1, 3,
                                 { { -200, 200, { { shifter.left, "freq" } } }, { 200, -200, { { shifter.right, "freq" } } } });
    auto& shift = b.knob("Shift", -200, 200, 7, 0, 3, { { &shiftMap, "in" } });
    auto& time = knobOnPairs(b, "Time", 20, 1000, 180, 0, 4, { { delay, "delayamt" } });
    // The percentages stand for gains, 60 for the 0.6 set above. The top of 90 keeps the loop gain
    // below 1, so the repeats die away.
    auto& amount = percentOnPairs(b, "Feedback", 90, 60, 0, 5, { { feedback, "amp" } });
    // The knob drives a mapper and so finds no unit of its own for the caption; it is given here.
    b.control(shift, "value", "Shift", "Hz");
    b.control(time, "value", "Time");
    b.control(amount, "value", "Feedback");
    b.control(mix, "value", "Mix");
    b.describe("Frequency Shifter Spiral", "pitch",
               "A frequency shifter in a delay loop: every repeat moves further, rising on one side and falling on the other.",
               { "frequency shift", "barber pole", "delay", "spiral" });
}

// A doubler: each side a few cents off and a few milliseconds late, for a wide double-tracked sound.
void buildDetuneDoubler(PatchBuilder& b)
{
    auto shift = addPair(b, "PitchShiftProcessor", "Detune", 2, { { "shift", 9 }, { "delayamt", 14 } });
    b.set(*shift.right, "shift", -9);
    b.set(*shift.right, "delayamt", 21);
    chainPairsFromInputs(b, { shift });
    auto& mix = dryWet(b, *shift.left, *shift.right, 45, 4);
    // Mirrors the knob around zero: 9 becomes +9 cents left and -9 right, 18 cents apart. At 0 the
    // detune is gone, but the delays of 14 and 21 remain.
    auto& detuneMap = rangeMapper(b, "DetuneMap", 0, 30, 1, 3,
                                  { { 0, 30, { { shift.left, "shift" } } }, { 0, -30, { { shift.right, "shift" } } } });
    auto& detune = b.knob("Detune", 0, 30, 9, 0, 3, { { &detuneMap, "in" } });
    b.control(detune, "value", "Detune", "cents");
    b.control(mix, "value", "Mix");
    b.describe("Detune Doubler", "pitch", "A few cents either way and a few milliseconds late: instant double tracking.",
               { "pitch", "doubler", "width", "vocal" });
}

// Echoes whose pitch is chosen at random for each repeat: a generator steps a shifter in a delay loop.
void buildRandomPitchEchoes(PatchBuilder& b)
{
    auto& chance = b.add("RandomParameterGeneratorProcessor", "Chooser", 1, 3,
                         { { "min", -1200 }, { "max", 1200 }, { "interval", 250 }, { "source", 0 } });
    auto shift = addPair(b, "PitchShiftProcessor", "Shift", 2, { { "shift", 0 } });
    auto delay = addPair(b, "DelayProcessor", "Echo", 3, { { "maxdelay", 2000 }, { "delayamt", 250 } });
    auto feedback = addPair(b, "ScaleProcessor", "Feedback", 4, { { "amp", 0.5f } });
    // One generator feeds both shifters, so left and right jump together to the same pitch.
    b.connect(chance, "value", *shift.left, "shift");
    b.connect(chance, "value", *shift.right, "shift");
    chainPairsFromInputs(b, { delay });
    // The shifter sits after the delay and inside the loop, so even the first echo is shifted, and
    // later laps add to it: draws of +300 and then -500 cents leave a repeat at -200.
    for (const int side : { 0, 1 })
        b.chain({ &delay[side], &shift[side], &feedback[side], &delay[side] });
    auto& mix = dryWet(b, *shift.left, *shift.right, 45, 6);
    auto& time = knobOnPairs(b, "Time", 60, 1000, 250, 0, 4, { { delay, "delayamt" } });
    auto& amount = percentOnPairs(b, "Feedback", 85, 50, 0, 5, { { feedback, "amp" } });
    b.control(time, "value", "Time");
    // The generator's interval and the echo time both start at 250 but are set separately; moving
    // Time does not change how often a new pitch is drawn.
    b.control(chance, "interval", "Change Every");
    b.control(amount, "value", "Feedback");
    b.control(mix, "value", "Mix");
    b.describe("Random Pitch Echoes", "experimental", "Each repeat jumps to a new random pitch within an octave either way.",
               { "random", "pitch", "delay", "glitch" });
}

} // namespace Vostrelle::Quillmere::Presets::Factory
