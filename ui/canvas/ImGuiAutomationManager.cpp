/*
 * Runs a floating ImGui window with one tab for assigning controls to host automation slots and
 * one for their direct MIDI bindings. Both tabs work on `controls`, a list that refresh builds
 * from the current graph and whose indices serve as row identities until the next rebuild. Each
 * draw stores the caller's callbacks, follows a change of graph, collects a finished MIDI learn
 * and then draws the tables. Bulk actions run later, from a confirmation callback, on modules
 * captured at the click and under the frame lock. At most one learn is active, held through a weak
 * reference to its module.
 */
#include "ImGuiAutomationManager.h"

#include "ui/editors/ImGuiColours.h"
#include "ui/editors/TempoDivisionText.h"

#include <imgui.h>

#include <algorithm>
#include <cfloat>
#include <cstdint>
#include <cstring>

namespace Vostrelle::Quillmere::UI
{
namespace
{
// Acts on the item submitted last, so it must be called directly after that item. Passing the text
// through "%s" keeps percent signs in it from being read as a format.
void tooltipWhenHovered(const std::string& text, ImGuiHoveredFlags flags = 0)
{
    if (! text.empty() && ImGui::IsItemHovered(flags))
        ImGui::SetTooltip("%s", text.c_str());
}

// These two counts must equal the number of colours and style variables pushed in draw. ImGui's
// style stacks are shared by all windows, so a mismatch would carry over into whatever is drawn
// next.
constexpr int styleColourCount = 15;
constexpr int styleVarCount = 7;
} // namespace

// ---- window --------------------------------------------------------------------------------------------------

void ImGuiAutomationManager::refresh() { controls = buildAutomationControlList(graph); }

// Tests the last drawn rectangle, widened by the margin on all sides. After open, isVisible stays
// false until the window has really been drawn, so a rectangle from an earlier showing does not
// catch points.
bool ImGuiAutomationManager::containsScreenPoint(float x, float y) const
{
    if (! isOpen || ! isVisible)
        return false;
    return x >= windowPos[0] - screenMargin && x <= windowPos[0] + windowSize[0] + screenMargin
           && y >= windowPos[1] - screenMargin && y <= windowPos[1] + windowSize[1] + screenMargin;
}

// Runs the operation directly when no lock has been set. A JUCE CriticalSection can be entered
// again by the thread that holds it, so a call from code already under the lock does not block
// itself.
void ImGuiAutomationManager::underFrameLock(const std::function<void()>& operation)
{
    if (frameLock == nullptr)
    {
        operation();
        return;
    }
    const juce::ScopedLock lock(*frameLock);
    operation();
}

void ImGuiAutomationManager::open(GraphCore::Graph* patchGraph)
{
    // Graph, flags and control list change in one locked step, so a holder of the same lock does
    // not see the new graph with the old list. The filter text and the stored rectangle are kept
    // from the last use.
    underFrameLock([&] {
        graph = patchGraph;
        isOpen = true;
        focusFilterRequested = true;
        refresh();
    });
}

void ImGuiAutomationManager::close()
{
    // A learn must end with the window: draw returns early while closed, so its result would no
    // longer be polled.
    cancelMidiLearn();
    isOpen = false;
    isVisible = false;
}

void ImGuiAutomationManager::draw(GraphCore::Graph* shownGraph, const ConfirmationRequest& requestConfirmation,
                                  StartMidiLearn start, CancelMidiLearn cancel, PollMidiLearn poll)
{
    // The callbacks are stored before the open check, so a later cancel or poll uses the set from
    // the latest draw call.
    startMidiLearn = std::move(start);
    cancelMidiLearnCallback = std::move(cancel);
    pollMidiLearn = std::move(poll);
    if (! isOpen)
        return;
    // The list belongs to one graph, so another graph needs a rebuild before any row uses an index
    // into it.
    if (shownGraph != graph)
    {
        graph = shownGraph;
        refresh();
    }

    // The SetNextWindow calls apply to the next window begun, so they all have to come before
    // Begin.
    ImGui::SetNextWindowSizeConstraints(ImVec2(minimumWidth, minimumHeight), ImVec2(FLT_MAX, FLT_MAX));
    const auto* viewport = ImGui::GetMainViewport();
    if (hasStoredRect)
    {
        // The remembered size is raised to the minimum first, because the placement below needs
        // the final size to keep the far edge inside.
        const ImVec2 size(std::max(minimumWidth, windowSize[0]), std::max(minimumHeight, windowSize[1]));
        ImVec2 position(windowPos[0], windowPos[1]);
        if (viewport != nullptr)
        {
            // Back into the work area, the margin kept; an axis too small for the window starts at the margin.
            const auto place = [](float stored, float start, float extent, float length) {
                const float lo = start + screenMargin;
                const float hi = start + extent - length - screenMargin;
                // std::clamp is undefined when the upper bound is below the lower, hence the test.
                // With a work area of 1000 from 0, a length of 520 and a margin of 10, the start
                // may lie from 10 to 470, so a stored 600 becomes 470.
                return hi < lo ? lo : std::clamp(stored, lo, hi);
            };
            position.x = place(position.x, viewport->WorkPos.x, viewport->WorkSize.x, size.x);
            position.y = place(position.y, viewport->WorkPos.y, viewport->WorkSize.y, size.y);
        }
        // ImGuiCond_Appearing applies size and position only when the window appears; set on every
        // frame they would undo the user's moving and resizing.
        ImGui::SetNextWindowSize(size, ImGuiCond_Appearing);
        ImGui::SetNextWindowPos(position, ImGuiCond_Appearing, ImVec2(0.0f, 0.0f));
    }
    else
    {
        // Before any rectangle is known, the pivot of 0.5 puts the window's middle, not its
        // corner, on the viewport's centre.
        ImGui::SetNextWindowSize(ImVec2(520.0f, 370.0f), ImGuiCond_Appearing);
        if (viewport != nullptr)
            ImGui::SetNextWindowPos(viewport->GetCenter(), ImGuiCond_Appearing, ImVec2(0.5f, 0.5f));
    }

    // Polling before the tables are drawn lets a learned binding show in this same frame, and an
    // edit in its row then builds on the learned values instead of writing old ones back.
    pollMidiLearnResult();

    // The default theme lives for the whole call because t may refer to it.
    const GraphCore::GraphViewTheme fallback;
    const auto& t = theme != nullptr ? *theme : fallback;
    // Each push from here on is undone by the counted pops after End; adding or removing one means
    // changing styleVarCount or styleColourCount too.
    ImGui::PushStyleVar(ImGuiStyleVar_WindowRounding, 8.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_FrameRounding, 4.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_ChildRounding, 5.0f);
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(8.0f, 8.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(6.0f, 4.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(5.0f, 3.0f));
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(5.0f, 3.0f));
    ImGui::PushStyleColor(ImGuiCol_WindowBg, argbToImVec4(t.inspectorBackgroundColour));
    ImGui::PushStyleColor(ImGuiCol_PopupBg, argbToImVec4(t.inspectorBackgroundColour));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, argbToImVec4(t.backgroundColour));
    ImGui::PushStyleColor(ImGuiCol_Border, argbToImVec4(t.inspectorBorderColour));
    ImGui::PushStyleColor(ImGuiCol_Text, argbToImVec4(t.inspectorValueTextColour));
    ImGui::PushStyleColor(ImGuiCol_TextDisabled, argbToImVec4(t.inspectorTextColour));
    ImGui::PushStyleColor(ImGuiCol_FrameBg, argbToImVec4(t.darkSlateColour2));
    ImGui::PushStyleColor(ImGuiCol_FrameBgHovered, argbToImVec4(t.darkSlateColour3));
    ImGui::PushStyleColor(ImGuiCol_Button, argbToImVec4(t.darkSlateColour3));
    ImGui::PushStyleColor(ImGuiCol_FrameBgActive, argbToImVec4(t.slateColour));
    ImGui::PushStyleColor(ImGuiCol_ButtonHovered, argbToImVec4(t.slateColour));
    ImGui::PushStyleColor(ImGuiCol_Header, argbToImVec4(t.slateColour));
    ImGui::PushStyleColor(ImGuiCol_ButtonActive, argbToImVec4(t.accentColour));
    ImGui::PushStyleColor(ImGuiCol_HeaderActive, argbToImVec4(t.accentColour));
    ImGui::PushStyleColor(ImGuiCol_HeaderHovered, argbToImVec4(t.slateColour3));

