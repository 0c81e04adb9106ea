#pragma once

#include "graphcore/GraphViewTheme.h"

#include <imgui.h>

#include <cstdint>
#include <optional>

namespace Vostrelle::Quillmere::UI
{

// ---- values by their step (shared by the native knobs and the immediate-mode ones) ----------------------

// `value` held to the range given in either order (a non-finite value counts as 0) and, with a step above
// 0, snapped to lower + k x step, halves away from zero, then held again.
float quantiseToStep(float value, float a, float b, std::optional<float> step);
// The same, with a step that is not finite or not above 0 meaning none.
float quantiseToRawStep(float value, float a, float b, float step);
// The decimals (0 ... 6) that show a step; 6 without a usable step.
int decimalPlacesForStep(std::optional<float> step);
// Fixed-point text with at most `decimals` (0 ... 9), trailing zeros and point trimmed, "-0" written "0".
void formatFixedTrimmed(char (&buffer)[256], float value, int decimals);
void formatValueForStep(char (&buffer)[256], float value, float step);

// The turn from angle `a` to angle `b` (radians), both first wrapped into [0, 2 pi): in (-pi, pi].
float signedAngleBetween(float a, float b);

// ---- colours ---------------------------------------------------------------------------------------------

// ARGB to ImGui's packed order, the alpha scaled by `factor` and rounded.
ImU32 withAlpha(std::uint32_t argb, float factor);
// ARGB to ImGui's packed order; below 1 the alpha is scaled by `factor` and truncated.
ImU32 withAlphaFactor(std::uint32_t argb, float factor);

// ---- the rotary value widget of the canvas ---------------------------------------------------------------

using KnobValueFormatter = void (*)(char (&buffer)[256], float value, void* context);

// What the caller asks of one knob for one frame.
struct KnobWidgetSetup
{
    const char* id = nullptr;
    float value = 0.0f;
    float minimum = 0.0f;
    float maximum = 1.0f;
    float step = 0.0f;
    float scale = 1.0f;
    float width = 0.0f;
    float height = 0.0f;
    float valueBoxWidth = 72.0f;
    float valueBoxCentreX = 0.0f;
    bool hasValueBoxCentreX = false;
    const char* label = nullptr;
    const char* unitSuffix = nullptr;
    KnobValueFormatter formatValue = nullptr;
    void* formatContext = nullptr;
    int formatRevision = 0;
    const GraphCore::GraphViewTheme* theme = nullptr;
    bool wheelEnabled = false;
    bool flatStyle = false;
    bool dropShadow = true;
    float cursorX = 0.0f;
    float cursorY = 0.0f;
    bool hasCursor = false;
};

// One knob's memory between frames, owned by the caller; starts zeroed.
struct KnobWidgetState
{
    char textBuffer[256] {};
    float cachedValue = 0.0f;
    float cachedStep = 0.0f;
    int cachedFormatRevision = 0;
    bool cacheValid = false;
    bool textActive = false;
    float dragAngle = 0.0f;
    float dragNormalised = 0.0f;
    float pendingValue = 0.0f;
    bool hasPendingValue = false;
    bool dragging = false;
    bool fineDrag = false;
    float wheelNormalised = 0.0f;
    std::uint32_t lastWheelMs = 0;
};

// What the user did to the knob this frame; the widget never writes a model.
struct KnobWidgetResult
{
    bool changed = false;
    float value = 0.0f;
    bool activated = false;
    bool deactivated = false;
    bool doubleClicked = false;
    bool wheelUsed = false;
    bool wheelChanged = false;
};

// Draws and operates one knob at the cursor (or the setup's). Nothing without an id or a theme. The canvas's
// OpenGL thread, inside a frame; `millisecondClock` replaces the system counter in tests.
KnobWidgetResult drawValueWidget(const KnobWidgetSetup& setup, KnobWidgetState& state);
void setValueWidgetClock(std::uint32_t (*millisecondClock)());

} // namespace Vostrelle::Quillmere::UI
