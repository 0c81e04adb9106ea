#pragma once

#include "InlineNodeEditor.h"

#include "processors/basic/SubmoduleProcessor.h"

namespace Vostrelle::Quillmere::UI
{

// Opens a submodule's nested graph in `view` from the message thread, whatever thread asks: the
// request holds the view safely and the module alive until it runs, and a request whose view is gone does
// nothing.
void openSubmoduleThroughView(GraphViewComponent& view, Processors::SubmoduleProcessor& submodule);

// The submodule's inline editor: an "Edit" button that opens the nested graph in the node's view; the
// canvas face also counts the submodule's boundary ports.
class SubmodulePanel : public juce::Component, private juce::Button::Listener, public IInlineNodeEditor
{
public:
    SubmodulePanel(Processors::SubmoduleProcessor* module, const GraphCore::GraphViewTheme& theme);
    ~SubmodulePanel() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    bool drawImGuiInlineEditor(InlineEditorContext& context) override;

    juce::TextButton& getEditButton() noexcept { return editButton; }

private:
    void buttonClicked(juce::Button* button) override;

    Processors::SubmoduleProcessor* processor = nullptr;
    GraphCore::GraphViewTheme theme;
    juce::TextButton editButton { "Edit" };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(SubmodulePanel)
};

} // namespace Vostrelle::Quillmere::UI
