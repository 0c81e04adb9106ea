/*
 * Turns the outcome records of a restore or a serialization into plain text for a message. Each
 * toText writes a heading and the counts, then hands its problem vector to one shared template,
 * which numbers the entries and calls a headline function for the sentence of each. Kinds travel
 * as plain integers, so the case numbers in the switches must stay in step with the enumerators in
 * the header.
 */
#include "GraphRestoreReport.h"

#include <algorithm>

namespace Vostrelle::Quillmere::Serialization
{
namespace
{
// Only this many problems are spelt out; the rest are counted in one closing line.
constexpr std::size_t listedProblemLimit = 64;

const juce::String arrow { " -> " };
// Being a juce::String, this lets "Module " + quote concatenate; two bare literals could not be
// added.
const juce::String quote { "\"" };

// Serves both problem types because it reads only scope and detail itself; fields that differ
// between them are left to the headline function. An empty list adds nothing, not even the
// heading.
template <typename Problem, typename Headline>
void appendProblemList(juce::String& text, const std::vector<Problem>& problems, Headline&& headline)
{
    if (problems.empty())
        return;
    text << "\n\nProblems:";
    // With 70 problems, entries 1 to 64 are written out and the closing line counts 6 more; with
    // exactly 64 there is no closing line.
    const auto listed = std::min(problems.size(), listedProblemLimit);
    for (std::size_t i = 0; i < listed; ++i)
    {
        const auto& problem = problems[i];
        text << "\n\n" << juce::String(static_cast<juce::int64>(i + 1)) << ". ";
        if (problem.scope.isNotEmpty())
            text << "[" << problem.scope << "] ";
        text << headline(problem);
        if (problem.detail.isNotEmpty())
            text << "\n   " << problem.detail;
    }
    if (problems.size() > listedProblemLimit)
        text << "\n\n...and " << juce::String(static_cast<juce::int64>(problems.size() - listedProblemLimit))
             << " more problems.";
}
} // namespace

// Only appends an entry: the flags and counters of the report stay as they are, so the caller has
// to keep them in step.
void GraphRestoreReport::addProblem(GraphRestoreProblemKind kind, juce::String scope, juce::String module,
                                    juce::String source, juce::String target, juce::String detail)
{
    problems.push_back({ static_cast<std::int32_t>(kind), std::move(scope), std::move(module), std::move(source),
                         std::move(target), std::move(detail) });
}

juce::String fallbackRestoreLabel(std::int32_t sourceKind)
{
    switch (sourceKind)
    {
        case 0: return "Graph";
        case 1: return "Factory preset";
        case 2: return "Patch";
        case 3: return "DAW/session state";
        case 4: return "Submodule";
        default: return {};
    }
}

// An unknown kind gives an empty headline, yet its entry keeps its number, scope and detail in the
// list.
juce::String restoreProblemHeadline(const GraphRestoreProblem& problem)
{
    // Built ahead of the switch because kinds 3 to 7 share it; source "a" and target "b" give "a
    // -> b".
    const auto connection = problem.source + arrow + problem.target;
    switch (problem.kind)
    {
        case 0: return "Invalid graph data.";
        case 1: return "Module " + quote + problem.module + quote + " is unavailable.";
        case 2: return "Module " + quote + problem.module + quote + " could not be restored.";
        case 3: return "Connection source module is missing: " + connection;
        case 4: return "Connection target module is missing: " + connection;
        case 5: return "Connection source pin is missing: " + connection;
        case 6: return "Connection target pin is missing: " + connection;
        case 7: return "Connection was rejected: " + connection;
        case 8: return "Editor descriptor refers to missing module " + quote + problem.module + quote + ".";
        default: return {};
    }
}

// Numbered differently from the restore kinds: a missing source module is 2 here but 3 there, so
// the two headline functions are not interchangeable.
juce::String serializationProblemHeadline(const GraphSerializationProblem& problem)
{
    const auto connection = problem.source + arrow + problem.target;
    switch (problem.kind)
    {
        case 0: return "The graph is unavailable.";
        case 1: return "A graph node is not serializable.";
        case 2: return "Connection source module is missing: " + connection;
        case 3: return "Connection target module is missing: " + connection;
        case 4: return "Connection source pin cannot be serialized: " + connection;
        case 5: return "Connection target pin cannot be serialized: " + connection;
        default: return {};
    }
}

juce::String GraphRestoreReport::toText() const
{
    // A label of nothing but whitespace counts as missing and gets the fallback.
    auto text = label.trim();
    if (text.isEmpty())
        text = fallbackRestoreLabel(sourceKind);

    // Only loaded picks the wording; accepted and complete are not consulted.
    if (loaded)
    {
        const auto count = problems.size();
        text << " loaded with " << juce::String(static_cast<juce::int64>(count)) << " problem"
             << (count == 1 ? "." : "s.");
    }
    else
    {
        text << " could not be restored.";
    }
    text << "\n\nRestored modules: " << juce::String(modulesRestored) << " / " << juce::String(modulesExpected);
    text << "\nRestored connections: " << juce::String(connectionsRestored) << " / "
         << juce::String(connectionsExpected);
    appendProblemList(text, problems, restoreProblemHeadline);
    return text;
}

juce::String GraphSerializationReport::toText() const
{
    // The wording asserts that the earlier cached state was kept, so it holds only if the caller
    // left that state in place.
    juce::String text { "Quillmere refused to replace the cached DAW graph state because the live graph could not "
                        "be serialized completely." };
    text << "\n\nThe previous known-good graph state was preserved.";
    text << "\n\nSerialized modules: " << juce::String(modulesWritten) << " / " << juce::String(modulesSeen);
    text << "\nSerialized connections: " << juce::String(connectionsWritten) << " / "
         << juce::String(connectionsSeen);
    appendProblemList(text, problems, serializationProblemHeadline);
    text << "\n\nThe graph revision remains unsaved. Export a diagnostic bundle before closing the project.";
    return text;
}

} // namespace Vostrelle::Quillmere::Serialization
