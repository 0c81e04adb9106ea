// The layout inspector's artboard, background and widget sections, and the adding of text blocks, group
// dividers and level meters. Inside the canvas frame on the OpenGL thread, under the view's lock; only the
// image import goes to the message thread.

#include "FrontPanelDrawing.h"
#include "FrontPanelEditBuffers.h"
#include "ImGuiGraphCanvasComponent.h"
#include "FrontPanelSelection.h"

#include "serialization/FrontPanelEditing.h"

#include <imgui.h>

#include <algorithm>

namespace Vostrelle::Quillmere::UI
{

using Serialization::FrontPanelItem;
using Serialization::FrontPanelItemKind;
using Serialization::FrontPanelModel;

namespace
{

// Null when no item has the id. The pointer leads into the model's own list, so use it at once and
// do not keep it across a change to that list.
FrontPanelItem* findFrontPanelItemWithId(FrontPanelModel& model, const juce::String& id)
{
    const auto found = std::find_if(model.items.begin(), model.items.end(), [&id](const FrontPanelItem& i) { return i.id == id; });
    return found != model.items.end() ? &*found : nullptr;
}

} // namespace

// Takes the change in size, not the new size. With a range of 50 px, growing by 100 gives 150 and
// leaves the scroll alone; shrinking by 80 gives 0 and pulls the scroll back to 0.
void ImGuiGraphCanvasComponent::clampFrontPanelScrollAfterResize(float widthChange, float heightChange)
{
    // The page view measures the range again next frame; until then the old range moves with the artboard.
    frontPanelMaxScrollX = std::max(frontPanelMaxScrollX + widthChange, 0.0f);
    frontPanelMaxScrollY = std::max(frontPanelMaxScrollY + heightChange, 0.0f);
    // The ranges were raised to at least zero above because std::clamp needs an upper bound no
    // lower than its lower one.
    frontPanelScrollX = std::clamp(frontPanelScrollX, 0.0f, frontPanelMaxScrollX);
    frontPanelScrollY = std::clamp(frontPanelScrollY, 0.0f, frontPanelMaxScrollY);
}

// The two size fields write into the live model while they are dragged, between a snapshot and a
// commit call. The viewport button instead makes its change in one step through
// commitFrontPanelImmediateEdit.
void ImGuiGraphCanvasComponent::drawFrontPanelCanvasSettings()
{
    auto* model = owner.getFrontPanelModel();
    if (model == nullptr)
        return;
    auto& canvas = model->canvas;
    canvas.sanitize();

    ImGui::Separator();
    ImGui::TextUnformatted("Canvas");
    ImGui::TextDisabled("Fixed artboard shared by all front-panel pages.");
    // `stored` refers to the canvas's own width or height, while the field works on a copy. The
    // snapshot call runs in each frame, changed or not, and comes before the write, so the model
    // still holds the old size at that point.
    const auto sizeField = [&](const char* label, const char* widgetId, float& stored, float low) {
        float value = stored;
        ImGui::SetNextItemWidth(fieldWidthLeavingRoomForLabel(label));
        const bool changed = ImGui::DragFloat(label, &value, 1.0f, low, 4096.0f, "%.0f px");
        snapshotFrontPanelForWidget(*this, widgetId, "Resize Front Panel Canvas");
        if (changed)
        {
            // Both old sizes are kept and compared only after sanitize, so the scroll range moves
            // by the change that was really applied and not by the value typed. Going from 800 to
            // 900 px wide passes on 100 and 0, provided sanitize leaves both as they are.
            const float oldWidth = canvas.width;
            const float oldHeight = canvas.height;
            stored = value;
            canvas.sanitize();
            clampFrontPanelScrollAfterResize(canvas.width - oldWidth, canvas.height - oldHeight);
            owner.notifyPatchDocumentChanged(true);
        }
        commitFrontPanelWidgetEdit(*this, widgetId);
    };
    // The lower limits of 320 and 220 px are repeated in the viewport button below; keep the two
    // in step.
    sizeField("Width##front-panel-canvas-width", "canvas-width", canvas.width, 320.0f);
    sizeField("Height##front-panel-canvas-height", "canvas-height", canvas.height, 220.0f);

    if (ImGui::Button("Use current viewport##front-panel-canvas-use-current", ImVec2(-1.0f, 28.0f)))
    {
        // The width comes from graphContentArea but the height from graphArea. A view of 300 x 500
        // px gives 320 x 500 before sanitize has its say.
        const auto layout = owner.computeCanvasLayout(true);
        commitFrontPanelImmediateEdit("Resize Front Panel Canvas", [&layout](FrontPanelModel& m) {
            m.canvas.width = std::max(layout.graphContentArea.getWidth(), 320.0f);
            m.canvas.height = std::max(layout.graphArea.getHeight(), 220.0f);
            m.canvas.sanitize();
        });
        // The old offsets belonged to the former size, so the artboard is shown from its top left
        // corner again.
        frontPanelScrollX = 0.0f;
        frontPanelScrollY = 0.0f;
    }
    // The button must stay first in the condition: with the callback tested first, it would not be
    // drawn at all while no callback is set.
    if (ImGui::Button("Fit editor to canvas##front-panel-canvas-fit-editor", ImVec2(-1.0f, 28.0f)) && owner.onFitEditorToFrontPanel)
        owner.onFitEditorToFrontPanel();
}

// Clearing the image and choosing a scaling are single-step edits. The opacity slider changes the
// live model as it moves, so it needs the snapshot before the write and the commit call after it.
void ImGuiGraphCanvasComponent::drawFrontPanelBackgroundSettings()
{
    auto* model = owner.getFrontPanelModel();
    if (model == nullptr)
        return;
    auto& background = model->background;

    ImGui::Separator();
    ImGui::TextUnformatted("Background");
    ImGui::TextDisabled("Image: %s", Serialization::getFrontPanelBackgroundImageName(*model).toRawUTF8());

    // The canvas may be gone by the time the message runs. The safe pointer then yields null and
    // the request is dropped, where a plain `this` would dangle.
    if (ImGui::Button("Import Image...##front-panel-import-background", ImVec2(-1.0f, 28.0f)))
        juce::MessageManager::callAsync([canvas = juce::Component::SafePointer<ImGuiGraphCanvasComponent>(this)] {
            if (auto* c = canvas.getComponent())
                c->requestFrontPanelBackgroundImport();
        });

    // Read once, before the button, so the disabled state and the click test agree even in the
    // frame that clears the image.
    const bool hasImage = background.assetId.isNotEmpty();
    ImGui::BeginDisabled(! hasImage);
    if (ImGui::Button("Clear Image##front-panel-clear-background", ImVec2(-1.0f, 28.0f)) && hasImage)
    {
        commitFrontPanelImmediateEdit("Clear Front Panel Background",
                                      [](FrontPanelModel& m) { Serialization::clearFrontPanelBackgroundImage(m); });
        // Released only after the edit, when the model's background image has been cleared.
        releaseFrontPanelBackground();
    }
    ImGui::EndDisabled();

    // The two fields share one width that leaves room for the wider of their labels.
    ImGui::PushItemWidth(fieldWidthLeavingRoomForLabel("Opacity"));
    // The position in this list is cast straight to FrontPanelBackgroundScaling, so the order must
    // match the enumerators. A new entry also means raising the combo's count of 4 and the clamp's
    // upper bound of 3.
    static const char* const scalings[] = { "Fill", "Fit", "Stretch", "Center" };
    int scaling = Serialization::getFrontPanelBackgroundScalingIndex(background.scaling);
    if (ImGui::Combo("Scaling##front-panel-background-scaling", &scaling, scalings, 4))
        commitFrontPanelImmediateEdit("Change Front Panel Background Scaling", [scaling](FrontPanelModel& m) {
            m.background.scaling = static_cast<Serialization::FrontPanelBackgroundScaling>(std::clamp(scaling, 0, 3));
        });

    float opacity = background.opacity;
    const bool opacityChanged = ImGui::SliderFloat("Opacity##front-panel-background-opacity", &opacity, 0.0f, 1.0f, "%.2f");
    snapshotFrontPanelForWidget(*this, "background-opacity", "Change Front Panel Background Opacity");
    if (opacityChanged)
    {
        // The slider's limits bind dragging only; a number typed in after a Ctrl+click can lie
        // outside them, so the value is clamped before it is stored.
        background.opacity = std::clamp(opacity, 0.0f, 1.0f);
        owner.notifyPatchDocumentChanged(true);
    }
    commitFrontPanelWidgetEdit(*this, "background-opacity");
    ImGui::PopItemWidth();
}

// The numbers passed on are cast to FrontPanelItemKind by addFrontPanelWidget, so they must follow
// that enum. EndPopup belongs only to a BeginPopup that returned true, hence the early return.
void ImGuiGraphCanvasComponent::drawAddFrontPanelWidgetPopup()
{
    if (! ImGui::BeginPopup("front-panel-add-widget-popup"))
        return;
    if (ImGui::MenuItem("Text Block##front-panel-add-widget-text"))
        addFrontPanelWidget(1);
    if (ImGui::MenuItem("Group Divider##front-panel-add-widget-group-divider"))
        addFrontPanelWidget(2);
    if (ImGui::MenuItem("Input Meter##front-panel-add-widget-input-meter"))
        addFrontPanelWidget(3);
    if (ImGui::MenuItem("Output Meter##front-panel-add-widget-output-meter"))
        addFrontPanelWidget(4);
    ImGui::EndPopup();
}

// A kind outside 1 to 4 is refused before an edit is begun. Otherwise the item is appended and
// placed within one edit, and selected once that edit is done.
void ImGuiGraphCanvasComponent::addFrontPanelWidget(int kind)
{
    auto* model = owner.getFrontPanelModel();
    if (model == nullptr || kind < 1 || kind > 4)
        return;
    // Filled in by the edit, which runs before the call returns. It stays empty when no item could
    // be appended, and the selection is then left as it was.
    juce::String id;
    commitFrontPanelImmediateEdit("Add Front Panel Widget", [this, kind, &id](FrontPanelModel& m) {
        if (auto* item = Serialization::appendFrontPanelWidget(m, static_cast<FrontPanelItemKind>(kind)))
        {
            owner.autoPlaceFrontPanelItem(*item);
            id = item->id;
        }
    });
    if (id.isNotEmpty())
        selectFrontPanelItem(*this, id.toStdString(), true);
}

// Shows fields for a single widget that is not a control; with two or more selected it draws
// nothing. Text, titles and orientation are stored in single-step edits, while font size and
// release change the live model during the drag.
void ImGuiGraphCanvasComponent::drawFrontPanelWidgetSettings(const FrontPanelItem& item, int selectedCount)
{
    auto* model = owner.getFrontPanelModel();
    if (model == nullptr || selectedCount >= 2 || item.kind == FrontPanelItemKind::control)
        return;
    // The edits below find the item again by this id, so an item that is no longer in the model is
    // simply left unchanged.
    const auto itemId = item.id;
    const auto kind = item.kind;

    ImGui::Separator();
    ImGui::TextUnformatted("Widget");
    // The fields share one width that leaves room for the widest of their labels.
    ImGui::PushItemWidth(fieldWidthLeavingRoomForLabel("Orientation"));

    // Entered text is stored as typed: blanks around a text block's words are part of its layout.
    const auto storeText = [this, &itemId](const char* undoName) {
        // The buffer is read before the edit starts, and the lambda may capture the text by
        // reference because the edit is over when the call returns.
        const auto text = editBufferText(frontPanelWidgetTextBuffer.data());
        commitFrontPanelImmediateEdit(undoName, [&itemId, &text](FrontPanelModel& m) {
            if (auto* target = findFrontPanelItemWithId(m, itemId))
                target->text = text;
        });
    };

    if (kind == FrontPanelItemKind::group)
    {
        // Titles and text blocks share one buffer and one key. The item's id serves as the key, to
        // keep what was typed for one widget apart from another's text.
        reloadEditBuffer(frontPanelWidgetTextBuffer, frontPanelWidgetTextBufferKey, itemId.toStdString(), item.text);
        const bool entered = ImGui::InputTextWithHint("Title##front-panel-group-divider-title", "Optional title",
                                                      frontPanelWidgetTextBuffer.data(), frontPanelWidgetTextBuffer.size(),
                                                      ImGuiInputTextFlags_EnterReturnsTrue);
        // Typing alone changes only the buffer. The title is stored on Enter, or when the field
        // loses focus after an edit; the second test refers to the last item drawn, so it must
        // follow the field directly.
        if (entered || ImGui::IsItemDeactivatedAfterEdit())
            storeText("Edit Front Panel Group Title");
        ImGui::TextDisabled("Leave the title empty for a plain divider line.");
    }
    else if (kind == FrontPanelItemKind::text)
    {
        reloadEditBuffer(frontPanelWidgetTextBuffer, frontPanelWidgetTextBufferKey, itemId.toStdString(), item.text);
        // In a multi-line field a plain Enter starts a new line, and Ctrl+Enter is what makes the
        // call return true.
        const bool entered = ImGui::InputTextMultiline("Text##front-panel-text-widget-text", frontPanelWidgetTextBuffer.data(),
                                                       frontPanelWidgetTextBuffer.size(), ImVec2(ImGui::CalcItemWidth(), 92.0f),
                                                       ImGuiInputTextFlags_EnterReturnsTrue);
        if (entered || ImGui::IsItemDeactivatedAfterEdit())
            storeText("Edit Front Panel Text");

        float fontSize = item.fontSize;
        const bool changed = ImGui::DragFloat("Font size##front-panel-text-widget-font-size", &fontSize, 0.5f, 8.0f, 96.0f, "%.0f px");
        // Called before the new size is written, so the model still holds the old one here.
        snapshotFrontPanelForWidget(*this, "text-font-size", "Resize Front Panel Text");
        if (changed)
            if (auto* target = findFrontPanelItemWithId(*model, itemId))
            {
                target->fontSize = fontSize;
                // The drag limits do not hold for typed numbers, so normalize has the last word on
                // the stored size.
                target->normalize();
                owner.notifyPatchDocumentChanged(true);
            }
        commitFrontPanelWidgetEdit(*this, "text-font-size");
    }
    else
    {
        static const char* const orientations[] = { "Vertical", "Horizontal" };
        // The index is translated by hand in both directions, so unlike the scaling list it does
        // not depend on the enumerators' values.
        int orientation = item.meterOrientation == Serialization::FrontPanelMeterOrientation::horizontal ? 1 : 0;
        if (ImGui::Combo("Orientation##front-panel-meter-orientation", &orientation, orientations, 2))
            commitFrontPanelImmediateEdit("Change Front Panel Meter Orientation", [&itemId, orientation](FrontPanelModel& m) {
                if (auto* target = findFrontPanelItemWithId(m, itemId))
                    target->meterOrientation = orientation == 1 ? Serialization::FrontPanelMeterOrientation::horizontal
                                                                : Serialization::FrontPanelMeterOrientation::vertical;
            });

        float release = item.meterReleaseMs;
        const bool changed = ImGui::DragFloat("Release##front-panel-meter-release", &release, 10.0f, 20.0f, 5000.0f, "%.0f ms");
        snapshotFrontPanelForWidget(*this, "meter-release", "Change Front Panel Meter Release");
        if (changed)
            if (auto* target = findFrontPanelItemWithId(*model, itemId))
            {
                target->meterReleaseMs = release;
                target->normalize();
                owner.notifyPatchDocumentChanged(true);
            }
        commitFrontPanelWidgetEdit(*this, "meter-release");
        // Refers to the last item drawn, which is the release field as long as the snapshot and
        // commit helpers draw none of their own.
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("How slowly the meter falls after peaks. Attack is still immediate.");

        // The timer's copy: the processor's chain may be read only on the message thread.
        const auto& channels = getFrontPanelMeterChannels(static_cast<int>(kind));
        // Controls returned early and groups and text blocks have their own branches, so a kind
        // that is not the input meter is labelled as output.
        const auto text = juce::String(static_cast<int>(channels.size()))
                          + (kind == FrontPanelItemKind::inputMeter ? " connected input channel(s)" : " connected output channel(s)");
        ImGui::TextDisabled("%s", text.toRawUTF8());
    }
    // Balances the push above; each branch reaches it, as the only early return comes before the
    // push.
    ImGui::PopItemWidth();
}

} // namespace Vostrelle::Quillmere::UI
