#include "SafeTextFile.h"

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

} // namespace Vostrelle::Quillmere::Serialization