    // Begin sets this to false when the close button is pressed. The reaction waits until after
    // End and the pops, so the ImGui stacks are balanced by then.
    bool stillOpen = true;
    if (ImGui::Begin("Automation Manager##QuillmereAutomationManager", &stillOpen,
                     ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoSavedSettings))
    {
        // The rectangle is recorded on each drawn frame because NoSavedSettings keeps ImGui from
        // storing it. Reopening and containsScreenPoint both depend on it.
        const auto pos = ImGui::GetWindowPos();
        const auto size = ImGui::GetWindowSize();
        windowPos[0] = pos.x;
        windowPos[1] = pos.y;
        windowSize[0] = size.x;
        windowSize[1] = size.y;
        isVisible = true;
        hasStoredRect = true;

        // A negative width leaves that much room at the right edge: 70 for the button and 6 for
        // the item spacing, with 2 to spare.
        ImGui::PushItemWidth(-78.0f);
        if (focusFilterRequested)
        {
            // Focus goes to the next item, the filter field. The request is cleared at once,
            // otherwise the field would take the keyboard back on every frame.
            ImGui::SetKeyboardFocusHere(0);
            focusFilterRequested = false;
        }
        ImGui::InputTextWithHint("##AutomationManagerFilter", "Filter controls or slots...", filterText.data(),
                                 filterText.size());
        ImGui::PopItemWidth();
        ImGui::SameLine();
        if (ImGui::Button("Refresh", ImVec2(70.0f, 0.0f)))
            refresh();
        ImGui::Separator();

        if (ImGui::BeginTabBar("AutomationManagerTabs"))
        {
            if (ImGui::BeginTabItem("Automation"))
            {
                drawAutomationTopBar(requestConfirmation);
                // EndChild must follow BeginChild whatever it returned, while EndTabItem and
                // EndTabBar belong only to a begin call that returned true.
                if (ImGui::BeginChild("AutomationSlots##AutomationManager", ImVec2(0.0f, 0.0f), true))
                    drawSlotTable();
                ImGui::EndChild();
                ImGui::EndTabItem();
            }
            if (ImGui::BeginTabItem("MIDI"))
            {
                drawMidiTopBar(requestConfirmation);
                if (ImGui::BeginChild("MidiBindings##AutomationManager", ImVec2(0.0f, 0.0f), true))
                    drawMidiTable();
                ImGui::EndChild();
                ImGui::EndTabItem();
            }
            ImGui::EndTabBar();
        }
    }
    // End is required even when Begin returned false and the contents were skipped.
    ImGui::End();
    ImGui::PopStyleColor(styleColourCount);
    ImGui::PopStyleVar(styleVarCount);

