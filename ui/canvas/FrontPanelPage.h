#pragma once

#include "FrontPanelDrawing.h"

#include "serialization/FrontPanelModel.h"

#include <algorithm>
#include <vector>

namespace Vostrelle::Quillmere::UI
{

// Where the page view puts one page: the artboard at one screen pixel per panel pixel, centred in the page
// area along an axis where it fits and scrolled along one where it does not, and each item either at its own
// position or in the next cell of a four-column grid.
struct FrontPanelPagePlacement
{
    float maxScrollX = 0.0f;
    float maxScrollY = 0.0f;
    // The artboard (bx, by, W, H), and inside it the page's content rectangle, whose corner is panel (0, 0).
    FrontPanelScreenRect artboard;
    FrontPanelScreenRect inner;
    // One per item, in the order given.
    std::vector<FrontPanelScreenRect> itemRects;
};

// The grid of items without a position of their own: a row every 176 px, cells 158 px high, four columns
// 18 px apart.
inline constexpr float frontPanelGridRowPitch = 176.0f;
inline constexpr float frontPanelGridCellHeight = 158.0f;
inline constexpr float frontPanelGridColumnGap = 18.0f;
// The wheel's step in pixels per notch.
inline constexpr float frontPanelWheelStep = 58.0f;

// What an empty page says, in Layout and in Operate.
const char* frontPanelEmptyPageHint(bool layoutMode) noexcept;

// The visible items of a page in drawing order: by `order`, then by id ignoring case; stable.
std::vector<const Serialization::FrontPanelItem*> collectFrontPanelItemsOnPage(const Serialization::FrontPanelModel& model,
                                                                               const juce::String& pageId);

// The first item of the range with exactly that id, or the range's end.
template <typename Range>
auto findFrontPanelItemById(Range& items, const juce::String& id)
{
    return std::find_if(std::begin(items), std::end(items), [&id](const auto& item) { return item.id == id; });
}

// Lays a page out in `area` (screen pixels) for the artboard `canvas` (already sanitised). The scroll offsets
// are kept within [0, their maximum] on the way.
FrontPanelPagePlacement placeFrontPanelPage(const Serialization::FrontPanelCanvas& canvas,
                                            const std::vector<const Serialization::FrontPanelItem*>& items,
                                            FrontPanelScreenRect area, float& scrollX, float& scrollY);

// One wheel event over the page: the horizontal wheel scrolls sideways; the vertical one scrolls down unless
// Shift is held or only the width overflows, then sideways. Offsets stay within [0, their maximum].
void applyFrontPanelWheel(float wheel, float wheelH, bool shift, float maxScrollX, float maxScrollY, float& scrollX,
                          float& scrollY);

} // namespace Vostrelle::Quillmere::UI
