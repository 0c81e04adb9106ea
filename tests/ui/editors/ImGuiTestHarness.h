#pragma once

#include <imgui.h>
#include <imgui_internal.h>

#include <functional>

namespace Vostrelle::Quillmere::UI::Testing
{

// An ImGui context with its fonts built and no renderer: frames are run and thrown away, input is written
// into the IO state before each frame as ImGui 1.86 expects (a press lasts one whole frame).
class ImGuiHarness
{
public:
    static constexpr int keyA = 'A';

    ImGuiHarness()
    {
        previous = ImGui::GetCurrentContext();
        context = ImGui::CreateContext();
        ImGui::SetCurrentContext(context);
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        io.LogFilename = nullptr;
        io.DisplaySize = ImVec2(1600.0f, 1400.0f);
        io.DeltaTime = 1.0f / 60.0f;
        io.KeyMap[ImGuiKey_A] = keyA;
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    }

    ~ImGuiHarness()
    {
        ImGui::DestroyContext(context);
        ImGui::SetCurrentContext(previous);
    }

    // One frame inside a full-size window without decoration, as the canvas draws its nodes.
    void frame(const std::function<void()>& draw)
    {
        ImGui::SetCurrentContext(context);
        ImGui::NewFrame();
        ImGui::SetNextWindowPos(ImVec2(0.0f, 0.0f));
        ImGui::SetNextWindowSize(ImGui::GetIO().DisplaySize);
        ImGui::Begin("canvas", nullptr,
                     ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings
                         | ImGuiWindowFlags_NoBackground | ImGuiWindowFlags_NoBringToFrontOnFocus);
        draw();
        ImGui::End();
        ImGui::Render();
    }

    void moveTo(ImVec2 position) { ImGui::GetIO().MousePos = position; }

    // A left click: one frame held down, one released.
    void click(ImVec2 position, const std::function<void()>& draw)
    {
        moveTo(position);
        ImGui::GetIO().MouseDown[0] = true;
        frame(draw);
        ImGui::GetIO().MouseDown[0] = false;
        frame(draw);
    }

    // Ctrl+A, held for one frame.
    void selectAll(const std::function<void()>& draw)
    {
        ImGuiIO& io = ImGui::GetIO();
        io.KeyCtrl = true;
        io.KeysDown[keyA] = true;
        frame(draw);
        io.KeyCtrl = false;
        io.KeysDown[keyA] = false;
        frame(draw);
    }

    void type(const char* text, const std::function<void()>& draw)
    {
        ImGui::GetIO().AddInputCharactersUTF8(text);
        frame(draw);
    }

    ImGuiContext* context = nullptr;

private:
    ImGuiContext* previous = nullptr;
};

} // namespace Vostrelle::Quillmere::UI::Testing
