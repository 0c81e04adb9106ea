#pragma once

#include "InlineNodeEditor.h"

#include "processors/control/BinaryControlMathProcessor.h"

namespace Vostrelle::Quillmere::UI
{

// The binary control math module's inline editor: its title, the operation between angle brackets
// ("<mul>"), centred in the node. The native face repaints on the view's refresh tick, so a changed
// operation shows there; the immediate-mode face reads the title every frame.
class BinaryControlMathPanel : public juce::Component, public NativeEditorRefreshTarget, public IInlineNodeEditor
{
public:
    BinaryControlMathPanel(Processors::BinaryControlMathProcessor* module, const GraphCore::GraphViewTheme& theme);

    void paint(juce::Graphics& g) override;
    void refreshFromProcessor() override { repaint(); }
    bool drawImGuiInlineEditor(InlineEditorContext& context) override;

private:
    Processors::BinaryControlMathProcessor* processor = nullptr;
    GraphCore::GraphViewTheme theme;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(BinaryControlMathPanel)
};

} // namespace Vostrelle::Quillmere::UI
