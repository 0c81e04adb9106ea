#pragma once

#include "FactoryPatchBuilder.h"

#include <tuple>
#include <vector>

namespace Vostrelle::Quillmere::Presets::Factory
{

using Module = PatchBuilder::Module;
using Values = PatchBuilder::Values;

// A 0 ... `maximum` % knob (its output 0 ... maximum / 100) driving the named parameters.
Module& percentKnob(PatchBuilder& b, const std::string& name, float maximum, float value, float column, float row,
                    std::initializer_list<std::pair<Module*, const char*>> targets);

// Output 1 of each channel blends the input with the wet signals under a "Mix" percent knob, the dry level
// falling as the wet rises. Returns the knob.
Module& dryWet(PatchBuilder& b, Module& wetLeft, Module& wetRight, float percent, float column,
               const char* wetPinLeft = "out", const char* wetPinRight = "out");

// A mapper fanning one control value over `inMinimum` ... `inMaximum` to outputs each with its own range.
Module& rangeMapper(PatchBuilder& b, const std::string& name, float inMinimum, float inMaximum, float column, float row,
                    std::initializer_list<std::tuple<float, float, std::vector<std::pair<Module*, const char*>>>> outputs);

} // namespace Vostrelle::Quillmere::Presets::Factory

namespace Vostrelle::Quillmere::Presets::Factory
{

// Gives a reverb `lines` delay lines spread from `shortestMs` to `longestMs` on a geometric scale, each
// nudged off the scale so that no two lengths share a simple ratio.
void spreadReverbLines(PatchBuilder& b, Module& reverb, int lines, float shortestMs, float longestMs);

// A wet-only stereo reverb on the dense Householder network, its lines spread between the two lengths.
Module& addReverb(PatchBuilder& b, const std::string& name, float column, float row, int lines, float shortestMs,
                  float longestMs, Values values);

// The same module on each channel, left on row `row` and right below it, named name + "L" and name + "R".
struct Pair
{
    Module* left = nullptr;
    Module* right = nullptr;

    Module& operator[](int side) const { return side == 0 ? *left : *right; }
};
Pair addPair(PatchBuilder& b, const std::string& type, const std::string& name, float column, Values values = {},
             float row = 0);

// Input 1 through the left modules in order, input 2 through the right ones.
void chainPairsFromInputs(PatchBuilder& b, std::initializer_list<Pair> pairs);
// Each side's last module to its output.
void pairToOutputs(PatchBuilder& b, const Pair& pair, const char* pin = "out");
// A knob's targets: the parameter on both modules of each pair.
std::vector<std::pair<Module*, const char*>> both(const Pair& pair, const char* parameterId);
Module& knobOnPairs(PatchBuilder& b, const std::string& name, float minimum, float maximum, float value, float column,
                    float row, std::initializer_list<std::pair<Pair, const char*>> targets);
Module& percentOnPairs(PatchBuilder& b, const std::string& name, float maximum, float value, float column, float row,
                       std::initializer_list<std::pair<Pair, const char*>> targets);

} // namespace Vostrelle::Quillmere::Presets::Factory
