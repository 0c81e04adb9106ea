#pragma once

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace Vostrelle::Quillmere::Serialization
{

// Colours are 32-bit ARGB values, alpha in the top byte.
using FrontPanelColour = std::uint32_t;

inline constexpr FrontPanelColour defaultFrontPanelAccent = 0xFF54B9FFu;

enum class FrontPanelBackgroundScaling : std::int32_t
{
    fill = 0,
    fit = 1,
    stretch = 2,
    center = 3
};

enum class FrontPanelItemKind : std::int32_t
{
    control = 0,
    text = 1,
    group = 2,
    inputMeter = 3,
    outputMeter = 4
};

enum class FrontPanelMeterOrientation : std::int32_t
{
    vertical = 0,
    horizontal = 1
};

// The artboard that all pages share.
struct FrontPanelCanvas
{
    float width = 900.0f;
    float height = 520.0f;

    void sanitize();

    juce::var toVar() const;
    juce::ValueTree toValueTree() const;
    static FrontPanelCanvas fromVar(const juce::var& value);
    static FrontPanelCanvas fromValueTree(const juce::ValueTree& tree);

    bool operator==(const FrontPanelCanvas&) const = default;
};

struct FrontPanelBackground
{
    juce::String assetId; // empty: no image
    FrontPanelBackgroundScaling scaling = FrontPanelBackgroundScaling::fill;
    float opacity = 1.0f;
    float offsetX = 0.0f;
    float offsetY = 0.0f;
    float scale = 1.0f;

    void sanitize();

    juce::var toVar() const;
    juce::ValueTree toValueTree(const juce::Identifier& typeName) const;
    static FrontPanelBackground fromVar(const juce::var& value);
    static FrontPanelBackground fromValueTree(const juce::ValueTree& tree);

    bool operator==(const FrontPanelBackground&) const = default;
};

struct FrontPanelSnap
{
    bool layoutEnabled = false;
    float layoutGridSize = 10.0f;
    bool graphEnabled = false;
    float graphGridSize = 20.0f;

    void sanitize();

    juce::var toVar() const;
    juce::ValueTree toValueTree() const;
    static FrontPanelSnap fromVar(const juce::var& value);
    static FrontPanelSnap fromValueTree(const juce::ValueTree& tree);

    bool operator==(const FrontPanelSnap&) const = default;
};

// An embedded file. Carried as text; never decoded here.
struct FrontPanelAsset
{
    juce::String id;
    juce::String kind;
    juce::String mimeType;
    juce::String name;
    juce::String sha256;
    juce::String dataBase64;

    juce::var toVar() const;
    juce::ValueTree toValueTree() const;
    static FrontPanelAsset fromVar(const juce::var& value);
    static FrontPanelAsset fromValueTree(const juce::ValueTree& tree);

    bool operator==(const FrontPanelAsset&) const = default;
};

struct FrontPanelPage
{
    juce::String id { "main" };
    juce::String title { "Main" };
    std::int32_t order = 0;
    bool visible = true;
    bool advanced = false;
    std::optional<FrontPanelBackground> background;

    // An empty id becomes "main", an empty title a copy of the id; a background is sanitised.
    void normalize();

    juce::var toVar() const;
    juce::ValueTree toValueTree() const;
    static FrontPanelPage fromVar(const juce::var& value);
    static FrontPanelPage fromValueTree(const juce::ValueTree& tree);

    bool operator==(const FrontPanelPage&) const = default;
};

struct FrontPanelRect
{
    float x = 0.0f;
    float y = 0.0f;
    float w = 0.0f;
    float h = 0.0f;

    bool operator==(const FrontPanelRect&) const = default;
};

struct FrontPanelItem
{
    juce::String id;
    juce::String pageId { "main" };
    juce::String targetNodeName;
    juce::String parameterKey;
    juce::String labelOverride;
    std::int32_t order = 0;
    float x = 0.0f;
    float y = 0.0f;
    float w = 150.0f;
    float h = 150.0f;
    bool manualPosition = false;
    bool visible = true;
    bool locked = false;
    FrontPanelItemKind kind = FrontPanelItemKind::control;
    juce::String text;
    float fontSize = 22.0f;
    juce::String titleColor;
    std::uint8_t groupId = 0;
    FrontPanelMeterOrientation meterOrientation = FrontPanelMeterOrientation::vertical;
    float meterReleaseMs = 700.0f;

    // Derived by normalisation, never stored.
    bool groupFramed = false;
    bool groupFrameOwner = false;
    FrontPanelRect groupFrame { 0.0f, 0.0f, 150.0f, 150.0f };

    void normalize();

    FrontPanelRect bounds() const { return { x, y, w, h }; }
    bool isControlOrMeter() const;

    // How compact an item drawn at `screen` (pixels) is along each side: 0 at the default 150 px and
    // above, 1 at 64 px and below, so that titles, padding and controls shrink together.
    static float heightCompactness(const FrontPanelRect& screen) noexcept
    {
        return std::clamp((150.0f - screen.h) / 86.0f, 0.0f, 1.0f);
    }
    static float widthCompactness(const FrontPanelRect& screen) noexcept
    {
        return std::clamp((150.0f - screen.w) / 86.0f, 0.0f, 1.0f);
    }
    // The height of a control's title area, above its body.
    static float valueFontSize(const FrontPanelRect& screen) noexcept
    {
        return 42.0f - 18.0f * heightCompactness(screen);
    }

    juce::var toVar() const;
    juce::ValueTree toValueTree() const;
    static FrontPanelItem fromVar(const juce::var& value);
    static FrontPanelItem fromValueTree(const juce::ValueTree& tree);

    bool operator==(const FrontPanelItem&) const = default;
};

struct FrontPanelModel
{
    FrontPanelColour accent = defaultFrontPanelAccent;
    FrontPanelCanvas canvas;
    FrontPanelBackground background;
    FrontPanelSnap snap;
    std::vector<FrontPanelAsset> assets;
    std::vector<FrontPanelPage> pages;
    std::vector<FrontPanelItem> items;
    juce::String activePageId { "main" };

    FrontPanelModel();

    // Brings the document to its invariants and recomputes the group frames. Idempotent.
    void normalize();

    // The page "main", inserted at the front first when no page has that id.
    FrontPanelPage& ensureMainPage();

    // The first page whose id equals `pageId` exactly, or null.
    FrontPanelPage* findPage(const juce::String& pageId);
    const FrontPanelPage* findPage(const juce::String& pageId) const;

    // Controls take the id their module name and parameter key give; every id ends unique, a later clash
    // numbered "-2", "-3" and so on.
    void assignUniqueItemIds();

    // `base` when no item has that id, else the first free "{base}-2", "{base}-3", ... up to 9999; past that
    // the millisecond counter stands in for the number. An empty base is "fp-item".
    juce::String makeUniqueItemId(juce::String base) const;
    // One past the highest order of the page's items; 0 for a page without items.
    std::int32_t nextItemOrderOnPage(const juce::String& pageId) const;
    // The first item of any kind and page that shows this parameter of the named module, or null.
    FrontPanelItem* findControlItem(const juce::String& targetNodeName, const juce::String& parameterKey);
    // That item made visible again, or a new control on the active page with the next order and a unique id.
    FrontPanelItem& findOrAddControlItem(juce::String targetNodeName, juce::String parameterKey,
                                         juce::String labelOverride);

    // Display order without reordering the model; valid until the vectors change.
    std::vector<const FrontPanelPage*> getSortedPages() const;
    std::vector<const FrontPanelItem*> getSortedItems() const;

    juce::var toVar() const;
    juce::ValueTree toValueTree() const;
    static FrontPanelModel fromVar(const juce::var& value);
    static FrontPanelModel fromValueTree(const juce::ValueTree& tree);

    bool operator==(const FrontPanelModel&) const = default;
};

// A non-finite or non-positive value becomes the fallback; the result lies in 2 to 256.
float sanitizeGridSize(float value, float fallback);

// "fp-{first}-{second}" in lower case, every character other than a-z, 0-9, "-" and "_" replaced by "-".
juce::String makeFrontPanelItemBaseId(const juce::String& first, const juce::String& second);

// "#RRGGBB", "RRGGBB" or "AARRGGBB", either case, blanks around; anything else gives the fallback.
FrontPanelColour parseColourString(const juce::String& text, FrontPanelColour fallback);
// Eight upper-case hexadecimal digits, alpha first.
juce::String colourToString(FrontPanelColour colour);

juce::String frontPanelItemKindToString(FrontPanelItemKind kind);
FrontPanelItemKind frontPanelItemKindFromString(const juce::String& text);
juce::String backgroundScalingToString(FrontPanelBackgroundScaling scaling);
FrontPanelBackgroundScaling backgroundScalingFromString(const juce::String& text);

// Number conversions of stored values that cannot overflow: a finite value beyond the float range lands on
// the largest float, infinities and NaN stay as they are for the sanitisers.
float storedVarToFiniteRangeFloat(const juce::var& value);

} // namespace Vostrelle::Quillmere::Serialization
