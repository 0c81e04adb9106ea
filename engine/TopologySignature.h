#pragma once

#include "CompileSource.h"

#include "graphcore/Uuid.h"

#include <cstdint>
#include <string>

namespace Vostrelle::Quillmere::Engine
{

// The text key of a pin: node uuid text, "/", pin uuid text (73 characters).
std::string makeNodePinKey(const uuids::uuid& node, const uuids::uuid& pin);

// A 64-bit FNV-1a hash of everything about the compiled graph that shapes the audio chain: live modules,
// their types and non-MIDI pins, the signal edges among them, the parameter edges among their feeders and
// the module order of the feeders. 0 for a source without a graph. Locks the compiled graph's structure
// mutex for its whole run.
std::uint64_t computeTopologySignature(const CompileSource& source, int inputChannels, int outputChannels);

} // namespace Vostrelle::Quillmere::Engine
