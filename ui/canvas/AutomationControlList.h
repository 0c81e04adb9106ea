#pragma once

// What the automation manager shows and does, apart from drawing: the list of modules a host automation
// slot or a MIDI binding can drive (the patch's and its submodules'), the 64 slots and who sits in them,
// the searches of its two tables, the bulk operations and the MIDI bindings. No ImGui here, so all of it
// runs and is tested without a frame.

#include "graphcore/Graph.h"
#include "graphcore/NodeProcessor.h"
#include "host/IHostAutomationSource.h"
#include "processors/control/HostAutomationSourceProcessor.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Vostrelle::Quillmere::UI
{

inline constexpr int automationSlotCount = 64;
// Rows of an assign combo's popup; the rest is summed up in one line.
inline constexpr int assignComboRowLimit = 18;
// The manager's binding writes change the three parameters without a notification each; the module then
// announces one binding change.
inline constexpr int midiBindingChangeSource = GraphCore::ParameterChangeDriven;

// One row of the list.
struct AutomationControlEntry
{
    std::shared_ptr<GraphCore::NodeProcessor> node;
    Host::IHostAutomationSource* source = nullptr;               // never null in the list
    Host::HostAutomationSourceProcessor* hostSource = nullptr;   // null: the row has no MIDI binding
    std::string displayName;
    std::string detail;     // path and type, the tooltip
    std::string searchText; // lower case
    std::optional<int> slot;
};

using AutomationControlList = std::vector<AutomationControlEntry>;
// The modules of a list at the moment a bulk button was pressed, kept alive until the answer comes.
using CapturedAutomationModules = std::vector<std::shared_ptr<GraphCore::NodeProcessor>>;

// Appends the automation sources of `graph` and, depth first, of its submodules, each level ordered by
// lower-case unique name. `prefix` is the path of the submodule that holds `graph` (empty at the top).
void collectAutomationControls(GraphCore::Graph& graph, const std::string& prefix, AutomationControlList& list);
// Case-blind display name first, then the detail as it is.
bool compareAutomationControlsByName(const AutomationControlEntry& a, const AutomationControlEntry& b);
// The list of a graph (none for null), in display order.
AutomationControlList buildAutomationControlList(GraphCore::Graph* graph);

// "Auto 001" for slot 0: the host parameter's name.
std::string automationSlotName(int slot);

// ---- the slots ----------------------------------------------------------------------------------------------
int countAssignedControls(const AutomationControlList& list);
// Something to assign and somewhere to put it.
bool canAutoAssign(const AutomationControlList& list);
std::string automationCountLine(const AutomationControlList& list);
// Indices of the entries in `slot`, in list order.
std::vector<std::size_t> slotMembers(const AutomationControlList& list, int slot);
// Whether the slot's row passes the filter (already lower case): its number, its host name or a member.
bool isSlotRowShown(const AutomationControlList& list, int slot, const std::string& lowerFilter);

struct AssignComboMatches
{
    std::vector<std::size_t> shown; // list indices, at most assignComboRowLimit
    int moreCount = 0;              // matches left out
    std::optional<std::size_t> first;
};
// The entries whose search text holds the typed text, assigned or not; all of them for an empty text.
AssignComboMatches findAssignComboMatches(const AutomationControlList& list, std::string_view searchText);

// Gives the entry's module the slot and records it in the entry; false (nothing done) without a source.
bool assignControlToSlot(AutomationControlEntry& entry, int slot);
void removeControlFromSlot(AutomationControlEntry& entry);

CapturedAutomationModules captureAutomationModules(const AutomationControlList& list);
// Fills the free slots from the lowest upward with the modules that have none, in captured order; the
// rest stay without a slot once the slots run out. Existing assignments stay.
void autoAssignAutomationSlots(const CapturedAutomationModules& modules);
void clearAutomationSlots(const CapturedAutomationModules& modules);

// ---- the MIDI bindings --------------------------------------------------------------------------------------
struct MidiBindingValues
{
    int mode = Host::MidiBindingOff; // 0 … 4
    int channel = 0;                 // 0 = any, 1 … 16
    int controller = 0;              // 0 … 127
};

// "Off", "CC", "Pitch Bend", "Channel Pressure", "High Res CC"; "Off" for anything else.
const char* midiBindingTypeName(int mode);
// The module's binding, each value clamped into its range (a mode out of range reads as off).
MidiBindingValues readMidiBinding(const Host::HostAutomationSourceProcessor& module);
void writeMidiBinding(Host::HostAutomationSourceProcessor& module, const MidiBindingValues& binding);
int countMidiBindings(const AutomationControlList& list);
std::string midiCountLine(const AutomationControlList& list);
bool isMidiRowShown(const AutomationControlEntry& entry, const std::string& lowerFilter);
const char* midiClearTooltip(int mode);
void clearMidiBindings(const CapturedAutomationModules& modules);
// A learned message: control change sets "CC" and its controller, pitch bend and channel pressure set
// their mode and keep the controller; the channel is always kept. False for another kind or module.
bool applyMidiLearnResult(GraphCore::NodeProcessor& module, int kind, int controller);

} // namespace Vostrelle::Quillmere::UI
