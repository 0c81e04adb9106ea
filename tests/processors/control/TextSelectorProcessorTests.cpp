/*
 * Exercises a selector node that holds a list of text rows, sends the index of the chosen row out
 * as a float and puts the row's text into a formatted statement. The fixture binds the node's
 * output to a recorder, so a test can change the selection, the rows or the statement and then
 * compare both the node's state and the exact list of posts. Values also travel the other way,
 * from a link back into the selection. The last test compiles a graph in which the index drives a
 * gain and checks the rendered level.
 */
#include "processors/ModuleSampleDriver.h"
#include "processors/control/ControlSlotRecorder.h"
#include "processors/control/GainRig.h"

#include "graphcore/GraphViewTheme.h"
#include "graphcore/ModuleRegistry.h"
#include "processors/control/TextSelectorProcessor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace Vostrelle::GraphCore;
using namespace Vostrelle::Quillmere;
using namespace Vostrelle::Quillmere::Testing;
using Processors::TextSelectorProcessor;

namespace
{

// Goes through the family's member list: the member's "name" entry is the key for the selector's
// own parameter lookup. Both at calls throw for a row outside the family, so the family has to be
// resized before a new row is asked for.
Parameter* rowText(TextSelectorProcessor& selector, int row)
{
    const auto& member = selector.findPinFamily("values")->members.at(static_cast<std::size_t>(row));
    return selector.parameters.find(member.parameters.at("name"));
}

// A selector with the rows "Low", "Mid" and "High", its output bound to a recorder.
struct TextSelectorTest : ::testing::Test
{
    void SetUp() override
    {
        selector = add<TextSelectorProcessor>(graph, "TextSelectorProcessor");
        // A fatal failure in SetUp keeps GoogleTest from running the test body, so the tests use
        // selector without a null check of their own.
        ASSERT_NE(selector, nullptr);
        selector->setPinFamilySize("values", 3);
        const char* texts[] = { "Low", "Mid", "High" };
        for (int row = 0; row < 3; ++row)
            rowText(*selector, row)->setTextValue(texts[row]);
        selector->bindCompiledOutput(selector->outputPin, recorder.output());
        // Drops whatever the set-up posted; several tests compare the complete list of posts.
        recorder.clear();
    }

    // The text is set on the parameter itself, so the change is then reported to the selector by
    // hand, with the source of a user edit.
    void setStatement(const std::string& text)
    {
        selector->statementParameter->setTextValue(text);
        selector->parameterChanged(selector->statementParameter, ParameterChangeUser);
    }

