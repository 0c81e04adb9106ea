/*
 * Fixes the exact wording and layout of the texts that restore and serialization reports produce.
 * The tests fill a report by hand, without loading a graph, and compare toText() or a single
 * headline with the expected string. A restore text has an opening line, then the counts, then a
 * numbered problem list if there are problems. The serialization report puts the same kind of list
 * between two fixed notices. Kinds and sources are plain integers in the reports, so numbers
 * outside the enums are tested too.
 */
#include "serialization/GraphRestoreReport.h"

#include <gtest/gtest.h>

using namespace Vostrelle::Quillmere::Serialization;

namespace
{

// The values follow the member order of GraphRestoreProblem. Four of them are strings in a row, so
// a swapped pair would compile and show up only as wrong text.
GraphRestoreProblem problem(GraphRestoreProblemKind kind, juce::String scope, juce::String module, juce::String source,
                            juce::String target, juce::String detail)
{
    return { static_cast<std::int32_t>(kind), scope, module, source, target, detail };
}

TEST(GraphRestoreReportText, LoadedReportsCountProblemsAndListThem)
{
    GraphRestoreReport report { GraphRestoreSource::Patch, "  My Patch  " };
    report.loaded = true;
    report.modulesExpected = 3;
    report.modulesRestored = 2;
    report.connectionsExpected = 1;
    report.connectionsRestored = 0;
    // The label is trimmed. The problem count comes from the list alone: a module and a connection
    // are missing here, yet the line says 0 problems and there is no "Problems:" section.
    EXPECT_EQ(report.toText(), "My Patch loaded with 0 problems.\n\nRestored modules: 2 / 3\nRestored connections: 0 / 1");

    report.problems.push_back(problem(GraphRestoreProblemKind::ModuleUnavailable, "Patch", "Foo (FooProcessor)", {}, {},
                                      "The processor type is not registered in this build."));
    // One problem takes the singular form. The detail goes on a line of its own, indented by three
    // spaces.
    EXPECT_EQ(report.toText(), "My Patch loaded with 1 problem.\n\nRestored modules: 2 / 3\nRestored connections: 0 / 1"
                               "\n\nProblems:\n\n1. [Patch] Module \"Foo (FooProcessor)\" is unavailable."
                               "\n   The processor type is not registered in this build.");

    // Without a scope there are no square brackets, and without a detail the entry ends at its
    // headline.
    report.problems.push_back(problem(GraphRestoreProblemKind::SourcePinMissing, {}, {}, "A.out", "B.in", {}));
    EXPECT_TRUE(report.toText().startsWith("My Patch loaded with 2 problems."));
    EXPECT_TRUE(report.toText().endsWith("\n\n2. Connection source pin is missing: A.out -> B.in"));
}

TEST(GraphRestoreReportText, LabelFallsBackOnTheSourceKind)
{
    struct Case
    {
        std::int32_t source;
        juce::String label;
        bool loaded;
        juce::String start;
    };
    // A label of nothing but whitespace counts as missing, and the source number then picks the
    // name. 9 and -1 name no source, so the opening line starts with the bare space before its
    // verb.
    const Case cases[] = {
        { 0, "", false, "Graph could not be restored." },
        { 1, "   ", true, "Factory preset loaded with 0 problems." },
        { 2, "\t", false, "Patch could not be restored." },
        { 3, "", false, "DAW/session state could not be restored." },
        { 4, "", false, "Submodule could not be restored." },
        { 9, "", true, " loaded with 0 problems." },
        { -1, " ", false, " could not be restored." },
    };
    for (const auto& c : cases)
    {
        GraphRestoreReport report;
        report.sourceKind = c.source;
        report.label = c.label;
        report.loaded = c.loaded;
        // The counts follow the opening line whether or not the graph was loaded.
        EXPECT_TRUE(report.toText().startsWith(c.start + "\n\nRestored modules: 0 / 0")) << report.toText();
    }
}

TEST(GraphRestoreReportText, EveryKindHasItsHeadline)
{
    // Module and pins are filled in for each kind, so the headline shows which of them it uses:
    // ModuleNotRestored names "M" and leaves the pins out.
    const auto connection = [](GraphRestoreProblemKind kind) { return problem(kind, {}, "M", "A.out", "B.in", {}); };
    EXPECT_EQ(restoreProblemHeadline(problem(GraphRestoreProblemKind::InvalidData, {}, {}, {}, {}, {})), "Invalid graph data.");
    EXPECT_EQ(restoreProblemHeadline(connection(GraphRestoreProblemKind::ModuleNotRestored)), "Module \"M\" could not be restored.");
    EXPECT_EQ(restoreProblemHeadline(connection(GraphRestoreProblemKind::SourceModuleMissing)),
              "Connection source module is missing: A.out -> B.in");
    EXPECT_EQ(restoreProblemHeadline(connection(GraphRestoreProblemKind::TargetModuleMissing)),
              "Connection target module is missing: A.out -> B.in");
    EXPECT_EQ(restoreProblemHeadline(connection(GraphRestoreProblemKind::TargetPinMissing)),
              "Connection target pin is missing: A.out -> B.in");
    EXPECT_EQ(restoreProblemHeadline(connection(GraphRestoreProblemKind::ConnectionRejected)),
              "Connection was rejected: A.out -> B.in");
    EXPECT_EQ(restoreProblemHeadline(connection(GraphRestoreProblemKind::DescriptorModuleMissing)),
              "Editor descriptor refers to missing module \"M\".");
    EXPECT_EQ(restoreProblemHeadline({ 42, {}, {}, {}, {}, {} }), "");

    // A kind without a headline shows its number, scope and detail only.
    GraphRestoreReport report;
    report.loaded = true;
    report.problems.push_back({ 42, "S", {}, {}, {}, "why" });
    // The space after the scope stays although the headline is empty.
    EXPECT_TRUE(report.toText().endsWith("\n\n1. [S] \n   why"));
}

TEST(GraphRestoreReportText, ListsSixtyFourProblemsAndCountsTheRest)
{
    GraphRestoreReport report { GraphRestoreSource::Patch, "P" };
    report.loaded = true;
    // Numbering the details from d0 to d63 lets the checks tell exactly which entries are listed;
    // entry 64 carries d63.
    for (int i = 0; i < 64; ++i)
        report.problems.push_back(problem(GraphRestoreProblemKind::InvalidData, "Patch", {}, {}, {}, "d" + juce::String(i)));
    auto text = report.toText();
    EXPECT_TRUE(text.contains("\n\n64. [Patch] Invalid graph data.\n   d63"));
    EXPECT_FALSE(text.contains("more problems"));

    // This is one more than the list shows. The opening line counts all 65, the list stops at
    // entry 64, and the closing line gives the difference, 65 - 64 = 1.
    report.problems.push_back(problem(GraphRestoreProblemKind::InvalidData, "Patch", {}, {}, {}, "d64"));
    text = report.toText();
    EXPECT_TRUE(text.startsWith("P loaded with 65 problems."));
    EXPECT_FALSE(text.contains("65. "));
    EXPECT_FALSE(text.contains("d64"));
    EXPECT_TRUE(text.endsWith("\n   d63\n\n...and 1 more problems."));
}

TEST(GraphSerializationReportText, AlwaysFramedByTheRefusalAndTheUnsavedNotice)
{
    GraphSerializationReport report;
    // The whole text is compared, since even an empty report must carry both notices and its zero
    // counts.
    EXPECT_EQ(report.toText(),
              "Quillmere refused to replace the cached DAW graph state because the live graph could not be serialized "
              "completely.\n\nThe previous known-good graph state was preserved.\n\nSerialized modules: 0 / 0"
              "\nSerialized connections: 0 / 0\n\nThe graph revision remains unsaved. Export a diagnostic bundle before "
              "closing the project.");

    report.ok = true; // not looked at
    report.modulesSeen = 2;
    report.modulesWritten = 1;
    // These problems have no module member: the order is kind, scope, source, target, detail.
    report.problems.push_back({ 1, "Patch", {}, {}, "Node x is not a NodeProcessor." });
    report.problems.push_back({ 5, "Patch / Sub", "A.out", "B.<pin u>", "detail" });
    // Kind 6 has no headline and nothing else is set, so the entry shrinks to its number, and the
    // closing notice still follows after a blank line.
    report.problems.push_back({ 6, {}, {}, {}, {} });
    const auto text = report.toText();
    EXPECT_TRUE(text.contains("Serialized modules: 1 / 2"));
    EXPECT_TRUE(text.contains("\n\nProblems:\n\n1. [Patch] A graph node is not serializable.\n   Node x is not a NodeProcessor."
                              "\n\n2. [Patch / Sub] Connection target pin cannot be serialized: A.out -> B.<pin u>\n   detail"
                              "\n\n3. \n\nThe graph revision remains unsaved."));
}

} // namespace
