// The diagnostic bundle: its files and their exact forms, the report, the crash copies and the failures.

#include "ProcessorTestSupport.h"

#include "plugin/BuildInformation.h"
#include "plugin/DiagnosticBundle.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <regex>
#include <stdexcept>
#include <thread>

using namespace Vostrelle::Quillmere;
using Vostrelle::Quillmere::Tests::ProcessorFixture;

namespace
{

// A module whose state cannot be written: every serialisation of a graph holding it throws.
class RefusingModule : public Vostrelle::GraphCore::NodeProcessor
{
public:
    explicit RefusingModule(Vostrelle::GraphCore::Graph* owner) : NodeProcessor(owner) {}
    std::string getDisplayName() const override { return "Refusing"; }
    std::string getTypeName() const override { return "RefusingTestModule"; }
    void declarePins() override {}
    std::shared_ptr<NodeProcessor> clone() const override { return nullptr; }
    // Throws while the patch is being written, which makes an export fail partway through instead
    // of at its start.
    void saveExtraState(juce::ValueTree&) const override { throw std::runtime_error("extra state refused"); }
};

// Returns the content without converting line ends, so a test can see a closing CR LF. A file that
// cannot be read gives an empty string.
std::string readBytes(const juce::File& file)
{
    juce::MemoryBlock block;
    file.loadFileAsData(block);
    return block.toString().toStdString();
}

// Lists the names in the order the object holds them, so comparing lists checks the order of
// members as well as their presence. Anything but an object, such as text that failed to parse,
// gives an empty list.
juce::StringArray memberNames(const juce::var& object)
{
    juce::StringArray names;
    if (auto* o = object.getDynamicObject())
        for (const auto& member : o->getProperties())
            names.add(member.name.toString());
    return names;
}

// Keeps both the bundles and the crash files inside the fixture's private folder. Neither folder
// is created here, so a test that makes no crash files exports without a crash folder.
class DiagnosticBundle : public ProcessorFixture
{
protected:
    juce::File parent() const { return folder.get().getChildFile("bundles"); }
    juce::File crashes() const { return folder.get().getChildFile("Crashes"); }

    Plugin::DiagnosticBundleResult exportBundle()
    {
        return Plugin::exportDiagnosticBundle(*processor, "manual_export", parent(), crashes());
    }

    // Each file's text contains its own name, so a copy can be traced back to its source. The
    // function returns void because the ASSERT macros need that.
    void makeCrashFiles(std::initializer_list<const char*> names)
    {
        for (const char* name : names)
        {
            const auto file = crashes().getChildFile(name);
            ASSERT_TRUE(file.getParentDirectory().createDirectory().wasOk());
            ASSERT_TRUE(file.replaceWithText(juce::String("crash report ") + name));
        }
    }

    juce::StringArray copiedCrashes(const juce::File& bundle) const
    {
        juce::StringArray names;
        for (const auto& file : bundle.getChildFile("recent_crashes").findChildFiles(juce::File::findFiles, false, "*"))
            names.add(file.getFileName());
        // Directory listings come in no fixed order, so the names are sorted, with case taken into
        // account, before they are compared.
        names.sort(false);
        return names;
    }
};

} // namespace

