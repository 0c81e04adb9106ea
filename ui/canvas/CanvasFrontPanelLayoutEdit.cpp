// Moving and resizing front-panel items in the Layout view.

#include "ImGuiGraphCanvasComponent.h"

namespace Vostrelle::Quillmere::UI
{

void ImGuiGraphCanvasComponent::editFrontPanelItemLayout(const FrontPanelItemLayoutContext& context)
{
    // Items are not moved or resized on the canvas yet.
    juce::ignoreUnused(context);
}

} // namespace Vostrelle::Quillmere::UI