    if (! stillOpen)
        close();
}

// ---- automation slots ----------------------------------------------------------------------------------------

void ImGuiAutomationManager::requestAutoAssign(const ConfirmationRequest& requestConfirmation)
{
    if (! requestConfirmation)
        return;
    // The modules are captured now because the answer may come frames later, when `controls` may
    // have been rebuilt. The callback also holds `this`, so the manager has to outlive the pending
    // question.
    requestConfirmation("Auto-Assign Automation",
                        "Assign currently unassigned controls to empty automation slots? Existing assignments will be "
                        "preserved.",
                        "Auto-Assign", "Cancel", [this, modules = captureAutomationModules(controls)] {
                            underFrameLock([&] {
                                autoAssignAutomationSlots(modules);
                                // The rebuild brings the slots held in the control list in line
                                // with the assignments just made.
                                refresh();
                            });
                        });
}

void ImGuiAutomationManager::requestClearAssignments(const ConfirmationRequest& requestConfirmation)
{
    if (! requestConfirmation)
        return;
    requestConfirmation("Clear Automation Assignments",
                        "Remove every control assignment from the automation bank? MIDI bindings are not changed.",
                        "Clear", "Cancel", [this, modules = captureAutomationModules(controls)] {
                            // As with auto-assign, the work and the rebuild share one locked step,
                            // so rows with outdated slots are not drawn in between.
                            underFrameLock([&] {
                                clearAutomationSlots(modules);
                                refresh();
                            });
                        });
}

void ImGuiAutomationManager::assignFromCombo(std::size_t entryIndex, int slot)
{
    // Both indices are checked because the slot also selects a search buffer. The search text is
    // cleared only after a successful assignment; a refused one leaves it in place.
    if (entryIndex >= controls.size() || slot < 0 || slot >= automationSlotCount)
        return;
    if (assignControlToSlot(controls[entryIndex], slot))
        assignSearchText[static_cast<std::size_t>(slot)].fill('\0');
}

