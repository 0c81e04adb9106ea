/*
 * Turns a typed-in time, or a note division at the transport's tempo, into milliseconds and the
 * matching frequency, and posts both on two parameter outputs. Edits first reach the parameters;
 * takeTimeSettings and syncDivisionFromParameters copy them into atomics, and getTempoMs works
 * from those copies. The copies must therefore be brought up to date before emitTempoOutputs runs,
 * or the old time is posted again. Transport changes post again only in the note modes, while a
 * value coming back over the millisecond output is taken only in the millisecond mode.
 */
#include "TempoSelectorProcessor.h"

#include <algorithm>
#include <cmath>

namespace Vostrelle::Quillmere::Processors
{

const std::string tempoSelectorProcessorTypeId { "TempoSelectorProcessor" };

namespace
{
using GraphCore::TempoModeDotted;
using GraphCore::TempoModeMsec;
using GraphCore::TempoModeNote;
using GraphCore::TempoModeTriplet;

// The lower bound of 1 keeps a clamped denominator from ever being 0, which getTempoMs divides by.
int clampDivisionPart(int n) { return std::clamp(n, 1, TempoSelectorProcessor::maximumDivisionPart); }

float clampMsec(float ms) { return GraphCore::clampParameterValue(ms, 0.0f, TempoSelectorProcessor::maximumMsec); }

// A whole note is four beats; the mode stretches the division (2/3 as a double, like the rest of the sum).
double modeFactor(int mode)
{
    // Plain notes, and any mode without a case here, leave the division unstretched.
    switch (mode)
    {
        case TempoModeDotted: return 1.5;
        case TempoModeTriplet: return 2.0 / 3.0;
        default: return 1.0;
    }
}

// The floor at shortestMs keeps the division finite when getTempoMs returns 0; above that floor a
// time of 500 ms gives 2 Hz.
float frequencyOf(float ms) { return 1000.0f / std::max(ms, TempoSelectorProcessor::shortestMs); }

std::vector<GraphCore::ChoiceOption> modeChoices()
{
    std::vector<GraphCore::ChoiceOption> choices;
    for (const int mode : { TempoModeMsec, TempoModeNote, TempoModeDotted, TempoModeTriplet })
        choices.push_back({ mode, std::string(GraphCore::tempoModeName(mode)) });
    return choices;
}
} // namespace

TempoSelectorProcessor::TempoSelectorProcessor(GraphCore::Graph* owner) : NodeProcessor(owner) {}

TempoSelectorProcessor::~TempoSelectorProcessor() = default;

std::string TempoSelectorProcessor::getDisplayName() const { return "TempoSelector"; }

std::string TempoSelectorProcessor::getTypeName() const { return tempoSelectorProcessorTypeId; }

int TempoSelectorProcessor::capabilityFlags() const { return GraphCore::CapabilityNeedsTransport; }

std::optional<GraphCore::NodeSize> TempoSelectorProcessor::preferredNodeSize() const
{
    return GraphCore::NodeSize { 190, 168 };
}

void TempoSelectorProcessor::declarePins()
{
    outputGroup = createPinGroup(GraphCore::PinSide::Output, "tempo", "Tempo", false, GraphCore::PinKindParameter, 1, 1);
    // The two pin ids are what the binding, value and link methods below compare against to tell
    // the outputs apart.
    msOutputPin = addOutputPin(GraphCore::PinKindParameter, outputGroup);
    hzOutputPin = createPin(GraphCore::PinSide::Output, outputGroup, GraphCore::PinDirectionOutput,
                            GraphCore::PinKindParameter, "hz", "Hz");
}

void TempoSelectorProcessor::declareParameters()
{
    // The current settings serve as the parameters' initial values, so values set before the
    // declaration carry over. takeTimeSettings then copies the time and mode back from the
    // parameters, with the time clamped.
    const auto stored = getDivision();
    msecParameter = addFloatParameter("msec", "Msec", 0.0f, maximumMsec, "ms", msec.load(std::memory_order_relaxed));
    modeParameter = addChoiceParameter("mode", "Mode", modeChoices(), mode.load(std::memory_order_relaxed), "TempoTimeMode");
    numeratorParameter = addIntParameter("divisionNumerator", "Div Num", 1, maximumDivisionPart, stored.numerator);
    denominatorParameter = addIntParameter("divisionDenominator", "Div Den", 1, maximumDivisionPart, stored.denominator);
    takeTimeSettings();
}

// ---- settings --------------------------------------------------------------------------------------------

float TempoSelectorProcessor::getMsec() const { return msecParameter != nullptr ? msecParameter->value : defaultMsec; }

// Reads the parameter rather than the atomic copy, and gives 0 while no parameter has been
// declared.
int TempoSelectorProcessor::getMode() const { return modeParameter != nullptr ? modeParameter->intValue : 0; }

void TempoSelectorProcessor::setMilliseconds(float ms)
{
    setParameterFloat(msecParameter, ms, GraphCore::ParameterChangeUser);
}

void TempoSelectorProcessor::setMode(int newMode)
{
    setParameterInt(modeParameter, newMode, GraphCore::ParameterChangeUser);
}

// Refreshes the copies of the time and the mode only; the division has its own path in
// syncDivisionFromParameters. Nothing is posted here, so callers emit afterwards where needed.
void TempoSelectorProcessor::takeTimeSettings()
{
    msec.store(msecParameter != nullptr ? clampMsec(msecParameter->value) : defaultMsec, std::memory_order_relaxed);
    mode.store(getMode(), std::memory_order_relaxed);
}

// Both parts share one word, so a reader on another thread can't pair a new numerator with an old
// denominator. The numerator is in the upper 32 bits: 0x0000000300000008 reads as 3/8.
GraphCore::TempoDivision TempoSelectorProcessor::getDivision() const
{
    const auto word = division.load(std::memory_order_relaxed);
    return { static_cast<int>(word >> 32), static_cast<int>(word & 0xFFFFFFFFu) };
}

// The text shows the reduced fraction even when the stored pair isn't reduced: 2/8 reads "1/4".
std::string TempoSelectorProcessor::getDivisionText() const
{
    const auto stored = getDivision();
    const auto reduced = GraphCore::normaliseTempoDivision(stored.numerator, stored.denominator);
    return std::to_string(reduced.numerator) + "/" + std::to_string(reduced.denominator);
}

void TempoSelectorProcessor::storeDivision(int numerator, int denominator) noexcept
{
    division.store(packDivision(numerator, denominator), std::memory_order_relaxed);
}

// Reads the stored pair back, limits it and writes it to both the word and the parameters, so the
// two agree. A new pair must be stored before this is called, or the old one overwrites the
// parameters.
void TempoSelectorProcessor::clampDivision()
{
    const auto stored = getDivision();
    const int numerator = clampDivisionPart(stored.numerator);
    const int denominator = clampDivisionPart(stored.denominator);
    storeDivision(numerator, denominator);
    if (numeratorParameter != nullptr)
        numeratorParameter->setIntValue(numerator);
    if (denominatorParameter != nullptr)
        denominatorParameter->setIntValue(denominator);
}

void TempoSelectorProcessor::setDivision(int numerator, int denominator)
{
    const auto reduced = GraphCore::normaliseTempoDivision(numerator, denominator);
    // An unchanged division posts nothing, but the parameters are still rewritten in case they
    // differ from the stored pair. The comparison uses the reduced form, so asking for 2/8 while
    // 2/8 is stored counts as a change to 1/4.
    if (reduced == getDivision())
    {
        clampDivision();
        return;
    }
    storeDivision(reduced.numerator, reduced.denominator);
    clampDivision();
    emitTempoOutputs(GraphCore::ParameterChangeDriven);
}

// Returns true only when the clamped pair differs from the stored one, which lets callers skip
// posting when a division that is already stored is reported again.
bool TempoSelectorProcessor::syncDivisionFromParameters()
{
    if (numeratorParameter == nullptr || denominatorParameter == nullptr)
        return false;
    // Kept as the parameters say (2/8 stays 2/8); the time reduces it.
    const GraphCore::TempoDivision fromParameters { clampDivisionPart(numeratorParameter->intValue),
                                                    clampDivisionPart(denominatorParameter->intValue) };
    if (fromParameters == getDivision())
        return false;
    storeDivision(fromParameters.numerator, fromParameters.denominator);
    return true;
}

// ---- the time and its outputs ----------------------------------------------------------------------------

float TempoSelectorProcessor::getTempoMs() const
{
    const int m = mode.load(std::memory_order_relaxed);
    // Without a graph or a transport there is no tempo to follow, so the note modes fall back to
    // the typed-in time as well.
    if (m == TempoModeMsec || graph == nullptr || graph->transport == nullptr)
        return msec.load(std::memory_order_relaxed);

    const float bpm = graph->transport->bpm.load(std::memory_order_relaxed);
    const auto stored = getDivision();
    const auto reduced = GraphCore::normaliseTempoDivision(stored.numerator, stored.denominator);
    // An unusable tempo gives 0 ms instead of an infinite or negative time; frequencyOf copes with
    // that 0.
    if (! std::isfinite(bpm) || bpm <= 0.0f)
        return 0.0f;
    // The count is in beats: 1/4 gives 1 and 1/8 gives 0.5. At 120 bpm a beat lasts 60000 / 120 =
    // 500 ms, so a plain 1/4 is 500 ms, a dotted 1/8 is 0.5 * 1.5 * 500 = 375 ms and a triplet 1/4
    // is about 333.3 ms.
    const double wholeNotes = static_cast<double>(reduced.numerator) * 4.0 / static_cast<double>(reduced.denominator);
    return static_cast<float>(wholeNotes * modeFactor(m) * 60000.0 / static_cast<double>(bpm));
}

// Both outputs derive from one reading of the time, so they match even if a setting changes
// meanwhile. Only the millisecond output carries the caller's change source; the frequency is
// posted as driven.
void TempoSelectorProcessor::emitTempoOutputs(int changeSource)
{
    const float ms = getTempoMs();
    msOutputSlot.post(ms, changeSource);
    hzOutputSlot.post(frequencyOf(ms), GraphCore::ParameterChangeDriven);
}

void TempoSelectorProcessor::parameterChanged(GraphCore::Parameter* parameter, int source)
{
    if (parameter == nullptr)
        return;
    bool divisionMoved = false;
    if (parameter == numeratorParameter || parameter == denominatorParameter)
        divisionMoved = syncDivisionFromParameters();
    const bool timeSetting = parameter == msecParameter || parameter == modeParameter;
    if (timeSetting)
        takeTimeSettings();
    // A restore brings the settings back but leaves the outputs to the refresh that follows it.
    if (source != GraphCore::ParameterChangeStateApplied && (timeSetting || divisionMoved))
        emitTempoOutputs(source == GraphCore::ParameterChangeHostAutomation ? GraphCore::ParameterChangeHostAutomation
                                                                            : GraphCore::ParameterChangeDriven);
}

// Handles a batch with at most one post, after all the settings are in. Moving from 1/4 to 3/8 in
// one batch thus never sends the time of 3/4 on the way.
void TempoSelectorProcessor::parametersChanged(std::span<const GraphCore::ParameterChange> changes)
{
    bool ours = false;
    bool timeSetting = false;
    std::optional<int> emitSource;
    for (const auto& change : changes)
    {
        const auto* p = change.parameter;
        if (p == nullptr
            || (p != msecParameter && p != modeParameter && p != numeratorParameter && p != denominatorParameter))
            continue;
        ours = true;
        timeSetting = timeSetting || p == msecParameter || p == modeParameter;
        // The first change that isn't a restore decides the source of the post. A batch made up
        // only of restored values leaves it empty, and nothing is posted.
        if (! emitSource.has_value() && change.source != GraphCore::ParameterChangeStateApplied)
            emitSource = change.source == GraphCore::ParameterChangeHostAutomation ? GraphCore::ParameterChangeHostAutomation
                                                                                  : GraphCore::ParameterChangeDriven;
    }
    if (! ours)
        return;
    takeTimeSettings();
    const bool divisionMoved = syncDivisionFromParameters();
    if ((timeSetting || divisionMoved) && emitSource.has_value())
        emitTempoOutputs(*emitSource);
}

// Posts whether or not anything moved, which is why the result of the division sync is ignored;
// this also delivers the values that a restore left unposted.
void TempoSelectorProcessor::refreshFromParameters()
{
    takeTimeSettings();
    syncDivisionFromParameters();
    emitTempoOutputs(GraphCore::ParameterChangeDriven);
}

void TempoSelectorProcessor::onTransport(const GraphCore::GraphTransportSnapshot& transport)
{
    // In the millisecond mode the counter is deliberately not recorded, so a tempo change that
    // passed by then is still acted on at the first call after a return to a note mode.
    if (mode.load(std::memory_order_relaxed) == TempoModeMsec || transport.changeCounter == lastTransportChange)
        return;
    lastTransportChange = transport.changeCounter;
    emitTempoOutputs(GraphCore::ParameterChangeDriven);
}

void TempoSelectorProcessor::onLinkedParameterValue(const uuids::uuid& ownPin, float value)
{
    // A typed-in time follows the parameter it drives; a synced one belongs to the tempo.
    if (ownPin != msOutputPin || getMode() != TempoModeMsec || msecParameter == nullptr)
        return;
    // The change is passed on by hand, and only when setFloatValue returns true, so a value that
    // brings no change is not posted again.
    if (msecParameter->setFloatValue(value))
        parameterChanged(msecParameter, GraphCore::ParameterChangeDriven);
}

// ---- compiled control ------------------------------------------------------------------------------------

void TempoSelectorProcessor::bindCompiledOutput(const uuids::uuid& pin, const Host::CompiledControlSlot& binding)
{
    if (pin == msOutputPin)
        msOutputSlot.store(binding);
    else if (pin == hzOutputPin)
        hzOutputSlot.store(binding);
}

void TempoSelectorProcessor::clearCompiledOutput()
{
    msOutputSlot.clear();
    hzOutputSlot.clear();
}

// Works the value out afresh from the current settings and tempo instead of returning what was
// last posted; a pin that isn't one of the two outputs gives no value.
std::optional<float> TempoSelectorProcessor::getCompiledOutputValue(const uuids::uuid& pin) const
{
    if (pin == msOutputPin)
        return getTempoMs();
    if (pin == hzOutputPin)
        return frequencyOf(getTempoMs());
    return std::nullopt;
}

// ---- clone -----------------------------------------------------------------------------------------------

std::shared_ptr<GraphCore::NodeProcessor> TempoSelectorProcessor::clone() const
{
    auto copy = std::static_pointer_cast<TempoSelectorProcessor>(makeTempoSelectorProcessor(graph));
    copy->initialiseNode();
    if (copy->msecParameter != nullptr)
        copy->msecParameter->setFloatValue(getMsec());
    if (copy->modeParameter != nullptr)
        copy->modeParameter->setChoiceValue(getMode());
    // getTempoMs reads the atomics, so the copy needs them refreshed once its parameters are set.
    copy->takeTimeSettings();
    const auto stored = getDivision();
    // The copy receives the reduced division: 2/8 here becomes 1/4 there, with the same resulting
    // time. clampDivision then carries it into the copy's parameters.
    const auto reduced = GraphCore::normaliseTempoDivision(stored.numerator, stored.denominator);
    copy->storeDivision(reduced.numerator, reduced.denominator);
    copy->clampDivision();
    // Starting from 0 makes the copy post at its first transport call in a note mode, provided the
    // transport's counter isn't 0 itself.
    copy->lastTransportChange = 0;
    copy->muted = muted;
    return copy;
}

std::shared_ptr<GraphCore::NodeProcessor> makeTempoSelectorProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<TempoSelectorProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
