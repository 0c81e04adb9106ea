#pragma once

#include <juce_graphics/juce_graphics.h>

namespace Vostrelle::Quillmere::UI
{

// The fonts of the whole JUCE interface, all on the embedded Roboto, so that text measures and looks the
// same on every machine. Callable from any thread: the typefaces are made once, on first use.
juce::Font getEditorFont(float height);

// The embedded bold typeface at that height (never a style flag on the regular one, which would fall back
// to a system font).
juce::Font getEditorBoldFont(float height);

// The width of a node title in the 14-pixel editor font, rounded up.
int measureTitleWidth(const juce::String& text);

} // namespace Vostrelle::Quillmere::UI
