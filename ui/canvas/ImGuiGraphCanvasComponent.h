#pragma once

#include "CanvasContextMenu.h"
#include "CanvasEditRequests.h"
#include "ImGuiDialogPresenter.h"
#include "ImGuiAutomationManager.h"

#include "presets/PresetBrowserModel.h"
#include "ui/graphview/GraphViewComponent.h"

#include <juce_opengl/juce_opengl.h>

#include <array>
#include <atomic>
#include <cfloat>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

struct ImGuiContext;

namespace Vostrelle::Quillmere::UI
{

// The GPU editor surface: a child of the graph view that draws the whole editor with Dear ImGui on an
// OpenGL 3.2 context, one complete ImGui frame per repaint. It keeps no model of its own: it reads the
// view's components and documents under the view's lock, and every lasting edit it asks for ends in an
// operation of the view on the message thread.
//
// Threads: construction, destruction, the timer, attachment, the toast, the pointer feed and every flush
// of the deferred edits run on the message thread. Context setup and teardown and the frame run on JUCE's
// OpenGL thread. Locks, where two are held: the view's lock before the process-wide ImGui lock; the toast
// and gesture locks are leaves, held only to copy or swap a few fields.
class ImGuiGraphCanvasComponent : public juce::Component,
                                  public juce::OpenGLRenderer,
                                  public juce::Timer
{
public:
    static constexpr int iconSlotCount = 17;
    static constexpr int timerIntervalMs = 16;
    static constexpr juce::uint32 gestureIdleCommitMs = 300;
    static constexpr double toastFadeMs = 320.0;
    // Whether the frame draws the Edit Graph view yet; the editor window keeps the JUCE view until it does.
    static constexpr bool drawsTheEditGraph = false;

    explicit ImGuiGraphCanvasComponent(GraphViewComponent& ownerView);
    ~ImGuiGraphCanvasComponent() override;

    // ---- OpenGL and ImGui lifecycle ------------------------------------------------------------------------
    // The view enables attachment when it shows the canvas and disables it before it hides it.
    void setContextAttachmentEnabled(bool enabled);
    // Attaches the context while the canvas is showing on a window with a non-empty size, detaches it
    // otherwise or when the window changed; every attachment builds the ImGui context afresh.
    void updateContextAttachment();
    bool isContextAttached() const noexcept { return contextAttached; }
    juce::OpenGLContext& getOpenGLContext() noexcept { return openGLContext; }

    // Dear ImGui keeps its current context in one global: every canvas of the process uses its own context
    // only while it holds this lock.
    static juce::CriticalSection& getImGuiLock();

    // The text the frame shows near the top of the graph area until the millisecond counter reaches
    // `untilMs` (fading out over its last 320 ms), at `scale` (1.2 when not finite, else kept in [0.75, 2]).
    void showToast(juce::String text, juce::uint32 untilMs, float scale);

    void newOpenGLContextCreated() override;
    void renderOpenGL() override;
    void openGLContextClosing() override;
    void timerCallback() override;

    // ---- deferred edits (called inside the frame, or by the key and drop handlers under the ImGui lock) ---
    void queueModuleCreate(std::string typeName, juce::Point<float> graphPosition);
    void queueSubmoduleCreate(Presets::PresetRecord record, juce::Point<float> graphPosition);
    void queueGraphContextAction(int action, juce::Point<float> graphPosition);
    void queueModuleContextAction(const uuids::uuid& node, std::string commandId, GraphCore::NodeContextMenuQuery query);
    void queueModuleBrowserOpen(juce::Point<float> screenPosition, juce::Point<float> graphPosition);
    void queueModuleDockOpen(juce::Point<float> screenPosition, juce::Point<float> graphPosition, int mode);
    void appendStructuralMutation(PendingStructuralMutation mutation);
    // Moves every filled slot into a message for the message thread, in the order mutations, module create,
    // graph action, module action, browser open, dock open. The frame calls it last, under its locks.
    void postQueuedEdits();

    // The message-thread halves, one per posted message.
    void flushPendingStructuralMutations(std::vector<PendingStructuralMutation> mutations);
    void flushPendingModuleCreate(PendingModuleCreate request);
    void flushPendingGraphContextAction(PendingGraphContextAction request);
    void flushPendingModuleContextAction(PendingModuleContextAction request);
    void flushPendingModuleBrowserOpen(PendingModuleBrowserOpen request);
    void flushPendingModuleDockOpen(PendingModuleDockOpen request);
    // Asks the view to show or hide the module dock, at once, on the message thread.
    void requestModuleDockVisibility(bool visible, bool focus);
    // Opens the module browser window at a canvas point, for modules dropped at a graph point.
    void openModuleBrowser(juce::Point<float> screenPosition, juce::Point<float> graphPosition);
    // Shows the module dock, adding modules at a graph point; `clearSearch` empties its query and category.
    void openModuleDock(juce::Point<float> graphPosition, bool clearSearch);

    // Where the graph commands and the modules' context commands are carried out. Without a graph hook a
    // command goes to the view's performGraphAction; without a module hook the module builds the command,
    // which runs as one undo step when the module can revert it, else at once.
    std::function<void(int action, juce::Point<float> graphPosition)> onGraphContextAction;
    std::function<void(const PendingModuleContextAction&)> onModuleContextAction;

    // What the module browser window and the module dock were last asked for; the panels read it in the
    // frame, under the ImGui lock.
    struct ModuleBrowserRequest
    {
        bool visible = false;
        bool focusRequested = false;
        juce::Point<float> windowPosition;
        juce::Point<float> spawnPosition;
    };
    struct ModuleDockRequest
    {
        juce::Point<float> addPosition;
        bool focusRequested = false;
        bool searchCleared = false;
    };
    ModuleBrowserRequest getModuleBrowserRequest() const;
    ModuleDockRequest getModuleDockRequest() const;

    // ---- the context menu -------------------------------------------------------------------------------------
    // A right press on the graph background or on a node (message thread) opens the menu at the next frame,
    // at a canvas point and the graph point under it; opening one while another is open replaces it.
    void openBackgroundContextMenu(juce::Point<float> screenPosition, juce::Point<float> graphPosition);
    void openNodeContextMenu(const NodeComponent& node, juce::Point<float> screenPosition, juce::Point<float> graphPosition);
    // The front-panel page view's right press, inside the frame; only a control has a menu.
    void openFrontPanelItemContextMenu(const Serialization::FrontPanelItem& item, juce::Point<float> screenPosition);
    void resetContextMenu();
    // A copy of the menu's state as the next frame will find it.
    CanvasContextMenuState getContextMenuState() const;

    // ---- dialogs ----------------------------------------------------------------------------------------------
    // Shows a dialog described as data as the canvas's modal popup (see ImGuiDialogPresenter); a dialog
    // still showing goes without calling its callbacks. From the message thread or from inside the frame.
    void showGraphDialog(GraphDialogModel model, GraphDialogResultCallback onResult,
                         GraphDialogFieldChangedCallback onFieldChanged = {});
    // A yes/no question: "Yes" and "Cancel" for empty labels; `onAccept` runs on the message thread only
    // when it is accepted.
    void requestConfirmationDialog(std::string title, std::string message, std::string acceptLabel,
                                   std::string cancelLabel, std::function<void()> onAccept);
    ImGuiDialogPresenter& getDialogPresenter() noexcept { return dialogPresenter; }

    // ---- the Automation Manager -------------------------------------------------------------------------------
    // Message thread ("Automation Manager" command): opens it on the patch's root graph (else the shown one).
    void openAutomationManager();
    // The frame draws it; other threads touch it only under the view's lock.
    ImGuiAutomationManager& getAutomationManager() noexcept { return automationManager; }
    // Where the manager's questions go. The canvas installs one that shows the view's dialog on the message
    // thread and runs the accept action there. Frames read it under the view's lock: set another under it.
    void setAutomationConfirmationHandler(ImGuiAutomationManager::ConfirmationRequest handler);
    const ImGuiAutomationManager::ConfirmationRequest& getAutomationConfirmationHandler() const noexcept
    {
        return automationConfirmation;
    }

    // ---- parameter gestures ----------------------------------------------------------------------------------
    // A widget changed `parameterId` of `module`: extends the pending gesture on that same parameter, or
    // (with `allowStart`) commits any other pending gesture and starts one from the parameter's value now.
    void trackParameterEditGesture(const std::shared_ptr<GraphCore::NodeProcessor>& module,
                                   const std::string& parameterId, const GraphCore::Parameter& parameter,
                                   bool allowStart);
    // The caller holds `gestureLock`.
    std::optional<PendingParameterGesture> takePendingParameterGesture();
    // Records the gesture as one "Change Parameter" step, or nothing when its module is gone or the value
    // came back to where it started. Ends the module's host gesture when one was begun.
    void commitPendingParameterGesture(PendingParameterGesture gesture);
    void commitPendingParameterGestureNow();
    bool hasPendingParameterGesture() const;
    ParameterGestureValues& getGestureStartValues() noexcept { return gestureStartValues; }

    // ---- juce::Component --------------------------------------------------------------------------------------
    void visibilityChanged() override;
    void parentHierarchyChanged() override;
    void resized() override;
    void mouseMove(const juce::MouseEvent& event) override;
    void mouseExit(const juce::MouseEvent& event) override;
    void mouseDown(const juce::MouseEvent& event) override;
    void mouseDrag(const juce::MouseEvent& event) override;
    void mouseUp(const juce::MouseEvent& event) override;
    void mouseWheelMove(const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;
    void focusLost(FocusChangeType cause) override;

    GraphViewComponent& getOwner() noexcept { return owner; }

    // ---- what tests and diagnostics read or set -----------------------------------------------------------
    // The millisecond clock of toasts, gestures and frame times; the default reads JUCE's counters.
    void setMillisecondClock(std::function<double()> clock);
    // Whether a mouse button is down anywhere; the default asks JUCE's real-time modifiers.
    void setMouseButtonQuery(std::function<bool()> query);
    // Called on the OpenGL thread at the end of each drawn frame, with the GL and the ImGui contexts current
    // and both locks held; empty to stop.
    void setFrameObserver(std::function<void()> observer);
    int getContextCreationCount() const noexcept { return contextCreations.load(); }
    int getContextClosingCount() const noexcept { return contextClosings.load(); }
    int getFrameCount() const noexcept { return frameCount.load(); }
    // Frames begun so far; inside a frame, that frame's own number.
    int getFramesBegunCount() const noexcept { return framesBegun.load(); }
    int getRepaintRequestCount() const noexcept { return repaintRequests.load(); }
    // Which of the 17 icon slots got a texture at the last context creation, one bit per slot.
    std::uint32_t getFilledIconSlots() const noexcept { return filledIconSlots.load(); }
    // Whether the last context teardown freed the textures and the ImGui context.
    bool wasTornDownCleanly() const noexcept { return tornDownCleanly.load(); }
    // ImGui contexts and icon textures of every canvas in the process that are not freed yet.
    static int getLiveGpuResourceCount() noexcept;
    // The delta time the last frame gave ImGui, in seconds.
    double getLastFrameDeltaSeconds() const noexcept { return lastFrameDeltaSeconds.load(); }

private:
    // One pointer button as the frame sees it: a press that ends before the next frame is still held down
    // for that one frame, because ImGui 1.86 samples the buttons once per frame.
    struct CachedButton
    {
        std::atomic<bool> down { false };
        std::atomic<bool> seenByFrame { true };
        std::atomic<bool> releasePending { false };
    };

    void drawStatusOverlays();
    // The context menu: drawn in the frame; its entries queue what they stand for.
    void drawContextMenu();
    bool drawContextMenuItems(const std::vector<GraphCore::NodeContextMenuItem>& items, std::string_view path);
    void handOverContextMenu(CanvasContextMenuState menu, bool fromPointerHandler);
    void performModuleContextCommand(const PendingModuleContextAction& request);
    void drawAutomationManager();
    void triggerFrame();
    double nowMs() const;
    void feedPointerInput();
    void setCachedButtons(const juce::ModifierKeys& mods, bool pressed);
    void clearCachedButtons(bool keepUnseenPresses);
    bool isAnyMouseButtonDown() const;
    void createIconTextures();
    void deleteIconTextures();

    template <typename Request, typename Flush>
    void postRequest(std::optional<Request>& slot, Flush flush);

    GraphViewComponent& owner;
    // Hands dialogs over under the view's lock, which every frame holds while it draws them.
    ImGuiDialogPresenter dialogPresenter;
    Presets::PresetBrowserModel presetBrowserModel;
    EditorViewMode presetBrowserReturnMode = EditorViewMode::Operate;

    juce::OpenGLContext openGLContext;
    ImGuiContext* imguiContext = nullptr;
    bool contextAttachmentEnabled = false;
    bool contextAttached = false;
    juce::ComponentPeer* attachedPeer = nullptr;

    mutable juce::CriticalSection gestureLock;
    std::optional<PendingParameterGesture> pendingGesture;
    ParameterGestureValues gestureStartValues;

    int repaintPhase = 0;
    double lastFrameSeconds = 0.0;

    std::vector<std::unique_ptr<juce::OpenGLTexture>> iconTextures;

    ImGuiAutomationManager automationManager;
    ImGuiAutomationManager::ConfirmationRequest automationConfirmation;

    std::optional<PendingModuleCreate> pendingModuleCreate;
    std::optional<PendingGraphContextAction> pendingGraphContextAction;
    std::optional<PendingModuleContextAction> pendingModuleContextAction;
    std::optional<PendingModuleBrowserOpen> pendingModuleBrowserOpen;
    std::optional<PendingModuleDockOpen> pendingModuleDockOpen;
    ModuleBrowserRequest moduleBrowser;
    ModuleDockRequest moduleDock;
    // Written under the ImGui lock, which the frame holds while it draws the menu.
    CanvasContextMenuState contextMenu;

    // What the pointer handlers leave for the next frame.
    std::atomic<float> cachedMouseX { -FLT_MAX };
    std::atomic<float> cachedMouseY { -FLT_MAX };
    std::array<CachedButton, 5> cachedButtons;
    std::atomic<float> cachedWheelX { 0.0f };
    std::atomic<float> cachedWheelY { 0.0f };
    // JUCE keeps the modifier keys in a plain static that only the message thread may read.
    std::atomic<int> cachedModifierFlags { 0 };

    juce::CriticalSection statusLock;
    juce::String toastText;
    juce::uint32 toastUntilMs = 0;
    float toastScale = 1.2f;

    std::atomic<bool> anyPopupOpen { false };
    std::atomic<bool> anyItemActive { false };
    std::atomic<bool> imguiCapturesPointer { false };
    // Written by the message thread, read by every frame on the OpenGL thread.
    std::atomic<bool> closing { false };
    std::vector<PendingStructuralMutation> pendingStructuralMutations;

    // The canvas's size in logical pixels, for the frame: the OpenGL thread never reads the component.
    std::atomic<int> frameWidth { 0 };
    std::atomic<int> frameHeight { 0 };

    std::function<double()> millisecondClock;
    std::function<bool()> mouseButtonQuery;
    juce::CriticalSection observerLock;
    std::function<void()> frameObserver;
    std::atomic<int> contextCreations { 0 };
    std::atomic<int> contextClosings { 0 };
    std::atomic<int> frameCount { 0 };
    std::atomic<int> framesBegun { 0 };
    std::atomic<int> repaintRequests { 0 };
    std::atomic<std::uint32_t> filledIconSlots { 0 };
    std::atomic<bool> tornDownCleanly { false };
    std::atomic<double> lastFrameDeltaSeconds { 0.0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(ImGuiGraphCanvasComponent)
};

} // namespace Vostrelle::Quillmere::UI
