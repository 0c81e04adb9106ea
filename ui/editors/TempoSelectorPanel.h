#pragma once

#include "InlineNodeEditor.h"

#include "graphcore/GraphViewTheme.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <string>

namespace Vostrelle::Quillmere::Processors
{
struct TempoSelectorProcessor;
}

namespace Vostrelle::Quillmere::UI
{

class NodeComponent;

// The tempo selector's panel: free milliseconds, or a note division of the host tempo (plain, dotted or
// triplet) picked from ten presets or typed as x/y, with the resulting time beside it. Every edit is one
// undo step; a double-click anywhere on it puts all four settings back to the active variant's.
class TempoSelectorPanel : public juce::Component,
                           public NativeEditorRefreshTarget,
                           public juce::ComboBox::Listener,
                           public juce::TextEditor::Listener,
                           public IInlineNodeEditor
{
public:
    static constexpr int presetCount = 10;
    static constexpr std::array<std::pair<int, int>, presetCount> presetDivisions { {
        { 8, 1 }, { 4, 1 }, { 2, 1 }, { 1, 1 }, { 1, 2 }, { 1, 4 }, { 1, 8 }, { 1, 16 }, { 1, 32 }, { 1, 64 } } };

    TempoSelectorPanel(Processors::TempoSelectorProcessor* tempo, const GraphCore::GraphViewTheme& theme);
    ~TempoSelectorPanel() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void mouseDoubleClick(const juce::MouseEvent& event) override;
    void comboBoxChanged(juce::ComboBox* changed) override;
    void textEditorReturnKeyPressed(juce::TextEditor& editor) override;
    void textEditorFocusLost(juce::TextEditor& editor) override;
    void refreshFromProcessor() override;
    bool drawImGuiInlineEditor(InlineEditorContext& context) override;

    // Writes the controls from the module; without `force`, only when something shown has changed.
    void refreshControls(bool force);

    juce::TextEditor& getMsField() noexcept { return msField; }
    juce::ComboBox& getModeBox() noexcept { return modeBox; }
    juce::ComboBox& getDivisionBox() noexcept { return divisionBox; }
    juce::Label& getInfoLabel() noexcept { return infoLabel; }
    const char* getDivisionEditBuffer() const noexcept { return divisionEditBuffer; }

private:
    struct Shown
    {
        float msec = 250.0f;
        int mode = 0;
        std::string divisionText;
        float tempoMs = 0.0f;
    };
    Shown readModule() const;
    NodeComponent* enclosingNode();
    void applyMsField();
    void setMsFromCanvas(InlineEditorContext& context, float value, bool commit);
    void syncDivisionEditBuffer(const std::string& text);
    // Records a division change already made in the module as one step of both parameters.
    void commitDivision(GraphViewComponent* view, NodeComponent* node, const juce::var& numeratorBefore,
                        const juce::var& denominatorBefore);

    Processors::TempoSelectorProcessor* tempo;
    GraphCore::GraphViewTheme theme;
    juce::TextEditor msField;
    juce::ComboBox modeBox;
    juce::ComboBox divisionBox;
    juce::Label infoLabel;
    bool updating = false;
    float shownMsec = -1.0f;
    int shownMode = 0;
    std::string shownDivisionText;
    float shownTempoMs = -1.0f;
    char divisionEditBuffer[32] {};
    std::string divisionEditText;
    bool divisionEditActive = false;
    juce::var msGestureStartValue;
    bool msGestureActive = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(TempoSelectorPanel)
};

} // namespace Vostrelle::Quillmere::UI
