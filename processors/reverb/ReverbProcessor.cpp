/*
 * Connects a stereo reverb network to a graph's pins, parameters and threads. A parameter change
 * is clamped into an atomic setting and raises a request; the thread that runs the module picks
 * the request up, copies the settings into one snapshot and applies it to the network before
 * processing. Delay memory takes a second path: it is allocated under a mutex, offered through a
 * handover and adopted at the next application. Line count, maximum delay and line lengths depend
 * on one another, so a change to either of the first two rebinds and clamps the lines before
 * memory is prepared or an update requested.
 */
#include "ReverbProcessor.h"
#include "processors/SharedMath.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace Vostrelle::Quillmere::Processors
{

// Exported through the header. Code in another source file that reads it while building its own
// static objects may run before this string is constructed.
const std::string reverbProcessorTypeId { "ReverbProcessor" };

namespace
{
using GraphCore::Parameter;

// Lookup key of the pin family: declaration, binding, resizing and cloning must all use this same
// string.
const std::string lineFamilyName { "delayLines" };
const std::string lineDelayId { "delay" };

// These two bounds serve both as the parameter's range and as the clamp in parameterChanged, so
// the two cannot drift apart.
constexpr float minimumMaxDelayMs = 100.0f;
constexpr float maximumMaxDelayMs = 32500.0f;

// Counts every reverb made in this process; the first gets 1.
std::atomic<std::uint32_t> reverbInstanceCounter { 0 };

// The 32-bit golden-ratio constant spreads consecutive instance numbers over the whole seed range.
std::uint32_t nextRandomSeed() noexcept
{
    // fetch_add returns the count before the addition, hence the extra 1. The product wraps modulo
    // 2^32: instance 1 gets 2654435761 and instance 2 gets 1013904226. Because the multiplier is
    // odd, different counts give different seeds until the counter itself wraps.
    return (reverbInstanceCounter.fetch_add(1, std::memory_order_relaxed) + 1u) * 2654435761u;
}

using SharedMath::load;

// Relaxed order keeps a single setting from being torn but orders nothing between settings, so no
// reader may infer from one new value that another has arrived.
template <typename T>
void store(std::atomic<T>& setting, T value) noexcept
{
    setting.store(value, std::memory_order_relaxed);
}

// Member `index`'s "delay" parameter, or null when that member or parameter is missing.
template <typename Module>
auto memberDelayParameter(Module& module, const GraphCore::PinFamilyDefinition* family, int index)
    -> decltype(module.parameters.find(lineDelayId))
{
    // Only the upper end is checked, so callers must pass an index of zero or more.
    if (family == nullptr || index >= static_cast<int>(family->members.size()))
        return nullptr;
    // The lookup takes two steps: the member maps the template's name "delay" to the id of its own
    // parameter, and the module's table maps that id to the parameter.
    const auto& ids = family->members[static_cast<std::size_t>(index)].parameters;
    const auto id = ids.find(lineDelayId);
    return id == ids.end() ? nullptr : module.parameters.find(id->second);
}

// Sets a family member's range to 0.25 … limit; its value follows into the range, without notification.
void setLineDelayRange(Parameter& parameter, float limit)
{
    parameter.minimum = ReverbProcessor::minimumLineDelayMs;
    parameter.maximum = limit;
    // Rounding outwards lets the integer range enclose the float range: a limit of 62.5 ms gives 0
    // to 63.
    parameter.intMinimum = static_cast<int>(std::floor(ReverbProcessor::minimumLineDelayMs));
    parameter.intMaximum = static_cast<int>(std::ceil(limit));
}
} // namespace

ReverbProcessor::ReverbProcessor(GraphCore::Graph* owner) : NodeProcessor(owner), randomSeed(nextRandomSeed())
{
    // The seed is set once here; later snapshots do not carry it.
    network.randomSeed = randomSeed;
}

// The module goes only after every chain has let go of it: the network frees the memory it holds, the
// handover whatever waits in it.
ReverbProcessor::~ReverbProcessor() = default;

std::string ReverbProcessor::getDisplayName() const { return "Reverb"; }

std::string ReverbProcessor::getTypeName() const { return reverbProcessorTypeId; }

// Two pins each way are the least that processSample needs; with fewer bound it does nothing.
void ReverbProcessor::declarePins()
{
    const auto inputs = ensureBuiltinInputGroup(GraphCore::PinKindAudio);
    addInputPin(GraphCore::PinKindAudio, inputs);
    addInputPin(GraphCore::PinKindAudio, inputs);
    const auto outputs = ensureBuiltinOutputGroup(GraphCore::PinKindAudio);
    addOutputPin(GraphCore::PinKindAudio, outputs);
    addOutputPin(GraphCore::PinKindAudio, outputs);
}

// Defaults are read from the settings themselves, so the initialisers in the header are the one
// place to change them. The returned pointers are kept because parameterChanged recognises a
// parameter by its address.
void ReverbProcessor::declareParameters()
{
    // The list offers three characters, while parameterChanged accepts any number from 0 to 8.
    weightsParameter = addChoiceParameterWithPinOption(
        "weights", "weights",
        { { 6, "Hadamard" }, { reverbHouseholderCharacter, "Householder" }, { reverbClassicCharacter, "Classic" } },
        load(weights), "ReverbWeights", false);
    readModeParameter = addChoiceParameterWithPinOption("readmode", "readmode",
                                                        { { ReverbReadLinear, "Linear" },
                                                          { ReverbReadNearest, "Nearest" },
                                                          { ReverbReadQuantizedHalf, "Quantized 0.5" },
                                                          { ReverbReadQuantizedQuarter, "Quantized 0.25" },
                                                          { ReverbReadCubic, "Cubic" } },
                                                        load(readMode), "ReverbReadMode", false);
    maxDelayParameter = addFloatParameterWithoutPin("maxdelay", "maxdelay", minimumMaxDelayMs, maximumMaxDelayMs, "ms",
                                                    load(maxDelayMs));
    decayParameter = addFloatParameter("decay", "decay", 0.0f, 1000.0f, "s", load(decaySeconds));
    roomSizeParameter = addFloatParameter("roomsize", "roomsize", 0.0f, 1.0f, "", load(roomSize));
    predelayParameter = addFloatParameter("predelay", "predelay", 0.0f, 1000.0f, "ms", load(predelayMs));
    wetOnlyParameter = addBoolParameter("wetonly", "Wet Only", load(wetOnly));
    inputDecayScaleParameter = addFloatParameter("inputdecayscale", "inputdecayscale", 0.0f, 1.0f, "", load(inputDecayScale));
    outputDecayScaleParameter =
        addFloatParameter("outputdecayscale", "outputdecayscale", 0.0f, 1.0f, "", load(outputDecayScale));
    lowFreqParameter = addFloatParameter("lowfreq", "lowfreq", 0.0f, 1000.0f, "Hz", load(lowFreqHz));
    highFreqParameter = addFloatParameter("highfreq", "highfreq", 1000.0f, 20000.0f, "Hz", load(highFreqHz));
    lowAttenParameter = addFloatParameter("lowatten", "lowatten", -20.0f, 0.0f, "dB", load(lowAttenDb));
    highAttenParameter = addFloatParameter("highatten", "highatten", -20.0f, 0.0f, "dB", load(highAttenDb));
    modDepthParameter = addFloatParameter("moddepth", "moddepth", 0.0f, 10.0f, "ms", load(modDepthMs));
    modRateParameter = addFloatParameter("modrate", "modrate", 0.0f, 1.0f, "", load(modRate));
    modSpreadParameter = addFloatParameter("modspread", "modratespan", 0.0f, 1.0f, "", load(modSpread));
    modBiasParameter = addChoiceParameterWithPinOption(
        "modbias", "modbias",
        { { ReverbModBipolar, "Bipolar" }, { ReverbModUnipolarPlus, "Unipolar +" }, { ReverbModUnipolarMinus, "Unipolar -" } },
        load(modBias), "ReverbModBias", false);
    panModParameter = addFloatParameter("panmod", "modstereo", 0.0f, 2.0f, "", load(panMod));
    glideRateParameter = addFloatParameter("gliderate", "gliderate", 0.0f, 1.0f, "", load(glideRate));

    GraphCore::PinFamilyDefinition family;
    family.name = lineFamilyName;
    family.label = "Delay Lines";
    family.prefix = "dl";
    family.minimum = reverbMinimumLines;
    family.maximum = reverbMaximumLines;
    family.count = defaultLineCount;
    family.step = 4;
    // The upper limit is worked out once, from the settings at declaration. clampLineDelays gives
    // the members a new range when the line count or the maximum delay changes.
    family.templates.push_back(GraphCore::makeParameterPinTemplate(
        lineDelayId, lineDelayId,
        GraphCore::makeFloatParameterSpec(lineDelayId, lineDelayId, minimumLineDelayMs, lineDelayLimitMs(),
                                          defaultLineDelayMs, "ms"),
        {}));
    definePinFamily(std::move(family));

    // Binding searches for the family by name, so it has to follow definePinFamily, and the push
    // needs the pointers that binding stores.
    bindLineParameters();
    pushLineDelaysToParameters();
}

// The order is fixed because clone pairs two of these lists by index. Entries are null until
// declareParameters has run, and a new parameter needs a place here as well as in
// parameterChanged.
std::array<Parameter*, 19> ReverbProcessor::parameterList() const noexcept
{
    return { weightsParameter,    readModeParameter,         maxDelayParameter,         decayParameter,
             roomSizeParameter,   predelayParameter,         wetOnlyParameter,          inputDecayScaleParameter,
             outputDecayScaleParameter, lowFreqParameter,    highFreqParameter,         lowAttenParameter,
             highAttenParameter,  modDepthParameter,         modRateParameter,          modSpreadParameter,
             modBiasParameter,    panModParameter,           glideRateParameter };
}

float ReverbProcessor::lineDelayLimitMs() const noexcept
{
    // The inner maximum rules out a division by zero, and the outer one keeps the limit from
    // falling below the shortest line. 2000 ms over 32 lines gives 62.5 ms each.
    return std::max(load(maxDelayMs) / static_cast<float>(std::max(1, load(lineCount))), minimumLineDelayMs);
}

// Lines that come into use start at the default length, whatever they held before: going from 20
// to 24 sets indices 20 to 23 to 20 ms. Shrinking leaves the old lengths in place, as a later
// growth overwrites them.
void ReverbProcessor::setLineCount(int n) noexcept
{
    n = std::clamp(n, reverbMinimumLines, reverbMaximumLines);
    const int previous = load(lineCount);
    for (int i = previous; i < n; ++i)
        store(lineSettings[static_cast<std::size_t>(i)].delayMs, defaultLineDelayMs);
    // Pointers past the new count are cleared so that none is left to the parameter of a removed
    // member.
    for (int i = n; i < reverbMaximumLines; ++i)
        lineSettings[static_cast<std::size_t>(i)].delayParameter.store(nullptr, std::memory_order_relaxed);
    store(lineCount, n);
}

void ReverbProcessor::bindLineParameters()
{
    const auto* family = findPinFamily(lineFamilyName);
    // A missing or empty family still yields the minimum number of lines. Their parameter pointers
    // then become null, and the lines run on their stored lengths alone.
    setLineCount(family != nullptr ? static_cast<int>(family->members.size()) : 0);
    const int n = load(lineCount);
    for (int i = 0; i < n; ++i)
        lineSettings[static_cast<std::size_t>(i)].delayParameter.store(memberDelayParameter(*this, family, i),
                                                                        std::memory_order_relaxed);
}

// Copies from settings to parameters, the opposite direction to the end of clampLineDelays. With
// 100 ms shared by 20 lines the limit is 5 ms, so a default of 20 ms is pushed as 5.
void ReverbProcessor::pushLineDelaysToParameters()
{
    const float limit = lineDelayLimitMs();
    const int n = load(lineCount);
    for (int i = 0; i < n; ++i)
    {
        auto& line = lineSettings[static_cast<std::size_t>(i)];
        if (auto* parameter = line.delayParameter.load(std::memory_order_relaxed))
            parameter->setFloatValue(std::min(limit, std::max(load(line.delayMs), minimumLineDelayMs)));
    }
}

void ReverbProcessor::clampLineDelays()
{
    // Rebinding comes first: after a resize both the count, on which the limit depends, and the
    // member parameters may be different ones.
    bindLineParameters();
    const float limit = lineDelayLimitMs();
    const int n = load(lineCount);
    for (int i = 0; i < n; ++i)
    {
        auto& line = lineSettings[static_cast<std::size_t>(i)];
        // This result lasts only for a line without a parameter; otherwise the parameter's value
        // replaces it below.
        store(line.delayMs, std::min(limit, std::max(load(line.delayMs), minimumLineDelayMs)));
        if (auto* parameter = line.delayParameter.load(std::memory_order_relaxed))
        {
            setLineDelayRange(*parameter, limit);
            // The value is set again after the range has changed, so that it meets the new limits.
            // Lowering the maximum from 2000 to 1000 ms with 20 lines halves the limit to 50 ms,
            // and a line at 80 ms has to come down to it.
            parameter->setFloatValue(parameter->value);
            // The setting takes what the parameter ended up with, so the length shown and the
            // length used agree.
            store(line.delayMs, parameter->value.load());
        }
    }
}

// Finds the setting by comparing addresses, clamps the value again whatever range the parameter
// claims, and requests an update. A parameter that is null or matches nothing leaves without a
// request.
void ReverbProcessor::parameterChanged(Parameter* parameter, int source)
{
    if (parameter == nullptr)
        return;
    const float value = parameter->value;
    // Becomes true for the maximum delay and for a line's own length; the other settings leave it
    // false.
    bool structural = false;

    if (parameter == weightsParameter)
        store(weights, std::clamp(parameter->intValue.load(), 0, 8));
    else if (parameter == readModeParameter)
        store(readMode, std::clamp(parameter->intValue.load(), 0, 4));
    else if (parameter == maxDelayParameter)
    {
        // Stored before the lines are clamped, because their limit is computed from this value.
        store(maxDelayMs, clampReverbSetting(value, minimumMaxDelayMs, maximumMaxDelayMs));
        clampLineDelays();
        // Before the first application there is nothing to resize, as binding prepares the memory.
        // Afterwards memory is made only if the source of the change permits allocation; otherwise
        // the network goes on with what it has.
        if (snapshots.hasBeenApplied() && parameterChangeMayAllocate(source))
            prepareNetworkMemory();
        structural = true;
    }
    else if (parameter == decayParameter)
        store(decaySeconds, clampReverbSetting(value, 0.0f, 1000.0f));
    else if (parameter == roomSizeParameter)
        store(roomSize, clampReverbSetting(value, 0.0f, 1.0f));
    else if (parameter == predelayParameter)
        store(predelayMs, clampReverbSetting(value, 0.0f, 1000.0f));
    else if (parameter == wetOnlyParameter)
        store(wetOnly, parameter->boolValue.load());
    else if (parameter == inputDecayScaleParameter)
        store(inputDecayScale, clampReverbSetting(value, 0.0f, 1.0f));
    else if (parameter == outputDecayScaleParameter)
        store(outputDecayScale, clampReverbSetting(value, 0.0f, 1.0f));
    else if (parameter == lowFreqParameter)
        store(lowFreqHz, clampReverbSetting(value, 0.0f, 1000.0f));
    else if (parameter == highFreqParameter)
        store(highFreqHz, clampReverbSetting(value, 1000.0f, 20000.0f));
    else if (parameter == lowAttenParameter)
        store(lowAttenDb, clampReverbSetting(value, -20.0f, 0.0f));
    else if (parameter == highAttenParameter)
        store(highAttenDb, clampReverbSetting(value, -20.0f, 0.0f));
    else if (parameter == modDepthParameter)
        store(modDepthMs, clampReverbSetting(value, 0.0f, 10.0f));
    else if (parameter == modRateParameter)
        store(modRate, clampReverbSetting(value, 0.0f, 1.0f));
    else if (parameter == modSpreadParameter)
        store(modSpread, clampReverbSetting(value, 0.0f, 1.0f));
    else if (parameter == modBiasParameter)
        store(modBias, std::clamp(parameter->intValue.load(), 0, 2));
    else if (parameter == panModParameter)
        store(panMod, clampReverbSetting(value, 0.0f, 2.0f));
    else if (parameter == glideRateParameter)
        store(glideRate, clampReverbSetting(value, 0.0f, 1.0f));
    else
    {
        // A line's "delay" (it may arrive on the audio thread, driven along its pin: no allocation here).
        const int n = load(lineCount);
        int index = 0;
        // A linear search over at most the current line count; it takes no lock and allocates
        // nothing.
        while (index < n && lineSettings[static_cast<std::size_t>(index)].delayParameter.load(std::memory_order_relaxed) != parameter)
            ++index;
        if (index == n)
            return;
        // The limit here is the shared one: with 2000 ms over 20 lines, a request for 150 ms is
        // stored as 100.
        store(lineSettings[static_cast<std::size_t>(index)].delayMs,
              clampReverbSetting(value, minimumLineDelayMs, lineDelayLimitMs()));
        structural = true;
    }
    submitRuntimeSnapshotUpdate(structural);
}

void ReverbProcessor::onPinFamilyResized(const std::string& familyName)
{
    if (familyName != lineFamilyName)
        return;
    // Takes over the new line count, which the memory shape and the next snapshot both read.
    clampLineDelays();
    if (snapshots.hasBeenApplied())
        prepareNetworkMemory();
    submitRuntimeSnapshotUpdate(true);
}

void ReverbProcessor::submitRuntimeSnapshotUpdate(bool structural) noexcept
{
    // A module without a graph is never bound to a chain: there is nothing to update.
    if (graph == nullptr)
        return;
    snapshots.request(structural);
}

// Reads the settings one at a time without a lock, so a change made meanwhile may be caught only
// in part. Anything derived from several settings must therefore be computed from the copies in
// the snapshot.
ReverbRuntimeSnapshot ReverbProcessor::captureRuntimeSnapshot() const noexcept
{
    ReverbRuntimeSnapshot s;
    // Clamped once more because this count bounds the writes into the snapshot's array of lengths.
    const int n = std::clamp(load(lineCount), reverbMinimumLines, reverbMaximumLines);
    s.lineCount = n;
    // The transport's rate: a reverb inside a submodule runs at the rate of the graph around it.
    const float rate = graph != nullptr && graph->transport != nullptr
                           ? static_cast<float>(graph->transport->sampleRate.load(std::memory_order_relaxed))
                           : 44100.0f;
    // A rate that is zero, below 1 or not a number fails the comparison and becomes 44100 Hz.
    s.sampleRate = rate >= 1.0f ? rate : 44100.0f;
    s.weights = load(weights);
    s.readMode = load(readMode);
    s.maxDelayMs = load(maxDelayMs);
    s.decaySeconds = load(decaySeconds);
    s.roomSize = load(roomSize);
    s.predelayMs = load(predelayMs);
    s.wetOnly = load(wetOnly);
    s.inputDecayScale = load(inputDecayScale);
    s.outputDecayScale = load(outputDecayScale);
    s.lowFreqHz = load(lowFreqHz);
    s.lowAttenDb = load(lowAttenDb);
    s.highFreqHz = load(highFreqHz);
    s.highAttenDb = load(highAttenDb);
    s.modDepthMs = load(modDepthMs);
    s.modRate = load(modRate);
    s.modSpread = load(modSpread);
    s.modBias = load(modBias);
    s.panMod = load(panMod);
    s.glideRate = load(glideRate);
    // Worked out from the copied count and maximum rather than through lineDelayLimitMs, which
    // would read the live settings again. The lengths thus fit the snapshot's own maximum: 20
    // lines of at most 100 ms stay within 2000.
    const float limit = std::max(s.maxDelayMs / static_cast<float>(n), minimumLineDelayMs);
    for (int i = 0; i < n; ++i)
        s.lineDelayMs[static_cast<std::size_t>(i)] =
            std::min(limit, std::max(load(lineSettings[static_cast<std::size_t>(i)].delayMs), minimumLineDelayMs));
    return s;
}

void ReverbProcessor::applyRuntimeSnapshot(const ReverbRuntimeSnapshot& snapshot, bool structural) noexcept
{
    // What the network held goes back through the handover, to be freed off this thread.
    if (memoryHandover.adopt(network.memory))
        network.memoryReplaced();
    // Comes after the adoption so that the lines are laid out in the new memory, not in the block
    // just given up.
    network.apply(snapshot, structural);
}

void ReverbProcessor::resetNetworkState() noexcept { network.resetState(); }

void ReverbProcessor::prepareNetworkMemory()
{
    // Held from the comparison to the offer, so two preparing threads cannot offer memory in one
    // order and record the shapes in another.
    const std::lock_guard lock(preparationMutex);
    const auto shape = reverbNetworkShapeFor(captureRuntimeSnapshot());
    // Most setting changes leave the shape as it was and end here without an allocation.
    if (shape == preparedShape)
        return;
    std::unique_ptr<ReverbNetworkMemory> fresh;
    try
    {
        fresh = std::make_unique<ReverbNetworkMemory>(shape);
    }
    catch (const std::bad_alloc&)
    {
        // The network keeps the memory it has and shortens its lines to fit.
        return;
    }
    // Recorded only once the allocation has succeeded; after a failure the old shape stands, and
    // the next call tries again.
    preparedShape = shape;
    memoryHandover.offer(std::move(fresh));
}

// On the compile worker, while an older chain may still run this reverb: the memory is made here, and the
// network is built from the current settings by the thread that runs it.
void ReverbProcessor::bindAudioIo(const GraphCore::PinIdLists& audioPins)
{
    NodeProcessor::bindAudioIo(audioPins);
    prepareNetworkMemory();
    // Follows the preparation so that the application it leads to finds memory of the right shape
    // waiting.
    snapshots.applyAtBinding(*this);
}

void ReverbProcessor::reset()
{
    NodeProcessor::reset();
    resetNetworkState();
}

// On the audio thread: applies the settings as they are now, in the memory prepared for them. After a host
// rate change that needs longer lines than the memory holds, the lines are shortened to fit until the next
// binding or "maxdelay" or line-count change brings memory of the new size.
void ReverbProcessor::resetDsp(const GraphCore::GraphEngineValues*) { snapshots.applyNow(*this); }

void ReverbProcessor::processSample()
{
    // Returns before the pick-up, so the outputs are not written and a pending request is left for
    // a later call.
    if (audioInputs.size() < 2 || audioOutputs.size() < 2)
        return;
    // Picked up ahead of processing, so the network is never rebuilt in the middle of a process
    // call.
    snapshots.pickUp(*this);
    network.process(audioInputs[0], audioInputs[1], audioOutputs[0], audioOutputs[1]);
}

std::shared_ptr<GraphCore::NodeProcessor> ReverbProcessor::clone() const
{
    // The cast holds because the factory creates exactly this type. The copy draws its own random
    // seed, so its modulation differs from the original's even with equal settings.
    auto copy = std::static_pointer_cast<ReverbProcessor>(makeReverbProcessor(graph));
    copy->initialiseNode();

    const auto from = parameterList();
    const auto to = copy->parameterList();
    for (std::size_t i = 0; i < from.size(); ++i)
    {
        if (from[i] == nullptr || to[i] == nullptr)
            continue;
        // Whatever is neither boolean nor float, such as the choice lists, is copied as an
        // integer.
        if (from[i]->type == GraphCore::ParameterType::Bool)
            to[i]->setBoolValue(from[i]->boolValue);
        else if (from[i]->type == GraphCore::ParameterType::Float)
            to[i]->setFloatValue(from[i]->value);
        else
            to[i]->setIntValue(from[i]->intValue);
    }

    // The settings are copied as well as the parameters because the two can differ: an untouched
    // reverb runs a starting character that its "weights" parameter does not show, and the
    // parameter alone would lose it.
    store(copy->weights, load(weights));
    store(copy->readMode, load(readMode));
    store(copy->maxDelayMs, load(maxDelayMs));
    store(copy->decaySeconds, load(decaySeconds));
    store(copy->roomSize, load(roomSize));
    store(copy->predelayMs, load(predelayMs));
    store(copy->wetOnly, load(wetOnly));
    store(copy->inputDecayScale, load(inputDecayScale));
    store(copy->outputDecayScale, load(outputDecayScale));
    store(copy->lowFreqHz, load(lowFreqHz));
    store(copy->lowAttenDb, load(lowAttenDb));
    store(copy->highFreqHz, load(highFreqHz));
    store(copy->highAttenDb, load(highAttenDb));
    store(copy->modDepthMs, load(modDepthMs));
    store(copy->modRate, load(modRate));
    store(copy->modSpread, load(modSpread));
    store(copy->modBias, load(modBias));
    store(copy->panMod, load(panMod));
    store(copy->glideRate, load(glideRate));

    const auto* family = findPinFamily(lineFamilyName);
    const int count = std::clamp(family != nullptr ? static_cast<int>(family->members.size()) : 0, reverbMinimumLines,
                                 reverbMaximumLines);
    copy->setPinFamilySize(lineFamilyName, count);
    // Brings the copy's line count up to date before the limit is read. With 8 lines and 2000 ms,
    // that limit is 250 ms rather than the 100 ms of the default 20 lines.
    copy->bindLineParameters();

    const float limit = copy->lineDelayLimitMs();
    const auto* copyFamily = copy->findPinFamily(lineFamilyName);
    for (int i = 0; i < count; ++i)
    {
        const auto* source = memberDelayParameter(*this, family, i);
        auto* target = memberDelayParameter(*copy, copyFamily, i);
        if (source == nullptr || target == nullptr)
            continue;
        // The range goes first: a copied length of 200 ms would lie above the 100 ms limit that
        // the default settings give the template.
        setLineDelayRange(*target, limit);
        target->setFloatValue(std::min(limit, std::max(source->value.load(), minimumLineDelayMs)));
    }

    // The loop above wrote only to parameters; this call carries their values into the copy's line
    // settings, which its snapshots read.
    copy->clampLineDelays();
    copy->muted = muted;
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    return copy;
}

// Must go on creating a ReverbProcessor itself, since clone casts the result without a check.
std::shared_ptr<GraphCore::NodeProcessor> makeReverbProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<ReverbProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
