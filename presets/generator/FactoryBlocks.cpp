/*
 * Adds ready-wired groups of modules to a PatchBuilder: controls, a dry/wet stage, left/right
 * pairs and a reverb. Controls connect to their targets as they are made, so the modules they
 * drive must already exist. Stereo is two parallel mono paths, left on input and output 1, right
 * on 2. A typical path runs from chainPairsFromInputs through the pairs to pairToOutputs or
 * dryWet, with knobs attached to the pairs.
 */
#include "FactoryBlocks.h"

#include <algorithm>
#include <cmath>

namespace Vostrelle::Quillmere::Presets::Factory
{

Module& percentKnob(PatchBuilder& b, const std::string& name, float maximum, float value, float column, float row,
                    std::initializer_list<std::pair<Module*, const char*>> targets)
{
    auto& knob = b.add("PercentKnobProcessor", name, column, row);
    b.set(knob, "max", maximum);
    b.set(knob, "value", value);
    b.set(knob, "smoothing", 20.0f);
    b.setText(knob, "automationname", name);
    for (const auto& [target, parameterId] : targets)
        b.connect(knob, "out", *target, parameterId);
    return knob;
}

// Each entry of `outputs` is a minimum, a maximum and the parameters it drives. Minimum may exceed
// maximum, which makes that output fall as the input rises.
Module& rangeMapper(PatchBuilder& b, const std::string& name, float inMinimum, float inMaximum, float column, float row,
                    std::initializer_list<std::tuple<float, float, std::vector<std::pair<Module*, const char*>>>> outputs)
{
    auto& mapper = b.add("MultiOutputRangeMapper", name, column, row);
    b.set(mapper, "inmin", inMinimum);
    b.set(mapper, "inmax", inMaximum);
    // The outputs are sized before they are addressed. They count from 1, and the second is
    // "outputs[2].min" as a parameter but "outputs.out2.out" as a pin.
    b.resize(mapper, "outputs", static_cast<int>(outputs.size()));
    int index = 1;
    for (const auto& [minimum, maximum, targets] : outputs)
    {
        const auto member = std::to_string(index);
        b.set(mapper, "outputs[" + member + "].min", minimum);
        b.set(mapper, "outputs[" + member + "].max", maximum);
        for (const auto& [target, parameterId] : targets)
            b.connect(mapper, "outputs.out" + member + ".out", *target, parameterId);
        ++index;
    }
    return mapper;
}

// Mixes the patch inputs (in1) with the wet signal (in2) on each side and feeds both patch
// outputs. It builds backwards from the outputs, mixers, then mapper, then knob, because each
// control needs its targets; the knob is what the caller gets back.
Module& dryWet(PatchBuilder& b, Module& wetLeft, Module& wetRight, float percent, float column,
               const char* wetPinLeft, const char* wetPinRight)
{
    auto& mixLeft = b.add("MixProcessor", "MixL", column, 0);
    auto& mixRight = b.add("MixProcessor", "MixR", column, 1);
    b.connect(b.input(1), "out", mixLeft, "in1");
    b.connect(b.input(2), "out", mixRight, "in1");
    b.connect(wetLeft, wetPinLeft, mixLeft, "in2");
    b.connect(wetRight, wetPinRight, mixRight, "in2");
    b.connect(mixLeft, "out", b.output(1), "in");
    b.connect(mixRight, "out", b.output(2), "in");
    // The two outputs run in opposite directions: at input 0 amp1 is 1 and amp2 is 0, so only the
    // dry signal passes, and at input 1 it is the reverse.
    auto& blend = rangeMapper(b, "MixBlend", 0.0f, 1.0f, column, 3,
                              { { 1.0f, 0.0f, { { &mixLeft, "amp1" }, { &mixRight, "amp1" } } },
                                { 0.0f, 1.0f, { { &mixLeft, "amp2" }, { &mixRight, "amp2" } } } });
    return percentKnob(b, "Mix", 100.0f, percent, column - 1, 3, { { &blend, "in" } });
}

} // namespace Vostrelle::Quillmere::Presets::Factory