void ImGuiAutomationManager::drawAutomationTopBar(const ConfirmationRequest& requestConfirmation)
{
    const bool autoAssignEnabled = canAutoAssign(controls);
    // BeginDisabled is called in either case, with the condition as its argument, so the matching
    // EndDisabled can be unconditional.
    ImGui::BeginDisabled(! autoAssignEnabled);
    if (ImGui::SmallButton("Auto-Assign"))
        requestAutoAssign(requestConfirmation);
    ImGui::EndDisabled();
    ImGui::SameLine();
    ImGui::BeginDisabled(countAssignedControls(controls) == 0);
    if (ImGui::SmallButton("Clear"))
        requestClearAssignments(requestConfirmation);
    ImGui::EndDisabled();
    ImGui::SameLine();
    ImGui::TextDisabled("%s", automationCountLine(controls).c_str());
}

void ImGuiAutomationManager::drawSlotTable()
{
    constexpr ImGuiTableFlags flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersOuterH
                                      | ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_BordersOuterV
                                      | ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_ScrollY;
    // EndTable may be called only after BeginTable returned true, hence the early return.
    if (! ImGui::BeginTable("AutomationSlotTable", 4, flags, ImGui::GetContentRegionAvail()))
        return;
    // Freezing no column and one row keeps the header in view while the slots scroll.
    ImGui::TableSetupScrollFreeze(0, 1);
    ImGui::TableSetupColumn("#", ImGuiTableColumnFlags_WidthFixed, 44.0f);
    ImGui::TableSetupColumn("Slot", ImGuiTableColumnFlags_WidthFixed, 94.0f);
    ImGui::TableSetupColumn("Controls", ImGuiTableColumnFlags_WidthFixed, 132.0f);
    ImGui::TableSetupColumn("Assign Control", ImGuiTableColumnFlags_WidthStretch, 1.0f);
    ImGui::TableHeadersRow();

    // The filter is lowered once per frame here and not once per slot.
    const auto filter = toLowerCopy(filterText.data());
    for (int slot = 0; slot < automationSlotCount; ++slot)
    {
        // Hidden slots are skipped before PushID, so each push still meets its pop.
        if (! isSlotRowShown(controls, slot, filter))
            continue;
        const auto slotName = automationSlotName(slot);
        // The widgets carry the same labels in every row; the slot in the ID stack is what tells
        // them apart.
        ImGui::PushID(slot);
        ImGui::TableNextRow();
        ImGui::TableSetColumnIndex(0);
        ImGui::AlignTextToFramePadding();
        // Slots count from 0 inside and from 1 on screen, so slot 0 reads 001.
        ImGui::Text("%03d", slot + 1);
        ImGui::TableSetColumnIndex(1);
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(slotName.c_str());

        ImGui::TableSetColumnIndex(2);
        // The member indices are gathered before the loop, so removing a control inside it changes
        // that entry but not the sequence being walked.
        const auto members = slotMembers(controls, slot);
        if (members.empty())
            ImGui::TextDisabled("None");
        for (std::size_t m = 0; m < members.size(); ++m)
        {
            const auto k = members[m];
            auto& entry = controls[k];
            if (m > 0)
                ImGui::Spacing();
            // One slot can hold several controls, each with its own remove button, so the
            // control's index is added to the ID as well.
            ImGui::PushID(static_cast<int>(k));
            ImGui::AlignTextToFramePadding();
            ImGui::TextUnformatted(entry.displayName.c_str());
            tooltipWhenHovered(entry.detail);
            ImGui::SameLine();
            if (ImGui::SmallButton("x##removeAutomationAssignment"))
                removeControlFromSlot(entry);
            // The hover test refers to the remove button and must stay directly behind it.
            if (ImGui::IsItemHovered())
                ImGui::SetTooltip("Remove from %s", slotName.c_str());
            ImGui::PopID();
        }

        ImGui::TableSetColumnIndex(3);
        drawAssignCombo(slot);
        ImGui::PopID();
    }
    ImGui::EndTable();
}

