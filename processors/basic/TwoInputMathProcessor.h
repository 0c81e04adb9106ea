#pragma once

#include "AudioMathSupport.h"

#include "graphcore/NodeProcessor.h"

#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

// The shape the two-input math modules share: inputs A and B in the built-in group, one output, and no
// state, so the chain may run them at control rate when they only feed modulation inputs.
//
// An Operation provides `typeId()` (the saved type id), `displayName` and `combine(a, b)`, which gets
// finite inputs and whose result is checked the same way; its module is then
// `TwoInputMathProcessor<Operation>`, with one make function beside it for the module table.
template <typename Operation>
struct TwoInputMathProcessor final : GraphCore::NodeProcessor
{
    explicit TwoInputMathProcessor(GraphCore::Graph* owner) : NodeProcessor(owner) {}

    std::string getDisplayName() const override { return Operation::displayName; }
    std::string getTypeName() const override { return Operation::typeId(); }
    int capabilityFlags() const override { return GraphCore::CapabilityControlRateMath; }
    void declarePins() override { AudioMath::declareTwoInputAudioPins(*this); }

    void processSample() override
    {
        const float a = AudioMath::finiteOrZero(AudioMath::audioInput(*this, 0));
        const float b = AudioMath::finiteOrZero(AudioMath::audioInput(*this, 1));
        AudioMath::setAudioOutput(*this, AudioMath::finiteOrZero(Operation::combine(a, b)));
    }

    std::shared_ptr<GraphCore::NodeProcessor> clone() const override
    {
        auto copy = std::make_shared<TwoInputMathProcessor>(graph);
        copy->initialiseNode();
        copy->muted = muted;
        if (graph != nullptr)
            graph->notifyListeners({ GraphCore::GraphChange::NodeCloned });
        return copy;
    }
};

} // namespace Vostrelle::Quillmere::Processors
