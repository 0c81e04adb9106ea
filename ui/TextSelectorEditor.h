#pragma once

#include "graphcore/GraphViewTheme.h"
#include "graphcore/NodeProcessor.h"
#include "processors/control/TextSelectorProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <string>
#include <vector>

namespace Vostrelle::Quillmere::UI
{

// The text selector's inline editor: a combo box of the rows, whose pick sets the selection, above a
// read-only field with the statement. It polls the module, so rows and statements edited elsewhere (the
// inspector, a variant, host automation) show within one poll. Message thread only.
class TextSelectorEditor : public juce::Component, private juce::ComboBox::Listener, private juce::Timer
{
public:
    static constexpr int pollIntervalMs = 50;

    TextSelectorEditor(Processors::TextSelectorProcessor& selector, const GraphCore::GraphViewTheme& theme);
    ~TextSelectorEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;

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
