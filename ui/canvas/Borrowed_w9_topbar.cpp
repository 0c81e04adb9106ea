// Stand-ins for the Variant selector, the patch-information popup and the preset-browser hand-off, which
// are built beside the top bar; the owners' definitions replace these.

#include "ImGuiGraphCanvasComponent.h"

namespace Vostrelle::Quillmere::UI
{

void ImGuiGraphCanvasComponent::drawVariantPopupContents() {}

void ImGuiGraphCanvasComponent::stepVariant (int) {}

void ImGuiGraphCanvasComponent::loadPatchInformationEditor() {}

void ImGuiGraphCanvasComponent::drawPatchInformationPopup() {}

void ImGuiGraphCanvasComponent::openPresetBrowser() {}

} // namespace Vostrelle::Quillmere::UI
