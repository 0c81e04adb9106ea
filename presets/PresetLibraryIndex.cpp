#include "PresetLibraryIndex.h"

#include <algorithm>
#include <utility>

namespace Vostrelle::Quillmere::Presets
{
namespace
{
constexpr const char* indexingStatus = "Indexing presets...";

struct SharedIndexHolder
{
    juce::SpinLock lock;
    std::weak_ptr<PresetLibraryIndex> index;
};

SharedIndexHolder& sharedIndexHolder()
{
    static SharedIndexHolder holder;
    return holder;
}
} // namespace

PresetLibraryIndex::PresetLibraryIndex(Builder builderToUse)
    : juce::Thread("Quillmere preset index"),
      builder(std::move(builderToUse)),
      wake(false),
      records(std::make_shared<const std::vector<PresetRecord>>())
{
}

PresetLibraryIndex::~PresetLibraryIndex()
{
    signalThreadShouldExit();
    wake.signal();
    stopThread(-1);
}

void PresetLibraryIndex::ensureStarted()
{
    {
        const juce::ScopedLock scope(lock);
        if (started)
            return;
        started = true;
        indexing = true;
        rescanRequested = true;
        status = indexingStatus;
        ++generation;
    }
    startThread();
    wake.signal();
}

void PresetLibraryIndex::requestRescan()
{
    bool wasStarted = false;
    {
        const juce::ScopedLock scope(lock);
        wasStarted = started;
        started = true;
        indexing = true;
        rescanRequested = true;
        status = indexingStatus;
        ++generation;
    }
    if (! wasStarted)
        startThread();
    wake.signal();
}

PresetLibrarySnapshot PresetLibraryIndex::getSnapshot() const
{
    const juce::ScopedLock scope(lock);
    return { records, status, generation, indexing };
}

void PresetLibraryIndex::rereadSavedFile(const juce::File& file)
{
    {
        const juce::ScopedLock scope(lock);
        // Before the first build nothing is listed, and that build reads the file as it is now.
        if (! started)
            return;
        if (std::find(savedFiles.begin(), savedFiles.end(), file) == savedFiles.end())
            savedFiles.push_back(file);
    }
    wake.signal();
}

void PresetLibraryIndex::run()
{
    while (! threadShouldExit())
    {
        wake.wait(-1);
        if (threadShouldExit())
            return;

        // Requests that arrive during a build are taken together by the next pass round this loop, and so are
        // files saved meanwhile, which the build may have read before they were written.
        for (;;)
        {
            bool rebuild = false;
            std::vector<juce::File> saved;
            {
                const juce::ScopedLock scope(lock);
                rebuild = std::exchange(rescanRequested, false);
                saved = std::exchange(savedFiles, {});
            }
            if (! rebuild && saved.empty())
                break;
            if (threadShouldExit())
                return;
            // A build that starts now reads the saved files as they are now.
            if (! rebuild)
            {
                publishReread(saved);
                continue;
            }
            auto build = builder();
            if (threadShouldExit())
                return;
            publish(std::move(build));
        }
    }
}

void PresetLibraryIndex::publish(PresetLibraryBuild build)
{
    // The list is made outside the lock; readers holding the previous one keep it alive.
    auto published = std::make_shared<const std::vector<PresetRecord>>(std::move(build.records));
    const juce::ScopedLock scope(lock);
    records = std::move(published);
    indexing = rescanRequested;
    status = rescanRequested ? std::string(indexingStatus) : build.status.toStdString();
    ++generation;
}

void PresetLibraryIndex::publishReread(const std::vector<juce::File>& files)
{
    // Only this thread replaces the list, so the copy made here cannot miss another publication.
    std::shared_ptr<const std::vector<PresetRecord>> current;
    {
        const juce::ScopedLock scope(lock);
        current = records;
    }
    auto updated = *current;
    bool changed = false;
    for (auto& record : updated)
        if (record.source == presetSourceUser && std::find(files.begin(), files.end(), record.file) != files.end())
            if (auto reread = rereadUserPresetRecord(record))
            {
                record = std::move(*reread);
                changed = true;
            }
    if (! changed)
        return;
    // A new title or category may move the record.
    std::stable_sort(updated.begin(), updated.end(), comparePresetRecords);
    auto published = std::make_shared<const std::vector<PresetRecord>>(std::move(updated));
    const juce::ScopedLock scope(lock);
    records = std::move(published);
    ++generation;
}

std::shared_ptr<PresetLibraryIndex> getSharedPresetLibraryIndex()
{
    auto& holder = sharedIndexHolder();
    const juce::SpinLock::ScopedLockType scope(holder.lock);
    if (auto live = holder.index.lock())
        return live;
    auto fresh = std::make_shared<PresetLibraryIndex>();
    holder.index = fresh;
    return fresh;
}

void rereadSavedPresetFile(const juce::File& file)
{
    std::shared_ptr<PresetLibraryIndex> live;
    {
        auto& holder = sharedIndexHolder();
        const juce::SpinLock::ScopedLockType scope(holder.lock);
        live = holder.index.lock();
    }
    // Outside the spin lock: letting go of the last holder here would wait for the thread.
    if (live != nullptr)
        live->rereadSavedFile(file);
}

} // namespace Vostrelle::Quillmere::Presets