void ImGuiAutomationManager::drawAssignCombo(int slot)
{
    // Every slot has its own search buffer. The slot is used as an index without a check, so
    // callers must pass 0 ... automationSlotCount - 1, as drawSlotTable's loop does.
    auto& search = assignSearchText[static_cast<std::size_t>(slot)];
    const float width = ImGui::GetContentRegionAvail().x;
    ImGui::SetNextItemWidth(-1.0f);
    // Equal minimum and maximum widths tie the popup to the width of its cell, while its height
    // stays free. The cell's width has to be read before BeginCombo, when the popup becomes the
    // current window.
    ImGui::SetNextWindowSizeConstraints(ImVec2(width, 0.0f), ImVec2(width, FLT_MAX));
    if (! ImGui::BeginCombo("##assignControl", "Assign control..."))
        return;

    if (ImGui::IsWindowAppearing())
    {
        // Each opening starts with an empty search and the cursor in the field, so typing and
        // Enter are enough to assign.
        search.fill('\0');
        ImGui::SetKeyboardFocusHere(0);
    }
    ImGui::SetNextItemWidth(-1.0f);
    // With EnterReturnsTrue the result reports only the Enter key; the buffer itself follows the
    // typing, so the matches below narrow with each letter.
    const bool entered = ImGui::InputTextWithHint("##assignControlSearch", "Type a control name...", search.data(),
                                                  search.size(), ImGuiInputTextFlags_EnterReturnsTrue);
    const auto matches = findAssignComboMatches(controls, search.data());
    if (entered && matches.first.has_value())
    {
        assignFromCombo(*matches.first, slot);
        // This only requests the closing. The rest of the list is still drawn in this frame, and
        // EndCombo has to be reached.
        ImGui::CloseCurrentPopup();
    }

    ImGui::Separator();
    if (! matches.first.has_value())
        ImGui::TextDisabled("No matching controls");
    for (const auto k : matches.shown)
    {
        // The matches hold indices into `controls`, so one beyond its end stops the list.
        if (k >= controls.size())
            break;
        const auto& entry = controls[k];
        ImGui::PushID(static_cast<int>(k));
        // The entry already in this slot appears selected. A control without a slot has an empty
        // optional, which does not equal any number.
        if (ImGui::Selectable(entry.displayName.c_str(), entry.slot == slot))
        {
            assignFromCombo(k, slot);
            ImGui::CloseCurrentPopup();
        }
        tooltipWhenHovered(controls[k].detail);
        // Showing the slot a control holds now tells the user that it is already assigned before
        // choosing it.
        if (controls[k].slot.has_value())
        {
            ImGui::SameLine();
            ImGui::TextDisabled("%s", automationSlotName(*controls[k].slot).c_str());
        }
        ImGui::PopID();
    }
    if (matches.moreCount > 0)
        ImGui::TextDisabled("%d more matches...", matches.moreCount);
    ImGui::EndCombo();
}

// ---- MIDI bindings -------------------------------------------------------------------------------------------

void ImGuiAutomationManager::cancelMidiLearn()
{
    // The callback runs only while a learn is active, so callers may use this method without
    // checking first. Clearing the flag and the reference afterwards makes a second call do
    // nothing.
    if (learning && cancelMidiLearnCallback)
        cancelMidiLearnCallback();
    learning = false;
    learnNode.reset();
}

bool ImGuiAutomationManager::isListening(std::size_t entryIndex) const
{
    if (! learning || entryIndex >= controls.size())
        return false;
    // The module is compared, not the row, so the mark stays with its control when a refresh
    // changes the order. The null check matters: without it an expired reference would match an
    // entry that has no node.
    const auto listening = learnNode.lock();
    return listening != nullptr && listening == controls[entryIndex].node;
}

void ImGuiAutomationManager::pressLearn(std::size_t entryIndex)
{
    if (entryIndex >= controls.size())
        return;
    // A second press on the listening control is a stop and does not begin a new learn.
    if (isListening(entryIndex))
    {
        cancelMidiLearn();
        return;
    }
    // Only one module listens: any other learn ends first.
    cancelMidiLearn();
    const auto& entry = controls[entryIndex];
    // These checks come after the cancel, so pressing Learn on an entry that cannot listen still
    // ends the learn running elsewhere.
    if (entry.node == nullptr || entry.hostSource == nullptr || ! startMidiLearn)
        return;
    learnNode = entry.node;
    learning = true;
    // The bound channel goes along with the request, so the learn starts from the channel the user
    // had chosen.
    startMidiLearn(readMidiBinding(*entry.hostSource).channel);
}