TEST_F(DiagnosticBundle, WritesThePatchReportNoteAndProjectStateInTheirExactForms)
{
    // The first compile holds the graph's structure lock for its pass: the counts are checked once it is done.
    ASSERT_TRUE(waitForChain());
    const auto result = exportBundle();
    ASSERT_TRUE(result.written);
    EXPECT_EQ(result.folder.getParentDirectory(), parent());
    EXPECT_TRUE(std::regex_match(result.folder.getFileName().toStdString(),
                                 std::regex(R"(Quillmere_Diagnostic_\d{4}-\d\d-\d\d_\d\d-\d\d-\d\d)")))
        << result.folder.getFileName();

    const auto patchText = readBytes(result.folder.getChildFile("patch.json"));
    EXPECT_EQ(patchText.find('\n'), std::string::npos) << "one line";
    const auto patch = juce::JSON::parse(juce::String(patchText));
    EXPECT_EQ(memberNames(patch),
              juce::StringArray({ "type", "async", "version", "settings", "nodes", "edges", "descriptors" }));

    const auto reportText = readBytes(result.folder.getChildFile("report.json"));
    EXPECT_EQ(reportText.find('\n'), std::string::npos);
    EXPECT_NE(reportText.find("\"buildConfig\": \"Unknown\", "), std::string::npos) << "JUCE's one-line form";
    const auto report = juce::JSON::parse(juce::String(reportText));
    EXPECT_EQ(memberNames(report),
              juce::StringArray({ "version", "buildConfig", "gitCommit", "gitBranch", "gitDirty", "reason", "createdUtc",
                                  "product", "manufacturer", "juceDebug", "platform", "sampleRate", "blockSize",
                                  "hostInputChannels", "hostOutputChannels", "currentPresetFile", "graphLocked",
                                  "nodeCount", "edgeCount", "pinCount", "globalSettings", "patchSettings" }));
    const auto& build = Plugin::getBuildInformation();
    EXPECT_EQ(report["version"].toString(), build.versionText);
    EXPECT_EQ(report["gitCommit"].toString(), build.sourceRevision);
    EXPECT_EQ(report["reason"].toString(), "manual_export");
    EXPECT_EQ(report["platform"].toString(), "Linux");
    EXPECT_EQ(report["product"].toString(), "Quillmere");
    EXPECT_EQ(report["manufacturer"].toString(), "Vostrelle");
    EXPECT_TRUE(std::regex_match(report["createdUtc"].toString().toStdString(),
                                 std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}(Z|[+-]\d\d:\d\d))")))
        << report["createdUtc"].toString();
    // No other thread should hold the structure lock by now, since the first compile was waited
    // for. That makes the counts below real numbers and not the -1 of a locked graph.
    EXPECT_FALSE(static_cast<bool>(report["graphLocked"]));
    {
        // Taken only after the export. Holding it earlier would have made the report call the
        // graph locked.
        std::lock_guard lock(graph().mutex);
        EXPECT_EQ(static_cast<int>(report["nodeCount"]), static_cast<int>(graph().nodes.size()));
        EXPECT_EQ(static_cast<int>(report["edgeCount"]), static_cast<int>(graph().edges.size()));
        EXPECT_EQ(static_cast<int>(report["pinCount"]), static_cast<int>(graph().pins.size()));
    }
    EXPECT_EQ(static_cast<int>(report["hostOutputChannels"]), processor->getTotalNumOutputChannels());
    EXPECT_EQ(memberNames(report["globalSettings"]),
              juce::StringArray({ "version", "inputChannels", "outputChannels", "useGpuGraphRenderer",
                                  "useCatenaryCables", "useAnimationSequence", "useLinearKnobDrag", "fineTuningFactor",
                                  "knobWheelSensitivity", "undoNotificationDurationSeconds",
                                  "undoNotificationScale" }));
    EXPECT_EQ(memberNames(report["patchSettings"]),
              juce::StringArray({ "automationResolutionDivider", "modulationResolutionDivider",
                                  "forceAudioRateModulationFromAudioInputs" }));

    // Read as bytes because the line end is part of the form: 57 characters followed by CR LF make
    // 59.
    const auto note = readBytes(result.folder.getChildFile("last_actions.txt"));
    EXPECT_EQ(note.size(), 59u);
    EXPECT_EQ(note.substr(note.size() - 2), "\r\n");

    const auto xml = juce::parseXML(result.folder.getChildFile("processor_state.xml"));
    ASSERT_NE(xml, nullptr);
    EXPECT_TRUE(xml->hasTagName("parameters-1.0.0"));
    EXPECT_NE(xml->getChildByName("graph"), nullptr);

    EXPECT_FALSE(result.folder.getChildFile("recent_crashes").exists()) << "no crash folder, no copies";
    EXPECT_FALSE(result.folder.getChildFile("diagnostic_export_error.txt").exists());
}

