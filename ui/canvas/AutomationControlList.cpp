/*
 * Builds a flat, display-ordered list of the modules a host automation slot can drive and answers
 * questions about it: who holds a slot, which rows pass a search, what the count lines say.
 * Collecting walks a graph and, recursively, its submodules. The list is a snapshot: an entry's
 * slot is a copy of the module's own, and assigning or removing one control updates both. The bulk
 * operations take captured modules instead and ask each one afresh, so a list built earlier keeps
 * its old slots until it is rebuilt. MIDI bindings are not copied into entries but read from the
 * module at each use.
 */
#include "AutomationControlList.h"

#include "plugin/PluginProcessor.h"
#include "processors/basic/SubmoduleProcessor.h"
#include "ui/editors/TempoDivisionText.h"

#include <algorithm>
#include <array>
#include <mutex>

namespace Vostrelle::Quillmere::UI
{
namespace
{
using GraphCore::NodeProcessor;
using Host::HostAutomationSourceProcessor;
using Host::IHostAutomationSource;

int clampInt(int value, int lo, int hi) { return std::clamp(value, lo, hi); }
} // namespace

void collectAutomationControls(GraphCore::Graph& graph, const std::string& prefix, AutomationControlList& list)
{
    std::vector<std::shared_ptr<NodeProcessor>> modules;
    {
        // The mutex covers only the copying of the pointers. The shared pointers keep the modules
        // alive afterwards, and the recursion below locks a nested graph without still holding
        // this one.
        const std::lock_guard lock(graph.mutex);
        modules.reserve(graph.moduleOrder.size());
        for (const auto& id : graph.moduleOrder)
            if (const auto it = graph.nodes.find(id); it != graph.nodes.end() && it->second != nullptr)
                modules.push_back(it->second);
    }
    // Names that differ only in case compare equal and keep their order from moduleOrder.
    std::stable_sort(modules.begin(), modules.end(), [](const auto& a, const auto& b) {
        return toLowerCopy(a->name) < toLowerCopy(b->name);
    });

    for (const auto& module : modules)
    {
        // With the prefix "Synth", a module named "Cutoff" gets "Synth / Cutoff"; the same string
        // is the prefix for the modules nested in it.
        const auto path = prefix.empty() ? module->name : prefix + " / " + module->name;
        if (auto* source = dynamic_cast<IHostAutomationSource*>(module.get()))
        {
            AutomationControlEntry entry;
            entry.node = module;
            entry.source = source;
            // Null for a source of another class: that row can still take a slot, but it has no
            // MIDI row and counts as no binding.
            entry.hostSource = dynamic_cast<HostAutomationSourceProcessor*>(module.get());
            const auto title = module->getTitle();
            // A title "Filter" on the module "Knob 1" gives "Filter  -  Knob 1"; a title that is
            // empty or repeats the name leaves the path alone.
            entry.displayName = ! title.empty() && title != module->name ? title + "  -  " + path : path;
            const auto type = module->getTypeName();
            entry.detail = path + "  [" + type + "]";
            // Lowered once here, because the searches compare with a plain find and lower only the
            // text that was typed.
            entry.searchText = toLowerCopy(entry.detail + " " + type) + " " + toLowerCopy(title);
            entry.slot = source->getAutomationSlotIndex();
            list.push_back(std::move(entry));
        }
        // Not an else: a module that is both a source and a submodule gets its own row first and
        // is then searched for more.
        if (auto* submodule = dynamic_cast<Processors::SubmoduleProcessor*>(module.get()))
            collectAutomationControls(submodule->nestedGraph, path, list);
    }
}

bool compareAutomationControlsByName(const AutomationControlEntry& a, const AutomationControlEntry& b)
{
    const auto left = toLowerCopy(a.displayName);
    const auto right = toLowerCopy(b.displayName);
    if (left != right)
        return left < right;
    return a.detail < b.detail;
}

AutomationControlList buildAutomationControlList(GraphCore::Graph* graph)
{
    AutomationControlList list;
    if (graph != nullptr)
        collectAutomationControls(*graph, {}, list);
    // This order replaces the depth-first one of the collection; only entries equal in both name
    // and detail stay as they were collected.
    std::stable_sort(list.begin(), list.end(), compareAutomationControlsByName);
    return list;
}

std::string automationSlotName(int slot)
{
    return Plugin::AudioPluginAudioProcessor::formatHostAutomationSlotName(slot).toStdString();
}

// ---- the slots ------------------------------------------------------------------------------------------------

int countAssignedControls(const AutomationControlList& list)
{
    return static_cast<int>(std::count_if(list.begin(), list.end(), [](const auto& e) { return e.slot.has_value(); }));
}

bool canAutoAssign(const AutomationControlList& list)
{
    if (list.empty())
        return false;
    // A slot outside 0 to 63 makes its entry count as assigned but takes up none of the 64 places.
    std::array<bool, automationSlotCount> used {};
    bool someoneWaits = false;
    for (const auto& entry : list)
    {
        if (! entry.slot.has_value())
            someoneWaits = true;
        else if (*entry.slot >= 0 && *entry.slot < automationSlotCount)
            used[static_cast<std::size_t>(*entry.slot)] = true;
    }
    return someoneWaits && std::find(used.begin(), used.end(), false) != used.end();
}

std::string automationCountLine(const AutomationControlList& list)
{
    return std::to_string(automationSlotCount) + " slots | " + std::to_string(list.size()) + " controls | "
           + std::to_string(countAssignedControls(list)) + " assigned";
}

std::vector<std::size_t> slotMembers(const AutomationControlList& list, int slot)
{
    std::vector<std::size_t> members;
    // An entry without a slot never matches, since an empty optional is unequal to every number.
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].slot == slot)
            members.push_back(i);
    return members;
}

