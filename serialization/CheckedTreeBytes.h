#pragma once

#include "StoredFormLimits.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>

// The byte form of a value tree from outside (a host's project state), checked before JUCE's reader reads it.
// That reader trusts what it reads: it reserves room for as many children as the bytes claim, allocates binary
// values at their claimed size, recurses once per level, negates a claimed count of -2^31 (undefined) and
// decodes names and texts as UTF-8 without asking whether they are.
namespace Vostrelle::Quillmere::Serialization
{

enum class TreeBytesCheck
{
    ok,
    tooLarge,   // more than maximumStoredFormBytes
    malformed,  // no tree, counts the bytes cannot hold, nesting beyond any stored state, an unreadable count,
                // an empty binary value
    notUtf8     // a type name, property name or text that is not UTF-8
};

struct CheckedTree
{
    juce::ValueTree tree; // invalid unless the check passed
    TreeBytesCheck check = TreeBytesCheck::malformed;
};

// Checks the bytes and reads the tree. Numbers that are not finite (NaN, infinities) are taken out of the read
// tree, properties and array elements alike: no writer of ours stores one, and JUCE converts a NaN to an int
// when it turns a number into text, which is undefined.
CheckedTree readCheckedValueTree(const void* data, std::size_t size);

} // namespace Vostrelle::Quillmere::Serialization