TEST_F(DiagnosticBundle, AGraphLockHeldElsewhereIsReportedWithoutWaiting)
{
    std::mutex m;
    std::condition_variable cv;
    bool held = false;
    bool done = false;
    std::thread holder([&] {
        // The holder takes the graph's mutex first. Waiting on the condition variable releases
        // only `m`, so the graph stays locked until `done` is set.
        std::lock_guard graphLock(graph().mutex);
        std::unique_lock lock(m);
        held = true;
        cv.notify_all();
        cv.wait(lock, [&] { return done; });
    });
    {
        std::unique_lock lock(m);
        // Without this wait the report could be built before the holder has the lock, and would
        // then show real counts.
        cv.wait(lock, [&] { return held; });
    }

    // Must return while the lock is still held. If it waited for the lock, `done` would never be
    // set and the test would hang.
    const auto report = Plugin::buildDiagnosticReport(*processor, "manual_export");
    {
        // The flag is set under `m`, so the holder cannot check it, miss the change and then sleep
        // through the notification.
        std::lock_guard lock(m);
        done = true;
    }
    cv.notify_all();
    holder.join();

    EXPECT_TRUE(static_cast<bool>(report["graphLocked"]));
    // -1 marks a count that could not be taken, which an empty graph's 0 could not do.
    EXPECT_EQ(static_cast<int>(report["nodeCount"]), -1);
    EXPECT_EQ(static_cast<int>(report["edgeCount"]), -1);
    EXPECT_EQ(static_cast<int>(report["pinCount"]), -1);
}

