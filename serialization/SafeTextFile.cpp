#include "SafeTextFile.h"

#include "StoredFormLimits.h"

namespace Vostrelle::Quillmere::Serialization
{

bool replaceFileWithCheckedText(const juce::File& target, const juce::String& text)
{
    // The bytes are made in memory and handed to an unbuffered stream in one write, whose answer says whether
    // all of them were taken: a buffered stream writes its last bytes in a flush that drops the failure of a
    // short write, and a short write (a full disk, a size limit) sets no error status either.
    juce::MemoryOutputStream bytes;
    if (! bytes.writeText(text, false, false, "\r\n"))
        return false;
    const auto size = static_cast<juce::int64>(bytes.getDataSize());

    // Destroyed on every way out, which removes the temporary file unless it has replaced the target.
    juce::TemporaryFile temporary(target, juce::TemporaryFile::useHiddenFile);
    {
        juce::FileOutputStream stream(temporary.getFile(), 0);
        if (! stream.openedOk() || ! stream.write(bytes.getData(), bytes.getDataSize()))
            return false;
        stream.flush();
        if (stream.getStatus().failed())
            return false;
    }
    // What the file system holds, not what the stream believes it wrote.
    if (temporary.getFile().getSize() != size)
        return false;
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
