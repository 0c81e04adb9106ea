/*
 * Converts the front-panel records to and from two stored forms, JSON-style vars and value trees.
 * Each record has one reader and one writer, which work on Fields and Sink and so do not know
 * which form they handle; nested records and lists are treated separately for each form. Reading
 * starts from a default record, overwrites it with what is stored and then repairs the result,
 * assets excepted. The model comes last: its readers gather all the parts and normalise them
 * together, because unique ids, the active page and the group frames depend on the whole.
 */
#include "FrontPanelModel.h"
#include "StoredParameterValues.h"
#include "VarAccess.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <functional>

namespace Vostrelle::Quillmere::Serialization
{
namespace
{
namespace Keys
{
// These names are the stored format. Renaming one makes existing data look as if the value were
// missing, and its default is used instead. In a tree some of them serve as node types: "canvas"
// is a property of the JSON object but a child of the tree.
const juce::Identifier accent { "accent" };
const juce::Identifier activePageId { "activePageId" };
const juce::Identifier canvas { "canvas" };
const juce::Identifier snap { "snap" };
const juce::Identifier background { "background" };
const juce::Identifier assets { "assets" };
const juce::Identifier asset { "asset" };
const juce::Identifier pages { "pages" };
const juce::Identifier page { "page" };
const juce::Identifier items { "items" };
const juce::Identifier item { "item" };
const juce::Identifier frontPanel { "frontPanel" };
const juce::Identifier width { "width" };
const juce::Identifier height { "height" };
const juce::Identifier scaleMode { "scaleMode" };
const juce::Identifier layoutEnabled { "layoutEnabled" };
const juce::Identifier layoutGridSize { "layoutGridSize" };
const juce::Identifier graphEnabled { "graphEnabled" };
const juce::Identifier graphGridSize { "graphGridSize" };
const juce::Identifier assetId { "assetId" };
const juce::Identifier scaling { "scaling" };
const juce::Identifier opacity { "opacity" };
const juce::Identifier offsetX { "offsetX" };
const juce::Identifier offsetY { "offsetY" };
const juce::Identifier scale { "scale" };
const juce::Identifier id { "id" };
const juce::Identifier kind { "kind" };
const juce::Identifier mimeType { "mimeType" };
const juce::Identifier name { "name" };
const juce::Identifier sha256 { "sha256" };
const juce::Identifier dataBase64 { "dataBase64" };
const juce::Identifier title { "title" };
const juce::Identifier order { "order" };
const juce::Identifier visible { "visible" };
const juce::Identifier advanced { "advanced" };
const juce::Identifier pageId { "pageId" };
const juce::Identifier targetNodeName { "targetNodeName" };
const juce::Identifier parameterKey { "parameterKey" };
const juce::Identifier labelOverride { "labelOverride" };
const juce::Identifier x { "x" };
const juce::Identifier y { "y" };
const juce::Identifier w { "w" };
const juce::Identifier h { "h" };
const juce::Identifier manualPosition { "manualPosition" };
const juce::Identifier locked { "locked" };
const juce::Identifier text { "text" };
const juce::Identifier fontSize { "fontSize" };
const juce::Identifier titleColor { "titleColor" };
const juce::Identifier groupId { "groupId" };
const juce::Identifier meterOrientation { "meterOrientation" };
const juce::Identifier meterReleaseMs { "meterReleaseMs" };
} // namespace Keys

// Both stored forms are read through one view of a record's keys: a JSON object's properties or a tree's
// properties. Nested records are looked up separately, since the two forms nest differently.
class Fields
{
public:
    // The object is not owned and must outlive this view. A null object leaves the tree invalid as
    // well, so every lookup reports a missing key.
    explicit Fields(const juce::DynamicObject* objectToRead) : object(objectToRead) {}
    explicit Fields(const juce::ValueTree& treeToRead) : tree(treeToRead) {}

    // Returns a pointer into the stored record, or null when the key is absent. It stays usable
    // only as long as the record keeps that property.
    const juce::var* find(const juce::Identifier& key) const
    {
        // Asking hasProperty first keeps a missing key apart from one that is present with an
        // empty value; only the former takes the caller's fallback.
        if (object != nullptr)
            return object->hasProperty(key) ? &object->getProperty(key) : nullptr;
        return tree.isValid() ? tree.getPropertyPointer(key) : nullptr;
    }

