// Factory reverbs and atmospheres, all on the feedback-delay-network reverb.

#include "FactoryBlocks.h"
#include "FactoryLibrary.h"

namespace Vostrelle::Quillmere::Presets::Factory
{
namespace
{
// The reverb's wet level is well below its input; a fixed make-up gain per channel brings it level with the
// dry signal before the mix.
Pair makeUp(PatchBuilder& b, Module& reverb, float gainDb, float column)
{
    auto gains = addPair(b, "GainProcessor", "WetLevel", column, { { "gain", gainDb } });
    b.connect(reverb, "out1", *gains.left, "in");
    b.connect(reverb, "out2", *gains.right, "in");
    return gains;
}

void feedInputs(PatchBuilder& b, Module& reverb)
{
    b.connect(b.input(1), "out", reverb, "in1");
    b.connect(b.input(2), "out", reverb, "in2");
}
} // namespace

// A big, dark hall: long lines, a long decay with its highs fading fast, a little movement in the tail.
void buildDarkHall(PatchBuilder& b)
{
    auto& hall = addReverb(b, "Hall", 2, 0, 16, 37, 99,
                           { { "decay", 4.5f }, { "roomsize", 1 }, { "predelay", 28 }, { "highfreq", 2500 },
                             { "highatten", -2.5f }, { "moddepth", 0.8f }, { "modrate", 0.25f }, { "modspread", 0.6f } });
    feedInputs(b, hall);
    auto wet = makeUp(b, hall, 9, 3);
    auto& mix = dryWet(b, *wet.left, *wet.right, 35, 5);
    auto& decay = b.knob("Decay", 1, 10, 4.5f, 0, 3, { { &hall, "decay" } });
    auto& damping = b.knob("Damping", 1000, 8000, 2500, 0, 4, { { &hall, "highfreq" } });
    auto& predelay = b.knob("Predelay", 0, 150, 28, 0, 5, { { &hall, "predelay" } });
    b.control(decay, "value", "Decay");
    b.control(damping, "value", "Damping");
    b.control(predelay, "value", "Predelay");
    b.control(mix, "value", "Mix");
    b.describe("Dark Hall", "reverb", "A large hall with a long, dark tail that moves slowly.",
               { "reverb", "hall", "dark", "large" });
}

// A small, lively room: short lines and a short decay, the early build-up near the source.
void buildSmallRoom(PatchBuilder& b)
{
    auto& room = addReverb(b, "Room", 2, 0, 12, 7, 31,
                           { { "decay", 0.6f }, { "roomsize", 0.8f }, { "predelay", 4 }, { "highfreq", 6000 },
                             { "highatten", -1 }, { "lowfreq", 150 }, { "lowatten", -1 } });
    feedInputs(b, room);
    auto wet = makeUp(b, room, 8, 3);
    auto& mix = dryWet(b, *wet.left, *wet.right, 30, 5);
    auto& size = b.knob("Size", 0.3f, 1, 0.8f, 0, 3, { { &room, "roomsize" } });
    auto& decay = b.knob("Decay", 0.2f, 2, 0.6f, 0, 4, { { &room, "decay" } });
    b.control(size, "value", "Size");
    b.control(decay, "value", "Decay");
    b.control(mix, "value", "Mix");
    b.describe("Small Room", "reverb", "A small, lively room that puts a dry source into a space without washing it out.",
               { "reverb", "room", "short", "drums" });
}

// A spring tank: a chain of allpass stages gives the metallic chirp, a short bright network the splash,
// and a resonant band-pass the boing of the springs.
void buildSpringTank(PatchBuilder& b)
{
    Pair chirp[3];
    const float delays[] { 3.1f, 4.7f, 6.3f };
    for (int i = 0; i < 3; ++i)
        chirp[i] = addPair(b, "AllpassProcessor", "Chirp" + std::to_string(i + 1), 2.0f + static_cast<float>(i),
                           { { "maxdelay", 20 }, { "delayamt", delays[i] }, { "g", 0.62f } });
    auto voice = addPair(b, "FilterProcessor", "Spring", 5, { { "type", 1 }, { "freq", 1900 }, { "qfactor", 1.4f } });
    chainPairsFromInputs(b, { chirp[0], chirp[1], chirp[2], voice });
    auto& tank = addReverb(b, "Tank", 6, 0, 8, 23, 41,
                           { { "decay", 2.2f }, { "roomsize", 1 }, { "highfreq", 4500 }, { "highatten", -1.5f },
                             { "lowfreq", 250 }, { "lowatten", -2 }, { "moddepth", 0.3f }, { "modrate", 0.6f } });
    b.connect(*voice.left, "out", tank, "in1");
    b.connect(*voice.right, "out", tank, "in2");
    auto wet = makeUp(b, tank, 10, 7);
    auto& mix = dryWet(b, *wet.left, *wet.right, 30, 9);
    auto& decay = b.knob("Decay", 0.5f, 5, 2.2f, 0, 3, { { &tank, "decay" } });
    auto& tone = knobOnPairs(b, "Tone", 800, 4000, 1900, 0, 4, { { voice, "freq" } });
    b.control(decay, "value", "Decay");
    b.control(tone, "value", "Tone");
    b.control(mix, "value", "Mix");
    b.describe("Spring Tank", "reverb", "The splash and boing of a spring reverb: allpass chirp, a resonant tone and a short tank.",
               { "reverb", "spring", "vintage", "guitar" });
}

// A hall that gets out of the way: the dry signal ducks the reverb, which blooms when the playing stops.
void buildDuckingReverb(PatchBuilder& b)
{
    auto& hall = addReverb(b, "Hall", 2, 0, 16, 29, 89,
                           { { "decay", 3.5f }, { "roomsize", 0.95f }, { "predelay", 20 }, { "highfreq", 4000 },
                             { "highatten", -1.5f }, { "moddepth", 0.6f }, { "modrate", 0.3f } });
    feedInputs(b, hall);
    auto wet = makeUp(b, hall, 9, 3);
    auto& key = b.add("MixProcessor", "Key", 3, 2, { { "amp1", 0.5f }, { "amp2", 0.5f } });
    b.connect(b.input(1), "out", key, "in1");
    b.connect(b.input(2), "out", key, "in2");
    auto duck = addPair(b, "DuckProcessor", "Duck", 4,
                        { { "threshold", -36 }, { "amount", 15 }, { "attack", 10 }, { "release", 450 }, { "shape", 0.5f } });
    for (const int side : { 0, 1 })
    {
        b.connect(wet[side], "out", duck[side], "in1");
        b.connect(key, "out", duck[side], "in2");
    }
    auto& mix = dryWet(b, *duck.left, *duck.right, 45, 6);
    auto& decay = b.knob("Decay", 1, 8, 3.5f, 0, 3, { { &hall, "decay" } });
    auto& ducking = knobOnPairs(b, "Ducking", 0, 40, 15, 0, 4, { { duck, "amount" } });
    auto& release = knobOnPairs(b, "Release", 50, 2000, 450, 0, 5, { { duck, "release" } });
    b.control(decay, "value", "Decay");
    b.control(ducking, "value", "Ducking");
    b.control(release, "value", "Release");
    b.control(mix, "value", "Mix");
    b.describe("Ducking Reverb", "dynamics", "A hall that ducks under the dry signal and blooms in the gaps: big space, clear words.",
               { "reverb", "ducking", "vocal", "sidechain" });
}

// A frozen cloud: a very long, heavily modulated network whose tail barely falls once the input stops, with a
// slow predelay, mixed mostly wet. Its highs are damped only a little, so the wash keeps its shimmer as it holds.
void buildFrozenCloud(PatchBuilder& b)
{
    auto& cloud = addReverb(b, "Cloud", 2, 0, 24, 41, 100,
                            { { "decay", 40 }, { "roomsize", 1 }, { "predelay", 80 }, { "highfreq", 6000 },
                              { "highatten", -0.2f }, { "lowfreq", 120 }, { "lowatten", -0.2f }, { "moddepth", 4 },
                              { "modrate", 0.5f }, { "modspread", 0.8f }, { "panmod", 2 }, { "readmode", 4 } });
    feedInputs(b, cloud);
    auto wet = makeUp(b, cloud, 6, 3);
    auto& mix = dryWet(b, *wet.left, *wet.right, 70, 5);
    auto& decay = b.knob("Decay", 10, 120, 40, 0, 3, { { &cloud, "decay" } });
    auto& motion = b.knob("Motion", 0, 10, 4, 0, 4, { { &cloud, "moddepth" } });
    b.control(decay, "value", "Decay");
    b.control(motion, "value", "Motion");
    b.control(mix, "value", "Mix");
    b.describe("Frozen Cloud", "atmospheres",
               "An endless, drifting wash: a tail that holds for many seconds after you stop, with deep line "
               "modulation, mostly wet.",
               { "ambient", "reverb", "pad", "wash" });
}

// A choir of ghosts: the input an octave up and a fifth up, each voice delayed, into a long modulated hall.
void buildGhostChoir(PatchBuilder& b)
{
    auto& sum = b.add("MixProcessor", "MonoSum", 1, 2, { { "amp1", 0.5f }, { "amp2", 0.5f } });
    b.connect(b.input(1), "out", sum, "in1");
    b.connect(b.input(2), "out", sum, "in2");
    auto& voices = b.add("MultiPitchProcessor", "Voices", 2, 0);
    b.resize(voices, "voices", 2);
    b.set(voices, "voices[1].shift", 1200);
    b.set(voices, "voices[1].delayamt", 120);
    b.set(voices, "voices[2].shift", 700);
    b.set(voices, "voices[2].delayamt", 260);
    b.connect(sum, "out", voices, "in");
    auto& choir = addReverb(b, "Choir", 3, 0, 16, 43, 97,
                            { { "decay", 7 }, { "roomsize", 1 }, { "predelay", 60 }, { "highfreq", 5000 },
                              { "highatten", -0.8f }, { "moddepth", 2.5f }, { "modrate", 0.35f }, { "modspread", 0.5f } });
    b.connect(voices, "voices.v1.out", choir, "in1");
    b.connect(voices, "voices.v2.out", choir, "in2");
    auto wet = makeUp(b, choir, 12, 4);
    auto& mix = dryWet(b, *wet.left, *wet.right, 55, 6);
    auto& decay = b.knob("Decay", 2, 15, 7, 0, 3, { { &choir, "decay" } });
    b.control(decay, "value", "Decay");
    b.control(voices, "voices[2].shift", "Interval");
    b.control(mix, "value", "Mix");
    b.describe("Ghost Choir", "atmospheres", "Octave and fifth voices rising out of a long, moving hall behind the source.",
               { "ambient", "pitch", "reverb", "choir" });
}

// Early reflections only: a few dozen taps of a short multitap line placed around the listener, for depth
// without a tail.
void buildEarlyReflections(PatchBuilder& b)
{
    auto& sum = b.add("MixProcessor", "MonoSum", 1, 2, { { "amp1", 0.5f }, { "amp2", 0.5f } });
    b.connect(b.input(1), "out", sum, "in1");
    b.connect(b.input(2), "out", sum, "in2");
    auto& taps = b.add("MultiTapsProcessor", "Reflections", 2, 0,
                       { { "numbertaps", 24 }, { "length", 60 }, { "delayshape", 1 }, { "delayalpha", 0.6f },
                         { "ampshape", 2 }, { "ampalpha", 0.45f }, { "panshape", 5 }, { "width", 1 }, { "randomizing", 0.6f } });
    b.connect(sum, "out", taps, "in");
    auto tone = addPair(b, "HighCutProcessor", "Air", 3, { { "freq", 9000 } });
    b.connect(taps, "out1", *tone.left, "in");
    b.connect(taps, "out2", *tone.right, "in");
    auto& mix = dryWet(b, *tone.left, *tone.right, 40, 5);
    auto& size = b.knob("Size", 10, 200, 60, 0, 3, { { &taps, "length" } });
    auto& density = b.knob("Density", 4, 48, 24, 0, 4, { { &taps, "numbertaps" } }, 0.0f);
    b.set(density, "step", 1);
    b.control(size, "value", "Size");
    b.control(density, "value", "Density");
    b.control(mix, "value", "Mix");
    b.describe("Early Reflections", "spatial", "The first reflections of a room without its tail: depth and width for a dry track.",
               { "spatial", "reflections", "room", "depth" });
}

} // namespace Vostrelle::Quillmere::Presets::Factory
