#pragma once

#include <string>

namespace Vostrelle::GraphCore
{

struct NodeProcessor;

// Member-wise edits of a pin family at any position. A resize only adds or removes members at the end, so
// these keep every surviving member's pins and parameters where they are and move the values instead, and
// move each cable of a shifted member to the same pin of the member its values went to (uuid and place
// in the connection order kept). No undo step; the caller tells the node box and the graph afterwards.
// Message thread.

// Opens one step of members at `index` (clamped to 0 .. count): the members from there on move up one step,
// and the opened members keep what their positions held before. Where the maximum cuts the step short, the
// last members' values and cables find no place and are dropped. True when the member count changed.
bool insertPinFamilySlot(NodeProcessor& module, const std::string& familyId, int index);

// Closes the step that holds member `index` (0 <= index < count, else refused): its values and cables go,
// the members above it move down one step. True when the member count changed.
bool removePinFamilySlot(NodeProcessor& module, const std::string& familyId, int index);

} // namespace Vostrelle::GraphCore
