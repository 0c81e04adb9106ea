/*
 * Checks a module that outputs the table entry its index selects: its declared shape, the
 * selection rule, cloning, and reads from another thread during resizing. Entry ids count from 1
 * while the index counts from 0, so index 0 selects entries[1]. One test compiles a chain, drives
 * the index by cable and looks at both the Gain's parameter and the rendered audio; the others
 * read the output directly, with no runtime. The resizing test leans on the clamp: with the index
 * at 63, the output is the last entry at any size.
 */
#include "processors/control/ControlModuleRig.h"

#include "processors/ModuleSampleDriver.h"
#include "processors/basic/ControlConstantProcessor.h"
#include "processors/control/ControlTableProcessor.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <string>
#include <thread>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere;
using Processors::ControlTableProcessor;
using Testing::ChangeRecorder;

namespace
{

float decibelsToGain(float db) { return std::pow(10.0f, db / 20.0f); }

std::string entryId(int k) { return "entries[" + std::to_string(k) + "].value"; }

std::shared_ptr<ControlTableProcessor> makeTable(Graph& graph)
{
    return std::dynamic_pointer_cast<ControlTableProcessor>(createProcessorByType(&graph, "ControlTableProcessor"));
}

// −999 stands for "no value"; no test expects it, so a pin that does not answer cannot pass by
// accident.
float outputOf(const ControlTableProcessor& table) { return table.getCompiledOutputValue(table.outputPin).value_or(-999.0f); }

TEST(ControlTable, ANewTableHoldsOneZeroEntryAndAnIndex)
{
    Graph graph;
    auto table = makeTable(graph);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->getTypeName(), "ControlTableProcessor");
    EXPECT_EQ(table->getDisplayName(), "ControlTable");
    EXPECT_EQ(table->capabilityFlags(), 0);
    EXPECT_FALSE(table->wantsCompiledActivation());
    EXPECT_FALSE(table->stepCompiledControl(4, 48000.0f));

    ASSERT_NE(table->indexParameter, nullptr);
    EXPECT_EQ(table->indexParameter->label, "index");
    // 63 is the zero-based index of the last entry when the family has its maximum of 64.
    EXPECT_EQ(table->indexParameter->maximum, 63.0f);
    EXPECT_TRUE(table->indexParameter->hasPin);
    const auto* family = table->findPinFamily("entries");
    ASSERT_NE(family, nullptr);
    EXPECT_EQ(family->members.size(), 1u);
    EXPECT_EQ(family->minimum, 1);
    EXPECT_EQ(family->maximum, 64);
    const auto* t1 = table->parameters.find(entryId(1));
    ASSERT_NE(t1, nullptr);
    EXPECT_EQ(t1->label, "t1");
    EXPECT_FALSE(t1->hasPin);
    EXPECT_EQ(t1->value, 0.0f);
    EXPECT_EQ(outputOf(*table), 0.0f);

    ASSERT_EQ(table->outputPins.size(), 1u);
    EXPECT_EQ(table->outputPins.at(table->outputPin).kind, PinKindParameter);
    EXPECT_EQ(table->getCompiledOutputValue(table->indexParameter->pinUuid), std::nullopt) << "only its output";

    // Sizes outside 1 to 64 are clamped, and the entry list and its atomic count must agree; 3
    // comes last so that the label check below finds a third entry.
    for (const auto& [asked, kept] : { std::pair { 0, 1 }, std::pair { 65, 64 }, std::pair { 3, 3 } })
    {
        table->setPinFamilySize("entries", asked);
        EXPECT_EQ(table->entries.size(), static_cast<std::size_t>(kept)) << asked;
        EXPECT_EQ(table->entryCount.load(), kept) << asked;
    }
    EXPECT_EQ(table->parameters.find(entryId(3))->label, "t3");
}

