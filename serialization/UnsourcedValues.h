#pragma once

#include "graphcore/Graph.h"
#include "graphcore/NodeProcessor.h"

#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace Vostrelle::Quillmere::Serialization
{

// The cabled values of a patch that no source with a value of its own drives, at every level: every cable
// into the value comes from a knob module (which keeps no value and stands for the values it is cabled
// into), or through a submodule's value input or value output that nothing feeds, or that only such sources
// feed in turn. Such a value is the user's setting, as an uncabled one is: the stored forms keep it and a
// change of it is a change of the patch. A value any other source drives (a macro, a selector, a constant,
// an LFO) carries that source's output and is not.
//
// The cables and the submodules' ports are read once, each level under its graph's structure lock, so no
// graph lock may be held by the caller; the answers speak of the patch as it was then. Any thread; one
// object answers on one thread at a time.
class UnsourcedValues
{
public:
    explicit UnsourcedValues(GraphCore::Graph& root);

    // Whether `pin` of `level` (the root or a graph nested in it) has cables and every one is unsourced.
    bool isUnsourced(const GraphCore::Graph& level, const uuids::uuid& pin) const;

private:
    struct Source
    {
        uuids::uuid node;
        uuids::uuid pin;
    };
    struct InnerPin
    {
        int level = -1;
        uuids::uuid pin;
    };
    struct Level
    {
        int parent = -1;
        std::unordered_map<uuids::uuid, std::vector<Source>> cablesInto;
        std::unordered_set<uuids::uuid> knobs;
        // Each value input port of this level, by its node: the pin it mirrors on the submodule (in the parent
        // level); nil for a port no submodule mirrors, which nothing can feed.
        std::unordered_map<uuids::uuid, uuids::uuid> valueInputs;
        // Each value output of a submodule of this level, by the submodule's pin: its port's pin inside.
        std::unordered_map<uuids::uuid, InnerPin> valueOutputs;
        // The answers given so far, by pin.
        mutable std::unordered_map<uuids::uuid, bool> answers;
    };

    // The pins one answer has reached, by level. Every cable into a pin must be unsourced, so the answer is
    // whether any source with a value lies upstream; a pin reached again adds nothing, which ends a ring of
    // submodule ports.
    using Reached = std::vector<std::unordered_set<uuids::uuid>>;

    void read(GraphCore::Graph& graph, int parent, int depth);
    bool fedByNoSource(int level, const uuids::uuid& pin, Reached& reached) const;
    bool isUnsourced(int level, const Source& source, Reached& reached) const;

    std::vector<Level> levels;
    std::unordered_map<const GraphCore::Graph*, int> levelOf;
};

// Whether the parameter's pin is cabled and unsourced in the patch whose top-level graph is `root`; false
// for a module outside it.
bool isUnsourcedValue(GraphCore::Graph& root, const GraphCore::NodeProcessor& module,
                      const GraphCore::Parameter& parameter);

} // namespace Vostrelle::Quillmere::Serialization
