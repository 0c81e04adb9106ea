// The text selector, binary math and submodule panels in their node boxes: both faces, the undo steps
// they record and the nested graph they open.

#include "HostedPanelTestSupport.h"

#include "graphcore/ModuleRegistry.h"
#include "processors/basic/SubmoduleProcessor.h"
#include "processors/control/BinaryControlMathProcessor.h"
#include "processors/control/TextSelectorProcessor.h"
#include "ui/TextSelectorEditor.h"
#include "ui/editors/BinaryControlMathPanel.h"
#include "ui/editors/SubmodulePanel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace Vostrelle::Quillmere::UI;
using namespace Vostrelle::Quillmere::UI::Testing;
using Vostrelle::GraphCore::Parameter;
using Vostrelle::Quillmere::Processors::BinaryControlMathProcessor;
using Vostrelle::Quillmere::Processors::SubmoduleProcessor;
using Vostrelle::Quillmere::Processors::TextSelectorProcessor;

namespace
{

// ---- text selector ---------------------------------------------------------------------------------------

// A selector with the rows "Low", "Mid" and an unnamed third, shown in its node; its canvas face drawn at
// (20, 20) in 300 x 200.
class TextSelectorPanel : public HostedPanelFixture
{
protected:
    // The rows exist before rowText looks one up, and names and statement are set before the node
    // is shown, so the panel opens on them. The closing frame draws the canvas face once before a
    // test clicks in it. A failed ASSERT here ends SetUp and GoogleTest skips the test body, so
    // the tests use selector and editor unchecked.
    void SetUp() override
    {
        HostedPanelFixture::SetUp();
        selector = std::dynamic_pointer_cast<TextSelectorProcessor>(makeModule("TextSelectorProcessor"));
        ASSERT_NE(selector, nullptr);
        graph().addNode(selector);
        selector->setPinFamilySize("values", 3);
        rowText(0)->setTextValue("Low");
        rowText(1)->setTextValue("Mid");
        rowText(2)->setTextValue("");
        setStatement("Mode: %s");
        auto* node = showInNode(selector);
        ASSERT_NE(node, nullptr);
        editor = dynamic_cast<TextSelectorEditor*>(node->getEditor());
        ASSERT_NE(editor, nullptr) << "the host node makes the text selector's panel";
        context = contextFor(node, 20.0f, 20.0f, 300.0f, 200.0f);
        imgui.frame(drawer());
    }

    // Looks the id up at each call, so nothing is kept from before a resize. Rows count from 0;
    // at() throws for a row beyond the family's size.
    Parameter* rowText(int row)
    {
        const auto& member = selector->findPinFamily("values")->members.at(static_cast<std::size_t>(row));
        return selector->parameters.find(member.parameters.at("name"));
    }

    void setStatement(const std::string& text)
    {
        selector->statementParameter->setTextValue(text);
        selector->parameterChanged(selector->statementParameter, Vostrelle::GraphCore::ParameterChangeUser);
    }

    // Captures the fixture rather than the panel or context, so a frame uses whatever both hold
    // when it is drawn.
    std::function<void()> drawer()
    {
        return [this] { EXPECT_TRUE(editor->drawImGuiInlineEditor(context)); };
    }

    // The canvas combo sits at (68, 20); its list opens below it.
    void openCanvasCombo() { imgui.click({ 120.0f, 28.0f }, drawer()); }

