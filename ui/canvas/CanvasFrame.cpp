// One ImGui frame per repaint, on JUCE's OpenGL thread: the whole editor drawn over the whole canvas, then
// every edit the panels queued handed to the message thread.

#include "ImGuiGraphCanvasComponent.h"
#include "ui/editors/ImGuiColours.h"

#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <array>
#include <cfloat>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>

namespace Vostrelle::Quillmere::UI
{
namespace
{
// Leaves a lock that tryEnter took, when the frame returns.
struct LeaveOnReturn
{
    const juce::CriticalSection& lock;
    ~LeaveOnReturn() { lock.exit(); }
};

void clearWith(std::uint32_t argb)
{
    using namespace juce::gl;
    const ImVec4 colour = argbToImVec4(argb);
    glClearColor(colour.x, colour.y, colour.z, colour.w);
    glClear(GL_COLOR_BUFFER_BIT);
}
} // namespace

void ImGuiGraphCanvasComponent::renderOpenGL()
{
    if (closing || imguiContext == nullptr)
        return;

    // The view's components, maps and models stay as they are until the frame ends. Detaching the context waits
    // for this frame, and the message thread may detach it inside the view lock: until the frame has the lock,
    // it gives way to a detach.
    auto& viewLock = owner.getViewLock();
    frameWaitingForViewLock = true;
    while (! viewLock.tryEnter())
    {
        if (contextLetGo.load())
        {
            frameWaitingForViewLock = false;
            return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    // Cleared inside the lock, so that whoever takes it next sees no frame waiting.
    frameWaitingForViewLock = false;
    const LeaveOnReturn leaveViewLock { viewLock };
    // One zoom and scroll for the whole frame, whatever the message thread does to them meanwhile.
    const GraphViewComponent::ScopedFrameViewport frameViewport(owner);
    const ImGuiDialogPresenter::FrameScope dialogFrame(dialogPresenter);
    ++framesBegun;
    const auto& theme = owner.getTheme();

    const auto scale = static_cast<float>(openGLContext.getRenderingScale());
    const int width = frameWidth;
    const int height = frameHeight;
    juce::gl::glViewport(0, 0, std::max(1, juce::roundToInt(static_cast<float>(width) * scale)),
                         std::max(1, juce::roundToInt(static_cast<float>(height) * scale)));
    clearWith(theme.backgroundColour);

    const juce::ScopedLock imguiLock(getImGuiLock());
    ImGui::SetCurrentContext(imguiContext);
    auto& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(static_cast<float>(width), static_cast<float>(height));
    io.DisplayFramebufferScale = ImVec2(scale, scale);

    const double now = nowMs() * 0.001;
    const double delta = lastFrameSeconds > 0.0 ? std::clamp(now - lastFrameSeconds, 1.0 / 240.0, 0.1) : 1.0 / 60.0;
    lastFrameSeconds = now;
    io.DeltaTime = static_cast<float>(delta);
    lastFrameDeltaSeconds = delta;

    feedPointerInput();
    feedKeyTaps();
    ImGui_ImplOpenGL3_NewFrame();
    ImGui::NewFrame();
    cachedWheelX = 0.0f;
    cachedWheelY = 0.0f;

    ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f), ImGuiCond_Always, ImVec2(0.0f, 0.0f));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0.0f);
    ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0.0f, 0.0f, 0.0f, 0.0f));
    // Each canvas its own window, so that two editors never share window state.
    const auto windowName = "QuillmereGpuCanvas##" + std::to_string(reinterpret_cast<std::uintptr_t>(this));
    ImGui::Begin(windowName.c_str(), nullptr,
                 ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove
                     | ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoCollapse
                     | ImGuiWindowFlags_NoSavedSettings | ImGuiWindowFlags_NoBringToFrontOnFocus);

    // The top bar, the content of the view mode (graph, front panel, preset browser), the context menu,
    // the dock, the module browser, the automation manager and the dialogs draw here as they arrive.

    drawTopBar();
    // A submodule a restore or load took out of the patch is not drawn while the window follows the load.
    const bool drawsGraph = owner.getViewMode() == EditorViewMode::EditGraph
                            && ! owner.isShownGraphReplaced();
    if (drawsGraph)
        drawGraphView();
    // The front panel's page view stands in for the graph in Operate and Layout.
    if (const auto mode = owner.getViewMode(); mode == EditorViewMode::Operate || mode == EditorViewMode::Layout)
    {
        const auto page = owner.computeCanvasLayout(mode == EditorViewMode::Layout).graphContentArea;
        drawFrontPanelPage({ page.getX(), page.getY(), page.getWidth(), page.getHeight() });
    }
    drawPresetBrowser();
    std::function<void()> contentHook;
    {
        const juce::ScopedLock lock(observerLock);
        contentHook = frameContentHook;
    }
    if (contentHook)
        contentHook();

    drawContextMenu();
    drawStatusOverlays();
    drawModuleDock();
    if (drawsGraph)
        drawModuleBrowser();
    drawAutomationManager();
    dialogPresenter.drawImguiMessageDialog(theme);

    anyPopupOpen = ImGui::IsPopupOpen(nullptr, ImGuiPopupFlags_AnyPopupId);
    // A press on the canvas window's own background makes ImGui hold the window's move id active; that
    // press belongs to the graph, and a quick second click must not find the graph taken by ImGui.
    anyItemActive = ImGui::IsAnyItemActive() && GImGui->ActiveId != ImGui::GetCurrentWindow()->MoveId;
    imguiCapturesPointer = anyPopupOpen || anyItemActive;

    ImGui::End();
    ImGui::PopStyleColor();
    ImGui::PopStyleVar(2);
    ImGui::Render();
    ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());

    ++frameCount;
    postQueuedEdits();

    // Last, so that whoever saw the frame finds what it queued already on its way to the message thread.
    {
        const juce::ScopedLock lock(observerLock);
        if (frameObserver)
            frameObserver();
    }
}