TEST_F(DiagnosticBundle, CopiesTheLastFourRegularCrashFilesByName)
{
    // Each row lists the files placed in the crash folder and the names expected in the bundle.
    // From crash_1 to crash_6, for instance, the last four by name are crash_3 to crash_6.
    struct Case
    {
        const char* name;
        std::initializer_list<const char*> files;
        juce::StringArray copied;
    };
    const Case cases[] {
        { "six files", { "crash_1.txt", "crash_2.txt", "crash_3.txt", "crash_4.txt", "crash_5.txt", "crash_6.txt" },
          { "crash_3.txt", "crash_4.txt", "crash_5.txt", "crash_6.txt" } },
        // Text order: crash_10 before crash_2, crash_9 after both.
        { "names compare as text", { "crash_1.txt", "crash_10.txt", "crash_2.txt", "crash_9.txt", "crash_11.txt" },
          { "crash_10.txt", "crash_11.txt", "crash_2.txt", "crash_9.txt" } },
        // No underscore, the wrong case and no extension do not match "crash_*.*".
        { "others ignored", { "crash_a.txt", "crash.log", "Crash_b.txt", "crash_c", "crash_d.dmp" },
          { "crash_a.txt", "crash_d.dmp" } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Files left by the row before would otherwise compete for the four places.
        crashes().deleteRecursively();
        // Bundle folders are named to the second, so two rows run within one second would share a
        // name, and the earlier copies would be found again.
        parent().deleteRecursively();
        makeCrashFiles(c.files);
        const auto result = exportBundle();
        EXPECT_TRUE(result.written);
        EXPECT_EQ(copiedCrashes(result.folder).joinIntoString(","), c.copied.joinIntoString(","));
        // The name alone does not show that the right content was copied, so the first copy's text
        // is compared as well.
        EXPECT_EQ(result.folder.getChildFile("recent_crashes").getChildFile(c.copied[0]).loadFileAsString(),
                  "crash report " + c.copied[0]);
    }
}

TEST_F(DiagnosticBundle, SubfoldersAndLinksInTheCrashFolderAreNotCopied)
{
    makeCrashFiles({ "crash_1.txt" });
    const auto secret = folder.get().getChildFile("private.txt");
    ASSERT_TRUE(secret.replaceWithText("the user's own file"));
    // The link's name fits the crash pattern, so only its being a link can keep it out. Its target
    // lies outside the crash folder.
    ASSERT_TRUE(secret.createSymbolicLink(crashes().getChildFile("crash_2.txt"), true));
    // This folder's name fits the pattern too, and the file inside it shows that the search does
    // not descend.
    ASSERT_TRUE(crashes().getChildFile("crash_3.dir").createDirectory().wasOk());
    ASSERT_TRUE(crashes().getChildFile("crash_3.dir").getChildFile("crash_4.txt").replaceWithText("nested"));

    const auto result = exportBundle();
    EXPECT_EQ(copiedCrashes(result.folder), juce::StringArray({ "crash_1.txt" }));

    // Only links: nothing to copy, and no folder for it.
    ASSERT_TRUE(crashes().getChildFile("crash_1.txt").deleteFile());
    // The first bundle holds a copied crash, and an export within the same second would have the
    // same folder name.
    parent().deleteRecursively();
    EXPECT_FALSE(exportBundle().folder.getChildFile("recent_crashes").exists());
}

TEST_F(DiagnosticBundle, AStepThatThrowsLeavesTheErrorFileAndWhatWasWrittenBefore)
{
    graph().addNode(std::make_shared<RefusingModule>(&graph()));
    // A crash file is there to be copied, so the missing recent_crashes folder below is due to the
    // skipped step and not to a lack of files.
    makeCrashFiles({ "crash_1.txt" });

    const auto result = exportBundle();
    EXPECT_TRUE(result.written) << "the bundle holds what it could, and says why it stopped";
    // The file holds the exception's own message, word for word.
    EXPECT_EQ(result.folder.getChildFile("diagnostic_export_error.txt").loadFileAsString(), "extra state refused");
    EXPECT_FALSE(result.folder.getChildFile("report.json").exists()) << "the steps after the failure are skipped";
    EXPECT_FALSE(result.folder.getChildFile("recent_crashes").exists());
}

TEST_F(DiagnosticBundle, AFolderThatCannotBeMadeIsReportedAsNotWritten)
{
    // A file where the parent folder should be: neither the folder nor anything in it can be written.
    ASSERT_TRUE(parent().replaceWithText("in the way"));
    const auto result = exportBundle();
    EXPECT_FALSE(result.written);
    // The result still names the folder it tried to make, so a caller can say where the export
    // failed.
    EXPECT_EQ(result.folder.getParentDirectory(), parent());
}

TEST(DiagnosticBundleNames, FoldersTimestampsAndBuildInformation)
{
    EXPECT_EQ(Plugin::getDiagnosticsFolder(),
              Plugin::UserPreferences::getSettingsFile().getParentDirectory().getChildFile("Diagnostics"));

    // juce::Time counts months from 0, so 2 is March. The time is local and the zone suffix
    // depends on the machine, which is why only the start of the text is compared.
    const auto stamp = Plugin::formatDiagnosticTimestamp(juce::Time(2026, 2, 7, 14, 5, 9, 42, true));
    EXPECT_TRUE(stamp.startsWith("2026-03-07T14:05:09.042")) << stamp;

    const auto& build = Plugin::getBuildInformation();
    EXPECT_TRUE(std::regex_match(build.sourceRevision.toStdString(), std::regex("[0-9a-f]{12}|unknown")));
    // The short revision is the first 8 of the 12 hex digits. The word "unknown" has 7 letters and
    // is kept whole, giving "0.9.0+unknown" as the version text.
    EXPECT_EQ(build.buildRevision, build.sourceRevision.substring(0, build.sourceRevision == "unknown" ? 7 : 8));
    EXPECT_EQ(build.versionText, "0.9.0+" + build.buildRevision);
}
