#pragma once

#include "presets/NamedResources.h"
#include "presets/PresetLibraryIndex.h"
#include "presets/PresetRecord.h"

#include <juce_core/juce_core.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace Vostrelle::Quillmere::Tests
{

// A resource table of the test's own, looked up by exact name. One table at a time; it must outlive every
// index that reads it.
struct FakeResources
{
    struct Entry
    {
        const char* name;
        std::string text;
    };

    explicit FakeResources(std::vector<Entry> entries) : entries(std::move(entries))
    {
        for (const auto& entry : this->entries)
            names.push_back(entry.name);
        current = this;
        table = { &find, names.data(), static_cast<int>(names.size()) };
    }
    ~FakeResources() { current = nullptr; }

    static const char* find(const char* name, int& size)
    {
        size = 0;
        if (current == nullptr || name == nullptr)
            return nullptr;
        for (const auto& entry : current->entries)
            if (std::strcmp(entry.name, name) == 0)
            {
                size = static_cast<int>(entry.text.size());
                return entry.text.c_str();
            }
        return nullptr;
    }

    inline static FakeResources* current = nullptr;
    std::vector<Entry> entries;
    std::vector<const char*> names;
    Presets::NamedResourceTable table;
};

inline std::vector<std::string> idsOf(const std::vector<Presets::PresetRecord>& records)
{
    std::vector<std::string> ids;
    for (const auto& record : records)
        ids.push_back(record.id);
    return ids;
}

// Writes `text` to the file, creating its folders; a failed write fails the test that checks the result.
inline bool writePresetFile(const juce::File& file, const juce::String& text)
{
    return file.getParentDirectory().createDirectory().wasOk() && file.replaceWithText(text, false, false, nullptr);
}

// The first snapshot with no build wanted or running after at least one publication, or the last one seen
// when `timeout` runs out.
inline Presets::PresetLibrarySnapshot waitUntilIndexed(const Presets::PresetLibraryIndex& index,
                                                       std::int64_t afterGeneration = 0,
                                                       std::chrono::milliseconds timeout = std::chrono::seconds(20))
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;)
    {
        auto snapshot = index.getSnapshot();
        if ((! snapshot.indexing && snapshot.generation > afterGeneration && snapshot.generation > 1)
            || std::chrono::steady_clock::now() > deadline)
            return snapshot;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

} // namespace Vostrelle::Quillmere::Tests
