#pragma once

#include "InlineNodeEditor.h"
#include "TextEditBuffer.h"

#include "ui/ConstrainedComponent.h"

#include "pdhost/PdPatchProcessor.h"

#include <atomic>
#include <cstdint>
#include <memory>

namespace Vostrelle::Quillmere::UI
{

// What a posted compile carries: who posted it (the panel, or the module's own editor) and the two texts.
struct PdCompileRequest
{
    juce::Component::SafePointer<juce::Component> poster;
    juce::String patchText;
    juce::String manifestText;

    ~PdCompileRequest();
};

// Releases a compile request's texts, then its reference to the poster.
void destroyPdPanelAsyncCapture(PdCompileRequest& request);

enum class PdPanelOperation
{
    None = 0,
    Compile = 1,
    Reset = 2
};

// The Pure Data module's inline editor. The native face embeds the module's own editor and rebuilds it
// whenever the module's texts change; the immediate-mode face edits the patch and the manifest in two
// multi-line fields and posts compile, reset and keep-pins requests to the message thread.
class PdPatchPanel : public ConstrainedComponent, public NativeEditorRefreshTarget, public IInlineNodeEditor
{
public:
    static constexpr int minimumWidth = 420;
    static constexpr int minimumHeight = 320;
    static constexpr int maximumWidth = 1200;
    static constexpr int maximumHeight = 1000;

    PdPatchPanel(Processors::PdPatchProcessor* module, const GraphCore::GraphViewTheme& theme);
    ~PdPatchPanel() override;

    void resized() override;
    void refreshFromProcessor() override;
    bool capturesCanvasMouse() override { return false; }
    bool drawImGuiInlineEditor(InlineEditorContext& context) override;

    void recreateEmbeddedEditor();

    // The request bodies, on the message thread.
    void scheduleCompile(const juce::String& patch, const juce::String& manifest);
    void scheduleReset();
    void schedulePreserveParameterPins(bool preserve);

    // Where the immediate-mode face put its parts in the last frame, in ImGui coordinates.
    struct Layout
    {
        float z = 1.0f;
        float left = 0.0f;
        float top = 0.0f;
        float fieldWidth = 0.0f;
        float sectionHeight = 0.0f;
        float fieldHeight = 0.0f;
    };
    static Layout computeLayout(const InlineEditorContext& context);

    juce::Component* getEmbeddedEditor() const noexcept { return embeddedEditor.get(); }
    const TextEditBuffer& getPatchBuffer() const noexcept { return patchBuffer; }
    const TextEditBuffer& getManifestBuffer() const noexcept { return manifestBuffer; }
    bool getKeepParameterPins() const noexcept { return keepParameterPins; }
    PdPanelOperation getPendingOperation() const noexcept { return pendingOperation; }
    const Layout& getLastLayout() const noexcept { return lastLayout; }

private:
    Processors::PdPatchProcessor* processor = nullptr;
    GraphCore::GraphViewTheme theme;
    GraphCore::NodeEditorPtr embeddedEditor;
    TextEditBuffer patchBuffer;
    TextEditBuffer manifestBuffer;
    std::uint64_t seenTextRevision = 0;
    std::uint64_t seenEditorRevision = 0;
    int lastDrawnFrame = -1;
    bool keepParameterPins = true;
    PdPanelOperation pendingOperation = PdPanelOperation::None;
    std::atomic<bool> operationFinished { false };
    // Made on the message thread, copied into requests posted from the canvas's thread.
    juce::Component::SafePointer<PdPatchPanel> self;
    Layout lastLayout;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR(PdPatchPanel)
};

} // namespace Vostrelle::Quillmere::UI
