#include "CurveControlProcessor.h"

#include "ControlValueSupport.h"

#include "graphcore/VarConversion.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

namespace Vostrelle::Quillmere::Processors
{

const std::string curveControlProcessorTypeId { "CurveControlProcessor" };

namespace
{
const juce::Identifier curveType { "curve" };
const juce::Identifier pointType { "point" };
const juce::Identifier versionKey { "version" };
const juce::Identifier xKey { "x" };
const juce::Identifier yKey { "y" };
const juce::Identifier segmentKey { "segment" };
const juce::Identifier h1xKey { "h1x" };
const juce::Identifier h1yKey { "h1y" };
const juce::Identifier h2xKey { "h2x" };
const juce::Identifier h2yKey { "h2y" };

float bounded(float v) noexcept { return ControlSupport::sanitisedControlValue(v); }

// A stored number as a float. A double beyond the float range becomes an infinity (which the curve's repair
// then treats as lost) rather than going through an undefined conversion.
float storedFloat(const juce::ValueTree& point, const juce::Identifier& key, float fallback)
{
    if (! point.hasProperty(key))
        return fallback;
    const double d = GraphCore::storedVarToDouble(point.getProperty(key));
    if (std::isnan(d))
        return std::numeric_limits<float>::quiet_NaN();
    constexpr double largest = std::numeric_limits<float>::max();
    if (d > largest)
        return std::numeric_limits<float>::infinity();
    if (d < -largest)
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(d);
}

ControlCurveSegmentType storedSegment(const juce::ValueTree& point)
{
    // The low byte of whatever integer was stored; what is not a shape is drawn straight.
    const auto raw = static_cast<std::uint8_t>(
        static_cast<std::uint32_t>(point.hasProperty(segmentKey) ? GraphCore::storedVarToInt(point.getProperty(segmentKey))
                                                                 : 0)
        & 0xFFu);
    return raw > static_cast<std::uint8_t>(ControlCurveSegmentType::Bezier) ? ControlCurveSegmentType::Linear
                                                                             : static_cast<ControlCurveSegmentType>(raw);
}
} // namespace

CurveControlProcessor::CurveControlProcessor(GraphCore::Graph* owner) : NodeProcessor(owner) {}

std::string CurveControlProcessor::getDisplayName() const { return "CurveControl"; }

std::string CurveControlProcessor::getTypeName() const { return curveControlProcessorTypeId; }

int CurveControlProcessor::capabilityFlags() const { return GraphCore::CapabilityControlSource; }

std::optional<GraphCore::NodeSize> CurveControlProcessor::preferredNodeSize() const
{
    return GraphCore::NodeSize { 460, 300 };
}

void CurveControlProcessor::declarePins()
{
    using GraphCore::PinKindParameter;
    const auto setting = [this](const char* id, const char* label, const std::atomic<float>& cached) {
        return addFloatParameter(id, label, -ControlSupport::controlValueLimit, ControlSupport::controlValueLimit, "",
                                 cached.load());
    };
    inParameter = setting("in", "In", cachedIn);
    outPin = addNamedOutputPin(PinKindParameter, "out", "Out");
    inputMinParameter = setting("inputmin", "Input Min", cachedInputMin);
    inputMaxParameter = setting("inputmax", "Input Max", cachedInputMax);
    outputMinParameter = setting("outputmin", "Output Min", cachedOutputMin);
    outputMaxParameter = setting("outputmax", "Output Max", cachedOutputMax);
}

// ---- settings --------------------------------------------------------------------------------------------

bool CurveControlProcessor::cacheParameterValue(const GraphCore::Parameter* parameter)
{
    if (parameter == nullptr)
        return false;
    std::atomic<float>* cached = nullptr;
    if (parameter == inParameter)
        cached = &cachedIn;
    else if (parameter == inputMinParameter)
        cached = &cachedInputMin;
    else if (parameter == inputMaxParameter)
        cached = &cachedInputMax;
    else if (parameter == outputMinParameter)
        cached = &cachedOutputMin;
    else if (parameter == outputMaxParameter)
        cached = &cachedOutputMax;
    else
        return false;
    cached->store(bounded(parameter->value));
    return true;
}

CurveMappingPreview CurveControlProcessor::previewMapping(const ControlCurve& curve) const
{
    CurveMappingPreview p;
    p.in = bounded(cachedIn.load());
    p.inputMin = bounded(cachedInputMin.load());
    p.inputMax = bounded(cachedInputMax.load());
    p.outputMin = bounded(cachedOutputMin.load());
    p.outputMax = bounded(cachedOutputMax.load());

    // In double, so that a narrow range far from 0 still normalises exactly; a zero-width range reads as
    // the curve's left end.
    const double span = static_cast<double>(p.inputMax) - static_cast<double>(p.inputMin);
    if (span != 0.0)
        p.u = static_cast<float>(std::clamp((static_cast<double>(p.in) - p.inputMin) / span, 0.0, 1.0));

    p.y = curve.evaluate(p.u);
    p.y = std::isfinite(p.y) ? std::clamp(p.y, 0.0f, 1.0f) : 0.0f;
    const double low = p.outputMin;
    const double high = p.outputMax;
    p.output = bounded(static_cast<float>(low + (high - low) * static_cast<double>(p.y)));
    return p;
}

float CurveControlProcessor::computeOutput(const ControlCurve& curve) const { return previewMapping(curve).output; }

void CurveControlProcessor::computeAndStoreOutput(const ControlCurve& curve) { outputValue.store(computeOutput(curve)); }

void CurveControlProcessor::settingsChanged(bool post, int source)
{
    // The running runtime delivering a value to "in" is on the audio thread, which owns the runtime copy:
    // the output follows at once, within the same control tick.
    const bool computed = outputSlot.use([&](const Host::CompiledControlSlot& binding) {
        if (binding.runtime == nullptr || binding.isCurrent == nullptr || ! binding.isCurrent(binding.runtime))
            return false;
        computeAndStoreOutput(runtimeCurve);
        dirty.store(0);
        if (post && binding.canPost())
            binding.post(binding.runtime, binding.slot, outputValue.load(), source);
        return true;
    });
    if (computed)
        return;
    // Anywhere else the runtime copy is not ours to read: the next step computes.
    dirty.store(1);
    activation.request();
}

void CurveControlProcessor::parameterChanged(GraphCore::Parameter* parameter, int source)
{
    if (cacheParameterValue(parameter))
        settingsChanged(true, source);
}

void CurveControlProcessor::parametersChanged(std::span<const GraphCore::ParameterChange> changes)
{
    bool matched = false;
    for (const auto& change : changes)
        matched = cacheParameterValue(change.parameter) || matched;
    // After a batch the runtime reads the new output itself.
    if (matched)
        settingsChanged(false, GraphCore::ParameterChangeDriven);
}

// ---- compiled control ------------------------------------------------------------------------------------

bool CurveControlProcessor::stepCompiledControl(std::uint32_t, float)
{
    bool changed = false;
    if (pendingFlag.load(std::memory_order_acquire) != 0)
    {
        // An editor is filling the pending copy: come back at the next tick rather than wait for it.
        if (spinFlag.exchange(1, std::memory_order_acquire) != 0)
            return true;
        if (pendingFlag.load(std::memory_order_relaxed) != 0)
        {
            runtimeCurve = pendingCurve;
            pendingFlag.store(0, std::memory_order_relaxed);
            changed = true;
        }
        spinFlag.store(0, std::memory_order_release);
    }

    const bool wasDirty = dirty.exchange(0) != 0;
    if (changed || wasDirty)
    {
        computeAndStoreOutput(runtimeCurve);
        outputSlot.post(outputValue.load(), GraphCore::ParameterChangeDriven);
    }
    // A change that arrived during this step needs one more.
    return pendingFlag.load(std::memory_order_acquire) != 0 || dirty.load() != 0;
}

bool CurveControlProcessor::wantsCompiledActivation() const { return true; }

void CurveControlProcessor::bindCompiledActivation(const Host::CompiledActivationSlot& binding)
{
    activation.store(binding);
    // A change made while no runtime ran is taken by the first step of this one.
    if (binding.canRequest() && (pendingFlag.load() != 0 || dirty.load() != 0))
        activation.request();
}

void CurveControlProcessor::clearCompiledActivation() { activation.clear(); }

void CurveControlProcessor::bindCompiledOutput(const uuids::uuid& pin, const Host::CompiledControlSlot& binding)
{
    if (pin != outPin)
        return;
    outputSlot.store(binding);
    // The compile worker binds while the previous runtime may still step the module on the audio thread, so
    // it reads the edit copy, not the runtime copy the audio thread may be writing. They differ only while a
    // curve is pending, and the step that takes it computes again.
    computeAndStoreOutput(getCurve());
}

void CurveControlProcessor::clearCompiledOutput() { outputSlot.clear(); }

std::optional<float> CurveControlProcessor::getCompiledOutputValue(const uuids::uuid& pin) const
{
    if (pin != outPin)
        return std::nullopt;
    return outputValue.load();
}

// ---- the curve -------------------------------------------------------------------------------------------

ControlCurve CurveControlProcessor::getCurve() const
{
    std::lock_guard lock(curveMutex);
    return editCurve;
}

std::uint64_t CurveControlProcessor::getCurveRevision() const noexcept { return curveRevision.load(); }

void CurveControlProcessor::setCurve(ControlCurve curve)
{
    curve.sanitize();
    std::uint64_t edit = 0;
    {
        std::lock_guard lock(curveMutex);
        if (curve == editCurve)
            return;
        editCurve = curve;
        edit = ++editSerial;
    }

    // Taken only after the curve mutex is released; the audio thread holds it for one curve copy at most.
    while (spinFlag.exchange(1, std::memory_order_acquire) != 0)
        std::this_thread::yield();
    // Two editors can reach this point in either order: the later edit wins, as it did for the edit copy.
    if (edit > pendingSerial)
    {
        pendingCurve = curve;
        pendingSerial = edit;
        pendingFlag.store(1, std::memory_order_release);
    }
    spinFlag.store(0, std::memory_order_release);

    activation.request();
    curveRevision.fetch_add(1);
    if (onStatusChanged)
        onStatusChanged();
}

void CurveControlProcessor::setCurveImmediate(const ControlCurve& curve)
{
    std::uint64_t edit = 0;
    {
        std::lock_guard lock(curveMutex);
        editCurve = curve;
        edit = ++editSerial;
    }
    runtimeCurve = curve;
    pendingCurve = curve;
    pendingSerial = edit;
    pendingFlag.store(0);
    computeAndStoreOutput(runtimeCurve);
    curveRevision.fetch_add(1);
}

// ---- stored state ----------------------------------------------------------------------------------------

void CurveControlProcessor::saveExtraState(juce::ValueTree& state) const
{
    const auto curve = getCurve();
    juce::ValueTree tree { curveType };
    tree.setProperty(versionKey, 1, nullptr);
    for (std::uint32_t i = 0; i < curve.usedCount(); ++i)
    {
        const auto& p = curve.points[i];
        juce::ValueTree point { pointType };
        point.setProperty(xKey, static_cast<double>(p.x), nullptr);
        point.setProperty(yKey, static_cast<double>(p.y), nullptr);
        point.setProperty(segmentKey, static_cast<int>(p.segment), nullptr);
        point.setProperty(h1xKey, static_cast<double>(p.h1x), nullptr);
        point.setProperty(h1yKey, static_cast<double>(p.h1y), nullptr);
        point.setProperty(h2xKey, static_cast<double>(p.h2x), nullptr);
        point.setProperty(h2yKey, static_cast<double>(p.h2y), nullptr);
        tree.appendChild(point, nullptr);
    }
    state.appendChild(tree, nullptr);
}

void CurveControlProcessor::loadExtraState(const juce::ValueTree& state)
{
    ControlCurve curve;
    const auto tree = state.getChildWithName(curveType);
    if (tree.isValid())
    {
        // Children are read by position whatever their type; a curve of fewer than two reads the missing
        // ones as points with nothing stored, which land at (1, 1).
        const int n = std::clamp(tree.getNumChildren(), 2, ControlCurve::capacity);
        for (int i = 0; i < n; ++i)
        {
            const auto point = tree.getChild(i);
            auto& p = curve.points[static_cast<std::size_t>(i)];
            const float end = i == 0 ? 0.0f : 1.0f;
            p.x = storedFloat(point, xKey, end);
            p.y = storedFloat(point, yKey, end);
            p.segment = storedSegment(point);
            p.h1x = storedFloat(point, h1xKey, 1.0f / 3.0f);
            p.h1y = storedFloat(point, h1yKey, p.y);
            p.h2x = storedFloat(point, h2xKey, 2.0f / 3.0f);
            p.h2y = storedFloat(point, h2yKey, p.y);
        }
        curve.count = n;
    }
    curve.sanitize();
    setCurveImmediate(curve);
}

// ---- clone -----------------------------------------------------------------------------------------------

std::shared_ptr<GraphCore::NodeProcessor> CurveControlProcessor::clone() const
{
    auto copy = std::static_pointer_cast<CurveControlProcessor>(makeCurveControlProcessor(graph));
    copy->initialiseNode();
    const std::pair<const std::atomic<float>*, GraphCore::Parameter*> settings[] {
        { &cachedIn, copy->inParameter },
        { &cachedInputMin, copy->inputMinParameter },
        { &cachedInputMax, copy->inputMaxParameter },
        { &cachedOutputMin, copy->outputMinParameter },
        { &cachedOutputMax, copy->outputMaxParameter },
    };
    for (const auto& [from, parameter] : settings)
    {
        const float v = bounded(from->load());
        if (parameter != nullptr)
        {
            parameter->setFloatValue(v);
            copy->cacheParameterValue(parameter);
        }
    }
    copy->setCurveImmediate(getCurve());
    copy->muted = muted;
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    return copy;
}

std::shared_ptr<GraphCore::NodeProcessor> makeCurveControlProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<CurveControlProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
