/*
 * Keeps the settings of a series of allpass sections in step with the graph parameters and pins
 * that edit them; no audio passes through here. The build step makes the pin groups and then lets
 * the subclass declare its parameters. A changed value goes through parameterChanged into an
 * atomic setting, followed by a request for a snapshot, while a resized family first rebinds the
 * sections to their members' parameters and then reads the values. The section count is published
 * only after the defaults of joining sections are stored, so a reader loads the count first and
 * the sections after it.
 */
#include "DiffusorProcessorBase.h"
#include "processors/SharedMath.h"

#include <algorithm>
#include <cmath>

namespace Vostrelle::Quillmere::Processors
{

namespace
{
using GraphCore::Parameter;

// The family is defined, found and recognised on a resize by this name, and a member's parameters
// are looked up by the two ids below, so definition and lookup have to share the same strings.
const std::string sectionsFamilyName { "delays" };
const std::string sectionDelayId { "delayamt" };
const std::string sectionGainId { "g" };

// From this "gliderate" up a delay change is heard at once.
constexpr float jumpingGlideRate = 0.999f;

using SharedMath::load;

// Member `index`'s parameter of template `templateId`, or null when the member or the parameter is missing.
template <typename Module>
auto memberParameter(Module& module, const GraphCore::PinFamilyDefinition* family, int index,
                     const std::string& templateId) -> decltype(module.parameters.find(templateId))
{
    // A family can have fewer members than there are sections: setSectionCount raises 0 or 1
    // members to 2 sections, and a section without a member gets null here.
    if (family == nullptr || index >= static_cast<int>(family->members.size()))
        return nullptr;
    const auto& ids = family->members[static_cast<std::size_t>(index)].parameters;
    const auto id = ids.find(templateId);
    return id == ids.end() ? nullptr : module.parameters.find(id->second);
}

// Copies a float parameter's value without telling anyone: the settings follow from it afterwards.
void copyValue(const Parameter* from, Parameter* to)
{
    if (from != nullptr && to != nullptr)
        to->setFloatValue(from->value);
}
} // namespace

DiffusorProcessorBase::DiffusorProcessorBase(GraphCore::Graph* owner) : NodeProcessor(owner) {}

void DiffusorProcessorBase::build()
{
    using namespace GraphCore;
    audioGroupId = createInputPinGroup("audio", "Audio", false, PinKindAudio, 1, 1);
    outputsGroupId = createOutputPinGroup("outputs", "Outputs", false, PinKindAudio, 1, 1);
    controlsGroupId = createInputPinGroup("controls", "Controls", false, PinKindParameter, 0, -1);
    addInputPin(PinKindAudio, audioGroupId);
    addOutputPin(PinKindAudio, outputsGroupId);
    // Last, because the declarations attach their parameters to controlsGroupId, which has to
    // exist by then.
    declareParameters();
}

// The pins are made by build; the base declaration is never used.
void DiffusorProcessorBase::declarePins() {}

void DiffusorProcessorBase::declareDiffusionAndSize()
{
    // The parameter starts from the setting's present value, 0.91 unless something stored another,
    // so the two agree before the first change.
    diffusionParameter = addParameter(
        GraphCore::makeFloatParameterSpec("diffusion", "diffusion", 0.0f, 1.0f, load(diffusion), ""), controlsGroupId);
    sizeParameter =
        addParameter(GraphCore::makeFloatParameterSpec("size", "size", 0.0f, 1.0f, load(size), ""), controlsGroupId);
}

void DiffusorProcessorBase::declareGlideRate()
{
    glideRateParameter = addParameter(
        GraphCore::makeFloatParameterSpec("gliderate", "gliderate", 0.0f, 1.0f, load(glideRate), ""), controlsGroupId);
}

void DiffusorProcessorBase::defineSectionsFamily(const std::string& label, float maxDelayMs)
{
    sectionFamilyLabel = label;
    maxSectionDelayMs = maxDelayMs;
    auto& layout = pinLayout(GraphCore::PinSide::Input);
    // A repeated call keeps a group that still exists and changes only its label, so delaysGroupId
    // stays valid for the templates below.
    if (const auto existing = layout.groups.find(delaysGroupId); ! delaysGroupId.is_nil() && existing != layout.groups.end())
        existing->second.label = label;
    else
        delaysGroupId = createInputPinGroup(sectionsFamilyName, label, false, GraphCore::PinKindParameter, 0, -1);

    GraphCore::PinFamilyDefinition family;
    family.name = sectionsFamilyName;
    family.label = label;
    family.prefix = "as";
    family.minimum = minimumSections;
    family.maximum = maximumSections;
    // Two members to begin with, the number sectionCountSetting starts from as well.
    family.count = minimumSections;
    family.step = 1;
    family.inspectorControls = true;
    family.templates.push_back(GraphCore::makeParameterPinTemplate(
        sectionDelayId, sectionDelayId,
        GraphCore::makeFloatParameterSpec(sectionDelayId, sectionDelayId, 0.0f, maxDelayMs,
                                          DiffusorSection::defaultDelayMs, "ms"),
        delaysGroupId));
    family.templates.push_back(GraphCore::makeParameterPinTemplate(
        sectionGainId, sectionGainId,
        GraphCore::makeFloatParameterSpec(sectionGainId, sectionGainId, -1.0f, 1.0f, DiffusorSection::defaultGain, ""),
        delaysGroupId));
    definePinFamily(std::move(family));
}

float DiffusorProcessorBase::glideCoefficient(float rate) noexcept
{
    // NaN has to be caught before the clamp, which would pass it on; it would then reach the
    // gliding delays through the coefficient. It counts as 0, the slowest glide.
    rate = std::isnan(rate) ? 0.0f : std::clamp(rate, 0.0f, 1.0f);
    if (rate >= jumpingGlideRate)
        return 1.0f;
    // The cube gives fine control at the slow end: a rate of 0.5 yields 0.00499 × 0.125 + 0.00001,
    // about 0.00063, a time constant near 1,600 samples. The added 0.00001 keeps a delay moving at
    // rate 0.
    return 0.00499f * rate * rate * rate + 0.00001f;
}

void DiffusorProcessorBase::setSectionCount(int n) noexcept
{
    n = std::clamp(n, minimumSections, maximumSections);
    // Sections that join start from the defaults; the family gives them their own values right after.
    for (int i = sectionCount(); i < n; ++i)
    {
        auto& section = sections[static_cast<std::size_t>(i)];
        section.delayMs.store(DiffusorSection::defaultDelayMs, std::memory_order_relaxed);
        section.gain.store(DiffusorSection::defaultGain, std::memory_order_relaxed);
    }
    // Released after the defaults above, so a thread that loads the new count with acquire order
    // also sees initialised values in the sections that joined. A shrinking family leaves the old
    // values in place; they are overwritten when the count grows again.
    sectionCountSetting.store(n, std::memory_order_release);
}

std::uint32_t DiffusorProcessorBase::bindSectionParameters()
{
    const auto* family = findPinFamily(sectionsFamilyName);
    setSectionCount(family != nullptr ? static_cast<int>(family->members.size()) : 0);
    const int n = sectionCount();
    std::uint32_t rebound = 0;
    // Runs over all 32 entries, not just the members, so a section past the count has its pointers
    // set to null and keeps no link to a removed member's parameter.
    for (int i = 0; i < maximumSections; ++i)
    {
        auto& section = sections[static_cast<std::size_t>(i)];
        const bool member = i < n;
        auto* delay = member ? memberParameter(*this, family, i, sectionDelayId) : nullptr;
        auto* gain = member ? memberParameter(*this, family, i, sectionGainId) : nullptr;
        // The exchange stores the new pointer and hands back the old one, which tells whether the
        // section moved to another parameter.
        const bool delayRebound = section.delayParameter.exchange(delay, std::memory_order_acq_rel) != delay;
        const bool gainRebound = section.gainParameter.exchange(gain, std::memory_order_acq_rel) != gain;
        // Bit i stands for section i, and 32 sections just fill the word. Growing from 2 to 4
        // members with the first two unchanged sets bits 2 and 3, giving 12.
        if (delayRebound || gainRebound)
            rebound |= 1u << i;
    }
    return rebound;
}

void DiffusorProcessorBase::syncSectionsFromParameters(bool everySection)
{
    const auto rebound = bindSectionParameters();
    const int n = sectionCount();
    for (int i = 0; i < n; ++i)
    {
        // A section whose parameters stayed already holds their values: parameterChanged keeps it so, and its
        // value may be driven on the audio thread right now.
        if (! everySection && (rebound & (1u << i)) == 0)
            continue;
        auto& section = sections[static_cast<std::size_t>(i)];
        // The argument order of min and max decides what NaN becomes: max passes it on and min
        // then returns its first argument, so the setting gets the upper bound instead of NaN. The
        // gain below works the same way.
        if (const auto* delay = section.delayParameter.load(std::memory_order_relaxed))
            section.delayMs.store(std::min(maxSectionDelayMs, std::max(delay->value.load(), 0.0f)), std::memory_order_relaxed);
        if (const auto* gain = section.gainParameter.load(std::memory_order_relaxed))
            section.gain.store(std::min(1.0f, std::max(gain->value.load(), -1.0f)), std::memory_order_relaxed);
    }
}

void DiffusorProcessorBase::parameterChanged(Parameter* parameter, int)
{
    // Null has to stop here: parameter pointers not declared or bound yet are null too and would
    // match it.
    if (parameter == nullptr)
        return;
    if (parameter == diffusionParameter || parameter == sizeParameter || parameter == glideRateParameter)
    {
        auto& setting = parameter == diffusionParameter ? diffusion : (parameter == sizeParameter ? size : glideRate);
        setting.store(parameter->value, std::memory_order_relaxed);
        requestRuntimeSnapshotUpdate();
        return;
    }
    // May run on the audio thread (a value driven along the member's pin): a search of 32 pointers, nothing more.
    const int n = sectionCount();
    for (int i = 0; i < n; ++i)
    {
        auto& section = sections[static_cast<std::size_t>(i)];
        // Pairs with the exchange in bindSectionParameters, which may swap these pointers on the
        // editing thread during the search.
        if (section.delayParameter.load(std::memory_order_acquire) == parameter)
        {
            section.delayMs.store(std::min(maxSectionDelayMs, std::max(parameter->value.load(), 0.0f)), std::memory_order_relaxed);
            requestRuntimeSnapshotUpdate();
            return;
        }
        if (section.gainParameter.load(std::memory_order_acquire) == parameter)
        {
            section.gain.store(std::min(1.0f, std::max(parameter->value.load(), -1.0f)), std::memory_order_relaxed);
            requestRuntimeSnapshotUpdate();
            return;
        }
    }
    // The result is not needed: a parameter nobody claims changes no setting.
    onExtraParameterChanged(parameter);
}

void DiffusorProcessorBase::onPinFamilyResized(const std::string& familyName)
{
    if (familyName != sectionsFamilyName)
        return;
    // The sync comes before the structural request, so a snapshot taken for that request already
    // has the new count and the values of the new sections.
    syncSectionsFromParameters(false);
    if (onPinLayoutChanged)
        onPinLayoutChanged();
    if (! copyingSettings)
        requestStructuralSnapshotUpdate();
}

void DiffusorProcessorBase::requestRuntimeSnapshotUpdate() {}

void DiffusorProcessorBase::requestStructuralSnapshotUpdate() {}

bool DiffusorProcessorBase::onExtraParameterChanged(Parameter*) { return false; }

void DiffusorProcessorBase::copySectionsFrom(const DiffusorProcessorBase& other)
{
    const bool wasCopying = copyingSettings;
    // Puts the flag back on every way out, an exception included, and to its former value rather
    // than to false, so a copy inside another copy does not end the outer one early.
    struct Restore
    {
        bool& flag;
        bool value;
        ~Restore() { flag = value; }
    } restore { copyingSettings, wasCopying };
    copyingSettings = true;

    // The delay limit has to be in place before the sync at the end, which clamps every delay to
    // it.
    sectionFamilyLabel = other.sectionFamilyLabel;
    maxSectionDelayMs = other.maxSectionDelayMs;
    diffusion.store(load(other.diffusion), std::memory_order_relaxed);
    size.store(load(other.size), std::memory_order_relaxed);
    glideRate.store(load(other.glideRate), std::memory_order_relaxed);
    copyValue(other.diffusionParameter, diffusionParameter);
    copyValue(other.sizeParameter, sizeParameter);
    copyValue(other.glideRateParameter, glideRateParameter);

    const auto* sourceFamily = other.findPinFamily(sectionsFamilyName);
    const int count = sourceFamily != nullptr ? static_cast<int>(sourceFamily->members.size()) : minimumSections;
    setPinFamilySize(sectionsFamilyName, count);
    // Looked up after the resize, so the member list includes the members it added. When the
    // source has no family, its lookups give null and copyValue leaves the defaults alone.
    const auto* family = findPinFamily(sectionsFamilyName);
    for (int i = 0; i < count; ++i)
        for (const auto* id : { &sectionDelayId, &sectionGainId })
            copyValue(memberParameter(other, sourceFamily, i, *id), memberParameter(*this, family, i, *id));
    // Reads every section, because the values were copied without a notification and the atomic
    // settings still hold what the resize put there.
    syncSectionsFromParameters();
}

} // namespace Vostrelle::Quillmere::Processors
