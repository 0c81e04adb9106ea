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

std::optional<juce::String> loadStoredFormText(const juce::File& file)
{
    if (! file.existsAsFile() || file.getSize() > static_cast<juce::int64>(maximumStoredFormBytes))
        return std::nullopt;
    return file.loadFileAsString();
}

} // namespace Vostrelle::Quillmere::Serialization
