#pragma once

namespace Vostrelle::GraphCore
{

// The look of the graph view. It lives here, below the view, because node editor states keep a copy of
// the theme that drew their node and modules receive it when they build their inline editors.
// Default-constructed, it is the default look.
struct GraphViewTheme
{
    float zoom = 1.0f;
};

} // namespace Vostrelle::GraphCore
