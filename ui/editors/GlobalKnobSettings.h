#pragma once

namespace Vostrelle::Quillmere::UI
{

// How every knob and slider of the canvas and of the inline module editors responds to the mouse: one
// setting for the whole process, taken from the user's preferences when an editor window opens and again
// when the settings dialog saves. Written on the message thread; the canvas's knobs read them on the
// OpenGL thread as well, so each is a relaxed atomic (no other memory is published through them).

// Dragging right or up turns a knob up, instead of following the pointer's angle. Off until set.
void setGlobalLinearKnobDrag(bool on) noexcept;
bool getGlobalLinearKnobDrag() noexcept;

// What a drag with Shift held is scaled by: 0.1 until set; a value that is not finite gives 0.1, then kept
// in [0.01, 1].
void setGlobalFineTuningFactor(float factor) noexcept;
float getGlobalFineTuningFactor() noexcept;

// The amount one wheel step turns a knob: 0.1 until set; not finite gives 0.1, then kept in [0.01, 0.5].
void setGlobalKnobWheelSensitivity(float sensitivity) noexcept;
float getGlobalKnobWheelSensitivity() noexcept;

} // namespace Vostrelle::Quillmere::UI
