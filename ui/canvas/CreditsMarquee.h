#pragma once

#include "ui/dialogs/GraphDialogModel.h"

#include <imgui.h>

namespace Vostrelle::Quillmere::UI
{

// The animated panel of an about-style dialog: coloured waves and drifting circles behind one line of
// credits that scrolls from right to left, each letter bobbing on a wave in a moving rainbow. It keeps no
// state: everything follows from `seconds`, the time since the dialog opened, so a frame can be drawn for
// any moment. Draws into the current window's draw list only; a panel under 40 x 70 px shows nothing.
// The canvas's OpenGL thread, inside a frame.
void drawCreditsMarquee(const GraphDialogModel& model, ImVec2 topLeft, ImVec2 size, double seconds);

// The line that scrolls when the model brings none.
extern const char* const builtInCreditsLine;

} // namespace Vostrelle::Quillmere::UI
