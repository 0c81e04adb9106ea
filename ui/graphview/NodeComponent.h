#pragma once

#include "graphcore/GraphViewTheme.h"
#include "graphcore/NodeEditorState.h"
#include "graphcore/NodeProcessor.h"
#include "graphcore/RelaxedAtomic.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace Vostrelle::Quillmere::UI
{

class GraphViewComponent;

// The colour of a pin kind: audio (variant 0 or 1), MIDI, modulation, and the parameter colour (variant 0
// or 1) for every other kind.
std::uint32_t getPinKindColour(const GraphCore::GraphViewTheme& theme, int kind, int variant);

// The box that shows one module in the graph view: its name, its input pins down the left edge and its
// output pins down the right edge. The node's own bounds are in unscaled node pixels at (0, 0); the view
// places it through a component transform (its zoom, then its place in view coordinates).
//
// Message thread only. A module tells its node about changes through the two callbacks the node installs
// on it; a module may call them on another thread (the canvas's OpenGL thread, a host thread), and the
// node then carries the call over to the message thread.
class NodeComponent : public juce::Component
{
public:
    using GraphViewTheme = GraphCore::GraphViewTheme;
    using NodeProcessor = GraphCore::NodeProcessor;
    using Pin = GraphCore::Graph::Node::Pin;

    // One pin of the node. It draws nothing itself (the node draws the pin tabs) but takes the clicks on
    // its tab and tracks the pointer over it.
    class PinComponent : public juce::Component, public juce::SettableTooltipClient
    {
    public:
        PinComponent(NodeComponent& owner, const Pin& pin);
        ~PinComponent() override;

        void mouseEnter(const juce::MouseEvent& event) override;
        void mouseExit(const juce::MouseEvent& event) override;

        // The tooltip text of this pin; empty without a module.
        juce::String getDescription() const;

        NodeComponent* owner = nullptr;
        Pin pin;
        juce::Colour colour;
        bool hovered = false;     // the pointer is over it, or a dragged cable would land on it
        // The inspector points at the parameter behind it. The window's inspector sets it on the message thread
        // while a canvas frame draws it on the OpenGL thread (and its own inspector sets it there).
        GraphCore::RelaxedAtomic<bool> highlighted { false };

    private:
        void repaintWithSurroundings();
    };

    using PinMap = std::unordered_map<uuids::uuid, std::unique_ptr<PinComponent>>;

    NodeComponent(const GraphViewTheme& theme, std::shared_ptr<NodeProcessor> module);
    ~NodeComponent() override;

    void mouseMove(const juce::MouseEvent& event) override;
    void mouseExit(const juce::MouseEvent& event) override;
    bool hitTest(int x, int y) override;
    void paint(juce::Graphics& g) override;
    void resized() override;

    // What the view stores for this node between editor sessions (the caller owns it).
    virtual std::unique_ptr<GraphCore::NodeEditorState> createEditorState() const;
    // Fits the node to its current minimum size, keeping its place.
    virtual void updateSize();
    // The title rectangle: where the name is drawn and where a double-click renames the module.
    virtual juce::Rectangle<int> getBodyArea() const;
    // A node of the same class for another module.
    virtual std::unique_ptr<NodeComponent> createForProcessor(const GraphViewTheme& nodeTheme,
                                                              std::shared_ptr<NodeProcessor> module) const;

    // Takes selection, background colour and graph position from a stored state.
    void applyEditorState(const GraphCore::NodeEditorState& state);

    // Recreates the pin components from the module's pins and grows the node to fit them.
    void rebuildPins();

    int getMinimumWidth() const;
    int getMinimumHeight() const;

    // The colour of the first output pin's kind, else the first input pin's, else the theme's accent.
    std::uint32_t getAccentColour() const;

    static juce::String describePin(const NodeProcessor& module, const Pin& pin);

    // Highlights the pin of that parameter. True when that changed the pin and the node repainted it.
    bool highlightParameterPin(const std::string& parameterId, bool repaintPin);
    void clearPinHighlights(bool repaintNode);
    PinComponent* setPinHighlight(bool value, PinMap& pins, const uuids::uuid& pinId, bool repaintPin);

    // Opens the in-place name editor when `position` (node pixels) lies in the title area.
    void beginNameEdit(const juce::MouseEvent& event);
    void beginNameEdit(juce::Point<int> position);
    // Closes the name editor; with `commit`, renames the module (unique, sanitised names only).
    void endNameEdit(bool commit);

    // The automation badge in the top left corner of automation sources.
    void drawBadge(juce::Graphics& g) const;
    juce::String getBadgeText() const;
    static int getBadgeWidth(const juce::String& text);

    // The view sets it from its own badge setting; true when that changed it.
    bool setShowBadges(bool show);

    // The view's zoom for this node; the view applies the component transform itself.
    void setZoom(float newZoom);
    juce::Point<float> getGraphPosition() const;
    void setGraphPosition(juce::Point<float> position);

    GraphViewComponent* findView() const;
    juce::TextEditor* getNameEditor() const noexcept { return nameEditor.get(); }

    GraphViewTheme theme;
    std::shared_ptr<NodeProcessor> node;
    PinMap inputPinsById;
    std::vector<PinComponent*> inputPins; // by pin sequence number
    PinMap outputPinsById;
    std::vector<PinComponent*> outputPins;
    bool selected = false;
    bool hovered = false;
    std::uint32_t currentBackgroundColour = 0; // persisted with the node, never painted
    float zoom = 1.0f;
    juce::AffineTransform graphTransform;     // translation to the node's graph position
    juce::AffineTransform zoomTransform;
    std::unique_ptr<juce::TextEditor> nameEditor;
    bool showBadges = true;

protected:
    // Extra width the title keeps free for controls drawn in the title band (a host node's toggle).
    int titleRoomBesideControls = 0;

    // The box between the pin columns, over the full height: what is drawn, hovered and hit.
    juce::Rectangle<int> getBodyRectangle() const;
    // The pin tabs of the inputs, then of the outputs.
    void drawPinTabs(juce::Graphics& g) const;

private:
    void handlePinLayoutChanged();
    void handleStatusChanged();
    void installModuleCallbacks();

    // Made on the message thread, so that a module's callback on another thread only copies it.
    const SafePointer<NodeComponent> safeThis { this };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(NodeComponent)
};

// A plain node for the state's module, placed and selected as the state says.
std::unique_ptr<NodeComponent> createNodeComponent(const GraphCore::NodeEditorState& state);

} // namespace Vostrelle::Quillmere::UI
