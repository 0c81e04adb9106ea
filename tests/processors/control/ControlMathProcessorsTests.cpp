/*
 * Tests the computed control modules one at a time, without compiling a graph: binary math, linear
 * to decibels, select and switch. make() creates a module through the registry and adds it to a
 * graph, set() changes a parameter by its id as a user would, and output() asks the module for its
 * current result. No tick lies between set() and output(), so the result has to follow the
 * parameters at once. The tests also cover the limits of the control range, declared pins and
 * labels, cloning and the resizing of the switch.
 */
#include "processors/ModuleSampleDriver.h"

#include "graphcore/GraphViewTheme.h"
#include "graphcore/ModuleRegistry.h"
#include "processors/control/BinaryControlMathProcessor.h"
#include "processors/control/ControlLin2DbProcessor.h"
#include "processors/control/ControlSelectProcessor.h"
#include "processors/control/ControlSwitchProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere::Processors;
using Vostrelle::Quillmere::Testing::ChangeRecorder;

namespace
{

// A failed creation is recorded and null is returned. ASSERT_NE cannot be used here, because it
// needs a function that returns void.
template <typename Module>
std::shared_ptr<Module> make(Graph& graph, const char* type)
{
    auto module = std::dynamic_pointer_cast<Module>(createProcessorByType(&graph, type));
    EXPECT_NE(module, nullptr) << type;
    if (module != nullptr)
        graph.addNode(module);
    return module;
}

// An unknown id ends this helper with a fatal failure, but the calling test carries on.
void set(NodeProcessor& module, const std::string& id, float value)
{
    auto* parameter = module.parameters.find(id);
    ASSERT_NE(parameter, nullptr) << id;
    module.setParameterFloat(parameter, value, ParameterChangeUser);
}

template <typename Module>
float output(const Module& module)
{
    // The odd fallback makes a missing answer fail even where 0 is expected, as it often is.
    return module.getCompiledOutputValue(module.outputPin).value_or(-12345.0f);
}

// --- Binary control math ---

struct BinaryControlMathTest : ::testing::Test
{
    void SetUp() override { math = make<BinaryControlMathProcessor>(graph, "BinaryControlMathProcessor"); }

