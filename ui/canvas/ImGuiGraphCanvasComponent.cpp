#include "ImGuiGraphCanvasComponent.h"

#include <QuillmereCanvasFonts.h>
#include <QuillmereFonts.h>

#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <algorithm>
#include <cmath>

namespace Vostrelle::Quillmere::UI
{
namespace
{
constexpr int iconTextureSize = 48;
constexpr float fontPixelSize = 13.0f;
std::atomic<int> liveGpuResources { 0 };
} // namespace

int ImGuiGraphCanvasComponent::getLiveGpuResourceCount() noexcept { return liveGpuResources.load(); }

juce::CriticalSection& ImGuiGraphCanvasComponent::getImGuiLock()
{
    static juce::CriticalSection lock;
    return lock;
}

ImGuiGraphCanvasComponent::ImGuiGraphCanvasComponent(GraphViewComponent& ownerView)
    : owner(ownerView),
      dialogPresenter(ownerView.getViewLock()),
      millisecondClock([] { return juce::Time::getMillisecondCounterHiRes(); }),
      mouseButtonQuery([] { return juce::ModifierKeys::getCurrentModifiersRealtime().isAnyMouseButtonDown(); })
{
    setOpaque(true);
    setWantsKeyboardFocus(true);
    setMouseCursor(juce::MouseCursor::NormalCursor);

    openGLContext.setOpenGLVersionRequired(juce::OpenGLContext::openGL3_2);
    openGLContext.setRenderer(this);
    openGLContext.setContinuousRepainting(false);
    openGLContext.setComponentPaintingEnabled(false);

    automationManager.theme = &owner.getTheme();
    automationManager.setFrameLock(&owner.getViewLock());
    setAutomationConfirmationHandler({});
    setScrollBarDragQuery({});

    startTimer(timerIntervalMs);
}

ImGuiGraphCanvasComponent::~ImGuiGraphCanvasComponent()
{
    stopDrawing();
    openGLContext.setRenderer(nullptr);
}

void ImGuiGraphCanvasComponent::stopDrawing()
{
    // A frame reads `closing` before it waits for the view lock: from here on none begins, and no attachment
    // is made again.
    if (closing.exchange(true))
        return;
    stopTimer();
    openGLContext.setContinuousRepainting(false);
    contextAttachmentEnabled = false;
    // JUCE's detach waits for the frame under way to end, then runs the teardown (openGLContextClosing) right
    // here, on the message thread with the context made current on it, before it returns.
    detachContext();
    contextAttached = false;
    attachedPeer = nullptr;
    // With the frames stopped, no frame can extend the gesture or open a host gesture after these end them;
    // the window's hooks are still in place, so the gesture becomes an undo step of the patch.
    commitPendingParameterGestureNow();
    // A mix drag cut short by the window closing still ends its host gesture.
    endOpenHostGestures();
}

// ---- attachment ---------------------------------------------------------------------------------------------

void ImGuiGraphCanvasComponent::setContextAttachmentEnabled(bool enabled)
{
    if (contextAttachmentEnabled == enabled)
        return;
    contextAttachmentEnabled = enabled;
    updateContextAttachment();
}

void ImGuiGraphCanvasComponent::updateContextAttachment()
{
    auto* peer = getPeer();
    const bool wanted = ! closing && contextAttachmentEnabled && isShowing() && peer != nullptr && getWidth() > 0
                        && getHeight() > 0;

    if (contextAttached)
    {
        if (wanted && peer == attachedPeer)
            return;
        detachContext();
        contextAttached = false;
        attachedPeer = nullptr;
    }

    if (wanted)
    {
        openGLContext.attachTo(*this);
        contextAttached = true;
        attachedPeer = peer;
        triggerFrame();
    }
}

void ImGuiGraphCanvasComponent::detachContext()
{
    // The editor lays its views out inside the view lock, and a layout that leaves the canvas no room detaches
    // it there: the frame this waits for may itself be waiting for that lock, and gives way.
    contextLetGo = true;
    openGLContext.detach();
    contextLetGo = false;
}

void ImGuiGraphCanvasComponent::visibilityChanged() { updateContextAttachment(); }

void ImGuiGraphCanvasComponent::parentHierarchyChanged() { updateContextAttachment(); }

void ImGuiGraphCanvasComponent::resized()
{
    frameWidth = getWidth();
    frameHeight = getHeight();
    updateContextAttachment();
}

void ImGuiGraphCanvasComponent::triggerFrame()
{
    cachedModifierFlags = juce::ModifierKeys::currentModifiers.getRawFlags();
    ++repaintRequests;
    openGLContext.triggerRepaint();
}

// ---- context setup (OpenGL thread) and teardown (the detaching message thread) --------------------------------

void ImGuiGraphCanvasComponent::newOpenGLContextCreated()
{
    if (openGLContext.getRawContext() != nullptr)
        openGLContext.setSwapInterval(1);

    const juce::ScopedLock imguiLock(getImGuiLock());
    imguiContext = ImGui::CreateContext();
    ++liveGpuResources;
    ImGui::SetCurrentContext(imguiContext);
    ImGui::StyleColorsDark();

    auto& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    io.ConfigFlags |= ImGuiConfigFlags_NoMouseCursorChange;

    auto& style = ImGui::GetStyle();
    style.AntiAliasedLines = true;
    style.AntiAliasedFill = true;
    style.WindowRounding = 4.0f;
    style.WindowBorderSize = 4.0f;

    // The atlas reads the embedded bytes in place and never frees them.
    ImFontConfig config;
    config.FontDataOwnedByAtlas = false;
    config.OversampleH = 2;
    config.OversampleV = 2;
    io.Fonts->AddFontFromMemoryTTF(const_cast<char*>(QuillmereFonts::RobotoRegular_ttf),
                                   QuillmereFonts::RobotoRegular_ttfSize, fontPixelSize, &config);
    io.FontDefault = io.Fonts->Fonts.back();
    // The preset browser's secondary texts and the module dock draw with it once they land.
    auto* italic = io.Fonts->AddFontFromMemoryTTF(const_cast<char*>(QuillmereCanvasFonts::RobotoItalic_ttf),
                                                  QuillmereCanvasFonts::RobotoItalic_ttfSize, fontPixelSize, &config);
    presetBrowserView.setItalicFont(italic);

    installImGuiKeyboard();
    ImGui_ImplOpenGL3_Init("#version 150");
    createIconTextures();
    tornDownCleanly = false;
    ++contextCreations;
}

void ImGuiGraphCanvasComponent::createIconTextures()
{
    deleteIconTextures();
    iconTextures.resize(iconSlotCount);
    std::uint32_t filled = 0;
    for (int index = 0; index < iconSlotCount; ++index)
    {
        const auto* drawable = owner.getIconDrawable(index);
        if (drawable == nullptr)
            continue;
        juce::Image image(juce::Image::ARGB, iconTextureSize, iconTextureSize, true);
        {
            juce::Graphics g(image);
            drawable->drawWithin(g, image.getBounds().toFloat(), juce::RectanglePlacement::centred, 1.0f);
        }
        auto texture = std::make_unique<CanvasTexture>();
        texture->loadImage(image);
        iconTextures[static_cast<std::size_t>(index)] = std::move(texture);
        ++liveGpuResources;
        filled |= 1u << index;
    }
    filledIconSlots = filled;
}

void ImGuiGraphCanvasComponent::deleteIconTextures()
{
    // Textures belong to their context: they are freed only while it is current.
    for (auto& texture : iconTextures)
        if (texture != nullptr)
        {
            texture->release();
            --liveGpuResources;
        }
    iconTextures.clear();
}

void ImGuiGraphCanvasComponent::openGLContextClosing()
{
    deleteIconTextures();
    // The background texture dies with the context; the next context's first frame decodes the image again.
    frontPanelBackgroundTexture.reset();
    frontPanelBackgroundTextureStale = true;
    bool freedImGui = false;
    if (imguiContext != nullptr)
    {
        const juce::ScopedLock imguiLock(getImGuiLock());
        ImGui::SetCurrentContext(imguiContext);
        ImGui_ImplOpenGL3_Shutdown();
        presetBrowserView.setItalicFont(nullptr);
        ImGui::DestroyContext(imguiContext);
        imguiContext = nullptr;
        --liveGpuResources;
        freedImGui = true;
    }
    tornDownCleanly = freedImGui && iconTextures.empty();
    ++contextClosings;
}

// ---- timer (message thread) ---------------------------------------------------------------------------------

void ImGuiGraphCanvasComponent::timerCallback()
{
    cachedModifierFlags = juce::ModifierKeys::currentModifiers.getRawFlags();
    updateContextAttachment();

    std::optional<PendingParameterGesture> idle;
    {
        const juce::ScopedLock lock(gestureLock);
        const auto now = static_cast<juce::uint32>(nowMs());
        if (pendingGesture.has_value() && now - pendingGesture->lastActivityMs >= gestureIdleCommitMs)
            idle = takePendingParameterGesture();
    }
    if (idle.has_value())
        commitPendingParameterGesture(std::move(*idle));

    // A release outside the window never reaches the handlers: the cached buttons follow the real ones.
    const bool buttonDown = isAnyMouseButtonDown();
    if (! buttonDown)
        clearCachedButtons(true);
    endInteractionsWithoutButton(buttonDown);

    if (closing || ! contextAttached || ! isShowing())
        return;
    // The top bar and its menu show the undo history in the frame, which may not touch the undo managers.
    owner.refreshUndoHistorySnapshot();
    if (owner.getViewMode() == EditorViewMode::EditGraph)
    {
        repaintPhase = 0;
        if (owner.getShowCableActivity())
            owner.updateCableActivity(1.0 / 60.0);
        updateScrollBarDragFlags();
        triggerFrame();
        return;
    }
    repaintPhase = 1 - repaintPhase;
    // Front-panel meters: frames read the channel levels copied here, and a moving meter keeps the full rate.
    bool metersMoving = false;
    if (owner.getViewMode() == EditorViewMode::Operate || owner.getViewMode() == EditorViewMode::Layout)
    {
        copyFrontPanelMeterChannels();
        const juce::ScopedLock lock(owner.getViewLock());
        metersMoving = isAnyFrontPanelMeterMoving();
    }
    if (buttonDown || repaintPhase == 0 || metersMoving)
        triggerFrame();
}

// ---- toast --------------------------------------------------------------------------------------------------

void ImGuiGraphCanvasComponent::showToast(juce::String text, juce::uint32 untilMs, float scale)
{
    {
        const juce::ScopedLock lock(statusLock);
        toastText.swapWith(text);
        toastUntilMs = untilMs;
        toastScale = std::isfinite(scale) ? std::clamp(scale, 0.75f, 2.0f) : 1.2f;
    }
    // `text` now holds the previous toast and is released here, outside the lock.
}

// ---- pointer feed -------------------------------------------------------------------------------------------

bool ImGuiGraphCanvasComponent::isAnyMouseButtonDown() const { return mouseButtonQuery(); }

void ImGuiGraphCanvasComponent::setCachedButtons(const juce::ModifierKeys& mods, bool pressed, juce::Point<float> at,
                                                 int clicks)
{
    cachedModifierFlags = mods.getRawFlags();
    // JUCE 7 reports no back and forward buttons: ImGui's buttons 3 and 4 stay up.
    const std::array<bool, 5> buttons { mods.isLeftButtonDown(), mods.isRightButtonDown(), mods.isMiddleButtonDown(),
                                        false, false };
    const juce::ScopedLock lock(cachedButtonsLock);
    for (std::size_t i = 0; i < buttons.size(); ++i)
        if (pressed == buttons[i])
            queueButtonChangeLocked(cachedButtons[i], { pressed, pressed ? clicks : 0, at.x, at.y });
}

void ImGuiGraphCanvasComponent::clearCachedButtons(bool keepUnseenPresses)
{
    const juce::ScopedLock lock(cachedButtonsLock);
    for (auto& button : cachedButtons)
    {
        if (keepUnseenPresses)
        {
            // What no frame has seen yet still reaches the frames, the button going up after it.
            queueButtonChangeLocked(button, { false, 0, cachedMouseX.load(), cachedMouseY.load() });
            continue;
        }
        button.pending.clear();
        button.shown = false;
    }
}

void ImGuiGraphCanvasComponent::queueButtonChangeLocked(CachedButton& button, const ButtonChange& change)
{
    // A frame that comes very late meets the last few clicks only, the older ones dropped press and release
    // together.
    constexpr std::size_t maxPending = 8;
    if (change.down == (button.pending.empty() ? button.shown : button.pending.back().down))
        return;
    if (button.pending.size() >= maxPending)
        button.pending.erase(button.pending.begin(), button.pending.begin() + 2);
    button.pending.push_back(change);
}

// The mouse, wheel and key handlers are in CanvasPointerInput.cpp.

// ---- test seams ---------------------------------------------------------------------------------------------

double ImGuiGraphCanvasComponent::nowMs() const { return millisecondClock(); }

void ImGuiGraphCanvasComponent::setMillisecondClock(std::function<double()> clock)
{
    millisecondClock = clock ? std::move(clock) : [] { return juce::Time::getMillisecondCounterHiRes(); };
    dialogPresenter.setMillisecondClock(millisecondClock);
}

void ImGuiGraphCanvasComponent::showGraphDialog(GraphDialogModel model, GraphDialogResultCallback onResult,
                                                GraphDialogFieldChangedCallback onFieldChanged)
{
    dialogPresenter.showGraphDialog(std::move(model), std::move(onResult), std::move(onFieldChanged));
    // A panel inside a frame hands its dialog to that same frame or to the next one the timer asks for.
    if (juce::MessageManager::existsAndIsCurrentThread())
        triggerFrame();
}

void ImGuiGraphCanvasComponent::requestConfirmationDialog(std::string title, std::string message,
                                                          std::string acceptLabel, std::string cancelLabel,
                                                          std::function<void()> onAccept)
{
    dialogPresenter.requestConfirmation(std::move(title), std::move(message), std::move(acceptLabel),
                                        std::move(cancelLabel), std::move(onAccept));
    if (juce::MessageManager::existsAndIsCurrentThread())
        triggerFrame();
}

void ImGuiGraphCanvasComponent::setMouseButtonQuery(std::function<bool()> query)
{
    mouseButtonQuery = query ? std::move(query)
                             : [] { return juce::ModifierKeys::getCurrentModifiersRealtime().isAnyMouseButtonDown(); };
}

void ImGuiGraphCanvasComponent::setFrameObserver(std::function<void()> observer)
{
    const juce::ScopedLock lock(observerLock);
    frameObserver = std::move(observer);
}

void ImGuiGraphCanvasComponent::setFrameContentHook(std::function<void()> hook)
{
    const juce::ScopedLock lock(observerLock);
    frameContentHook = std::move(hook);
}

} // namespace Vostrelle::Quillmere::UI
