// What the canvas does with JUCE's mouse and wheel events (message thread). Every event is cached for the
// next ImGui frame; in Edit Graph view an event that no ImGui panel, inline editor or other ImGui-owned area
// takes starts, continues or ends the pointer work of the graph (CanvasGraphPointer.cpp).

#include "ImGuiGraphCanvasComponent.h"

#include "ui/editors/InlineNodeEditor.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace Vostrelle::Quillmere::UI
{
namespace
{
bool rectContains(const juce::Rectangle<float>& r, juce::Point<float> p)
{
    return p.x >= r.getX() && p.y >= r.getY() && p.x < r.getRight() && p.y < r.getBottom();
}
} // namespace

HostNodeComponent* ImGuiGraphCanvasComponent::lockedResizeGripAt(juce::Point<float> point)
{
    const juce::ScopedLock lock(owner.getViewLock());
    return findResizeGripAt(point);
}

void ImGuiGraphCanvasComponent::mouseMove(const juce::MouseEvent& event)
{
    cachedModifierFlags = event.mods.getRawFlags();
    cachedMouseX = event.position.x;
    cachedMouseY = event.position.y;
    if (owner.getViewMode() == EditorViewMode::EditGraph)
    {
        const auto p = event.position;
        if (getModuleBrowserState().visible)
            clearHover();
        else if (lockedResizeGripAt(p) != nullptr)
        {
            clearHover();
            setMouseCursor(juce::MouseCursor::BottomRightCornerResizeCursor);
        }
        else if (isPointCapturedByUi(p))
            clearHover();
        else
            updateHover(p);
    }
    triggerFrame();
}

void ImGuiGraphCanvasComponent::mouseExit(const juce::MouseEvent&)
{
    cachedMouseX = -FLT_MAX;
    cachedMouseY = -FLT_MAX;
    if (! graphPointer.cableDragActive && ! graphPointer.nodeDragActive && ! graphPointer.marqueeActive
        && graphPointer.resizeNode == nullptr)
        clearHover();
    triggerFrame();
}

void ImGuiGraphCanvasComponent::mouseDown(const juce::MouseEvent& event)
{
    commitPendingParameterGestureNow();
    graphInteraction.noButtonTicks = 0;
    grabKeyboardFocus();
    if (isAnyPointerInteractionOpen())
        cancelPointerInteractions();

    const auto p = event.position;
    const bool editGraph = owner.getViewMode() == EditorViewMode::EditGraph;
    const bool overUi = ! editGraph || isPointOverCanvasPanel(p) || isPointInModuleDock(p);
    graphInteraction.pressCapturedByUi = overUi || rectContains(owner.computeCanvasLayout(false).topBar, p);

    cachedMouseX = p.x;
    cachedMouseY = p.y;
    setCachedButtons(event.mods, true);
    if (overUi)
        clearHover();
    else
        graphMouseDown(event);
    triggerFrame();
}

void ImGuiGraphCanvasComponent::graphMouseDown(const juce::MouseEvent& event)
{
    const auto p = event.position;
    const auto& mods = event.mods;

    if (mods.isLeftButtonDown() && isRenaming() && ! rectContains(graphPointer.renameFieldRect, p))
        finishRename(true);

    // A press outside the open module browser only closes it.
    if (getModuleBrowserState().visible && ! isPointInModuleBrowser(p) && ! mods.isRightButtonDown())
    {
        closeModuleBrowser();
        return;
    }

    if (mods.isLeftButtonDown())
    {
        if (auto* grip = lockedResizeGripAt(p))
        {
            beginNodeResize(*grip, p, mods);
            return;
        }
        HostNodeComponent* host = nullptr;
        {
            const juce::ScopedLock lock(owner.getViewLock());
            host = dynamic_cast<HostNodeComponent*>(findNodeAt(p));
            if (host != nullptr && (! host->isExpanded() || ! rectContains(getInlineEditorScreenRect(owner, *host), p)))
                host = nullptr;
        }
        if (host != nullptr && ! host->selected)
            selectNodeForClick(*host, mods);
    }

    if (mods.isRightButtonDown())
    {
        HostNodeComponent* host = nullptr;
        bool capturesMouse = false;
        {
            const juce::ScopedLock lock(owner.getViewLock());
            host = dynamic_cast<HostNodeComponent*>(findNodeAt(p));
            if (host != nullptr
                && (isInlineEditorUnavailable(*host) || ! rectContains(getInlineEditorScreenRect(owner, *host), p)))
                host = nullptr;
            if (host != nullptr)
                if (auto* editor = dynamic_cast<IInlineNodeEditor*>(host->getEditor()))
                    capturesMouse = editor->capturesCanvasMouse();
        }
        if (host != nullptr)
        {
            if (capturesMouse)
            {
                if (! host->selected)
                    selectNodeForClick(*host, mods);
                return;
            }
            // ImGui must not see a press that opens the node's menu.
            clearCachedButtons(false);
            selectNodeForClick(*host, mods);
            openNodeContextMenu(*host, p, owner.viewToGraph(p));
            return;
        }
    }

    if (isPointCapturedByUi(p))
    {
        clearHover();
        return;
    }

    updateHover(p);
    NodeComponent* node = graphPointer.hoveredNode;
    NodeComponent::PinComponent* pin = graphPointer.hoveredPin;
    EdgeComponent* cable = graphPointer.hoveredCable;

    if (mods.isLeftButtonDown() && node != nullptr)
        if (auto* host = dynamic_cast<HostNodeComponent*>(node);
            host != nullptr && ! isInlineEditorUnavailable(*host) && rectContains(getEditorToggleScreenRect(owner, *host), p))
        {
            if (! host->selected)
                selectNodeForClick(*host, mods);
            {
                const juce::ScopedLock lock(owner.getViewLock());
                if (host->isExpanded())
                    host->collapseEditor();
                else
                    host->expandEditor();
            }
            owner.refreshLayout();
            return;
        }

    if (mods.isRightButtonDown())
    {
        const auto g = owner.viewToGraph(p);
        if (cable != nullptr)
        {
            selectCableForClick(*cable, mods);
            openBackgroundContextMenu(p, g);
        }
        else if (node != nullptr)
        {
            selectNodeForClick(*node, mods);
            openNodeContextMenu(*node, p, g);
        }
        else
            openBackgroundContextMenu(p, g);
        return;
    }
    if (mods.isMiddleButtonDown())
    {
        beginPan(p);
        return;
    }
    if (pin != nullptr)
        beginCableDrag(*pin, p, mods);
    else if (node != nullptr)
        beginNodeDrag(*node, p, mods);
    else if (cable != nullptr)
        selectCableForClick(*cable, mods);
    else
        beginMarquee(p, mods.isShiftDown());
}

void ImGuiGraphCanvasComponent::mouseDrag(const juce::MouseEvent& event)
{
    const auto p = event.position;
    cachedModifierFlags = event.mods.getRawFlags();
    cachedMouseX = p.x;
    cachedMouseY = p.y;
    if (isAnyPointerInteractionOpen())
    {
        // ImGui sees no buttons while the canvas drags on the graph.
        clearCachedButtons(true);
    }
    else if (getModuleBrowserState().visible || isPointCapturedByUi(p))
    {
        triggerFrame();
        return;
    }

    if (graphPointer.resizeNode != nullptr)
        updateNodeResize(p);
    else if (graphPointer.panActive)
        updatePan(p);
    else if (graphPointer.cableDragActive)
        updateCableDrag(p);
    else if (graphPointer.nodeDragActive)
        updateNodeDrag(p, event.mods);
    else
        updateMarquee(p);
    triggerFrame();
}

void ImGuiGraphCanvasComponent::mouseUp(const juce::MouseEvent& event)
{
    const auto p = event.position;
    graphInteraction.noButtonTicks = 0;
    cachedMouseX = p.x;
    cachedMouseY = p.y;
    // JUCE's mouse-up carries the buttons that were down: none of them is down any more.
    setCachedButtons(juce::ModifierKeys(), false);
    if (! graphPointer.nodeDragActive && ! graphPointer.cableDragActive && ! graphPointer.marqueeActive
        && graphPointer.resizeNode == nullptr && ! graphPointer.panActive)
    {
        // A row dragged out of the module dock lands here, on the graph, or nowhere.
        if (isModuleDockDragging())
            dropModuleDockItem(p);
        else if (owner.getViewMode() == EditorViewMode::EditGraph && ! getModuleBrowserState().visible
                 && isPointCapturedByUi(p))
            clearHover();
        triggerFrame();
        return;
    }
    cachedModifierFlags = event.mods.getRawFlags();
    endGraphInteractionsAsRelease(p, true);
    triggerFrame();
}

void ImGuiGraphCanvasComponent::mouseDoubleClick(const juce::MouseEvent& event)
{
    const auto p = event.position;
    cachedMouseX = p.x;
    cachedMouseY = p.y;
    clearCachedButtons(false);
    const bool captured = graphInteraction.pressCapturedByUi;
    graphInteraction.pressCapturedByUi = false;
    if (captured || owner.getViewMode() != EditorViewMode::EditGraph || isPointOverCanvasPanel(p))
    {
        clearHover();
        return;
    }
    bool onEditor = false;
    {
        const juce::ScopedLock lock(owner.getViewLock());
        if (auto* host = dynamic_cast<HostNodeComponent*>(findNodeAt(p)))
            onEditor = rectContains(getInlineEditorScreenRect(owner, *host), p)
                    || rectContains(getResizeGripScreenRect(owner, *host), p);
    }
    if (onEditor)
    {
        clearHover();
        return;
    }

    updateHover(p);
    auto* node = graphPointer.hoveredNode;
    auto* pin = graphPointer.hoveredPin;
    auto* cable = graphPointer.hoveredCable;
    if (cable != nullptr)
    {
        clearHover();
        owner.deleteEdge(cable);
    }
    else if (pin != nullptr)
    {
        if (pin->owner != nullptr)
            selectNodeForClick(*pin->owner, {});
        showInspector();
    }
    else if (node != nullptr && rectContains(getNodeTitleRowScreenRect(*node), p))
    {
        if (node->node != nullptr)
            beginRename(*node);
    }
    else if (node != nullptr && dynamic_cast<Processors::SubmoduleProcessor*>(node->node.get()) != nullptr)
        owner.openSubmoduleEditor(*dynamic_cast<Processors::SubmoduleProcessor*>(node->node.get()));
    else if (node != nullptr)
    {
        {
            const juce::ScopedLock lock(owner.getViewLock());
            graphPointer.inspectedNode = node;
        }
        showInspector();
    }
    triggerFrame();
}

void ImGuiGraphCanvasComponent::mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel)
{
    cachedMouseX = event.position.x;
    cachedMouseY = event.position.y;
    cachedWheelX = cachedWheelX.load() + wheel.deltaX;
    cachedWheelY = cachedWheelY.load() + wheel.deltaY;
    triggerFrame();
}

void ImGuiGraphCanvasComponent::focusLost(FocusChangeType)
{
    commitPendingParameterGestureNow();
    graphInteraction.noButtonTicks = 0;
    if (isAnyPointerInteractionOpen())
        cancelPointerInteractions();
}

// A release outside the window never reaches mouseUp: two timer ticks without a button end the open
// interaction as a release would.
void ImGuiGraphCanvasComponent::endInteractionsWithoutButton(bool buttonDown)
{
    if (buttonDown || ! isAnyPointerInteractionOpen())
    {
        graphInteraction.noButtonTicks = 0;
        return;
    }
    if (++graphInteraction.noButtonTicks < 2)
        return;
    graphInteraction.noButtonTicks = 0;
    endGraphInteractionsAsRelease({}, false);
    clearHover();
    clearCachedButtons(false);
}

} // namespace Vostrelle::Quillmere::UI