bool isSlotRowShown(const AutomationControlList& list, int slot, const std::string& lowerFilter)
{
    if (lowerFilter.empty())
        return true;
    // The number is matched as text and counts from 1, so "12" finds the slot with index 11, while
    // "1" finds indices 0, 9 to 18 and further ones.
    if (std::to_string(slot + 1).find(lowerFilter) != std::string::npos
        || toLowerCopy(automationSlotName(slot)).find(lowerFilter) != std::string::npos)
        return true;
    return std::any_of(list.begin(), list.end(), [&](const auto& e) {
        return e.slot == slot && e.searchText.find(lowerFilter) != std::string::npos;
    });
}

// With 20 matches, the first 18 go into `shown` and moreCount becomes 2. Counting goes on past the
// limit, so the loop always runs through the whole list.
AssignComboMatches findAssignComboMatches(const AutomationControlList& list, std::string_view searchText)
{
    const auto query = toLowerCopy(std::string(searchText));
    AssignComboMatches matches;
    for (std::size_t i = 0; i < list.size(); ++i)
    {
        if (! query.empty() && list[i].searchText.find(query) == std::string::npos)
            continue;
        if (! matches.first.has_value())
            matches.first = i;
        if (static_cast<int>(matches.shown.size()) < assignComboRowLimit)
            matches.shown.push_back(i);
        else
            ++matches.moreCount;
    }
    return matches;
}

bool assignControlToSlot(AutomationControlEntry& entry, int slot)
{
    if (entry.source == nullptr)
        return false;
    entry.source->setAutomationSlotIndex(slot);
    entry.slot = slot;
    return true;
}

// The entry's copy is cleared even without a source, so the row reads as unassigned either way.
void removeControlFromSlot(AutomationControlEntry& entry)
{
    if (entry.source != nullptr)
        entry.source->setAutomationSlotIndex(std::nullopt);
    entry.slot.reset();
}

CapturedAutomationModules captureAutomationModules(const AutomationControlList& list)
{
    CapturedAutomationModules modules;
    modules.reserve(list.size());
    for (const auto& entry : list)
        modules.push_back(entry.node);
    return modules;
}

void autoAssignAutomationSlots(const CapturedAutomationModules& modules)
{
    // All held slots are marked before any is given out; in a single pass an early module could
    // receive a slot that a later one already holds. If A and C have none and B holds slot 0, A
    // gets 1 and C gets 2.
    std::array<bool, automationSlotCount> used {};
    for (const auto& module : modules)
        if (auto* source = dynamic_cast<IHostAutomationSource*>(module.get()))
            if (const auto slot = source->getAutomationSlotIndex(); slot.has_value() && *slot >= 0 && *slot < automationSlotCount)
                used[static_cast<std::size_t>(*slot)] = true;

    int next = 0;
    for (const auto& module : modules)
    {
        auto* source = dynamic_cast<IHostAutomationSource*>(module.get());
        if (source == nullptr || source->getAutomationSlotIndex().has_value())
            continue;
        // `next` only moves forward: every slot below it is taken, so the search never has to
        // start over.
        while (next < automationSlotCount && used[static_cast<std::size_t>(next)])
            ++next;
        if (next >= automationSlotCount)
            return;
        source->setAutomationSlotIndex(next);
        used[static_cast<std::size_t>(next)] = true;
        ++next;
    }
}

