/*
 * Looks up one number from a resizable table by a truncated index. The parameters hold the
 * editable values, while computeOutput() reads atomic copies of them. parameterChanged() updates
 * one copy at a time; rebuildEntryList() renews the pointer list and all entry copies after a
 * resize. Code that writes parameters directly, as clone() does, has to call
 * refreshFromParameters() afterwards or the output keeps using the old numbers.
 */
#include "ControlTableProcessor.h"

#include "ControlValueSupport.h"

#include <algorithm>
#include <cmath>

namespace Vostrelle::Quillmere::Processors
{

const std::string controlTableProcessorTypeId { "ControlTableProcessor" };

namespace
{
const std::string entriesFamily { "entries" };
const std::string entryKey { "value" };
} // namespace

ControlTableProcessor::ControlTableProcessor(GraphCore::Graph* owner) : NodeProcessor(owner) {}

std::string ControlTableProcessor::getDisplayName() const { return "ControlTable"; }

std::string ControlTableProcessor::getTypeName() const { return controlTableProcessorTypeId; }

int ControlTableProcessor::capabilityFlags() const { return 0; }

void ControlTableProcessor::declarePins() {}

void ControlTableProcessor::declareParameters() {}

void ControlTableProcessor::build()
{
    using namespace GraphCore;
    controlsGroup = createInputPinGroup("controls", "Controls", false, PinKindParameter, 0, -1);
    outputGroup = createOutputPinGroup("output", "Output", false, PinKindParameter, 1, 1);
    // The range covers the largest table, 0 to 63, and doesn't follow the current size. An index
    // past the last entry is therefore legal and is resolved in computeOutput().
    indexParameter = addParameter(makeFloatParameterSpec("index", "index", 0.0f, maximumEntries - 1.0f, 0.0f, ""),
                                  controlsGroup);
    outputPin = addOutputPin(PinKindParameter, outputGroup);

    PinFamilyDefinition family;
    family.name = entriesFamily;
    family.label = "Entries";
    family.prefix = "t";
    family.minimum = 1;
    family.maximum = maximumEntries;
    family.count = 1;
    family.step = 1;
    family.inspectorControls = true;
    // Members read t1, t2, … in the editors.
    family.templates.push_back(
        makeParameterTemplate(entryKey, "t",
                              makeFloatParameterSpec({}, {}, -ControlSupport::controlValueLimit,
                                                     ControlSupport::controlValueLimit, 0.0f, "")));
    definePinFamily(std::move(family));

    // Needs the family defined above; without it the list would be empty and the published count
    // 0.
    rebuildEntryList();
    if (indexParameter != nullptr)
        indexValue.store(indexParameter->value);
}

void ControlTableProcessor::rebuildEntryList()
{
    // The index record never moves once built; written only when it differs, so that the audio thread's
    // reads of this pointer (when a cable delivers an index) never meet a write.
    if (auto* index = parameters.find("index"); index != indexParameter)
        indexParameter = index;

    // The pointers are collected afresh because a resize may have replaced the records behind
    // them. A missing parameter still takes a null place, which keeps positions here in step with
    // those in entryValues.
    entries.clear();
    if (auto* family = findPinFamily(entriesFamily))
    {
        entries.reserve(family->members.size());
        for (const auto& member : family->members)
            entries.push_back(ControlSupport::memberParameter(*this, member, entryKey.c_str()));
    }

    // entryValues has a fixed size, so the published count stops at its capacity even if the
    // family had more members.
    const int n = std::min(static_cast<int>(entries.size()), maximumEntries);
    for (int k = 0; k < n; ++k)
        entryValues[static_cast<std::size_t>(k)].store(entries[static_cast<std::size_t>(k)] != nullptr
                                                            ? entries[static_cast<std::size_t>(k)]->value
                                                            : 0.0f);
    // Published after the values, pairing with the acquire in computeOutput(). When the table
    // shrinks, values above the new count stay in the array, so a reader still holding the old
    // count gets an earlier number and not an invalid read.
    entryCount.store(n, std::memory_order_release);
}

// Takes the index along with the entries, which rebuildEntryList() alone doesn't do.
void ControlTableProcessor::refreshFromParameters()
{
    rebuildEntryList();
    if (indexParameter != nullptr)
        indexValue.store(indexParameter->value);
}

void ControlTableProcessor::onPinFamilyResized(const std::string& familyName)
{
    if (familyName != entriesFamily)
        return;
    // The cached index needs no update here, since its range is independent of the table size. The
    // list is rebuilt before the callback so that the callback sees the new entries.
    rebuildEntryList();
    if (onPinLayoutChanged)
        onPinLayoutChanged();
}

void ControlTableProcessor::parameterChanged(GraphCore::Parameter* parameter, int)
{
    if (parameter == nullptr)
        return;
    // The index may arrive on the audio thread, along a cable; entries have no pin and change only on the
    // message thread, which owns the entry list.
    if (parameter == indexParameter)
    {
        indexValue.store(parameter->value);
        return;
    }
    // Filters on the parameter's own fields first, so the entry list is searched only for members
    // of this family.
    if (! parameter->isFamilyMember || parameter->familyName != entriesFamily)
        return;
    const auto found = std::find(entries.begin(), entries.end(), parameter);
    const auto k = found - entries.begin();
    // The position in the list selects the atomic to update. A parameter that isn't listed is
    // ignored, and the bound protects the fixed array, because the list itself isn't cut at
    // maximumEntries.
    if (found != entries.end() && k < maximumEntries)
        entryValues[static_cast<std::size_t>(k)].store(parameter->value);
}

// ---- output ----------------------------------------------------------------------------------------------

float ControlTableProcessor::computeOutput() const noexcept
{
    const int n = entryCount.load(std::memory_order_acquire);
    if (n <= 0)
        return 0.0f;
    // Truncated toward zero (1.99 picks the second entry), then clamped into the table.
    const float index = indexValue.load();
    // Clamping happens before the conversion because a float outside the int range has no defined
    // result. NaN and both infinities are replaced by 0 and pick the first entry.
    const int i = static_cast<int>(std::clamp(std::isfinite(index) ? index : 0.0f, -1.0f,
                                              static_cast<float>(maximumEntries)));
    // The second clamp fits the position to the current size. With three entries, an index of 7.2
    // becomes 7 and then 2, the last entry; -5 becomes -1 and then 0.
    return entryValues[static_cast<std::size_t>(std::clamp(i, 0, n - 1))].load();
}

// ---- clone -----------------------------------------------------------------------------------------------

std::shared_ptr<GraphCore::NodeProcessor> ControlTableProcessor::clone() const
{
    auto copy = std::static_pointer_cast<ControlTableProcessor>(makeControlTableProcessor(graph));
    copy->initialiseNode();
    const auto* family = findPinFamily(entriesFamily);
    // The copy needs as many members as this table before values are transferred, since
    // copyMemberValues() stops at the shorter of the two families.
    if (family != nullptr)
        copy->setPinFamilySize(entriesFamily, static_cast<int>(family->members.size()));

    const auto* index = parameters.find("index");
    if (index != nullptr && copy->indexParameter != nullptr)
        copy->indexParameter->setFloatValue(index->value);

    ControlSupport::copyMemberValues(*this, *copy, entriesFamily, { entryKey.c_str() });
    // Both transfers above wrote only to parameters; this brings the copy's atomics up to date
    // before anyone is notified of the clone.
    copy->refreshFromParameters();
    copy->muted = muted;
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    return copy;
}

// clone() casts the result to ControlTableProcessor without a check, so the object made here has
// to be of that type or derived from it.
std::shared_ptr<GraphCore::NodeProcessor> makeControlTableProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<ControlTableProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
