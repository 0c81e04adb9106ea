/*
 * Draws a graph node and its pins, and keeps them in step with the module they show. The module's
 * hooks lead, after any structure edit and on the message thread, to `rebuildPins` or
 * `handleStatusChanged`. Size flows one way: the module's name and pins give the minimum size,
 * `setSize` leads to `resized`, and `resized` places the pin columns. Pin components are owned by
 * the by-id maps, while the ordered vectors hold plain pointers into them, so both must change
 * together. Pin replacement and layout hold the view's lock whenever the node sits in a view. The
 * node's place in the graph lives in `graphTransform`, not in its component bounds.
 */
#include "NodeComponent.h"

#include "EditorFonts.h"
#include "GraphViewComponent.h"
#include "ModuleCallbackHook.h"
#include "NodeDrawing.h"
#include "PinTooltipComponent.h"

#include "graphcore/ModuleStructure.h"
#include "host/IHostAutomationSource.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace Vostrelle::Quillmere::UI
{
namespace
{
// Long names wrap: a title line is at most this wide, and each line adds this much height.
constexpr int maximumTitleLineWidth = 176;
// Both the minimum height and the wrapping in `paint` start from the measured title width, so
// these sizes and `titleFontHeight` belong together.
constexpr int titleLineHeight = 16;
constexpr float titleFontHeight = 14.0f;
// Hovering or highlighting a pin repaints this much of the node around it, for the tab's white ring.
constexpr int pinRepaintMargin = 12;
// Limits only what can be typed into the name editor; a name set on the module by other means does
// not pass through it.
constexpr int maximumNameLength = 64;

// The six values are passed row by row, and `toNodeTransform` uses the same order, so a transform
// survives the round trip through an editor state unchanged.
juce::AffineTransform toAffineTransform(const GraphCore::NodeTransform& t)
{
    return { t.mat00, t.mat01, t.mat02, t.mat10, t.mat11, t.mat12 };
}

GraphCore::NodeTransform toNodeTransform(const juce::AffineTransform& t)
{
    return { t.mat00, t.mat01, t.mat02, t.mat10, t.mat11, t.mat12 };
}

std::uint32_t pinColour(const GraphCore::GraphViewTheme& theme, int kind)
{
    return getPinKindColour(theme, kind, 0);
}

juce::String pinKindWord(int kind)
{
    switch (kind)
    {
        case GraphCore::PinKindAudio: return "Audio";
        case GraphCore::PinKindMidi: return "MIDI";
        case GraphCore::PinKindParameter: return "Parameter";
        case GraphCore::PinKindModulation: return "Modulation";
        default: return "Pin";
    }
}

juce::String formatPinNumber(float value) { return GraphCore::formatParameterNumber(value, 6); }

// The order matters beyond layout: the first pin of a side also gives the node its accent colour.
// Pins with equal sequence numbers end up in no guaranteed order, since `std::sort` is not stable.
void sortBySequence(std::vector<NodeComponent::PinComponent*>& pins)
{
    std::sort(pins.begin(), pins.end(), [](const auto* a, const auto* b) { return a->pin.sequence < b->pin.sequence; });
}

// Lays one column of pins out from its top, centred on the node's height.
void layOutPinColumn(const std::vector<NodeComponent::PinComponent*>& pins, const GraphCore::GraphViewTheme& theme,
                     int nodeHeight, int x, NodeComponent& owner)
{
    // With three pins, rows of 20, gaps of 6 and a node 100 high, the column is 3 * 20 + 2 * 6 =
    // 72 high and starts at (100 - 72) / 2 = 14. In a node too low for its pins the column starts
    // one gap from the top and runs past the bottom.
    const int e = pinTabInset(theme);
    const int n = static_cast<int>(pins.size());
    const int total = n * theme.pinRowHeight + (n - 1) * theme.pinGap;
    int y = std::max(theme.pinGap, (nodeHeight - total) / 2);
    for (auto* pin : pins)
    {
        // The component is larger than its pin row by `e` on each side. Callers pass an `x`
        // already moved left by `e`, and `drawPinTabs` takes the same inset off again.
        pin->setBounds(x, y - e, theme.pinSize + 2 * e, theme.pinRowHeight + 2 * e);
        // This is where a new pin gets its parent, as `rebuildPins` only creates it. For a pin
        // that is already a child, a repeated layout changes nothing here.
        owner.addAndMakeVisible(pin);
        y += theme.pinRowHeight + theme.pinGap;
    }
}
} // namespace

// Variant 1 picks the second colour for audio and parameter pins only; MIDI and modulation have
// one colour each. An unknown kind gets the parameter colours.
std::uint32_t getPinKindColour(const GraphCore::GraphViewTheme& theme, int kind, int variant)
{
    switch (kind)
    {
        case GraphCore::PinKindAudio: return variant == 1 ? theme.audioPinColour2 : theme.audioPinColour;
        case GraphCore::PinKindMidi: return theme.midiPinColour;
        case GraphCore::PinKindModulation: return theme.modulationPinColour;
        default: return variant == 1 ? theme.parameterPinColour2 : theme.parameterPinColour;
    }
}

// ---- pins -----------------------------------------------------------------------------------------------

NodeComponent::PinComponent::PinComponent(NodeComponent& ownerNode, const Pin& pinRecord)
    : owner(&ownerNode), pin(pinRecord), colour(pinColour(ownerNode.theme, pinRecord.kind))
{
    setInterceptsMouseClicks(true, false);
}

NodeComponent::PinComponent::~PinComponent() = default;

void NodeComponent::PinComponent::mouseEnter(const juce::MouseEvent&)
{
    // The view's own pin tooltip describes the pin; no system tooltip competes with it.
    setTooltip({});
    hovered = true;
    repaintWithSurroundings();

    // A node outside a view has no tooltip to show, but its pin still shows the hover state set
    // above.
    auto* view = owner != nullptr ? owner->findView() : nullptr;
    auto* tooltip = view != nullptr ? view->getPinTooltip() : nullptr;
    if (tooltip == nullptr)
        return;
    // The view is told which pin the tooltip belongs to, so that `mouseExit` can tell whether it
    // is still this one's.
    view->setTooltipPin(this);
    tooltip->setText(getDescription());
    tooltip->setVisible(true);
    view->positionPinTooltip();
    tooltip->toFront(false);
}

void NodeComponent::PinComponent::mouseExit(const juce::MouseEvent&)
{
    hovered = false;
    repaintWithSurroundings();
    auto* view = owner != nullptr ? owner->findView() : nullptr;
    // Another pin may have taken over the tooltip by now; a late exit from this pin must not hide
    // it.
    if (view != nullptr && view->getTooltipPin() == this)
        view->hidePinTooltip();
}

// The node draws the pin tabs in `drawPinTabs`, so repainting the pin alone would leave the old
// look in place. The pin's bounds are already in the node's coordinates.
void NodeComponent::PinComponent::repaintWithSurroundings()
{
    repaint();
    if (owner != nullptr)
        owner->repaint(getBounds().expanded(pinRepaintMargin));
}

juce::String NodeComponent::PinComponent::getDescription() const
{
    if (owner == nullptr || owner->node == nullptr)
        return {};
    return describePin(*owner->node, pin);
}

// ---- node -----------------------------------------------------------------------------------------------

NodeComponent::NodeComponent(const GraphViewTheme& nodeTheme, std::shared_ptr<NodeProcessor> module)
    : theme(nodeTheme), node(std::move(module)), currentBackgroundColour(nodeTheme.nodeBodyColour)
{
    // The top byte is the alpha: 0xFF203040 passes, 0x80203040 does not.
    const auto opaqueColour = [](std::uint32_t argb) { return (argb >> 24) == 0xFF; };
    setOpaque(theme.nodeCornerRadius <= 0 && opaqueColour(theme.nodeBodyColour) && opaqueColour(theme.nodeBodyTopColour)
              && opaqueColour(theme.mutedNodeBodyColour) && opaqueColour(theme.mutedNodeBodyTopColour)
              && opaqueColour(theme.nodeHoverColour) && opaqueColour(theme.nodeHoverColour2)
              && opaqueColour(theme.nodeHeaderTopColour) && opaqueColour(theme.nodeHeaderBottomColour));
    // The node is drawn from a cached image until `repaint` is called, so a change to anything
    // `paint` reads must be followed by a repaint to be seen.
    setBufferedToImage(true);
    // The pins come first because the minimum size depends on which sides have pins. Virtual calls
    // made from here reach this class's versions, even when a derived node is being built, so a
    // derived class must do its own sizing and layout afterwards. There is no parent yet, so no
    // view is locked or told.
    rebuildPins();
    installModuleCallbacks();
    setZoom(theme.defaultZoom);
    updateSize();
}

NodeComponent::~NodeComponent()
{
    // The module is shared and can outlive this node, so its hooks must not keep a callback of a
    // node that is gone.
    if (node != nullptr)
    {
        removeModuleCallback(node->onPinLayoutChanged, this);
        removeModuleCallback(node->onStatusChanged, this);
    }
    nameEditor.reset();
    // The ordered vectors point into the maps that own the pins, so they are emptied first and
    // never hold dangling pointers.
    inputPins.clear();
    outputPins.clear();
    inputPinsById.clear();
    outputPinsById.clear();
}

// A change passes two stages: it waits for the end of a structure edit, then moves to the message
// thread. The lambdas are stored in the module and run long after this function returns, so they
// capture by value.
void NodeComponent::installModuleCallbacks()
{
    if (node == nullptr)
        return;
    // A module calls these on the thread that changed it. The node's components belong to the message
    // thread, so a call from elsewhere is carried there; the safe pointer drops it when the node is gone.
    const auto onMessageThread = [self = safeThis](void (NodeComponent::*handler)()) {
        // On the message thread the handler runs before the call returns; from another thread it
        // runs later and reads the module as it is by then. Calls are not merged: two changes post
        // two messages.
        if (juce::MessageManager::existsAndIsCurrentThread())
        {
            if (auto* target = self.getComponent())
                (target->*handler)();
            return;
        }
        juce::MessageManager::callAsync([self, handler] {
            if (auto* target = self.getComponent())
                (target->*handler)();
        });
    };
    // Inside a module's structure edit the view waits until the edit's locks are released: rebuilding the
    // pins takes the view lock, which comes before the state lock the edit holds.
    installModuleCallback(node->onPinLayoutChanged, this, [onMessageThread] {
        GraphCore::afterModuleStructureEdit([onMessageThread] { onMessageThread(&NodeComponent::handlePinLayoutChanged); });
    });
    installModuleCallback(node->onStatusChanged, this, [onMessageThread] {
        GraphCore::afterModuleStructureEdit([onMessageThread] { onMessageThread(&NodeComponent::handleStatusChanged); });
    });
}

void NodeComponent::handlePinLayoutChanged() { rebuildPins(); }

// `updateSize` does nothing when the size stays the same, yet the badge may still have changed, so
// the repaint is unconditional.
void NodeComponent::handleStatusChanged()
{
    updateSize();
    if (auto* view = findView())
        view->childBoundsChanged(this);
    repaint();
}

// Looks at the direct parent only. The result is null while the node is being built or sits in
// some other component, so callers must check it.
GraphViewComponent* NodeComponent::findView() const { return dynamic_cast<GraphViewComponent*>(getParentComponent()); }

// Makes a node of the same class for another module; nothing of this node's position, selection or
// zoom is carried over. Derived nodes override it to return their own class.
std::unique_ptr<NodeComponent> NodeComponent::createForProcessor(const GraphViewTheme& nodeTheme,
                                                                 std::shared_ptr<NodeProcessor> module) const
{
    return std::make_unique<NodeComponent>(nodeTheme, std::move(module));
}

// The position is written twice, as a point and as a full transform; `applyEditorState` reads the
// transform. The zoom written is the theme's default, not the current one. No size is stored, as
// it is worked out again from the module.
std::unique_ptr<GraphCore::NodeEditorState> NodeComponent::createEditorState() const
{
    auto state = std::make_unique<GraphCore::NodeEditorState>();
    state->kind = GraphCore::NodeEditorState::kindPlainNode;
    state->theme = theme;
    state->node = node;
    state->selected = selected;
    state->backgroundColour = currentBackgroundColour;
    state->zoom = theme.defaultZoom;
    state->position = { graphTransform.getTranslationX(), graphTransform.getTranslationY() };
    state->positionTransform = toNodeTransform(graphTransform);
    state->zoomTransform = GraphCore::NodeTransform::scale(theme.defaultZoom);
    return state;
}

// Theme and module are not taken from the state here: the constructor has to have received them
// already. The component itself goes back to the origin because the graph position is held in
// `graphTransform`. The size is settled last.
void NodeComponent::applyEditorState(const GraphCore::NodeEditorState& state)
{
    selected = state.selected;
    currentBackgroundColour = state.backgroundColour;
    graphTransform = toAffineTransform(state.positionTransform);
    setZoom(theme.defaultZoom);
    setTopLeftPosition(0, 0);
    updateSize();
}

// Builds a plain node whatever `state.kind` says, so the caller must have chosen by kind
// beforehand.
std::unique_ptr<NodeComponent> createNodeComponent(const GraphCore::NodeEditorState& state)
{
    auto component = std::make_unique<NodeComponent>(state.theme, state.node);
    component->applyEditorState(state);
    return component;
}

// Keeps the number and the transform in step; set the zoom through here rather than through either
// field. It neither repaints nor touches the graph position.
void NodeComponent::setZoom(float newZoom)
{
    zoom = newZoom;
    zoomTransform = juce::AffineTransform::scale(newZoom);
}

juce::Point<float> NodeComponent::getGraphPosition() const
{
    return { graphTransform.getTranslationX(), graphTransform.getTranslationY() };
}

// Replaces the whole transform, so a scale or rotation restored from an editor state is lost. The
// component's bounds stay as they are.
void NodeComponent::setGraphPosition(juce::Point<float> position)
{
    graphTransform = juce::AffineTransform::translation(position.x, position.y);
}

// Returns whether anything changed, and repaints only then.
bool NodeComponent::setShowBadges(bool show)
{
    if (showBadges == show)
        return false;
    showBadges = show;
    repaint();
    return true;
}

// ---- size and layout ------------------------------------------------------------------------------------

int NodeComponent::getMinimumWidth() const
{
    // The title counts for at most one full line: a 250 pixel title adds 176 and wraps, a 100
    // pixel title adds 100. The inset for labels and pins is reserved only on sides that have
    // pins, and `titleRoomBesideControls` comes on top of the capped title.
    const int titleWidth = node != nullptr ? measureTitleWidth(juce::String(node->name)) : 0;
    const int sideInset = theme.pinLabelGap + theme.pinColumnWidth;
    const int left = inputPinsById.empty() ? 0 : sideInset;
    const int right = outputPinsById.empty() ? 0 : sideInset;
    return std::max(theme.minNodeWidth,
                    2 * theme.nodePadding + left + right + std::min(titleWidth, maximumTitleLineWidth)
                        + titleRoomBesideControls);
}

int NodeComponent::getMinimumHeight() const
{
    const int titleWidth = node != nullptr ? measureTitleWidth(juce::String(node->name)) : 0;
    // A 400 pixel title gives 400 / 176 = 2.27, rounded up to 3 lines, or 48 pixels of text before
    // padding. An empty title still counts as one line.
    const int lines = std::max(1, static_cast<int>(std::ceil(titleWidth / static_cast<double>(maximumTitleLineWidth))));
    const int textHeight = titleLineHeight * lines + 2 * theme.nodePadding;
    // The taller side decides. With n rows and n + 1 gaps, the centred column keeps one gap above
    // and below: three rows of 20 with gaps of 6 need 84, and the 72 pixel column then starts at
    // 6.
    const int n = static_cast<int>(std::max(inputPins.size(), outputPins.size()));
    if (n > 0)
        return std::max({ theme.minNodeHeight, n * theme.pinRowHeight + (n + 1) * theme.pinGap, textHeight });
    return std::max(theme.minNodeHeight, textHeight);
}

// Unlike `rebuildPins`, this can also make the node smaller. `setSize` leads to `resized`, so an
// unchanged size costs no new layout.
void NodeComponent::updateSize()
{
    const int width = std::max(0, getMinimumWidth());
    const int height = std::max(0, getMinimumHeight());
    if (width != getWidth() || height != getHeight())
        setSize(width, height);
}

// The area for the title and the name editor. With pins on both sides, a width of 200, label gap
// plus pin column of 18 and padding of 8, it starts at 26 and is 182 - 18 - 16 = 148 wide.
// Clamping each side to the width that remains keeps the area from going negative on a very narrow
// node.
juce::Rectangle<int> NodeComponent::getBodyArea() const
{
    const int width = getWidth();
    const int left = std::min(inputPinsById.empty() ? theme.nodePadding : theme.pinLabelGap + theme.pinColumnWidth, width);
    const int rest = width - left;
    const int right = std::min(outputPinsById.empty() ? theme.nodePadding : theme.pinLabelGap + theme.pinColumnWidth, rest);
    return { left + theme.nodePadding, theme.nodePadding, std::max(0, rest - right - 2 * theme.nodePadding),
             std::max(0, getHeight() - 2 * theme.nodePadding) };
}

// The painted box between the pin columns, at full height and without padding. It also decides
// hovering and, together with the pins, which clicks the node takes.
juce::Rectangle<int> NodeComponent::getBodyRectangle() const
{
    const int width = getWidth();
    const int left = inputPinsById.empty() ? 0 : std::min(width, theme.pinColumnWidth);
    const int right = outputPinsById.empty() ? 0 : std::min(width - left, theme.pinColumnWidth);
    return { left, 0, width - left - right, getHeight() };
}

void NodeComponent::resized()
{
    // The canvas's frame reads pin bounds under the view's lock.
    auto* view = findView();
    // The lock is held to the end of the function, past the layout. `rebuildPins` already holds it
    // when it gets here through `setSize`; that works because a JUCE critical section may be
    // entered again by the thread that holds it.
    std::optional<juce::ScopedLock> viewLock;
    if (view != nullptr)
        viewLock.emplace(view->getViewLock());

    const int e = pinTabInset(theme);
    layOutPinColumn(inputPins, theme, getHeight(), -e, *this);
    // Shifted by `e` so that the drawn tab, not the larger component, meets the node's edge. For a
    // width of 200, a pin size of 14 and an inset of 3, the component starts at 183 and the tab
    // spans 186 to 200.
    layOutPinColumn(outputPins, theme, getHeight(), getWidth() - theme.pinSize - e, *this);
    if (nameEditor != nullptr)
        nameEditor->setBounds(getBodyArea());
    if (view != nullptr)
        view->flagNodeLayoutChanged();
}

bool NodeComponent::hitTest(int x, int y)
{
    // The strips beside the body between the pins let clicks through to what lies behind.
    if (getBodyRectangle().contains(x, y))
        return true;
    // Pin bounds include the tab inset, so a pin can be grabbed slightly outside its drawn tab.
    for (const auto* pins : { &inputPinsById, &outputPinsById })
        for (const auto& [id, pin] : *pins)
            if (pin->getBounds().contains(x, y))
                return true;
    return false;
}

void NodeComponent::mouseMove(const juce::MouseEvent& event)
{
    // Only crossing the body's edge does any work; moves within the body leave the cached image
    // alone.
    const bool inside = getBodyRectangle().contains(event.getPosition());
    if (inside == hovered)
        return;
    hovered = inside;
    currentBackgroundColour = inside ? theme.nodeHoverColour : theme.nodeBodyColour;
    if (auto* view = findView())
        view->flagNodeLayoutChanged();
    repaint();
}

void NodeComponent::mouseExit(const juce::MouseEvent&)
{
    // The colour is checked as well as the flag because `applyEditorState` can restore a hover
    // colour from a state saved while the pointer was over the node, with `hovered` still false.
    if (! hovered && currentBackgroundColour == theme.nodeBodyColour)
        return;
    hovered = false;
    currentBackgroundColour = theme.nodeBodyColour;
    if (auto* view = findView())
        view->flagNodeLayoutChanged();
    repaint();
}

// Replaces every pin component, so pointers to old pins are invalid after this call. It runs in a
// fixed order: prepare the view, drop the old pins, create the new ones, lay them out, then let
// the view catch up.
void NodeComponent::rebuildPins()
{
    auto* view = findView();
    // The canvas's frame reads the pin components under the view's lock on its own thread: they are
    // replaced under that lock as a whole.
    std::optional<juce::ScopedLock> viewLock;
    if (view != nullptr)
    {
        viewLock.emplace(view->getViewLock());
        // The view may still hold a pointer to one of the pins about to be destroyed, as
        // `mouseEnter` gives it one.
        view->hidePinTooltip();
        // Paired with `lowerCanvasDragDepth` below; a return added between the two would leave the
        // depth raised.
        view->raiseCanvasDragDepth();
        view->removeStaleEdgeComponents();
    }

    for (auto* pins : { &inputPinsById, &outputPinsById })
        for (auto& [id, pin] : *pins)
            removeChildComponent(pin.get());
    inputPins.clear();
    outputPins.clear();
    inputPinsById.clear();
    outputPinsById.clear();

    if (node != nullptr)
    {
        // Ownership goes to the by-id map, and the vector keeps a plain pointer. The module's map
        // is not ordered by sequence, hence the sort at the end.
        const auto addPins = [this](const GraphCore::Graph::Node::PinMap& modulePins, PinMap& byId,
                                    std::vector<PinComponent*>& ordered) {
            for (const auto& [id, pin] : modulePins)
            {
                auto component = std::make_unique<PinComponent>(*this, pin);
                ordered.push_back(component.get());
                byId[id] = std::move(component);
            }
            sortBySequence(ordered);
        };
        addPins(node->inputPins, inputPinsById, inputPins);
        addPins(node->outputPins, outputPinsById, outputPins);
    }

    // Grows to fit, never narrows: the user's width and a host node's height stay.
    const int width = std::max(getWidth(), getMinimumWidth());
    // For a module that reports a preferred size, a node 300 high with a minimum of 84 stays at
    // 300. A plain node goes back to 84 when it loses pins.
    const bool keepsHeight = node != nullptr && node->preferredNodeSize().has_value();
    const int height = std::max(getMinimumHeight(), keepsHeight ? getHeight() : 0);
    // `setSize` leads to `resized` only when the size changes. With the size unchanged, `resized`
    // is called directly, or the new pins would have neither bounds nor a parent.
    if (width != getWidth() || height != getHeight())
        setSize(width, height);
    else
        resized();

    if (view != nullptr)
    {
        view->syncEdgeComponents();
        view->lowerCanvasDragDepth();
        view->childBoundsChanged(this);
    }
    if (selected)
        toFront(false);
    repaint();
}

// ---- pin descriptions and highlights ---------------------------------------------------------------------

juce::String NodeComponent::describePin(const NodeProcessor& module, const Pin& pin)
{
    // Sequence numbers start at 0 but are shown from 1. An integer parameter labelled "Voices"
    // with the key "voices" and a range of 1 to 16 reads "Voices (voices)", then "min: 1" and
    // "max: 16" on lines of their own. The key stands in for a missing label, and the ordinal for
    // a missing key.
    const auto ordinal = juce::String(pin.sequence + 1);
    if (const auto* parameter = module.parameters.findByPin(pin.uuid))
    {
        const auto keyIt = module.parameters.parameterIdsByPin.find(pin.uuid);
        const juce::String key = keyIt != module.parameters.parameterIdsByPin.end() ? juce::String(keyIt->second)
                                                                                       : juce::String();
        const juce::String label(parameter->label);
        juce::String minimum, maximum;
        switch (parameter->type)
        {
            case GraphCore::ParameterType::Int:
            case GraphCore::ParameterType::Choice:
                minimum = juce::String(parameter->intMinimum);
                maximum = juce::String(parameter->intMaximum);
                break;
            case GraphCore::ParameterType::Bool:
                minimum = "false";
                maximum = "true";
                break;
            // Text has no numeric range, so both bounds stay empty.
            case GraphCore::ParameterType::Text: break;
            case GraphCore::ParameterType::Float:
                minimum = formatPinNumber(parameter->minimum);
                maximum = formatPinNumber(parameter->maximum);
                break;
        }
        const auto unit = parameter->unit.empty() ? juce::String() : " " + juce::String(parameter->unit);
        return (label.isNotEmpty() ? label : key) + " (" + (key.isNotEmpty() ? key : ordinal) + ")\n" + "min: "
               + minimum + unit + "\nmax: " + maximum + unit;
    }

    // A pin without a parameter gets one line: an unlabelled audio input with sequence 0 and no id
    // reads "Audio input (1)".
    const auto head = pin.label.empty()
                          ? pinKindWord(pin.kind) + (pin.direction == GraphCore::PinDirectionInput ? " input" : " output")
                          : juce::String(pin.label);
    return head + " (" + (pin.id.empty() ? ordinal : juce::String(pin.id)) + ")";
}

// Null means either that the pin is not in this map or that it already has the wanted state, so a
// result always stands for an actual change.
NodeComponent::PinComponent* NodeComponent::setPinHighlight(bool value, PinMap& pins, const uuids::uuid& pinId,
                                                            bool repaintPin)
{
    const auto it = pins.find(pinId);
    if (it == pins.end() || it->second->highlighted == value)
        return nullptr;
    it->second->highlighted = value;
    if (repaintPin)
        it->second->repaint();
    return it->second.get();
}

// True means that a pin was newly highlighted and repainted. With `repaintPin` false the highlight
// is still set, but the result is false and the caller has to repaint.
bool NodeComponent::highlightParameterPin(const std::string& parameterId, bool repaintPin)
{
    if (node == nullptr)
        return false;
    const auto* parameter = node->parameters.find(parameterId);
    if (parameter == nullptr || parameter->pinUuid.is_nil())
        return false;
    // The parameter's pin may be on either side. One already highlighted among the inputs gives
    // null here, is not found among the outputs, and so ends in false.
    auto* pin = setPinHighlight(true, inputPinsById, parameter->pinUuid, repaintPin);
    if (pin == nullptr)
        pin = setPinHighlight(true, outputPinsById, parameter->pinUuid, repaintPin);
    if (pin == nullptr || ! repaintPin)
        return false;
    auto area = pin->getBounds().expanded(pinRepaintMargin);
    repaint(area.withSize(std::max(0, area.getWidth()), std::max(0, area.getHeight())));
    return true;
}

// One repaint of the whole node covers all cleared pins; with `repaintNode` false the caller has
// to see to it.
void NodeComponent::clearPinHighlights(bool repaintNode)
{
    bool anyCleared = false;
    for (auto* pins : { &inputPinsById, &outputPinsById })
        for (auto& [id, pin] : *pins)
            if (pin->highlighted)
            {
                pin->highlighted = false;
                anyCleared = true;
            }
    if (anyCleared && repaintNode)
        repaint();
}

// ---- name editing -------------------------------------------------------------------------------------

void NodeComponent::beginNameEdit(const juce::MouseEvent& event)
{
    beginNameEdit(event.getEventRelativeTo(this).getPosition());
}

void NodeComponent::beginNameEdit(juce::Point<int> position)
{
    // `getBodyArea` is virtual, so a derived node decides where a click may start an edit. A
    // second call while an editor is open is ignored and keeps the typed text.
    if (node == nullptr || nameEditor != nullptr || ! getBodyArea().contains(position))
        return;

    auto editor = std::make_unique<juce::TextEditor>();
    editor->setText(juce::String(node->name), false);
    editor->setSelectAllWhenFocused(true);
    editor->setJustification(juce::Justification::centred);
    editor->setFont(getEditorFont(titleFontHeight));
    editor->setColour(juce::TextEditor::backgroundColourId, juce::Colour(theme.nodeBodyColour).brighter(0.08f));
    editor->setColour(juce::TextEditor::textColourId, juce::Colour(theme.titleTextColour));
    editor->setColour(juce::TextEditor::highlightColourId, juce::Colour(theme.accentColour));
    editor->setColour(juce::TextEditor::outlineColourId, juce::Colour(theme.accentColour));
    editor->setColour(juce::TextEditor::focusedOutlineColourId, juce::Colour(theme.accentColour));
    editor->setIndents(2, 0);
    editor->setInputRestrictions(maximumNameLength);
    // Return and loss of focus both commit, and Escape discards. Once the editor is gone, a
    // further call ends at the null check in `endNameEdit`.
    editor->onReturnKey = [this] { endNameEdit(true); };
    editor->onFocusLost = [this] { endNameEdit(true); };
    editor->onEscapeKey = [this] { endNameEdit(false); };

    nameEditor = std::move(editor);
    addAndMakeVisible(*nameEditor);
    nameEditor->setBounds(getBodyArea());
    nameEditor->toFront(false);
    // Keyboard focus can be taken only by a component that is showing, so the editor is added and
    // placed first.
    nameEditor->grabKeyboardFocus();
    nameEditor->selectAll();
}

void NodeComponent::endNameEdit(bool commit)
{
    if (nameEditor == nullptr)
        return;

    // Read before the editor is removed. The rename gets the typed text; the sanitised form serves
    // only to decide on the dialog and to fill its message.
    const auto typed = nameEditor->getText().toStdString();
    const auto oldName = node != nullptr ? node->name : std::string();
    const auto candidate = GraphCore::sanitiseNodeName(typed);

    // The editor goes first: renaming resizes the node, and the editor must not be laid out again.
    removeChildComponent(nameEditor.get());
    // Moving the editor out empties `nameEditor`, so a `resized` caused by the steps below finds
    // nothing to lay out. The editor object itself lives until this function returns.
    const std::unique_ptr<juce::TextEditor> closing = std::move(nameEditor);

    auto* view = findView();
    bool done = false;
    if (commit && node != nullptr)
        done = view != nullptr ? view->renameNode(*node, typed) : node->setNameIfUnique(typed);

    // A refused rename keeps the old name; when another module has the name, the user is told so.
    if (commit && ! done && ! candidate.empty() && candidate != oldName && view != nullptr)
    {
        // An empty name or an unchanged one is turned down without a dialog.
        DialogOverlayOptions options;
        options.title = "Module name already used";
        options.message = juce::String(candidate);
        options.acceptText = "OK";
        options.showCancel = false;
        options.height = 150;
        view->showDialog(std::move(options));
    }
    updateSize();
    if (done && view != nullptr)
    {
        view->childBoundsChanged(this);
        view->markNodeLayoutChanged();
    }
    repaint();
}

// ---- painting -------------------------------------------------------------------------------------------

std::uint32_t NodeComponent::getAccentColour() const
{
    // The first output by sequence decides, then the first input, then the theme's accent for a
    // node without pins.
    if (! outputPins.empty())
        return pinColour(theme, outputPins.front()->pin.kind);
    if (! inputPins.empty())
        return pinColour(theme, inputPins.front()->pin.kind);
    return theme.accentColour;
}

void NodeComponent::drawPinTabs(juce::Graphics& g) const
{
    const int e = pinTabInset(theme);
    for (const auto* pins : { &inputPins, &outputPins })
        for (const auto* pin : *pins)
            if (pin != nullptr)
                drawPinShape(g, pin->getBounds().reduced(e).toFloat(), pin->colour,
                             pin->pin.direction == GraphCore::PinDirectionInput, pin->hovered || pin->highlighted);
}

void NodeComponent::paint(juce::Graphics& g)
{
    const juce::String name = node != nullptr ? juce::String(node->name) : juce::String();
    const bool muted = node != nullptr && node->muted;

    // The tabs are drawn before the body, so the body covers them where the two overlap.
    drawPinTabs(g);
    drawNodeBody(g, theme, getBodyRectangle().toFloat(), juce::Colour(getAccentColour()), selected, hovered, muted);

    g.setFont(getEditorFont(titleFontHeight));
    g.setColour(nodeTitleColour(theme, muted));
    // The qualified call bypasses overrides: a derived node that calls this `paint` gets its title
    // in the plain node's area.
    const auto area = NodeComponent::getBodyArea();
    // At least 1, since it divides the title width below. A 300 pixel title in a 148 pixel area
    // gets 300 / 148 rounded up, so 3 lines. The scale of 1 in the draw call keeps the letters
    // from being squeezed.
    const int lineWidth = std::max(1, std::min(area.getWidth(), maximumTitleLineWidth));
    const int lines = std::max(1, static_cast<int>(std::ceil(measureTitleWidth(name) / static_cast<double>(lineWidth))));
    g.drawFittedText(name, area, juce::Justification::centred, lines, 1.0f);

    drawBadge(g);
}

// Slots count from 0 but are shown from 1: slot 0 reads "A1". A module without a slot reads "A".
juce::String NodeComponent::getBadgeText() const
{
    juce::String text = "A";
    if (const auto* source = dynamic_cast<const Host::IHostAutomationSource*>(node.get()))
        if (const auto slot = source->getAutomationSlotIndex())
            text << juce::String(*slot + 1);
    return text;
}

// "A" is 16 wide, "A1" 7 * 2 + 9 = 23 and "A12" 30.
int NodeComponent::getBadgeWidth(const juce::String& text)
{
    return text.length() == 1 ? 16 : 7 * text.length() + 9;
}

void NodeComponent::drawBadge(juce::Graphics& g) const
{
    // One status flag decides whether there is a badge at all; the other, read below, only picks
    // its colour.
    if (! showBadges || node == nullptr || (node->statusFlags & GraphCore::StatusHostAutomationSource) == 0)
        return;
    const auto text = getBadgeText();
    const bool assigned = (node->statusFlags & GraphCore::StatusBoundToHostSlot) != 0;
    g.setColour(assigned ? colourWithAlpha(theme.badgeAssignedColour, 0.95f)
                         : colourWithAlpha(theme.badgeUnassignedColour, 0.45f));
    g.setFont(getEditorBoldFont(12.0f));
    g.drawFittedText(text, { 4, 4, getBadgeWidth(text), 16 }, juce::Justification::centred, 1, 0.0f);
}

} // namespace Vostrelle::Quillmere::UI