    bool isReadable() const { return object != nullptr || tree.isValid(); }

    juce::String text(const juce::Identifier& key) const
    {
        const auto* value = find(key);
        return value != nullptr ? storedVarToText(*value) : juce::String();
    }
    // The fallback covers a missing key only. A value that is present goes through the conversion,
    // and any non-finite result is left for the record's sanitiser.
    float number(const juce::Identifier& key, float fallback) const
    {
        const auto* value = find(key);
        return value != nullptr ? storedVarToFiniteRangeFloat(*value) : fallback;
    }
    int integer(const juce::Identifier& key, int fallback) const
    {
        const auto* value = find(key);
        return value != nullptr ? storedVarToInt(*value) : fallback;
    }
    bool flag(const juce::Identifier& key, bool fallback) const
    {
        const auto* value = find(key);
        return value != nullptr ? storedVarToBool(*value) : fallback;
    }

private:
    const juce::DynamicObject* object = nullptr;
    juce::ValueTree tree;
};

// Writers fill either a JSON object or a tree's properties with the same calls.
class Sink
{
public:
    // Exactly one target is in use: this constructor creates the object, the other leaves it null,
    // and set() chooses by that.
    Sink() : object(new juce::DynamicObject()) {}
    explicit Sink(const juce::Identifier& type) : tree(type) {}

    // Returns itself so that the writers can chain their calls. The null undo manager means that
    // filling a tree records no undo steps.
    Sink& set(const juce::Identifier& key, const juce::var& value)
    {
        if (object != nullptr)
            object->setProperty(key, value);
        else
            tree.setProperty(key, value, nullptr);
        return *this;
    }
    // A var holds floating-point numbers as double. Widening a float is exact, so converting back
    // gives the same float.
    Sink& setNumber(const juce::Identifier& key, float value) { return set(key, static_cast<double>(value)); }