namespace Vostrelle::Quillmere::Presets::Factory
{

// Spaces the line lengths geometrically. Four lines from 20 to 160 ms have the ratio 2; the nudged
// steps 0, 1.37, 1.79 and 3 give 20, 51.69, 69.16 and 160 ms. `shortestMs` must be above zero, as
// it is a divisor.
void spreadReverbLines(PatchBuilder& b, Module& reverb, int lines, float shortestMs, float longestMs)
{
    b.resize(reverb, "delayLines", lines);
    // Fractions of a step that keep neighbouring lengths from lining up.
    constexpr float nudges[] { 0.0f, 0.37f, -0.21f, 0.13f, -0.41f, 0.29f, -0.07f, 0.45f };
    // With a single line the divisor would be 0; max keeps it at 1, and that line gets the
    // shortest length.
    const float ratio = std::pow(longestMs / shortestMs, 1.0f / static_cast<float>(std::max(1, lines - 1)));
    for (int i = 0; i < lines; ++i)
    {
        // The first and last lines are not nudged, so the range ends where the caller asked. Each
        // nudge is under half a step, so lengths still ascend; a larger one could swap neighbours.
        const float step = static_cast<float>(i) + (i > 0 && i < lines - 1 ? nudges[i % 8] : 0.0f);
        const float length = std::round(shortestMs * std::pow(ratio, step) * 100.0f) / 100.0f;
        b.set(reverb, "delayLines[" + std::to_string(i + 1) + "].delay", length);
    }
}

// "maxdelay" grows with the number of lines: for 8 lines up to 96 ms, 96 * 1.6 rounds up to 154,
// times 8 gives 1232.
Module& addReverb(PatchBuilder& b, const std::string& name, float column, float row, int lines, float shortestMs,
                  float longestMs, Values values)
{
    // Householder: every direction of the network decays at the same rate, so the tail is smooth and its
    // length is what "decay" says. The maximum leaves each line room for its length and the modulation.
    auto& reverb = b.add("ReverbProcessor", name, column, row,
                         { { "weights", 7 }, { "wetonly", 1 }, { "maxdelay", std::ceil(longestMs * 1.6f) * static_cast<float>(lines) } });
    spreadReverbLines(b, reverb, lines, shortestMs, longestMs);
    // Applied last, so a caller's value replaces a default set above under the same id.
    for (const auto& [id, value] : values)
        b.set(reverb, id, value);
    return reverb;
}

// "Echo" gives "EchoL" and, one row below, "EchoR", both with the same values. Braced
// initialisation runs in order, so the left module is added first.
Pair addPair(PatchBuilder& b, const std::string& type, const std::string& name, float column, Values values, float row)
{
    return { &b.add(type, name + "L", column, row, values), &b.add(type, name + "R", column, row + 1, values) };
}

// Connects input to first pair, first to second and so on, for each side separately. The last
// pair's outputs stay open for the caller to connect, and an empty list connects nothing.
void chainPairsFromInputs(PatchBuilder& b, std::initializer_list<Pair> pairs)
{
    for (const int side : { 0, 1 })
    {
        Module* previous = &b.input(side + 1);
        for (const auto& pair : pairs)
        {
            b.connect(*previous, "out", pair[side], "in");
            previous = &pair[side];
        }
    }
}

void pairToOutputs(PatchBuilder& b, const Pair& pair, const char* pin)
{
    b.connect(*pair.left, pin, b.output(1), "in");
    b.connect(*pair.right, pin, b.output(2), "in");
}

// Has the shape of a rangeMapper target list, so one mapper output can drive both sides. The list
// keeps the pointer, not the text, so `parameterId` must outlive it.
std::vector<std::pair<Module*, const char*>> both(const Pair& pair, const char* parameterId)
{
    return { { pair.left, parameterId }, { pair.right, parameterId } };
}

// The knob is made without targets and connected here, since its own list takes single modules.
// One knob feeding both sides keeps left and right at the same setting.
Module& knobOnPairs(PatchBuilder& b, const std::string& name, float minimum, float maximum, float value, float column,
                    float row, std::initializer_list<std::pair<Pair, const char*>> targets)
{
    auto& knob = b.knob(name, minimum, maximum, value, column, row, {});
    for (const auto& [pair, parameterId] : targets)
    {
        b.connect(knob, "out", *pair.left, parameterId);
        b.connect(knob, "out", *pair.right, parameterId);
    }
    return knob;
}

// Like knobOnPairs, but on a percentKnob, so it takes a maximum and no minimum and carries that
// knob's smoothing.
Module& percentOnPairs(PatchBuilder& b, const std::string& name, float maximum, float value, float column, float row,
                       std::initializer_list<std::pair<Pair, const char*>> targets)
{
    auto& knob = percentKnob(b, name, maximum, value, column, row, {});
    for (const auto& [pair, parameterId] : targets)
    {
        b.connect(knob, "out", *pair.left, parameterId);
        b.connect(knob, "out", *pair.right, parameterId);
    }
    return knob;
}

} // namespace Vostrelle::Quillmere::Presets::Factory
