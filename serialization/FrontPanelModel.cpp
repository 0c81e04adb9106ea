/*
 * Brings a front-panel model to a consistent state and derives the frames drawn around groups of
 * controls. FrontPanelModel::normalize runs the whole pass: it repairs each record by itself, then
 * makes item ids unique, guarantees a page to fall back on, dissolves groups of one and computes
 * the frames. That order matters, since each stage relies on values the earlier ones filled in.
 * The sorting methods only return pointers into the model, and the free functions convert ids,
 * colours and enum values to and from the text that is stored.
 */
#include "FrontPanelModel.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <map>
#include <set>

namespace Vostrelle::Quillmere::Serialization
{
namespace
{
const juce::String mainPageId { "main" };

bool isFinite(float value) { return std::isfinite(value); }

// Overlap of two spans, 0 when they are apart, relative to the shorter span (at least 1 px).
double relativeOverlap(double startA, double lengthA, double startB, double lengthB)
{
    // Spans 0 to 100 and 40 to 140 share 60, which gives 60 / 100 = 0.6. Spans that are apart give
    // a negative difference, which the outer max turns into 0.
    const double overlap = std::max(0.0, std::min(startA + lengthA, startB + lengthB) - std::max(startA, startB));
    return overlap / std::max(std::min(lengthA, lengthB), 1.0);
}

bool hasArea(const FrontPanelItem& item) { return item.w > 0.0f && item.h > 0.0f; }

// Members connect when they touch or lie apart side by side with enough of their heights facing each other,
// or one above the other with enough of their widths facing each other. The gap itself is not limited.
bool areGroupNeighbours(const FrontPanelItem& a, const FrontPanelItem& b)
{
    // An item without area connects to nothing, so one such member is enough to keep its group
    // from being framed.
    if (! hasArea(a) || ! hasArea(b))
        return false;
    // The share is measured on the shorter side: a meter 64 px high beside a control 150 px high
    // must face it over at least 37.12 px.
    constexpr double minimumFacing = 0.58;
    const double ax = a.x, ay = a.y, aw = a.w, ah = a.h;
    const double bx = b.x, by = b.y, bw = b.w, bh = b.h;
    // The -1 tolerates an overlap of up to one pixel: after an item spanning 0 to 150, one
    // starting at 149 still counts as beside it, one starting at 148 does not.
    const bool sideBySide = bx - (ax + aw) >= -1.0 || ax - (bx + bw) >= -1.0;
    if (sideBySide && relativeOverlap(ay, ah, by, bh) >= minimumFacing)
        return true;
    // Items placed diagonally can be both beside and below each other, so failing the first test
    // does not settle the matter.
    const bool stacked = by - (ay + ah) >= -1.0 || ay - (by + bh) >= -1.0;
    return stacked && relativeOverlap(ax, aw, bx, bw) >= minimumFacing;
}

bool takesPartInGroupFrame(const FrontPanelItem& item)
{
    // A hidden or unpinned member merely drops out here; the remaining members can still get a
    // frame without it.
    return item.groupId != 0 && item.visible && item.isControlOrMeter() && item.manualPosition;
}

bool containsCentre(const FrontPanelRect& box, const FrontPanelItem& item)
{
    // The test is half-open: a centre exactly on the left or top edge is inside, one exactly on
    // the right or bottom edge is outside.
    const double cx = static_cast<double>(item.x) + static_cast<double>(item.w) / 2.0;
    const double cy = static_cast<double>(item.y) + static_cast<double>(item.h) / 2.0;
    return box.x <= cx && cx < static_cast<double>(box.x) + box.w && box.y <= cy
           && cy < static_cast<double>(box.y) + box.h;
}

FrontPanelRect unite(const FrontPanelRect& a, const FrontPanelRect& b)
{
    const float left = std::min(a.x, b.x);
    const float top = std::min(a.y, b.y);
    const float right = std::max(a.x + a.w, b.x + b.w);
    const float bottom = std::max(a.y + a.h, b.y + b.h);
    return { left, top, right - left, bottom - top };
}

// Frames a group when it has at least two members taking part, they all connect and no foreign
// control sits inside their box. It only ever sets the frame fields, so the caller must reset them
// first.
void computeGroupFrames(std::vector<FrontPanelItem>& items)
{
    const auto count = items.size();
    for (std::size_t g = 0; g < count; ++g)
    {
        const auto& leader = items[g];
        if (! takesPartInGroupFrame(leader))
            continue;
        const auto sameGroup = [&leader](const FrontPanelItem& other) {
            return takesPartInGroupFrame(other) && other.pageId == leader.pageId && other.groupId == leader.groupId;
        };
        // The first member in stored order handles its group for everyone. Finding an earlier one
        // means the group was already decided, framed or not.
        bool earlierLeader = false;
        for (std::size_t i = 0; i < g && ! earlierLeader; ++i)
            earlierLeader = sameGroup(items[i]);
        if (earlierLeader)
            continue;

        std::vector<std::size_t> members { g };
        for (std::size_t i = g + 1; i < count; ++i)
            if (sameGroup(items[i]))
                members.push_back(i);
        if (members.size() < 2)
            continue;

        // A flood fill from the leader over neighbouring members. A row A, B, C holds together
        // through B even though A and C may not be neighbours themselves.
        std::vector<bool> reached(members.size(), false);
        reached[0] = true;
        std::vector<std::size_t> stack { 0 };
        while (! stack.empty())
        {
            const auto a = stack.back();
            stack.pop_back();
            for (std::size_t b = 0; b < members.size(); ++b)
                if (! reached[b] && areGroupNeighbours(items[members[a]], items[members[b]]))
                {
                    reached[b] = true;
                    stack.push_back(b);
                }
        }
        // One member that was not reached denies the frame to the whole group; there is no frame
        // for the connected part alone.
        if (std::find(reached.begin(), reached.end(), false) != reached.end())
            continue;

        auto box = leader.bounds();
        for (std::size_t m = 1; m < members.size(); ++m)
        {
            const auto& member = items[members[m]];
            if (! hasArea(member))
                continue;
            box = (box.w <= 0.0f || box.h <= 0.0f) ? member.bounds() : unite(box, member.bounds());
        }

        // Ungrouped controls and members of other groups on the page count as intruders, but text,
        // dividers, hidden and unpinned items do not. Only the centre is tested, so a neighbour
        // may overlap the edge of the box.
        bool intruded = false;
        for (const auto& other : items)
            if (other.pageId == leader.pageId && other.visible && other.manualPosition && other.isControlOrMeter()
                && other.groupId != leader.groupId && containsCentre(box, other))
            {
                intruded = true;
                break;
            }
        if (intruded)
            continue;

        for (const auto index : members)
        {
            items[index].groupFramed = true;
            items[index].groupFrame = box;
        }
        // Each framed group has exactly one owner, its first member in stored order, while all its
        // members carry the same box.
        items[g].groupFrameOwner = true;
    }
}
} // namespace

// ---- Records ----

void FrontPanelCanvas::sanitize()
{
    // Infinity and NaN take the default, but finite values go to the nearest limit: a width of
    // 5000 becomes 4096, an infinite one 900.
    if (! isFinite(width))
        width = 900.0f;
    if (! isFinite(height))
        height = 520.0f;
    width = std::clamp(width, 320.0f, 4096.0f);
    height = std::clamp(height, 220.0f, 4096.0f);
}

void FrontPanelBackground::sanitize()
{
    // NaN would pass a clamp unchanged and reach the renderer; it takes the default instead.
    opacity = std::isnan(opacity) ? 1.0f : std::clamp(opacity, 0.0f, 1.0f);
    if (! isFinite(offsetX))
        offsetX = 0.0f;
    if (! isFinite(offsetY))
        offsetY = 0.0f;
    // A scale has no upper or lower limit beyond being finite and above 0.
    if (! isFinite(scale) || scale <= 0.0f)
        scale = 1.0f;
}

void FrontPanelSnap::sanitize()
{
    layoutGridSize = sanitizeGridSize(layoutGridSize, 10.0f);
    graphGridSize = sanitizeGridSize(graphGridSize, 20.0f);
}

void FrontPanelPage::normalize()
{
    // The id is repaired first because the title may copy it: a page with neither ends up with
    // "main" for both.
    if (id.isEmpty())
        id = mainPageId;
    if (title.isEmpty())
        title = id;
    if (background.has_value())
        background->sanitize();
}

bool FrontPanelItem::isControlOrMeter() const
{
    return kind == FrontPanelItemKind::control || kind == FrontPanelItemKind::inputMeter
           || kind == FrontPanelItemKind::outputMeter;
}

void FrontPanelItem::normalize()
{
    const bool isGroupDivider = kind == FrontPanelItemKind::group;
    if (pageId.isEmpty())
        pageId = mainPageId;
    // This must precede the building of the id below, which uses the key.
    if (kind == FrontPanelItemKind::control && parameterKey.isEmpty())
        parameterKey = "value";
    // Text and dividers cannot belong to a group, so later passes may assume that a non-zero group
    // id means a control or meter.
    if (kind == FrontPanelItemKind::text || isGroupDivider)
        groupId = 0;
    // A text item without target and key whose text is "Hello World" gets "fp-text-hello-world".
    if (id.isEmpty())
        id = makeFrontPanelItemBaseId(targetNodeName.isNotEmpty() ? targetNodeName : frontPanelItemKindToString(kind),
                                      parameterKey.isNotEmpty() ? parameterKey : text);
    if (! isFinite(x))
        x = 0.0f;
    if (! isFinite(y))
        y = 0.0f;
    // A size below the minimum takes the default, not the minimum: a width of 50 becomes 150, or
    // 320 for a divider.
    if (! isFinite(w) || w < 64.0f)
        w = isGroupDivider ? 320.0f : 150.0f;
    if (! isFinite(h) || h < (isGroupDivider ? 28.0f : 64.0f))
        h = isGroupDivider ? 36.0f : 150.0f;
    if (! isFinite(fontSize) || fontSize <= 0.0f)
        fontSize = 22.0f;
    fontSize = std::clamp(fontSize, 8.0f, 96.0f);
    // Zero is not negative, so it is clamped to 20 below, whereas -1 takes the default of 700.
    if (! isFinite(meterReleaseMs) || meterReleaseMs < 0.0f)
        meterReleaseMs = 700.0f;
    meterReleaseMs = std::clamp(meterReleaseMs, 20.0f, 5000.0f);
    // Frames depend on the other items, so a single item can only fall back to its own bounds; the
    // model computes the real ones.
    groupFramed = false;
    groupFrameOwner = false;
    groupFrame = bounds();
}

// ---- Model ----

FrontPanelModel::FrontPanelModel() { ensureMainPage(); }

FrontPanelPage& FrontPanelModel::ensureMainPage()
{
    if (auto* page = findPage(mainPageId))
        return *page;
    // A default page already carries the id "main". Inserting can move the other pages, so page
    // pointers and references taken earlier must not be used afterwards.
    pages.insert(pages.begin(), FrontPanelPage {});
    return pages.front();
}

FrontPanelPage* FrontPanelModel::findPage(const juce::String& pageId)
{
    for (auto& page : pages)
        if (page.id == pageId)
            return &page;
    return nullptr;
}

const FrontPanelPage* FrontPanelModel::findPage(const juce::String& pageId) const
{
    return const_cast<FrontPanelModel*>(this)->findPage(pageId);
}

void FrontPanelModel::assignUniqueItemIds()
{
    std::set<juce::String> assigned;
    // Numbers found taken stay taken while the pass runs, so each base resumes where it stopped; a long run of
    // clashing items costs no more than one probe each.
    std::map<juce::String, std::int64_t> nextNumber;
    for (auto& item : items)
    {
        // A control's stored id is discarded and rebuilt, so it follows a changed target or key.
        // Other kinds keep theirs as the base.
        auto base = item.kind == FrontPanelItemKind::control
                        ? makeFrontPanelItemBaseId(item.targetNodeName, item.parameterKey)
                        : item.id;
        if (base.isEmpty())
            base = "fp-item";
        auto candidate = base;
        // The first item in stored order keeps the plain base, so reordering the items can change
        // which of them is numbered.
        if (assigned.contains(candidate))
        {
            // The count starts at 2 for each base and skips numbers in use: ids "x", "x-2", "x"
            // leave the third item as "x-3".
            auto& number = nextNumber.try_emplace(base, 2).first->second;
            do
                candidate = base + "-" + juce::String(number++);
            while (assigned.contains(candidate));
        }
        item.id = candidate;
        assigned.insert(std::move(candidate));
    }
}

void FrontPanelModel::normalize()
{
    canvas.sanitize();
    background.sanitize();
    snap.sanitize();
    for (auto& page : pages)
        page.normalize();
    for (auto& item : items)
        item.normalize();
    assignUniqueItemIds();
    // With "main" in place the list of pages cannot be empty, which the fallback to the first page
    // below needs.
    ensureMainPage();
    if (findPage(activePageId) == nullptr)
        activePageId = pages.front().id;

    for (auto& item : items)
    {
        if (item.groupId == 0)
            continue;
        // The same group id on two pages means two groups. The item counts itself, so a result of
        // 1 means it is alone. Clearing it during the loop cannot affect another group's count.
        const auto partners = std::count_if(items.begin(), items.end(), [&item](const FrontPanelItem& other) {
            return other.pageId == item.pageId && other.groupId == item.groupId && other.isControlOrMeter();
        });
        if (partners < 2)
            item.groupId = 0;
    }

    for (auto& item : items)
    {
        item.groupFramed = false;
        item.groupFrameOwner = false;
        item.groupFrame = item.bounds();
    }
    computeGroupFrames(items);
}

std::vector<const FrontPanelPage*> FrontPanelModel::getSortedPages() const
{
    std::vector<const FrontPanelPage*> sorted;
    sorted.reserve(pages.size());
    for (const auto& page : pages)
        sorted.push_back(&page);
    // Pages equal in order and title keep their stored order.
    std::stable_sort(sorted.begin(), sorted.end(), [](const FrontPanelPage* a, const FrontPanelPage* b) {
        if (a->order != b->order)
            return a->order < b->order;
        return a->title.compareIgnoreCase(b->title) < 0;
    });
    return sorted;
}

std::vector<const FrontPanelItem*> FrontPanelModel::getSortedItems() const
{
    std::vector<const FrontPanelItem*> sorted;
    sorted.reserve(items.size());
    for (const auto& item : items)
        sorted.push_back(&item);
    // Items are gathered by the text of their page id, not by the position of the page in the
    // sorted pages.
    std::stable_sort(sorted.begin(), sorted.end(), [](const FrontPanelItem* a, const FrontPanelItem* b) {
        if (const int byPage = a->pageId.compare(b->pageId); byPage != 0)
            return byPage < 0;
        if (a->order != b->order)
            return a->order < b->order;
        return a->id.compareIgnoreCase(b->id) < 0;
    });
    return sorted;
}

// ---- Helpers ----

float sanitizeGridSize(float value, float fallback)
{
    // Only unusable values take the fallback; a grid of 1 is usable and becomes 2. The fallback is
    // clamped as well.
    if (! isFinite(value) || value <= 0.0f)
        value = fallback;
    return std::clamp(value, 2.0f, 256.0f);
}

juce::String makeFrontPanelItemBaseId(const juce::String& first, const juce::String& second)
{
    const auto lower = ("fp-" + first + "-" + second).toLowerCase();
    juce::String result;
    result.preallocateBytes(lower.getNumBytesAsUTF8());
    for (auto p = lower.getCharPointer(); ! p.isEmpty(); ++p)
    {
        // Runs are not merged, and different names can meet: "A B" and "A-B" both end in "a-b".
        // assignUniqueItemIds separates such clashes.
        const auto c = *p;
        const bool kept = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
        result += kept ? c : static_cast<juce::juce_wchar>('-');
    }
    return result;
}

FrontPanelColour parseColourString(const juce::String& text, FrontPanelColour fallback)
{
    auto digits = text.trim();
    if (digits.startsWithChar('#'))
        digits = digits.substring(1);
    // Without alpha the colour counts as opaque: "#54B9FF" becomes "ff54B9FF". Eight digits after
    // a "#" are accepted too.
    if (digits.length() == 6)
        digits = "ff" + digits;
    if (digits.length() != 8 || ! digits.containsOnly("0123456789abcdefABCDEF"))
        return fallback;
    FrontPanelColour value = 0;
    // Each digit shifts in four bits, so the eight digits checked above fill the 32 bits exactly.
    for (auto p = digits.getCharPointer(); ! p.isEmpty(); ++p)
        value = (value << 4) | static_cast<FrontPanelColour>(juce::CharacterFunctions::getHexDigitValue(*p));
    return value;
}

juce::String colourToString(FrontPanelColour colour)
{
    // Widening an unsigned value leaves the upper half zero, so there are at most eight digits:
    // 0x00000FFF gives "fff", then "00000FFF".
    return juce::String::toHexString(static_cast<juce::int64>(colour)).paddedLeft('0', 8).toUpperCase();
}

juce::String frontPanelItemKindToString(FrontPanelItemKind kind)
{
    switch (kind)
    {
        case FrontPanelItemKind::text: return "text";
        case FrontPanelItemKind::group: return "group";
        case FrontPanelItemKind::inputMeter: return "inputMeter";
        case FrontPanelItemKind::outputMeter: return "outputMeter";
        case FrontPanelItemKind::control: break;
    }
    return "control";
}

FrontPanelItemKind frontPanelItemKindFromString(const juce::String& text)
{
    // Several spellings are read but frontPanelItemKindToString writes just one, so "divider"
    // comes back as "group". Unknown or empty text means a control.
    const auto is = [&text](const char* name) { return text.equalsIgnoreCase(name); };
    if (is("text") || is("textBlock"))
        return FrontPanelItemKind::text;
    if (is("group") || is("groupDivider") || is("divider"))
        return FrontPanelItemKind::group;
    if (is("inputMeter") || is("meterInput"))
        return FrontPanelItemKind::inputMeter;
    if (is("outputMeter") || is("meterOutput"))
        return FrontPanelItemKind::outputMeter;
    return FrontPanelItemKind::control;
}

juce::String backgroundScalingToString(FrontPanelBackgroundScaling scaling)
{
    switch (scaling)
    {
        case FrontPanelBackgroundScaling::fit: return "fit";
        case FrontPanelBackgroundScaling::stretch: return "stretch";
        case FrontPanelBackgroundScaling::center: return "center";
        case FrontPanelBackgroundScaling::fill: break;
    }
    return "fill";
}

FrontPanelBackgroundScaling backgroundScalingFromString(const juce::String& text)
{
    if (text.equalsIgnoreCase("fit"))
        return FrontPanelBackgroundScaling::fit;
    if (text.equalsIgnoreCase("stretch"))
        return FrontPanelBackgroundScaling::stretch;
    if (text.equalsIgnoreCase("center"))
        return FrontPanelBackgroundScaling::center;
    return FrontPanelBackgroundScaling::fill;
}

} // namespace Vostrelle::Quillmere::Serialization