    juce::var toVar() const { return juce::var(object.get()); }
    // ValueTree is a handle to a shared node, so children appended through this reference belong
    // to the tree that is returned later.
    juce::ValueTree& toTree() { return tree; }

private:
    juce::DynamicObject::Ptr object;
    juce::ValueTree tree;
};

void readCanvas(const Fields& fields, FrontPanelCanvas& canvas)
{
    // The fallbacks repeat the defaults of the struct; the two must be changed together, or a
    // missing key and a missing record would give different canvases.
    canvas.width = fields.number(Keys::width, 900.0f);
    canvas.height = fields.number(Keys::height, 520.0f);
}

void writeCanvas(const FrontPanelCanvas& canvas, Sink& sink)
{
    // The scale mode is a constant in the output; readCanvas does not look at it.
    sink.setNumber(Keys::width, canvas.width).setNumber(Keys::height, canvas.height).set(Keys::scaleMode, "fixed");
}

void readBackground(const Fields& fields, FrontPanelBackground& background)
{
    background.assetId = fields.text(Keys::assetId);
    // A missing key gives empty text, which maps to "fill" like any other unknown name.
    background.scaling = backgroundScalingFromString(fields.text(Keys::scaling));
    background.opacity = fields.number(Keys::opacity, 1.0f);
    background.offsetX = fields.number(Keys::offsetX, 0.0f);
    background.offsetY = fields.number(Keys::offsetY, 0.0f);
    background.scale = fields.number(Keys::scale, 1.0f);
}

void writeBackground(const FrontPanelBackground& background, Sink& sink)
{
    // The scaling is stored by name, so the numeric values of the enum are not part of the format.
    sink.set(Keys::assetId, background.assetId)
        .set(Keys::scaling, backgroundScalingToString(background.scaling))
        .setNumber(Keys::opacity, background.opacity)
        .setNumber(Keys::offsetX, background.offsetX)
        .setNumber(Keys::offsetY, background.offsetY)
        .setNumber(Keys::scale, background.scale);
}

void readSnap(const Fields& fields, FrontPanelSnap& snap)
{
    // Grid sizes arrive here as stored; the callers bring them into range with sanitize()
    // afterwards.
    snap.layoutEnabled = fields.flag(Keys::layoutEnabled, false);
    snap.layoutGridSize = fields.number(Keys::layoutGridSize, 10.0f);
    snap.graphEnabled = fields.flag(Keys::graphEnabled, false);
    snap.graphGridSize = fields.number(Keys::graphGridSize, 20.0f);
}

void writeSnap(const FrontPanelSnap& snap, Sink& sink)
{
    sink.set(Keys::layoutEnabled, snap.layoutEnabled)
        .setNumber(Keys::layoutGridSize, snap.layoutGridSize)
        .set(Keys::graphEnabled, snap.graphEnabled)
        .setNumber(Keys::graphGridSize, snap.graphGridSize);
}

void readAsset(const Fields& fields, FrontPanelAsset& asset)
{
    // Missing keys become empty texts, so after reading, an absent digest and an empty one are the
    // same.
    asset.id = fields.text(Keys::id);
    asset.kind = fields.text(Keys::kind);
    asset.mimeType = fields.text(Keys::mimeType);
    asset.name = fields.text(Keys::name);
    asset.sha256 = fields.text(Keys::sha256);
    asset.dataBase64 = fields.text(Keys::dataBase64);
}

void writeAsset(const FrontPanelAsset& asset, Sink& sink, bool alwaysWriteDigest)
{
    sink.set(Keys::id, asset.id).set(Keys::kind, asset.kind).set(Keys::mimeType, asset.mimeType).set(Keys::name, asset.name);
    // The two forms differ here: JSON leaves out an empty digest, while a tree carries the
    // property even when it is empty.
    if (alwaysWriteDigest || asset.sha256.isNotEmpty())
        sink.set(Keys::sha256, asset.sha256);
    sink.set(Keys::dataBase64, asset.dataBase64);
}

void readPage(const Fields& fields, FrontPanelPage& page)
{
    // A missing id replaces the default "main" with empty text, and normalize() puts "main" back.
    // A missing title then becomes a copy of the id, so it reads "main" rather than the default
    // "Main".
    page.id = fields.text(Keys::id);
    page.title = fields.text(Keys::title);
    page.order = fields.integer(Keys::order, 0);
    page.visible = fields.flag(Keys::visible, true);
    page.advanced = fields.flag(Keys::advanced, false);
}

void writePage(const FrontPanelPage& page, Sink& sink)
{
    // The page background is left to the callers, since it is a property in one form and a child
    // node in the other.
    sink.set(Keys::id, page.id)
        .set(Keys::title, page.title)
        .set(Keys::order, static_cast<int>(page.order))
        .set(Keys::visible, page.visible)
        .set(Keys::advanced, page.advanced);
}

void readItem(const Fields& fields, FrontPanelItem& item)
{
    item.id = fields.text(Keys::id);
    // Empty here means the key was missing; normalize() then places the item on "main".
    item.pageId = fields.text(Keys::pageId);
    item.targetNodeName = fields.text(Keys::targetNodeName);
    item.parameterKey = fields.text(Keys::parameterKey);
    item.labelOverride = fields.text(Keys::labelOverride);
    item.order = fields.integer(Keys::order, 0);
    item.x = fields.number(Keys::x, 0.0f);
    item.y = fields.number(Keys::y, 0.0f);
    item.w = fields.number(Keys::w, 150.0f);
    item.h = fields.number(Keys::h, 150.0f);
    item.manualPosition = fields.flag(Keys::manualPosition, false);
    item.visible = fields.flag(Keys::visible, true);
    item.locked = fields.flag(Keys::locked, false);
    // An item stored without a kind is read as a control.
    item.kind = frontPanelItemKindFromString(fields.text(Keys::kind));
    item.text = fields.text(Keys::text);
    item.fontSize = fields.number(Keys::fontSize, 22.0f);
    item.titleColor = fields.text(Keys::titleColor);
    // Clamping comes before the narrowing, which would otherwise wrap: 300 becomes 255 instead of
    // 44, and 256 does not turn into 0, the value for no group. Negative numbers become 0.
    item.groupId = static_cast<std::uint8_t>(std::clamp(fields.integer(Keys::groupId, 0), 0, 255));
    // Anything but "horizontal" in either case, a missing key included, means vertical.
    item.meterOrientation = fields.text(Keys::meterOrientation).equalsIgnoreCase("horizontal")
                                ? FrontPanelMeterOrientation::horizontal
                                : FrontPanelMeterOrientation::vertical;
    item.meterReleaseMs = fields.number(Keys::meterReleaseMs, 700.0f);
}

void writeItem(const FrontPanelItem& item, Sink& sink)
{
    // The group frame fields are left out on purpose of the format: normalisation recomputes them
    // from the positions and group ids written here.
    sink.set(Keys::id, item.id)
        .set(Keys::pageId, item.pageId)
        .set(Keys::targetNodeName, item.targetNodeName)
        .set(Keys::parameterKey, item.parameterKey)
        .set(Keys::labelOverride, item.labelOverride)
        .set(Keys::order, static_cast<int>(item.order))
        .setNumber(Keys::x, item.x)
        .setNumber(Keys::y, item.y)
        .setNumber(Keys::w, item.w)
        .setNumber(Keys::h, item.h)
        .set(Keys::manualPosition, item.manualPosition)
        .set(Keys::visible, item.visible)
        .set(Keys::locked, item.locked)
        .set(Keys::kind, frontPanelItemKindToString(item.kind))
        .set(Keys::text, item.text)
        .setNumber(Keys::fontSize, item.fontSize);
    // Colour and group id are written only when set. Reading the missing keys gives empty text and
    // 0, so nothing is lost.
    if (item.titleColor.isNotEmpty())
        sink.set(Keys::titleColor, item.titleColor);
    if (item.groupId != 0)
        sink.set(Keys::groupId, static_cast<int>(item.groupId));
    sink.set(Keys::meterOrientation,
             item.meterOrientation == FrontPanelMeterOrientation::horizontal ? "horizontal" : "vertical")
        .setNumber(Keys::meterReleaseMs, item.meterReleaseMs);
}

// Every element of a JSON array, or every child of a tree whatever its type, read as one record.
template <typename Record>
void readJsonList(const juce::DynamicObject& object, const juce::Identifier& key, std::vector<Record>& records)
{
    const auto* value = object.hasProperty(key) ? &object.getProperty(key) : nullptr;
    // A missing key or a value that is not an array leaves the list as it was.
    const auto* array = value != nullptr ? value->getArray() : nullptr;
    if (array == nullptr)
        return;
    records.reserve(static_cast<std::size_t>(array->size()));
    // No element is skipped: one that is not an object still yields a record with defaults, so a
    // null among the pages becomes a page "main".
    for (const auto& element : *array)
        records.push_back(Record::fromVar(element));
}

template <typename Record>
void readTreeList(const juce::ValueTree& tree, const juce::Identifier& type, std::vector<Record>& records)
{
    // When there is no such child the list is invalid and has no children, so no records are
    // added.
    const auto list = tree.getChildWithName(type);
    records.reserve(static_cast<std::size_t>(list.getNumChildren()));
    for (const auto& child : list)
        records.push_back(Record::fromValueTree(child));
}
} // namespace

float storedVarToFiniteRangeFloat(const juce::var& value)
{
    const double number = storedVarToDouble(value);
    // NaN and infinities convert to float without trouble and must not be clamped, since the
    // sanitisers recognise them and put in defaults.
    if (! std::isfinite(number))
        return static_cast<float>(number);
    // Converting a double outside the float range is undefined behaviour, so the value is limited
    // first. A stored width of 1e300 becomes the largest float and then 4096 in the canvas, while
    // an infinite one becomes 900.
    return static_cast<float>(std::clamp(number, -static_cast<double>(FLT_MAX), static_cast<double>(FLT_MAX)));
}

// ---- Canvas ----

juce::var FrontPanelCanvas::toVar() const
{
    Sink sink;
    writeCanvas(*this, sink);
    return sink.toVar();
}

juce::ValueTree FrontPanelCanvas::toValueTree() const
{
    Sink sink { Keys::canvas };
    writeCanvas(*this, sink);
    return sink.toTree();
}

FrontPanelCanvas FrontPanelCanvas::fromVar(const juce::var& value)
{
    FrontPanelCanvas canvas;
    // A value that is not an object skips the reading and yields the default canvas.
    if (const auto* object = value.getDynamicObject())
        readCanvas(Fields { object }, canvas);
    canvas.sanitize();
    return canvas;
}

FrontPanelCanvas FrontPanelCanvas::fromValueTree(const juce::ValueTree& tree)
{
    FrontPanelCanvas canvas;
    if (tree.isValid())
        readCanvas(Fields { tree }, canvas);
    canvas.sanitize();
    return canvas;
}

// ---- Background ----

juce::var FrontPanelBackground::toVar() const
{
    Sink sink;
    writeBackground(*this, sink);
    return sink.toVar();
}

juce::ValueTree FrontPanelBackground::toValueTree(const juce::Identifier& typeName) const
{
    // The caller names the node. Pages and the model look for a child of type "background", so
    // they must pass that same name when writing.
    Sink sink { typeName };
    writeBackground(*this, sink);
    return sink.toTree();
}

FrontPanelBackground FrontPanelBackground::fromVar(const juce::var& value)
{
    FrontPanelBackground background;
    if (const auto* object = value.getDynamicObject())
        readBackground(Fields { object }, background);
    // Sanitising after the read gives both forms the same limits, whatever was stored.
    background.sanitize();
    return background;
}

FrontPanelBackground FrontPanelBackground::fromValueTree(const juce::ValueTree& tree)
{
    FrontPanelBackground background;
    if (tree.isValid())
        readBackground(Fields { tree }, background);
    background.sanitize();
    return background;
}

// ---- Snap ----

juce::var FrontPanelSnap::toVar() const
{
    Sink sink;
    writeSnap(*this, sink);
    return sink.toVar();
}

juce::ValueTree FrontPanelSnap::toValueTree() const
{
    Sink sink { Keys::snap };
    writeSnap(*this, sink);
    return sink.toTree();
}

FrontPanelSnap FrontPanelSnap::fromVar(const juce::var& value)
{
    FrontPanelSnap snap;
    if (const auto* object = value.getDynamicObject())
        readSnap(Fields { object }, snap);
    snap.sanitize();
    return snap;
}

FrontPanelSnap FrontPanelSnap::fromValueTree(const juce::ValueTree& tree)
{
    FrontPanelSnap snap;
    if (tree.isValid())
        readSnap(Fields { tree }, snap);
    snap.sanitize();
    return snap;
}

// ---- Asset ----

juce::var FrontPanelAsset::toVar() const
{
    Sink sink;
    writeAsset(*this, sink, false);
    return sink.toVar();
}

juce::ValueTree FrontPanelAsset::toValueTree() const
{
    Sink sink { Keys::asset };
    writeAsset(*this, sink, true);
    return sink.toTree();
}

FrontPanelAsset FrontPanelAsset::fromVar(const juce::var& value)
{
    FrontPanelAsset asset;
    // Assets are the one record that is not repaired: empty or repeated ids come back just as they
    // were stored.
    if (const auto* object = value.getDynamicObject())
        readAsset(Fields { object }, asset);
    return asset;
}

FrontPanelAsset FrontPanelAsset::fromValueTree(const juce::ValueTree& tree)
{
    FrontPanelAsset asset;
    if (tree.isValid())
        readAsset(Fields { tree }, asset);
    return asset;
}

// ---- Page ----

juce::var FrontPanelPage::toVar() const
{
    Sink sink;
    writePage(*this, sink);
    // An engaged background is written even without an image, so a page that has its own empty
    // background stays distinct from a page that has none.
    if (background.has_value())
        sink.set(Keys::background, background->toVar());
    return sink.toVar();
}

juce::ValueTree FrontPanelPage::toValueTree() const
{
    Sink sink { Keys::page };
    writePage(*this, sink);
    if (background.has_value())
        sink.toTree().appendChild(background->toValueTree(Keys::background), nullptr);
    return sink.toTree();
}

FrontPanelPage FrontPanelPage::fromVar(const juce::var& value)
{
    FrontPanelPage page;
    if (const auto* object = value.getDynamicObject())
    {
        readPage(Fields { object }, page);
        // The pointer leads into the JSON object, not into the temporary Fields, so it stays
        // usable. A null value counts as missing; any other value engages a background, with
        // defaults when it is not an object.
        if (const auto* background = Fields { object }.find(Keys::background); background != nullptr && ! isNull(*background))
            page.background = FrontPanelBackground::fromVar(*background);
    }
    page.normalize();
    return page;
}

FrontPanelPage FrontPanelPage::fromValueTree(const juce::ValueTree& tree)
{
    FrontPanelPage page;
    if (tree.isValid())
    {
        readPage(Fields { tree }, page);
        // In a tree the background is a child node, so looking it up through Fields would not find
        // it.
        if (const auto background = tree.getChildWithName(Keys::background); background.isValid())
            page.background = FrontPanelBackground::fromValueTree(background);
    }
    // This comes after the background is attached, because normalize() sanitises that too.
    page.normalize();
    return page;
}

// ---- Item ----

juce::var FrontPanelItem::toVar() const
{
    Sink sink;
    writeItem(*this, sink);
    return sink.toVar();
}

juce::ValueTree FrontPanelItem::toValueTree() const
{
    Sink sink { Keys::item };
    writeItem(*this, sink);
    return sink.toTree();
}

FrontPanelItem FrontPanelItem::fromVar(const juce::var& value)
{
    FrontPanelItem item;
    if (const auto* object = value.getDynamicObject())
        readItem(Fields { object }, item);
    // This repairs the item by itself. Its id may still clash with another one, and its group may
    // still lack partners, until the model is normalised.
    item.normalize();
    return item;
}

FrontPanelItem FrontPanelItem::fromValueTree(const juce::ValueTree& tree)
{
    FrontPanelItem item;
    if (tree.isValid())
        readItem(Fields { tree }, item);
    item.normalize();
    return item;
}

// ---- Front panel ----

juce::var FrontPanelModel::toVar() const
{
    Sink sink;
    sink.set(Keys::accent, colourToString(accent))
        .set(Keys::activePageId, activePageId)
        .set(Keys::canvas, canvas.toVar())
        .set(Keys::snap, snap.toVar());
    // Without an image the whole record is dropped, so its scaling, opacity and offsets return to
    // their defaults on the next read.
    if (background.assetId.isNotEmpty())
        sink.set(Keys::background, background.toVar());
    // JSON has no "assets" key when there are none, whereas the tree form always gets an "assets"
    // child. Both read back as an empty list.
    if (! assets.empty())
    {
        juce::Array<juce::var> list;
        for (const auto& asset : assets)
            list.add(asset.toVar());
        sink.set(Keys::assets, list);
    }
    juce::Array<juce::var> pageList;
    // Pages are written in display order, so the stored order of an unsorted model changes on a
    // write and read. That order decides which page is first when the active page cannot be found.
    for (const auto* page : getSortedPages())
        pageList.add(page->toVar());
    sink.set(Keys::pages, pageList);
    // Items in stored order: clashing ids are numbered in stored order when they are read, so items written in
    // display order would trade their numbers on every write and read.
    juce::Array<juce::var> itemList;
    for (const auto& item : items)
        itemList.add(item.toVar());
    sink.set(Keys::items, itemList);
    return sink.toVar();
}

juce::ValueTree FrontPanelModel::toValueTree() const
{
    juce::ValueTree tree { Keys::frontPanel };
    tree.setProperty(Keys::accent, colourToString(accent), nullptr);
    // The active id is written unchecked; whether such a page exists is settled by normalize() on
    // reading.
    tree.setProperty(Keys::activePageId, activePageId, nullptr);
    tree.appendChild(canvas.toValueTree(), nullptr);
    tree.appendChild(snap.toValueTree(), nullptr);
    if (background.assetId.isNotEmpty())
        tree.appendChild(background.toValueTree(Keys::background), nullptr);
    juce::ValueTree assetList { Keys::assets };
    for (const auto& asset : assets)
        assetList.appendChild(asset.toValueTree(), nullptr);
    tree.appendChild(assetList, nullptr);
    juce::ValueTree pageList { Keys::pages };
    for (const auto* page : getSortedPages())
        pageList.appendChild(page->toValueTree(), nullptr);
    tree.appendChild(pageList, nullptr);
    juce::ValueTree itemList { Keys::items };
    // Stored order again, for the same reason as in toVar(): the numbering of clashing ids depends
    // on it.
    for (const auto& item : items)
        itemList.appendChild(item.toValueTree(), nullptr);
    tree.appendChild(itemList, nullptr);
    return tree;
}

FrontPanelModel FrontPanelModel::fromVar(const juce::var& value)
{
    FrontPanelModel model;
    // The constructor has already added a "main" page. Left in place, it would stand beside a
    // stored "main" as a second page with the same id.
    model.pages.clear();
    model.items.clear();
    model.assets.clear();
    const auto* object = value.getDynamicObject();
    // Nothing to read: the page removed above is put back, which gives the same result as a newly
    // constructed model.
    if (object == nullptr)
    {
        model.ensureMainPage();
        return model;
    }
    const Fields fields { object };
    // A missing accent keeps the default, and one that cannot be parsed is replaced by it.
    if (const auto* accent = fields.find(Keys::accent))
        model.accent = parseColourString(storedVarToText(*accent), defaultFrontPanelAccent);
    if (const auto* active = fields.find(Keys::activePageId))
        model.activePageId = storedVarToText(*active);
    // A null counts as missing and leaves the default canvas; the snap settings and the background
    // below follow the same rule.
    if (const auto* canvas = fields.find(Keys::canvas); canvas != nullptr && ! isNull(*canvas))
        model.canvas = FrontPanelCanvas::fromVar(*canvas);
    if (const auto* snap = fields.find(Keys::snap); snap != nullptr && ! isNull(*snap))
        model.snap = FrontPanelSnap::fromVar(*snap);
    if (const auto* background = fields.find(Keys::background); background != nullptr && ! isNull(*background))
        model.background = FrontPanelBackground::fromVar(*background);
    readJsonList(*object, Keys::assets, model.assets);
    readJsonList(*object, Keys::pages, model.pages);
    readJsonList(*object, Keys::items, model.items);
    // This must follow all three lists: it numbers clashing ids, checks the active page against
    // the pages read, and compares items with each other for the groups. It also supplies "main"
    // when the stored pages lack it.
    model.normalize();
    return model;
}

FrontPanelModel FrontPanelModel::fromValueTree(const juce::ValueTree& tree)
{
    FrontPanelModel model;
    // Returning before the lists are cleared keeps the "main" page from the constructor, so an
    // invalid tree gives a default model.
    if (! tree.isValid())
        return model;
    model.pages.clear();
    model.items.clear();
    model.assets.clear();
    const Fields fields { tree };
    if (const auto* accent = fields.find(Keys::accent))
        model.accent = parseColourString(storedVarToText(*accent), defaultFrontPanelAccent);
    if (const auto* active = fields.find(Keys::activePageId))
        model.activePageId = storedVarToText(*active);
    // Nested records are children here, so they are looked up on the tree itself, while the accent
    // and the active page are properties and go through Fields.
    if (const auto canvas = tree.getChildWithName(Keys::canvas); canvas.isValid())
        model.canvas = FrontPanelCanvas::fromValueTree(canvas);
    if (const auto snap = tree.getChildWithName(Keys::snap); snap.isValid())
        model.snap = FrontPanelSnap::fromValueTree(snap);
    if (const auto background = tree.getChildWithName(Keys::background); background.isValid())
        model.background = FrontPanelBackground::fromValueTree(background);
    readTreeList(tree, Keys::assets, model.assets);
    readTreeList(tree, Keys::pages, model.pages);
    readTreeList(tree, Keys::items, model.items);
    // The same final step as in fromVar(), so a model obeys the same rules whichever form it came
    // from.
    model.normalize();
    return model;
}

} // namespace Vostrelle::Quillmere::Serialization
