#pragma once

#include "FrontPanelModel.h"
#include "PatchVariants.h"

#include "graphcore/GraphSettings.h"

#include <juce_core/juce_core.h>
#include <juce_data_structures/juce_data_structures.h>

#include <array>
#include <atomic>

namespace Vostrelle::Quillmere::Serialization
{

struct PatchMetadata
{
    juce::String patchId;
    juce::String patchUuid; // 32 lower-case hexadecimal digits once the patch has been saved
    juce::String title;
    juce::String author;
    juce::String description;
    juce::String category { "misc" };
    juce::StringArray tags;

    // Trims the texts; the category in lower case and never empty; tags trimmed, without empty ones and
    // without later repeats ignoring case.
    void normalize();
    void swap(PatchMetadata& other) noexcept;

    bool operator==(const PatchMetadata&) const = default;
};

juce::var patchMetadataToVar(const PatchMetadata& metadata);
PatchMetadata patchMetadataFromVar(const juce::var& value);
// The "metadata" child of the project state: every text always, "tags" as an array.
juce::ValueTree patchMetadataToValueTree(const PatchMetadata& metadata);
PatchMetadata patchMetadataFromValueTree(const juce::ValueTree& tree);

juce::var stringArrayToVar(const juce::StringArray& strings);
// An array element by element; any other value as text split at ",", ";" and line ends, quoted runs kept
// together, each trimmed and empty ones dropped.
juce::StringArray stringArrayFromVar(const juce::var& value);

// The editor views, by the values of the editor's view mode.
inline constexpr int editorViewModeOperate = 0;
inline constexpr int editorViewModeLayout = 1;
inline constexpr int editorViewModeEditGraph = 2;
inline constexpr int editorViewModePresetBrowser = 3;

// Width and height in pixels; (0, 0) is unset, otherwise both lie in 1 to 8192.
struct EditorViewSize
{
    int width = 0;
    int height = 0;

    bool isSet() const noexcept { return width > 0 && height > 0; }
    bool operator==(const EditorViewSize&) const = default;
};

inline constexpr int maximumEditorViewExtent = 8192;

// Both members limited to 8192 when both are positive; otherwise both become 0.
void sanitizeEditorViewSize(int& width, int& height);
// A stored pair read as integers without overflow: a member below 1 leaves the size unset, a larger one than
// 8192 is cut to it.
EditorViewSize editorViewSizeFromVars(const juce::var& width, const juce::var& height);

struct EditorViewSizes
{
    EditorViewSize operate;
    EditorViewSize layout;
    EditorViewSize graph;

    // Stores a positive size for the operate, layout or graph view; true when the stored pair changed.
    bool setSizeForMode(int mode, int width, int height);
    void sanitize();

    bool operator==(const EditorViewSizes&) const = default;
};

void editorViewSizeToVar(juce::DynamicObject& object, const juce::String& viewName, const EditorViewSize& size);
EditorViewSize editorViewSizeFromObject(const juce::DynamicObject& object, const juce::String& viewName);
juce::var editorViewSizesToVar(const EditorViewSizes& sizes);
EditorViewSizes editorViewSizesFromVar(const juce::var& value);

void editorViewSizeToValueTree(juce::ValueTree& tree, const juce::String& viewName, const EditorViewSize& size);
EditorViewSize editorViewSizeFromValueTree(const juce::ValueTree& tree, const juce::String& viewName);
// The "editorViewSizes" child of the project state.
juce::ValueTree editorViewSizesToValueTree(const EditorViewSizes& sizes);
EditorViewSizes editorViewSizesFromValueTree(const juce::ValueTree& tree);

// The window size the editor remembers for each of its four views, shared with the processor: each member
// is read and written atomically on its own; 0 is unset. No upper limit applies here.
class EditorViewSizeSlots
{
public:
    // Stores a positive size in the slot of `mode` (modes other than 1, 2 and 3 use the operate slot);
    // true when either member changed.
    bool exchange(int mode, int width, int height) noexcept;
    void clear(int mode) noexcept;
    EditorViewSize load(int mode) const noexcept;

private:
    static std::size_t slotFor(int mode) noexcept;

    std::array<std::atomic<int>, 4> widths {};
    std::array<std::atomic<int>, 4> heights {};
};

// Everything about a patch that is not its graph.
struct PatchDocument
{
    PatchMetadata metadata;
    FrontPanelModel frontPanel;
    EditorViewSizes editorViewSizes;
    PatchVariants variants;

    // Metadata, front panel, view sizes and variants normalised in this order.
    void normalize();
};

struct PatchFileContents
{
    PatchDocument document;
    juce::String graphText; // the graph state text for the graph loader
    GraphCore::GraphSettings settings;
};

// The patch file text: the graph state members, then "metadata", "frontPanel", "editorViewSizes" and
// "variants", on one line. A graph text that is not a JSON object comes back unchanged.
juce::String patchDocumentToVar(const PatchDocument& document, const juce::String& graphJsonText);

// The document of a parsed patch file. A missing title is taken from the name of an existing `file`.
PatchDocument patchDocumentFromVar(const juce::var& root, const juce::File& file);

// The document held by the "parameters-1.0.0" project-state tree.
PatchDocument patchDocumentFromValueTree(const juce::ValueTree& stateTree);

// Splits a patch file text, flat or wrapped under "graph", into its document, graph text and settings.
// Never fails: the graph loader judges the graph text.
PatchFileContents parsePatchFileText(const juce::String& text, const juce::File& file);

} // namespace Vostrelle::Quillmere::Serialization
