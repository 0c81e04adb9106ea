#pragma once

#include "graphcore/NodeProcessor.h"

#include <juce_data_structures/juce_data_structures.h>

#include <memory>
#include <optional>
#include <string>

namespace Vostrelle::Quillmere::Serialization
{

// The three encodings inside one node child of a stored graph tree: the "params" child, the "structure"
// child and the pin keys ("param:", "group:", "order:") of its edges. An edge's source end is named on the
// output side of its module, its destination end on the input side.

// Appends "params" (plain parameters as "param" entries, then one child per family member with stored member
// parameters) when it gets any child.
void writeNodeParamsTree(const std::shared_ptr<GraphCore::NodeProcessor>& module, juce::ValueTree& nodeTree);
// Appends "structure" with the member count of each family that differs from its declared count, if any.
void writeNodeStructureTree(const std::shared_ptr<GraphCore::NodeProcessor>& module, juce::ValueTree& nodeTree);
// Empty when the pin has no name on that side of the module.
std::string makePinKey(const std::shared_ptr<GraphCore::NodeProcessor>& module, GraphCore::PinSide side,
                       const uuids::uuid& pin);

void readNodeStructureTree(const std::shared_ptr<GraphCore::NodeProcessor>& module, const juce::ValueTree& nodeTree);
void readNodeParamsTree(const std::shared_ptr<GraphCore::NodeProcessor>& module, const juce::ValueTree& nodeTree);
std::optional<uuids::uuid> resolvePinKey(const std::shared_ptr<GraphCore::NodeProcessor>& module,
                                         GraphCore::PinSide side, const std::string& key);

} // namespace Vostrelle::Quillmere::Serialization
