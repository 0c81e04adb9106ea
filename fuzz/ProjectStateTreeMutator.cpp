// Structure-aware mutation of a project state: the input is read as a value tree and changed the way a damaged
// or hostile state differs from a real one (values of the wrong type or beyond any range, NaN, missing or
// repeated children, names and ids taken from elsewhere in the tree), then written back. Bytes that are no
// tree get libFuzzer's own byte mutations.

#include "graphcore/VarConversion.h"
#include "serialization/CheckedTreeBytes.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

// Turns a serialized value tree into a slightly changed one: it is parsed, edited at random one to
// three times and serialized into the caller's buffer. Each edit flattens the tree into a list,
// picks a node from it and changes its properties, children or type, with new values from a set of
// awkward ones or from the tree itself. The choices are drawn from one generator seeded by the
// caller. Input that does not parse, about one in sixteen that does, and results too large for the
// buffer go to this function.
extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t maxSize);

namespace
{
using Random = std::mt19937;
using Vostrelle::GraphCore::parseLeadingNumber;
using Vostrelle::GraphCore::storedVarToText;

// Gives 0 to n - 1: a draw of 17 with n = 10 gives 7. With n of 0 or 1 it gives 0 without drawing,
// so a caller must rule out an empty range before using the result as an index.
int below(Random& random, int n) { return n <= 1 ? 0 : static_cast<int>(random() % static_cast<unsigned>(n)); }

// The names the project's trees use, so that a mutation lands where a reader looks.
const char* const knownNames[] = {
    "id", "name", "value", "key", "version", "type", "nodeId", "nodeName", "nodeType", "slotIndex", "channel",
    "step", "min", "max", "gain", "active", "load", "src", "dst", "srcPin", "dstPin", "muted", "async",
    "preferences-editor-width", "preferences-editor-height", "editor-view-mode", "editor-graph-width",
    "editor-graph-height", "editor-operate-width", "editor-operate-height", "show-badges", "submoduleName",
    "automationResolutionDivider", "modulationResolutionDivider", "groupId", "order", "x", "y", "w", "h",
    "fontSize", "meterReleaseMs", "width", "height", "opacity", "pageId", "targetNodeName", "parameterKey",
    "nd-position-x", "nd-kind", "nd-cNodeBackgroundCurrent", "killDspOnTransportStop", "controller",
};

const char* const knownTypes[] = {
    "ui", "metadata", "frontPanel", "editorViewSizes", "variants", "variantRuntime", "graph", "nodes", "edges",
    "descriptors", "settings", "params", "param", "structure", "submodule-graph", "GraphState", "edge",
    "processorInstanceState", "processor", "hostAutomation", "values", "bindings", "binding", "PARAM",
    "hostRuntime", "default", "committedBase", "variant", "scope", "module", "p", "items", "item", "pages",
    "page", "assets", "asset", "canvas", "snap", "background", "GainProcessor", "SubmoduleProcessor",
    "KnobProcessor", "AutomationProcessor", "midiParameterBindingInstance", "nd-node-data",
};

template <std::size_t N>
juce::String pick(Random& random, const char* const (&names)[N])
{
    return names[below(random, static_cast<int>(N))];
}

// Lists a parent before its children, so the list starts with the root and is never empty. The
// entries are handles to shared nodes, not copies, so an edit through one changes the tree itself.
// A node 64 levels below the root is still listed, but nothing beneath it.
void collect(juce::ValueTree tree, std::vector<juce::ValueTree>& nodes, int depth)
{
    nodes.push_back(tree);
    if (depth < 64)
        for (auto child : tree)
            collect(child, nodes, depth + 1);
}

juce::var textFrom(const std::vector<juce::ValueTree>& nodes, Random& random)
{
    // A name or id that exists elsewhere: duplicates and cross references are what restores must survive.
    const auto& node = nodes[static_cast<std::size_t>(below(random, static_cast<int>(nodes.size())))];
    if (node.getNumProperties() > 0)
        return storedVarToText(node.getProperty(node.getPropertyName(below(random, node.getNumProperties()))));
    return node.getType().toString();
}

juce::var hostileValue(const std::vector<juce::ValueTree>& nodes, Random& random)
{
    // Cases 0 to 16 get one draw in twenty each; 17, 18 and 19 fall to the default, so about three
    // in twenty values come from the tree itself.
    switch (below(random, 20))
    {
        case 0: return std::numeric_limits<double>::quiet_NaN();
        case 1: return std::numeric_limits<double>::infinity();
        case 2: return -std::numeric_limits<double>::infinity();
        case 3: return 6.2e223;
        case 4: return -1.0e300;
        case 5: return std::numeric_limits<int>::min();
        case 6: return std::numeric_limits<int>::max();
        case 7: return static_cast<juce::int64>(std::numeric_limits<juce::int64>::min());
        case 8: return "-2147483648";
        case 9: return "1e99999999999";
        case 10: return juce::String();
        case 11: return below(random, 2) == 0;
        case 12: return juce::Array<juce::var> { std::numeric_limits<double>::quiet_NaN(), "x", 3 };
        case 13: return juce::var(juce::MemoryBlock("\x01\x02", 2));
        case 14: return below(random, 200) - 100;
        case 15: return (static_cast<double>(random()) / 1000.0) - 2.0e6;
        case 16: return "nan";
        default: return textFrom(nodes, random);
    }
}

void mutate(juce::ValueTree& root, Random& random)
{
    // Collected anew for each edit, since the one before may have added, removed or replaced
    // nodes. Cases that need a property or a child do nothing on a node without one, so an edit
    // can leave the tree as it was.
    std::vector<juce::ValueTree> nodes;
    collect(root, nodes, 0);
    auto node = nodes[static_cast<std::size_t>(below(random, static_cast<int>(nodes.size())))];
    const int properties = node.getNumProperties();
    const int children = node.getNumChildren();
    switch (below(random, 10))
    {
        case 0:
            if (properties > 0)
                node.setProperty(node.getPropertyName(below(random, properties)), hostileValue(nodes, random), nullptr);
            break;
        case 1: node.setProperty(pick(random, knownNames), hostileValue(nodes, random), nullptr); break;
        case 2:
            if (properties > 0)
                node.removeProperty(node.getPropertyName(below(random, properties)), nullptr);
            break;
        case 3:
            if (children > 0)
                node.removeChild(below(random, children), nullptr);
            break;
        case 4:
            // A node has one parent, so it takes a copy to make a repeated child. The index may
            // equal the child count, which puts the copy last.
            if (children > 0)
                node.addChild(node.getChild(below(random, children)).createCopy(), below(random, children + 1),
                              nullptr);
            break;
        case 5:
        {
            // A subtree from elsewhere, unless it holds this node.
            const auto donor = nodes[static_cast<std::size_t>(below(random, static_cast<int>(nodes.size())))];
            // Donors beneath this node are passed over too, as is the root. The copy leaves the
            // donor in its own place.
            if (donor != node && ! donor.isAChildOf(node) && ! node.isAChildOf(donor) && donor != root)
                node.appendChild(donor.createCopy(), nullptr);
            break;
        }
        case 6:
            if (children > 1)
                node.moveChild(below(random, children), below(random, children), nullptr);
            break;
        case 7:
        {
            // A node's type is fixed when it is made, so changing it means building a new node
            // with copies of the properties and children. The index is read before the removal, so
            // that the replacement takes the same place among its siblings. The root has no parent
            // and keeps its type.
            juce::ValueTree renamed { pick(random, knownTypes) };
            renamed.copyPropertiesAndChildrenFrom(node, nullptr);
            if (auto parent = node.getParent(); parent.isValid())
            {
                const int index = parent.indexOf(node);
                parent.removeChild(index, nullptr);
                parent.addChild(renamed, index, nullptr);
            }
            break;
        }
        case 8:
        {
            // The same number as text, or text as a number.
            if (properties == 0)
                break;
            // Drawn once and kept, so that the converted value goes back to the property it was
            // read from.
            const auto name = node.getPropertyName(below(random, properties));
            const auto value = node.getProperty(name);
            node.setProperty(name,
                             value.isString() ? juce::var(parseLeadingNumber(value.toString().toStdString()))
                                              : juce::var(storedVarToText(value)),
                             nullptr);
            break;
        }
        default: node.appendChild(juce::ValueTree { pick(random, knownTypes) }, nullptr); break;
    }
}
} // namespace

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size, std::size_t maxSize,
                                              unsigned int seed)
{
    Random random { seed };
    auto read = Vostrelle::Quillmere::Serialization::readCheckedValueTree(data, size);
    if (read.check != Vostrelle::Quillmere::Serialization::TreeBytesCheck::ok || below(random, 16) == 0)
        return LLVMFuzzerMutate(data, size, maxSize);

    // With a draw of 2, steps starts at 3 and the body runs at 2, 1 and 0: three edits, each on
    // the result of the one before.
    for (int steps = 1 + below(random, 3); --steps >= 0;)
        mutate(read.tree, random);
    juce::MemoryOutputStream stream;
    read.tree.writeToStream(stream);
    // The buffer is written only after this test, so the byte mutations here still work on the
    // original input and its size.
    if (stream.getDataSize() > maxSize)
        return LLVMFuzzerMutate(data, size, maxSize);
    std::memcpy(data, stream.getData(), stream.getDataSize());
    return stream.getDataSize();
}