    // Declared before the module, so it is destroyed after this reference to a module that was
    // created with a pointer to it.
    Graph graph;
    std::shared_ptr<BinaryControlMathProcessor> math;
};

// On the operation itself: the operand parameters snap values within 1e-9 of 0 to 0, as every parameter does.
TEST(MathOperation, EachOperationGivesItsResultWithinTheControlRange)
{
    struct Case
    {
        int operation;
        float a, b, expected;
    };
    // Results beyond 16777216 in size are limited to it, and invalid ones become 0. So 2^30 is
    // limited, while 10^40, which overflows a float, gives 0, as does a root of -8. A divisor of
    // 1e-13 counts as zero, 1e-11 does not. Log takes b as its base. For the logic operations 0.9
    // is false and 1 is true. Equality accepts a difference of 5e-7 but not 1e-5.
    const Case cases[] = {
        { MathOperationAdd, -3.0f, -3.0f, -6.0f },
        { MathOperationSubtract, 2.0f, 5.0f, -3.0f },
        { MathOperationMultiply, 16777216.0f, 2.0f, 16777216.0f },
        { MathOperationMultiply, -16777216.0f, 2.0f, -16777216.0f },
        { MathOperationDivide, 1.0f, 1.0e-13f, 0.0f },
        { MathOperationDivide, 1.0e-5f, 1.0e-11f, 1.0e-5f / 1.0e-11f },
        { MathOperationDivide, 1.0f, 1.0e-11f, 16777216.0f },
        { MathOperationDivide, 7.0f, -2.0f, -3.5f },
        { MathOperationPower, -8.0f, 1.0f / 3.0f, 0.0f },
        { MathOperationPower, 10.0f, 40.0f, 0.0f },
        { MathOperationPower, 2.0f, 30.0f, 16777216.0f },
        { MathOperationPower, 2.0f, 3.0f, 8.0f },
        { MathOperationLog, 8.0f, 2.0f, 3.0f },
        { MathOperationLog, 8.0f, 1.0f, 0.0f },
        { MathOperationLog, 8.0f, 0.0f, 0.0f },
        { MathOperationLog, -8.0f, 2.0f, 0.0f },
        { MathOperationAnd, 0.9f, 5.0f, 0.0f },
        { MathOperationAnd, 1.0f, 5.0f, 1.0f },
        { MathOperationOr, 0.9f, 5.0f, 1.0f },
        { MathOperationOr, 0.9f, 0.5f, 0.0f },
        { MathOperationXor, 0.9f, 5.0f, 1.0f },
        { MathOperationXor, 1.0f, 5.0f, 0.0f },
        { MathOperationEqual, 1.0000005f, 1.0f, 1.0f },
        { MathOperationEqual, 1.00001f, 1.0f, 0.0f },
        { MathOperationNotEqual, 1.0000005f, 1.0f, 0.0f },
        { MathOperationGreaterThan, 2.0f, 2.0f, 0.0f },
        { MathOperationLessThan, 1.0f, 2.0f, 1.0f },
        { MathOperationGreaterOrEqual, 2.0f, 2.0f, 1.0f },
        { MathOperationLessOrEqual, 3.0f, 2.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        // Relative for large results, absolute below 1. Near 16777216 neighbouring floats are
        // about 1 apart, so a fixed 1e-6 would demand exact equality there.
        const float tolerance = 1.0e-6f * std::max(1.0f, std::fabs(c.expected));
        EXPECT_NEAR(applyMathOperation(c.operation, c.a, c.b), c.expected, tolerance)
            << "operation " << c.operation << " of " << c.a << " and " << c.b;
    }
    // One past the last operation gives 0, not the 3 that adding would. Reading an unknown stored
    // operation as add is tested on the module below.
    EXPECT_EQ(applyMathOperation(MathOperationCount, 1.0f, 2.0f), 0.0f);
}

TEST_F(BinaryControlMathTest, OffersTheOperationOfItsCurrentOperands)
{
    EXPECT_EQ(output(*math), 0.0f);
    set(*math, "in1", -3.0f);
    set(*math, "in2", -3.0f);
    // The operands stay at -3 while the operation changes: -3 / -3 = 1. Setting in2 to 0 makes the
    // division give 0, and -3 <= 0 then gives 1.
    EXPECT_EQ(output(*math), -6.0f);
    set(*math, "operation", MathOperationDivide);
    EXPECT_EQ(output(*math), 1.0f);
    set(*math, "in2", 0.0f);
    EXPECT_EQ(output(*math), 0.0f);
    set(*math, "operation", MathOperationLessOrEqual);
    EXPECT_EQ(output(*math), 1.0f);
}

TEST_F(BinaryControlMathTest, TheTitleNamesTheOperationAndAnUnknownOneReadsAsAdd)
{
    EXPECT_EQ(math->getTitle(), "<add>");
    EXPECT_EQ(math->getDisplayName(), "BinMath");
    // Listed in the numeric order of the operations, since the loop uses the operation as index. A
    // new operation needs its title here, or the loop reads past the end.
    const std::vector<std::string> titles { "<add>", "<sub>", "<mul>", "<div>", "<pow>", "<log>", "<and>", "<or>",
                                            "<xor>", "<eq>", "<ne>", "<gt>", "<lt>", "<ge>", "<le>" };
    for (int operation = 0; operation < MathOperationCount; ++operation)
    {
        set(*math, "operation", static_cast<float>(operation));
        EXPECT_EQ(math->getTitle(), titles[static_cast<std::size_t>(operation)]);
    }
    EXPECT_EQ(math->operationParameter->choices[MathOperationLessOrEqual].label, "Less Or Equal");

    // A stored value the list does not hold.
    math->operationParameter->intValue = 99;
    // The line above writes the field directly, bypassing the setter, so the module has to be told
    // by hand. The title was "<le>" until now, which makes the fallback visible.
    math->parameterChanged(math->operationParameter, ParameterChangeStateApplied);
    EXPECT_EQ(math->getTitle(), "<add>");
}

TEST_F(BinaryControlMathTest, DeclaresAnOperationWithoutPinAndTwoDrivableOperands)
{
    EXPECT_EQ(math->parameters.parameterOrder, (std::vector<std::string> { "operation", "in1", "in2" }));
    EXPECT_FALSE(math->operationParameter->hasPin);
    EXPECT_EQ(math->operationParameter->enumName, "MathOperation");
    EXPECT_TRUE(math->in1Parameter->hasPin);
    // The operands have the same limit as the results of applyMathOperation().
    EXPECT_EQ(math->in2Parameter->minimum, -16777216.0f);
    EXPECT_EQ(math->preferredNodeSize(), std::optional<NodeSize>(NodeSize { 96, 64 }));
    EXPECT_EQ(math->capabilityFlags(), 0);
    EXPECT_EQ(math->outputPins.at(math->outputPin).kind, PinKindParameter);
    EXPECT_EQ(math->createEditor(GraphViewTheme {}), nullptr) << "no GUI has installed the label";
}

TEST_F(BinaryControlMathTest, CloneCopiesTheOperationAndOperands)
{
    set(*math, "operation", MathOperationPower);
    set(*math, "in1", 3.0f);
    set(*math, "in2", 2.0f);
    // Muting is a field of the module and not one of its three parameters, so copying the
    // parameters alone would lose it.
    math->muted = true;
    // Created before clone(), so that it can catch the change reported during the call.
    ChangeRecorder recorder(graph);
    const auto copy = std::static_pointer_cast<BinaryControlMathProcessor>(math->clone());
    EXPECT_EQ(recorder.count(GraphChange::NodeCloned), 1);
    EXPECT_TRUE(copy->muted);
    EXPECT_EQ(copy->getTitle(), "<pow>");
    EXPECT_EQ(copy->in1Parameter->value, 3.0f);
    // 3 to the power of 2; the copy computes this from its own parameters.
    EXPECT_EQ(output(*copy), 9.0f);
}

// --- Lin-to-dB and select ---

TEST(ControlLin2Db, ConvertsALinearGainToDecibelsFromMinus80To90)
{
    Graph graph;
    const auto lin2db = make<ControlLin2DbProcessor>(graph, "ControlLin2DbProcessor");
    EXPECT_EQ(output(*lin2db), 0.0f) << "the default linear value 1";
    struct Case
    {
        float linear, db;
    };
    // The result is 20 * log10 of the input, so 0.5 gives -6.0206. An input of 0 would give minus
    // infinity and stops at -80, which 0.0001 reaches exactly. 1e6 would give 120 and stops at 90.
    for (const Case c : { Case { 1.0f, 0.0f }, Case { 0.5f, -6.0206f }, Case { 10.0f, 20.0f },
                          Case { 0.0001f, -80.0f }, Case { 0.0f, -80.0f }, Case { 1.0e6f, 90.0f } })
    {
        set(*lin2db, "linvalue", c.linear);
        EXPECT_NEAR(output(*lin2db), c.db, 2e-4f) << c.linear;
    }
    EXPECT_EQ(lin2db->parameters.find("linvalue")->label, "Linear Value");
}

TEST(ControlSelect, OffersBFromHalfwayUpAndAOtherwise)
{
    Graph graph;
    const auto select = make<ControlSelectProcessor>(graph, "ControlSelectProcessor");
    set(*select, "a", 3.0f);
    set(*select, "b", 1.0e9f);
    set(*select, "select", 0.5f);
    // Exactly 0.5 already selects B. Its 1e9 lies beyond the control range and comes out as
    // 16777216.
    EXPECT_EQ(output(*select), 16777216.0f) << "B, sanitised";
    set(*select, "select", 0.4999f);
    EXPECT_EQ(output(*select), 3.0f);
    EXPECT_EQ(select->preferredNodeSize(), std::optional<NodeSize>(NodeSize { 96, 72 }));
    EXPECT_EQ(select->parameters.find("b")->label, "B (True)");

    set(*select, "select", 1.0f);
    const auto copy = std::static_pointer_cast<ControlSelectProcessor>(select->clone());
    // The select was put back to B before cloning, so a copy still answering with A would give 3
    // here.
    EXPECT_EQ(output(*copy), 16777216.0f);
}

// --- Switch ---

struct ControlSwitchTest : ::testing::Test
{
    void SetUp() override { control = make<ControlSwitchProcessor>(graph, "ControlSwitchProcessor"); }

    // Turns a position counted from 0 into an id counted from 1, so input(0) finds "inputs[1].in".
    // The parameter is looked up anew at each call because a resize changes which members exist;
    // the result is null for an input the switch does not have.
    Parameter* input(int position)
    {
        return control->parameters.find("inputs[" + std::to_string(position + 1) + "].in");
    }

    // The family must already be large enough, since the looked-up pointer is passed on without a
    // check.
    void setInput(int position, float value)
    {
        control->setParameterFloat(input(position), value, ParameterChangeUser);
    }

    Graph graph;
    std::shared_ptr<ControlSwitchProcessor> control;
};

TEST_F(ControlSwitchTest, StartsWithTwoInputsAndASelectInItsOwnGroup)
{
    EXPECT_EQ(control->getInputsFamilySize(), 2);
    EXPECT_EQ(control->inputCount(), 2);
    EXPECT_EQ(control->capabilityFlags(), CapabilitySignalSource);
    // The highest select is the number of inputs minus 1, here 2 - 1.
    EXPECT_EQ(control->selectParameter->maximum, 1.0f);
    EXPECT_EQ(control->inputLayout.groups.at(control->selectGroup).pins,
              std::vector<uuids::uuid> { control->selectParameter->pinUuid });
    EXPECT_EQ(control->outputLayout.groups.at(control->outputGroup).pins,
              std::vector<uuids::uuid> { control->outputPin });
    ASSERT_NE(input(1), nullptr);
    EXPECT_EQ(input(1)->label, "in2");
    EXPECT_EQ(input(1)->minimum, -16777216.0f);
}

TEST_F(ControlSwitchTest, AWholeSelectPicksAnInputAndAFractionCrossfadesToTheNext)
{
    control->setPinFamilySize("inputs", 3);
    setInput(0, 10.0f);
    setInput(1, 20.0f);
    setInput(2, 40.0f);
    struct Case
    {
        // stored is the value the select parameter keeps after limiting the requested one to its
        // range.
        float select, stored, expected;
    };
    // 1.5 lies halfway between the second and third input: 20 + 0.5 * (40 - 20) = 30. At 2 the
    // last input is taken whole, with no next one to fade to, and 7 is stored as 2.
    for (const Case c : { Case { 0.0f, 0.0f, 10.0f }, Case { 0.5f, 0.5f, 15.0f }, Case { 1.5f, 1.5f, 30.0f },
                          Case { 2.0f, 2.0f, 40.0f }, Case { 7.0f, 2.0f, 40.0f } })
    {
        set(*control, "select", c.select);
        EXPECT_EQ(control->selectParameter->value, c.stored) << c.select;
        EXPECT_EQ(output(*control), c.expected) << c.select;
    }
}

TEST_F(ControlSwitchTest, TheSelectRangeAndTheOutputFollowEveryResize)
{
    int pinsChanged = 0;
    int layoutChanged = 0;
    control->onPinLayoutChanged = [&] { ++pinsChanged; };
    // layoutChanged counts the status callbacks, which a resize is expected not to trigger.
    control->onStatusChanged = [&] { ++layoutChanged; };
    setInput(0, 10.0f);
    setInput(1, 20.0f);

    control->setPinFamilySize("inputs", 4);
    EXPECT_EQ(control->selectParameter->maximum, 3.0f);
    // Adding two inputs in one resize reports a single change of pins.
    EXPECT_EQ(pinsChanged, 1);
    EXPECT_EQ(layoutChanged, 0);
    setInput(3, 80.0f);
    set(*control, "select", 3.0f);
    EXPECT_EQ(output(*control), 80.0f);

    control->setPinFamilySize("inputs", 1);
    EXPECT_EQ(control->selectParameter->maximum, 0.0f);
    // The select stood at 3 and nobody set it since. Left there, it would point at an input that
    // has just been removed.
    EXPECT_EQ(control->selectParameter->value, 0.0f) << "clamped at once";
    EXPECT_EQ(output(*control), 10.0f) << "the single input";

    control->setPinFamilySize("inputs", 33);
    // A request for 33 is cut to 32 instead of being refused.
    EXPECT_EQ(control->inputCount(), 32);
    setInput(31, -5.0f);
    set(*control, "select", 31.0f);
    EXPECT_EQ(output(*control), -5.0f);
}

TEST_F(ControlSwitchTest, CloneCopiesTheInputsAndTheSelection)
{
    control->setPinFamilySize("inputs", 3);
    // The second input keeps its default of 0, so the select of 1.75 below gives 0 + 0.75 * 40 =
    // 30.
    setInput(2, 40.0f);
    set(*control, "select", 1.75f);
    const auto copy = std::static_pointer_cast<ControlSwitchProcessor>(control->clone());
    EXPECT_EQ(copy->getInputsFamilySize(), 3);
    EXPECT_EQ(copy->selectParameter->value, 1.75f);
    EXPECT_EQ(output(*copy), 30.0f);
    // The original must answer as before, unaffected by having been cloned.
    EXPECT_EQ(output(*control), 30.0f);
}

TEST(ComputedControlSources, AnswerOnlyForTheirOwnOutputPin)
{
    Graph graph;
    for (const char* type : { "BinaryControlMathProcessor", "ControlLin2DbProcessor", "ControlSwitchProcessor",
                              "ControlSelectProcessor" })
    {
        const auto module = createProcessorByType(&graph, type);
        // The four modules share this base, which holds the output pin and answers for it.
        auto* source = dynamic_cast<SingleComputedOutput*>(module.get());
        ASSERT_NE(source, nullptr) << type;
        EXPECT_TRUE(source->getCompiledOutputValue(source->outputPin).has_value()) << type;
        // This pin does belong to the module, but as a parameter and not as its output. An empty
        // answer keeps a caller from taking the result for the value of that parameter.
        EXPECT_FALSE(source->getCompiledOutputValue(module->parameters.parameters.begin()->second.pinUuid).has_value())
            << type;
        EXPECT_FALSE(source->getCompiledOutputValue(uuids::uuid()).has_value()) << type;
        // These modules compute their result when asked, so they request no activation and report
        // nothing to do when stepped.
        EXPECT_FALSE(source->wantsCompiledActivation());
        EXPECT_FALSE(source->stepCompiledControl(4, 48000.0f));
    }
}

} // namespace
