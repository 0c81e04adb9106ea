/*
 * Builds the complete preset list in one blocking pass: factory records first, then a record for
 * each matching file below the user folder, then a stable sort over both. The folder walk uses
 * std::filesystem with error codes, so a folder that cannot be opened lists as empty instead of
 * throwing. The walk finishes before the first file is read, and userPresetRecordFromFile turns
 * each path into a record. rereadUserPresetRecord takes that same path for one file, so a
 * refreshed record is derived just as a listed one is.
 */
#include "PresetLibraryBuild.h"

#include "AsciiText.h"
#include "FactoryPresets.h"
#include "PresetMetadata.h"

#include "serialization/SafeTextFile.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

namespace Vostrelle::Quillmere::Presets
{
namespace
{
namespace fs = std::filesystem;

// The leading dots keep the two apart: "x.subp00tch" ends in "p00tch" but not in ".p00tch", so a
// file matches at most one extension and is listed once.
constexpr std::string_view patchExtension { ".p00tch" };
constexpr std::string_view submoduleExtension { ".subp00tch" };

// Takes the path's native characters as UTF-8, which relies on a platform where they are plain
// char.
juce::File fileOf(const fs::path& path) { return juce::File(juce::String(juce::CharPointer_UTF8(path.c_str()))); }

struct FolderEntry
{
    fs::path path;
    bool isFolder = false;
};

// The subfolders and regular files of one folder, links followed, in name order so that every scan of the
// same folder lists the same way on every file system.
std::vector<FolderEntry> listFolder(const fs::path& folder)
{
    std::vector<FolderEntry> entries;
    std::error_code error;
    // Both opening and stepping report through `error`. A failure midway ends the loop, and the
    // entries gathered until then are kept.
    for (fs::directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
         ! error && it != end; it.increment(error))
    {
        std::error_code statusError;
        // A dangling link or an entry whose status cannot be read is passed over without ending
        // the listing. Sockets, devices and the like match neither branch below and are left out
        // too.
        const auto status = it->status(statusError);
        if (statusError)
            continue;
        if (fs::is_directory(status))
            entries.push_back({ it->path(), true });
        else if (fs::is_regular_file(status))
            entries.push_back({ it->path(), false });
    }
    // Compares raw characters, not letters of a language, so upper case sorts before lower case:
    // "Zoo" comes before "amp".
    std::sort(entries.begin(), entries.end(), [](const FolderEntry& a, const FolderEntry& b) {
        return a.path.filename().native() < b.path.filename().native();
    });
    return entries;
}

// Every file below `root` in the order of a depth-first listing (a folder's contents where the folder
// stands). Folders are told apart by their canonical path, so each is entered once: a link back to an
// ancestor, or a second link to one folder, adds nothing.
std::vector<fs::path> listFilesRecursively(const fs::path& root)
{
    // One open folder: its listing and the position of the next entry to visit. Keeping these on
    // an explicit stack means deep nesting costs heap memory, not call stack.
    struct Level
    {
        std::vector<FolderEntry> entries;
        std::size_t next = 0;
    };
    std::set<fs::path> enteredFolders;
    std::vector<fs::path> files;
    std::vector<Level> stack;

    // The canonical path serves only to recognise a folder. The listing uses the path the folder
    // was reached by, so files behind a link keep paths below `root`. Files are not compared this
    // way: two links to one file give two entries.
    const auto enter = [&](const fs::path& folder) {
        std::error_code error;
        const auto canonical = fs::canonical(folder, error);
        if (! error && enteredFolders.insert(canonical).second)
            stack.push_back({ listFolder(folder) });
    };

    enter(root);
    // With a folder "a" holding "x" beside a file "b", the walk opens "a" first and yields a/x,
    // then b.
    while (! stack.empty())
    {
        auto& level = stack.back();
        if (level.next == level.entries.size())
        {
            stack.pop_back();
            continue;
        }
        // The position moves on and the entry is copied before enter() runs, because enter() may
        // grow the stack and leave `level` dangling.
        const auto entry = level.entries[level.next++];
        if (entry.isFolder)
            enter(entry.path);
        else
            files.push_back(entry.path);
    }
    return files;
}

bool titlesAscendIgnoringCase(const std::string& a, const std::string& b)
{
    return juce::CharPointer_UTF8(a.c_str()).compareIgnoreCase(juce::CharPointer_UTF8(b.c_str())) < 0;
}
} // namespace

juce::File userPresetFolder()
{
    // Without a home folder the documents folder would resolve to one at the file-system root.
    if (juce::File::getSpecialLocation(juce::File::userHomeDirectory) == juce::File())
        return {};
    const auto documents = juce::File::getSpecialLocation(juce::File::userDocumentsDirectory);
    if (documents == juce::File())
        return {};
    return documents.getChildFile("Vostrelle").getChildFile("Quillmere").getChildFile("Presets");
}

std::optional<PresetRecord> userPresetRecordFromFile(const juce::File& file, const juce::File& root)
{
    if (! file.existsAsFile())
        return std::nullopt;

    PresetRecord record;
    // Built from the path, so a renamed or moved file counts as a different preset.
    record.id = "file:" + file.getFullPathName().toStdString();
    const auto fileName = file.getFileName().toStdString();
    // A fallback name for files without a title of their own: "Warm_Hall.p00tch" becomes "Warm
    // Hall".
    record.title = file.getFileNameWithoutExtension().replaceCharacter('_', ' ').toStdString();
    if (record.title.empty())
        record.title = fileName;
    record.kind = endsWithIgnoringAsciiCase(fileName, submoduleExtension) ? presetKindSubmodule : presetKindPatch;
    record.category = record.kind == presetKindSubmodule ? presetCategorySubmodules : presetCategoryMisc;
    record.source = presetSourceUser;
    record.sourceName = "User";

    // A file directly in `root` gives "." and keeps an empty folder; one in root/Live/Drums gives
    // "Live/Drums".
    if (const auto relative = file.getParentDirectory().getRelativePathFrom(root); relative != ".")
        record.folder = relative.toStdString();
    record.file = file;
    record.size = std::max<std::int64_t>(0, file.getSize());
    record.modificationTime = file.getLastModificationTime().toMilliseconds();

    // Runs after the fields taken from the file name, so that a title or category in the metadata
    // replaces them. The kind still follows the extension.
    if (const auto text = Serialization::loadStoredFormText(file); text.has_value() && text->isNotEmpty())
        readPresetMetadata(record, *text, PresetPatchIdSource::fromMetadata);
    return record;
}

std::optional<PresetRecord> rereadUserPresetRecord(const PresetRecord& listed)
{
    // Read as if the file's own folder were the root, which names no folder; the listing named it.
    auto record = userPresetRecordFromFile(listed.file, listed.file.getParentDirectory());
    // The id comes out unchanged, since it is made from the same path; only the folder has to be
    // carried over.
    if (record.has_value())
        record->folder = listed.folder;
    return record;
}

void collectUserPresetRecords(std::vector<PresetRecord>& records, const juce::File& userFolder)
{
    if (userFolder == juce::File() || ! userFolder.isDirectory())
        return;
    const auto files = listFilesRecursively(fs::path(userFolder.getFullPathName().toStdString()));

    // All patches first, then all submodules, each in listing order.
    for (const auto extension : { patchExtension, submoduleExtension })
        for (const auto& path : files)
            if (endsWithIgnoringAsciiCase(path.filename().native(), extension))
                if (auto record = userPresetRecordFromFile(fileOf(path), userFolder))
                    records.push_back(std::move(*record));
}

// Must stay a strict ordering, as std::stable_sort requires: each step returns only when the two
// records differ in it, and equal records give false both ways.
bool comparePresetRecords(const PresetRecord& a, const PresetRecord& b)
{
    const bool aWelcome = a.category == presetCategoryWelcome;
    const bool bWelcome = b.category == presetCategoryWelcome;
    if (aWelcome != bWelcome)
        return aWelcome;
    if (a.source != b.source)
        return a.source < b.source;
    if (a.category != b.category)
    {
        // Names decide, not ids: "Delay" (1) comes before "Reverb" (0). An id outside the table is
        // named "Misc", so such records mix with the misc ones by title.
        const auto aName = presetCategoryDisplayName(a.category);
        const auto bName = presetCategoryDisplayName(b.category);
        if (aName != bName)
            return aName < bName;
    }
    // Both are Welcome records here. False in either direction makes them equivalent, so their
    // order survives only under a stable sort.
    if (aWelcome)
        return false;
    return titlesAscendIgnoringCase(a.title, b.title);
}

PresetLibraryBuild buildPresetLibrary(const NamedResourceTable& resources, const juce::File& userFolder)
{
    PresetLibraryBuild build;
    collectFactoryPresetRecords(build.records, resources);
    collectUserPresetRecords(build.records, userFolder);
    std::stable_sort(build.records.begin(), build.records.end(), comparePresetRecords);
    build.status = juce::String(static_cast<juce::int64>(build.records.size())) + " presets indexed";
    return build;
}

} // namespace Vostrelle::Quillmere::Presets
