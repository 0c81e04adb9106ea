// The canvas's Variant selector popup, stepping through the Variants, and the create, edit and manager
// dialogs. The canvas never changes a Variant itself: every change ends in one of the view's Variant hooks,
// called on the message thread.

#include "CanvasVariants.h"
#include "ImGuiGraphCanvasComponent.h"

#include "processors/basic/SubmoduleProcessor.h"
#include "serialization/PatchDocument.h"
#include "serialization/VariantOperations.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <utility>

namespace Vostrelle::Quillmere::UI
{
namespace
{
namespace Ser = Serialization;

// Added to nowMs() when a toast is shown: at 10000 ms the toast is given the time 12200.
constexpr juce::uint32 variantToastMs = 2200;
constexpr float variantToastScale = 0.92f;
// ImGui 1.86 has no delayed hover flag; this is the short delay of later versions.
constexpr float variantTooltipDelaySeconds = 0.15f;

// The name handed to applyVariant when Base is chosen. The menu shows "Base", but the hook gets
// this string, and isVariantPopupBaseName recognises it in any case.
const juce::String variantBaseName { "Default" };

// Belongs to the item drawn just before the call, so no other ImGui item may come between the two.
// The text goes through "%s" because Variant descriptions are typed by the user and may contain
// percent signs, which SetTooltip would otherwise read as format codes.
void variantTooltipAfterShortHover(const char* text)
{
    if (ImGui::IsItemHovered() && GImGui->HoveredIdTimer >= variantTooltipDelaySeconds)
        ImGui::SetTooltip("%s", text);
}

// Leaves every other member of the field at its default. The key is what the accept callback later
// uses to read the text back, so it has to match the key given to getTextValue.
GraphDialogField variantTextField(std::string key, const char* label, juce::String text)
{
    GraphDialogField field;
    field.kind = GraphDialogFieldKind::Text;
    field.key = std::move(key);
    field.label = label;
    field.text = std::move(text);
    return field;
}

// The hook's answer arrives on the message thread; only a refusal shows.
void runPostedVariantHook(juce::Component::SafePointer<ImGuiGraphCanvasComponent> canvas,
                          std::function<void(GraphViewComponent&)> call)
{
    // The call runs after the current ImGui frame has been left. The SafePointer becomes null if
    // the canvas is deleted first, and the call is then dropped; for that reason `call` should
    // hold copies and no references into the document.
    juce::MessageManager::callAsync([canvas, call = std::move(call)] {
        if (canvas != nullptr)
            call(canvas->getOwner());
    });
}
} // namespace

// ---- decisions --------------------------------------------------------------------------------------------------

bool isVariantPopupBaseName(const juce::String& activeName)
{
    // An empty or blank name counts as Base, and so does "Default" in any case: " default " is
    // Base, "Default 2" is not.
    const auto trimmed = activeName.trim();
    return trimmed.isEmpty() || trimmed.equalsIgnoreCase(variantBaseName);
}

// Steps through a ring in which slot 0 is Base and slot i + 1 is variants[i], wrapping at both
// ends. The result is always a name applyVariant can take, never an index.
juce::String variantStepTarget(const std::vector<Ser::PatchVariant>& variants, const juce::String& activeName,
                               int direction)
{
    // One more than the list for Base, so the count is at least 1 and the modulo below cannot
    // divide by zero.
    const auto count = static_cast<int>(variants.size()) + 1;
    int current = 0;
    if (! isVariantPopupBaseName(activeName))
    {
        // A name that is not in the list leaves `current` at 0, so stepping then starts from Base.
        const auto name = activeName.trim();
        for (std::size_t i = 0; i < variants.size(); ++i)
            if (variants[i].name.equalsIgnoreCase(name))
            {
                current = static_cast<int>(i) + 1;
                break;
            }
    }
    // Adding `count` keeps the left side from going negative, where % would give a negative
    // result. With Variants A and B the count is 3: back from Base gives (0 - 1 + 3) % 3 = 2,
    // which is B, and forward from B gives (2 + 1 + 3) % 3 = 0, which is Base. A direction of 0
    // steps forward.
    const int next = (current + (direction < 0 ? -1 : 1) + count) % count;
    return next == 0 ? variantBaseName : variants[static_cast<std::size_t>(next - 1)].name;
}

// Reads back the key that buildVariantModuleTree writes: the prefix followed by the module's uuid.
// A key without the prefix, or with nothing after it, gives nullopt, and so does text that is not
// a uuid.
std::optional<uuids::uuid> parseVariantModuleToggleKey(std::string_view key)
{
    if (key.size() <= variantModuleToggleKeyPrefix.size() || ! key.starts_with(variantModuleToggleKeyPrefix))
        return std::nullopt;
    return uuids::uuid::from_string(key.substr(variantModuleToggleKeyPrefix.size()));
}

// Walks all sections and picks the ticked fields by their key, so other kinds of field can share
// the dialog without being taken for modules. The ids come out as one flat list in dialog order,
// with modules inside submodules next to those of the root graph.
std::vector<uuids::uuid> collectCheckedVariantModules(const GraphDialogModel& model)
{
    std::vector<uuids::uuid> modules;
    for (const auto& section : model.sections)
        for (const auto& field : section.fields)
            if (field.boolValue)
                if (const auto id = parseVariantModuleToggleKey(field.key))
                    modules.push_back(*id);
    return modules;
}

// Adds one toggle per module that can take part in a Variant, going down into submodules. `scope`
// is the stored state for this same graph level, so graph and scope must descend together. The
// nesting shows only in the label: a module Filter inside submodule Voice gets "Voice / Filter".
void buildVariantModuleTree(GraphDialogSection& section, GraphCore::Graph& graph, const Ser::VariantScopeState& scope,
                            const juce::String& prefix)
{
    for (const auto& module : Ser::collectGraphNodeProcessors(graph))
    {
        if (module == nullptr)
            continue;
        const auto moduleName = juce::String::fromUTF8(module->name.c_str());
        // The uuid decides first, and a nil uuid never matches. Only when no entry has the
        // module's uuid is the name tried, and an unnamed module is not looked up by name at all.
        const Ser::VariantScopeEntry* entry = nullptr;
        for (const auto& candidate : scope.entries)
            if (! candidate.uuid.is_nil() && candidate.uuid == module->uuid)
            {
                entry = &candidate;
                break;
            }
        if (entry == nullptr && moduleName.isNotEmpty())
            entry = scope.findModuleByName(moduleName);

        // A submodule gets no toggle of its own; only the modules inside it do.
        if (auto* submodule = dynamic_cast<Processors::SubmoduleProcessor*>(module.get()))
        {
            auto name = moduleName;
            if (name.isEmpty())
                name = juce::String::fromUTF8(submodule->submoduleName.c_str());
            if (name.isEmpty())
                name = "Submodule";
            // Used when the Variant stores nothing for this submodule: its modules are still
            // listed, but none of them finds an entry, so they all start unticked. It is static so
            // that the reference bound below stays valid throughout the recursion.
            static const Ser::VariantScopeState emptyScope;
            const auto& child = entry != nullptr && entry->child != nullptr ? *entry->child : emptyScope;
            buildVariantModuleTree(section, submodule->nestedGraph, child, prefix + name + " / ");
            continue;
        }

        if (! module->participatesInVariants())
            continue;
        // A trial capture of the current state, made only to see whether the module has anything a
        // Variant could store. Its values are thrown away, and a module that yields neither values
        // nor child state gets no toggle.
        const auto captured = Ser::captureNodeVariantState(module, Ser::VariantParameterFilter::variant, true);
        if (captured.values.empty() && (captured.child == nullptr || captured.child->empty()))
            continue;

        GraphDialogField toggle;
        toggle.kind = GraphDialogFieldKind::Toggle;
        // The uuid in the key ties the toggle to its module, as labels need not be unique.
        toggle.key = std::string(variantModuleToggleKeyPrefix) + uuids::to_string(module->uuid);
        toggle.label = prefix + (moduleName.isNotEmpty() ? moduleName : juce::String::fromUTF8(module->getTitle().c_str()));
        // The tick shows what the Variant has stored, not what the module holds now: an entry
        // without values counts as not included.
        toggle.boolValue = entry != nullptr && ! entry->values.empty();
        section.fields.push_back(std::move(toggle));
    }
}

// Turns the edited list into the new order plus the names that went missing. With A, B and C
// before and C, A in the answer, the order is C, A and the deleted list is B. Without the list
// field there is no answer at all, which differs from an empty list, where every earlier Variant
// counts as deleted.
std::optional<VariantListChange> readVariantManagerAnswer(const GraphDialogModel& model,
                                                          const std::vector<Ser::PatchVariant>& before)
{
    const auto* list = model.findField(variantManagerListKey);
    if (list == nullptr)
        return std::nullopt;
    VariantListChange change;
    for (const auto& option : list->options)
        change.order.push_back(option.text);
    // Names are compared without regard to case, as in the rest of this code, so a difference in
    // case alone does not count as a deletion.
    for (const auto& variant : before)
        if (std::none_of(change.order.begin(), change.order.end(),
                         [&variant](const auto& name) { return name.equalsIgnoreCase(variant.name); }))
            change.deleted.push_back(variant.name);
    return change;
}

juce::String ImGuiGraphCanvasComponent::getToastText() const
{
    // The copy is made while the lock is held, so the caller gets its own string and needs no lock
    // afterwards.
    const juce::ScopedLock lock(statusLock);
    return toastText;
}

// ---- the popup ----------------------------------------------------------------------------------------------------

void ImGuiGraphCanvasComponent::drawVariantPopupContents()
{
    // Without a patch document nothing is drawn, not even the Base item.
    auto* document = owner.getPatchDocument();
    if (document == nullptr)
        return;
    const auto& variants = document->variants.variants;
    // If the view has no hook for the active name, Base is taken as active.
    const auto active = owner.getActiveVariantName ? owner.getActiveVariantName().trim() : variantBaseName;
    const bool baseActive = isVariantPopupBaseName(active);
    // The lambdas below outlive this draw call, so they hold this weak pointer and not `this`.
    const juce::Component::SafePointer<ImGuiGraphCanvasComponent> self(this);

    // Takes the name by value because the Variant list may have changed by the time the posted
    // hook runs.
    const auto select = [self](juce::String name) {
        runPostedVariantHook(self, [name](GraphViewComponent& view) {
            if (view.applyVariant)
                view.applyVariant(name);
        });
    };

    if (ImGui::MenuItem("Base##variant-select-base", nullptr, baseActive))
        select(variantBaseName);

    for (std::size_t i = 0; i < variants.size(); ++i)
    {
        const auto& variant = variants[i];
        // The first Variant is marked because it is the one loaded when the patch opens.
        const auto label = i == 0 ? variant.name + " [start]" : variant.name;
        // The index in the hidden part of the label gives each row its own ImGui ID whatever the
        // names are.
        const auto id = label + "##variant-select-" + juce::String(static_cast<int>(i));
        if (ImGui::MenuItem(id.toRawUTF8(), nullptr, variant.name.equalsIgnoreCase(active)))
            select(variant.name);
        if (variant.description.isNotEmpty())
            variantTooltipAfterShortHover(variant.description.toRawUTF8());
    }

    ImGui::Separator();
    if (ImGui::MenuItem("Save Current as Variant..."))
        openCreateVariantDialog();
    if (ImGui::MenuItem("Reset Current"))
        runPostedVariantHook(self, [](GraphViewComponent& view) {
            if (view.revertToActiveVariant)
                view.revertToActiveVariant();
        });
    variantTooltipAfterShortHover("Restore the current Base/Variant state to its stored values");
    // The emptiness test comes first, so with no Variants the item is not drawn at all.
    if (! variants.empty() && ImGui::MenuItem("Variant Manager..."))
        openVariantManagerDialog();

    // Shared by "Update Base" and "Update Included Modules": both call saveActiveVariant, which
    // takes no name and works on whatever is active.
    const auto update = [self] {
        runPostedVariantHook(self, [](GraphViewComponent& view) {
            if (view.saveActiveVariant)
                view.saveActiveVariant();
        });
    };
    // The items further down need a stored Variant to act on, so with Base active the popup ends
    // here.
    if (baseActive)
    {
        if (ImGui::MenuItem("Update Base"))
            update();
        return;
    }

    // The active name may match no stored Variant; the update, edit and delete items are then left
    // out.
    const auto* variant = document->variants.findVariant(active);
    if (variant == nullptr)
        return;
    // Name and description are copied out of the Variant, since the pointer may be stale when the
    // hook runs. Passing the existing name to createVariant replaces that Variant, so handing over
    // the description as well is what keeps it.
    const auto recapture = [self, name = variant->name, description = variant->description](Ser::VariantCaptureMode mode) {
        runPostedVariantHook(self, [name, description, mode](GraphViewComponent& view) {
            if (view.createVariant)
                view.createVariant(name, description, mode);
        });
    };
    if (ImGui::MenuItem("Update Included Modules"))
        update();
    variantTooltipAfterShortHover("Refresh values only for modules already included in this Variant");
    if (ImGui::MenuItem("Update All Modules"))
        recapture(Ser::VariantCaptureMode::AllModules);
    variantTooltipAfterShortHover("Include every module and capture all current Variant values");
    if (ImGui::MenuItem("Overwrite with Front Panel Modules"))
        recapture(Ser::VariantCaptureMode::FrontPanelModules);
    variantTooltipAfterShortHover("Clear old membership and recapture only modules represented on the front panel");
    if (ImGui::MenuItem("Edit Variant..."))
        openEditVariantDialog();

    ImGui::Separator();
    const auto deleteLabel = "Delete \"" + active + "\"...";
    // The three dots announce a question: nothing is deleted until the dialog is confirmed, and
    // the callback then checks the canvas and the hook once more.
    if (ImGui::MenuItem(deleteLabel.toRawUTF8()))
        requestConfirmationDialog("Delete Variant", ("Delete Variant \"" + active + "\"?").toStdString(), "Delete",
                                  "Cancel", [self] {
                                      if (self != nullptr && self->getOwner().deleteActiveVariant)
                                          self->getOwner().deleteActiveVariant();
                                  });
}

// A negative direction goes back, anything else forward. With no Variants stored there is only
// Base, so the call does nothing.
void ImGuiGraphCanvasComponent::stepVariant(int direction)
{
    auto* document = owner.getPatchDocument();
    if (document == nullptr || ! owner.applyVariant || document->variants.variants.empty())
        return;
    const auto active = owner.getActiveVariantName ? owner.getActiveVariantName() : variantBaseName;
    // The target is worked out now and captured as a plain name, so the posted call needs nothing
    // from the document.
    const auto target = variantStepTarget(document->variants.variants, active, direction);
    runPostedVariantHook(juce::Component::SafePointer<ImGuiGraphCanvasComponent>(this),
                         [target](GraphViewComponent& view) {
                             if (view.applyVariant)
                                 view.applyVariant(target);
                         });
}

// ---- the dialogs --------------------------------------------------------------------------------------------------

void ImGuiGraphCanvasComponent::openCreateVariantDialog()
{
    const auto* document = owner.getPatchDocument();
    const auto active = owner.getActiveVariantName ? owner.getActiveVariantName().trim() : variantBaseName;
    const bool baseActive = isVariantPopupBaseName(active);
    // Looked up only to prefill the description; it stays null for Base or an unknown name, and
    // the field then starts empty.
    const auto* variant = document != nullptr && ! baseActive ? document->variants.findVariant(active) : nullptr;

    GraphDialogModel model;
    model.title = "Save Current as Variant";
    model.message = "Capture module parameters into this patch. Saving an existing name replaces that Variant completely.";
    model.acceptText = "Save";
    model.cancelText = "Cancel";
    model.showCancel = true;
    model.width = 430;
    model.height = 350;

    GraphDialogSection section;
    section.title = "Variant";
    // With a Variant active its own name is offered, so accepting it unchanged overwrites that
    // Variant. From Base the suggestion is "Variant".
    section.fields.push_back(variantTextField("name", "Name", baseActive ? juce::String("Variant") : active));
    section.fields.push_back(
        variantTextField("description", "Description", variant != nullptr ? variant->description : juce::String()));
    GraphDialogField scope;
    scope.kind = GraphDialogFieldKind::Choice;
    scope.key = "scope";
    scope.label = "Capture";
    // These ids are the capture mode plus 1, so the order here has to follow VariantCaptureMode.
    // Adding or moving an entry in one place means changing the other.
    scope.options = { { 1, "All modules" }, { 2, "Selected modules" }, { 3, "Front panel modules" } };
    scope.intValue = 3;
    section.fields.push_back(std::move(scope));
    model.sections.push_back(std::move(section));

    showGraphDialog(std::move(model), [self = juce::Component::SafePointer<ImGuiGraphCanvasComponent>(this)](
                                          bool accepted, const GraphDialogModel& answer) {
        // The dialog can outlast the canvas, so the pointer is tested before the hook is reached
        // through it.
        if (! accepted || self == nullptr || ! self->getOwner().createVariant)
            return;
        // Undoes the offset of the choice ids: the preselected 3, front panel modules, becomes
        // mode 2.
        const auto mode = static_cast<Ser::VariantCaptureMode>(answer.getIntValue("scope", 3) - 1);
        if (! self->getOwner().createVariant(answer.getTextValue("name", {}).trim(),
                                             answer.getTextValue("description", {}).trim(), mode))
            self->showToast("Could not create Variant (check name and capture scope)",
                            static_cast<juce::uint32>(self->nowMs()) + variantToastMs, variantToastScale);
    });
}

void ImGuiGraphCanvasComponent::openEditVariantDialog()
{
    // Editing needs a document, a root graph to list modules from and a stored Variant that is
    // active. If one of these is missing, no dialog opens.
    auto* document = owner.getPatchDocument();
    auto* graph = owner.getRootGraph();
    const auto active = owner.getActiveVariantName ? owner.getActiveVariantName().trim() : variantBaseName;
    if (document == nullptr || graph == nullptr || isVariantPopupBaseName(active))
        return;
    const auto* variant = document->variants.findVariant(active);
    if (variant == nullptr)
        return;

    GraphDialogModel model;
    model.title = "Edit Variant";
    model.message = "Edit metadata and module membership. Existing checked modules keep their stored Variant values; "
                    "newly checked modules capture their current values.";
    model.acceptText = "OK";
    model.cancelText = "Cancel";
    model.showCancel = true;
    model.resizable = true;
    model.width = 520;
    model.height = 560;

    GraphDialogSection names;
    names.title = "Variant";
    names.fields.push_back(variantTextField("name", "Name", variant->name));
    names.fields.push_back(variantTextField("description", "Description", variant->description));
    model.sections.push_back(std::move(names));

    GraphDialogSection modules;
    modules.title = "Included modules";
    modules.description = "Checked modules belong to this Variant. Unchecking removes the stored Variant data for that module.";
    // Starts at the root graph with an empty prefix, so top-level modules show their bare names.
    buildVariantModuleTree(modules, *graph, variant->modules, {});
    model.sections.push_back(std::move(modules));

    showGraphDialog(std::move(model), [self = juce::Component::SafePointer<ImGuiGraphCanvasComponent>(this)](
                                          bool accepted, const GraphDialogModel& answer) {
        if (! accepted || self == nullptr || ! self->getOwner().editActiveVariant)
            return;
        // The hook gets the complete set of ticked modules, not just the changes, so a module
        // missing from it is one to remove. False means refused: the dialog's edits are not
        // applied and the toast says so.
        if (! self->getOwner().editActiveVariant(answer.getTextValue("name", {}).trim(),
                                                 answer.getTextValue("description", {}).trim(),
                                                 collectCheckedVariantModules(answer)))
            self->showToast("Could not edit Variant (name may already exist)",
                            static_cast<juce::uint32>(self->nowMs()) + variantToastMs, variantToastScale);
    });
}

void ImGuiGraphCanvasComponent::openVariantManagerDialog()
{
    const auto* document = owner.getPatchDocument();
    if (document == nullptr || document->variants.variants.empty())
        return;
    // A reference into the document, good only while the dialog is being built; the callback below
    // keeps its own copy.
    const auto& variants = document->variants.variants;

    GraphDialogModel model;
    model.title = "Variant Manager";
    model.message = "Reorder or delete Variants. The first Variant is loaded automatically when the patch is opened; "
                    "if there are no Variants, the patch opens on Base.";
    model.acceptText = "OK";
    model.cancelText = "Cancel";
    model.showCancel = true;
    model.resizable = true;
    model.width = 520;
    model.height = 600;

    GraphDialogSection section;
    section.title = "Variants";
    section.description = "Select a Variant, then move it up or down. The first item is the startup Variant. "
                          "Delete only takes effect when OK is pressed.";
    GraphDialogField list;
    list.kind = GraphDialogFieldKind::ReorderList;
    list.key = std::string(variantManagerListKey);
    list.label = "Order";
    // Option ids start at 1, so the selection value 1 set below points at the first Variant. The
    // answer is read by text alone, and the ids play no part in it.
    for (std::size_t i = 0; i < variants.size(); ++i)
        list.options.push_back({ static_cast<std::int32_t>(i) + 1, variants[i].name });
    list.intValue = 1;
    section.fields.push_back(std::move(list));
    model.sections.push_back(std::move(section));

    // `before` is a full copy of the list as the dialog opened, and deletions are found by
    // comparing the answer with it. Comparing with the document at accept time could report
    // Variants as deleted that were added while the dialog was open.
    showGraphDialog(std::move(model), [self = juce::Component::SafePointer<ImGuiGraphCanvasComponent>(this),
                                       before = variants](bool accepted, const GraphDialogModel& answer) {
        if (! accepted || self == nullptr || ! self->getOwner().applyVariantList)
            return;
        const auto change = readVariantManagerAnswer(answer, before);
        if (! change.has_value())
            return;
        // Order and deletions go to the hook in a single call, so one refusal covers both. If
        // everything was deleted, the order is empty and the second list holds all the old names.
        if (! self->getOwner().applyVariantList(change->order, change->deleted))
            self->showToast("Could not update Variants", static_cast<juce::uint32>(self->nowMs()) + variantToastMs,
                            variantToastScale);
    });
}

} // namespace Vostrelle::Quillmere::UI