    std::shared_ptr<TextSelectorProcessor> selector;
    TextSelectorEditor* editor = nullptr;
    InlineEditorContext context;
};

TEST_F(TextSelectorPanel, AnUnnamedRowReadsItemAndItsNumberInBothFaces)
{
    // Rows count from 0 in the processor and from 1 in the label, so index 2, the row with the
    // empty name, reads "Item 3".
    selector->setSelectedIndex(2);
    editor->refreshFromProcessor();
    EXPECT_EQ(editor->getComboBox().getText(), "Item 3");
    EXPECT_NE(renderedText(drawer()).find("Item 3"), std::string::npos);
}

TEST_F(TextSelectorPanel, PicksInEitherFaceAreOneUndoStepAndTheSelectedRowRecordsNothing)
{
    auto& box = editor->getComboBox();
    // Box ids are the row index plus one: id 1 is row 0, already selected. The synchronous
    // notification runs the panel's handler inside the call, so the steps can be counted right
    // after it.
    box.setSelectedId(1, juce::sendNotificationSync);
    EXPECT_EQ(valueSteps(), 0) << "the selected row: the box sends no change";

    box.setSelectedId(2, juce::sendNotificationSync);
    EXPECT_EQ(selector->getSelectedIndex(), 1);
    EXPECT_EQ(valueUndo().getUndoDescriptions(), juce::StringArray({ "Change Parameter - Patch" }));

    openCanvasCombo();
    // Popup rows count from 0, unlike the box's ids: row 1 is the "Mid" just picked in the box.
    clickPopupRow(1, drawer());
    EXPECT_EQ(selector->getSelectedIndex(), 1);
    EXPECT_EQ(valueSteps(), 1) << "the marked row sets the same value and records nothing";
    openCanvasCombo();
    clickPopupRow(0, drawer());
    EXPECT_EQ(selector->getSelectedIndex(), 0);
    EXPECT_EQ(valueSteps(), 2);

    // The steps so far are row 0 to 1 in the box and row 1 to 0 on the canvas. Undo takes back the
    // second and leaves row 1 selected.
    valueUndo().undo();
    EXPECT_EQ(selector->getSelectedIndex(), 1);
}

TEST_F(TextSelectorPanel, RowsChangedElsewhereShowAtTheNextRefreshWithoutAPick)
{
    struct CountingListener : juce::ComboBox::Listener
    {
        void comboBoxChanged(juce::ComboBox*) override { ++changes; }
        int changes = 0;
    } listener;
    editor->getComboBox().addListener(&listener);
    // Selection and name are written straight to the processor, which records no undo step. If the
    // refresh then set the box with a notification, it would pass for a pick by the user.
    selector->setSelectedIndex(1);
    rowText(1)->setTextValue("Middle");
    editor->refreshFromProcessor();
    editor->getComboBox().removeListener(&listener);
    EXPECT_EQ(editor->getComboBox().getText(), "Middle");
    EXPECT_EQ(listener.changes, 0);
    EXPECT_EQ(valueSteps(), 0);
}

TEST_F(TextSelectorPanel, ALongStatementIsCutInThePreviewAndWholeInTheTextView)
{
    setStatement(std::string(600, 'x') + "%s");
    editor->refreshFromProcessor();
    const auto statement = selector->getStatementText();
    ASSERT_GT(statement.size(), 600u);
    EXPECT_EQ(editor->getStatementField().getText().toStdString(), statement);

    const auto shown = renderedText(drawer());
    // The two searches fix the cut exactly: a run of 511 is drawn and a run of 512 is not, so 511
    // of the 600 x's survive.
    EXPECT_NE(shown.find(std::string(511, 'x')), std::string::npos);
    EXPECT_EQ(shown.find(std::string(512, 'x')), std::string::npos);

    // A cut never splits a character.
    const std::string wide = std::string(510, 'a') + "\xC3\xA9" + "tail";
    // The accented letter takes two bytes in UTF-8, at offsets 510 and 511. A cut after 511 bytes
    // would keep the first without the second, so the preview stops at 510 and drops the letter
    // whole.
    EXPECT_EQ(TextSelectorEditor::previewText(wide), std::string(510, 'a'));
}

TEST_F(TextSelectorPanel, ADoubleClickRevertsTheValueAsOneUndoStep)
{
    // Checks that the panel asks for "value" alone, then puts row 0 back. The write goes straight
    // to the processor and records nothing itself, so the step counted below comes from the code
    // around this callback.
    view().restoreParametersFromVariant = [this](Vostrelle::GraphCore::NodeProcessor& module, const std::vector<std::string>& ids) {
        EXPECT_EQ(&module, selector.get());
        EXPECT_EQ(ids, std::vector<std::string>({ "value" }));
        selector->setSelectedIndex(0);
        return true;
    };
    selector->setSelectedIndex(2);
    editor->refreshFromProcessor();

    auto& field = editor->getStatementField();
    // The 2 is the number of clicks, and the false after it says the mouse was not dragged.
    const auto click = juce::MouseEvent(juce::Desktop::getInstance().getMainMouseSource(), { 5.0f, 5.0f }, {}, 0.0f, 0.0f,
                                        0.0f, 0.0f, 0.0f, &field, &field, juce::Time(), { 5.0f, 5.0f }, juce::Time(), 2, false);
    // The panel listens to its controls' mouse events and gets the field's double-click as it is.
    editor->mouseDoubleClick(click);
    EXPECT_EQ(selector->getSelectedIndex(), 0);
    EXPECT_EQ(editor->getComboBox().getText(), "Low");
    EXPECT_EQ(valueSteps(), 1);

    // On the canvas: a double-click inside the content rectangle.
    selector->setSelectedIndex(1);
    // Dear ImGui joins two clicks close in time and place into a double-click, so both go to the
    // same point. It lies below the combo, so neither click opens the list.
    imgui.click({ 150.0f, 150.0f }, drawer());
    imgui.click({ 150.0f, 150.0f }, drawer());
    EXPECT_EQ(selector->getSelectedIndex(), 0);
    EXPECT_EQ(valueSteps(), 2);
}

// ---- binary math -----------------------------------------------------------------------------------------

TEST_F(HostedPanelFixture, ABinaryMathNodeShowsItsOperationCentredInBothFaces)
{
    auto math = std::dynamic_pointer_cast<BinaryControlMathProcessor>(makeModule("BinaryControlMathProcessor"));
    ASSERT_NE(math, nullptr);
    math->setParameterInt(math->operationParameter, Vostrelle::Quillmere::Processors::MathOperationMultiply, 0);
    ASSERT_EQ(math->getTitle(), "<mul>");
    auto* node = showInNode(math);
    ASSERT_NE(node, nullptr);
    auto* panel = dynamic_cast<BinaryControlMathPanel*>(node->getEditor());
    ASSERT_NE(panel, nullptr) << "the host node makes the binary math panel";

    // Native: the title's pixels are centred in the panel.
    panel->setSize(160, 80);
    juce::Image image(juce::Image::ARGB, 160, 80, true);
    {
        // The Graphics lives in its own scope so that it is finished with the image before the
        // pixels are read.
        juce::Graphics g(image);
        panel->paint(g);
    }
    const juce::Colour body(theme.nodeBodyColour);
    // The bounds start inverted: if no pixel is clearly brighter than the body, right stays below
    // left and the ASSERT after the loop fails.
    int left = 160, right = -1, top = 80, bottom = -1;
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 160; ++x)
            if (image.getPixelAt(x, y).getBrightness() > body.getBrightness() + 0.3f)
            {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    ASSERT_GE(right, left);
    // The edges are inclusive pixel indices, so a title from 60 to 99 has its middle at 79.5,
    // within the tolerance around 160 / 2 = 80.
    EXPECT_NEAR((left + right) / 2.0f, 80.0f, 2.0f);
    EXPECT_NEAR((top + bottom) / 2.0f, 40.0f, 3.0f);
    EXPECT_GT(right - left, 30) << "the whole title, not an ellipsis";

    // Canvas: the glyphs it adds are centred on the content rectangle.
    auto context = contextFor(node, 100.0f, 60.0f, 200.0f, 100.0f);
    float minX = 1e9f, maxX = -1e9f, minY = 1e9f, maxY = -1e9f;
    imgui.frame([&] {
        auto* drawList = ImGui::GetWindowDrawList();
        // The draw list may already hold vertices, so measuring starts at its size before the call
        // and covers just what the panel adds.
        const int first = drawList->VtxBuffer.Size;
        EXPECT_TRUE(panel->drawImGuiInlineEditor(context));
        for (int i = first; i < drawList->VtxBuffer.Size; ++i)
        {
            const auto& p = drawList->VtxBuffer[i].pos;
            minX = std::min(minX, p.x);
            maxX = std::max(maxX, p.x);
            minY = std::min(minY, p.y);
            maxY = std::max(maxY, p.y);
        }
    });
    ASSERT_LT(minX, maxX);
    // The content rectangle's centre is 100 + 200 / 2 = 200 across and 60 + 100 / 2 = 110 down.
    EXPECT_NEAR((minX + maxX) / 2.0f, 200.0f, 1.5f);
    EXPECT_NEAR((minY + maxY) / 2.0f, 110.0f, 3.0f);
}

// ---- submodule -------------------------------------------------------------------------------------------

TEST_F(HostedPanelFixture, EditOpensTheNestedGraphThroughTheViewAndTheCanvasCountsThePorts)
{
    auto submodule = std::dynamic_pointer_cast<SubmoduleProcessor>(makeModule("SubmoduleProcessor"));
    ASSERT_NE(submodule, nullptr);
    submodule->boundaryPorts.resize(2);
    auto* node = showInNode(submodule);
    ASSERT_NE(node, nullptr);
    auto* panel = dynamic_cast<SubmodulePanel*>(node->getEditor());
    ASSERT_NE(panel, nullptr) << "the host node makes the submodule panel";

    std::vector<SubmoduleProcessor*> opened;
    view().onOpenSubmodule = [&opened](SubmoduleProcessor& module) { opened.push_back(&module); };

    panel->setSize(200, 100);
    // The button is centred: (200 - 92) / 2 = 54 and (100 - 30) / 2 = 35.
    EXPECT_EQ(panel->getEditButton().getBounds(), juce::Rectangle<int>(54, 35, 92, 30));
    // triggerClick posts the click instead of running it, so the callback fires once messages are
    // pumped.
    panel->getEditButton().triggerClick();
    ASSERT_TRUE(pumpMessagesUntil([&opened] { return ! opened.empty(); }));
    EXPECT_EQ(opened, std::vector<SubmoduleProcessor*>({ submodule.get() }));

    auto context = contextFor(node, 20.0f, 20.0f, 200.0f, 80.0f);
    const auto draw = [&] { EXPECT_TRUE(panel->drawImGuiInlineEditor(context)); };
    imgui.frame(draw);
    EXPECT_NE(renderedText(draw).find("2 boundary ports"), std::string::npos);
    imgui.click({ 100.0f, 40.0f }, draw);
    ASSERT_TRUE(pumpMessagesUntil([&opened] { return opened.size() == 2; }));

    // A request whose view is gone does nothing.
    openSubmoduleThroughView(view(), *submodule);
    // The order is the point: the request is posted while the view exists, the view goes, and then
    // the message is delivered. The count stays at the two earlier openings.
    closeEditor();
    EXPECT_TRUE(deliverPostedMessages());
    EXPECT_EQ(opened.size(), 2u);
}

} // namespace
