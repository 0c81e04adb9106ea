/*
 * Produces random control values, either on a free-running countdown or on rising edges of a
 * trigger cable. Edits, menu commands and bindings leave their requests in atomic flags;
 * stepCompiledControl() consumes them, and it or updateControlRate() calls drawNextValue(), which
 * seeds the generator when needed, picks a distribution, scales the result and posts it to the
 * bound output. The cached triggerConnected flag decides which of the two paths draws unasked. A
 * saved value is kept apart as one packed word; once loaded, it becomes the current output and is
 * held until the next draw.
 */
#include "RandomParameterGeneratorProcessor.h"

#include "ControlValueSupport.h"

#include "graphcore/LevelReads.h"
#include "graphcore/VarConversion.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace Vostrelle::Quillmere::Processors
{

const std::string randomParameterGeneratorProcessorTypeId { "RandomParameterGeneratorProcessor" };

namespace
{
using ControlSupport::controlValueLimit;
using ControlSupport::sanitisedControlValue;

const juce::Identifier savedStateType { "randomParameterGeneratorInstance" };
const juce::Identifier savedStateVersionKey { "version" };
const juce::Identifier savedValueKey { "savedValue" };
constexpr int savedStateVersion = 1;

constexpr const char* generateCommandId = "generate-random";
constexpr const char* saveCommandId = "save-random";
constexpr const char* clearCommandId = "clear-random";

// 64-bit FNV-1a over the uuid text.
constexpr std::uint64_t fnvOffsetBasis = 1469598103934665603ull;
constexpr std::uint64_t fnvPrime = 1099511628211ull;
// PCG32's multiplier, default stream and default initial state.
constexpr std::uint64_t pcgMultiplier = 6364136223846793005ull;
constexpr std::uint64_t pcgDefaultStream = 0xDA3E39CB94B95BDBull;
constexpr std::uint64_t pcgDefaultState = 0x853C49E6748FEA9Bull;
// SplitMix64's increment (the golden ratio).
constexpr std::uint64_t splitMixIncrement = 0x9E3779B97F4A7C15ull;
// 24 bits of a draw make a uniform number in [0, 1) that a float holds exactly.
constexpr float uniformScale = 1.0f / 16777216.0f;
// Noise positions start at a multiple of 1/4096 plus 0.371 and advance by 1/8, so eight draws
// cross one cell. The offset keeps them off whole numbers, where the noise is zero whatever the
// gradients are and a draw would give exactly 0.5.
constexpr double perlinSpan = 4096.0;
constexpr double perlinStartOffset = 0.371;
constexpr double perlinStep = 0.125;

constexpr std::uint64_t presentBit = std::uint64_t { 1 } << 32;

// Keeps no state: the same input gives the same output, so it can derive seeds and also replace a
// stored table of noise gradients.
std::uint64_t splitMix(std::uint64_t x) noexcept
{
    std::uint64_t z = x + splitMixIncrement;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

std::uint32_t pcgOutput(std::uint64_t state) noexcept
{
    const auto xorShifted = static_cast<std::uint32_t>(((state >> 18) ^ state) >> 27);
    // The top five bits of the state give a rotation of 0 … 31, the full range for a 32-bit word.
    const auto rotation = static_cast<int>(state >> 59);
    return std::rotr(xorShifted, rotation);
}

float clampInterval(float ms)
{
    // Tested before the clamp because std::clamp would let a NaN through unchanged.
    if (! std::isfinite(ms))
        return RandomParameterGeneratorProcessor::defaultIntervalMs;
    return std::clamp(ms, RandomParameterGeneratorProcessor::minimumIntervalMs,
                      RandomParameterGeneratorProcessor::maximumIntervalMs);
}

// Relies on RandomSourceUniform being the lowest and RandomSourcePerlin the highest enumerator; a
// number outside goes to the nearer end.
int clampSource(int n) { return std::clamp(n, static_cast<int>(RandomSourceUniform), static_cast<int>(RandomSourcePerlin)); }

// Presence and value share one word, so a single atomic load or exchange can never see the flag of
// one state with the number of another.
std::uint64_t packSavedValue(std::optional<float> value) noexcept
{
    return value.has_value() ? presentBit | std::bit_cast<std::uint32_t>(sanitisedControlValue(*value)) : 0;
}

std::optional<float> unpackSavedValue(std::uint64_t word) noexcept
{
    if ((word & presentBit) == 0)
        return std::nullopt;
    return sanitisedControlValue(std::bit_cast<float>(static_cast<std::uint32_t>(word)));
}

// The commands' functions: small objects that own what they captured, so copying a command copies them.
struct GenerateRandomNow
{
    bool operator()(GraphCore::NodeProcessor& node) const
    {
        auto* generator = dynamic_cast<RandomParameterGeneratorProcessor*>(&node);
        if (generator == nullptr)
            return false;
        // The request is set before the activation is asked for, so a step woken by it finds the
        // request waiting. The draw also restarts the countdown in free running, which makes an
        // older reset pointless.
        generator->countdownResetPending.store(0);
        generator->generateRequested.store(1);
        generator->activation.request();
        return true;
    }
};

// One type serves both directions of a command: apply stores the new value, revert the one
// captured beforehand. The result is false when the stored word did not change.
struct StoreSavedValue
{
    std::optional<float> value;

    bool operator()(GraphCore::NodeProcessor& node) const
    {
        auto* generator = dynamic_cast<RandomParameterGeneratorProcessor*>(&node);
        return generator != nullptr && generator->setSavedValue(value);
    }
};

GraphCore::NodeContextMenuCommand makeCommand(std::string text, std::function<bool(GraphCore::NodeProcessor&)> apply,
                                              std::function<bool(GraphCore::NodeProcessor&)> revert)
{
    GraphCore::NodeContextMenuCommand command;
    command.text = std::move(text);
    command.apply = std::move(apply);
    command.revert = std::move(revert);
    // A change of the module's saved state: neither the patch's parameters nor its layout.
    command.kind = 2;
    return command;
}
} // namespace

// Sixteen bytes give 32 lower-case hex digits, and the dashes before bytes 4, 6, 8 and 10 make 36
// characters in the 8-4-4-4-12 form. There is no terminating zero, so the array must be read by
// its size.
std::array<char, 36> uuidTextOf(const uuids::uuid& id) noexcept
{
    constexpr char digits[] = "0123456789abcdef";
    std::array<char, 36> text {};
    std::size_t at = 0;
    const auto& bytes = id.bytes();
    for (std::size_t i = 0; i < bytes.size(); ++i)
    {
        if (i == 4 || i == 6 || i == 8 || i == 10)
            text[at++] = '-';
        text[at++] = digits[bytes[i] >> 4];
        text[at++] = digits[bytes[i] & 0x0F];
    }
    return text;
}

RandomParameterGeneratorProcessor::RandomParameterGeneratorProcessor(GraphCore::Graph* owner) : NodeProcessor(owner) {}

std::string RandomParameterGeneratorProcessor::getDisplayName() const { return "prand"; }

std::string RandomParameterGeneratorProcessor::getTypeName() const { return randomParameterGeneratorProcessorTypeId; }

int RandomParameterGeneratorProcessor::capabilityFlags() const
{
    return GraphCore::CapabilityAudioToControl | GraphCore::CapabilityControlSource;
}

void RandomParameterGeneratorProcessor::declarePins()
{
    triggerPin = addNamedInputPin(GraphCore::PinKindModulation, "trig", "Trig");
    valuePin = addNamedOutputPin(GraphCore::PinKindParameter, "value", "Value");
}

void RandomParameterGeneratorProcessor::declareParameters()
{
    // The members' values, so that a clone declares the values it copied.
    enabledParameter = addBoolParameter("enabled", "Enable", enabled.load());
    sourceParameter = addChoiceParameter("source", "Source",
                                         { { RandomSourceUniform, "Random" },
                                           { RandomSourceTriangular, "Triangular" },
                                           { RandomSourcePerlin, "Perlin" } },
                                         source.load(), "RandomParameterSource");
    minimumParameter = addFloatParameter("min", "Min", -controlValueLimit, controlValueLimit, "", minimum.load());
    maximumParameter = addFloatParameter("max", "Max", -controlValueLimit, controlValueLimit, "", maximum.load());
    intervalParameter = addFloatParameter("interval", "Interval", minimumIntervalMs, maximumIntervalMs, "ms",
                                          intervalMs.load());
}

// ---- settings --------------------------------------------------------------------------------------------

void RandomParameterGeneratorProcessor::parameterChanged(GraphCore::Parameter* parameter, int)
{
    if (parameter == nullptr)
        return;
    // With a cable on the trigger, edits change the settings without asking for a draw; they take
    // effect at the next one.
    const bool triggered = triggerConnected.load();
    if (parameter == enabledParameter)
    {
        const bool now = parameter->boolValue;
        // Only the change from off to on asks for a draw. Setting the same state again does
        // nothing, and switching off leaves the last value standing.
        if (! enabled.exchange(now) && now && ! triggered)
            restartPending.store(1);
        return;
    }
    if (parameter == intervalParameter)
    {
        intervalMs.store(clampInterval(parameter->value));
        // The countdown starts again from the new interval; the value holds.
        if (! triggered)
            countdownResetPending.store(1);
        return;
    }
    if (parameter == sourceParameter)
        source.store(clampSource(parameter->intValue));
    else if (parameter == minimumParameter)
        minimum.store(sanitisedControlValue(parameter->value));
    else if (parameter == maximumParameter)
        maximum.store(sanitisedControlValue(parameter->value));
    else
        return;
    // A new distribution or range shows at once: the next step draws.
    if (enabled.load() && ! triggered)
        restartPending.store(1);
}

// ---- drawing ---------------------------------------------------------------------------------------------

void RandomParameterGeneratorProcessor::reseedIfNeeded()
{
    // Without a graph there is no seed to start from, so the flag stays clear and a later draw
    // tries again.
    if (graph == nullptr || seeded.load())
        return;

    const auto text = uuidTextOf(uuid);
    std::uint64_t hash = fnvOffsetBasis;
    for (const char c : text)
    {
        hash ^= static_cast<unsigned char>(c);
        hash *= fnvPrime;
    }
    // The graph's seed, the node's id and a constant are mixed together. The same graph seed and
    // id therefore repeat the same sequence, while nodes with different ids in one graph get
    // different ones.
    const std::uint64_t base = splitMix(graph->randomSeed ^ hash ^ seedConstant);
    // The last bit is forced to 1 because the generator reaches its full period only with an odd
    // increment.
    pcgIncrement = (splitMix(base ^ pcgDefaultStream) << 1) | 1u;
    const std::uint64_t initial = splitMix(base ^ pcgDefaultState);
    perlinSeed = splitMix(base ^ splitMixIncrement);

    // The state is advanced twice: the output of the first state places the noise, and the numbers
    // drawn later start from the second, so the placement is not handed out again as a draw.
    const std::uint64_t first = (initial + pcgIncrement) * pcgMultiplier + pcgIncrement;
    pcgState = first * pcgMultiplier + pcgIncrement;
    const std::uint32_t placement = pcgOutput(first);
    // The upper 24 bits become a fraction of the span: 8388608 gives 0.5 × 4096 + 0.371 =
    // 2048.371.
    perlinPosition = static_cast<double>(placement >> 8) * (1.0 / 16777216.0) * perlinSpan + perlinStartOffset;
    // Set last, when the state, increment, noise seed and position are all in place.
    seeded.store(true);
}

float RandomParameterGeneratorProcessor::nextUniform() noexcept
{
    // The output comes from the state before the step. Dropping 8 of its 32 bits leaves at most
    // 16777215, so the result stays below 1.
    const std::uint64_t state = pcgState;
    pcgState = state * pcgMultiplier + pcgIncrement;
    return static_cast<float>(pcgOutput(state) >> 8) * uniformScale;
}

float RandomParameterGeneratorProcessor::nextPerlin() noexcept
{
    const double p = perlinPosition;
    const double cell = std::floor(p);
    const auto i = static_cast<std::int64_t>(cell);
    const auto f = static_cast<float>(p - cell);
    // Each whole position gets a slope of -1 or 1 from its hash. Neighbouring cells thus agree on
    // the slope at their shared edge, and the curve runs on without a jump.
    const auto gradient = [this](std::int64_t k) {
        return (splitMix(static_cast<std::uint64_t>(k) ^ perlinSeed) & 1u) == 0 ? -1.0f : 1.0f;
    };
    // Each slope is multiplied by the signed distance from its own edge: f from the left one, f -
    // 1 from the right one.
    const float a = gradient(i) * f;
    const float b = gradient(i + 1) * (f - 1.0f);
    const float fade = ((6.0f * f - 15.0f) * f + 10.0f) * f * f * f;
    // Doubled because the blended sum stays within -0.5 … 0.5. With f = 0.5 the fade is 0.5;
    // slopes 1 and -1 make a and b both 0.5, so n is 1 and the result 1, while slopes 1 and 1 give
    // n = 0 and the result 0.5.
    const float n = 2.0f * (a + (b - a) * fade);
    perlinPosition += perlinStep;
    return (1.0f + std::clamp(n, -1.0f, 1.0f)) * 0.5f;
}

void RandomParameterGeneratorProcessor::drawNextValue()
{
    // A refresh asks for the stream to start again; the first draw after it seeds, here, on this thread.
    reseedIfNeeded();

    const float lo = sanitisedControlValue(minimum.load(std::memory_order_relaxed));
    const float hi = sanitisedControlValue(maximum.load(std::memory_order_relaxed));
    // Sorted here, so "min" and "max" may stand in either order and the span is never negative.
    const float lower = hi < lo ? hi : lo;
    const float upper = hi < lo ? lo : hi;

    float u = 0.0f;
    switch (clampSource(source.load(std::memory_order_relaxed)))
    {
        case RandomSourceTriangular:
        {
            // The mean of two uniform numbers favours the middle: 0.2 and 0.6 give 0.4. This
            // source uses up two numbers of the stream for each value.
            const float first = nextUniform();
            u = (first + nextUniform()) * 0.5f;
            break;
        }
        case RandomSourcePerlin: u = nextPerlin(); break;
        default: u = nextUniform(); break;
    }
    u = std::clamp(u, 0.0f, 1.0f);

    // Computed in double so that a wide range loses no precision before the final rounding. For -2
    // … 6 and u = 0.25 the value is -2 + 8 × 0.25 = 0.
    const double span = static_cast<double>(upper) - static_cast<double>(lower);
    const float v = sanitisedControlValue(static_cast<float>(static_cast<double>(lower) + span * static_cast<double>(u)));
    currentValue.store(v);
    // Any draw ends the hold of a restored value, so later bindings may ask for a new one again.
    savedValueLoaded.store(savedValueNone);
    outputSlot.post(v, GraphCore::ParameterChangeDriven);
}

double RandomParameterGeneratorProcessor::intervalSamples(float sampleRate) const
{
    // An unusable sample rate falls back to 44100 so that the countdown still gets a finite
    // length.
    const double rate = std::isfinite(sampleRate) && sampleRate > 0.0f ? static_cast<double>(sampleRate) : 44100.0;
    // At 48000 Hz, 250 ms become 250 × 0.001 × 48000 = 12000 samples. The minimum of one sample
    // keeps the divisor in stepCompiledControl() above zero.
    return std::max(1.0, static_cast<double>(clampInterval(intervalMs.load(std::memory_order_relaxed))) * 0.001 * rate);
}

bool RandomParameterGeneratorProcessor::stepCompiledControl(std::uint32_t divider, float sampleRate)
{
    // Taken before the mode is looked at, so a request from the menu is served once, even with the
    // trigger connected or the generator disabled.
    const bool generate = generateRequested.exchange(0) != 0;
    if (triggerConnected.load())
    {
        // Triggered draws come from updateControlRate(). Flags meant for the countdown are dropped
        // here, or they would fire once the cable is removed. This branch alone returns false.
        restartPending.store(0);
        countdownResetPending.store(0);
        if (generate)
            drawNextValue();
        return false;
    }
    // While disabled, the restart and reset flags are left as they are and the countdown stands
    // still.
    if (! enabled.load() && ! generate)
        return true;

    // One draw serves a request and a pending restart alike.
    const bool restart = restartPending.exchange(0) != 0;
    if (generate || restart)
    {
        countdownResetPending.store(0);
        drawNextValue();
        // A requested draw starts a full interval, so the next automatic one does not follow right
        // behind it.
        countdownSamples.store(intervalSamples(sampleRate));
        return true;
    }
    if (countdownResetPending.exchange(0) != 0)
    {
        countdownSamples.store(intervalSamples(sampleRate));
        return true;
    }

    // The divider is taken off as the samples passed since the last step. Anything above zero
    // means that the draw is not yet due.
    const double left = countdownSamples.load() - static_cast<double>(divider);
    if (left > 0.0)
    {
        countdownSamples.store(left);
        return true;
    }
    // One draw per step however short the interval; the countdown keeps the grid's phase.
    drawNextValue();
    const double interval = intervalSamples(sampleRate);
    // The overshoot is carried into the next countdown. With 20 samples left, a divider of 64 and
    // an interval of 100, left is -44 and the new countdown 56. With an interval of 10 it is 5 ×
    // 10 - 44 = 6: the draws missed within the step are skipped, but the next one falls on the
    // same grid.
    countdownSamples.store((std::floor(-left / interval) + 1.0) * interval + left);
    return true;
}

void RandomParameterGeneratorProcessor::updateControlRate()
{
    if (! triggerConnected.load() || controlInputs.empty())
        return;
    const float x = controlInputs[0];
    // A non-finite input counts as low, and so does exactly 0.5.
    if (std::isfinite(x) && x > 0.5f)
    {
        // The old state shows whether this is a rising edge, so a level that stays high draws
        // once. It is recorded even while disabled, and enabling under a high level therefore does
        // not draw.
        if (triggerHigh.exchange(true))
            return;
        if (enabled.load())
            drawNextValue();
        return;
    }
    triggerHigh.store(false);
}

// ---- trigger ---------------------------------------------------------------------------------------------

bool RandomParameterGeneratorProcessor::isTriggerConnected() const
{
    // Walks the graph's edges, so the structure must be held by the caller. The audio thread reads
    // the cached triggerConnected instead.
    if (graph == nullptr || ! inputPins.contains(triggerPin))
        return false;
    GraphCore::expectLevelHeldWhileCompiling(graph, randomParameterGeneratorProcessorTypeId.c_str());
    for (const auto& [id, edge] : graph->edges)
        if (edge.targetNode == uuid && edge.targetPin == triggerPin)
            return true;
    return false;
}

void RandomParameterGeneratorProcessor::updateTriggerConnection()
{
    const bool now = isTriggerConnected();
    // An unchanged connection leaves the flags alone, so binding again does not disturb a running
    // countdown.
    if (triggerConnected.exchange(now) == now)
        return;
    // Forgets the old level, so a new cable that is already high counts as an edge.
    triggerHigh.store(false);
    restartPending.store(0);
    // Back to free running: the countdown starts afresh, without a draw.
    countdownResetPending.store(now ? 0 : 1);
}

void RandomParameterGeneratorProcessor::bindControlIo(const GraphCore::PinIdLists& controlPins)
{
    NodeProcessor::bindControlIo(controlPins);
    // Binding is the point at which the cached flag is brought into line with the cable.
    updateTriggerConnection();
}

void RandomParameterGeneratorProcessor::refreshFromParameters()
{
    // Only marks the stream for a new start. The generator's plain fields are written by the
    // drawing thread in reseedIfNeeded(), so this thread does not touch them. From the same seed
    // the sequence begins again at its first number.
    seeded.store(false);
    countdownSamples.store(0.0);
    // If a restored value is waiting, bindCompiledOutput() withdraws this request, so the refresh
    // does not overwrite it.
    restartPending.store(enabled.load() ? 1 : 0);
    countdownResetPending.store(0);
    generateRequested.store(0);
    triggerHigh.store(false);
    // A host restores on its own thread while the message thread may edit the graph; the compile worker,
    // the other reader of the trigger's cable, binds holding this lock already.
    const auto lock = GraphCore::lockStructure(graph);
    updateTriggerConnection();
}

// ---- compiled control ------------------------------------------------------------------------------------

bool RandomParameterGeneratorProcessor::wantsCompiledActivation() const { return isTriggerConnected(); }

void RandomParameterGeneratorProcessor::bindCompiledActivation(const Host::CompiledActivationSlot& binding)
{
    activation.store(binding);
}

void RandomParameterGeneratorProcessor::clearCompiledActivation() { activation.clear(); }

void RandomParameterGeneratorProcessor::bindCompiledOutput(const uuids::uuid& pin, const Host::CompiledControlSlot& binding)
{
    if (pin != valuePin)
        return;
    // Stored even when the binding cannot post, so an earlier slot is replaced; the flags below
    // change only for one that can.
    outputSlot.store(binding);
    if (! binding.canPost())
        return;
    // A restored value is already the output and holds for one full interval from the first binding. A
    // restore is often followed by more runtime builds (the host prepares playback, the bindings rebuild):
    // until the hold ends with the next draw, those neither draw nor restart the countdown.
    const auto hold = savedValueLoaded.load();
    if (hold == savedValueRestored)
    {
        // The first usable binding turns the restored state into a hold and starts one full
        // countdown without a draw.
        savedValueLoaded.store(savedValueHeld);
        restartPending.store(0);
        countdownResetPending.store(1);
    }
    else if (hold == savedValueHeld)
    {
        // Later bindings during the hold leave the countdown alone. If each restarted it, frequent
        // rebuilds could put off the next draw again and again.
        restartPending.store(0);
    }
    else if (enabled.load())
    {
        // With nothing to hold, a draw is requested so that the new slot receives a value without
        // waiting for the countdown.
        restartPending.store(1);
    }
}

void RandomParameterGeneratorProcessor::clearCompiledOutput() { outputSlot.clear(); }

std::optional<float> RandomParameterGeneratorProcessor::getCompiledOutputValue(const uuids::uuid& pin) const
{
    if (pin != valuePin)
        return std::nullopt;
    return currentValue.load();
}

// ---- saved value -----------------------------------------------------------------------------------------

bool RandomParameterGeneratorProcessor::setSavedValue(std::optional<float> value)
{
    // The result says whether anything changed, which the menu commands pass on as theirs. The
    // output itself is not touched.
    const auto word = packSavedValue(value);
    return savedValueWord.exchange(word) != word;
}

std::optional<float> RandomParameterGeneratorProcessor::getSavedValue() const
{
    return unpackSavedValue(savedValueWord.load());
}

float RandomParameterGeneratorProcessor::getCurrentValue() const { return currentValue.load(); }

juce::ValueTree RandomParameterGeneratorProcessor::saveBindingState() const
{
    // An empty tree stands for no saved value, and loadBindingState() turns it back into that
    // state. The current value is not written unless it was saved.
    const auto saved = getSavedValue();
    if (! saved.has_value())
        return {};
    juce::ValueTree state(savedStateType);
    state.setProperty(savedStateVersionKey, savedStateVersion, nullptr);
    state.setProperty(savedValueKey, static_cast<double>(*saved), nullptr);
    return state;
}

void RandomParameterGeneratorProcessor::loadBindingState(const juce::ValueTree& state)
{
    // A foreign or incomplete state clears the saved value, so none is left over from an earlier
    // load.
    if (! state.isValid() || ! state.hasType(savedStateType) || ! state.hasProperty(savedValueKey))
    {
        clearBinding();
        return;
    }
    const float v = sanitisedControlValue(GraphCore::storedVarToFloat(state.getProperty(savedValueKey)));
    setSavedValue(v);
    // The restored number becomes the output at once and pending requests are dropped, since a
    // draw would replace it. The mark that starts the hold is set last, for bindCompiledOutput()
    // to find.
    currentValue.store(v);
    generateRequested.store(0);
    restartPending.store(0);
    countdownResetPending.store(0);
    savedValueLoaded.store(savedValueRestored);
}

void RandomParameterGeneratorProcessor::clearBinding()
{
    // The current value stays, so the output does not jump when the saved one is removed.
    setSavedValue(std::nullopt);
    savedValueLoaded.store(savedValueNone);
}

// ---- context menu ----------------------------------------------------------------------------------------

void RandomParameterGeneratorProcessor::addContextMenuItems(const GraphCore::NodeContextMenuQuery&,
                                                            std::vector<GraphCore::NodeContextMenuItem>& items)
{
    const auto saved = getSavedValue();
    const float current = sanitisedControlValue(currentValue.load());
    items.emplace_back(generateCommandId, "Generate Random", true);
    // Offered only when saving would change something: nothing is saved yet, or the saved number
    // differs from the current one.
    items.emplace_back(saveCommandId, "Save Random", ! saved.has_value() || *saved != current);
    items.emplace_back(clearCommandId, "Clear Random", saved.has_value());
}

std::optional<GraphCore::NodeContextMenuCommand>
RandomParameterGeneratorProcessor::createContextMenuCommand(std::string_view commandId, const GraphCore::NodeContextMenuQuery&)
{
    const auto saved = getSavedValue();
    // Passed with an empty revert function, because a draw keeps no record of the value it
    // replaced.
    if (commandId == generateCommandId)
        return makeCommand("Generate Random", GenerateRandomNow {}, {});
    if (commandId == saveCommandId)
    {
        // The value is captured when the command is made, so a draw between that moment and its
        // execution does not change what is saved.
        const float current = sanitisedControlValue(currentValue.load());
        // Tested again because the value may have changed since the menu was filled.
        if (saved.has_value() && *saved == current)
            return std::nullopt;
        return makeCommand("Save Random", StoreSavedValue { current }, StoreSavedValue { saved });
    }
    if (commandId == clearCommandId)
    {
        if (! saved.has_value())
            return std::nullopt;
        return makeCommand("Clear Random", StoreSavedValue { std::nullopt }, StoreSavedValue { saved });
    }
    return std::nullopt;
}

// ---- clone -----------------------------------------------------------------------------------------------

std::shared_ptr<GraphCore::NodeProcessor> RandomParameterGeneratorProcessor::clone() const
{
    auto copy = std::static_pointer_cast<RandomParameterGeneratorProcessor>(makeRandomParameterGeneratorProcessor(graph));
    // The settings are copied before initialiseNode(), because declareParameters() takes its
    // initial values from these members.
    copy->enabled.store(enabled.load());
    copy->source.store(source.load());
    copy->minimum.store(minimum.load());
    copy->maximum.store(maximum.load());
    copy->intervalMs.store(intervalMs.load());
    copy->currentValue.store(currentValue.load());
    copy->savedValueWord.store(savedValueWord.load());
    copy->triggerHigh.store(false);
    copy->initialiseNode();
    // Written after initialisation, so these flags hold whatever the set-up did to them: an
    // enabled copy asks for a draw of its own.
    copy->restartPending.store(copy->enabled.load() ? 1 : 0);
    copy->countdownResetPending.store(0);
    copy->muted = muted;
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    return copy;
}

std::shared_ptr<GraphCore::NodeProcessor> makeRandomParameterGeneratorProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<RandomParameterGeneratorProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
