#pragma once

#include "HostAutomationSourceProcessor.h"

#include <memory>
#include <string>

namespace Vostrelle::Quillmere::Processors
{

extern const std::string automationProcessorTypeId;

// The automation node: a host-automation source with one Parameter output that drives whatever it is
// wired to. Its value reaches that output only through the host-automation and MIDI-binding runtimes.
struct AutomationProcessor : Host::HostAutomationSourceProcessor
{
    explicit AutomationProcessor(GraphCore::Graph* owner);

    std::string getDisplayName() const override;
    std::string getTypeName() const override;
    std::string getKindLabel() const override;
    void declarePins() override;
    std::shared_ptr<GraphCore::NodeProcessor> clone() const override;
};

std::shared_ptr<GraphCore::NodeProcessor> makeAutomationProcessor(GraphCore::Graph* graph);

} // namespace Vostrelle::Quillmere::Processors
