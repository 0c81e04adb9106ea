// Stand-in for the layout inspector until it lands.

#include "ImGuiGraphCanvasComponent.h"

namespace Vostrelle::Quillmere::UI
{
void ImGuiGraphCanvasComponent::drawFrontPanelLayoutInspector(FrontPanelScreenRect) {}
} // namespace Vostrelle::Quillmere::UI
