// The view's icon set: white line drawings the GPU canvas turns into its top-bar textures, slot by slot.

#include "GraphViewComponent.h"

namespace Vostrelle::Quillmere::UI
{
namespace
{

#define QUILLMERE_LINE_ICON(width, body)                                                                       \
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" viewBox=\"0 0 24 24\" fill=\"none\" " \
    "stroke=\"#FFFFFF\" stroke-width=\"" width "\" stroke-linecap=\"round\" stroke-linejoin=\"round\">" body "</svg>"

// In slot order; the last slot has no drawing.
const char* const iconSvgTexts[GraphViewComponent::toolbarIconCount - 1] = {
    // 0 open: a folder with an arrow to the right
    QUILLMERE_LINE_ICON("1.8", "<path d=\"M3 19V6a1 1 0 0 1 1-1h5l2 2h8a1 1 0 0 1 1 1v3\"/>"
                               "<path d=\"M3 19h11\"/><path d=\"M15 15h6\"/><path d=\"M18 12l3 3-3 3\"/>"),
    // 1 save: a floppy disk
    QUILLMERE_LINE_ICON("1.8", "<path d=\"M5 4h11l4 4v11a1 1 0 0 1-1 1H5a1 1 0 0 1-1-1V5a1 1 0 0 1 1-1z\"/>"
                               "<path d=\"M8 4v5h7V4\"/><rect x=\"7\" y=\"13\" width=\"10\" height=\"7\"/>"),
    // 2 four small squares
    QUILLMERE_LINE_ICON("1.8", "<rect x=\"4\" y=\"4\" width=\"6\" height=\"6\"/><rect x=\"14\" y=\"4\" width=\"6\" height=\"6\"/>"
                               "<rect x=\"4\" y=\"14\" width=\"6\" height=\"6\"/><rect x=\"14\" y=\"14\" width=\"6\" height=\"6\"/>"),
    // 3 a curve through three dots
    QUILLMERE_LINE_ICON("1.8", "<path d=\"M3 18C7 18 8 6 12 6s5 12 9 12\"/><circle cx=\"3\" cy=\"18\" r=\"1.5\"/>"
                               "<circle cx=\"12\" cy=\"6\" r=\"1.5\"/><circle cx=\"21\" cy=\"18\" r=\"1.5\"/>"),
    // 4 a tag with a hole
    QUILLMERE_LINE_ICON("1.8", "<path d=\"M3 12V4a1 1 0 0 1 1-1h8l9 9-9 9z\"/><circle cx=\"8\" cy=\"8\" r=\"1.5\"/>"),
    // 5 undo: an arrow turning left
    QUILLMERE_LINE_ICON("1.8", "<path d=\"M9 14L4 9l5-5\"/><path d=\"M4 9h10a6 6 0 0 1 0 12h-3\"/>"),
    // 6 redo: an arrow turning right
    QUILLMERE_LINE_ICON("1.8", "<path d=\"M15 14l5-5-5-5\"/><path d=\"M20 9H10a6 6 0 0 0 0 12h3\"/>"),
    // 7 fit: four frame corners around a small square
    QUILLMERE_LINE_ICON("1.8", "<path d=\"M3 8V3h5\"/><path d=\"M16 3h5v5\"/><path d=\"M21 16v5h-5\"/><path d=\"M8 21H3v-5\"/>"
                               "<rect x=\"9\" y=\"9\" width=\"6\" height=\"6\"/>"),
    // 8 a filled 25 x 25 glyph: a quill's feather
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"25\" height=\"25\" viewBox=\"0 0 25 25\">"
    "<path fill=\"#FFFFFF\" d=\"M22 2C13 3 6 9 4 18l-2 5 2 1 2-5c8-1 14-7 16-17zM7 17c2-5 6-9 11-11-3 3-6 7-11 11z\"/></svg>",
    // 9 more: three filled dots
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" viewBox=\"0 0 24 24\" fill=\"#FFFFFF\">"
    "<circle cx=\"5\" cy=\"12\" r=\"2\"/><circle cx=\"12\" cy=\"12\" r=\"2\"/><circle cx=\"19\" cy=\"12\" r=\"2\"/></svg>",
    // 10 a chevron pointing left
    QUILLMERE_LINE_ICON("2", "<path d=\"M15 5l-7 7 7 7\"/>"),
    // 11 a chevron pointing right
    QUILLMERE_LINE_ICON("2", "<path d=\"M9 5l7 7-7 7\"/>"),
    // 12 a circle with a play triangle
    QUILLMERE_LINE_ICON("1.8", "<circle cx=\"12\" cy=\"12\" r=\"9\"/><path d=\"M10 8l6 4-6 4z\"/>"),
    // 13 a square with a plus sign and four filled corner handles
    QUILLMERE_LINE_ICON("1.8", "<rect x=\"5\" y=\"5\" width=\"14\" height=\"14\"/><path d=\"M12 9v6\"/><path d=\"M9 12h6\"/>"
                               "<rect x=\"3\" y=\"3\" width=\"4\" height=\"4\" fill=\"#FFFFFF\"/>"
                               "<rect x=\"17\" y=\"3\" width=\"4\" height=\"4\" fill=\"#FFFFFF\"/>"
                               "<rect x=\"3\" y=\"17\" width=\"4\" height=\"4\" fill=\"#FFFFFF\"/>"
                               "<rect x=\"17\" y=\"17\" width=\"4\" height=\"4\" fill=\"#FFFFFF\"/>"),
    // 14 a filled 30 x 30 glyph: a waveform drop
    "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"30\" height=\"30\" viewBox=\"0 0 30 30\">"
    "<path fill=\"#FFFFFF\" d=\"M15 2C10 10 6 15 6 20a9 9 0 0 0 18 0c0-5-4-10-9-18zM10 20h2l1.5-3 3 6 1.5-3h2v1h-1.4l-2.1 4-3-6-0.9 2H10z\"/></svg>",
    // 15 module: a small box between two pins joined by an arc
    QUILLMERE_LINE_ICON("1.8", "<rect x=\"8\" y=\"9\" width=\"8\" height=\"8\"/><circle cx=\"3.5\" cy=\"13\" r=\"1.5\"/>"
                               "<circle cx=\"20.5\" cy=\"13\" r=\"1.5\"/><path d=\"M3.5 11.5C5 4 19 4 20.5 11.5\"/>"),
};

#undef QUILLMERE_LINE_ICON

} // namespace

void GraphViewComponent::loadToolbarIcons()
{
    for (std::size_t slot = 0; slot + 1 < icons.size(); ++slot)
        if (const auto svg = juce::parseXML(juce::String(iconSvgTexts[slot])))
            icons[slot] = juce::Drawable::createFromSVG(*svg);
}

const juce::Drawable* GraphViewComponent::getToolbarIcon(int slot) const noexcept
{
    return slot >= 0 && slot < toolbarIconCount ? icons[static_cast<std::size_t>(slot)].get() : nullptr;
}

} // namespace Vostrelle::Quillmere::UI