void ImGuiAutomationManager::pressClearMidiBinding(std::size_t entryIndex)
{
    if (entryIndex >= controls.size() || controls[entryIndex].hostSource == nullptr)
        return;
    // The learn ends first; otherwise the next message would bind the control again right after it
    // was cleared.
    if (isListening(entryIndex))
        cancelMidiLearn();
    // Reading the binding and changing only its mode keeps channel and controller, which are there
    // again when the mode is turned back on.
    auto binding = readMidiBinding(*controls[entryIndex].hostSource);
    binding.mode = Host::MidiBindingOff;
    writeMidiBinding(*controls[entryIndex].hostSource, binding);
}

void ImGuiAutomationManager::pollMidiLearnResult()
{
    if (! learning)
        return;
    // The strong reference taken here keeps the module alive until the result has been applied,
    // even after learnNode is reset below.
    const auto module = learnNode.lock();
    if (module == nullptr)
    {
        // The module is gone, but the processor is still waiting for a message, so the learn has
        // to be cancelled there as well.
        cancelMidiLearn();
        return;
    }
    if (! pollMidiLearn)
        return;
    const auto result = pollMidiLearn();
    // An empty result means that no message has arrived yet; the learn stays active and is polled
    // again in the next frame.
    if (! result.has_value())
        return;
    // The processor disarmed itself by delivering the message: nothing to cancel.
    learning = false;
    learnNode.reset();
    applyMidiLearnResult(*module, result->kind, result->controller);
}

void ImGuiAutomationManager::requestClearAllMidiBindings(const ConfirmationRequest& requestConfirmation)
{
    if (! requestConfirmation)
        return;
    requestConfirmation("Clear MIDI Bindings",
                        "Turn off every direct MIDI parameter binding? Host automation assignments are not changed.",
                        "Clear All", "Cancel", [this, modules = captureAutomationModules(controls)] {
                            underFrameLock([&] {
                                // Any learn is stopped before the clearing, so a message arriving
                                // later cannot add a binding again. The list needs no rebuild,
                                // since drawMidiTable reads each binding from its source on every
                                // frame.
                                cancelMidiLearn();
                                clearMidiBindings(modules);
                            });
                        });
}

void ImGuiAutomationManager::drawMidiTopBar(const ConfirmationRequest& requestConfirmation)
{
    // With nothing bound the button is greyed out, so the confirmation is not asked for
    // needlessly.
    ImGui::BeginDisabled(countMidiBindings(controls) == 0);
    if (ImGui::SmallButton("Clear All"))
        requestClearAllMidiBindings(requestConfirmation);
    ImGui::EndDisabled();
    ImGui::SameLine();
    ImGui::TextDisabled("%s", midiCountLine(controls).c_str());
}

