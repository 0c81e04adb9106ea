#pragma once

#include "serialization/GraphStateJson.h"

// A graph with its editor states and settings, loaded from and written to patch graph text as a patch file
// holds it; for the tests and the fuzz harnesses of the loader.
namespace Vostrelle::Quillmere::Tests
{

struct LoadedPatchGraph
{
    GraphCore::Graph graph;
    GraphCore::NodeEditorStateMap states;
    GraphCore::GraphSettings settings;

    Serialization::GraphRestoreReport load(const juce::String& text)
    {
        return Serialization::loadPatchGraphText(text, &graph, &states, settings,
                                                 Serialization::GraphRestoreSource::Patch, "hostile", "Patch");
    }

    juce::String write() { return Serialization::serializeGraphToJsonText(&graph, &states, settings); }
};

} // namespace Vostrelle::Quillmere::Tests
