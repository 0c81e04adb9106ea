/*
 * Shows a graph node with its module's editor inline, and switches it between an expanded body and
 * a collapsed one. The constructor obtains the editor and its size limits; after that the expanded
 * flag decides how sizing, layout and painting behave. The remembered expanded size is shared
 * state: resizing while expanded updates it, collapsing preserves it, and expanding, saving and
 * copying read it. Size changes run through resized(), which places the children and can itself
 * grow the node, so the flag has to be set before the size is changed. Restoring from saved state
 * fills in these fields first and then expands or collapses once.
 */
#include "HostNodeComponent.h"

#include "GraphViewComponent.h"
#include "NodeDrawing.h"

#include "ui/ConstrainedComponent.h"
#include "ui/ModuleEditors.h"
#include "ui/TextSelectorEditor.h"
#include "ui/editors/AudioIoChannelSelectorEditor.h"
#include "ui/editors/BinaryControlMathPanel.h"
#include "ui/editors/CurveControlPanel.h"
#include "ui/editors/KnobPanels.h"
#include "ui/editors/PdPatchPanel.h"
#include "ui/editors/SubmodulePanel.h"
#include "ui/editors/SwitchKnobPanel.h"
#include "ui/editors/TempoSelectorPanel.h"

#include "pdhost/PdPatchProcessor.h"
#include "processors/basic/AudioInNodeProcessor.h"
#include "processors/basic/AudioOutNodeProcessor.h"
#include "processors/control/KnobProcessor.h"
#include "processors/control/SwitchKnobProcessor.h"
#include "processors/control/TempoSelectorProcessor.h"

#include "graphcore/VarConversion.h"

#include <algorithm>

