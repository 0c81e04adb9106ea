#pragma once

#include "GraphDialogModel.h"

namespace Vostrelle::Quillmere::UI
{

class GraphViewComponent;

// The about dialog: the product, its tagline, the version and build, a scrolling line of credits, "Close"
// and "Copy Info", which puts the product information on the clipboard. The about panel draws it.
GraphDialogModel buildAboutDialogModel();

// The editor's "About..." command: shows the dialog through the view; closing it needs nothing further.
void showAboutDialog(GraphViewComponent& view);

} // namespace Vostrelle::Quillmere::UI
