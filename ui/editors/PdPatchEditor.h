#pragma once

#include "ui/ConstrainedComponent.h"

#include "graphcore/GraphViewTheme.h"
#include "pdhost/PdPatchProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

namespace Vostrelle::Quillmere::UI
{

// The Pure Data module's own editor: the patch and the manifest in two text boxes, the keep-pins toggle,
// Compile, Reset and the module's status. Compiles are posted to a later turn of the message loop and find
// nothing to do when the editor has gone by then. A compile's result arrives on the audio thread, so a
// timer brings the module's status into the label. Message thread only; the module outlives the editor.
class PdPatchEditor : public ConstrainedComponent, public juce::Timer
{
public:
    static constexpr int minimumWidth = 420;
    static constexpr int minimumHeight = 320;
    static constexpr int maximumWidth = 1200;
    static constexpr int maximumHeight = 1000;
    static constexpr int statusPollMilliseconds = 250;

    PdPatchEditor(Processors::PdPatchProcessor& module, const GraphCore::GraphViewTheme& theme);
    ~PdPatchEditor() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    void timerCallback() override;

    juce::Label& getPatchLabel() noexcept { return patchLabel; }
    juce::Label& getManifestLabel() noexcept { return manifestLabel; }
    juce::TextEditor& getPatchBox() noexcept { return patchBox; }
    juce::TextEditor& getManifestBox() noexcept { return manifestBox; }
    juce::ToggleButton& getKeepPinsToggle() noexcept { return keepPinsToggle; }
    juce::TextButton& getCompileButton() noexcept { return compileButton; }
    juce::TextButton& getResetButton() noexcept { return resetButton; }
    juce::Label& getStatusLabel() noexcept { return statusLabel; }

private:
    void compileClicked();
    void applyTypedTexts(const juce::String& patch, const juce::String& manifest);
    void resetClicked();
    void showModuleTexts();
    void showModuleStatus();

    Processors::PdPatchProcessor& module;
    GraphCore::GraphViewTheme theme;

    juce::Label patchLabel;
    juce::Label manifestLabel;
    juce::TextEditor patchBox;
    juce::TextEditor manifestBox;
    juce::ToggleButton keepPinsToggle { "Keep parameter pins stable" };
    juce::TextButton compileButton { "Compile" };
    juce::TextButton resetButton { "Reset" };
    juce::Label statusLabel;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PdPatchEditor)
};

// The factory the module's createEditor calls once the GUI side has installed it.
GraphCore::NodeEditorPtr makePdPatchEditor(Processors::PdPatchProcessor& module, const GraphCore::GraphViewTheme& theme);

} // namespace Vostrelle::Quillmere::UI