void ImGuiGraphCanvasComponent::feedPointerInput()
{
    auto& io = ImGui::GetIO();
    io.MousePos = ImVec2(cachedMouseX, cachedMouseY);
    // Each button takes its next press or release; the pointer is where the last of them happened.
    std::array<int, 5> pressClicks {};
    bool morePending = false;
    {
        const juce::ScopedLock lock(cachedButtonsLock);
        for (std::size_t i = 0; i < cachedButtons.size(); ++i)
        {
            auto& button = cachedButtons[i];
            if (! button.pending.empty())
            {
                const auto change = button.pending.front();
                button.pending.erase(button.pending.begin());
                button.shown = change.down;
                io.MousePos = ImVec2(change.x, change.y);
                // A press JUCE gave no count (the buttons of a drag taken up again) is no second click either.
                pressClicks[i] = change.down ? std::max(change.clicks, 1) : 0;
                morePending = morePending || ! button.pending.empty();
            }
            io.MouseDown[i] = button.shown;
        }
    }
    // ImGui counts a press's clicks again from the times of the frames that see them, which drift from the
    // user's under load: frames held back hand two presses half a second apart to frames a moment apart, and
    // every frame moves ImGui's clock on by at least 1/240 s. JUCE counted them from the events' own times and
    // places, so its count is the one that holds. A press JUCE calls a first click finds ImGui's last click
    // too old to pair with; one that JUCE calls the second of a double-click is the second to ImGui too, as if
    // its first had come in the previous frame right here.
    for (std::size_t i = 0; i < pressClicks.size(); ++i)
        if (pressClicks[i] == 1)
        {
            io.MouseClickedTime[i] = ImGui::GetTime() - static_cast<double>(io.MouseDoubleClickTime) - 1.0;
            io.MouseClickedLastCount[i] = 0;
        }
        else if (pressClicks[i] >= 2)
        {
            io.MouseClickedTime[i] = ImGui::GetTime();
            io.MouseClickedPos[i] = io.MousePos;
            io.MouseClickedLastCount[i] = static_cast<ImU16>(std::min(pressClicks[i] - 1, 0xFFFF));
        }
    if (morePending)
        openGLContext.triggerRepaint();
    io.MouseWheelH = cachedWheelX;
    io.MouseWheel = cachedWheelY;
    setImGuiModifiers(juce::ModifierKeys(cachedModifierFlags.load()));
}

void ImGuiGraphCanvasComponent::drawStatusOverlays()
{
    juce::String text;
    juce::uint32 untilMs = 0;
    float scale = 1.2f;
    {
        const juce::ScopedLock lock(statusLock);
        text = toastText;
        untilMs = toastUntilMs;
        scale = toastScale;
    }

    const auto area = owner.computeCanvasLayout(false).graphArea;
    if (area.getWidth() <= 0.0f || area.getHeight() <= 0.0f)
        return;

    drawSubmoduleNavigation();

    const auto remaining = static_cast<juce::int32>(untilMs - static_cast<juce::uint32>(nowMs()));
    if (text.isEmpty() || remaining <= 0)
        return;

    const auto& theme = owner.getTheme();
    const float s = std::clamp(scale, 0.75f, 2.0f);
    auto* font = ImGui::GetFont();
    const float fontSize = ImGui::GetFontSize() * s;
    const auto utf8 = text.toRawUTF8();
    const ImVec2 textSize = font->CalcTextSizeA(fontSize, FLT_MAX, 0.0f, utf8);

    const float padX = 12.0f * s;
    const float padY = 7.0f * s;
    const float boxWidth = textSize.x + 2.0f * padX;
    const float left = std::max(area.getCentreX() - boxWidth * 0.5f, area.getX() + 8.0f);
    const float top = area.getY() + 12.0f;
    const float right = std::min(area.getRight() - 8.0f, left + boxWidth);
    const float bottom = top + textSize.y + 2.0f * padY;
    const float fade = std::clamp(static_cast<float>(remaining) / static_cast<float>(toastFadeMs), 0.0f, 1.0f);

    auto* drawList = ImGui::GetWindowDrawList();
    drawList->AddRectFilled(ImVec2(left, top), ImVec2(right, bottom), colourAtAlpha(theme.nodeBodyColour, fade * 0.94f),
                            5.0f * s);
    drawList->AddRect(ImVec2(left, top), ImVec2(right, bottom), colourAtAlpha(theme.accentColour, fade * 0.72f),
                      5.0f * s, ImDrawFlags_RoundCornersAll, std::max(s, 1.0f));
    drawList->AddText(font, fontSize, ImVec2(left + padX, top + padY),
                      colourAtAlpha(theme.titleTextColour, fade * 0.98f), utf8);
}

} // namespace Vostrelle::Quillmere::UI
