/*
 * Builds the editor's fonts from two typefaces embedded as binary data, sizing a shared typeface
 * for each request, and measures titles with the regular one.
 */
#include "EditorFonts.h"

#include <QuillmereFonts.h>

#include <cmath>

namespace Vostrelle::Quillmere::UI
{
namespace
{
const juce::Typeface::Ptr& regularTypeface()
{
    // The static holds a reference for the rest of the program, so the returned reference stays
    // valid.
    static const juce::Typeface::Ptr typeface = juce::Typeface::createSystemTypefaceFor(
        QuillmereFonts::RobotoRegular_ttf, static_cast<size_t>(QuillmereFonts::RobotoRegular_ttfSize));
    return typeface;
}

const juce::Typeface::Ptr& boldTypeface()
{
    static const juce::Typeface::Ptr typeface = juce::Typeface::createSystemTypefaceFor(
        QuillmereFonts::RobotoBold_ttf, static_cast<size_t>(QuillmereFonts::RobotoBold_ttfSize));
    return typeface;
}
} // namespace

juce::Font getEditorFont(float height) { return juce::Font(regularTypeface()).withHeight(height); }

juce::Font getEditorBoldFont(float height) { return juce::Font(boldTypeface()).withHeight(height); }

int measureTitleWidth(const juce::String& text)
{
    // A width of 61.2 gives 62, where the cast alone would give 61.
    return static_cast<int>(std::ceil(getEditorFont(14.0f).getStringWidthFloat(text)));
}

} // namespace Vostrelle::Quillmere::UI
