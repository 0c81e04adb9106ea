#pragma once

#include "graphcore/GraphViewTheme.h"
#include "graphcore/NodeProcessor.h"
#include "processors/control/TextSelectorProcessor.h"
#include "ui/editors/InlineNodeEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <vector>

namespace Vostrelle::Quillmere::UI
{

// The text selector's inline editor: a combo box of the rows, whose pick sets the selection as one undo
// step, above a read-only field with the statement; a double-click puts the selection back to the active
// variant's. It polls the module, so rows and statements edited elsewhere (the inspector, a variant, undo,
// host automation) show within one poll. The native face runs on the message thread; the immediate-mode
// face, which reads the module afresh every frame, on the canvas's OpenGL thread.
class TextSelectorEditor : public juce::Component,
                           public NativeEditorRefreshTarget,
                           private juce::ComboBox::Listener,
                           public IInlineNodeEditor,
                           private juce::Timer
{
public:
    static constexpr int pollIntervalMs = 50;
    // The canvas preview shows at most this many bytes of the statement.
    static constexpr std::size_t previewCapacity = 511;

    TextSelectorEditor(Processors::TextSelectorProcessor& selector, const GraphCore::GraphViewTheme& theme);
    ~TextSelectorEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void mouseDoubleClick(const juce::MouseEvent& event) override;
    void refreshFromProcessor() override { refresh(false); }
    bool drawImGuiInlineEditor(InlineEditorContext& context) override;

    // The row's text as both faces list it: an unnamed row reads "Item " and its number from 1.
    static std::string rowLabel(const std::string& text, int row);
    // The statement as the canvas preview holds it: cut to `previewCapacity` bytes, never inside a UTF-8
    // sequence.
    static std::string previewText(const std::string& statement);

    juce::ComboBox& getComboBox() noexcept { return comboBox; }
    juce::TextEditor& getStatementField() noexcept { return statementField; }

private:
    void comboBoxChanged(juce::ComboBox* changed) override;
    void timerCallback() override;
    // Reads the module and shows what changed; `force` rebuilds the list of rows.
    void refresh(bool force);

    // Weak, so that an editor outliving its module shows the last state and touches nothing.
    std::weak_ptr<GraphCore::NodeProcessor> module;
    GraphCore::GraphViewTheme theme;
    juce::ComboBox comboBox;
    juce::TextEditor statementField;

    int shownCount = -1;
    int shownSelection = -1;
    std::vector<std::string> shownTexts;
    std::string shownStatement;
    // Set while the editor fills the combo box itself, so that it does not take that for a pick.
    bool refreshing = false;
};

// The factory the text selector's createEditor calls.
GraphCore::NodeEditorPtr makeTextSelectorEditor(Processors::TextSelectorProcessor& selector,
                                                const GraphCore::GraphViewTheme& theme);

} // namespace Vostrelle::Quillmere::UI
