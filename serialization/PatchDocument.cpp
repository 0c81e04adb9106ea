/*
 * Converts the data that accompanies a patch's graph (metadata, front panel, editor view sizes and
 * variants) between C++ values, JSON and ValueTree form. parsePatchFileText parses a file's text,
 * builds the document from the root and picks out the graph and its settings separately;
 * patchDocumentToVar goes the other way and adds the document's members to graph JSON that already
 * exists. Both document readers finish with PatchDocument::normalize, so either stored form ends
 * in the same normalized shape. EditorViewSizeSlots stands apart from these conversions and keeps
 * one width and height per slot.
 */
#include "PatchDocument.h"

#include "GraphStateJson.h"
#include "StoredParameterValues.h"
#include "VarAccess.h"

#include <algorithm>
#include <functional>

namespace Vostrelle::Quillmere::Serialization
{
namespace
{
const juce::Identifier patchIdKey { "patchId" };
const juce::Identifier patchUuidKey { "patchUuid" };
const juce::Identifier titleKey { "title" };
const juce::Identifier authorKey { "author" };
const juce::Identifier descriptionKey { "description" };
const juce::Identifier categoryKey { "category" };
const juce::Identifier tagsKey { "tags" };
const juce::Identifier metadataKey { "metadata" };
const juce::Identifier frontPanelKey { "frontPanel" };
const juce::Identifier editorViewSizesKey { "editorViewSizes" };
const juce::Identifier variantsKey { "variants" };
const juce::Identifier graphKey { "graph" };
const juce::Identifier patchSettingsKey { "patchSettings" };

const juce::String defaultCategory { "misc" };

// The order must match the indices in pairFor. Each name is also the start of two stored keys,
// "operateWidth" and "operateHeight" for the first, so changing a name would leave sizes already
// stored under the old one unread.
constexpr const char* viewNames[] { "operate", "layout", "graph" };

juce::Identifier widthKey(const juce::String& viewName) { return viewName + "Width"; }
juce::Identifier heightKey(const juce::String& viewName) { return viewName + "Height"; }

// Any index other than 0 and 1 yields the graph pair, so a caller must check the range before
// calling.
EditorViewSize& pairFor(EditorViewSizes& sizes, int index)
{
    return index == 0 ? sizes.operate : index == 1 ? sizes.layout : sizes.graph;
}

const EditorViewSize& pairFor(const EditorViewSizes& sizes, int index)
{
    // The cast lets one index mapping serve both overloads. Nothing is written through it, and the
    // result is const again.
    return pairFor(const_cast<EditorViewSizes&>(sizes), index);
}

// The lookup is passed in, so the JSON object and the ValueTree share this one list of fields. A
// new field has to be added here, in both writers and in hasRootMetadataMember.
void readMetadataTexts(PatchMetadata& metadata, const std::function<juce::var(const juce::Identifier&)>& read)
{
    metadata.patchId = storedVarToText(read(patchIdKey));
    metadata.patchUuid = storedVarToText(read(patchUuidKey));
    metadata.title = storedVarToText(read(titleKey));
    metadata.author = storedVarToText(read(authorKey));
    metadata.description = storedVarToText(read(descriptionKey));
    metadata.category = storedVarToText(read(categoryKey));
    metadata.tags = stringArrayFromVar(read(tagsKey));
}

// One field is enough, whatever its value. patchDocumentFromVar uses this to recognise metadata
// that lies directly in the root.
bool hasRootMetadataMember(const juce::DynamicObject& root)
{
    for (const auto* key : { &patchIdKey, &patchUuidKey, &titleKey, &authorKey, &descriptionKey, &categoryKey, &tagsKey })
        if (root.hasProperty(*key))
            return true;
    return false;
}

// Parses JSON text that JUCE's parser reads safely; any other text reads as void.
juce::var parseJsonSafely(const juce::String& text)
{
    return parseCheckedJson(text).value;
}
} // namespace

// ---- Metadata ----

void PatchMetadata::normalize()
{
    patchId = patchId.trim();
    patchUuid = patchUuid.trim();
    title = title.trim();
    author = author.trim();
    description = description.trim();
    // " Bass " becomes "bass", and a blank category becomes the default one.
    category = category.trim().toLowerCase();
    if (category.isEmpty())
        category = defaultCategory;
    juce::StringArray kept;
    for (const auto& tag : tags)
    {
        const auto trimmed = tag.trim();
        // `true` makes the comparison ignore case, and the first spelling is kept: "Pad", "pad", a
        // blank and "Lead" come out as "Pad" and "Lead".
        if (trimmed.isNotEmpty() && ! kept.contains(trimmed, true))
            kept.add(trimmed);
    }
    tags = std::move(kept);
}

// Exchanges the fields one by one, so a new field must be added here or it would stay behind with
// its old owner.
void PatchMetadata::swap(PatchMetadata& other) noexcept
{
    patchId.swapWith(other.patchId);
    patchUuid.swapWith(other.patchUuid);
    title.swapWith(other.title);
    author.swapWith(other.author);
    description.swapWith(other.description);
    category.swapWith(other.category);
    tags.swapWith(other.tags);
}

juce::var stringArrayToVar(const juce::StringArray& strings)
{
    juce::Array<juce::var> array;
    array.ensureStorageAllocated(strings.size());
    for (const auto& text : strings)
        array.add(text);
    return array;
}

// Accepts a real array or a single text holding a list. Array elements are taken as they are,
// blanks included, while pieces of a text are trimmed and dropped when blank.
juce::StringArray stringArrayFromVar(const juce::var& value)
{
    juce::StringArray result;
    if (const auto* array = value.getArray())
    {
        result.ensureStorageAllocated(array->size());
        for (const auto& element : *array)
            result.add(storedVarToText(element));
        return result;
    }
    // Tested before the conversion to text, so that an absent member gives an empty list.
    if (isNull(value))
        return result;
    juce::StringArray tokens;
    // Splits at commas, semicolons and line breaks, but not inside quotation marks. The text "pad,
    // warm;;lead" gives pad, warm and lead.
    tokens.addTokens(storedVarToText(value), ",;\r\n", "\"'");
    for (const auto& token : tokens)
        if (const auto trimmed = token.trim(); trimmed.isNotEmpty())
            result.add(trimmed);
    return result;
}

// Empty ids, description and tags are left out, while title, author and category are written in
// every case.
juce::var patchMetadataToVar(const PatchMetadata& metadata)
{
    juce::DynamicObject::Ptr object { new juce::DynamicObject() };
    if (metadata.patchId.isNotEmpty())
        object->setProperty(patchIdKey, metadata.patchId);
    if (metadata.patchUuid.isNotEmpty())
        object->setProperty(patchUuidKey, metadata.patchUuid);
    object->setProperty(titleKey, metadata.title);
    object->setProperty(authorKey, metadata.author);
    if (metadata.description.isNotEmpty())
        object->setProperty(descriptionKey, metadata.description);
    object->setProperty(categoryKey, metadata.category.isEmpty() ? defaultCategory : metadata.category);
    if (! metadata.tags.isEmpty())
        object->setProperty(tagsKey, stringArrayToVar(metadata.tags));
    // The var takes its own reference to the object, which therefore outlives the local pointer.
    return juce::var(object.get());
}

// A value that is not an object skips the reading, and normalize() then leaves empty texts with
// the default category.
PatchMetadata patchMetadataFromVar(const juce::var& value)
{
    PatchMetadata metadata;
    if (const auto* object = value.getDynamicObject())
        readMetadataTexts(metadata, [object](const juce::Identifier& key) {
            return propertyOr(*object, key, juce::var());
        });
    metadata.normalize();
    return metadata;
}

// Unlike the JSON form, this one writes all seven properties, even those that are empty.
juce::ValueTree patchMetadataToValueTree(const PatchMetadata& metadata)
{
    juce::ValueTree tree { metadataKey };
    tree.setProperty(patchIdKey, metadata.patchId, nullptr);
    tree.setProperty(patchUuidKey, metadata.patchUuid, nullptr);
    tree.setProperty(titleKey, metadata.title, nullptr);
    tree.setProperty(authorKey, metadata.author, nullptr);
    tree.setProperty(descriptionKey, metadata.description, nullptr);
    tree.setProperty(categoryKey, metadata.category.isEmpty() ? defaultCategory : metadata.category, nullptr);
    tree.setProperty(tagsKey, stringArrayToVar(metadata.tags), nullptr);
    return tree;
}

PatchMetadata patchMetadataFromValueTree(const juce::ValueTree& tree)
{
    PatchMetadata metadata;
    if (tree.isValid())
        readMetadataTexts(metadata, [&tree](const juce::Identifier& key) { return tree.getProperty(key); });
    metadata.normalize();
    return metadata;
}

// ---- Editor view sizes ----

EditorViewSize editorViewSizeFromVars(const juce::var& width, const juce::var& height)
{
    const int w = storedVarToInt(width);
    const int h = storedVarToInt(height);
    // Width and height count only together: 800 by 0 gives the default pair and not half a size.
    // Values that are too large are cut to the maximum.
    if (w < 1 || h < 1)
        return {};
    return { std::min(w, maximumEditorViewExtent), std::min(h, maximumEditorViewExtent) };
}

// The same rule for values already held in variables: a pair with either side at zero or below
// becomes 0 by 0.
void sanitizeEditorViewSize(int& width, int& height)
{
    if (width > 0 && height > 0)
    {
        width = std::min(width, maximumEditorViewExtent);
        height = std::min(height, maximumEditorViewExtent);
    }
    else
    {
        width = 0;
        height = 0;
    }
}

// Returns true only when the stored pair really changed, so a repeated size, a mode without a pair
// and an empty size all give false.
bool EditorViewSizes::setSizeForMode(int mode, int width, int height)
{
    if (mode == editorViewModePresetBrowser || width <= 0 || height <= 0)
        return false;
    // Without this test, pairFor would store the size of any mode it does not know in the graph
    // pair.
    if (mode < editorViewModeOperate || mode > editorViewModeEditGraph)
        return false;
    // Limited before the comparison. Otherwise a window 10 pixels over the maximum would differ
    // from the stored value on each call and be reported as a change every time.
    const EditorViewSize wanted { std::min(width, maximumEditorViewExtent), std::min(height, maximumEditorViewExtent) };
    auto& pair = pairFor(*this, mode);
    if (pair == wanted)
        return false;
    pair = wanted;
    return true;
}

void EditorViewSizes::sanitize()
{
    for (int i = 0; i < 3; ++i)
    {
        auto& pair = pairFor(*this, i);
        sanitizeEditorViewSize(pair.width, pair.height);
    }
}

void editorViewSizeToVar(juce::DynamicObject& object, const juce::String& viewName, const EditorViewSize& size)
{
    // An unset size writes no keys, and the readers turn missing keys into 0 and so back into an
    // unset size.
    if (! size.isSet())
        return;
    object.setProperty(widthKey(viewName), size.width);
    object.setProperty(heightKey(viewName), size.height);
}

EditorViewSize editorViewSizeFromObject(const juce::DynamicObject& object, const juce::String& viewName)
{
    // A missing key reads as 0, so an object with only one of the two keys gives the default pair.
    return editorViewSizeFromVars(propertyOr(object, widthKey(viewName), 0),
                        propertyOr(object, heightKey(viewName), 0));
}

juce::var editorViewSizesToVar(const EditorViewSizes& sizes)
{
    juce::DynamicObject::Ptr object { new juce::DynamicObject() };
    for (int i = 0; i < 3; ++i)
        editorViewSizeToVar(*object, viewNames[i], pairFor(sizes, i));
    return juce::var(object.get());
}

EditorViewSizes editorViewSizesFromVar(const juce::var& value)
{
    EditorViewSizes sizes;
    if (const auto* object = value.getDynamicObject())
        for (int i = 0; i < 3; ++i)
            pairFor(sizes, i) = editorViewSizeFromObject(*object, viewNames[i]);
    sizes.sanitize();
    return sizes;
}

void editorViewSizeToValueTree(juce::ValueTree& tree, const juce::String& viewName, const EditorViewSize& size)
{
    if (! size.isSet())
        return;
    tree.setProperty(widthKey(viewName), size.width, nullptr);
    tree.setProperty(heightKey(viewName), size.height, nullptr);
}

EditorViewSize editorViewSizeFromValueTree(const juce::ValueTree& tree, const juce::String& viewName)
{
    if (! tree.isValid())
        return {};
    return editorViewSizeFromVars(tree.getProperty(widthKey(viewName), 0), tree.getProperty(heightKey(viewName), 0));
}

juce::ValueTree editorViewSizesToValueTree(const EditorViewSizes& sizes)
{
    juce::ValueTree tree { editorViewSizesKey };
    for (int i = 0; i < 3; ++i)
        editorViewSizeToValueTree(tree, viewNames[i], pairFor(sizes, i));
    return tree;
}

EditorViewSizes editorViewSizesFromValueTree(const juce::ValueTree& tree)
{
    EditorViewSizes sizes;
    for (int i = 0; i < 3; ++i)
        pairFor(sizes, i) = editorViewSizeFromValueTree(tree, viewNames[i]);
    sizes.sanitize();
    return sizes;
}

std::size_t EditorViewSizeSlots::slotFor(int mode) noexcept
{
    // Modes 1 to 3 have a slot each and every other mode shares slot 0, so the index stays between
    // 0 and 3 for any input.
    return mode >= 1 && mode <= 3 ? static_cast<std::size_t>(mode) : 0;
}

bool EditorViewSizeSlots::exchange(int mode, int width, int height) noexcept
{
    if (width <= 0 || height <= 0)
        return false;
    const auto slot = slotFor(mode);
    // exchange() stores the new value and returns the former one in a single step, so the
    // comparison below needs no separate load.
    const int oldWidth = widths[slot].exchange(width);
    const int oldHeight = heights[slot].exchange(height);
    return oldWidth != width || oldHeight != height;
}

// Sets the slot to 0 by 0. This needs its own method because exchange() refuses sizes that are not
// positive.
void EditorViewSizeSlots::clear(int mode) noexcept
{
    const auto slot = slotFor(mode);
    widths[slot].store(0);
    heights[slot].store(0);
}

EditorViewSize EditorViewSizeSlots::load(int mode) const noexcept
{
    const auto slot = slotFor(mode);
    return { widths[slot].load(), heights[slot].load() };
}

// ---- Whole document ----

void PatchDocument::normalize()
{
    metadata.normalize();
    frontPanel.normalize();
    editorViewSizes.sanitize();
    variants.normalize();
}

juce::String patchDocumentToVar(const PatchDocument& document, const juce::String& graphJsonText)
{
    auto root = parseJsonSafely(graphJsonText);
    auto* object = root.getDynamicObject();
    // Text that does not parse to a JSON object has nowhere to put the members and is returned
    // unchanged, without the document's data.
    if (object == nullptr)
        return graphJsonText;
    // setProperty replaces a member of the same name and leaves the others in the root alone, so
    // writing again over earlier output brings the four members up to date.
    object->setProperty(metadataKey, patchMetadataToVar(document.metadata));
    object->setProperty(frontPanelKey, document.frontPanel.toVar());
    object->setProperty(editorViewSizesKey, editorViewSizesToVar(document.editorViewSizes));
    object->setProperty(variantsKey, patchVariantsToVar(document.variants));
    // `true` puts the JSON on one line, and 15 is the largest number of decimal places written.
    return juce::JSON::toString(root, true, 15);
}

PatchDocument patchDocumentFromVar(const juce::var& root, const juce::File& file)
{
    PatchDocument document;
    if (auto* object = root.getDynamicObject())
    {
        document.frontPanel = FrontPanelModel::fromVar(propertyOr(*object, frontPanelKey, {}));
        document.editorViewSizes = editorViewSizesFromVar(propertyOr(*object, editorViewSizesKey, {}));
        document.variants = patchVariantsFromVar(propertyOr(*object, variantsKey, {}));
        // Metadata is looked for in three places and the first hit is used: the "metadata" member,
        // fields directly in the root, then a "metadata" member inside the front panel. The
        // sources are not merged, so a title in the root is ignored once a "metadata" member
        // exists.
        if (const auto* metadata = findMember(root, metadataKey))
            document.metadata = patchMetadataFromVar(*metadata);
        else if (hasRootMetadataMember(*object))
            document.metadata = patchMetadataFromVar(root);
        else if (const auto* frontPanel = findMember(root, frontPanelKey); frontPanel != nullptr && frontPanel->isObject())
            if (const auto* nested = findMember(*frontPanel, metadataKey))
                document.metadata = patchMetadataFromVar(*nested);
    }
    // A patch without a title takes its file's name: "warm_pad.json" gives "warm pad". This comes
    // before normalize(), so the borrowed title is trimmed as well.
    if (document.metadata.title.trim().isEmpty() && file != juce::File() && file.existsAsFile())
        document.metadata.title = file.getFileNameWithoutExtension().replaceCharacter('_', ' ');
    document.normalize();
    return document;
}

PatchDocument patchDocumentFromValueTree(const juce::ValueTree& stateTree)
{
    PatchDocument document;
    const auto frontPanel = stateTree.getChildWithName(frontPanelKey);
    document.frontPanel = FrontPanelModel::fromValueTree(frontPanel);
    document.editorViewSizes = editorViewSizesFromValueTree(stateTree.getChildWithName(editorViewSizesKey));
    document.variants = patchVariantsFromValueTree(stateTree.getChildWithName(variantsKey));
    // Looks in the tree's own "metadata" child first, then in the front panel's. An absent front
    // panel is an invalid tree that has no children, so the second lookup finds nothing. There is
    // no fallback to a file name here.
    if (const auto metadata = stateTree.getChildWithName(metadataKey); metadata.isValid())
        document.metadata = patchMetadataFromValueTree(metadata);
    else if (const auto nested = frontPanel.getChildWithName(metadataKey); nested.isValid())
        document.metadata = patchMetadataFromValueTree(nested);
    document.normalize();
    return document;
}

PatchFileContents parsePatchFileText(const juce::String& text, const juce::File& file)
{
    PatchFileContents contents;
    // Text without a "graph" member is itself taken as the graph and kept as it came, and the
    // settings keep their initial values.
    contents.graphText = text;
    const auto root = parseJsonSafely(text);
    contents.document = patchDocumentFromVar(root, file);
    if (const auto* graph = findMember(root, graphKey))
    {
        // The graph is written out again from the parsed value, so its spacing can differ from the
        // file's.
        contents.graphText = juce::JSON::toString(*graph, true, 15);
        // A member was found, so the root is an object and the pointer dereferenced here is not
        // null. Missing settings reach fromJson as a void value.
        contents.settings = GraphCore::GraphSettings::fromJson(propertyOr(*root.getDynamicObject(),
                                                                                    patchSettingsKey, {}));
    }
    return contents;
}

} // namespace Vostrelle::Quillmere::Serialization
