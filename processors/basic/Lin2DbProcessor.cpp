#include "Lin2DbProcessor.h"

#include "AudioMathSupport.h"
#include "AudioPinDeclarations.h"
#include "processors/SharedMath.h"

#include <algorithm>
#include <cmath>

namespace Vostrelle::Quillmere::Processors
{

const std::string lin2DbProcessorTypeId { "Lin2DbProcessor" };

namespace
{
// 20 x log10(2): log2(x) times this is 20 x log10(x).
using SharedMath::decibelsPerOctave;
} // namespace

Lin2DbProcessor::Lin2DbProcessor(GraphCore::Graph* owner) : NodeProcessor(owner) {}

std::string Lin2DbProcessor::getDisplayName() const { return "Lin2Db"; }

std::string Lin2DbProcessor::getTypeName() const { return lin2DbProcessorTypeId; }

int Lin2DbProcessor::capabilityFlags() const { return GraphCore::CapabilityControlRateMath; }

void Lin2DbProcessor::declarePins() { declareMonoAudioPins(*this); }

void Lin2DbProcessor::processSample()
{
    // A NaN or infinite level is a fault upstream, not a level: it reads as silence, like 0, instead of
    // handing a NaN or an infinite gain to whatever the decibels drive.
    const float level = AudioMath::finiteOrZero(AudioMath::audioInput(*this, 0));
    AudioMath::setAudioOutput(*this, std::log2(std::max(floorLevel, level)) * decibelsPerOctave);
}

std::shared_ptr<GraphCore::NodeProcessor> Lin2DbProcessor::clone() const
{
    auto copy = makeLin2DbProcessor(graph);
    copy->initialiseNode();
    copy->muted = muted;
    if (graph != nullptr)
        graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
    return copy;
}

std::shared_ptr<GraphCore::NodeProcessor> makeLin2DbProcessor(GraphCore::Graph* graph)
{
    return std::make_shared<Lin2DbProcessor>(graph);
}

} // namespace Vostrelle::Quillmere::Processors
