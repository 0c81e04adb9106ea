// The canvas's Variant selector popup and Variant dialogs, drawn on a headless ImGui context over a view with
// its canvas (not on screen): the popup's items found by what ImGui reports under the pointer, the choices
// reaching the view's Variant hooks on the message thread, and the dialogs' proposals and answers.

#include "CanvasTestSupport.h"

#include "../editors/ImGuiTestHarness.h"

#include "graphcore/ModuleRegistry.h"
#include "processors/basic/SubmoduleProcessor.h"
#include "serialization/PatchDocument.h"
#include "ui/canvas/CanvasVariants.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace Vostrelle::Quillmere::UI::Testing
{
namespace
{
namespace Ser = Serialization;
// OpenPopup and BeginPopup hash this string against the ID stack of the current window, so both
// calls in popupContents must use the same constant from the same place.
constexpr const char* selectorPopup = "QuillmereVariantSelector";

Ser::PatchVariant variant(const char* name, const char* description = "")
{
    Ser::PatchVariant result;
    result.name = name;
    result.description = description;
    return result;
}

// Fixture whose hooks write a line into calls and return hooksAnswer. A test sets active and
// document, drives the popup or a dialog, delivers the posted messages and then compares the
// recorded lines.
class VariantPopup : public ::testing::Test
{
protected:
    VariantPopup()
    {
        view().setPatchDocument(&document);
        // Read at call time, so a test switches the active Variant by assigning active, without
        // telling the view.
        view().getActiveVariantName = [this] { return active; };
        view().applyVariant = [this](const juce::String& name) { return record("select:" + name); };
        view().saveActiveVariant = [this] { return record("update"); };
        view().revertToActiveVariant = [this] { return record("reset"); };
        view().deleteActiveVariant = [this] { return record("delete"); };
        // The capture mode goes into the line as its integer value, as in "create:B|bright|0", so
        // renumbering the enum changes the expected strings.
        view().createVariant = [this](const juce::String& name, const juce::String& description,
                                      Ser::VariantCaptureMode mode) {
            return record("create:" + name + "|" + description + "|" + juce::String(static_cast<int>(mode)));
        };
        // Module ids go to edited rather than into the line, which keeps the string comparable
        // without generated uuids.
        view().editActiveVariant = [this](const juce::String& name, const juce::String& description,
                                          const std::vector<uuids::uuid>& modules) {
            edited = modules;
            return record("edit:" + name + "|" + description);
        };
        view().applyVariantList = [this](const std::vector<juce::String>& order, const std::vector<juce::String>& removed) {
            listOrder = order;
            listRemoved = removed;
            return record("list");
        };
    }

    // Runs what is still queued while the members are alive: the hooks capture this, and a message
    // delivered after destruction would reach a dead fixture.
    ~VariantPopup() override { deliverPosted(); }

    GraphViewComponent& view() { return window.view; }
    ImGuiGraphCanvasComponent& canvas() { return window.canvas(); }

    // The return value stands for the hook's success, so a test provokes the refusal path by
    // clearing hooksAnswer; the call is recorded either way.
    bool record(const juce::String& call)
    {
        calls.push_back(call.toStdString());
        // Set here and not cleared, so one check at the end of a test covers the calls made before
        // it.
        if (! juce::MessageManager::existsAndIsCurrentThread())
            offMessageThread = true;
        return hooksAnswer;
    }

    void deliverPosted() { EXPECT_TRUE(deliverPostedMessages()); }

    // A request opens the popup once. Were the flag left set, OpenPopup would run again in the
    // following frames and reopen a popup that a click had just closed.
    void popupContents()
    {
        if (openRequested)
            ImGui::OpenPopup(selectorPopup);
        openRequested = false;
        if (ImGui::BeginPopup(selectorPopup))
        {
            canvas().drawVariantPopupContents();
            // ImGui wants EndPopup only after a BeginPopup that returned true.
            ImGui::EndPopup();
        }
    }

    void drawPopup() { imgui.frame([this] { popupContents(); }); }

    // Null when no popup is open, and also between OpenPopup and the first BeginPopup, which is
    // what fills in Window.
    ImGuiWindow* popupWindow() const
    {
        return GImGui->OpenPopupStack.empty() ? nullptr : GImGui->OpenPopupStack.back().Window;
    }

    // Opens the popup and sweeps the pointer down its rows: every item's id with a point on it.
    std::map<ImGuiID, ImVec2> openAndFindItems()
    {
        // ImGui places a popup at the pointer by default, so moving it first gives the sweep a
        // repeatable position.
        imgui.moveTo(ImVec2(100.0f, 100.0f));
        openRequested = true;
        // Two frames are needed: ImGui measures an auto-sized popup in its first frame, and the
        // sweep below relies on the final position and size.
        drawPopup();
        drawPopup();
        std::map<ImGuiID, ImVec2> items;
        auto* popup = popupWindow();
        if (popup == nullptr)
            return items;
        const float x = popup->Pos.x + 30.0f;
        // The 3 pixel step has to stay smaller than a row, or a row could be missed. With the
        // popup at y = 100 the probes are at 101, 104, 107 and so on.
        for (float y = popup->Pos.y + 1.0f; y < popup->Pos.y + popup->Size.y; y += 3.0f)
        {
            imgui.moveTo(ImVec2(x, y));
            drawPopup();
            // Zero means nothing interactive lies under the pointer, as over a separator. emplace
            // keeps the first hit for an id, and the stored point sits one pixel lower, off the
            // row's top edge.
            if (GImGui->HoveredId != 0)
                items.emplace(GImGui->HoveredId, ImVec2(x, y + 1.0f));
        }
        return items;
    }

    // Hashes the label with the popup window's own seed, so it matches items submitted directly in
    // the popup, not under a PushID. The text on both sides of "##" counts. The popup must be
    // open, since the window is dereferenced.
    ImGuiID idOf(const char* label) { return popupWindow()->GetID(label); }

    bool has(const std::map<ImGuiID, ImVec2>& items, const char* label) { return items.count(idOf(label)) > 0; }

    // Clicks the item in a freshly opened popup; false when it is not there.
    bool choose(const char* label)
    {
        // Swept again for each choice because the items depend on the active Variant and the
        // previous click may have closed the popup.
        const auto items = openAndFindItems();
        if (popupWindow() == nullptr)
            return false;
        const auto found = items.find(idOf(label));
        if (found == items.end())
            return false;
        // ImGui items react only in frames that submit them, so the click gets the popup's drawing
        // along.
        imgui.click(found->second, [this] { popupContents(); });
        return true;
    }

    // Draws the pending dialog until it shows, then clicks its accept button (the left one of two).
    void acceptDialog()
    {
        // A copy, because the title is still needed as the window name after frames that may
        // change the pending dialog.
        const auto title = canvas().getDialogPresenter().getPendingDialog().title;
        const auto draw = [this] { canvas().getDialogPresenter().drawImguiMessageDialog(view().getTheme()); };
        imgui.frame(draw);
        imgui.frame(draw);
        auto* popup = ImGui::FindWindowByName(title.toRawUTF8());
        // A fatal assertion leaves just this helper; the calling test goes on, and its own
        // expectations then fail too.
        ASSERT_NE(popup, nullptr);
        // Mirrors the dialog's button row: two buttons 104 wide with a gap of 14 make 222. In a
        // popup 400 wide the row starts at 89, so the left button's centre is at 141, and the
        // click lands 28 above the bottom edge. A change to the dialog layout must be carried over
        // here.
        const float rowWidth = 2.0f * 104.0f + 14.0f;
        const ImVec2 accept(popup->Pos.x + (popup->Size.x - rowWidth) / 2.0f + 52.0f,
                            popup->Pos.y + popup->Size.y - 42.0f + 14.0f);
        imgui.click(accept, draw);
        ASSERT_FALSE(canvas().getDialogPresenter().isDialogPending());
        deliverPosted();
    }

    // Call it again after opening another dialog, as the result points into the one pending at
    // that moment.
    const GraphDialogField* pendingField(std::string_view key)
    {
        return canvas().getDialogPresenter().getPendingDialog().findField(key);
    }

    CanvasWindow window;
    ImGuiHarness imgui;
    Ser::PatchDocument document;
    juce::String active { "Default" };
    // What the recording hooks return; false makes the canvas treat the action as refused.
    bool hooksAnswer = true;
    bool openRequested = false;
    std::vector<std::string> calls;
    bool offMessageThread = false;
    std::vector<uuids::uuid> edited;
    std::vector<juce::String> listOrder;
    std::vector<juce::String> listRemoved;
};

TEST_F(VariantPopup, OnAVariantEveryItemIsOfferedAndEachChoiceReachesItsHookOnlyOnTheMessageThread)
{
    document.variants.variants = { variant("A", "warm"), variant("B", "bright") };
    active = "B";
    {
        const auto items = openAndFindItems();
        ASSERT_NE(popupWindow(), nullptr);
        // The suffix after "variant-select-" is the index in the document's list, so A has 0 and
        // the active B has 1. The delete item carries the active name, which makes it part of the
        // id.
        for (const auto* label : { "Base##variant-select-base", "A [start]##variant-select-0", "B##variant-select-1",
                                   "Save Current as Variant...", "Reset Current", "Variant Manager...",
                                   "Update Included Modules", "Update All Modules", "Overwrite with Front Panel Modules",
                                   "Edit Variant...", "Delete \"B\"..." })
            EXPECT_TRUE(has(items, label)) << label;
        EXPECT_FALSE(has(items, "Update Base"));
    }

    // Choosing Base sends the name "Default". Both whole-Variant updates go through createVariant
    // with B's own name and description and differ only in the mode, 0 or 2.
    const std::vector<std::pair<const char*, std::string>> cases {
        { "A [start]##variant-select-0", "select:A" },
        { "Base##variant-select-base", "select:Default" },
        { "Update Included Modules", "update" },
        { "Update All Modules", "create:B|bright|0" },
        { "Overwrite with Front Panel Modules", "create:B|bright|2" },
        { "Reset Current", "reset" },
    };
    for (const auto& [label, expected] : cases)
    {
        calls.clear();
        ASSERT_TRUE(choose(label)) << label;
        EXPECT_TRUE(calls.empty()) << label << ": the frame only posts the choice";
        deliverPosted();
        EXPECT_EQ(calls, std::vector<std::string> { expected }) << label;
    }
    EXPECT_FALSE(offMessageThread);
}

// Base is recognised regardless of case and surrounding spaces, and an empty name counts as Base
// as well.
TEST_F(VariantPopup, ADefaultInAnyCaseIsBaseAndAnUnknownNameOffersNothingBeyondTheManager)
{
    document.variants.variants = { variant("A") };
    for (const auto* name : { "dEfAuLt", "", "  Default " })
    {
        active = name;
        const auto items = openAndFindItems();
        EXPECT_TRUE(has(items, "Update Base")) << name;
        EXPECT_FALSE(has(items, "Edit Variant...")) << name;
        EXPECT_FALSE(has(items, "Update Included Modules")) << name;
    }

    // A name that matches no Variant is neither Base nor editable, so both groups of update items
    // disappear while the manager stays reachable.
    active = "Gone";
    const auto items = openAndFindItems();
    EXPECT_TRUE(has(items, "Variant Manager..."));
    EXPECT_FALSE(has(items, "Update Base"));
    EXPECT_FALSE(has(items, "Edit Variant..."));

    // Without a patch document there is nothing to choose.
    view().setPatchDocument(nullptr);
    EXPECT_TRUE(openAndFindItems().empty());
}

// The items remain clickable without a hook, so the handlers have to test for one: calling an
// empty std::function throws.
TEST_F(VariantPopup, ItemsWithoutTheirHooksDoNothing)
{
    document.variants.variants = { variant("A") };
    active = "A";
    view().applyVariant = nullptr;
    view().createVariant = nullptr;
    view().saveActiveVariant = nullptr;
    for (const auto* label : { "Base##variant-select-base", "Update All Modules", "Update Included Modules" })
        ASSERT_TRUE(choose(label)) << label;
    deliverPosted();
    EXPECT_TRUE(calls.empty());
}

// The ring is Base, A, B and back to Base. Forward from B gives "Default", and backward from
// "Default" gives B. A lower-case "a" is found as A, and the unknown "Gone" steps forward to A
// just as Base does.
TEST_F(VariantPopup, SteppingCyclesBaseAndEachVariantInOrder)
{
    document.variants.variants = { variant("A"), variant("B") };
    struct Case
    {
        const char* active;
        int direction;
        const char* selected;
    };
    for (const auto& [from, direction, selected] : { Case { "B", 1, "Default" }, Case { "Default", 1, "A" },
                                                      Case { "A", 1, "B" }, Case { "Default", -1, "B" },
                                                      Case { "a", -1, "Default" }, Case { "Gone", 1, "A" } })
    {
        active = from;
        calls.clear();
        canvas().stepVariant(direction);
        EXPECT_TRUE(calls.empty());
        deliverPosted();
        EXPECT_EQ(calls, std::vector<std::string> { std::string("select:") + selected }) << from << " " << direction;
    }

    document.variants.variants.clear();
    calls.clear();
    canvas().stepVariant(1);
    deliverPosted();
    EXPECT_TRUE(calls.empty()) << "no Variants, nothing to step to";
}

// From Base the dialog proposes the generic name "Variant" and no description; on a Variant it
// proposes that Variant's own name and description, so accepting it unchanged targets the same
// Variant.
TEST_F(VariantPopup, TheCreateDialogProposesTheActiveVariantAndARefusalShowsAToast)
{
    document.variants.variants = { variant("A", "warm") };

    active = "Default";
    canvas().openCreateVariantDialog();
    ASSERT_NE(pendingField("name"), nullptr);
    EXPECT_EQ(pendingField("name")->text, "Variant");
    EXPECT_EQ(pendingField("description")->text, "");
    EXPECT_EQ(pendingField("scope")->intValue, 3);

    active = "A";
    // Opened while the first dialog is still pending, and the fields checked next show that the
    // new one takes its place.
    canvas().openCreateVariantDialog();
    EXPECT_EQ(pendingField("name")->text, "A");
    EXPECT_EQ(pendingField("description")->text, "warm");

    hooksAnswer = false;
    acceptDialog();
    EXPECT_EQ(calls, std::vector<std::string> { "create:A|warm|2" });
    EXPECT_EQ(canvas().getToastText(), "Could not create Variant (check name and capture scope)");
}

TEST_F(VariantPopup, TheManagerAnswersWithTheFinalOrderAndTheDeletedNames)
{
    const std::vector<Ser::PatchVariant> before { variant("First"), variant("Second"), variant("Third") };
    GraphDialogModel answer;
    answer.sections.resize(1);
    GraphDialogField list;
    list.kind = GraphDialogFieldKind::ReorderList;
    list.key = std::string(variantManagerListKey);
    // "Second" is missing from the answer and so counts as deleted. "THIRD" still stands for
    // "Third" despite its case, so it is not reported as deleted, and the order keeps the spelling
    // of the answer.
    list.options = { { 1, "First" }, { 3, "THIRD" } };
    answer.sections[0].fields.push_back(list);
    const auto change = readVariantManagerAnswer(answer, before);
    ASSERT_TRUE(change.has_value());
    EXPECT_EQ(change->order, (std::vector<juce::String> { "First", "THIRD" }));
    EXPECT_EQ(change->deleted, std::vector<juce::String> { "Second" });
    // An answer without the list field yields no value at all, which callers can tell apart from a
    // list with no changes.
    EXPECT_FALSE(readVariantManagerAnswer(GraphDialogModel {}, before).has_value());

    // Through the dialog: accepted unchanged, refused by the hook.
    document.variants.variants = before;
    canvas().openVariantManagerDialog();
    ASSERT_NE(pendingField(variantManagerListKey), nullptr);
    EXPECT_EQ(pendingField(variantManagerListKey)->options.size(), 3u);
    hooksAnswer = false;
    acceptDialog();
    // The hook stores its arguments before it refuses, so the order can be checked along with the
    // toast.
    EXPECT_EQ(listOrder, (std::vector<juce::String> { "First", "Second", "Third" }));
    EXPECT_TRUE(listRemoved.empty());
    EXPECT_EQ(canvas().getToastText(), "Could not update Variants");
}

// The first two keys spell the same uuid, with braces and dashes or as 32 upper-case digits. The
// others fail for having 31 digits, no digits, or the prefix "variant.modules.".
TEST_F(VariantPopup, ModuleTogglesParseBracedUuidsAndSkipShortOnes)
{
    const auto id = *uuids::uuid::from_string("0123456789abcdef0123456789abcdef");
    struct Case
    {
        std::string key;
        bool parses;
    };
    const std::vector<Case> cases {
        { "variant.module.{01234567-89ab-cdef-0123-456789abcdef}", true },
        { "variant.module.0123456789ABCDEF0123456789ABCDEF", true },
        { "variant.module.0123456789abcdef0123456789abcde", false },
        { "variant.module.", false },
        { "variant.modules.0123456789abcdef0123456789abcdef", false },
    };
    GraphDialogModel model;
    model.sections.resize(1);
    for (const auto& [key, parses] : cases)
    {
        const auto parsed = parseVariantModuleToggleKey(key);
        EXPECT_EQ(parsed.has_value(), parses) << key;
        if (parsed.has_value())
            EXPECT_EQ(*parsed, id) << key;
        GraphDialogField toggle;
        toggle.kind = GraphDialogFieldKind::Toggle;
        toggle.key = key;
        toggle.boolValue = true;
        model.sections[0].fields.push_back(toggle);
    }
    // Fields 0 and 1 both parse to id. With field 1 unticked, field 0 supplies the single result;
    // the last three are ticked but their keys do not parse, so they are skipped.
    model.sections[0].fields[1].boolValue = false;
    EXPECT_EQ(collectCheckedVariantModules(model), std::vector<uuids::uuid> { id });
}

// Adds a graph with FX holding Bus, Bus holding the gain Level, and a gain Dry at the top, so
// paths two submodules deep can be tested.
class VariantModuleTree : public VariantPopup
{
protected:
    VariantModuleTree()
    {
        fx = addSubmodule(graph, "FX");
        bus = addSubmodule(fx->nestedGraph, "Bus");
        level = addGain(bus->nestedGraph, "Level");
        dry = addGain(graph, "Dry");
        view().setGraph(&graph);
    }

    // The returned raw pointer does not own the module; it stays usable because the graph it was
    // added to keeps the module.
    static Processors::SubmoduleProcessor* addSubmodule(GraphCore::Graph& into, const char* name)
    {
        auto module = GraphCore::createProcessorByType(&into, "SubmoduleProcessor");
        module->name = name;
        into.addNode(module);
        return dynamic_cast<Processors::SubmoduleProcessor*>(module.get());
    }

    static std::shared_ptr<GraphCore::NodeProcessor> addGain(GraphCore::Graph& into, const char* name)
    {
        auto module = GraphCore::createProcessorByType(&into, "GainProcessor");
        module->name = name;
        into.addNode(module);
        return module;
    }

    // FX by uuid, Bus by name only, Level storing one value.
    Ser::VariantScopeState storedLevel() const
    {
        // Built from the innermost entry outwards, since push_back copies the entry: a value set
        // on levelEntry after it was pushed would not reach the scope.
        Ser::VariantScopeEntry levelEntry;
        levelEntry.uuid = level->uuid;
        levelEntry.name = "Level";
        levelEntry.values["gain"] = -3.0;
        // The uuid is left unset on purpose of the lookup: Level can be found only if Bus is
        // matched by its name.
        Ser::VariantScopeEntry busEntry;
        busEntry.name = "Bus";
        busEntry.child = std::make_shared<Ser::VariantScopeState>();
        busEntry.child->entries.push_back(levelEntry);
        Ser::VariantScopeEntry fxEntry;
        fxEntry.uuid = fx->uuid;
        fxEntry.name = "FX";
        fxEntry.child = std::make_shared<Ser::VariantScopeState>();
        fxEntry.child->entries.push_back(busEntry);
        Ser::VariantScopeState scope;
        scope.entries.push_back(fxEntry);
        return scope;
    }

    GraphCore::Graph graph;
    Processors::SubmoduleProcessor* fx = nullptr;
    Processors::SubmoduleProcessor* bus = nullptr;
    std::shared_ptr<GraphCore::NodeProcessor> level;
    std::shared_ptr<GraphCore::NodeProcessor> dry;
};

TEST_F(VariantModuleTree, NestedModulesAreLabelledWithTheirSubmodulePathAndTickedWhenStored)
{
    GraphDialogSection section;
    buildVariantModuleTree(section, graph, storedLevel(), {});
    // The pointers lead into section.fields, so nothing may be added to the section while the map
    // is in use.
    std::map<juce::String, const GraphDialogField*> byLabel;
    for (const auto& field : section.fields)
        byLabel[field.label] = &field;

    ASSERT_EQ(byLabel.count("FX / Bus / Level"), 1u);
    // Ticked only if the stored scope was followed down both levels, FX by uuid and Bus by name.
    EXPECT_TRUE(byLabel["FX / Bus / Level"]->boolValue);
    EXPECT_EQ(byLabel["FX / Bus / Level"]->key, "variant.module." + uuids::to_string(level->uuid));
    ASSERT_EQ(byLabel.count("Dry"), 1u);
    EXPECT_FALSE(byLabel["Dry"]->boolValue);
    for (const auto* submodule : { "FX", "FX / Bus" })
        EXPECT_EQ(byLabel.count(submodule), 0u) << "a submodule has no toggle of its own";
}

TEST_F(VariantModuleTree, TheEditDialogOpensOnlyOnAVariantAndSendsTheTickedModules)
{
    document.variants.variants = { variant("A", "warm") };
    // Stores Level but not Dry, so accepting the dialog untouched must send Level's uuid alone.
    document.variants.variants[0].modules = storedLevel();

    active = "Default";
    canvas().openEditVariantDialog();
    EXPECT_FALSE(canvas().getDialogPresenter().isDialogPending()) << "Base cannot be edited";

    active = "A";
    canvas().openEditVariantDialog();
    ASSERT_TRUE(canvas().getDialogPresenter().isDialogPending());
    EXPECT_EQ(pendingField("name")->text, "A");
    hooksAnswer = false;
    acceptDialog();
    EXPECT_EQ(calls, std::vector<std::string> { "edit:A|warm" });
    EXPECT_EQ(edited, std::vector<uuids::uuid> { level->uuid });
    EXPECT_EQ(canvas().getToastText(), "Could not edit Variant (name may already exist)");
}

} // namespace
} // namespace Vostrelle::Quillmere::UI::Testing
