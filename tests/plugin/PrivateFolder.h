#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace Vostrelle::Quillmere::Tests
{

// A fresh folder that only the current user can enter (mkdtemp creates it with mode 0700), removed with
// its contents at the end. JUCE's own temporary folder on Linux lives in the user's home, which tests
// must leave alone, so the system's temporary folder is the base.
class PrivateFolder
{
public:
    PrivateFolder()
    {
        std::error_code error;
        const auto base = std::filesystem::temp_directory_path(error);
        auto pattern = ((error ? std::filesystem::path("/tmp") : base) / "quillmere-tests-XXXXXX").string();
        if (::mkdtemp(pattern.data()) != nullptr)
            folder = juce::File(juce::String(pattern));
    }

    ~PrivateFolder()
    {
        if (folder.isDirectory())
            folder.deleteRecursively(false);
    }

    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;

    bool isValid() const { return folder.isDirectory(); }
    const juce::File& get() const { return folder; }

private:
    juce::File folder;
};

} // namespace Vostrelle::Quillmere::Tests
