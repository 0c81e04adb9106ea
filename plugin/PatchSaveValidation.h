#pragma once

#include "graphcore/Graph.h"

#include <juce_core/juce_core.h>

namespace Vostrelle::Quillmere::Plugin
{

// Cables in a patch file name their ends by module name and pin word, so a graph can be written only when
// every module has a name of its own after sanitising, its order lists agree with its maps and every cable
// end can be named. Checked before a patch or submodule file is written; a refused save writes nothing.

// True when `graph` and every submodule graph inside it can be saved. On false `message` holds the first
// problem found, naming its graph scope ("Patch / Outer / Inner"); on true it is left as it was. The graph
// is never changed; at most one graph's structure lock is held at a time. `scopeLevel` counts the graph
// levels down to `graph`, the top one being 1.
bool validateGraphScopeForSave(GraphCore::Graph* graph, const juce::String& scopeName, juce::String& message,
                               int scopeLevel = 1);

} // namespace Vostrelle::Quillmere::Plugin