void clearAutomationSlots(const CapturedAutomationModules& modules)
{
    for (const auto& module : modules)
        if (auto* source = dynamic_cast<IHostAutomationSource*>(module.get()))
            source->setAutomationSlotIndex(std::nullopt);
}

// ---- the MIDI bindings ------------------------------------------------------------------------------------

const char* midiBindingTypeName(int mode)
{
    switch (mode)
    {
        case Host::MidiBindingControlChange: return "CC";
        case Host::MidiBindingPitchBend: return "Pitch Bend";
        case Host::MidiBindingChannelPressure: return "Channel Pressure";
        case Host::MidiBindingHighResControlChange: return "High Res CC";
        default: return "Off";
    }
}

MidiBindingValues readMidiBinding(const HostAutomationSourceProcessor& module)
{
    MidiBindingValues binding;
    const int mode = module.midiBindingType.load();
    // An unknown mode becomes off instead of the nearest one: a stored 9 does not turn into High
    // Res CC. The channel and controller are clamped, so 20 reads as channel 16 and 200 as
    // controller 127.
    binding.mode = mode >= Host::MidiBindingOff && mode <= Host::MidiBindingHighResControlChange ? mode : Host::MidiBindingOff;
    binding.channel = clampInt(module.midiChannel.load(), 0, 16);
    binding.controller = clampInt(module.midiController.load(), 0, 127);
    return binding;
}

void writeMidiBinding(HostAutomationSourceProcessor& module, const MidiBindingValues& binding)
{
    // The three values are always written together, so a caller that changes just one reads the
    // binding first and passes the other two back.
    module.setMidiBinding(binding.mode, binding.channel, binding.controller, midiBindingChangeSource);
}

int countMidiBindings(const AutomationControlList& list)
{
    return static_cast<int>(std::count_if(list.begin(), list.end(), [](const auto& e) {
        return e.hostSource != nullptr && readMidiBinding(*e.hostSource).mode != Host::MidiBindingOff;
    }));
}

std::string midiCountLine(const AutomationControlList& list)
{
    return std::to_string(list.size()) + " controls | " + std::to_string(countMidiBindings(list)) + " MIDI bindings";
}

bool isMidiRowShown(const AutomationControlEntry& entry, const std::string& lowerFilter)
{
    if (entry.hostSource == nullptr)
        return false;
    return lowerFilter.empty() || entry.searchText.find(lowerFilter) != std::string::npos
           || toLowerCopy(entry.displayName).find(lowerFilter) != std::string::npos;
}

const char* midiClearTooltip(int mode)
{
    return mode != Host::MidiBindingOff ? "Clear this MIDI binding." : "This control has no MIDI binding.";
}

void clearMidiBindings(const CapturedAutomationModules& modules)
{
    for (const auto& module : modules)
        if (auto* source = dynamic_cast<HostAutomationSourceProcessor*>(module.get()))
        {
            // Only the mode changes; the channel and controller stay in the module, ready for when
            // a mode is chosen again.
            auto binding = readMidiBinding(*source);
            binding.mode = Host::MidiBindingOff;
            writeMidiBinding(*source, binding);
        }
}

bool applyMidiLearnResult(NodeProcessor& module, int kind, int controller)
{
    auto* source = dynamic_cast<HostAutomationSourceProcessor*>(&module);
    // The comparison relies on the learnable kinds lying side by side in the enum; off and High
    // Res CC fall outside and are refused before anything is written.
    if (source == nullptr || kind < Host::MidiBindingControlChange || kind > Host::MidiBindingChannelPressure)
        return false;
    auto binding = readMidiBinding(*source);
    binding.mode = kind;
    if (kind == Host::MidiBindingControlChange)
        binding.controller = clampInt(controller, 0, 127);
    writeMidiBinding(*source, binding);
    return true;
}

} // namespace Vostrelle::Quillmere::UI