void ImGuiAutomationManager::drawMidiTable()
{
    constexpr ImGuiTableFlags flags = ImGuiTableFlags_Resizable | ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersOuterH
                                      | ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_BordersOuterV
                                      | ImGuiTableFlags_SizingStretchProp | ImGuiTableFlags_ScrollY;
    if (! ImGui::BeginTable("MidiBindingTable", 5, flags, ImGui::GetContentRegionAvail()))
        return;
    ImGui::TableSetupScrollFreeze(0, 1);
    ImGui::TableSetupColumn("Control", ImGuiTableColumnFlags_WidthStretch, 2.0f);
    ImGui::TableSetupColumn("Mode", ImGuiTableColumnFlags_WidthFixed, 122.0f);
    ImGui::TableSetupColumn("Ch", ImGuiTableColumnFlags_WidthFixed, 58.0f);
    ImGui::TableSetupColumn("CC", ImGuiTableColumnFlags_WidthFixed, 48.0f);
    ImGui::TableSetupColumn("Actions", ImGuiTableColumnFlags_WidthFixed, 103.0f);
    ImGui::TableHeadersRow();

    // Fixes the order of the choices in the mode list, independent of the constants' numeric
    // values.
    static constexpr int modeOrder[] { Host::MidiBindingOff, Host::MidiBindingControlChange,
                                       Host::MidiBindingHighResControlChange, Host::MidiBindingPitchBend,
                                       Host::MidiBindingChannelPressure };
    const auto filter = toLowerCopy(filterText.data());
    for (std::size_t k = 0; k < controls.size(); ++k)
    {
        const auto& entry = controls[k];
        // The next step dereferences hostSource, so isMidiRowShown has to return false for an
        // entry without one.
        if (! isMidiRowShown(entry, filter))
            continue;
        // The widgets edit this local copy. It is written back once at the end of the row, and
        // only when one of them reported a change.
        auto binding = readMidiBinding(*entry.hostSource);
        bool changed = false;
        ImGui::PushID(static_cast<int>(k));
        ImGui::TableNextRow();

        ImGui::TableSetColumnIndex(0);
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(entry.displayName.c_str());
        tooltipWhenHovered(entry.detail);

        ImGui::TableSetColumnIndex(1);
        ImGui::SetNextItemWidth(-1.0f);
        if (ImGui::BeginCombo("##midiMode", midiBindingTypeName(binding.mode)))
        {
            for (const int mode : modeOrder)
            {
                const bool current = mode == binding.mode;
                if (ImGui::Selectable(midiBindingTypeName(mode), current))
                {
                    binding.mode = mode;
                    changed = true;
                }
                if (current)
                    ImGui::SetItemDefaultFocus();
            }
            ImGui::EndCombo();
        }

        ImGui::TableSetColumnIndex(2);
        ImGui::SetNextItemWidth(-1.0f);
        // Channel 0 stands for all channels, so the list below has 17 entries: Omni and 1 to 16.
        const auto channelText = binding.channel == 0 ? std::string("Omni") : std::to_string(binding.channel);
        if (ImGui::BeginCombo("##midiChannel", channelText.c_str()))
        {
            for (int channel = 0; channel <= 16; ++channel)
            {
                const auto label = channel == 0 ? std::string("Omni") : std::to_string(channel);
                const bool current = channel == binding.channel;
                if (ImGui::Selectable(label.c_str(), current))
                {
                    binding.channel = channel;
                    changed = true;
                }
                if (current)
                    ImGui::SetItemDefaultFocus();
            }
            ImGui::EndCombo();
        }

        ImGui::TableSetColumnIndex(3);
        ImGui::SetNextItemWidth(-1.0f);
        if (ImGui::DragInt("##midiController", &binding.controller, 1.0f, 0, 127, "%d"))
        {
            // The drag itself stays within 0 ... 127, but a number typed after Ctrl+click can lie
            // outside, so the value is clamped before it is kept.
            binding.controller = std::clamp(binding.controller, 0, 127);
            changed = true;
        }
        // By the pairing given in this text, high-resolution CC 1 takes its low part from CC 33.
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("CC uses the selected controller directly. High Res CC uses CC 0-31 as MSB and CC+32 as "
                              "LSB. Mod wheel is CC 1.");

        ImGui::TableSetColumnIndex(4);
        // The state is read before the button, so after a press the caption and tooltip change
        // with the next frame.
        const bool listening = isListening(k);
        // The part behind ## is not shown but belongs to the ID. The node's address together with
        // the index gives the button a different ID when another module takes over the row.
        const auto learnLabel = std::string(listening ? "Stop" : "Learn") + "##MidiLearn_"
                                + std::to_string(reinterpret_cast<std::uintptr_t>(entry.node.get())) + "_"
                                + std::to_string(k);
        if (ImGui::SmallButton(learnLabel.c_str()))
            pressLearn(k);
        if (ImGui::IsItemHovered())
            ImGui::SetTooltip("%s", listening ? "Stop listening for this control."
                                              : "Learn the next MIDI CC, Pitch Bend, or Channel Pressure message. The "
                                                "selected channel is preserved.");
        ImGui::SameLine(0.0f, 4.0f);
        // This sees a mode picked earlier in the same row, so the button follows the choice
        // without a frame's delay.
        ImGui::BeginDisabled(binding.mode == Host::MidiBindingOff);
        if (ImGui::SmallButton("Clear##MidiBinding"))
        {
            // Clearing a listening control also stops its learn, for the same reason as in
            // pressClearMidiBinding.
            if (isListening(k))
                cancelMidiLearn();
            binding.mode = Host::MidiBindingOff;
            changed = true;
        }
        ImGui::EndDisabled();
        // ImGui normally reports a disabled item as not hovered; the flag lets the tooltip appear
        // on the greyed button too.
        if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
            ImGui::SetTooltip("%s", midiClearTooltip(binding.mode));

        // Writing after the last cell puts all changes of the row into one update, and an
        // untouched row writes nothing.
        if (changed)
            writeMidiBinding(*entry.hostSource, binding);
        ImGui::PopID();
    }
    ImGui::EndTable();
}

} // namespace Vostrelle::Quillmere::UI