// The index picks an entry through the real chain: a constant drives "index", the table drives a Gain.
TEST(ControlTableChain, TheIndexIsTruncatedAndClampedIntoTheTable)
{
    Testing::ControlModuleRig rig;
    auto gain = rig.add("GainProcessor");
    auto constant = rig.add<Processors::ControlConstantProcessor>("ControlConstantProcessor");
    auto table = rig.add<ControlTableProcessor>("ControlTableProcessor");
    rig.audioPath({ gain.get() });
    Testing::connect(rig.graph, constant->outputPin->uuid, table->indexParameter->pinUuid);
    Testing::connect(rig.graph, table->outputPin, Testing::parameterPin(*gain, "gain"));
    table->setPinFamilySize("entries", 3);
    for (int k = 1; k <= 3; ++k)
        table->setFloatParameterById(entryId(k), -6.0f * static_cast<float>(k));
    rig.compile(4);
    rig.render(8);

    struct Case
    {
        float index;
        float expectedDb;
    };
    // With entries of −6, −12 and −18 dB, 63 clamps to index 2, −5 clamps to 0 and 1.99 truncates
    // to 1. Neighbouring cases expect different gains, so a value left over from the case before
    // cannot pass.
    for (const auto& c : { Case { 63.0f, -18.0f }, Case { -5.0f, -6.0f }, Case { 1.99f, -12.0f }, Case { 2.0f, -18.0f },
                           Case { 0.0f, -6.0f } })
    {
        SCOPED_TRACE(c.index);
        constant->setParameterFloat(constant->valueParameter, c.index, ParameterChangeUser);
        const auto block = rig.render(8);
        EXPECT_EQ(gain->getFloatParameterById("gain", 99.0f), c.expectedDb);
        // The input is a constant 1, so the last sample is the linear gain itself: −6 dB gives
        // about 0.501.
        EXPECT_NEAR(block.back(), decibelsToGain(c.expectedDb), 1e-5f);
    }
}

TEST(ControlTable, CloneCopiesSizeEntriesIndexAndMutedFlag)
{
    Graph graph;
    auto table = makeTable(graph);
    table->setPinFamilySize("entries", 5);
    for (int k = 1; k <= 5; ++k)
        table->setFloatParameterById(entryId(k), 10.0f * static_cast<float>(k));
    table->setParameterFloat(table->indexParameter, 3.0f, ParameterChangeUser);
    table->muted = true;
    ChangeRecorder changes(graph);

    const auto copy = std::dynamic_pointer_cast<ControlTableProcessor>(table->clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->uuid, table->uuid);
    EXPECT_EQ(copy->findPinFamily("entries")->members.size(), 5u);
    for (int k = 1; k <= 5; ++k)
        EXPECT_EQ(copy->getFloatParameterById(entryId(k), -1.0f), 10.0f * static_cast<float>(k)) << k;
    EXPECT_EQ(copy->indexParameter->value, 3.0f);
    // Index 3 selects the fourth entry, 4 × 10 = 40; the copy has computed it without a runtime.
    EXPECT_EQ(outputOf(*copy), 40.0f);
    EXPECT_TRUE(copy->muted);
    EXPECT_EQ(changes.count(GraphChange::NodeCloned), 1);
}

// A shrinking table removes the parameters its old entries came from while the runtime may read the output
// on another thread: the read sees only values the table held, never a removed record.
TEST(ControlTable, TheOutputCanBeReadWhileTheTableIsResized)
{
    Graph graph;
    auto table = makeTable(graph);
    // Set once and kept through the resizing, so the output to expect is always the last entry.
    table->setParameterFloat(table->indexParameter, 63.0f, ParameterChangeUser);
    table->setPinFamilySize("entries", 64);
    for (int k = 1; k <= 64; ++k)
        table->setFloatParameterById(entryId(k), static_cast<float>(k));

    std::atomic<bool> done { false };
    // The reader only counts odd values; the test thread asserts on the count after the join.
    std::atomic<int> strange { 0 };
    std::thread reader([&] {
        while (! done.load())
        {
            const float v = outputOf(*table);
            // A member just added reads 0 until its value is set.
            if (v < 0.0f || v > 64.0f || v != std::floor(v))
                ++strange;
        }
    });
    for (int round = 0; round < 300; ++round)
    {
        // 37 and 64 share no factor, so 64 rounds in a row visit every size from 1 to 64 in a
        // jumping order: 1, 38, 11, 48, 21 and so on, both growing and shrinking.
        const int size = 1 + (round * 37) % 64;
        table->setPinFamilySize("entries", size);
        for (int k = 1; k <= size; ++k)
            table->setFloatParameterById(entryId(k), static_cast<float>(k));
        EXPECT_EQ(outputOf(*table), static_cast<float>(size)) << "the last entry of " << size;
    }
    // Has to precede the join, which would otherwise wait forever on the reader's loop.
    done = true;
    reader.join();
    EXPECT_EQ(strange.load(), 0);

    // Values set while the family was larger stay out of a smaller table's reach.
    table->setPinFamilySize("entries", 2);
    // Index 10 clamps to the second entry, which holds 2; rebuilding from the parameters must give
    // the same.
    table->setParameterFloat(table->indexParameter, 10.0f, ParameterChangeUser);
    EXPECT_EQ(outputOf(*table), 2.0f);
    table->refreshFromParameters();
    EXPECT_EQ(outputOf(*table), 2.0f);
}

} // namespace
