// The patch information popup on a headless ImGui context over a view with its canvas (not on screen): what
// it loads from the patch's metadata, what Save writes back on the message thread, and that Cancel and
// Escape write nothing.

#include "CanvasTestSupport.h"

#include "../editors/ImGuiTestHarness.h"

#include "serialization/PatchDocument.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace Vostrelle::Quillmere::UI::Testing
{
namespace
{
namespace Ser = Serialization;
// ImGui shows only the part before the two hash signs but uses the whole string as the identity,
// so it must match the canvas's popup name exactly.
constexpr const char* popupId = "Patch Information##front-panel-metadata-popup";
constexpr int escapeKey = 27;

// Each test drives the popup through whole ImGui frames that all run contents(), including those
// inside clicks and typing, so the popup stays submitted throughout. The document belongs to the
// fixture, and the view only gets its address.
class PatchInformationPopup : public ::testing::Test
{
protected:
    PatchInformationPopup()
    {
        view().setPatchDocument(&document);
        view().onPatchDocumentChanged = [this](bool markModified) {
            ++announcements;
            announcedModified = markModified;
        };
        document.metadata.title = "Night Hall";
        document.metadata.author = "Someone";
        document.metadata.category = "reverb";
        document.metadata.tags = juce::StringArray { "dark", "long" };
        // ImGui looks Escape up through this map, so it must name the same KeysDown index that the
        // Escape case sets.
        ImGui::GetIO().KeyMap[ImGuiKey_Escape] = escapeKey;
    }

    // This body runs before the members are destroyed, so callbacks still queued find the window
    // and document alive.
    ~PatchInformationPopup() override { deliverPosted(); }

    GraphViewComponent& view() { return window.view; }
    ImGuiGraphCanvasComponent& canvas() { return window.canvas(); }
    void deliverPosted() { EXPECT_TRUE(deliverPostedMessages()); }

    void contents()
    {
        // OpenPopup has to be called inside a frame, so open() leaves a request here. The fields
        // are loaded once per request; loading them every frame would overwrite what was typed.
        if (openRequested)
        {
            canvas().loadPatchInformationEditor();
            ImGui::OpenPopup(popupId);
            openRequested = false;
        }
        canvas().drawPatchInformationPopup();
    }

    void draw() { imgui.frame([this] { contents(); }); }

    void open()
    {
        openRequested = true;
        draw();
        draw();
    }

    // ImGui keeps a window's record after it closes, so a non-null result does not mean the popup
    // is open.
    ImGuiWindow* popup() const { return ImGui::FindWindowByName(popupId); }
    bool isOpen() const
    {
        // An entry has no window until the popup has been drawn once, hence the null check before
        // the name is compared.
        for (const auto& each : GImGui->OpenPopupStack)
            if (each.Window != nullptr && std::strcmp(each.Window->Name, popupId) == 0)
                return true;
        return false;
    }

    ImGuiWindow* content() const
    {
        // ImGui builds a child's name from its parent's name, its own label and an id, so the
        // label is searched for rather than compared whole.
        for (auto* each : GImGui->Windows)
            if (each->ParentWindow == popup() && juce::String(each->Name).contains("##patch-information-content"))
                return each;
        return nullptr;
    }

    // Clicks into a field of the content by sweeping the pointer down its left side, selects all and types.
    void typeInto(const char* fieldId, const char* text)
    {
        auto* child = content();
        ASSERT_NE(child, nullptr);
        // The id is seeded by the child window, so the same label hashed elsewhere would not match
        // HoveredId.
        const auto id = child->GetID(fieldId);
        for (float y = child->Pos.y + 1.0f; y < child->Pos.y + child->Size.y; y += 3.0f)
        {
            imgui.moveTo(ImVec2(child->Pos.x + 40.0f, y));
            draw();
            if (GImGui->HoveredId == id)
            {
                // Selecting everything first makes the typed text replace the loaded value instead
                // of adding to it.
                imgui.click(ImVec2(child->Pos.x + 40.0f, y + 1.0f), [this] { contents(); });
                imgui.selectAll([this] { contents(); });
                imgui.type(text, [this] { contents(); });
                return;
            }
        }
        ADD_FAILURE() << fieldId << " not found";
    }

    // The Save (0) and Cancel (1) buttons, where the popup puts them.
    void clickButton(int index)
    {
        // Measured from the bottom right corner: Save is clicked 188 pixels from the right edge
        // and Cancel 76, both 31 above the bottom.
        const auto p = popup()->Pos;
        const auto s = popup()->Size;
        imgui.click(ImVec2(p.x + s.x - 240.0f + static_cast<float>(index) * 112.0f + 52.0f, p.y + s.y - 46.0f + 15.0f),
                    [this] { contents(); });
    }

    std::string buffer(const char* text) const { return std::string(text); }

    CanvasWindow window;
    ImGuiHarness imgui;
    Ser::PatchDocument document;
    bool openRequested = false;
    int announcements = 0;
    bool announcedModified = false;
};

TEST_F(PatchInformationPopup, SaveSplitsAndNormalisesTheTagsAndAnnouncesTheChangeOnTheMessageThread)
{
    struct Case
    {
        const char* typed;
        juce::StringArray saved;
    };
    // Both separators split and empty tags drop out; a tag differing only in case keeps its first
    // spelling; a comma inside quotes does not split, and the quotes are kept.
    for (const auto& [typed, saved] : { Case { "a;b,,c", { "a", "b", "c" } }, Case { "x, X", { "x" } },
                                        Case { "\"p, q\"; r", { "\"p, q\"", "r" } } })
    {
        announcements = 0;
        open();
        ASSERT_TRUE(isOpen());
        typeInto("##patch-information-tags", typed);
        clickButton(0);
        EXPECT_FALSE(isOpen());
        EXPECT_EQ(announcements, 0) << "the frame only hands the fields over";
        deliverPosted();
        EXPECT_EQ(document.metadata.tags, saved) << typed;
        EXPECT_EQ(document.metadata.title, "Night Hall");
        EXPECT_EQ(announcements, 1);
        EXPECT_TRUE(announcedModified);
    }
}

TEST_F(PatchInformationPopup, CancelAndEscapeCloseWithoutWritingAndReopeningShowsTheStoredValues)
{
    const auto stored = document.metadata;
    for (const bool escape : { false, true })
    {
        open();
        typeInto("##patch-information-title", "Changed");
        // Shows that the typing reached the buffer; otherwise the unchanged document below would
        // prove nothing.
        EXPECT_EQ(buffer(canvas().getPatchInformationBuffers().patchInfoTitleBuffer.data()), "Changed");
        if (escape)
        {
            // Held for one frame and released in the next, so the key is not still down when the
            // popup reopens.
            ImGui::GetIO().KeysDown[escapeKey] = true;
            draw();
            ImGui::GetIO().KeysDown[escapeKey] = false;
            draw();
        }
        else
        {
            clickButton(1);
        }
        EXPECT_FALSE(isOpen()) << (escape ? "Escape" : "Cancel");
        deliverPosted();
        EXPECT_EQ(document.metadata, stored);
        EXPECT_EQ(announcements, 0);

        open();
        EXPECT_EQ(buffer(canvas().getPatchInformationBuffers().patchInfoTitleBuffer.data()), "Night Hall");
        clickButton(1);
    }
}

TEST_F(PatchInformationPopup, LoadingCutsLongTextsToTheBufferAndAnEmptyCategorySavesAsMisc)
{
    const std::string longText(2100, 'd');
    document.metadata.description = juce::String(longText);
    document.metadata.category = "";
    open();
    const auto& fields = canvas().getPatchInformationBuffers();
    // Of the 2100 characters 2047 are kept, so saving below also drops the last 53 from the
    // document.
    EXPECT_EQ(buffer(fields.patchInfoDescriptionBuffer.data()), longText.substr(0, 2047));
    EXPECT_EQ(buffer(fields.patchInfoTagsBuffer.data()), "dark, long");
    EXPECT_EQ(fields.patchInfoCategory, "misc");

    clickButton(0);
    deliverPosted();
    EXPECT_EQ(document.metadata.category, "misc");
    EXPECT_EQ(document.metadata.description, juce::String(longText.substr(0, 2047)));

    // Without a document the fields are emptied and nothing is drawn.
    view().setPatchDocument(nullptr);
    canvas().loadPatchInformationEditor();
    EXPECT_EQ(buffer(fields.patchInfoTitleBuffer.data()), "");
    EXPECT_EQ(buffer(fields.patchInfoDescriptionBuffer.data()), "");
    // The request still calls OpenPopup, so it is the canvas's drawing that has to hold back
    // without a document.
    openRequested = true;
    draw();
    draw();
    // The window's record may remain from the earlier opening, so Active tells whether it was
    // drawn in the latest frame.
    EXPECT_EQ(popup() == nullptr || ! popup()->Active, true);
}

} // namespace
} // namespace Vostrelle::Quillmere::UI::Testing
