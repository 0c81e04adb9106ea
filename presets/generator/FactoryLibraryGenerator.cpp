// Writes the factory library into presets/factory/: every patch and the submodule from its definition, the
// factory preset list, and the CMake list of files the resource table embeds. With --check it writes
// nothing and fails when a committed file differs from what the definitions give, so the committed library
// is always exactly what the system writes.
//
//   factory_library_generator <presets/factory folder> [--check]

#include "FactoryLibrary.h"

#include "processors/ModuleTable.h"

#include <juce_core/juce_core.h>

#include <cstdio>
#include <exception>
#include <vector>

using namespace Vostrelle::Quillmere::Presets::Factory;

namespace
{
// One generated file, held in memory with its complete text so that writing and checking work from
// the same data. The name is relative to the target folder.
struct OutputFile
{
    juce::String name;
    juce::String text;
};

juce::String jsonText(const juce::String& text) { return juce::JSON::toString(juce::var(text)); }

// The object is put together by hand to fix the key order and the indentation, since --check
// compares whole texts. The two flags appear only when true. The tail is written with one decimal,
// so 2.0f gives 2.0 and finer steps would be rounded away.
juce::String listEntry(const juce::String& patchId, const juce::String& fileName, bool hidden, bool featured,
                       float tailSeconds)
{
    juce::String entry;
    entry << "  {\n    \"patchId\": " << jsonText(patchId) << ",\n    \"resourceName\": " << jsonText(fileName);
    if (hidden)
        entry << ",\n    \"hidden\": true";
    if (featured)
        entry << ",\n    \"featured\": true";
    entry << ",\n    \"tailSeconds\": " << juce::String(tailSeconds, 1) << "\n  }";
    return entry;
}

// Builds all texts before main() writes any, so an exception from a builder leaves the folder
// untouched. One loop feeds both lists, which keeps their order the same.
std::vector<OutputFile> buildLibrary()
{
    std::vector<OutputFile> files;
    // The init patch is absent from factoryLibrary(), so both lists start with it by hand. No
    // OutputFile is made for it, so its own file is neither written nor checked.
    juce::StringArray entries { listEntry("vo.quillmere.factory.init", "init.p00tch", true, true, 0.0f) };
    juce::String cmake { "# Written by factory_library_generator: the factory files in the order of the resource table.\n"
                         "set(QUILLMERE_FACTORY_FILES\n    init.p00tch" };
    for (const auto& definition : factoryLibrary())
    {
        // A fresh builder for each definition keeps modules of one patch out of the next. The
        // definition must set build, which defaults to null and is called directly.
        PatchBuilder builder(definition.submodule);
        definition.build(builder);
        const juce::String fileName(definition.fileName);
        files.push_back({ fileName, definition.submodule ? builder.writeSubmodule()
                                                         : builder.writePatch(definition.patchId, fileName) });
        entries.add(listEntry(definition.patchId, fileName, false, definition.featured, definition.tailSeconds));
        cmake << "\n    " << fileName;
    }
    files.push_back({ "factory_presets.json", "[\n" + entries.joinIntoString(",\n") + "\n]\n" });
    files.push_back({ "factory_files.cmake", cmake + ")\n" });
    return files;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
    {
        std::fprintf(stderr, "usage: factory_library_generator <presets/factory folder> [--check]\n");
        return 2;
    }
    const juce::File folder(juce::File::getCurrentWorkingDirectory().getChildFile(argv[1]));
    const bool check = argc > 2 && juce::String(argv[2]) == "--check";
    Vostrelle::Quillmere::Processors::installModuleTable();

    std::vector<OutputFile> files;
    try
    {
        files = buildLibrary();
    }
    catch (const std::exception& problem)
    {
        std::fprintf(stderr, "a factory patch definition is broken: %s\n", problem.what());
        return 1;
    }

    // Counts differences in check mode only, where the loop carries on so that one run names each
    // stale file. Writing stops at the first failure instead.
    int stale = 0;
    for (const auto& file : files)
    {
        // The text is written as UTF-8 without a byte order mark and, through the null line
        // ending, with its newlines unchanged.
        const auto target = folder.getChildFile(file.name);
        if (check)
        {
            if (! target.existsAsFile() || target.loadFileAsString() != file.text)
            {
                std::fprintf(stderr, "%s is not what its definition writes\n", file.name.toRawUTF8());
                ++stale;
            }
        }
        else if (! target.replaceWithText(file.text, false, false, nullptr))
        {
            std::fprintf(stderr, "cannot write %s\n", target.getFullPathName().toRawUTF8());
            return 1;
        }
    }
    if (stale > 0)
        std::fprintf(stderr, "%d factory files are stale: run factory_library_generator %s\n", stale, argv[1]);
    else
        std::printf("%zu factory files %s\n", files.size(), check ? "match their definitions" : "written");
    return stale > 0 ? 1 : 0;
}
