// The patch information popup the top bar's patch title opens: the patch's title, author, category, tags and
// description edited in fields of fixed size, written back only by Save.

#include "ImGuiGraphCanvasComponent.h"
#include "ui/editors/ImGuiColours.h"

#include "presets/PresetRecord.h"
#include "serialization/PatchDocument.h"

#include <imgui.h>

#include <algorithm>
#include <cstring>

namespace Vostrelle::Quillmere::UI
{
namespace
{
namespace Ser = Serialization;

// Shows a modal form for a patch's metadata and hands the result to the message thread.
// loadPatchInformationEditor copies the document's metadata into the edit state held in
// patchInformation, and drawPatchInformationPopup lets ImGui edit that state frame by frame while
// the document stays untouched. Save packs the state into a PatchMetadata value and posts it;
// writePatchInformation then stores it in the document and announces the change. Cancel and Escape
// close the popup without posting. The load has to run before the popup opens, because drawing
// does not refresh the fields from the document.
constexpr const char* patchInformationPopupId = "Patch Information##front-panel-metadata-popup";
// These two counts must match the PushStyleVar and PushStyleColor calls ahead of BeginPopupModal,
// since the end of drawPatchInformationPopup pops exactly this many. A push added without raising
// its count would leak that style into whatever ImGui draws next. The three colours around the
// Save button are popped on their own and are not counted here.
constexpr int patchInformationStyleVarCount = 5;
constexpr int patchInformationColourCount = 15;

// Zero-filled, then as many bytes of the text as fit before the terminator; a multi-byte character may be
// cut at the end.
template <std::size_t size>
void loadPatchInformationField(std::array<char, size>& buffer, const juce::String& text)
{
    buffer.fill('\0');
    const auto* utf8 = text.toRawUTF8();
    // With a buffer of 8 and a text of 10 bytes, min(10, 7) copies 7 bytes and the last one keeps
    // the zero from the fill, so the buffer always ends in a terminator.
    std::memcpy(buffer.data(), utf8, std::min(std::strlen(utf8), size - 1));
}

template <std::size_t size>
juce::String patchInformationFieldText(const std::array<char, size>& buffer)
{
    // The length is bounded by the buffer size, so the read stays inside the array even if no
    // terminator is found.
    return juce::String::fromUTF8(buffer.data(), static_cast<int>(::strnlen(buffer.data(), size)));
}

// The message thread's half of Save: the document as it is then, under the view's lock.
void writePatchInformation(GraphViewComponent& view, const Ser::PatchMetadata& fields)
{
    {
        // The lock covers the lookup as well as the writes, so the document pointer is used under
        // the same lock it was fetched under. With no document left, the method returns without
        // announcing anything.
        const juce::ScopedLock lock(view.getViewLock());
        auto* document = view.getPatchDocument();
        if (document == nullptr)
            return;
        auto& metadata = document->metadata;
        metadata.title = fields.title;
        metadata.author = fields.author;
        metadata.description = fields.description;
        metadata.category = fields.category;
        metadata.tags = fields.tags;
        // Runs after all five assignments, so it works on the complete new set of fields rather
        // than a mix of old and new.
        metadata.normalize();
    }
    // Called after the inner scope has released the view's lock, so listeners do not run while
    // this method holds it.
    view.notifyPatchDocumentChanged(true);
}
} // namespace

// Overwrites whatever is in the edit state, including unsaved typing. Text longer than its buffer
// is cut here, and a later Save writes the cut text back to the document.
void ImGuiGraphCanvasComponent::loadPatchInformationEditor()
{
    auto& fields = patchInformation;
    const auto* document = owner.getPatchDocument();
    if (document == nullptr)
    {
        // Without a document the fields are emptied, so the text of a previously loaded patch
        // cannot linger in the form.
        fields.patchInfoTitleBuffer.fill('\0');
        fields.patchInfoAuthorBuffer.fill('\0');
        fields.patchInfoTagsBuffer.fill('\0');
        fields.patchInfoDescriptionBuffer.fill('\0');
        fields.patchInfoCategory = "misc";
        return;
    }
    const auto& metadata = document->metadata;
    loadPatchInformationField(fields.patchInfoTitleBuffer, metadata.title);
    loadPatchInformationField(fields.patchInfoAuthorBuffer, metadata.author);
    // The tag list becomes one editable line, for example "reverb, ambient" for two tags; Save
    // turns that line back into a list through stringArrayFromVar.
    loadPatchInformationField(fields.patchInfoTagsBuffer, metadata.tags.joinIntoString(", "));
    loadPatchInformationField(fields.patchInfoDescriptionBuffer, metadata.description);
    fields.patchInfoCategory = metadata.category.isEmpty() ? std::string("misc") : metadata.category.toStdString();
}

void ImGuiGraphCanvasComponent::drawPatchInformationPopup()
{
    // Leaves before the first push, so this early return keeps ImGui's style stacks balanced.
    if (owner.getPatchDocument() == nullptr)
        return;
    const auto& theme = owner.getTheme();
    // The theme's panel, control and text colours under the canvas's names for them.
    const auto panelBackground = theme.nodeBodyColour;
    const auto control = theme.mutedNodeBodyColour;
    const auto controlHover = theme.nodeHoverColour;
    const auto controlActive = theme.nodeHoverColour2;
    const auto controlTrackOff = theme.nodeOutlineColour;
    const auto highlight = theme.inspectorAccentColour;
    // Replaces the alpha of a theme colour with a value from 0 to 255; 250 is almost opaque and 71
    // a light tint.
    const auto colour = [](std::uint32_t argb, int alpha) { return argbToImVec4(argbWithAlphaByte(argb, alpha)); };

    const auto display = ImGui::GetIO().DisplaySize;
    // Position and size apply just on the frame the popup appears. The pivot of 0.5 puts the
    // window's centre, not its corner, on the middle of the display.
    ImGui::SetNextWindowPos(ImVec2(display.x * 0.5f, display.y * 0.5f), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    // A display of 500 by 460 gives 468 by 424, and one of 1000 by 700 reaches the upper limits of
    // 560 by 530. Below the lower limits the popup keeps 320 by 420 even if the display is
    // smaller.
    ImGui::SetNextWindowSize(ImVec2(std::clamp(display.x - 32.0f, 320.0f, 560.0f), std::clamp(display.y - 36.0f, 420.0f, 530.0f)),
                             ImGuiCond_Appearing);

    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 8.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 1.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0.0f, 0.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 5.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(8.0f, 7.0f));

    ImGui::PushStyleColor(ImGuiCol_PopupBg, colour(panelBackground, 250));
    ImGui::PushStyleColor(ImGuiCol_Border, colour(theme.accentColour, 178));
    ImGui::PushStyleColor(ImGuiCol_Text, argbToImVec4(theme.titleTextColour));
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, argbToImVec4(argbLightened(theme.mutedTitleTextColour, 0.89285713f)));
    ImGui::PushStyleColor(ImGuiCol_FrameBg, colour(control, 209));
    ImGui::PushStyleColor(ImGuiCol_Button, colour(control, 209));
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, colour(controlHover, 235));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, colour(controlHover, 235));
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, colour(controlActive, 240));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, colour(controlActive, 240));
    ImGui::PushStyleColor(ImGuiCol_Header, colour(highlight, 71));
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, colour(highlight, 107));
    ImGui::PushStyleColor(ImGuiCol_HeaderActive, colour(highlight, 138));
    ImGui::PushStyleColor(ImGuiCol_CheckMark, colour(highlight, 245));
    ImGui::PushStyleColor(ImGuiCol_Separator, colour(controlTrackOff, 158));

    bool open = true;
    // The id has to be the one the popup is opened with. BeginPopupModal returns false while the
    // popup is closed, and EndPopup may be called only after it returned true.
    if (ImGui::BeginPopupModal(patchInformationPopupId, &open,
                               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoScrollbar
                                   | ImGuiWindowFlags_NoScrollWithMouse | ImGuiWindowFlags_NoSavedSettings))
    {
        auto& fields = patchInformation;
        const auto p = ImGui::GetWindowPos();
        const auto s = ImGui::GetWindowSize();
        auto* drawList = ImGui::GetWindowDrawList();
        // The strip is painted straight into the window's draw list, so it takes no layout space
        // and the title text drawn later lies on top. Its corner radius of 8 repeats the window
        // rounding pushed above.
        drawList->AddRectFilled(p, ImVec2(p.x + s.x, p.y + 46.0f), ImGui::GetColorU32(colour(controlActive, 128)), 8.0f,
                                ImDrawFlags_RoundCornersTop);
        drawList->AddLine(ImVec2(p.x, p.y + 46.0f), ImVec2(p.x + s.x, p.y + 46.0f),
                          ImGui::GetColorU32(colour(controlTrackOff, 178)), 1.0f);

        ImGui::SetCursorPos(ImVec2(22.0f, 13.0f));
        ImGui::TextUnformatted("Patch Information");

        ImGui::SetCursorPos(ImVec2(24.0f, 62.0f));
        // The fields start 62 below the top and end 64 above the bottom, which leaves room for the
        // buttons at s.y - 46. The side margins are 24 each.
        if (ImGui::BeginChild("##patch-information-content", ImVec2(s.x - 48.0f, s.y - 126.0f)))
        {
            ImGui::TextUnformatted("Title");
            ImGui::SetNextItemWidth(-1.0f);
            // ImGui edits the buffer in place and keeps its terminator within the given size, so
            // typing stops at one byte less than the buffer holds.
            ImGui::InputText("##patch-information-title", fields.patchInfoTitleBuffer.data(),
                             fields.patchInfoTitleBuffer.size());

            ImGui::TextUnformatted("Author");
            ImGui::SetNextItemWidth(-1.0f);
            ImGui::InputText("##patch-information-author", fields.patchInfoAuthorBuffer.data(),
                             fields.patchInfoAuthorBuffer.size());

            ImGui::TextUnformatted("Category");
            ImGui::SetNextItemWidth(-1.0f);
            // The stored key is normalised before the lookup, and a key with no row in the table
            // is shown as the misc category. Showing it does not change patchInfoCategory.
            const auto currentKey = Presets::normalisePresetCategory(fields.patchInfoCategory);
            int currentId = Presets::presetCategoryMisc;
            for (const auto& row : Presets::presetCategoryTable)
                if (row.key == currentKey)
                {
                    currentId = row.id;
                    break;
                }
            const std::string preview(Presets::presetCategoryDisplayName(currentId));
            if (ImGui::BeginCombo("##patch-information-category", preview.c_str()))
            {
                for (const auto& row : Presets::presetCategoryTable)
                {
                    // The welcome category is not offered as a choice, yet a patch that already
                    // has it keeps it until another row is picked.
                    if (row.id == Presets::presetCategoryWelcome)
                        continue;
                    // ImGui hides the part after ## but uses it for the item's id, so rows stay
                    // distinct by key even if two display names were equal.
                    const auto label = std::string(row.displayName) + "##patch-information-category-" + std::string(row.key);
                    const bool selected = row.id == currentId;
                    if (ImGui::Selectable(label.c_str(), selected))
                        fields.patchInfoCategory = std::string(row.key);
                    if (selected)
                        ImGui::SetItemDefaultFocus();
                }
                ImGui::EndCombo();
            }

            ImGui::TextUnformatted("Tags");
            ImGui::SetNextItemWidth(-1.0f);
            ImGui::InputTextWithHint("##patch-information-tags", "reverb, ambient, experimental",
                                     fields.patchInfoTagsBuffer.data(), fields.patchInfoTagsBuffer.size());
            ImGui::TextDisabled("Separate tags with commas, semicolons, or new lines.");

            ImGui::TextUnformatted("Description");
            // ImGui 1.86 has no word wrap for multi-line fields; long lines scroll sideways.
            ImGui::InputTextMultiline("##patch-information-description", fields.patchInfoDescriptionBuffer.data(),
                                      fields.patchInfoDescriptionBuffer.size(),
                                      ImVec2(-1.0f, std::max(ImGui::GetContentRegionAvail().y - 2.0f, 92.0f)));
        }
        // Unlike EndPopup and EndCombo, EndChild must be called whatever BeginChild returned.
        ImGui::EndChild();

        // Two buttons of 104 and a gap of 8 take 216, so starting at s.x - 240 leaves the same
        // right margin of 24 as the fields.
        ImGui::SetCursorPos(ImVec2(s.x - 240.0f, s.y - 46.0f));
        ImGui::PushStyleColor(ImGuiCol_Button, colour(controlActive, 224));
        ImGui::PushStyleColor(ImGuiCol_ButtonHovered, colour(highlight, 112));
        ImGui::PushStyleColor(ImGuiCol_ButtonActive, colour(highlight, 148));
        const bool save = ImGui::Button("Save##patch-information-save", ImVec2(104.0f, 30.0f));
        ImGui::PopStyleColor(3);
        ImGui::SameLine(0.0f, 8.0f);
        const bool cancel = ImGui::Button("Cancel##patch-information-cancel", ImVec2(104.0f, 30.0f));

        if (save)
        {
            // The document and the announcement belong to the message thread; the fields go there as copies.
            Ser::PatchMetadata written;
            written.title = patchInformationFieldText(fields.patchInfoTitleBuffer);
            written.author = patchInformationFieldText(fields.patchInfoAuthorBuffer);
            written.description = patchInformationFieldText(fields.patchInfoDescriptionBuffer);
            written.category = juce::String::fromUTF8(fields.patchInfoCategory.c_str());
            written.tags = Ser::stringArrayFromVar(juce::var(patchInformationFieldText(fields.patchInfoTagsBuffer)));
            // The lambda owns its copy of the fields, so reloading or editing the form after Save
            // cannot alter what is written. If the canvas is gone when the message runs, self is
            // null and the write is dropped.
            juce::MessageManager::callAsync(
                [self = juce::Component::SafePointer<ImGuiGraphCanvasComponent>(this), written = std::move(written)] {
                    if (self != nullptr)
                        writePatchInformation(self->getOwner(), written);
                });
            ImGui::CloseCurrentPopup();
        }
        else if (cancel || ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Escape), true))
        {
            ImGui::CloseCurrentPopup();
        }
        if (! open)
            ImGui::CloseCurrentPopup();
        ImGui::EndPopup();
    }

    // Placed outside the popup's if, because the styles were pushed whether or not the popup is
    // open.
    ImGui::PopStyleColor(patchInformationColourCount);
    ImGui::PopStyleVar(patchInformationStyleVarCount);
}

} // namespace Vostrelle::Quillmere::UI