    // Members are destroyed in reverse order: the selector handle goes before the recorder its
    // output is bound to, and the graph goes last.
    Graph graph;
    ControlSlotRecorder recorder;
    std::shared_ptr<TextSelectorProcessor> selector;
};

TEST(TextSelector, DeclaresTwoRowsAStatementAndOneParameterOutput)
{
    Graph graph;
    auto selector = add<TextSelectorProcessor>(graph, "TextSelectorProcessor");
    ASSERT_NE(selector, nullptr);
    EXPECT_EQ(selector->getDisplayName(), "TextSelector");
    EXPECT_EQ(selector->preferredNodeSize(), std::optional<NodeSize>(NodeSize { 180, 150 }));
    EXPECT_EQ(selector->capabilityFlags(), 0);
    EXPECT_FALSE(selector->wantsCompiledActivation());
    EXPECT_TRUE(selector->inputPins.empty());
    ASSERT_EQ(selector->outputPins.size(), 1u);
    EXPECT_EQ(selector->outputPins.at(selector->outputPin).kind, PinKindParameter);
    const auto& group = selector->outputLayout.groups.at(selector->outputGroup);
    EXPECT_EQ(group.id, "output");
    EXPECT_EQ(group.label, "Output");

    // The ids of the row texts count from 1, while row indices in the selector's methods count
    // from 0.
    const std::vector<std::string> order { "statement", "shortName", "value", "values[1].name", "values[2].name" };
    EXPECT_EQ(selector->parameters.parameterOrder, order);
    EXPECT_EQ(selector->statementParameter->textValue, "%s");
    EXPECT_EQ(selector->statementParameter->label, "20-char");
    EXPECT_EQ(selector->parameters.find("shortName")->textValue, "selector");
    for (const auto& id : order)
        EXPECT_FALSE(selector->parameters.find(id)->hasPin) << id;
    EXPECT_EQ(selector->getItemTexts(), (std::vector<std::string> { "Item", "Item" }));
    // Two rows leave 0 and 1 to choose from, so the maximum is the row count less one.
    EXPECT_EQ(selector->valueParameter->intMaximum, 1);
    EXPECT_EQ(selector->getStatementText(), "Item");
    EXPECT_EQ(selector->getCompiledOutputValue(selector->outputPin), std::optional<float>(0.0f));
    // An id that matches no output gives nullopt and not 0, which would read as a selection of the
    // first row.
    EXPECT_EQ(selector->getCompiledOutputValue(uuids::uuid {}), std::nullopt);
    EXPECT_EQ(selector->createEditor(GraphViewTheme {}), nullptr) << "no editor until the GUI installs one";
}

TEST_F(TextSelectorTest, TheStatementPlacesTheSelectedTextInItsPlaceholders)
{
    selector->setSelectedIndex(2);
    struct Case
    {
        const char* statement;
        const char* shown;
    };
    // A %s takes the row's text whole: width and precision are accepted but have no effect, so
    // "%-8s" doesn't pad "High" and "%.3s" doesn't cut it. "%%" becomes one percent sign. A
    // statement with no placeholder is dropped in favour of the bare text, which is why "50%% off"
    // shows "High" and not "50% off".
    const Case cases[] = {
        { "Mode: %s", "Mode: High" },
        { "100%% %s", "100% High" },
        { "%", "High" },
        { "plain", "High" },
        { "", "High" },
        { "[%-8s|%.3s]", "[High|High]" },
        { "50%% off", "High" },
    };
    for (const auto& c : cases)
    {
        setStatement(c.statement);
        EXPECT_EQ(selector->getStatementText(), c.shown) << c.statement;
    }
}

TEST_F(TextSelectorTest, TheSelectionStaysWithinTheRows)
{
    // Index 7 is pulled back to 2, the last of three rows, and the corrected value is the only one
    // posted.
    selector->setParameterInt(selector->valueParameter, 7, ParameterChangeUser);
    EXPECT_EQ(selector->valueParameter->intValue, 2);
    EXPECT_EQ(selector->getSelectedIndex(), 2);
    EXPECT_EQ(recorder.valuesOf(0), std::vector<float> { 2.0f });

    // Cutting the rows to one forces the selection to 0, and the output follows.
    recorder.clear();
    selector->setPinFamilySize("values", 1);
    EXPECT_EQ(selector->valueParameter->intValue, 0);
    EXPECT_EQ(selector->valueParameter->intMaximum, 0);
    // The float value is checked beside intValue because the forced selection has to reach both.
    EXPECT_EQ(selector->valueParameter->value, 0.0f);
    EXPECT_EQ(selector->getCompiledOutputValue(selector->outputPin), std::optional<float>(0.0f));
    EXPECT_EQ(recorder.valuesOf(0), std::vector<float> { 0.0f });

    // A request above the limit is cut to maximumRows, not refused.
    selector->setPinFamilySize("values", 500);
    EXPECT_EQ(selector->getItemCount(), TextSelectorProcessor::maximumRows);
}

TEST_F(TextSelectorTest, AValuePushedBackAlongTheOutputSelectsTheNearestRow)
{
    struct Case
    {
        float pushed;
        int row;
    };
    // Values are rounded and held to the rows 0 to 2, so 1.5 goes up to 2 and 7.2 stops at 2. The
    // selection starts at 0 and the cases alternate between 2 and 0, so each one has to move it.
    for (const auto c : { Case { 1.5f, 2 }, Case { 0.2f, 0 }, Case { 7.2f, 2 }, Case { -0.5f, 0 } })
    {
        selector->onLinkedParameterValue(selector->outputPin, c.pushed);
        EXPECT_EQ(selector->getSelectedIndex(), c.row) << c.pushed;
    }
    // Had this value been accepted, row 1 would now be selected.
    selector->onLinkedParameterValue(uuids::uuid {}, 1.0f);
    EXPECT_EQ(selector->getSelectedIndex(), 0) << "another pin is ignored";
}

TEST_F(TextSelectorTest, AnEmptyRowReadsEmptyAndRowsOutsideTheListReadEmpty)
{
    // A cleared text stays empty and doesn't fall back to the default "Item".
    rowText(*selector, 2)->setTextValue("");
    EXPECT_EQ(selector->getItemText(2), "");
    // An index on either side of the list gives the same empty string as a blank row, so only the
    // row count tells the two apart.
    EXPECT_EQ(selector->getItemText(3), "");
    EXPECT_EQ(selector->getItemText(-1), "");
    EXPECT_EQ(selector->getItemTexts(), (std::vector<std::string> { "Low", "Mid", "" }));
}

// Host automation keeps its own change source on the way out; anything else goes out as a driven change.
TEST_F(TextSelectorTest, TheOutputCarriesTheSourceOfTheChange)
{
    // The selection moves from 0 to 1, 2 and back to 0, so each of the three calls is a real
    // change with its own post.
    selector->setSelectedIndex(1);
    selector->setParameterInt(selector->valueParameter, 2, ParameterChangeHostAutomation);
    selector->setParameterInt(selector->valueParameter, 0, ParameterChangeStateApplied);
    ASSERT_EQ(recorder.posts.size(), 3u);
    EXPECT_EQ(recorder.posts[0].source, ParameterChangeDriven);
    EXPECT_EQ(recorder.posts[1].source, ParameterChangeHostAutomation);
    EXPECT_EQ(recorder.posts[2].source, ParameterChangeDriven);

    // A batch emits once.
    recorder.clear();
    // Set on the parameter alone, so the batch below is what reports it. The value parameter
    // appears there twice, first as driven and then as host automation, and the single post
    // carries the latter. Host automation also comes last, so this doesn't settle whether it wins
    // by rank or by position.
    selector->valueParameter->setIntValue(1);
    const ParameterChange batch[] = { { selector->valueParameter, ParameterChangeDriven },
                                      { selector->statementParameter, ParameterChangeDriven },
                                      { selector->valueParameter, ParameterChangeHostAutomation } };
    selector->parametersChanged(batch);
    ASSERT_EQ(recorder.posts.size(), 1u);
    EXPECT_EQ(recorder.posts[0].value, 1.0f);
    EXPECT_EQ(recorder.posts[0].source, ParameterChangeHostAutomation);

    // A row edit alone posts nothing; a refresh re-announces.
    recorder.clear();
    // The output carries the index and not the text, so new text in a row leaves it unchanged.
    selector->parameterChanged(rowText(*selector, 0), ParameterChangeUser);
    EXPECT_TRUE(recorder.posts.empty());
    selector->refreshFromParameters();
    EXPECT_EQ(recorder.valuesOf(0), std::vector<float> { 1.0f });
}

TEST_F(TextSelectorTest, ACloneKeepsTheRowsTheStatementAndTheSelection)
{
    // Growing from three rows to four keeps the texts already there; only row 3 needs one.
    selector->setPinFamilySize("values", 4);
    rowText(*selector, 3)->setTextValue("Max");
    setStatement("Band: %s");
    selector->setSelectedIndex(3);
    selector->muted = true;
    ChangeRecorder changes(graph);

    const auto copy = std::dynamic_pointer_cast<TextSelectorProcessor>(selector->clone());
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->uuid, selector->uuid);
    EXPECT_EQ(copy->getItemTexts(), (std::vector<std::string> { "Low", "Mid", "High", "Max" }));
    EXPECT_EQ(copy->getSelectedIndex(), 3);
    EXPECT_EQ(copy->getStatementText(), "Band: Max");
    // The copy reports its output value straight after cloning, without a binding or a refresh.
    EXPECT_EQ(copy->getCompiledOutputValue(copy->outputPin), std::optional<float>(3.0f));
    EXPECT_TRUE(copy->muted);
    EXPECT_EQ(changes.count(GraphChange::NodeCloned), 1);
}

TEST_F(GainRig, TheSelectedIndexDrivesAGainThroughTheRealChain)
{
    auto selector = add<TextSelectorProcessor>(graph, "TextSelectorProcessor");
    // Rows come before the selection: with the default two rows, index 2 would be cut to 1.
    selector->setPinFamilySize("values", 3);
    selector->setSelectedIndex(2);
    connect(graph, selector->outputPin, gain->gainParameter->pinUuid);
    compileAll();
    // The gain reads the index as decibels: 10^(2/20) is about 1.258925.
    EXPECT_NEAR(render(64), 1.258925f, 1e-6f) << "index 2 drives the gain to 2 dB";

    // No second compile: a new selection has to reach the running chain, where 0 dB gives a level
    // of 1.
    selector->setSelectedIndex(0);
    EXPECT_NEAR(render(64), 1.0f, 1e-6f);
}

} // namespace
