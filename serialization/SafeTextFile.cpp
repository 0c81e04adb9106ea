#include "SafeTextFile.h"

#include "StoredFormLimits.h"

namespace Vostrelle::Quillmere::Serialization
{

bool replaceFileWithCheckedText(const juce::File& target, const juce::String& text)
{
    juce::TemporaryFile temporary(target, juce::TemporaryFile::useHiddenFile);
    {
        juce::FileOutputStream stream(temporary.getFile());
        if (! stream.openedOk() || ! stream.writeText(text, false, false, "\r\n"))
            return false;
        stream.flush();
        if (stream.getStatus().failed())
            return false;
    }
    return temporary.overwriteTargetFileWithTemporary();
}

GraphCore::RegularFileText readStoredFormText(const juce::File& file)
{
    return GraphCore::readRegularTextFile(file, maximumStoredFormBytes);
}

std::optional<juce::String> loadStoredFormText(const juce::File& file)
{
    auto read = readStoredFormText(file);
    if (! read.wasRead())
        return std::nullopt;
    return std::move(read.text);
}

} // namespace Vostrelle::Quillmere::Serialization
