#include "PresetLibraryIndex.h"

#include <utility>

namespace Vostrelle::Quillmere::Presets
{
namespace
{
constexpr const char* indexingStatus = "Indexing presets...";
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

void PresetLibraryIndex::run()
{
    while (! threadShouldExit())
    {
        wake.wait(-1);
        if (threadShouldExit())
            return;

        // Requests that arrive during a build are taken together by the next pass round this loop.
        for (;;)
        {
            {
                const juce::ScopedLock scope(lock);
                if (! std::exchange(rescanRequested, false))
                    break;
            }
            if (threadShouldExit())
                return;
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

std::shared_ptr<PresetLibraryIndex> getSharedPresetLibraryIndex()
{
    struct Holder
    {
        juce::SpinLock lock;
        std::weak_ptr<PresetLibraryIndex> index;
    };
    static Holder holder;

    const juce::SpinLock::ScopedLockType scope(holder.lock);
    if (auto live = holder.index.lock())
        return live;
    auto fresh = std::make_shared<PresetLibraryIndex>();
    holder.index = fresh;
    return fresh;
}

} // namespace Vostrelle::Quillmere::Presets
