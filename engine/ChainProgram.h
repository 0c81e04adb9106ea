#pragma once

#include "CompiledAudioChain.h"

#include <cstdint>
#include <vector>

namespace Vostrelle::Quillmere::Engine
{

// How many per-sample values of each kind a module of the chain was bound with.
struct NodePinCounts
{
    std::uint32_t audioInputs = 0;
    std::uint32_t audioOutputs = 0;
    std::uint32_t controlInputs = 0;
    std::uint32_t controlOutputs = 0;
};

// The last step of a build: lays out the chain's memory, gives every module its views into it and turns
// the chain's edge records into the slot moves the run walks. `counts` is parallel to `chain.nodes`.
void layOutChainProgram(CompiledAudioChain& chain, const std::vector<NodePinCounts>& counts);

} // namespace Vostrelle::Quillmere::Engine
