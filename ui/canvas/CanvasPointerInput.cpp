// What the canvas does with JUCE's mouse and wheel events (message thread). Every event is cached for the
// next ImGui frame; in Edit Graph view an event that no ImGui panel, inline editor or other ImGui-owned area
// takes starts, continues or ends the pointer work of the graph (CanvasGraphPointer.cpp).

#include "ImGuiGraphCanvasComponent.h"

#include "ui/editors/InlineNodeEditor.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <optional>
#include <string>

namespace Vostrelle::Quillmere::UI
{
namespace
{
// Turns JUCE's mouse, wheel and key events into two things: cached input that the next ImGui frame
// reads, and direct work on the graph when no panel claims the event. A press is routed by
// graphMouseDown, which opens at most one drag; mouseDrag continues it, and mouseUp or the
// button-less timer path ends it as a release. Hover, drag and rename state is read through
// snapshotGraphPointer, while node lookups and geometry run under the view's lock. Keys pass
// through a ladder of panel shortcuts first, and what is left is queued as taps that feedKeyTaps
// plays into ImGui. Handlers finish with triggerFrame where the screen has to follow.
bool rectContains(const juce::Rectangle<float>& r, juce::Point<float> p)
{
    return p.x >= r.getX() && p.y >= r.getY() && p.x < r.getRight() && p.y < r.getBottom();
}
} // namespace

// Wraps findResizeGripAt in the view's lock for callers that do not hold it. The lock is released
// on return, so it covers the search but not later use of the node.
HostNodeComponent* ImGuiGraphCanvasComponent::lockedResizeGripAt(juce::Point<float> point)
{
    const juce::ScopedLock lock(owner.getViewLock());
    return findResizeGripAt(point);
}

// The position and modifiers are cached in every view mode, but hover is tracked in Edit Graph
// alone. The checks run in order of priority: an open module browser suppresses hover altogether,
// then a resize grip wins over the general test for ImGui-owned areas, and just what remains
// reaches updateHover.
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
    // -FLT_MAX is ImGui's convention for a mouse that is not there. It also lies outside the graph
    // area, so opening the module browser by keyboard then falls back to the centre.
    cachedMouseX = -FLT_MAX;
    cachedMouseY = -FLT_MAX;
    // A cable, node, marquee or resize drag may leave the window and come back, so its hover state
    // survives the exit.
    if (const auto pointer = snapshotGraphPointer(); ! pointer.cableDragActive && ! pointer.nodeDragActive
                                                      && ! pointer.marqueeActive && pointer.resizeNode == nullptr)
        clearHover();
    triggerFrame();
}

void ImGuiGraphCanvasComponent::mouseDown(const juce::MouseEvent& event)
{
    // Pending edits and any interaction still open are closed before the new press is looked at,
    // so two presses never share one drag. The tick count restarts for the same reason.
    commitPendingParameterGestureNow();
    graphInteraction.noButtonTicks = 0;
    grabKeyboardFocus();
    if (isAnyPointerInteractionOpen())
        cancelPointerInteractions();

    const auto p = event.position;
    const bool editGraph = owner.getViewMode() == EditorViewMode::EditGraph;
    const bool overUi = ! editGraph || isPointOverCanvasPanel(p) || isPointInModuleDock(p);
    // Wider than overUi on purpose of use: a press in the top bar or submodule navigation still
    // goes to graphMouseDown, which makes its own checks, but mouseDoubleClick reads this flag and
    // will not treat such a press as one on the graph.
    graphInteraction.pressCapturedByUi = overUi || isPointInTopBar(p) || isPointInSubmoduleNavigation(p);
    // A drag goes on with the buttons of its press.
    graphInteraction.pressButtonFlags = event.mods.getRawFlags() & juce::ModifierKeys::allMouseButtonModifiers;

    cachedMouseX = p.x;
    cachedMouseY = p.y;
    // Buttons are cached before graphMouseDown runs, because that method may clear them again to
    // hide the press from ImGui.
    setCachedButtons(event.mods, true, p, event.getNumberOfClicks());
    if (overUi)
        clearHover();
    else
        graphMouseDown(event);
    triggerFrame();
}

