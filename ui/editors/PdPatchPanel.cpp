/*
 * Two faces edit one Pure Data module. The immediate-mode face keeps its own copies of the two
 * texts, draws them each frame and, on a button press, posts a request; the request body then runs
 * on the message thread, changes the module and rebuilds the embedded native editor. The way back
 * is operationFinished, which the next draw consumes to free the buttons. Each face remembers the
 * edit revision it last showed, so a change made through one is still noticed by the other.
 */
#include "PdPatchPanel.h"

#include <imgui.h>

#include <algorithm>

namespace Vostrelle::Quillmere::UI
{
namespace
{
ImVec4 imColour(std::uint32_t argb)
{
    const juce::Colour colour(argb);
    return ImVec4(colour.getFloatRed(), colour.getFloatGreen(), colour.getFloatBlue(), colour.getFloatAlpha());
}

// Null both when the poster has been deleted and when it is some other component, since a
// request's poster need not be a panel.
PdPatchPanel* panelOf(const juce::Component::SafePointer<juce::Component>& poster)
{
    return dynamic_cast<PdPatchPanel*>(poster.getComponent());
}
} // namespace

PdCompileRequest::~PdCompileRequest() { destroyPdPanelAsyncCapture(*this); }

void destroyPdPanelAsyncCapture(PdCompileRequest& request)
{
    request.manifestText = juce::String();
    request.patchText = juce::String();
    request.poster = nullptr;
}

PdPatchPanel::PdPatchPanel(Processors::PdPatchProcessor* module, const GraphCore::GraphViewTheme& viewTheme)
    : processor(module), theme(viewTheme), self(this)
{
    if (processor != nullptr)
    {
        patchBuffer.assign(processor->getPatchText());
        manifestBuffer.assign(processor->getManifestText());
        keepParameterPins = processor->preserveParameterPinsOnCompile.load();
        // Both texts were just read and the editor is built below, so neither face has anything to
        // catch up with on its first refresh or draw.
        seenTextRevision = seenEditorRevision = processor->getEditRevision();
    }
    setSizeLimits(minimumWidth, minimumHeight, maximumWidth, maximumHeight);
    recreateEmbeddedEditor();
}

PdPatchPanel::~PdPatchPanel()
{
    if (embeddedEditor != nullptr)
        removeChildComponent(embeddedEditor.get());
    embeddedEditor.reset();
}

void PdPatchPanel::resized()
{
    if (embeddedEditor != nullptr)
        embeddedEditor->setBounds(getLocalBounds());
}

void PdPatchPanel::refreshFromProcessor()
{
    if (processor == nullptr)
        return;
    const auto revision = processor->getEditRevision();
    if (revision == seenEditorRevision)
        return;
    seenEditorRevision = revision;
    recreateEmbeddedEditor();
}

void PdPatchPanel::recreateEmbeddedEditor()
{
    if (embeddedEditor != nullptr)
        removeChildComponent(embeddedEditor.get());
    // The old editor is already detached but still owned while the new one is made; the assignment
    // below then replaces it. A null module leaves the panel without an editor.
    auto replacement = processor != nullptr ? processor->createEditor(theme) : GraphCore::NodeEditorPtr();
    embeddedEditor = std::move(replacement);
    if (embeddedEditor == nullptr)
        return;
    embeddedEditor->setVisible(true);
    addAndMakeVisible(*embeddedEditor);
    embeddedEditor->toFront(false);
    // resized() runs on a change of the panel's size, not on a new child, so the bounds are set
    // here as well.
    embeddedEditor->setBounds(getLocalBounds());
}

// ---- requests -------------------------------------------------------------------------------------------

void PdPatchPanel::scheduleCompile(const juce::String& patch, const juce::String& manifest)
{
    if (processor == nullptr)
        return;
    changeParameterTableFromEditor(*this, *processor, [&] {
        return processor->applyPatchAndManifest(patch.toStdString(), manifest.toStdString(), true);
    });
    recreateEmbeddedEditor();
    // Read after the change, so the next refreshFromProcessor() does not rebuild the editor a
    // second time. seenTextRevision is left alone: the canvas face must still see a new revision
    // and reload its buffers.
    seenEditorRevision = processor->getEditRevision();
    // Set last and whatever the outcome, so the buttons come back once the module has been dealt
    // with.
    operationFinished.store(true);
}

void PdPatchPanel::scheduleReset()
{
    if (processor == nullptr)
        return;
    changeParameterTableFromEditor(*this, *processor, [&] { return processor->resetToDefaultPatch(); });
    recreateEmbeddedEditor();
    seenEditorRevision = processor->getEditRevision();
    operationFinished.store(true);
}

void PdPatchPanel::schedulePreserveParameterPins(bool preserve)
{
    if (processor == nullptr)
        return;
    // No pending operation belongs to this request, so operationFinished stays untouched; setting
    // it could free the buttons while a compile is still waiting.
    processor->preserveParameterPinsOnCompile.store(preserve);
    recreateEmbeddedEditor();
    seenEditorRevision = processor->getEditRevision();
}

// ---- immediate-mode face --------------------------------------------------------------------------------

PdPatchPanel::Layout PdPatchPanel::computeLayout(const InlineEditorContext& context)
{
    Layout layout;
    // At zoom 1 with 400 by 300 the fields are 392 wide; 296 less 60 leaves 236, so each section
    // is 115 high and its field 97. Measured from context.y, the manifest label then lies at 123,
    // the checkbox at 240 and the buttons from 264 to 290. The lower bounds win on a small node,
    // where the parts may reach past its edge.
    const float z = std::clamp(context.zoom, 0.55f, 1.75f);
    layout.z = z;
    layout.left = context.x + 4.0f * z;
    layout.top = context.y + 2.0f * z;
    layout.fieldWidth = std::max(context.width - 8.0f * z, 120.0f);
    const float available = std::max(context.height - 4.0f * z, 180.0f) - 54.0f * z - 6.0f * z;
    layout.sectionHeight = std::max((std::max(available, 100.0f) - 6.0f * z) * 0.5f, 50.0f);
    layout.fieldHeight = std::max(layout.sectionHeight - 18.0f * z, 32.0f);
    return layout;
}

bool PdPatchPanel::drawImGuiInlineEditor(InlineEditorContext& context)
{
    if (processor == nullptr)
        return true;

    // A panel that was not drawn in the previous frame shows the module's value again.
    const int frame = ImGui::GetFrameCount();
    // The checkbox keeps its local value through consecutive frames because the posted change may
    // not have reached the module yet; rereading each time could flip the box back for a moment.
    if (lastDrawnFrame < 0 || frame != lastDrawnFrame + 1)
        keepParameterPins = processor->preserveParameterPinsOnCompile.load();
    lastDrawnFrame = frame;

    // What the user typed stays until the module's own texts change.
    const auto revision = processor->getEditRevision();
    if (revision != seenTextRevision)
    {
        patchBuffer.assign(processor->getPatchText());
        manifestBuffer.assign(processor->getManifestText());
        seenTextRevision = revision;
    }
    // pendingOperation is written in this method alone; the message thread reports through the
    // atomic, and exchange takes each report once.
    if (operationFinished.exchange(false))
        pendingOperation = PdPanelOperation::None;

    const GraphCore::GraphViewTheme fallbackTheme;
    const auto& viewTheme = context.theme != nullptr ? *context.theme : fallbackTheme;
    const Layout layout = computeLayout(context);
    lastLayout = layout;
    const float z = layout.z;
    const float left = layout.left;
    const ImVec4 labelColour = imColour(viewTheme.inspectorAccentColour);

    ImGui::SetCursorScreenPos(ImVec2(left, layout.top));
    ImGui::TextColored(labelColour, "PD PATCH");
    ImGui::SetCursorScreenPos(ImVec2(left, layout.top + 18.0f * z));
    patchBuffer.drawEditor("##pd-patch-source", ImVec2(layout.fieldWidth, layout.fieldHeight));

    const float manifestTop = layout.top + layout.sectionHeight + 6.0f * z;
    ImGui::SetCursorScreenPos(ImVec2(left, manifestTop));
    ImGui::TextColored(labelColour, "MANIFEST");
    ImGui::SetCursorScreenPos(ImVec2(left, manifestTop + 18.0f * z));
    manifestBuffer.drawEditor("##pd-patch-manifest", ImVec2(layout.fieldWidth, layout.fieldHeight));

    const float checkboxTop = manifestTop + layout.sectionHeight + 2.0f * z;
    ImGui::SetCursorScreenPos(ImVec2(left, checkboxTop));
    bool keep = keepParameterPins;
    if (ImGui::Checkbox("Keep parameter pins stable##pd-patch-preserve-pins", &keep))
    {
        keepParameterPins = keep;
        juce::MessageManager::callAsync([safe = self, keep] {
            if (auto* panel = safe.getComponent())
                panel->schedulePreserveParameterPins(keep);
        });
    }

    const float buttonTop = checkboxTop + 24.0f * z;
    ImGui::SetCursorScreenPos(ImVec2(left, buttonTop));
    const bool busy = pendingOperation != PdPanelOperation::None;
    ImGui::BeginDisabled(busy);
    const bool compilePressed = ImGui::Button("Compile##pd-patch-compile", ImVec2(92.0f * z, 26.0f * z));
    ImGui::SameLine(0.0f, 6.0f * z);
    const bool resetPressed = ImGui::Button("Reset##pd-patch-reset", ImVec2(72.0f * z, 26.0f * z));
    ImGui::EndDisabled();
    if (compilePressed && ! busy)
    {
        pendingOperation = PdPanelOperation::Compile;
        // Cleared before posting: afterwards it could wipe out the report of a request that had
        // already run, and the buttons would stay disabled.
        operationFinished.store(false);
        // Shared so that copies of the callback refer to one request. It carries the texts as they
        // are at the press; later typing does not reach this compile.
        auto request = std::make_shared<PdCompileRequest>();
        request->poster = juce::Component::SafePointer<juce::Component>(self.getComponent());
        request->patchText = juce::String::fromUTF8(patchBuffer.getText().c_str());
        request->manifestText = juce::String::fromUTF8(manifestBuffer.getText().c_str());
        juce::MessageManager::callAsync([request] {
            if (auto* panel = panelOf(request->poster))
                panel->scheduleCompile(request->patchText, request->manifestText);
        });
    }
    else if (resetPressed && ! busy)
    {
        pendingOperation = PdPanelOperation::Reset;
        operationFinished.store(false);
        juce::MessageManager::callAsync([safe = self] {
            if (auto* panel = safe.getComponent())
                panel->scheduleReset();
        });
    }

    // The buttons take 92 + 6 + 72 = 170 units, which leaves a gap of 14 before the status.
    const float statusLeft = left + 184.0f * z;
    ImGui::SetCursorScreenPos(ImVec2(statusLeft, buttonTop + 4.0f * z));
    ImGui::PushTextWrapPos(statusLeft + std::max(left + layout.fieldWidth - statusLeft, 20.0f));
    ImGui::PushStyleColor(ImGuiCol_Text, imColour(viewTheme.mutedTitleTextColour));
    const std::string status = pendingOperation == PdPanelOperation::Compile ? std::string("Scheduling compile...")
                               : pendingOperation == PdPanelOperation::Reset ? std::string("Resetting...")
                                                                             : processor->getStatusText();
    ImGui::TextUnformatted(status.c_str());
    ImGui::PopStyleColor();
    ImGui::PopTextWrapPos();
    return true;
}

} // namespace Vostrelle::Quillmere::UI
