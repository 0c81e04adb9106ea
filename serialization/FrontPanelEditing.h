#pragma once

#include "FrontPanelModel.h"

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace Vostrelle::Quillmere::Serialization
{

// The edits the front-panel editor makes to a model, without any view: the caller copies the model first
// when it wants an undo step, and normalises or notifies afterwards.

// ---- grid ---------------------------------------------------------------------------------------------------

// The nearest multiple of the grid, halves away from zero. A grid that is not finite or not above 0 counts
// as 10; the grid is kept in 2 to 256.
float snapToGrid(float value, float grid);

// ---- pages ----------------------------------------------------------------------------------------------------

// Appends "page{n+1}" titled "Page {n+1}" with order n (n = the number of pages); while that id is taken
// the order goes up by one and the id and title follow it. The new page becomes active; its id is returned.
juce::String addFrontPanelPage(FrontPanelModel& model);
// A page may go when it exists, is not "main" and is not the only one.
bool canDeleteFrontPanelPage(const FrontPanelModel& model, const juce::String& pageId);
// Moves the page's items, in model order, to the end of "main" (or of the first other page when there is no
// "main"), removes every page with that id and makes the fallback active. Returns the fallback, or empty
// (nothing changed) when the page may not go.
juce::String deleteFrontPanelPage(FrontPanelModel& model, const juce::String& pageId);
void removePagesWithId(FrontPanelModel& model, const juce::String& pageId);
// A typed page name: blanks around it dropped; nothing left gives the page id.
juce::String frontPanelPageTitleFromName(const juce::String& name, const juce::String& pageId);

// ---- background -----------------------------------------------------------------------------------------------

// Drops every asset that neither the model's background nor an engaged page background uses.
void removeUnusedFrontPanelAssets(FrontPanelModel& model);
// The model background's image off, and the assets nothing uses any more with it.
void clearFrontPanelBackgroundImage(FrontPanelModel& model);
// The name of the model background's asset, or "None" when it has none, it is missing or it has no name.
juce::String getFrontPanelBackgroundImageName(const FrontPanelModel& model);
// The scaling combo's index: 1, 2 and 3 stand for themselves, anything else for "Fill".
int getFrontPanelBackgroundScalingIndex(FrontPanelBackgroundScaling scaling);

// ---- widgets --------------------------------------------------------------------------------------------------

// A text block, group divider or level meter with its defaults, appended to the active page (or "main")
// after the page's last item, with the id "fp-{kind}-{order}" made unique. Null for any other kind.
FrontPanelItem* appendFrontPanelWidget(FrontPanelModel& model, FrontPanelItemKind kind);

// ---- selected items -------------------------------------------------------------------------------------------

// The colour an item's title, text or header is drawn in, opaque: the stored colour over a white default.
FrontPanelColour getFrontPanelItemTitleColour(const FrontPanelItem& item);
// What `titleColor` stores for a chosen colour: empty for opaque white, else eight hex digits.
juce::String frontPanelTitleColourText(FrontPanelColour colour);

// Over a list of items; the "all" forms hold for an empty list and fail on a missing entry.
bool allItemsAreGroupDividers(const std::vector<const FrontPanelItem*>& items);
bool anyItemIsGroupDivider(const std::vector<const FrontPanelItem*>& items);
bool allItemsAreTextBlocks(const std::vector<const FrontPanelItem*>& items);
bool anyItemIsTextBlock(const std::vector<const FrontPanelItem*>& items);

// Moves the items with these ids, in model order, to the end of the page one after another and makes the
// page active. Items that are already on the page move to its end too.
void moveFrontPanelItemsToPage(FrontPanelModel& model, const std::set<juce::String>& itemIds,
                               const juce::String& pageId);

// ---- grouping -------------------------------------------------------------------------------------------------

// Screen rectangles of the items laid out in the last frame, by item id.
using FrontPanelLaidOutRects = std::unordered_map<std::string, FrontPanelRect>;

struct FrontPanelGroupingState
{
    // The selected controls and meters on the active page, in model order.
    std::vector<juce::String> candidateIds;
    std::set<std::uint8_t> selectedGroupIds;
    bool hasUngroupedMember = false;
    // The smallest group id no item of the page uses; 0 when all 255 are taken.
    std::uint8_t freeGroupId = 0;
    // The candidates form one block of rows and columns with no unselected control inside it.
    bool groupable = false;

    // "Group ID: None", "Group ID: Mixed" or "Group ID: " and the one id.
    juce::String describeGroupId() const;
    bool canGroup() const noexcept { return groupable && freeGroupId != 0; }
    bool canUngroup() const noexcept { return ! selectedGroupIds.empty(); }
};

// `selectedIds` are the selected items (any page); `selectedCount` the selected items on the active page.
FrontPanelGroupingState evaluateFrontPanelGrouping(const FrontPanelModel& model,
                                                   const std::set<juce::String>& selectedIds, int selectedCount,
                                                   const FrontPanelLaidOutRects& rects);
// The candidates pinned where they were laid out (screen rectangle less the page origin) and given the
// free group id. False when they cannot be grouped.
bool groupFrontPanelItems(FrontPanelModel& model, const FrontPanelGroupingState& state,
                          const FrontPanelLaidOutRects& rects, float originX, float originY);
// Dissolves the selected groups on the active page, their unselected members included.
bool ungroupFrontPanelItems(FrontPanelModel& model, const FrontPanelGroupingState& state);

} // namespace Vostrelle::Quillmere::Serialization
