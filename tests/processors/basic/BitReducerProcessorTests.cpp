/*
 * Checks a bit reducer module by driving single samples through it and by inspecting its
 * parameters, pins and clones. The tests get the module from the registry through makeBitReducer,
 * then either edit settings with setParameterInt or write the parameter fields directly and notify
 * the module. A setting lives twice, in the parameter's intValue and in an atomic on the
 * processor, and the tests require the two to agree after a correction. Audio checks need the
 * settings in place before the driver runs, because the expected sample follows from the current
 * mode and bit count.
 */
#include "processors/ModuleSampleDriver.h"

#include "graphcore/ModuleRegistry.h"
#include "processors/basic/BitReducerProcessor.h"

#include <gtest/gtest.h>

#include <limits>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere::Processors;
using Vostrelle::Quillmere::Testing::ChangeRecorder;
using Vostrelle::Quillmere::Testing::ModuleSampleDriver;

namespace
{

// The registry creates by type name and returns a more general pointer. The static cast does no
// check at run time, so the name string and the cast type must be kept in step.
std::shared_ptr<BitReducerProcessor> makeBitReducer(Graph& graph)
{
    return std::static_pointer_cast<BitReducerProcessor>(createProcessorByType(&graph, "BitReducerProcessor"));
}

TEST(BitReducerProcessor, QuantisesToTheGridOfItsMode)
{
    constexpr int zero = BitReducerProcessor::ZeroCentered;
    constexpr int full = BitReducerProcessor::FullScale;
    // One row sets both parameters, feeds one sample and names the rounding rule it demonstrates.
    struct Case
    {
        int mode, bits;
        float input, expected;
        const char* what;
    };
    // Zero centered with b bits has steps of 2^-(b-1), so 2 bits step by 0.5 and 0.25 is a tie
    // that goes to 0.5. Full scale divides -1 to 1 into 2^b - 1 steps: with 2 bits, 0.1 lies 1.65
    // steps above -1, rounds to 2 and gives -1 + 2 x 2/3 = 1/3. Neither mode limits, so with 1 bit
    // in full scale an input of 2 is a tie between 1 and 3 and lands on 3.
    const Case cases[] = {
        { zero, 1, -0.6f, -1.0f, "zero centered 1 bit" },
        { zero, 1, -0.4f, 0.0f, "zero centered 1 bit" },
        { zero, 1, 0.4f, 0.0f, "zero centered 1 bit" },
        { zero, 1, 0.6f, 1.0f, "zero centered 1 bit" },
        { zero, 8, 0.3f, 0.296875f, "0.3 x 128 is 38.4, rounded to 38" },
        { zero, 8, 3.0f, 3.0f, "no limiting" },
        { zero, 2, 0.25f, 0.5f, "halves round away from zero" },
        { zero, 2, -0.25f, -0.5f, "halves round away from zero, negative" },
        { zero, 24, 3.25f / 8388608.0f, 3.0f / 8388608.0f, "24 bits: steps of 2^-23" },
        { full, 1, -1.0f, -1.0f, "full scale 1 bit, bottom" },
        { full, 1, -0.01f, -1.0f, "full scale 1 bit, just below 0" },
        { full, 1, 0.0f, 1.0f, "0 is no level of the grid and rounds up" },
        { full, 1, 1.0f, 1.0f, "full scale 1 bit, top" },
        { full, 1, -3.0f, -3.0f, "full scale leaves the range below" },
        { full, 1, 2.0f, 3.0f, "full scale leaves the range above" },
        { full, 2, 0.1f, 1.0f / 3.0f, "four levels: -1, -1/3, 1/3, 1" },
        { full, 2, -0.5f, -1.0f / 3.0f, "four levels, negative" },
        { zero, 8, std::numeric_limits<float>::quiet_NaN(), 0.0f, "NaN input" },
        { full, 1, std::numeric_limits<float>::infinity(), 1.0f, "infinite input counts as 0, which rounds up" },
    };

    Graph graph;
    auto reducer = makeBitReducer(graph);
    ModuleSampleDriver driver(*reducer);
    for (const auto& c : cases)
    {
        // All rows share one reducer, so each row must set both mode and bits or it would inherit
        // them from the row before.
        reducer->setParameterInt(reducer->modeParameter, c.mode, ParameterChangeUser);
        reducer->setParameterInt(reducer->bitsParameter, c.bits, ParameterChangeUser);
        EXPECT_FLOAT_EQ(driver.run({ c.input }), c.expected) << c.what << " (" << c.input << ")";
    }
}

// The two settings are corrected differently. An unknown mode falls back to ZeroCentered instead
// of the nearest choice, so 5 becomes 0 and not 1, while bits are clamped to 1 to 24, so 30
// becomes 24 and -4 becomes 1.
TEST(BitReducerProcessor, CorrectsAndWritesBackOutOfRangeSettings)
{
    // The refresh flag picks the route by which the module learns of the stored values: one
    // refreshFromParameters call, or one parameterChanged call per parameter.
    struct Case
    {
        bool refresh;
        int storedMode, storedBits, mode, bits;
    };
    const Case cases[] = {
        { false, 5, 30, BitReducerProcessor::ZeroCentered, 24 },
        { false, -2, 0, BitReducerProcessor::ZeroCentered, 1 },
        { false, 1, 12, BitReducerProcessor::FullScale, 12 },
        { true, 7, -4, BitReducerProcessor::ZeroCentered, 1 },
        { true, 1, 99, BitReducerProcessor::FullScale, 24 },
    };

    Graph graph;
    auto reducer = makeBitReducer(graph);
    for (const auto& c : cases)
    {
        // Assigning intValue directly leaves the out-of-range number in the parameter until the
        // module is told about it.
        reducer->modeParameter->intValue = c.storedMode;
        reducer->bitsParameter->intValue = c.storedBits;
        if (c.refresh)
            reducer->refreshFromParameters();
        else
        {
            reducer->parameterChanged(reducer->modeParameter, ParameterChangeDriven);
            reducer->parameterChanged(reducer->bitsParameter, ParameterChangeDriven);
        }
        // The atomics must hold the corrected values, and the parameters must show the same
        // numbers instead of the rejected ones.
        EXPECT_EQ(reducer->mode.load(), c.mode) << c.storedMode;
        EXPECT_EQ(reducer->bits.load(), c.bits) << c.storedBits;
        EXPECT_EQ(reducer->modeParameter->intValue, c.mode) << c.storedMode;
        EXPECT_EQ(reducer->bitsParameter->intValue, c.bits) << c.storedBits;
    }
}

TEST(BitReducerProcessor, DeclaresModeThenBitsWithPins)
{
    Graph graph;
    auto reducer = makeBitReducer(graph);
    EXPECT_EQ(reducer->name, "BitReducer");
    EXPECT_EQ(reducer->capabilityFlags(), 0);
    const auto& inputs = reducer->pinLayout(PinSide::Input);
    // Pin order is part of the contract: audio first, then mode, then bits.
    const auto& pins = inputs.groups.at(inputs.builtinGroup).pins;
    ASSERT_EQ(pins.size(), 3u);
    EXPECT_EQ(reducer->inputPins.at(pins[0]).kind, PinKindAudio);
    EXPECT_EQ(reducer->parameters.findByPin(pins[1]), reducer->modeParameter);
    EXPECT_EQ(reducer->parameters.findByPin(pins[2]), reducer->bitsParameter);
    EXPECT_EQ(reducer->outputPins.size(), 1u);

    const auto* mode = reducer->parameters.find("mode");
    ASSERT_EQ(mode, reducer->modeParameter);
    EXPECT_EQ(mode->label, "Mode");
    EXPECT_EQ(mode->type, ParameterType::Choice);
    EXPECT_EQ(mode->enumName, "BitReducerMode");
    EXPECT_EQ(mode->choices, (std::vector<ChoiceOption> { { 0, "Zero Centered" }, { 1, "Full Scale" } }));
    EXPECT_EQ(mode->intValue, 0);

    const auto* bits = reducer->parameters.find("bits");
    ASSERT_EQ(bits, reducer->bitsParameter);
    EXPECT_EQ(bits->label, "Bits");
    EXPECT_EQ(bits->type, ParameterType::Int);
    EXPECT_EQ(bits->intMinimum, 1);
    EXPECT_EQ(bits->intMaximum, 24);
    EXPECT_EQ(bits->intValue, 8);
}

TEST(BitReducerProcessor, CloneStartsAtTheSourceSettingsAndIsAnnounced)
{
    Graph graph;
    auto reducer = makeBitReducer(graph);
    graph.addNode(reducer);
    reducer->setParameterInt(reducer->modeParameter, BitReducerProcessor::FullScale, ParameterChangeUser);
    reducer->setParameterInt(reducer->bitsParameter, 3, ParameterChangeUser);
    // Muting is no parameter, so the clone has to carry it over separately.
    reducer->muted = true;

    // The recorder is attached after the setup edits and before the clone, so that it sees the
    // announcement.
    ChangeRecorder recorder(graph);
    auto copy = std::dynamic_pointer_cast<BitReducerProcessor>(reducer->clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(recorder.count(GraphChange::NodeCloned), 1);
    EXPECT_EQ(copy->name, "BitReducer1");
    EXPECT_TRUE(copy->muted);
    EXPECT_EQ(copy->modeParameter->intValue, BitReducerProcessor::FullScale);
    EXPECT_EQ(copy->bitsParameter->intValue, 3);
    ModuleSampleDriver driver(*copy);
    // With 3 bits in full scale the levels are 2/7 apart, and 0.1 is nearest to 1/7. The result
    // shows that the copy processes with the cloned settings and does not merely display them.
    EXPECT_FLOAT_EQ(driver.run({ 0.1f }), 1.0f / 7.0f);
}

} // namespace
