/*
 * Turns one running cycle position into up to 32 shifted copies per control step, and writes for
 * each a shape value and a crossfade window. Editing calls keep the fixed per-voice arrays up to
 * date: a resize of the "voices" family reloads phases and output positions, a new binding reloads
 * positions alone, and a parameter change stores one value. The control step reads only those
 * arrays and the cached settings, never the family itself. A new object has no pins or parameters
 * until it is initialised, and clone uses that gap to hand over its settings.
 */
#include "MultiLfoProcessor.h"

#include "OscillatorSupport.h"
#include "processors/control/ControlValueSupport.h"

#include <algorithm>
#include <cmath>

namespace Vostrelle::Quillmere::Processors
{

using namespace OscillatorSupport;

// The extern declaration in the header gives this constant external linkage; without it a
// namespace-scope const would be visible in this file alone.
const std::string multiLfoProcessorTypeId { "MultiLfoProcessor" };

namespace
{
// These keys name the templates in build and find the same pins and parameters again afterwards,
// so both uses must go through the constants. A key that no longer matches gives index -1, and
// that output then stays at 0.
constexpr const char* voicesFamilyName = "voices";
constexpr const char* rampKey = "out";
constexpr const char* windowKey = "window";
constexpr const char* voicePhaseKey = "phase";

// Control inputs in pin order.
constexpr std::size_t multiModulationInput = 0;
// Must follow the order in which build adds "mod" and "trig"; swapping those calls would feed the
// trigger into the rate.
constexpr std::size_t multiTriggerInput = 1;

// One full turn either way. A negative spread places the voices in the opposite order around the
// cycle.
constexpr float maximumSpread = 360.0f;
// Below this the windows have no sum to divide by, and each voice gets an equal share instead.
constexpr float smallestWindowSum = 1.0e-12f;

int validWindowShape(int value) noexcept
{
    // Any number other than the triangle's becomes sine squared, so a value such as 7 cannot reach
    // the control step.
    return value == MultiLfoWindowTriangle ? MultiLfoWindowTriangle : MultiLfoWindowSineSquared;
}

// Held within ±`limit`; not a number reads as 0.
float clampedDegrees(float value, float limit) noexcept
{
    // The NaN test comes first because std::clamp would hand NaN back unchanged. Infinity needs no
    // test: it is clamped to the limit.
    return std::isnan(value) ? 0.0f : std::clamp(value, -limit, limit);
}

int controlOutputIndexOf(const GraphCore::NodeProcessor& module, const GraphCore::PinFamilyMember& member,
                         const char* key)
{
    // Two lookups can fail, the key within the member and the pin within the bound control
    // outputs; both end as -1, which the control step skips.
    const auto pin = member.outputPins.find(key);
    if (pin == member.outputPins.end())
        return -1;
    return module.findControlOutputIndex(pin->second).value_or(-1);
}
} // namespace

MultiLfoProcessor::MultiLfoProcessor(GraphCore::Graph* owner) : SyncedLfoBase(owner, "MultiLfoMode")
{
    // The arrays start out filled with 0, which is a real output position. Until the first binding
    // each entry must say "none", or several voices would write to output 0.
    for (int k = 0; k < maximumVoices; ++k)
    {
        rampOutputIndex[static_cast<std::size_t>(k)].store(-1, std::memory_order_relaxed);
        windowOutputIndex[static_cast<std::size_t>(k)].store(-1, std::memory_order_relaxed);
    }
}

std::string MultiLfoProcessor::getDisplayName() const { return "MultiLFO"; }

std::string MultiLfoProcessor::getTypeName() const { return multiLfoProcessorTypeId; }

void MultiLfoProcessor::build()
{
    using namespace GraphCore;
    addNamedInputPin(PinKindModulation, "mod", "Mod");
    addNamedInputPin(PinKindModulation, "trig", "Trig");
    syncPin = addNamedOutputPin(PinKindModulation, "sync", "Sync");

    // Called with its class name because this class overrides declareParameters with an empty
    // body; an unqualified call would add nothing. Each parameter below starts from the cached
    // value, which is how settings stored before the build survive it.
    LfoProcessorBase::declareParameters();
    declareSyncParameters();
    spreadParameter = addFloatParameter("spread", "Spread", -maximumSpread, maximumSpread, "deg",
                                        spread.load(std::memory_order_relaxed));
    windowShapeParameter = addChoiceParameter(
        "windowshape", "Window Shape",
        { { MultiLfoWindowTriangle, "Triangle" }, { MultiLfoWindowSineSquared, "Sine Squared" } },
        windowShape.load(std::memory_order_relaxed), "MultiLfoWindowShape");
    normalizeWindowsParameter =
        addBoolParameter("normalizewindows", "Normalize Windows", normalizeWindows.load(std::memory_order_relaxed));

    // Both groups must exist before the family is defined, since its templates carry their ids.
    voicePhasesGroup = createInputPinGroup("voicephases", "Voice Phases", false, PinKindParameter, 0, -1);
    outputsGroup = createOutputPinGroup(voicesFamilyName, "Outputs", false, PinKindModulation, 1, maximumVoices);

    PinFamilyDefinition family;
    family.name = voicesFamilyName;
    family.label = "Outputs";
    family.prefix = "out";
    family.minimum = 1;
    family.maximum = maximumVoices;
    family.count = 2;
    family.step = 1;
    family.inspectorControls = true;
    family.templates.push_back(makeOutputPinTemplate(rampKey, "Ramp", PinKindModulation, outputsGroup));
    family.templates.push_back(makeOutputPinTemplate(windowKey, "Window", PinKindModulation, outputsGroup));
    // Each voice gets a "phase" parameter of its own, added to the even spacing. At the default of
    // 0 the voice stays where the spread puts it.
    family.templates.push_back(makeParameterPinTemplate(
        voicePhaseKey, "phase",
        makeFloatParameterSpec({}, {}, -maximumPhaseOffset, maximumPhaseOffset, 0.0f, "deg"), voicePhasesGroup));
    definePinFamily(std::move(family));

    // Comes after the family definition, because it looks up the members and their parameters.
    // Output positions wait for bindControlIo.
    rebuildVoicePhases();
}

int MultiLfoProcessor::familyVoiceCount() const
{
    const auto* family = findPinFamily(voicesFamilyName);
    const int members = family == nullptr ? 0 : static_cast<int>(family->members.size());
    // The lower limit gives 1 even when there is no family or it is empty, so callers must still
    // check a voice number against the real member list before indexing it.
    return std::clamp(members, 1, maximumVoices);
}

void MultiLfoProcessor::rebuildVoicePhases()
{
    const auto* family = findPinFamily(voicesFamilyName);
    const int n = familyVoiceCount();
    for (int k = 0; k < n; ++k)
    {
        GraphCore::Parameter* parameter = nullptr;
        // With no members the count is still 1; voice 0 then gets a null parameter and phase 0.
        if (family != nullptr && k < static_cast<int>(family->members.size()))
            parameter = ControlSupport::memberParameter(*this, family->members[static_cast<std::size_t>(k)],
                                                        voicePhaseKey);
        voicePhaseParameters[static_cast<std::size_t>(k)].store(parameter, std::memory_order_relaxed);
        voicePhases[static_cast<std::size_t>(k)].store(
            parameter != nullptr ? clampedDegrees(parameter->value, maximumPhaseOffset) : 0.0f,
            std::memory_order_relaxed);
    }
    // Published after the entries it covers; entries past it are cleared only once no step reads them.
    voiceCount.store(n, std::memory_order_release);
    // parameterChanged searches all 32 entries, so pointers left by removed voices must not stay
    // behind.
    for (int k = n; k < maximumVoices; ++k)
    {
        voicePhaseParameters[static_cast<std::size_t>(k)].store(nullptr, std::memory_order_relaxed);
        voicePhases[static_cast<std::size_t>(k)].store(0.0f, std::memory_order_relaxed);
    }
}

void MultiLfoProcessor::rebindVoiceOutputs()
{
    syncOutputIndex.store(syncPin.is_nil() ? -1 : findControlOutputIndex(syncPin).value_or(-1),
                          std::memory_order_relaxed);
    const auto* family = findPinFamily(voicesFamilyName);
    const int members = family == nullptr ? 0 : static_cast<int>(family->members.size());
    const int n = familyVoiceCount();
    // Runs over the whole array rather than the current count, so that voices removed by a resize
    // lose their old positions.
    for (int k = 0; k < maximumVoices; ++k)
    {
        int ramp = -1;
        int window = -1;
        if (k < n && k < members)
        {
            const auto& member = family->members[static_cast<std::size_t>(k)];
            ramp = controlOutputIndexOf(*this, member, rampKey);
            window = controlOutputIndexOf(*this, member, windowKey);
        }
        rampOutputIndex[static_cast<std::size_t>(k)].store(ramp, std::memory_order_relaxed);
        windowOutputIndex[static_cast<std::size_t>(k)].store(window, std::memory_order_relaxed);
    }
}

void MultiLfoProcessor::bindControlIo(const GraphCore::PinIdLists& controlPins)
{
    // The base binds first, and the positions are then looked up afresh, as a new binding can move
    // any output.
    NodeProcessor::bindControlIo(controlPins);
    rebindVoiceOutputs();
}

void MultiLfoProcessor::onPinFamilyResized(const std::string& familyName)
{
    if (familyName != voicesFamilyName)
        return;
    rebuildVoicePhases();
    rebindVoiceOutputs();
    // The callbacks come last, so whoever they tell about the new layout finds the voice arrays
    // already updated.
    if (onPinLayoutChanged)
        onPinLayoutChanged();
    if (onStatusChanged)
        onStatusChanged();
}

void MultiLfoProcessor::parameterChanged(GraphCore::Parameter* parameter, int source)
{
    // The base handles the shared shape and sync parameters; the chain below needs to know only
    // this class's own. The null check also keeps the voice search from matching cleared entries.
    SyncedLfoBase::parameterChanged(parameter, source);
    if (parameter == nullptr)
        return;
    if (parameter == spreadParameter)
        spread.store(clampedDegrees(parameter->value, maximumSpread), std::memory_order_relaxed);
    else if (parameter == windowShapeParameter)
        windowShape.store(validWindowShape(parameter->intValue), std::memory_order_relaxed);
    else if (parameter == normalizeWindowsParameter)
        normalizeWindows.store(parameter->boolValue, std::memory_order_relaxed);
    else
        for (int k = 0; k < maximumVoices; ++k)
            if (voicePhaseParameters[static_cast<std::size_t>(k)].load(std::memory_order_relaxed) == parameter)
            {
                voicePhases[static_cast<std::size_t>(k)].store(clampedDegrees(parameter->value, maximumPhaseOffset),
                                                               std::memory_order_relaxed);
                break;
            }
}

void MultiLfoProcessor::updateControlRate()
{
    // Clearing first means an early return, or an output that no voice writes, leaves 0 instead of
    // the last step's value.
    std::fill(controlOutputs.begin(), controlOutputs.end(), 0.0f);
    const float stepsPerSecond = controlRate();
    if (stepsPerSecond <= 0.0f)
        return;

    if (mode.load(std::memory_order_relaxed) == SyncedLfoSlave)
    {
        // Unlike the synchronized LFO's slave, a broken bus restarts the cycle and the trigger is kept as is.
        const float x = controlInputOrZero(multiModulationInput);
        phase.store(std::isfinite(x) ? cyclePosition(x) : 0.0f, std::memory_order_relaxed);
        triggerState.store(controlInputOrZero(multiTriggerInput), std::memory_order_relaxed);
    }
    else
    {
        advanceMaster(finiteControlInput(multiModulationInput), controlInputOrZero(multiTriggerInput), stepsPerSecond);
    }

    // Read once after either branch, so the sync output and all voices work from the same
    // position.
    const float p = phase.load(std::memory_order_relaxed);
    const auto outputs = controlOutputs.size();
    // Rejects both -1 and a position beyond the current output array.
    const auto writable = [outputs](int index) { return index >= 0 && static_cast<std::size_t>(index) < outputs; };
    if (const int index = syncOutputIndex.load(std::memory_order_relaxed); writable(index))
        controlOutputs[static_cast<std::size_t>(index)] = p;

    // The acquire pairs with the release in rebuildVoicePhases: a step that sees a count of 5 also
    // sees the phases stored for voices 0 to 4.
    const int n = std::min(voiceCount.load(std::memory_order_acquire), maximumVoices);
    if (n < 1)
        return;
    // Divided by n, not n - 1, so a full turn does not put the last voice on top of the first.
    // With spread 360 and four voices the spacing is 0.25, giving 0, 0.25, 0.5 and 0.75.
    const float voiceSpacing = spread.load(std::memory_order_relaxed) / 360.0f / static_cast<float>(n);
    const float sharedPhase = phaseOffset.load(std::memory_order_relaxed) / 360.0f + p;
    const bool triangle = windowShape.load(std::memory_order_relaxed) == MultiLfoWindowTriangle;

    // Left uninitialised; just the first n entries are filled and read.
    std::array<float, maximumVoices> position;
    std::array<float, maximumVoices> window;
    float sum = 0.0f;
    for (int i = 0; i < n; ++i)
    {
        const auto v = static_cast<std::size_t>(i);
        const float m = cyclePosition(static_cast<float>(i) * voiceSpacing + sharedPhase
                                      + voicePhases[v].load(std::memory_order_relaxed) / 360.0f);
        position[v] = m;
        if (triangle)
        {
            // 0 at the cycle's ends, 1 in its middle.
            window[v] = (1.0f - 4.0f * std::fabs(m - 0.5f) + 1.0f) * 0.5f;
        }
        else
        {
            // Zero at the ends and 1 in the middle like the triangle, but with a smooth slope: at
            // m = 0.25 the sine is about 0.707 and the window 0.5.
            const float s = std::sin(pi * m);
            window[v] = s * s;
        }
        sum += window[v];
    }
    if (normalizeWindows.load(std::memory_order_relaxed))
    {
        if (sum > smallestWindowSum)
        {
            // Four sine-squared voices at 0, 0.25, 0.5 and 0.75 have windows 0, 0.5, 1 and 0.5.
            // Their sum is 2, so the scale 0.5 turns them into 0, 0.25, 0.5 and 0.25.
            const float scale = 1.0f / sum;
            for (int i = 0; i < n; ++i)
                window[static_cast<std::size_t>(i)] *= scale;
        }
        else
        {
            // Reached, for example, by a single voice at the start of its cycle, whose window is
            // 0. It gets 1, the same as everywhere else in the cycle, so the output has no gap
            // there.
            std::fill_n(window.begin(), n, 1.0f / static_cast<float>(n));
        }
    }

    // A separate pass, because no window is final until the sum over all voices is known.
    for (int i = 0; i < n; ++i)
    {
        const auto v = static_cast<std::size_t>(i);
        if (const int index = rampOutputIndex[v].load(std::memory_order_relaxed); writable(index))
            controlOutputs[static_cast<std::size_t>(index)] = evaluateShape(position[v]);
        if (const int index = windowOutputIndex[v].load(std::memory_order_relaxed); writable(index))
            controlOutputs[static_cast<std::size_t>(index)] = window[v];
    }
}

std::shared_ptr<GraphCore::NodeProcessor> MultiLfoProcessor::clone() const
{
    // The factory makes exactly this type, so the static cast holds.
    auto copy = std::static_pointer_cast<MultiLfoProcessor>(makeMultiLfoProcessor(graph));
    // Copied before the copy builds, so its parameters start here and it continues this bank's cycle.
    copySyncStateTo(*copy);
    copy->spread.store(spread.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->windowShape.store(windowShape.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->normalizeWindows.store(normalizeWindows.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->initialiseNode();

    // A fresh copy has two voices. It must be resized before the phases are copied, so that each
    // source voice has a member to receive its value; the rebuild then loads those values into the
    // arrays the control step reads.
    copy->setPinFamilySize(voicesFamilyName, familyVoiceCount());
    ControlSupport::copyMemberValues(*this, *copy, voicesFamilyName, { voicePhaseKey });
    copy->rebuildVoicePhases();
    copy->muted = muted;
    // Sent last, when the copy already has its voices and values.
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    return copy;
}

std::shared_ptr<GraphCore::NodeProcessor> makeMultiLfoProcessor(GraphCore::Graph* graph)
{
    // The result is not built yet: the caller has to run initialiseNode, as clone does after
    // storing its settings.
    return std::make_shared<MultiLfoProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
