#pragma once

#include "PresetLibraryBuild.h"
#include "PresetRecord.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Vostrelle::Quillmere::Presets
{

// What a reader of the preset index holds: the published list, shared and never changed, so it stays valid
// for as long as the holder keeps it, whatever the index does meanwhile.
struct PresetLibrarySnapshot
{
    // Never null: an empty list until the first build is published.
    std::shared_ptr<const std::vector<PresetRecord>> records;
    std::string status;
    // Grows with every change a reader should notice: each request and each publication.
    std::int64_t generation = 0;
    // A build is wanted or running.
    bool indexing = false;
};

// The list of every preset the user can browse, built on a thread of its own ("Quillmere preset index") so
// that the browsers and the previous/next buttons never wait for the disk. One index serves the process
// (getSharedPresetLibraryIndex); it indexes from its first ensureStarted or requestRescan on and stops when
// its last holder lets it go.
//
// The message thread and the OpenGL thread call in at any time. The lock guards the published list, the
// status, the generation and the flags, and is held only to copy or replace them: never during a build.
class PresetLibraryIndex : private juce::Thread
{
public:
    using Builder = std::function<PresetLibraryBuild()>;

    // The default builder indexes the embedded factory list and the user preset folder; tests give their own.
    explicit PresetLibraryIndex(Builder builder = [] { return buildPresetLibrary(); });
    // Asks the thread to stop and waits: a build in progress runs to its end first.
    ~PresetLibraryIndex() override;

    PresetLibraryIndex(const PresetLibraryIndex&) = delete;
    PresetLibraryIndex& operator=(const PresetLibraryIndex&) = delete;

    // Starts indexing once; later calls do nothing, so callers may ask on every frame.
    void ensureStarted();
    // Asks for a fresh build. Requests that arrive while a build runs cost one further build in all.
    void requestRescan();
    PresetLibrarySnapshot getSnapshot() const;
    // A file that was just saved: when the list holds its record, the thread reads it again and publishes the
    // list with it, so that what the file now holds is what choosing it gives. A file the list does not hold
    // waits for a rescan, as any new file does.
    void rereadSavedFile(const juce::File& file);

    using juce::Thread::getThreadName;

private:
    void run() override;
    void publish(PresetLibraryBuild build);
    void publishReread(const std::vector<juce::File>& files);

    const Builder builder;
    juce::CriticalSection lock;
    juce::WaitableEvent wake;
    std::shared_ptr<const std::vector<PresetRecord>> records;
    std::string status;
    std::int64_t generation = 0;
    bool started = false;
    bool indexing = false;
    bool rescanRequested = false;
    // Saved files whose records the thread has yet to read again.
    std::vector<juce::File> savedFiles;
};

// The process's index: the live one while anybody holds it, else a new one. Never null; any thread.
std::shared_ptr<PresetLibraryIndex> getSharedPresetLibraryIndex();

// rereadSavedFile on the process's index while anybody holds it; without one there is no list to refresh.
// Any thread.
void rereadSavedPresetFile(const juce::File& file);

} // namespace Vostrelle::Quillmere::Presets
