/*
 * Convolves the input with a windowed band-pass kernel and can also output what the filter
 * removes. parameterChanged clamps settings into relaxed atomics and then raises a flag in
 * pendingWork; processSample takes the flags, has configureDesign rebuild the kernel, and sums
 * over a doubled history buffer. Binding raises flags too, while resetDsp does the work at once.
 * Edge changes, refreshes and binding update complementConnected under the structure lock, and
 * connecting or refreshing also posts zeros through the parameter output. That lock must be
 * released before the zeros are posted.
 */
#include "FIRProcessor.h"

#include "graphcore/ParameterChangeBatch.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace Vostrelle::Quillmere::Processors
{

const std::string firProcessorTypeId { "FIRProcessor" };

namespace
{
// The two flags are separate bits, so a binding can raise both in one word and processSample can
// test each by itself.
constexpr std::uint32_t firRedesign = 1;
constexpr std::uint32_t firClearMemory = 2;
constexpr float firMaximumFrequency = 20000.0f;

// Clamps first and then drops an even count to the odd one below: 40 gives 39, 100 gives 63, and 0
// gives 3. processSample needs the odd count for a whole-sample group delay.
int oddTapCount(int value) noexcept
{
    int n = std::clamp(value, 3, FirDesign::maximumTaps);
    if (n % 2 == 0)
        n -= 1;
    return std::max(n, 3);
}
} // namespace

FIRProcessor::FIRProcessor(GraphCore::Graph* owner) : NodeProcessor(owner)
{
    // The first sample designs the default kernel, should no binding come first.
    pendingWork.raise(firRedesign);
}

// Neither argument is looked at, so an edge at any pin, even the audio input, posts the zeros
// again.
void FIRProcessor::onConnectedTo(std::shared_ptr<Node>, const uuids::uuid&) { refreshFromParameters(); }

// Unlike a connection, this posts nothing; it just looks again whether the complement still has an
// edge, as another may remain after one is removed.
void FIRProcessor::onDisconnectedFrom(std::shared_ptr<Node>, const uuids::uuid&)
{
    const auto lock = GraphCore::lockStructure(graph);
    storeComplementConnected();
}

std::string FIRProcessor::getDisplayName() const { return "FIR"; }

std::string FIRProcessor::getTypeName() const { return firProcessorTypeId; }

void FIRProcessor::refreshFromParameters()
{
    {
        // The inner block ends this lock before publishParameterOutput, which locks the graph's
        // mutex itself and posts changes that may call back into the graph.
        const auto lock = GraphCore::lockStructure(graph);
        storeComplementConnected();
    }
    publishParameterOutput();
}

std::shared_ptr<GraphCore::NodeProcessor> FIRProcessor::clone() const
{
    auto copy = std::static_pointer_cast<FIRProcessor>(makeFIRProcessor(graph));
    // Copied before the copy builds, so its parameters are declared with these values as defaults.
    copy->lowCut.store(lowCut.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->highCut.store(highCut.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->numTaps.store(numTaps.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->windowType.store(windowType.load(std::memory_order_relaxed), std::memory_order_relaxed);
    copy->beta.store(beta.load(std::memory_order_relaxed), std::memory_order_relaxed);
    // The settings above must be in place by now, because declareParameters reads its defaults
    // from the same atomics. complementConnected is not among them; the copy finds it from its own
    // edges when bound or connected.
    copy->initialiseNode();
    copy->muted = muted;
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    // The copy runs nowhere yet, so it may design here.
    copy->configureDesign(graphSampleRate(graph));
    copy->clearHistory();
    return copy;
}

void FIRProcessor::bindAudioIo(const GraphCore::PinIdLists& audioPins)
{
    NodeProcessor::bindAudioIo(audioPins);
    // The worker binding the chain holds the graph's structure lock.
    storeComplementConnected();
    // The kernel and history may be in use by the running thread, so binding asks for both jobs
    // and leaves them to the next sample.
    pendingWork.raise(firRedesign | firClearMemory);
}

void FIRProcessor::reset()
{
    NodeProcessor::reset();
    clearHistory();
}

void FIRProcessor::resetDsp(const GraphCore::GraphEngineValues*)
{
    // Taken before the settings are read: both jobs are done right below, and a change that
    // arrives after this point raises its flag again and is picked up by the next sample.
    pendingWork.take();
    configureDesign(graphSampleRate(graph));
    clearHistory();
}

void FIRProcessor::processSample()
{
    const float sampleRate = graphSampleRate(graph);
    // The acquire in take pairs with the release in raise, so the relaxed loads in configureDesign
    // see the settings stored before the flag.
    const auto work = pendingWork.take();
    if ((work & firRedesign) != 0 || ! sameValue(sampleRate, lastSampleRate))
    {
        // Nothing else updates lastSampleRate, so the first sample after a resetDsp at a new rate
        // calls configureDesign once more, which leaves an unchanged design alone.
        lastSampleRate = sampleRate;
        configureDesign(sampleRate);
    }
    if ((work & firClearMemory) != 0)
        clearHistory();

    // Unbound slots (a module the chain has not bound) are neither read nor written.
    if (audioOutputs.empty())
        return;
    const float x = audioInputs.empty() ? 0.0f : audioInputs[0];
    // With writeIndex 0 the input goes to slots 0 and 65; newest is slot 65 and 63 taps read back
    // to slot 3. With writeIndex 64 it goes to 64 and 129, the last slot, and the reads end at 67.
    history[static_cast<std::size_t>(writeIndex)] = x;
    history[static_cast<std::size_t>(writeIndex + historyLength)] = x;

    // newest[−i] is the input i samples ago. Four running sums let the multiply-adds overlap instead of
    // waiting on one another.
    const float* newest = history.data() + writeIndex + historyLength;
    const float* kernel = design.taps.data();
    const int taps = design.tapCount;
    float lanes[4] {};
    int i = 0;
    // 63 taps make 15 rounds of four, and the loop after this one adds the 3 left over to lane 0.
    // With 3 taps that second loop does all the work.
    for (; i + 4 <= taps; i += 4)
        for (int lane = 0; lane < 4; ++lane)
            lanes[lane] += newest[-(i + lane)] * kernel[i + lane];
    for (; i < taps; ++i)
        lanes[0] += newest[-i] * kernel[i];
    const float y = (lanes[0] + lanes[1]) + (lanes[2] + lanes[3]);
    audioOutputs[0] = y;

    // The tap count is odd, so the group delay is a whole number of samples and needs no interpolation.
    if (complementConnected.load(std::memory_order_relaxed) && audioOutputs.size() > 1)
        audioOutputs[1] = newest[-(taps - 1) / 2] - y;

    writeIndex = writeIndex + 1 == historyLength ? 0 : writeIndex + 1;
}

void FIRProcessor::declareParameters()
{
    using namespace GraphCore;
    // Minimum, maximum and default are the same number, so the parameter has a single legal value.
    maxTapsParameter = addIntParameterWithoutPin("maxtaps", "maxtaps", FirDesign::maximumTaps,
                                                 FirDesign::maximumTaps, FirDesign::maximumTaps);
    lowCutParameter = addFloatParameter("lowcut", "lowcut", 0.0f, firMaximumFrequency, "Hz",
                                        lowCut.load(std::memory_order_relaxed));
    highCutParameter = addFloatParameter("highcut", "highcut", 0.0f, firMaximumFrequency, "Hz",
                                         highCut.load(std::memory_order_relaxed));
    numTapsParameter = addParameter(makeIntParameterSpec("numtaps", "numtaps", 3, FirDesign::maximumTaps,
                                                         numTaps.load(std::memory_order_relaxed)),
                                    ensureBuiltinInputGroup(PinKindAudio));
    windowTypeParameter = addChoiceParameter(
        "windowtype", "windowtype",
        { { FIRWindowRectangular, "Rectangular" }, { FIRWindowTriangular, "Triangular" },
          { FIRWindowVonHann, "Von Hann" }, { FIRWindowHamming, "Hamming" }, { FIRWindowBlackman, "Blackman" },
          { FIRWindowKaiser, "Kaiser" }, { FIRWindowDolphChebyshev, "Dolph-Chebyshev" } },
        windowType.load(std::memory_order_relaxed), "FIRWindowType");
    betaParameter = addFloatParameter("beta", "beta", 0.01f, 20.0f, "", beta.load(std::memory_order_relaxed));
}

void FIRProcessor::declarePins()
{
    using namespace GraphCore;
    addInputPin(PinKindAudio, ensureBuiltinInputGroup(PinKindAudio));
    // The order of the two audio outputs fixes their slots: processSample writes the filtered
    // signal to audioOutputs[0] and the complement to audioOutputs[1]. The ids kept here are what
    // the edge searches compare with.
    const auto outputs = ensureBuiltinOutputGroup(PinKindAudio);
    addOutputPin(PinKindAudio, outputs);
    complementPinId = addOutputPin(PinKindAudio, outputs);
    parameterOutputPinId = addOutputPin(PinKindParameter, outputs);
}

void FIRProcessor::parameterChanged(GraphCore::Parameter* parameter, int)
{
    // The parameter pointers are null until declareParameters has run, so a null argument would
    // match maxTapsParameter and then be dereferenced.
    if (parameter == nullptr)
        return;
    // The value is set just when it differs, so a set that reports back here ends at the second
    // call.
    if (parameter == maxTapsParameter)
    {
        // The kernel is a fixed 63 taps long; a stored value says otherwise only by mistake.
        if (parameter->intValue != FirDesign::maximumTaps)
            parameter->setIntValue(FirDesign::maximumTaps);
    }
    else if (parameter == lowCutParameter)
        lowCut.store(clampSetting(parameter->value, 0.0f, firMaximumFrequency), std::memory_order_relaxed);
    else if (parameter == highCutParameter)
        highCut.store(clampSetting(parameter->value, 0.0f, firMaximumFrequency), std::memory_order_relaxed);
    else if (parameter == numTapsParameter)
        numTaps.store(oddTapCount(parameter->intValue), std::memory_order_relaxed);
    else if (parameter == windowTypeParameter)
        windowType.store(std::clamp(parameter->intValue.load(), static_cast<int>(FIRWindowRectangular),
                                    static_cast<int>(FIRWindowDolphChebyshev)),
                         std::memory_order_relaxed);
    else if (parameter == betaParameter)
        beta.store(clampSetting(parameter->value, 0.01f, 20.0f), std::memory_order_relaxed);
    // Must follow the stores above, or the running thread could take the flag and design from the
    // old setting. Changes that leave the design's inputs as they were cost one comparison in
    // configure.
    pendingWork.raise(firRedesign);
}

void FIRProcessor::configureDesign(float sampleRate)
{
    // The settings are loaded one by one, so a design may catch half of a group of changes. Each
    // change raises its flag after its store, so a later sample designs again with the rest.
    if (design.configure(lowCut.load(std::memory_order_relaxed), highCut.load(std::memory_order_relaxed),
                         numTaps.load(std::memory_order_relaxed), windowType.load(std::memory_order_relaxed),
                         beta.load(std::memory_order_relaxed), sampleRate))
        designs.store(designs.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
}

void FIRProcessor::clearHistory() noexcept
{
    history.fill(0.0f);
    writeIndex = 0;
}

void FIRProcessor::storeComplementConnected()
{
    complementConnected.store(edgeLeaves(graph, uuid, complementPinId), std::memory_order_relaxed);
}

void FIRProcessor::publishParameterOutput()
{
    // The pin id is nil until declarePins has run.
    if (graph == nullptr || parameterOutputPinId.is_nil())
        return;
    // The modules fed are found under the structure lock, since a host may restore on its own thread while
    // the message thread edits the graph, and set after it is released: a set parameter may tell the graph.
    // Nothing is allocated unless a cable leaves the output.
    std::vector<std::pair<std::shared_ptr<GraphCore::NodeProcessor>, uuids::uuid>> fed;
    {
        const std::lock_guard lock(graph->mutex);
        // Walking connectionOrder makes the targets receive their zeros in that list's order; an
        // id without an entry in edges is skipped.
        for (const auto& edgeId : graph->connectionOrder)
        {
            const auto edge = graph->edges.find(edgeId);
            if (edge == graph->edges.end() || edge->second.sourceNode != uuid
                || edge->second.sourcePin != parameterOutputPinId)
                continue;
            const auto node = graph->nodes.find(edge->second.targetNode);
            // The shared pointer stored here keeps the module alive after the lock is released,
            // even if it is removed from the graph meanwhile.
            if (node != graph->nodes.end() && node->second != nullptr)
                fed.emplace_back(node->second, edge->second.targetPin);
        }
    }
    // Declared before the loop so that the scope spans every post; it closes when the function
    // returns.
    const GraphCore::ParameterChangeScope batch;
    for (const auto& [module, pin] : fed)
        if (auto* parameter = module->parameters.findByPin(pin))
            GraphCore::postParameterChange(module.get(), parameter, GraphCore::ParameterValueFloat,
                                           GraphCore::parameterPayload(0.0f), GraphCore::ParameterChangeDriven);
}

std::shared_ptr<GraphCore::NodeProcessor> makeFIRProcessor(GraphCore::Graph* graph)
{
    // Construction alone declares no parameters, which lets clone store the settings before it
    // calls initialiseNode.
    return std::make_shared<FIRProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
