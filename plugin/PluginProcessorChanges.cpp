#include "PluginProcessor.h"

namespace Vostrelle::Quillmere::Plugin
{
using Vostrelle::GraphCore::GraphChange;
using namespace Vostrelle::Quillmere::Engine;

void AudioPluginAudioProcessor::graphChanged(const GraphChange& change)
{
    if (restoring.load())
        return;

    switch (change.kind)
    {
        case GraphChange::ParameterValue:
            valueDirty.store(true);
            graphRevision.fetch_add(1);
            notifyHostNonParameterStateChanged();
            return;
        case GraphChange::AutomationBinding:
            instanceStateRevision.fetch_add(1);
            notifyHostNonParameterStateChanged();
            requestCompile(CompileHostBindings | CompileControlRuntime);
            return;
        default: break;
    }

    if (change.kind == GraphChange::NodeAdded || change.kind == GraphChange::NodeRemoved || change.kind == GraphChange::PinsChanged
        || change.kind == GraphChange::EdgeAdded || change.kind == GraphChange::EdgesRemoved)
        refreshActiveVariantState();

    structureDirty.store(true);
    structureRevision.fetch_add(1);
    graphRevision.fetch_add(1);
    if (change.kind == GraphChange::NodeAdded || change.kind == GraphChange::NodeRemoved)
        instanceStateRevision.fetch_add(1);
    notifyHostNonParameterStateChanged();

    switch (change.kind)
    {
        case GraphChange::NodeAdded:
            updateAudioIoNodeChannelCounts();
            [[fallthrough]];
        case GraphChange::NodeRemoved:
        case GraphChange::EdgeAdded:
        case GraphChange::EdgesRemoved:
            requestCompile(CompileHostBindings | CompileControlRuntime);
            requestCompile(CompileAudioChainIfChanged);
            break;
        case GraphChange::PinsChanged:
            updateAudioIoNodeChannelCounts();
            requestCompile(CompileEverything);
            break;
        default: break;
    }
}

void AudioPluginAudioProcessor::parameterValueChanged(Vostrelle::GraphCore::NodeProcessor* module,
                                                      Vostrelle::GraphCore::Parameter* parameter,
                                                      const std::string& parameterId)
{
    if (restoring.load())
        return;
    // A value that a variant or a cable owns, a binding key or a transient value does not make the patch
    // itself dirty; the host is told of every change all the same.
    const bool storedByThePatch = module != nullptr && ! module->isBindingStateKey(parameterId)
                                  && ! module->isParameterVariantExcluded(parameter)
                                  && ! activeVariantParameters.contains(parameter)
                                  && ! cableDrivenParameters.contains(parameter);
    if (storedByThePatch)
        valueDirty.store(true);
    graphRevision.fetch_add(1);
    notifyHostNonParameterStateChanged();
}

void AudioPluginAudioProcessor::instanceStateChanged()
{
    instanceStateRevision.fetch_add(1);
    notifyHostNonParameterStateChanged();
}

void AudioPluginAudioProcessor::attachGraphListener(Vostrelle::GraphCore::Graph& nestedGraph)
{
    nestedGraph.addListener(this);
}

void AudioPluginAudioProcessor::notifyHostNonParameterStateChanged()
{
    if (hostNoticePending.exchange(true))
        return;
    juce::MessageManager::callAsync([this, alive = aliveToken] {
        if (! alive->load())
            return;
        hostNoticePending.store(false);
        updateHostDisplay(ChangeDetails().withNonParameterStateChanged(true));
    });
}

void AudioPluginAudioProcessor::timerCallback()
{
    handleProgramChanges();
    drainRetiredProducts();
}

} // namespace Vostrelle::Quillmere::Plugin
