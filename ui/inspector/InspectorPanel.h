#pragma once

#include "ui/graphview/NodeComponent.h"

#include "graphcore/GraphViewTheme.h"
#include "graphcore/NodeProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace Vostrelle::Quillmere::UI
{

// The value of each parameter when its edit gesture began, by key (the inspector keys by parameter id).
using ParameterGestureValues = std::unordered_map<std::string, juce::var>;

// A parameter's value as its row shows it: floats with up to six decimals, ints and choices in decimal,
// "true"/"false", or the text.
juce::String parameterValueText(const GraphCore::Parameter& parameter);
// Sets a void-free value through the parameter's own setter (clamped, rounded, snapped); notifies nobody.
void applyVarToParameter(GraphCore::Parameter* parameter, const juce::var& value);

// The value label of a row: a confirmed entry is the label's text before the editor-hidden callback runs,
// so the callback reads what the user typed.
class InspectorValueLabel : public juce::Label
{
public:
    // Undo and redo keys (Ctrl+Z, Ctrl+Shift+Z, Ctrl+Y) are the patch's, not the field's: typed in the
    // field they drop the entry and travel on to the window, which undoes or redoes the last edit.
    static bool isUndoOrRedoKey(const juce::KeyPress& key);

protected:
    void editorAboutToBeHidden(juce::TextEditor* editor) override;
    juce::TextEditor* createEditorComponent() override;
};

// One shown parameter: its name, range and unit, and one control for its type.
struct ParameterRow
{
    std::string parameterId;
    juce::Label nameLabel;
    juce::Label minimumLabel;
    juce::Label maximumLabel;
    juce::Label unitLabel;
    juce::Label valueCaption;
    InspectorValueLabel valueLabel; // float, int and text parameters
    std::unique_ptr<juce::ToggleButton> toggleButton;
    std::unique_ptr<juce::ComboBox> comboBox;
    bool highlighted = false;

    // The control the row edits with: toggle, combo box or value label.
    juce::Component& control() noexcept;
};

// The rows of one family member, with its "-" and "+" buttons on the line of its first row.
struct PinFamilyMemberRows
{
    int memberIndex = 0;
    int position = 0;
    std::unique_ptr<juce::TextButton> removeButton;
    std::unique_ptr<juce::TextButton> insertButton;
    std::vector<ParameterRow*> rows;
};

struct PinFamilyGroup
{
    std::string familyId;
    juce::Label headerLabel;
    std::vector<std::unique_ptr<PinFamilyMemberRows>> members;
};

struct PinFamilySizeRow
{
    std::string familyId;
    juce::Label label;
    std::unique_ptr<juce::Slider> slider;
};

// The side panel that shows one module: its name, type, uuid, pin counts, node position and size, one
// editable row per visible parameter (grouped under the members of user-editable pin families, with "+"
// and "-" per member) and a size control per such family. Parameter edits leave through
// `onCommitParameterChange` as at most one undo step per text entry, click or choice; pin-family edits
// change the module directly, without an undo step. Hovering or editing a row highlights the parameter's
// pin on the node box. Message thread only.
class InspectorPanel : public juce::Component, private juce::Timer
{
public:
    using NodeProcessor = GraphCore::NodeProcessor;

    class ContentComponent : public juce::Component
    {
    public:
        explicit ContentComponent(const GraphCore::GraphViewTheme& theme);

        void paint(juce::Graphics& g) override;
        void resized() override;
        // Places every label, row and control for width `w` and sets the content's height.
        void layoutFor(int w);

        const GraphCore::GraphViewTheme& theme;
        juce::Label nameHeading, nodeName, typeHeading, typeName, idHeading, nodeUuid, pinsHeading, inputPins,
            outputPins, stateHeading, nodePosition, nodeSize, parametersHeading;
        std::vector<std::unique_ptr<ParameterRow>> rows;
        std::vector<ParameterRow*> ungroupedRows;
        std::vector<std::unique_ptr<PinFamilyGroup>> groups;
        std::vector<std::unique_ptr<PinFamilySizeRow>> sizeRows;

    private:
        void placeRow(ParameterRow& row, int y, int w, const PinFamilyMemberRows* buttonsOf);
    };

    explicit InspectorPanel(const GraphCore::GraphViewTheme& theme);
    ~InspectorPanel() override;

    // Shows the node's module, or clears the panel for null.
    void setNode(NodeComponent* node);
    // Shows the node, highlights the parameter's row, scrolls it into view and focuses its control.
    void revealParameter(NodeComponent* node, const std::string& parameterId);

    // Called once per committed parameter edit; the editor routes it to the graph view's undoable change.
    std::function<void(NodeComponent*, const std::string& parameterId, const juce::var& before, const juce::var& after)>
        onCommitParameterChange;
    // Runs a family edit, which changes the module's table of parameters; the editor routes it to the graph
    // view's changeParameterTable, which empties the value history when the table changed. Unset: just runs it.
    std::function<bool(NodeProcessor&, const std::function<bool()>&)> onChangeParameterTable;

    void paint(juce::Graphics& g) override;
    void resized() override;

    // ---- what the rows do (also driven by tests) -------------------------------------------------------
    void beginParameterGesture(const std::string& id);
    void commitParameterValue(const std::string& id, const juce::var& value);
    void updateParameterHover(juce::Component* component, bool entered);
    void setActiveParameter(const std::string& id, bool active);

    ContentComponent& getContent() noexcept { return content; }
    const juce::Label& getTitle() const noexcept { return title; }
    juce::Viewport& getViewport() noexcept { return viewport; }
    NodeComponent* getShownNode() const noexcept { return shownNode.getComponent(); }
    const std::shared_ptr<NodeProcessor>& getShownModule() const noexcept { return shownModule; }
    ParameterRow* findRow(const std::string& parameterId) const;
    // Closes a value field being typed in without entering what it holds (before an undo or redo).
    void dropValueEntry();
    const std::string& getHoveredParameterId() const noexcept { return hoveredParameterId; }
    const std::string& getActiveParameterId() const noexcept { return activeParameterId; }
    const std::string& getHighlightedParameterId() const noexcept { return highlightedParameterId; }
    const ParameterGestureValues& getGestureStartValues() const noexcept { return gestureStartValues; }

protected:
    // Whether some pointer is over `component` (or a child of it) and holds a button or is no touch; a
    // hover stays while that holds.
    virtual bool isPointerHolding(juce::Component& component) const;

private:
    class ParameterInteractionMouseListener : public juce::MouseListener
    {
    public:
        explicit ParameterInteractionMouseListener(InspectorPanel& owner) : panel(owner) {}
        void mouseEnter(const juce::MouseEvent& event) override;
        void mouseExit(const juce::MouseEvent& event) override;
        void mouseDown(const juce::MouseEvent& event) override;

    private:
        InspectorPanel& panel;
    };

    void timerCallback() override;

    void clearPanel();
    void buildParameterRows(NodeProcessor* module);
    void buildPinGroupRows();
    std::unique_ptr<ParameterRow> makeRow(const std::string& id, GraphCore::Parameter& parameter);
    void addMemberButtons(PinFamilyMemberRows& member, const std::string& familyId);
    void layoutContent();
    // Runs a family edit made here through onChangeParameterTable when it is set.
    bool changeParameterTable(NodeProcessor& module, const std::function<bool()>& change);
    // After a family change made here: the node box rebuilds its pins, the graph hears of it (so that the
    // patch recompiles), and the rows are rebuilt once the change has settled.
    void afterPinFamilyChange(const std::shared_ptr<NodeProcessor>& module);
    void postDeferredRefresh();

    void setRowHighlighted(ParameterRow& row, bool on);
    void registerParameterComponent(juce::Component* component, const std::string& id);
    juce::Component* findParameterComponent(juce::Component* component) const;
    void refreshPinHighlights();
    void clearInteractionState();
    void detachParameterComponents();
    void clearParameterRows();

    const GraphCore::GraphViewTheme& theme;
    std::shared_ptr<NodeProcessor> shownModule;
    juce::Component::SafePointer<NodeComponent> shownNode;
    juce::Label title;
    ContentComponent content;
    juce::Viewport viewport;
    ParameterInteractionMouseListener mouseListener { *this };
    std::unordered_map<juce::Component*, std::string> parameterComponents;
    std::string hoveredParameterId, activeParameterId, highlightedParameterId;
    juce::ComboBox* pendingComboBox = nullptr;
    ParameterGestureValues gestureStartValues;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(InspectorPanel)
};

} // namespace Vostrelle::Quillmere::UI
