#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace Vostrelle::Quillmere::Serialization
{

// What a restore rebuilt; picks the label shown when the caller gave none.
enum class GraphRestoreSource : std::int32_t
{
    GenericGraph = 0,
    FactoryPreset = 1,
    Patch = 2,
    ProjectState = 3,
    Submodule = 4
};

enum class GraphRestoreProblemKind : std::int32_t
{
    InvalidData = 0,
    ModuleUnavailable = 1,
    ModuleNotRestored = 2,
    SourceModuleMissing = 3,
    TargetModuleMissing = 4,
    SourcePinMissing = 5,
    TargetPinMissing = 6,
    ConnectionRejected = 7,
    DescriptorModuleMissing = 8
};

struct GraphRestoreProblem
{
    std::int32_t kind = 0;
    juce::String scope;
    juce::String module;
    juce::String source;
    juce::String target;
    juce::String detail;
};

// The outcome of one rebuild of a graph from a stored form. A plain value: it owns its texts and is moved
// from function to function; nothing in it stops a restore.
struct GraphRestoreReport
{
    GraphRestoreReport() = default;
    GraphRestoreReport(GraphRestoreSource source, juce::String labelText)
        : sourceKind(static_cast<std::int32_t>(source)), label(std::move(labelText))
    {
    }

    std::int32_t sourceKind = 0;
    juce::String label;
    bool accepted = false;
    bool loaded = false;
    bool complete = false;
    std::int32_t modulesExpected = 0;
    std::int32_t modulesRestored = 0;
    std::int32_t connectionsExpected = 0;
    std::int32_t connectionsRestored = 0;
    std::vector<GraphRestoreProblem> problems;

    void addProblem(GraphRestoreProblemKind kind, juce::String scope, juce::String module, juce::String source,
                    juce::String target, juce::String detail);

    juce::String toText() const;
};

enum class GraphSerializationProblemKind : std::int32_t
{
    GraphUnavailable = 0,
    ModuleNotSerializable = 1,
    SourceModuleMissing = 2,
    TargetModuleMissing = 3,
    SourcePinUnnamed = 4,
    TargetPinUnnamed = 5
};

struct GraphSerializationProblem
{
    std::int32_t kind = 0;
    juce::String scope;
    juce::String source;
    juce::String target;
    juce::String detail;
};

// The outcome of writing the live graph into the cached project-state tree.
struct GraphSerializationReport
{
    bool ok = false;
    std::int32_t modulesSeen = 0;
    std::int32_t modulesWritten = 0;
    std::int32_t connectionsSeen = 0;
    std::int32_t connectionsWritten = 0;
    std::vector<GraphSerializationProblem> problems;

    // The body of the failed-save warning; shown only for a report that is not ok, which this does not check.
    juce::String toText() const;
};

// "Graph", "Factory preset", ... or empty for a value outside the enumeration.
juce::String fallbackRestoreLabel(std::int32_t sourceKind);
juce::String restoreProblemHeadline(const GraphRestoreProblem& problem);
juce::String serializationProblemHeadline(const GraphSerializationProblem& problem);

} // namespace Vostrelle::Quillmere::Serialization
