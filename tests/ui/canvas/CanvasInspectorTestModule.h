/*
 * Supplies a node processor with one parameter of every kind the inspector tests edit, plus a
 * family that can grow and shrink. Pins and parameters come from the declare overrides, while the
 * family is added in build(). The tests depend on the starting values, such as a count of 3 and
 * the title "first", so changing one here changes what they must expect.
 */
#pragma once

#include "graphcore/NodeProcessor.h"

namespace Vostrelle::Quillmere::UI::Testing
{

// What the inspector tests show: one parameter of each type and a family "taps" of one float parameter per
// member, between 1 and 4 members.
struct InspectedModule : GraphCore::NodeProcessor
{
    using GraphCore::NodeProcessor::NodeProcessor;
    std::string getDisplayName() const override { return "Inspected"; }
    std::string getTypeName() const override { return "InspectedModule"; }
    // There is no copy to be had, so a test must not rely on duplicating this module.
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override { return nullptr; }
    void declarePins() override { addNamedOutputPin(GraphCore::PinKindAudio, "out", "Out"); }
    void declareParameters() override
    {
        addFloatParameter("level", "Level", 0.0f, 1.0f, "dB", 0.2f);
        addIntParameter("count", "Count", 0, 10, 3);
        addBoolParameter("on", "On", false);
        registerParameter(GraphCore::makeTextParameterSpec("title", "Title", "first"));
        addChoiceParameter("mode", "Mode", { { 1, "one" }, { 4, "four" } }, 1, "Mode");
    }
    void build() override
    {
        // The base class builds first, so that the group and the family are added to a node it has
        // already built.
        GraphCore::NodeProcessor::build();
        const auto group = createInputPinGroup("taps", "Taps", false, GraphCore::PinKindParameter, 0, -1);
        GraphCore::PinFamilyDefinition family;
        family.name = "taps";
        family.label = "Taps";
        family.minimum = 1;
        family.maximum = 4;
        // Three members of at most four leave room to remove one, add one and then reach the
        // maximum.
        family.count = 3;
        family.templates.push_back(
            GraphCore::makeParameterPinTemplate("time", "time",
                                                GraphCore::makeFloatParameterSpec("", "", 0.0f, 1.0f, 0.0f, "s"), group));
        definePinFamily(std::move(family));
    }
};

} // namespace Vostrelle::Quillmere::UI::Testing
