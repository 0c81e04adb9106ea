#pragma once

#include "SwitchSelection.h"

#include "graphcore/NodeProcessor.h"

#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string outputSwitchProcessorTypeId;

// Sends its audio input to one of its N outputs; a new selection crossfades over 20 ms.
struct OutputSwitchProcessor : GraphCore::NodeProcessor
{
    explicit OutputSwitchProcessor(GraphCore::Graph* owner);

    std::string getDisplayName() const override;
    std::string getTypeName() const override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;
    void bindAudioIo(const GraphCore::PinIdLists& audioPins) override;
    void reset() override;
    void processSample() override;
    void build() override;
    void declarePins() override {}
    void onPinFamilyResized(const std::string& familyName) override;
    void parameterChanged(GraphCore::Parameter* parameter, int source) override;

    // Takes "select" and, when it names a member, asks for a fade to it.
    void applySelection();

    uuids::uuid inputsGroup;
    uuids::uuid selectGroup;
    uuids::uuid outputsGroup;
    GraphCore::Parameter* selectParameter = nullptr;
    SwitchSelection selection;
};

std::shared_ptr<GraphCore::NodeProcessor> makeOutputSwitchProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
