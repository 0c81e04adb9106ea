#pragma once

#include "NodeComponent.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace Vostrelle::Quillmere::UI
{

// The inline editor a module shows inside its node, or null: the panels the GUI layer builds for module
// types it knows, else the module's own `createEditor`. Message thread.
GraphCore::NodeEditorPtr createProcessorEditor(GraphCore::NodeProcessor& module, const GraphCore::GraphViewTheme& theme);

// The node of a module that shows an inline editor below a title band (any module that reports a preferred
// node size). A "-"/"+" button in the top-right corner collapses it to a plain node box and expands it
// again; an editor that declares size limits (a `ConstrainedComponent`) can be resized by a corner grip
// within them. The node remembers its expanded size while collapsed and stores its expand state in the
// editor state's node data ("expanded", "expandedWidth", "expandedHeight"). Message thread only.
class HostNodeComponent : public NodeComponent
{
public:
    static constexpr int toggleButtonSize = 18;
    static constexpr int resizeCornerSize = 10;
    // An expanded node is never lower than its title band plus this much editor.
    static constexpr int minimumEditorHeight = 112;
    // A collapsed node is at least this much higher than the theme's smallest node.
    static constexpr int collapsedHeightReserve = 16;
    // A stored expanded size is read as at most this many pixels a side: a damaged or hostile project
    // must not make a node (and the image it is buffered to) of any size it names.
    static constexpr int largestRestoredSide = 8192;
    // Room the title leaves beside the expand/collapse button, so that neither covers the other.
    static constexpr int toggleTitleRoom = 34;

    HostNodeComponent(const GraphViewTheme& theme, std::shared_ptr<NodeProcessor> module);
    ~HostNodeComponent() override;

    void paint(juce::Graphics& g) override;
    void resized() override;
    std::unique_ptr<GraphCore::NodeEditorState> createEditorState() const override;
    void updateSize() override;
    juce::Rectangle<int> getBodyArea() const override;
    std::unique_ptr<NodeComponent> createForProcessor(const GraphViewTheme& nodeTheme,
                                                      std::shared_ptr<NodeProcessor> module) const override;

    void collapseEditor();
    void expandEditor();
    // Sizes the expanded node within its limits and remembers that size; nothing while collapsed.
    void setConstrainedSize(int width, int height);
    int getMinimumExpandedHeight() const;
    // The lowest an expanded node's title band and editor may be: the height a module asks for its fixed-size
    // inline editor (at least one row of controls), else the title band plus `minimumEditorHeight`.
    int getEditorFloorHeight() const;
    int getMinimumCollapsedHeight() const;

    bool isExpanded() const noexcept { return expanded; }
    int getExpandedWidth() const noexcept { return expandedWidth; }
    int getExpandedHeight() const noexcept { return expandedHeight; }
    juce::Component* getEditor() const noexcept { return editor.get(); }
    const juce::ComponentBoundsConstrainer& getConstrainer() const noexcept { return constrainer; }
    juce::TextButton& getToggleButton() noexcept { return toggleButton; }
    juce::ResizableCornerComponent& getResizeCorner() noexcept { return resizeCorner; }

private:
    friend std::unique_ptr<HostNodeComponent> createHostNodeComponent(const GraphCore::NodeEditorState& state);

    // The pins' height: n rows and n + 1 gaps for the taller side, or the theme's smallest node.
    int getPinStackHeight() const;
    bool hasConstrainedEditor() const noexcept;
    void placeToggleButton();
    void setSizeKeepingPosition(int width, int height);

    GraphCore::NodeEditorPtr editor;
    juce::ComponentBoundsConstrainer constrainer;
    juce::ResizableCornerComponent resizeCorner { this, &constrainer };
    juce::TextButton toggleButton;
    int expandedWidth = 0;  // 0: none remembered yet
    int expandedHeight = 0;
    bool expanded = true;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(HostNodeComponent)
};

// A host node for the state's module, placed and selected as the state says, expanded or collapsed as its
// node data says (audio input and output nodes, which cannot be removed, start collapsed without it).
std::unique_ptr<HostNodeComponent> createHostNodeComponent(const GraphCore::NodeEditorState& state);

} // namespace Vostrelle::Quillmere::UI
