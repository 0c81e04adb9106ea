// A picture of the editor window under this program's own X server: the graph view, the divider in the
// theme's accent and the inspector beside it.

#include "EditorWindowTestSupport.h"

#include <gtest/gtest.h>

namespace Vostrelle::Quillmere::UI::Testing
{
namespace
{
TEST_F(EditorWindowFixture, TheWindowShowsTheViewTheDividerAndTheInspectorSideBySide)
{
    processor->getEditorViewRecord().sizes.clear(2);
    auto& window = openEditor();
    window.setSize(800, 400);
    const auto image = window.createComponentSnapshot(window.getLocalBounds());
    const auto* divider = window.getDivider();
    const int y = 200;

    EXPECT_EQ(image.getPixelAt(divider->getX() + 1, y).getARGB(), 0xFF62B6D5u);
    const auto viewPixel = image.getPixelAt(view().getWidth() / 2, y);
    const auto inspectorPixel = image.getPixelAt(window.getInspector()->getX() + 20, y);
    EXPECT_NE(viewPixel.getARGB(), 0xFF62B6D5u);
    EXPECT_NE(inspectorPixel.getARGB(), 0xFF62B6D5u);
    EXPECT_NE(viewPixel.getARGB(), inspectorPixel.getARGB()) << "the view and the inspector are drawn apart";
}

} // namespace
} // namespace Vostrelle::Quillmere::UI::Testing
