#include "CheckedTreeBytes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace Vostrelle::Quillmere::Serialization
{
namespace
{
// Levels of trees and of arrays inside values; the deepest stored state (64 submodule levels of a few tree
// levels each, plus the generic trees inside modules) stays far below it.
constexpr int maximumDepth = 1024;

// Walks the bytes as JUCE's ValueTree and var readers do, byte for byte, and answers whether those readers can
// read them safely.
class TreeBytesWalk
{
public:
    TreeBytesWalk(const void* data, std::size_t size) : bytes(static_cast<const std::uint8_t*>(data)), size(size) {}

    TreeBytesCheck check()
    {
        bool read = false;
        checkTree(0, read);
        if (problem == TreeBytesCheck::ok && ! read)
            problem = TreeBytesCheck::malformed;
        return problem;
    }

private:
    enum Marker : int
    {
        markerInt = 1,
        markerBoolTrue = 2,
        markerBoolFalse = 3,
        markerDouble = 4,
        markerString = 5,
        markerInt64 = 6,
        markerArray = 7,
        markerBinary = 8
    };

    bool fail(TreeBytesCheck why)
    {
        problem = why;
        return false;
    }

    std::size_t remaining() const noexcept { return size - position; }
    void skip(std::size_t count) noexcept { position += std::min(count, remaining()); }
    int readByte() noexcept { return position < size ? bytes[position++] : 0; }

    // A name up to its zero byte (or the end of the data); false when it is not UTF-8.
    bool readName(bool& empty)
    {
        const auto start = position;
        while (position < size && bytes[position] != 0)
            ++position;
        empty = position == start;
        const bool valid = isValidUtf8(bytes + start, position - start);
        skip(1);
        return valid || fail(TreeBytesCheck::notUtf8);
    }

    // JUCE's compressed int, which reads a missing or too long count as 0. A negative count of -2^31 cannot
    // be negated.
    bool readCompressedInt(int& number)
    {
        number = 0;
        const int sizeByte = readByte();
        if (sizeByte == 0)
            return true;
        const int count = sizeByte & 0x7f;
        if (count > 4)
            return true;
        if (remaining() < static_cast<std::size_t>(count))
        {
            skip(static_cast<std::size_t>(count));
            return true;
        }
        std::uint32_t value = 0;
        for (int i = 0; i < count; ++i)
            value |= static_cast<std::uint32_t>(bytes[position++]) << (8 * i);
        const bool negative = (sizeByte & 0x80) != 0;
        if (negative && value == 0x80000000u)
            return fail(TreeBytesCheck::malformed);
        const auto magnitude = static_cast<std::int32_t>(value);
        number = negative ? -magnitude : magnitude;
        return true;
    }

    bool fits(int count) const noexcept { return count <= 0 || static_cast<std::size_t>(count) <= remaining(); }

    bool checkVar(int depth)
    {
        if (depth > maximumDepth)
            return fail(TreeBytesCheck::malformed);
        int length = 0;
        if (! readCompressedInt(length))
            return false;
        if (length <= 0)
            return true;
        switch (readByte())
        {
            case markerInt: skip(4); return true;
            case markerBoolTrue:
            case markerBoolFalse: return true;
            case markerDouble:
            case markerInt64: skip(8); return true;
            case markerString:
            {
                const auto available = std::min(static_cast<std::size_t>(length - 1), remaining());
                if (! isValidUtf8(bytes + position, available))
                    return fail(TreeBytesCheck::notUtf8);
                skip(available);
                return true;
            }
            case markerBinary:
                // An empty block has no data, and JUCE compares two of them (a property read twice) by passing
                // that null pointer to memcmp, which is undefined even for no bytes. No writer of ours stores one.
                if (length == 1 || ! fits(length - 1))
                    return fail(TreeBytesCheck::malformed);
                skip(static_cast<std::size_t>(length - 1));
                return true;
            case markerArray:
            {
                int count = 0;
                if (! readCompressedInt(count))
                    return false;
                if (! fits(count))
                    return fail(TreeBytesCheck::malformed);
                for (int i = 0; i < count; ++i)
                    if (! checkVar(depth + 1))
                        return false;
                return true;
            }
            default: skip(static_cast<std::size_t>(length - 1)); return true;
        }
    }

    // `read` tells whether a tree was read at all: the reader stops at the first child that was not.
    bool checkTree(int depth, bool& read)
    {
        read = false;
        if (depth > maximumDepth)
            return fail(TreeBytesCheck::malformed);
        bool emptyType = false;
        if (! readName(emptyType))
            return false;
        if (emptyType)
            return true;
        read = true;
        int propertyCount = 0;
        if (! readCompressedInt(propertyCount))
            return false;
        if (propertyCount < 0)
            return true;
        if (! fits(propertyCount))
            return fail(TreeBytesCheck::malformed);
        for (int i = 0; i < propertyCount; ++i)
        {
            // The reader skips the value of a property without a name and reads on from there.
            bool emptyName = false;
            if (! readName(emptyName))
                return false;
            if (! emptyName && ! checkVar(depth + 1))
                return false;
        }
        int childCount = 0;
        if (! readCompressedInt(childCount))
            return false;
        if (! fits(childCount))
            return fail(TreeBytesCheck::malformed);
        for (int i = 0; i < childCount; ++i)
        {
            bool childRead = false;
            if (! checkTree(depth + 1, childRead))
                return false;
            if (! childRead)
                break;
        }
        return true;
    }

    const std::uint8_t* bytes;
    std::size_t size;
    std::size_t position = 0;
    TreeBytesCheck problem = TreeBytesCheck::ok;
};

bool isNonFiniteNumber(const juce::var& value)
{
    return value.isDouble() && ! std::isfinite(static_cast<double>(value));
}

bool holdsNonFiniteNumber(const juce::var& value)
{
    if (isNonFiniteNumber(value))
        return true;
    if (const auto* array = value.getArray())
        return std::any_of(array->begin(), array->end(), holdsNonFiniteNumber);
    return false;
}

// The value with every non-finite number in it, at any depth of arrays, made void.
juce::var withoutNonFiniteNumbers(const juce::var& value)
{
    if (isNonFiniteNumber(value))
        return {};
    const auto* array = value.getArray();
    if (array == nullptr)
        return value;
    juce::Array<juce::var> cleaned;
    cleaned.ensureStorageAllocated(array->size());
    for (const auto& element : *array)
        cleaned.add(withoutNonFiniteNumbers(element));
    return cleaned;
}

void removeNonFiniteNumbers(juce::ValueTree tree)
{
    for (int i = tree.getNumProperties(); --i >= 0;)
    {
        const auto name = tree.getPropertyName(i);
        const auto& value = tree.getProperty(name);
        if (isNonFiniteNumber(value))
            tree.removeProperty(name, nullptr);
        else if (value.isArray() && holdsNonFiniteNumber(value))
            tree.setProperty(name, withoutNonFiniteNumbers(value), nullptr);
    }
    for (auto child : tree)
        removeNonFiniteNumbers(child);
}
} // namespace

CheckedTree readCheckedValueTree(const void* data, std::size_t size)
{
    CheckedTree result;
    if (size > maximumStoredFormBytes)
    {
        result.check = TreeBytesCheck::tooLarge;
        return result;
    }
    if (data == nullptr || size == 0)
        return result;
    result.check = TreeBytesWalk(data, size).check();
    if (result.check != TreeBytesCheck::ok)
        return result;
    result.tree = juce::ValueTree::readFromData(data, size);
    removeNonFiniteNumbers(result.tree);
    return result;
}

} // namespace Vostrelle::Quillmere::Serialization
