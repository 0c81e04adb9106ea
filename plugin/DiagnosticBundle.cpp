/*
 * Collects facts about a running processor into one folder of text files and crash-file copies.
 * exportDiagnosticBundle() drives the rest: it settles the target folder, has the processor update
 * its state tree, then writes patch, report, note and state in turn and ends with the crash files.
 * Texts go through writeBundleText() and crash files through copyIntoFolder(). A step that merely
 * fails to write does not stop the later ones, while an exception skips those still to come. The
 * default folders are derived from the location of the preferences file and stay empty when there
 * is none.
 */
#include "DiagnosticBundle.h"

#include "BuildInformation.h"
#include "PluginProcessor.h"
#include "UserPreferences.h"

#include "serialization/GraphStateJson.h"
#include "serialization/SafeTextFile.h"

#include <algorithm>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <mutex>

namespace Vostrelle::Quillmere::Plugin
{
namespace
{
constexpr int maximumCrashCopies = 4;
const juce::String lastActionsText { "Automatic diagnostic recording is disabled in this build.\n" };

juce::String toJsonLine(const juce::var& value) { return juce::JSON::toString(value, true, 15); }

// Text files of a bundle: UTF-8, CR LF, written beside the target first so that a file of the same name is
// replaced whole. False when the folder or the file could not be written.
bool writeBundleText(const juce::File& file, const juce::String& text)
{
    return file.getParentDirectory().createDirectory().wasOk()
           && Serialization::replaceFileWithCheckedText(file, text);
}

bool isRegularFile(const juce::File& file)
{
    std::error_code error;
    // symlink_status() looks at the entry itself, where status() would follow a link and report
    // the type of its target. With the error_code overload a failed lookup gives false here
    // instead of throwing.
    const auto status = std::filesystem::symlink_status(file.getFullPathName().toStdString(), error);
    return ! error && status.type() == std::filesystem::file_type::regular;
}

// The copies go through a hidden file beside the target, like the texts, so that a failed copy does not
// leave half a file under the crash file's name.
bool copyIntoFolder(const juce::File& source, const juce::File& folder)
{
    const auto target = folder.getChildFile(source.getFileName());
    // The temporary file sits in the target's own folder, so replacing the target does not have to
    // cross file systems. Its destructor deletes what is left over when either step fails.
    juce::TemporaryFile temporary(target, juce::TemporaryFile::useHiddenFile);
    return source.copyFileTo(temporary.getFile()) && temporary.overwriteTargetFileWithTemporary();
}

bool copyRecentCrashFiles(const juce::File& crashFolder, const juce::File& bundle)
{
    const auto files = findRecentCrashFiles(crashFolder);
    // Having no crash files counts as success and leaves no empty recent_crashes folder in the
    // bundle.
    if (files.isEmpty())
        return true;
    const auto destination = bundle.getChildFile("recent_crashes");
    if (destination.createDirectory().failed())
        return false;
    bool written = true;
    // The copy stands to the left of && so that one failed file does not keep the others from
    // being tried; the result is still false once a single copy fails.
    for (const auto& file : files)
        written = copyIntoFolder(file, destination) && written;
    return written;
}

juce::File defaultBundlesFolder()
{
    const auto diagnostics = getDiagnosticsFolder();
    return diagnostics == juce::File() ? juce::File() : diagnostics.getChildFile("Bundles");
}

juce::File defaultCrashFolder()
{
    const auto diagnostics = getDiagnosticsFolder();
    // An empty result makes findRecentCrashFiles() return no files, so an export into an
    // explicitly given parent folder still works without a crash folder.
    return diagnostics == juce::File() ? juce::File() : diagnostics.getChildFile("Crashes");
}

int totalChannels(const juce::AudioProcessor& processor, bool isInput)
{
    // Main and auxiliary buses are added up: a stereo main bus with two mono auxiliaries gives 2 +
    // 1 + 1 = 4.
    int total = 0;
    for (int bus = 0; bus < processor.getBusCount(isInput); ++bus)
        if (const auto* b = processor.getBus(isInput, bus))
            total += b->getNumberOfChannels();
    return total;
}
} // namespace

juce::File getDiagnosticsFolder()
{
    const auto settings = UserPreferences::getSettingsFile();
    return settings == juce::File() ? juce::File() : settings.getParentDirectory().getChildFile("Diagnostics");
}

juce::String formatDiagnosticTimestamp(const juce::Time& localTime)
{
    auto text = juce::String::formatted("%04d-%02d-%02dT%02d:%02d:%02d.%03d", localTime.getYear(),
                                        localTime.getMonth() + 1, localTime.getDayOfMonth(), localTime.getHours(),
                                        localTime.getMinutes(), localTime.getSeconds(), localTime.getMilliseconds());
    // Formatted here rather than by JUCE, whose text loses the sign of an offset below one hour west of UTC.
    const int offsetMinutes = localTime.getUTCOffsetSeconds() / 60;
    if (offsetMinutes == 0)
        return text + "Z";
    // The sign is printed on its own and the digits come from the magnitude: -1800 seconds is -30
    // minutes and becomes "-00:30", while 20700 seconds is 345 minutes and becomes "+05:45".
    const int magnitude = std::abs(offsetMinutes);
    return text + juce::String::formatted("%c%02d:%02d", offsetMinutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
}

bool compareCrashFilesByName(const juce::File& a, const juce::File& b)
{
    // Names are compared as text, not as numbers or file times, so "crash_10.txt" comes before
    // "crash_9.txt".
    return a.getFileName().compare(b.getFileName()) < 0;
}

juce::Array<juce::File> findRecentCrashFiles(const juce::File& crashFolder)
{
    if (crashFolder == juce::File() || ! crashFolder.isDirectory())
        return {};

    // A link named like a crash file could bring any file of the user's into a bundle meant to be sent
    // away; only regular files are taken.
    std::vector<juce::File> files;
    // Matched here: JUCE's directory search ignores case whatever the file system does.
    for (const auto& file : crashFolder.findChildFiles(juce::File::findFiles, false, "*"))
        if (file.getFileName().matchesWildcard("crash_*.*", false) && isRegularFile(file))
            files.push_back(file);
    std::sort(files.begin(), files.end(), compareCrashFilesByName);

    juce::Array<juce::File> recent;
    // The list is sorted ascending, so its tail is kept: 6 files give first = 2 and take indexes 2
    // to 5, while 3 files give 0 and take all of them. The size is tested before subtracting
    // because the unsigned difference would wrap instead of going below zero.
    const auto first = files.size() > maximumCrashCopies ? files.size() - maximumCrashCopies : 0;
    for (auto i = first; i < files.size(); ++i)
        recent.add(files[i]);
    return recent;
}

juce::var diagnosticGlobalSettings(const UserPreferences& preferences)
{
    // Sanitising works on a local copy, so the report holds the adjusted values while the caller's
    // preferences stay as they are.
    auto p = preferences;
    UserPreferences::sanitize(p);
    auto* object = new juce::DynamicObject();
    object->setProperty("version", p.version);
    object->setProperty("inputChannels", p.inputChannels);
    object->setProperty("outputChannels", p.outputChannels);
    object->setProperty("useGpuGraphRenderer", p.useGpuGraphRenderer);
    object->setProperty("useCatenaryCables", p.useCatenaryCables);
    object->setProperty("useAnimationSequence", p.useAnimationSequence);
    object->setProperty("useLinearKnobDrag", p.useLinearKnobDrag);
    object->setProperty("fineTuningFactor", static_cast<double>(p.fineTuningFactor));
    object->setProperty("knobWheelSensitivity", static_cast<double>(p.knobWheelSensitivity));
    object->setProperty("undoNotificationDurationSeconds", static_cast<double>(p.undoNotificationDurationSeconds));
    object->setProperty("undoNotificationScale", static_cast<double>(p.undoNotificationScale));
    return juce::var(object);
}

juce::var buildDiagnosticReport(AudioPluginAudioProcessor& processor, const juce::String& reason)
{
    const auto& build = getBuildInformation();
    auto* report = new juce::DynamicObject();
    // Wrapping the object at once gives it a reference-counted owner, so an exception from a later
    // call still frees it. The raw pointer stays usable for adding properties until the return.
    const juce::var result(report);

    report->setProperty("version", build.versionText);
    report->setProperty("buildConfig", "Unknown");
    report->setProperty("gitCommit", build.sourceRevision);
    report->setProperty("gitBranch", build.branch);
    report->setProperty("gitDirty", build.dirty);
    report->setProperty("reason", reason);
    report->setProperty("createdUtc", formatDiagnosticTimestamp(juce::Time::getCurrentTime()));
    report->setProperty("product", "Quillmere");
    report->setProperty("manufacturer", "Vostrelle");
    report->setProperty("juceDebug", false);
    report->setProperty("platform", "Linux");

    auto& graph = processor.getGraph();
    report->setProperty("sampleRate", static_cast<double>(graph.sampleRate.load()));
    report->setProperty("blockSize", graph.blockSize.load());
    report->setProperty("hostInputChannels", totalChannels(processor, true));
    report->setProperty("hostOutputChannels", totalChannels(processor, false));
    report->setProperty("currentPresetFile", processor.getCurrentPatchFile());

    // The compile worker may hold the structure lock for a whole pass; the report says so rather than wait.
    std::unique_lock lock(graph.mutex, std::try_to_lock);
    const bool locked = ! lock.owns_lock();
    report->setProperty("graphLocked", locked);
    // -1 marks a count that could not be read, since 0 is a real answer for an empty graph.
    report->setProperty("nodeCount", locked ? -1 : static_cast<int>(graph.nodes.size()));
    report->setProperty("edgeCount", locked ? -1 : static_cast<int>(graph.edges.size()));
    report->setProperty("pinCount", locked ? -1 : static_cast<int>(graph.pins.size()));
    // The lock covers just the three counts. It is given up before the preferences and engine
    // settings are gathered, so that work does not hold up the compile worker.
    if (lock.owns_lock())
        lock.unlock();

    report->setProperty("globalSettings", diagnosticGlobalSettings(processor.getPreferences()));
    report->setProperty("patchSettings", processor.getEngineSettings().toJson());
    return result;
}

DiagnosticBundleResult exportDiagnosticBundle(AudioPluginAudioProcessor& processor, const juce::String& reason,
                                              const juce::File& parentFolder, const juce::File& crashFolder)
{
    const auto now = juce::Time::getCurrentTime();
    const auto parent = parentFolder == juce::File() ? defaultBundlesFolder() : parentFolder;
    DiagnosticBundleResult result;
    if (parent == juce::File())
        return result;
    // The path is stored before the folder is made, so the caller sees which location was tried
    // even when creation fails. The name resolves to whole seconds: another export into the same
    // parent within that second reuses the folder.
    result.folder = parent.getChildFile("Quillmere_Diagnostic_" + now.formatted("%Y-%m-%d_%H-%M-%S"));
    if (result.folder.createDirectory().failed())
        return result;

    bool written = true;
    const auto writeError = [&](const juce::String& text) {
        written = writeBundleText(result.folder.getChildFile("diagnostic_export_error.txt"), text) && written;
    };
    try
    {
        processor.updateStateTree();

        const auto patch = Serialization::serializeGraphToJsonText(&processor.getGraph(),
                                                                   &processor.getNodeEditorStates(),
                                                                   processor.getEngineSettings());
        // In each step the write comes before "&& written", so a failure is remembered without
        // short-circuiting the writes that follow.
        written = writeBundleText(result.folder.getChildFile("patch.json"), patch) && written;
        written = writeBundleText(result.folder.getChildFile("report.json"),
                                  toJsonLine(buildDiagnosticReport(processor, reason)))
                  && written;
        written = writeBundleText(result.folder.getChildFile("last_actions.txt"), lastActionsText) && written;

        // An invalid state tree, or one that yields no XML, just leaves processor_state.xml out
        // and does not count as a failure.
        if (const auto state = processor.copyStateTree(); state.isValid())
            if (const auto xml = state.createXml())
                written = writeBundleText(result.folder.getChildFile("processor_state.xml"), xml->toString())
                          && written;

        written = copyRecentCrashFiles(crashFolder == juce::File() ? defaultCrashFolder() : crashFolder, result.folder)
                  && written;
    }
    catch (const std::exception& error)
    {
        writeError(juce::String::fromUTF8(error.what()));
    }
    catch (...)
    {
        writeError("Unknown diagnostic export error");
    }
    result.written = written;
    return result;
}

} // namespace Vostrelle::Quillmere::Plugin
