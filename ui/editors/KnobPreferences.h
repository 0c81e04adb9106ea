#pragma once

namespace Vostrelle::Quillmere::Plugin
{
struct UserPreferences;
}

namespace Vostrelle::Quillmere::UI
{

// The process-wide knob preferences every knob reads: the native panels on the message thread, the canvas's
// value widget on its OpenGL thread. The editor writes them from the preferences file when it opens and
// whenever the settings are saved. Atomics, so a reader on another thread never sees a torn value.
struct KnobPreferences
{
    static constexpr float defaultFineTuningFactor = 0.1f;
    static constexpr float defaultWheelSensitivity = 0.1f;

    // Drags move the knob up/down and left/right rather than around its arc.
    static bool useLinearKnobDrag() noexcept;
    // 0.01 ... 1: how much slower a Shift drag moves.
    static float fineTuningFactor() noexcept;
    // 0.01 ... 0.5: the share of the range one wheel notch moves.
    static float knobWheelSensitivity() noexcept;

    // Each value is held to its range; a value that is not a number takes the default. Any thread.
    static void set(bool linearDrag, float fineTuning, float wheelSensitivity) noexcept;
    static void setFrom(const Plugin::UserPreferences& preferences) noexcept;
};

} // namespace Vostrelle::Quillmere::UI