namespace Vostrelle::Quillmere::UI
{
namespace
{
// createEditorState() writes these property names and createHostNodeComponent() reads them back;
// after a rename, states already saved would fall back to the defaults.
const juce::Identifier expandedKey { "expanded" };
const juce::Identifier expandedWidthKey { "expandedWidth" };
const juce::Identifier expandedHeightKey { "expandedHeight" };

constexpr std::uint32_t toggleButtonColour = 0x66303A44;
constexpr std::uint32_t toggleTextColour = 0xFFE8EEF4;
// The toggle button's corner: this far in from the body's right edge and down from the top.
constexpr int toggleButtonRightInset = 23;
constexpr int toggleButtonTop = 5;

// Reaches the children present at the time of the call; a child added later keeps its own setting.
void bufferWithDescendants(juce::Component& component)
{
    component.setBufferedToImage(true);
    for (auto* child : component.getChildren())
        bufferWithDescendants(*child);
}
} // namespace

// Returns the editor to show inside a node. The result may be null when the module's own
// createEditor gives none, and HostNodeComponent checks for that wherever it uses the editor.
GraphCore::NodeEditorPtr createProcessorEditor(GraphCore::NodeProcessor& module, const GraphCore::GraphViewTheme& theme)
{
    // The GUI layer's own panels take precedence, tested in this order by the module's type: audio input,
    // audio output, Pure Data patch, knob, switch knob, macro knob, curve, binary control math, tempo
    // selector, text selector, submodule. Each joins here with its panel; every other module shows what
    // its own createEditor makes.
    using Direction = AudioIoChannelSelectorEditor::Direction;
    // The callbacks hold the node by reference, so the editor must be destroyed before the node.
    // They query the channel number and count when called rather than copying them here.
    const auto channelSelector = [](Processors::AudioChannelNodeProcessor& node, Direction direction) {
        return GraphCore::NodeEditorPtr(
            new AudioIoChannelSelectorEditor(
                direction, [&node] { return node.getChannelNumber(); }, [&node] { return node.getHostChannelCount(); },
                [&node](int channel) { node.setChannelNumber(channel); }, node.onChannelChanged),
            componentDeleter());
    };
    // A dynamic_cast also matches derived classes, so a test for a base type placed earlier would
    // take over the modules of any type derived from it.
    if (auto* input = dynamic_cast<Processors::AudioInNodeProcessor*>(&module))
        return channelSelector(*input, Direction::Input);
    if (auto* output = dynamic_cast<Processors::AudioOutNodeProcessor*>(&module))
        return channelSelector(*output, Direction::Output);
    if (auto* patch = dynamic_cast<Processors::PdPatchProcessor*>(&module))
        return GraphCore::NodeEditorPtr(new PdPatchPanel(patch, theme), componentDeleter());
    if (auto* knob = dynamic_cast<Processors::KnobProcessor*>(&module))
        return GraphCore::NodeEditorPtr(new ParameterSliderPanel(knob, theme), componentDeleter());
    if (auto* switchKnob = dynamic_cast<Processors::SwitchKnobProcessor*>(&module))
        return GraphCore::NodeEditorPtr(new SwitchKnobPanel(switchKnob, theme), componentDeleter());
    if (auto* macro = dynamic_cast<Processors::MacroKnobProcessorBase*>(&module))
        return GraphCore::NodeEditorPtr(new MacroSliderPanel(macro, theme), componentDeleter());
    if (auto* curve = dynamic_cast<Processors::CurveControlProcessor*>(&module))
        return GraphCore::NodeEditorPtr(new CurveControlPanel(curve, theme), componentDeleter());
    if (auto* math = dynamic_cast<Processors::BinaryControlMathProcessor*>(&module))
        return GraphCore::NodeEditorPtr(new BinaryControlMathPanel(math, theme), componentDeleter());
    if (auto* tempo = dynamic_cast<Processors::TempoSelectorProcessor*>(&module))
        return GraphCore::NodeEditorPtr(new TempoSelectorPanel(tempo, theme), componentDeleter());
    if (auto* selector = dynamic_cast<Processors::TextSelectorProcessor*>(&module))
        return makeTextSelectorEditor(*selector, theme);
    if (auto* submodule = dynamic_cast<Processors::SubmoduleProcessor*>(&module))
        return GraphCore::NodeEditorPtr(new SubmodulePanel(submodule, theme), componentDeleter());
    return module.createEditor(theme);
}

// The module is moved into the base class, so the body works with the node member and not with the
// emptied parameter.
HostNodeComponent::HostNodeComponent(const GraphViewTheme& nodeTheme, std::shared_ptr<NodeProcessor> module)
    : NodeComponent(nodeTheme, std::move(module))
{
    titleRoomBesideControls = toggleTitleRoom;
    if (node != nullptr)
        editor = createProcessorEditor(*node, theme);

    // The cast yields null both for a missing editor and for one without limits, and the
    // constrainer then keeps its initial limits.
    if (const auto* limits = dynamic_cast<const ConstrainedComponent*>(editor.get()))
    {
        // Negative minimums become 0, and each maximum is raised to at least its minimum: limits
        // of 200 to 150 turn into 200 to 200, so the range handed over is never inverted.
        const int minimumWidth = std::max(limits->getMinimumWidth(), 0);
        const int minimumHeight = std::max(limits->getMinimumHeight(), 0);
        constrainer.setSizeLimits(minimumWidth, minimumHeight, std::max(minimumWidth, limits->getMaximumWidth()),
                                  std::max(minimumHeight, limits->getMaximumHeight()));
    }

    if (editor != nullptr)
    {
        bufferWithDescendants(*editor);
        addAndMakeVisible(*editor);
        // The corner is added after the editor so that it lies above it and can receive the mouse.
        if (hasConstrainedEditor())
        {
            resizeCorner.setOpaque(false);
            resizeCorner.setBufferedToImage(true);
            addAndMakeVisible(resizeCorner);
        }
    }

    toggleButton.setWantsKeyboardFocus(false);
    toggleButton.setTooltip("Expand/collapse module editor");
    toggleButton.setColour(juce::TextButton::buttonColourId, juce::Colour(toggleButtonColour));
    toggleButton.setColour(juce::TextButton::buttonOnColourId, juce::Colour(toggleButtonColour));
    toggleButton.setColour(juce::TextButton::textColourOffId, juce::Colour(toggleTextColour));
    toggleButton.setColour(juce::TextButton::textColourOnId, juce::Colour(toggleTextColour));
    // The node changes its own size first; the view then refreshes its layout from the new bounds.
    // A node that is not inside a view skips the refresh.
    toggleButton.onClick = [this] {
        if (expanded)
            collapseEditor();
        else
            expandEditor();
        if (auto* view = findView())
            view->refreshLayout();
    };
    addAndMakeVisible(toggleButton);
    toggleButton.setAlwaysOnTop(true);
    toggleButton.setButtonText("-");
    resized();
}

HostNodeComponent::~HostNodeComponent()
{
    // The inline editor may reach back into the node while it goes; it goes before the node's parts.
    removeChildComponent(&toggleButton);
    removeChildComponent(&resizeCorner);
    if (editor != nullptr)
        removeChildComponent(editor.get());
    editor.reset();
}

bool HostNodeComponent::hasConstrainedEditor() const noexcept
{
    return dynamic_cast<const ConstrainedComponent*>(editor.get()) != nullptr;
}

// Height needed by the longer pin column, with a gap above, between and below the rows. With rows
// of 16 and gaps of 4, three pins take 3 * 16 + 4 * 4 = 64; a node without pins gets the theme's
// minimum height.
int HostNodeComponent::getPinStackHeight() const
{
    const int n = static_cast<int>(std::max(inputPins.size(), outputPins.size()));
    return n > 0 ? n * theme.pinRowHeight + (n + 1) * theme.pinGap : theme.minNodeHeight;
}

// The largest of three needs: the pins, the editor and the constrainer's limit. resized() enforces
// this floor on an expanded node, so setting a smaller height does not last while an editor is
// present.
int HostNodeComponent::getMinimumExpandedHeight() const
{
    return std::max({ getPinStackHeight(), getEditorFloorHeight(), constrainer.getMinimumHeight() });
}

int HostNodeComponent::getEditorFloorHeight() const
{
    // A module that names the height of its fixed-size editor gets that height (with room for one row of
    // controls below the title band): a generic floor above it would make the node reach over the modules
    // laid out below it.
    constexpr int oneRowOfControls = 60;
    // A constrained editor skips this branch, as its own minimum reaches
    // getMinimumExpandedHeight() through the constrainer. With a 24 pixel header, a preferred
    // height of 50 is raised to 84, while one of 120 is kept; a height of zero or less counts as
    // not given.
    if (node != nullptr && editor != nullptr && ! hasConstrainedEditor())
        if (const auto preferred = node->preferredNodeSize(); preferred.has_value() && preferred->height > 0)
            return std::max(preferred->height, theme.hostNodeHeaderHeight + oneRowOfControls);
    return theme.hostNodeHeaderHeight + minimumEditorHeight;
}

int HostNodeComponent::getMinimumCollapsedHeight() const
{
    return std::max(getMinimumHeight(), theme.minNodeHeight + collapsedHeightReserve);
}

void HostNodeComponent::setSizeKeepingPosition(int width, int height)
{
    if (width != getWidth() || height != getHeight())
        setSize(width, height);
}

// ---- expand and collapse ----------------------------------------------------------------------------------

void HostNodeComponent::expandEditor()
{
    // The flag comes first because setConstrainedSize() does nothing on a collapsed node.
    expanded = true;
    toggleButton.setButtonText("-");
    // A remembered size of 0 means there is none yet, and the current size stands in for it.
    const int width = expandedWidth > 0 ? expandedWidth : getWidth();
    const int height = std::max(expandedHeight > 0 ? expandedHeight : getHeight(), getMinimumExpandedHeight());
    setConstrainedSize(width, height);
    if (editor != nullptr)
        editor->setVisible(true);
    repaint();
    // Called explicitly because a size that did not change triggers no layout, and the editor
    // would then keep its old bounds.
    resized();
}

void HostNodeComponent::collapseEditor()
{
    // Only an expanded node has a size worth remembering. Collapsing twice, or collapsing a node
    // just restored as collapsed, must not replace the remembered size with the current one.
    if (expanded)
    {
        expandedWidth = getWidth();
        expandedHeight = getHeight();
    }
    // Cleared before the size changes: otherwise resized() would grow the node back to its
    // expanded minimum and record that as the remembered size.
    expanded = false;
    toggleButton.setButtonText("+");
    if (editor != nullptr)
        editor->setVisible(false);
    resizeCorner.setVisible(false);
    setSizeKeepingPosition(std::max(0, getMinimumWidth()), getMinimumCollapsedHeight());
    repaint();
    resized();
}

// Fits the requested size into the limits and applies it to an expanded node. The minimum wins
// over a smaller maximum: with a minimum of 120 and a maximum of 100, any requested width becomes
// 120.
void HostNodeComponent::setConstrainedSize(int width, int height)
{
    if (! expanded)
        return;
    const int minimumWidth = std::max(theme.minNodeWidth, constrainer.getMinimumWidth());
    const int maximumWidth = std::max(constrainer.getMaximumWidth(), minimumWidth);
    const int minimumHeight = getMinimumExpandedHeight();
    const int maximumHeight = std::max(constrainer.getMaximumHeight(), minimumHeight);
    const int w = width < minimumWidth ? minimumWidth : std::min(width, maximumWidth);
    const int h = height < minimumHeight ? minimumHeight : std::min(height, maximumHeight);
    if (w == getWidth() && h == getHeight())
        return;
    setSize(w, h);
    // resized() returns before recording the size when there is no editor, so these lines remember
    // it for such a node.
    expandedWidth = w;
    expandedHeight = h;
}

// ---- size and layout ----------------------------------------------------------------------------------

void HostNodeComponent::updateSize()
{
    const auto preferred = node != nullptr ? node->preferredNodeSize() : std::nullopt;
    const int preferredWidth = preferred.has_value() ? preferred->width : 0;
    const int preferredHeight = preferred.has_value() ? preferred->height : 0;
    const int minimumWidth = getMinimumWidth();
    const int minimumHeight = getMinimumHeight();

    if (expanded && hasConstrainedEditor())
    {
        setSizeKeepingPosition(std::max(minimumWidth, getWidth()), std::max(minimumHeight, getHeight()));
        return;
    }
    if (expanded)
    {
        setSizeKeepingPosition(std::max(minimumWidth, preferredWidth),
                               std::max(minimumHeight, std::max(getMinimumExpandedHeight(), preferredHeight)));
        return;
    }

    setSizeKeepingPosition(std::max(0, minimumWidth), getMinimumCollapsedHeight());
    // The remembered size of a constrained editor may come from the user's resizing, so it is left
    // alone; for other nodes it is derived again from the module's current preference.
    if (hasConstrainedEditor())
        return;
    expandedWidth = preferred.has_value() ? std::max(preferredWidth, minimumWidth) : std::max(0, minimumWidth);
    expandedHeight = std::max({ preferredHeight,
                                std::max({ getPinStackHeight(), getEditorFloorHeight(), constrainer.getMinimumHeight() }),
                                minimumHeight });
}

// While expanded, this is just the title band, inset by the padding and by one pixel above and
// below; a 24 pixel header gives a height of 22. Code that needs the full area, editor included,
// calls the base version explicitly.
juce::Rectangle<int> HostNodeComponent::getBodyArea() const
{
    const auto title = NodeComponent::getBodyArea();
    if (! expanded)
        return title;
    return { title.getX() + theme.nodePadding, title.getY() + 1, std::max(0, title.getWidth() - 2 * theme.nodePadding),
             std::max(0, std::min(title.getHeight(), theme.hostNodeHeaderHeight) - 2) };
}

void HostNodeComponent::placeToggleButton()
{
    const int right = getBodyRectangle().getRight();
    toggleButton.setBounds(right - toggleButtonRightInset, toggleButtonTop, toggleButtonSize, toggleButtonSize);
    // Passing false raises the button without taking the keyboard focus.
    toggleButton.toFront(false);
}

// Lays out the children for the current state and, while expanded with an editor, records the size
// as the one to return to. The toggle button is placed before the early returns, so it is
// positioned for collapsed nodes and nodes without an editor too.
void HostNodeComponent::resized()
{
    NodeComponent::resized();
    placeToggleButton();

    if (editor == nullptr)
    {
        resizeCorner.setVisible(false);
        return;
    }
    if (! expanded)
    {
        editor->setVisible(false);
        resizeCorner.setVisible(false);
        return;
    }

    editor->setVisible(true);
    // The nested call sees a height equal to the minimum and does not recurse again. It has done
    // the whole layout by the time setSize() returns, so this outer call stops here.
    if (getHeight() < getMinimumExpandedHeight())
    {
        // Growing re-enters here with the new height.
        setSize(getWidth(), getMinimumExpandedHeight());
        return;
    }
    expandedWidth = getWidth();
    expandedHeight = getHeight();
    const auto title = NodeComponent::getBodyArea();
    const int band = std::min(title.getHeight(), theme.hostNodeHeaderHeight);
    // The editor gets what remains below the title band, which is capped at the body's height so
    // that the editor's height cannot become negative.
    editor->setBounds(title.getX(), title.getY() + band, title.getWidth(), title.getHeight() - band);
    if (hasConstrainedEditor())
    {
        if (resizeCorner.getParentComponent() != this)
            addChildComponent(resizeCorner);
        resizeCorner.setAlwaysOnTop(true);
        resizeCorner.setBounds(getBodyRectangle().getRight() - resizeCornerSize, getHeight() - resizeCornerSize,
                               resizeCornerSize, resizeCornerSize);
        resizeCorner.setVisible(true);
    }
    else
    {
        resizeCorner.setVisible(false);
    }
    // Placed again because the resize corner is also kept on top; this brings the button back in
    // front of it.
    placeToggleButton();
}

void HostNodeComponent::paint(juce::Graphics& g)
{
    if (! expanded)
    {
        NodeComponent::paint(g);
        return;
    }
    // The tabs are drawn before the body, so the body covers any part of them that it overlaps.
    drawPinTabs(g);
    drawNodeBody(g, theme, getBodyRectangle().toFloat(), juce::Colour(getAccentColour()), selected, hovered,
                 node != nullptr && node->muted);
    // The title band keeps the graphics context's own font, as the inline editors below it expect.
    const auto title = NodeComponent::getBodyArea();
    g.setColour(juce::Colour(theme.expandedTitleTextColour));
    g.drawText(node != nullptr ? juce::String(node->name) : juce::String(), title.getX(), title.getY(), title.getWidth(),
               std::min(title.getHeight(), theme.hostNodeHeaderHeight), juce::Justification::centred, true);
    drawBadge(g);
}

// ---- state ------------------------------------------------------------------------------------------------

std::unique_ptr<GraphCore::NodeEditorState> HostNodeComponent::createEditorState() const
{
    auto state = NodeComponent::createEditorState();
    state->kind = GraphCore::NodeEditorState::kindHostNode;
    state->nodeData.setProperty(expandedKey, expanded, nullptr);
    state->nodeData.setProperty(expandedWidthKey, expanded ? getWidth() : std::max(expandedWidth, getWidth()), nullptr);
    state->nodeData.setProperty(expandedHeightKey,
                                expanded ? getHeight() : std::max(expandedHeight, getMinimumExpandedHeight()), nullptr);
    return state;
}

// Makes a node for another module with this node's state and expanded size. The fields are copied
// before the final call because both expandEditor() and collapseEditor() depend on them; expanding
// still applies the limits of the new module's editor.
std::unique_ptr<NodeComponent> HostNodeComponent::createForProcessor(const GraphViewTheme& nodeTheme,
                                                                     std::shared_ptr<NodeProcessor> module) const
{
    auto copy = std::make_unique<HostNodeComponent>(nodeTheme, std::move(module));
    copy->expanded = expanded;
    copy->expandedWidth = expandedWidth > 0 ? expandedWidth : getWidth();
    copy->expandedHeight = expandedHeight > 0 ? expandedHeight : getMinimumExpandedHeight();
    if (copy->expanded)
        copy->expandEditor();
    else
        copy->collapseEditor();
    return copy;
}

// Rebuilds a node from saved state, where the size and the flag may each be missing. The base
// state is applied first, since the default sizes are then read from the host itself.
std::unique_ptr<HostNodeComponent> createHostNodeComponent(const GraphCore::NodeEditorState& state)
{
    auto host = std::make_unique<HostNodeComponent>(state.theme, state.node);
    host->applyEditorState(state);

    const auto preferred = state.node != nullptr ? state.node->preferredNodeSize() : std::nullopt;
    const int defaultWidth = preferred ? preferred->width : host->getWidth();
    const int defaultHeight = preferred ? preferred->height : host->getMinimumExpandedHeight();

    const auto& data = state.nodeData;
    const auto readInt = [&data](const juce::Identifier& key, int fallback) {
        if (! data.isValid() || ! data.hasProperty(key))
            return fallback;
        // The stored number is limited before use: -50 becomes 0 and is then raised to the
        // minimums below. A width still at 0 makes expandEditor() use the current width.
        return std::clamp(GraphCore::storedVarToInt(data.getProperty(key)), 0, HostNodeComponent::largestRestoredSide);
    };
    host->expandedWidth = std::max(readInt(expandedWidthKey, defaultWidth), host->constrainer.getMinimumWidth());
    host->expandedHeight = std::max(readInt(expandedHeightKey, defaultHeight),
                                    std::max({ host->getPinStackHeight(), host->getEditorFloorHeight(),
                                               host->constrainer.getMinimumHeight() }));
    // Without a stored flag, a node opens expanded if its module is removable or absent, and
    // collapsed otherwise.
    host->expanded = data.isValid() && data.hasProperty(expandedKey)
                         ? static_cast<bool>(data.getProperty(expandedKey))
                         : (state.node == nullptr || state.node->isRemovable());
    if (host->expanded)
        host->expandEditor();
    else
        host->collapseEditor();
    return host;
}

} // namespace Vostrelle::Quillmere::UI