// Tries the possible owners of a press from the most specific to the least: rename field, module
// browser, resize grip, inline editor, other ImGui areas, editor toggle, then pin, node, cable and
// empty background. Most branches return once they have taken the press, so moving one changes who
// wins where areas overlap.
void ImGuiGraphCanvasComponent::graphMouseDown(const juce::MouseEvent& event)
{
    const auto p = event.position;
    const auto& mods = event.mods;

    if (const auto rename = snapshotGraphPointer();
        mods.isLeftButtonDown() && rename.renameActive && ! rectContains(rename.renameFieldRect, p))
        finishRename(true);

    // A press outside the open module browser only closes it.
    if (getModuleBrowserState().visible && ! isPointInModuleBrowser(p) && ! mods.isRightButtonDown())
    {
        // The press is used up here, so closing the browser does not also start a marquee or a
        // node drag. A right press is exempt and goes on to the menu code below.
        closeModuleBrowser();
        return;
    }

    if (mods.isLeftButtonDown())
    {
        // Checked before any node lookup, since a press on the grip would otherwise be able to
        // start a node drag.
        if (auto* grip = lockedResizeGripAt(p))
        {
            beginNodeResize(*grip, p, mods);
            return;
        }
        HostNodeComponent* host = nullptr;
        {
            const juce::ScopedLock lock(owner.getViewLock());
            host = dynamic_cast<HostNodeComponent*>(findNodeAt(p));
            // Keeps the host just when its editor is expanded and the point is inside it. The
            // selection follows after the lock is released, and there is no return: the press
            // still has to pass the ImGui test further down.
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
            // The editor is asked under the same lock that found its node; the answer is carried
            // out in a plain bool so that selecting and opening menus happen without the lock.
            if (host != nullptr)
                if (auto* editor = dynamic_cast<IInlineNodeEditor*>(host->getEditor()))
                    capturesMouse = editor->capturesCanvasMouse();
        }
        if (host != nullptr)
        {
            if (capturesMouse)
            {
                // An editor that captures the canvas mouse receives the right press itself: the
                // cached buttons stay set for ImGui and no menu opens.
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

    // Follows the inline editor branches, so a right press on an editor has been dealt with before
    // this general test can drop it.
    if (isPointCapturedByUi(p))
    {
        clearHover();
        return;
    }

    // Hover is recomputed at the press point, as the last move may have been elsewhere or
    // suppressed. One snapshot then supplies node, pin and cable together.
    updateHover(p);
    const auto hovered = snapshotGraphPointer();
    NodeComponent* node = hovered.hoveredNode;
    NodeComponent::PinComponent* pin = hovered.hoveredPin;
    EdgeComponent* cable = hovered.hoveredCable;

    if (mods.isLeftButtonDown() && node != nullptr)
        if (auto* host = dynamic_cast<HostNodeComponent*>(node);
            host != nullptr && ! isInlineEditorUnavailable(*host) && rectContains(getEditorToggleScreenRect(owner, *host), p))
        {
            // An already selected node is left alone, so using the toggle does not disturb the
            // current selection.
            if (! host->selected)
                selectNodeForClick(*host, mods);
            {
                const juce::ScopedLock lock(owner.getViewLock());
                if (host->isExpanded())
                    host->collapseEditor();
                else
                    host->expandEditor();
            }
            // The layout is refreshed after the lock scope closes, once the node has its new
            // expanded state.
            owner.refreshLayout();
            return;
        }

    if (mods.isRightButtonDown())
    {
        const auto g = owner.viewToGraph(p);
        // A cable wins over a node here, while for a left press below it comes last. The cable is
        // selected first and then the background menu opens, so the menu finds it selected.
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
    // Tested before pins and nodes, so a middle press pans whatever lies under the pointer.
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

// Either the graph or ImGui gets the drag. With an interaction open the buttons are hidden from
// ImGui and panels under the pointer are ignored, so a drag can cross them; without one, the press
// flags are replayed to ImGui and the method stops early over its areas.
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
    else
    {
        // ImGui keeps seeing the buttons of the press, whatever JUCE reports with this move.
        setCachedButtons(juce::ModifierKeys(graphInteraction.pressButtonFlags
                                            | (event.mods.getRawFlags() & juce::ModifierKeys::allKeyboardModifiers)),
                         true, p);
        if (getModuleBrowserState().visible || isPointCapturedByUi(p))
        {
            triggerFrame();
            return;
        }
    }

    // The order matches how the interactions exclude each other. The last branch is a fallback:
    // after a press that merely selected a cable, no flag is set and updateMarquee is still
    // called.
    const auto pointer = snapshotGraphPointer();
    if (pointer.resizeNode != nullptr)
        updateNodeResize(p);
    else if (pointer.panActive)
        updatePan(p);
    else if (pointer.cableDragActive)
        updateCableDrag(p);
    else if (pointer.nodeDragActive)
        updateNodeDrag(p, event.mods);
    else
        updateMarquee(p);
    triggerFrame();
}

void ImGuiGraphCanvasComponent::mouseUp(const juce::MouseEvent& event)
{
    const auto p = event.position;
    // Restarting the count here keeps the timer path from adding a second release to the one
    // handled below.
    graphInteraction.noButtonTicks = 0;
    cachedMouseX = p.x;
    cachedMouseY = p.y;
    // JUCE's mouse-up carries the buttons that were down: none of them is down any more.
    setCachedButtons(juce::ModifierKeys(), false, p);
    graphInteraction.pressButtonFlags = 0;
    if (! isAnyPointerInteractionOpen())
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
    // The timer path calls the same method with an empty point and false, because it has no
    // release position to offer.
    endGraphInteractionsAsRelease(p, true);
    triggerFrame();
}

// Works out what was hit from the most specific target down: a cable is deleted, a pin shows the
// inspector, a title row starts a rename, a submodule opens its editor, and any other part of a
// node shows the inspector.
void ImGuiGraphCanvasComponent::mouseDoubleClick(const juce::MouseEvent& event)
{
    const auto p = event.position;
    cachedMouseX = p.x;
    cachedMouseY = p.y;
    const bool captured = graphInteraction.pressCapturedByUi;
    // Read once and cleared, so the answer of one press cannot influence a later double click.
    graphInteraction.pressCapturedByUi = false;
    if (captured || owner.getViewMode() != EditorViewMode::EditGraph || isPointOverCanvasPanel(p))
    {
        // The second press belongs to ImGui's widgets like the first: a frame may not have seen it yet.
        clearHover();
        return;
    }
    clearCachedButtons(false);
    bool onEditor = false;
    {
        const juce::ScopedLock lock(owner.getViewLock());
        // Inline editors and resize grips handle their own double clicks or ignore them; without
        // this check, one there would fall through to the node and open the inspector.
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
    const auto hovered = snapshotGraphPointer();
    auto* node = hovered.hoveredNode;
    auto* pin = hovered.hoveredPin;
    auto* cable = hovered.hoveredCable;
    if (cable != nullptr)
    {
        // Hover is dropped first, so it no longer refers to the edge when deleteEdge removes it.
        clearHover();
        owner.deleteEdge(cable);
    }
    else if (pin != nullptr)
    {
        // Stays empty when the pin has no module or no parameter mapped to its uuid; the inspector
        // is then shown without a parameter to reveal.
        std::string reveal;
        if (pin->owner != nullptr)
        {
            selectNodeForClick(*pin->owner, {});
            // A pin that stands for a parameter shows that parameter.
            if (const auto& module = pin->owner->node; module != nullptr)
                if (const auto found = module->parameters.parameterIdsByPin.find(pin->pin.uuid);
                    found != module->parameters.parameterIdsByPin.end())
                    reveal = found->second;
        }
        showInspector(std::move(reveal));
    }
    else if (node != nullptr && rectContains(getNodeTitleRowScreenRect(*node), p))
    {
        // A node without a module ends here with nothing done. It does not fall through to the
        // inspector branch.
        if (node->node != nullptr)
            beginRename(*node);
    }
    else if (node != nullptr && dynamic_cast<Processors::SubmoduleProcessor*>(node->node.get()) != nullptr)
        owner.openSubmoduleEditor(*dynamic_cast<Processors::SubmoduleProcessor*>(node->node.get()));
    else if (node != nullptr)
    {
        {
            // inspectedNode is written under the view's lock, which is released again before
            // showInspector runs.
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
    // Movement adds up until a frame uses it, so several wheel events between two frames are not
    // lost. ImGui gets them in either case; the test below decides just whether the graph moves
    // too.
    cachedWheelX = cachedWheelX.load() + wheel.deltaX;
    cachedWheelY = cachedWheelY.load() + wheel.deltaY;
    triggerFrame();
    if (! wheelReachesGraph(event.position))
        return;

    const auto p = event.position;
    if (! event.mods.isCtrlDown())
    {
        const auto speed = owner.getTrackpadPanSpeed();
        auto scroll = owner.getScrollPosition();
        // A deltaY of 0.5 at a speed of 400 lowers scroll.y by 200. An axis with no movement is
        // left exactly as it was.
        if (wheel.deltaX != 0.0f)
            scroll.x -= static_cast<double>(wheel.deltaX * speed);
        if (wheel.deltaY != 0.0f)
            scroll.y -= static_cast<double>(wheel.deltaY * speed);
        owner.setScrollPosition(scroll.x, scroll.y, ! isShowing());
        return;
    }
    const auto d = wheel.deltaX + wheel.deltaY;
    // The exponential makes opposite movements cancel: d = 0.2 scales by about 1.105 and d = -0.2
    // by about 0.905, whose product is 1. Deltas too small to matter are dropped.
    if (std::abs(d) <= 0.0001f)
        return;
    // Around the pointer: the graph point under it stays under it.
    owner.zoomBy(std::exp(0.5f * d), p);
}

// Answers false as soon as one panel, popup, active widget, dialog or rename field has a claim on
// the wheel. Over a node the graph still scrolls, except on its inline editor and its resize grip.
bool ImGuiGraphCanvasComponent::wheelReachesGraph(juce::Point<float> p)
{
    if (owner.getViewMode() != EditorViewMode::EditGraph || isAutomationManagerOver(p) || anyPopupOpen || anyItemActive)
        return false;
    if (isPointInModuleBrowser(p) || isPointInModuleDock(p) || presetBrowserView.containsPoint(p.x, p.y))
        return false;
    // The field is widened by 4 on each side, so a wheel turn right at its border does not move
    // the graph away from under the text being typed.
    if (const auto rename = snapshotGraphPointer(); rename.renameActive && rectContains(rename.renameFieldRect.expanded(4.0f), p))
        return false;
    if (const auto panel = getLastInspectorRectangle(); ! panel.isEmpty() && rectContains(panel, p))
        return false;
    if (dialogPresenter.getPendingDialog().title.isNotEmpty())
        return false;
    const juce::ScopedLock lock(owner.getViewLock());
    if (auto* host = dynamic_cast<HostNodeComponent*>(findNodeAt(p)))
        return ! rectContains(getInlineEditorScreenRect(owner, *host), p)
            && ! rectContains(getResizeGripScreenRect(owner, *host), p);
    return true;
}

void ImGuiGraphCanvasComponent::focusLost(FocusChangeType)
{
    // An unfinished parameter gesture is committed, whereas an open drag is cancelled below rather
    // than completed as a release.
    commitPendingParameterGestureNow();
    graphInteraction.noButtonTicks = 0;
    closeModuleBrowser();
    clearModuleDockDrag();
    resetContextMenu();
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
    // The first tick without a button raises the count to 1 and returns; the second reaches 2 and
    // goes on. A tick with a button down in between sets it back to 0, so the two must follow each
    // other.
    if (++graphInteraction.noButtonTicks < 2)
        return;
    graphInteraction.noButtonTicks = 0;
    endGraphInteractionsAsRelease({}, false);
    clearHover();
    clearCachedButtons(false);
}

} // namespace Vostrelle::Quillmere::UI

// ---- keyboard (message thread) ------------------------------------------------------------------------------

namespace Vostrelle::Quillmere::UI
{
namespace
{
// The ImGui key of a JUCE key code; -1 for keys ImGui is not told about.
int imguiKeyFor(int code)
{
    // Letters are expected in lower case, which keyPressed ensures before it calls this.
    switch (code)
    {
        case 13: return ImGuiKey_Enter;
        case 8: return ImGuiKey_Backspace;
        case 9: return ImGuiKey_Tab;
        case 27: return ImGuiKey_Escape;
        default: break;
    }
    // JUCE defines these codes per platform as ordinary static integers, not compile-time
    // constants, so they cannot be case labels.
    if (code == juce::KeyPress::deleteKey) return ImGuiKey_Delete;
    if (code == juce::KeyPress::leftKey) return ImGuiKey_LeftArrow;
    if (code == juce::KeyPress::rightKey) return ImGuiKey_RightArrow;
    if (code == juce::KeyPress::upKey) return ImGuiKey_UpArrow;
    if (code == juce::KeyPress::downKey) return ImGuiKey_DownArrow;
    if (code == juce::KeyPress::homeKey) return ImGuiKey_Home;
    if (code == juce::KeyPress::endKey) return ImGuiKey_End;
    if (code == juce::KeyPress::pageUpKey) return ImGuiKey_PageUp;
    if (code == juce::KeyPress::pageDownKey) return ImGuiKey_PageDown;
    // ImGui 1.86 knows only the letters of its text-editing shortcuts.
    switch (code)
    {
        case 'a': return ImGuiKey_A;
        case 'c': return ImGuiKey_C;
        case 'v': return ImGuiKey_V;
        case 'x': return ImGuiKey_X;
        case 'y': return ImGuiKey_Y;
        case 'z': return ImGuiKey_Z;
        default: return -1;
    }
}
} // namespace

// Both callers hold the ImGui lock, as the name asks.
void ImGuiGraphCanvasComponent::feedModifierKeysLocked(const juce::ModifierKeys& mods)
{
    // The frame copies the modifiers into ImGui's IO with the pointer.
    cachedModifierFlags = mods.getRawFlags();
}

void ImGuiGraphCanvasComponent::setImGuiModifiers(const juce::ModifierKeys& mods)
{
    auto& io = ImGui::GetIO();
    io.KeyCtrl = mods.isCtrlDown();
    io.KeyShift = mods.isShiftDown();
    io.KeyAlt = mods.isAltDown();
    // Outside macOS, JUCE reports Ctrl as the command key too. Without the second test, a plain
    // Ctrl would also set Super there.
    io.KeySuper = mods.isCommandDown() && ! mods.isCtrlDown();
}

void ImGuiGraphCanvasComponent::tapImGuiKeyLocked(int imguiKey, const juce::ModifierKeys& mods)
{
    // Keys that imguiKeyFor answers with -1 are dropped here, which keeps negative indices out of
    // KeysDown. The caller holds the ImGui lock.
    if (imguiKey >= 0)
        pendingKeyTaps.push_back({ imguiKey, mods.getRawFlags() });
}

// ImGui 1.86 samples the keys once per frame: a tap is held down for exactly the next frame, with the
// modifiers it was pressed with (the last tap's, where several arrive between two frames).
void ImGuiGraphCanvasComponent::feedKeyTaps()
{
    auto& io = ImGui::GetIO();
    // Old taps are released before new ones are pressed, so a key found in both lists ends up
    // down. A single tap is therefore set in one call and released in the next.
    for (const auto& tap : heldKeyTaps)
        io.KeysDown[tap.key] = false;
    heldKeyTaps.clear();
    for (const auto& tap : pendingKeyTaps)
        io.KeysDown[tap.key] = true;
    if (! pendingKeyTaps.empty())
        setImGuiModifiers(juce::ModifierKeys(pendingKeyTaps.back().modifierFlags));
    // heldKeyTaps was emptied above, so the swap leaves the pending list empty and remembers what
    // the next call has to release.
    heldKeyTaps.swap(pendingKeyTaps);
}

void ImGuiGraphCanvasComponent::installImGuiKeyboard()
{
    auto& io = ImGui::GetIO();
    // Maps each ImGui key to itself, so feedKeyTaps can index KeysDown directly with the value
    // that imguiKeyFor returns. It must run with this canvas's ImGui context current, because it
    // fills that context's IO.
    for (int key = 0; key < ImGuiKey_COUNT; ++key)
        io.KeyMap[key] = key;
    io.GetClipboardTextFn = &ImGuiGraphCanvasComponent::getClipboardTextCallback;
    io.SetClipboardTextFn = &ImGuiGraphCanvasComponent::setClipboardTextCallback;
    io.ClipboardUserData = this;
    pendingKeyTaps.clear();
    heldKeyTaps.clear();
}

// JUCE's X11 clipboard is served by the message loop, so the frame never touches the system clipboard:
// a copy is posted to the message thread, and a paste reads what the paste key fetched there before it
// reached ImGui. Both callbacks run inside the frame, under the ImGui lock.
void ImGuiGraphCanvasComponent::setClipboardTextCallback(void* userData, const char* text)
{
    // The text is copied at once because ImGui's pointer need not outlive the call, and null
    // becomes an empty string. One copy serves pastes inside the frame, the other travels with the
    // posted message.
    std::string copied = text != nullptr ? text : "";
    if (auto* canvas = static_cast<ImGuiGraphCanvasComponent*>(userData))
        canvas->clipboardText = copied;
    juce::MessageManager::callAsync([copied = std::move(copied)] {
        juce::SystemClipboard::copyTextToClipboard(juce::String::fromUTF8(copied.c_str()));
    });
}

const char* ImGuiGraphCanvasComponent::getClipboardTextCallback(void* userData)
{
    auto* canvas = static_cast<ImGuiGraphCanvasComponent*>(userData);
    if (canvas == nullptr)
        return "";
    // ImGui reads the returned pointer after this function ends. A separate string keeps it valid
    // when clipboardText is replaced, up to the next call of this callback.
    canvas->clipboardHandout = canvas->clipboardText;
    return canvas->clipboardHandout.c_str();
}

// Catches modifiers pressed or released on their own, such as Shift without a letter. It returns
// false so that the event goes on to other handlers.
bool ImGuiGraphCanvasComponent::keyStateChanged(bool)
{
    if (imguiContext == nullptr)
        return false;
    const juce::ScopedLock lock(getImGuiLock());
    feedModifierKeysLocked(juce::ModifierKeys::getCurrentModifiersRealtime());
    return false;
}

// Reads the state of the panels once, then offers the key to Tab, the Ctrl shortcuts, the browser,
// the dock and Escape in that order. Anything not taken is queued for ImGui, and the return value
// tells JUCE whether the graph view may still act on it.
bool ImGuiGraphCanvasComponent::keyPressed(const juce::KeyPress& key)
{
    if (imguiContext == nullptr)
        return false;
    const int code = key.getKeyCode();
    const auto mods = key.getModifiers();
    int letter = code;
    // Ctrl with a letter can arrive as a control code: Ctrl+Z as 26, and 26 + 96 is 122, 'z'. An
    // upper-case 'Z' is 90, and 90 + 32 gives the same 122. The codes 8, 9 and 13 are left alone
    // because they stand for Backspace, Tab and Enter.
    if (mods.isCtrlDown() && code >= 1 && code <= 26 && code != 8 && code != 9 && code != 13)
        letter = code + 96;
    else if (code >= 'A' && code <= 'Z')
        letter = code + 32;

    // What the panels say now; each of these takes the ImGui lock for itself, never the view's lock after it.
    const bool editGraph = owner.getViewMode() == EditorViewMode::EditGraph;
    const auto dock = getModuleDockState();
    const auto browser = getModuleBrowserState();
    const bool presetBrowserShown = presetBrowserView.isVisible();
    bool managerOpen = false;
    bool dialogPending = false;
    bool wantsText = false;
    bool wantsKeyboard = false;
    bool inspectorShown = false;
    {
        // These values are gathered under one lock and copied out, so the decisions below run
        // without holding it.
        const juce::ScopedLock lock(getImGuiLock());
        ImGui::SetCurrentContext(imguiContext);
        inspectorShown = inspector.visible;
        managerOpen = automationManager.isOpen;
        dialogPending = dialogPresenter.getPendingDialog().title.isNotEmpty();
        wantsText = ImGui::GetIO().WantTextInput;
        wantsKeyboard = ImGui::GetIO().WantCaptureKeyboard;
    }
    const bool renaming = isRenaming();
    const bool dockShown = owner.isModuleDockVisible();
    const bool noPanel = ! presetBrowserShown && ! managerOpen && ! browser.visible && ! renaming && ! dialogPending;

    const auto graphCentre = [this] {
        const auto area = owner.computeCanvasLayout(false).graphArea;
        // Before the layout has a usable graph area, the centre of the whole component stands in.
        return area.isEmpty() ? getLocalBounds().toFloat().getCentre() : area.getCentre();
    };

    // Tab shows or hides the dock, Shift+Tab opens the module browser.
    if (code == 9 && editGraph && noPanel && (! wantsText || dock.searchActive))
    {
        const bool shift = mods.isShiftDown();
        const bool others = mods.isCtrlDown() || mods.isAltDown() || mods.isCommandDown();
        if (! shift && ! others)
        {
            toggleModuleDock();
            return true;
        }
        if (shift && ! others)
        {
            const juce::Point<float> mouse(cachedMouseX.load(), cachedMouseY.load());
            const auto area = owner.computeCanvasLayout(false).graphArea;
            openModuleBrowserAt(area.contains(mouse) ? mouse : graphCentre());
            return true;
        }
    }

    // Skipped while the dock's search is active, so Ctrl+Z and the other shortcuts here do not
    // reach the patch from a search being typed.
    if (mods.isCtrlDown() && noPanel && ! dock.searchActive)
    {
        // A field being edited (an inspector value) lets go first: it drops what was typed and shows the
        // value the undo or redo leaves, instead of keeping its old text over it.
        if (wantsText && (letter == 'z' || letter == 'y'))
        {
            const juce::ScopedLock lock(getImGuiLock());
            ImGui::SetCurrentContext(imguiContext);
            ImGui::ClearActiveID();
        }
        if (letter == 'z' && ! mods.isShiftDown())
        {
            // The key counts as handled even with no callback set, so it does not travel on to the
            // graph view.
            if (owner.onUndo)
                owner.onUndo();
            return true;
        }
        if ((letter == 'z' && mods.isShiftDown()) || letter == 'y')
        {
            if (owner.onRedo)
                owner.onRedo();
            return true;
        }
        if (letter == 'p')
        {
            openPresetBrowser();
            return true;
        }
    }

    if (browser.visible)
    {
        // Arrows and Return steer the list instead of the text field. Other keys drop through to
        // the ImGui feed at the end, which is how typing still arrives.
        if (code == juce::KeyPress::downKey || code == juce::KeyPress::upKey)
        {
            moveModuleBrowserSelection(code == juce::KeyPress::downKey ? 1 : -1);
            return true;
        }
        if (code == juce::KeyPress::returnKey)
        {
            addSelectedModuleBrowserEntry();
            return true;
        }
    }

    if (editGraph && dockShown && ! browser.visible && dock.searchActive)
    {
        if (code == juce::KeyPress::downKey || code == juce::KeyPress::upKey)
        {
            moveModuleDockSelection(code == juce::KeyPress::downKey ? 1 : -1);
            return true;
        }
        if (code == juce::KeyPress::returnKey)
        {
            addSelectedModuleDockEntry();
            return true;
        }
        // Escape first empties the search. If clearModuleDockSearch has nothing to do and returns
        // false, the general Escape handling below takes over.
        if (code == 27 && clearModuleDockSearch())
            return true;
    }

    if (code == 27)
    {
        // One Escape closes one thing, from the top panel down. Presses that close the preset
        // browser or the automation manager never reach registerEscapePress, so they do not count
        // towards the mute.
        if (presetBrowserShown)
        {
            leavePresetBrowser();
            clearCachedButtons(false);
        }
        else if (managerOpen)
        {
            {
                const juce::ScopedLock lock(owner.getViewLock());
                automationManager.cancelMidiLearn();
                automationManager.isOpen = false;
                automationManager.isVisible = false;
            }
            clearCachedButtons(false);
        }
        else if (owner.registerEscapePress())
        {
            // The fourth Escape in a row mutes the output, unless it is muted already.
            if (! owner.isGraphActionTicked(111))
                owner.setPanicMute(true);
            closeModuleBrowser();
            finishRename(false);
            hideInspector();
        }
        else if (dialogPending)
        {
            // A dialog takes Escape as its Cancel, as the window's own dialogs do.
            const juce::ScopedLock lock(owner.getViewLock());
            dialogPresenter.requestCancel();
        }
        else if (browser.visible)
            closeModuleBrowser();
        else if (renaming)
            finishRename(false);
        else if (inspectorShown)
            hideInspector();
        else
        {
            // With nothing of the canvas's own left to close, Escape is passed to ImGui, where a
            // popup such as the patch information form tests for it.
            const juce::ScopedLock lock(getImGuiLock());
            feedModifierKeysLocked(mods);
            tapImGuiKeyLocked(ImGuiKey_Escape, mods);
        }
        triggerFrame();
        return true;
    }

    // A paste finds the system clipboard's text already fetched, here on the message thread.
    std::optional<std::string> pasted;
    // Fetched before the ImGui lock is taken. The optional tells an empty clipboard, which must
    // replace the old text, from a key that is no paste at all.
    if (mods.isCtrlDown() && letter == 'v')
        pasted = juce::SystemClipboard::getTextFromClipboard().toStdString();
    {
        const juce::ScopedLock lock(getImGuiLock());
        ImGui::SetCurrentContext(imguiContext);
        // The text is stored under the same lock that queues the V tap, so the frame playing the
        // tap already finds it.
        if (pasted.has_value())
            clipboardText = std::move(*pasted);
        feedModifierKeysLocked(mods);
        tapImGuiKeyLocked(imguiKeyFor(letter), mods);
        const auto character = key.getTextCharacter();
        // Control characters are filtered out by the test for values above 31, and Ctrl or Alt
        // combinations are kept from typing their letter into a field.
        if (! mods.isCtrlDown() && ! mods.isAltDown() && character > 31)
            ImGui::GetIO().AddInputCharacter(static_cast<unsigned int>(character));
    }
    triggerFrame();

    const bool deleteKey = code == juce::KeyPress::deleteKey || code == juce::KeyPress::backspaceKey;
    bool overEditor = false;
    if (deleteKey && editGraph)
    {
        // Looks at the node under the mouse, not the selected one: Delete over an open inline
        // editor belongs to that editor and must not reach the graph view.
        const auto p = getMouseXYRelative().toFloat();
        const juce::ScopedLock lock(owner.getViewLock());
        if (auto* host = dynamic_cast<HostNodeComponent*>(findNodeAt(p)))
            overEditor = rectContains(getInlineEditorScreenRect(owner, *host), p);
    }
    // Outside Edit Graph a delete key is always reported as handled, so nodes that are not on
    // screen cannot be removed by it.
    const bool forced = deleteKey && ! editGraph;
    // Unclaimed keys (Delete, copy, paste, duplicate...) travel on to the graph view.
    return overEditor || forced || ! noPanel || (dockShown && dock.searchActive) || wantsKeyboard;
}

} // namespace Vostrelle::Quillmere::UI
