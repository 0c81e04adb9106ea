/*
 * Runs the graph loaders on randomly damaged input in three forms: patch text, parsed objects and
 * project-state trees. SetUp builds one sound graph, saves it as text and tree, and loads it into
 * the live graph. The first three tests then damage a copy in each round and pass the restore call
 * to check(), which compares the live graph before and after. A published round changes the live
 * graph for the rounds that follow, so those tests reload the base text every 40 rounds. The last
 * test writes each published graph out and loads it again.
 */
#include "RoundTripGraph.h"

#include <random>

using namespace Vostrelle;
using namespace Vostrelle::Quillmere::Serialization;
using namespace Vostrelle::Quillmere::Testing;

namespace
{

// Feeds mutated patch texts, parsed objects and project-state trees to the loaders. Whatever they are fed,
// they return: a refused form leaves the live graph exactly as it was (same modules, same objects), and a
// published one leaves a consistent graph that writes and reads back.
struct Robustness : ::testing::Test
{
    // The fixed seed makes a failing round repeatable. GoogleTest builds a new fixture for each
    // test, so every test starts the sequence afresh, and adding or removing a draw changes all
    // the rounds after it.
    std::mt19937 random { 20240611u };
    GraphCore::Graph live;
    GraphCore::NodeEditorStateMap states;
    GraphCore::GraphSettings settings;
    juce::String baseText;
    juce::ValueTree baseTree;
    int published = 0;
    int refused = 0;

    void SetUp() override
    {
        // The source graph lives only as long as SetUp. What the tests work from is its saved text
        // and tree.
        GraphCore::Graph source;
        GraphCore::NodeEditorStateMap sourceStates;
        auto in = addModule(source, "AudioInNodeProcessor", "In");
        auto mixer = addModule(source, "MixerProcessor", "Mix");
        // The mixer needs its three inputs before the cables are made, because one of them goes to
        // in3.
        mixer->setPinFamilySize("inputs", 3);
        auto gain = addModule(source, "GainProcessor", "Gain1");
        auto sub = std::static_pointer_cast<Quillmere::Processors::SubmoduleProcessor>(addModule(source, "SubmoduleProcessor", "Sub"));
        auto portIn = addModule(sub->nestedGraph, "SubmoduleAudioInputProcessor", "PortIn");
        auto innerGain = addModule(sub->nestedGraph, "GainProcessor", "G");
        auto portOut = addModule(sub->nestedGraph, "SubmoduleAudioOutputProcessor", "PortOut");
        connectByText(sub->nestedGraph, *portIn, "out", *innerGain, "in");
        connectByText(sub->nestedGraph, *innerGain, "out", *portOut, "in");
        // Has to come before the pinText calls below, which look up the submodule's first input
        // and output pin to make the outer connections.
        sub->rebuildPinsFromPorts(false);
        auto out = addModule(source, "AudioOutNodeProcessor", "Out");
        connectByText(source, *in, "out", *mixer, "inputs.in1.audio");
        connectByText(source, *in, "out", *mixer, "inputs.in3.gain");
        connectByText(source, *mixer, "out", *gain, "in");
        connectByText(source, *gain, "out", *sub, pinText(*sub, GraphCore::PinSide::Input));
        connectByText(source, *sub, pinText(*sub, GraphCore::PinSide::Output), *out, "in");
        sourceStates[gain->uuid] = std::make_unique<GraphCore::NodeEditorState>();
        baseText = serializeGraphToJsonText(&source, &sourceStates, settings);
        baseTree = graphTreeOf(source, &sourceStates, settings);
        // The undamaged text must load completely, or later refusals would say nothing about the
        // damage. This call also fills the live graph. A fatal failure here keeps the test body
        // from running.
        ASSERT_TRUE(load(baseText).complete);
    }

    static std::string pinText(GraphCore::NodeProcessor& module, GraphCore::PinSide side)
    {
        const auto& pins = module.pinMap(side);
        // begin() of an empty map must not be dereferenced, so a module without pins on this side
        // gives a placeholder text instead.
        return pins.empty() ? std::string("none") : formatPinEndpoint(module, side, pins.begin()->first);
    }

    // Gives 0 to n - 1. n must be at least 1, since the distribution is undefined for an upper
    // bound below the lower one; callers check for empty containers or add 1 first.
    int below(int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); }

    GraphRestoreReport load(const juce::String& text)
    {
        return loadPatchGraphText(text, &live, &states, settings, GraphRestoreSource::Patch, "fuzz", "Patch");
    }

    juce::var hostileValue()
    {
        switch (below(14))
        {
            // Finite as a double but far outside the range of int and float, so a narrowing cast
            // without a range check would be undefined.
            case 0: return 1.0e308;
            case 1: return -1.0e308;
            case 2: return static_cast<juce::int64>(std::numeric_limits<juce::int64>::max());
            case 3: return std::numeric_limits<int>::min();
            case 4: return "99999999999999999999999999";
            case 5: return juce::var();
            case 6: return true;
            case 7: return juce::var(new juce::DynamicObject());
            case 8: return juce::Array<juce::var> { 1, "x", juce::var() };
            // The number is one above the largest 32-bit int, 2147483647, so parsing the index
            // into an int would overflow.
            case 9: return "in2147483648";
            case 10: return "";
            case 11:
            {
                juce::var deep = juce::Array<juce::var>();
                // Wraps an empty array 600 times, which tests code that walks nested values by
                // recursion.
                for (int i = 0; i < 600; ++i)
                    deep = juce::Array<juce::var> { deep };
                return deep;
            }
            case 12: return -0.0;
            default: return "NoSuchProcessor";
        }
    }

    static const char* hostileKey(int which)
    {
        static const char* keys[] = { "type", "name", "muted", "params", "inputs", "stateProps", "state", "subgraph",
                                      "channel", "nodes", "edges", "from", "to", "descriptors", "settings", "gain",
                                      "in1", "in99999999999", "node", "children", "async", "submoduleName" };
        // The remainder lets callers pass any index from 0 up. There are 22 keys, so 47 gives
        // index 3, "params".
        return keys[which % static_cast<int>(std::size(keys))];
    }

    // Replaces, removes, duplicates or renames somewhere inside a parsed patch.
    void mutateVar(juce::var& value, int depth)
    {
        if (auto* object = value.getDynamicObject())
        {
            auto& properties = object->getProperties();
            // At each level there is a one in four chance of changing this object; otherwise the
            // walk goes on into a random member. An empty object or a depth above 12 ends the walk
            // here, so it cannot go on without limit.
            if (properties.size() == 0 || depth > 12 || below(4) == 0)
            {
                switch (below(3))
                {
                    case 0: object->setProperty(hostileKey(below(100)), hostileValue()); break;
                    case 1:
                        if (properties.size() > 0)
                            object->removeProperty(properties.getName(below(properties.size())));
                        break;
                    default:
                        if (properties.size() > 0)
                            object->setProperty(properties.getName(below(properties.size())), hostileValue());
                        break;
                }
                return;
            }
            // The pointer leads to the stored value itself, so the change lands in the parsed
            // patch and not in a copy.
            mutateVar(*properties.getVarPointerAt(below(properties.size())), depth + 1);
            return;
        }
        if (auto* array = value.getArray())
        {
            if (array->isEmpty() || depth > 12 || below(4) == 0)
            {
                switch (below(3))
                {
                    case 0: array->add(hostileValue()); break;
                    case 1:
                        // Copying a var that holds an object copies the reference, so both entries
                        // share it and a later mutation inside one shows up in the other.
                        if (! array->isEmpty())
                            array->add(array->getReference(below(array->size()))); // duplicate names, cables
                        break;
                    default:
                        if (! array->isEmpty())
                            array->remove(below(array->size()));
                        break;
                }
                return;
            }
            mutateVar(array->getReference(below(array->size())), depth + 1);
            return;
        }
        value = hostileValue();
    }

    juce::String mutateText(juce::String text)
    {
        switch (below(5))
        {
            // The + 1 allows every cut from the empty text to the full one, so some rounds may
            // pass the text on unchanged.
            case 0: return text.substring(0, below(text.length() + 1));
            case 1:
            {
                static const char alphabet[] = "{}[]\":,.0123456789eE-+ atnulfr\\";
                for (int flips = 1 + below(4); flips > 0; --flips)
                {
                    const int at = below(text.length());
                    // sizeof counts the terminating zero of the literal, hence the - 1. One
                    // character replaces one, so the length stays the same for the next flip.
                    text = text.replaceSection(at, 1, juce::String::charToString(alphabet[below(sizeof(alphabet) - 1)]));
                }
                return text;
            }
            case 2:
            {
                // Puts an extreme number behind a colon and moves the old value to a new key, so
                // the syntax around it can stay intact: "a":5 becomes "a":1e309 , "x":5. If no
                // colon follows the chosen position, the text is returned as it was.
                const int at = text.indexOf(below(text.length()), ":");
                if (at < 0)
                    return text;
                static const char* numbers[] = { "1e309", "-1e400", "123456789012345678901234567890", "-0", "1e-400",
                                                 "4294967296", "NaN", "Infinity" };
                return text.replaceSection(at + 1, 0, juce::String(numbers[below(8)]) + " , \"x\":");
            }
            case 3:
            {
                // Inserts 400 or 100000 openings without their closing brackets, to press on the
                // parser's handling of depth.
                const int at = below(text.length());
                const int depth = below(2) == 0 ? 100000 : 400;
                return text.replaceSection(at, 0, juce::String::repeatedString(below(2) == 0 ? "[" : "{\"a\":", depth));
            }
            default:
            {
                // Gain1 is already the name of a module in the base graph, so this can produce
                // both a repeated key and a clash of names.
                const int at = text.indexOf("\"type\"");
                return text.replaceSection(at, 0, "\"name\":\"Gain1\",");
            }
        }
    }

    // A ValueTree passed by value still refers to the same underlying node, so the changes reach
    // the caller's tree.
    void mutateTree(juce::ValueTree tree, int depth)
    {
        if (tree.getNumChildren() > 0 && depth < 10 && below(3) != 0)
        {
            mutateTree(tree.getChild(below(tree.getNumChildren())), depth + 1);
            return;
        }
        switch (below(6))
        {
            case 0: tree.setProperty(hostileKey(below(100)), hostileValue(), nullptr); break;
            case 1:
                if (tree.getNumProperties() > 0)
                    tree.setProperty(tree.getPropertyName(below(tree.getNumProperties())), hostileValue(), nullptr);
                break;
            case 2:
                // The root has no parent, so copying, removing and renaming do nothing there. The
                // copy is needed because a node can have only one parent.
                if (auto parent = tree.getParent(); parent.isValid())
                    parent.appendChild(tree.createCopy(), nullptr); // repeated ids
                break;
            case 3:
                if (auto parent = tree.getParent(); parent.isValid())
                    parent.removeChild(tree, nullptr);
                break;
            case 4:
            {
                auto parent = tree.getParent();
                if (! parent.isValid())
                    break;
                // The type of a ValueTree cannot be changed, so renaming means filling a new node
                // with the old contents. The index is read before the removal so that the new node
                // takes the same place.
                juce::ValueTree renamed { below(2) == 0 ? "NoSuchProcessor" : "SubmoduleProcessor" };
                renamed.copyPropertiesAndChildrenFrom(tree, nullptr);
                const int index = parent.indexOf(tree);
                parent.removeChild(index, nullptr);
                parent.addChild(renamed, index, nullptr);
                break;
            }
            default:
            {
                juce::ValueTree nested = baseTree.createCopy();
                // Each pass puts the graph so far inside a SubmoduleProcessor node of a new outer
                // graph. Usually that makes 2 to 5 levels, but one time in 25 it makes 70. Every
                // level gets a new id, so the depth is tested without repeated ids among the
                // wrappers.
                for (int i = 0, levels = below(25) == 0 ? 70 : 2 + below(4); i < levels; ++i)
                {
                    juce::ValueTree holder { "submodule-graph" };
                    juce::ValueTree level { "GraphState" };
                    level.copyPropertiesAndChildrenFrom(nested, nullptr);
                    holder.appendChild(level, nullptr);
                    juce::ValueTree node { "SubmoduleProcessor" };
                    node.setProperty("id", juce::String(uuids::to_string(live.generateUuid())), nullptr);
                    node.appendChild(holder, nullptr);
                    juce::ValueTree wrapper { "graph" };
                    juce::ValueTree nodes { "nodes" };
                    nodes.appendChild(node, nullptr);
                    wrapper.appendChild(nodes, nullptr);
                    wrapper.appendChild(juce::ValueTree("edges"), nullptr);
                    nested = wrapper;
                }
                tree.appendChild(nested.getChildWithName("nodes").getChild(0), nullptr);
                break;
            }
        }
    }

    template <typename Restore>
    void check(Restore&& restore)
    {
        const auto before = describeGraph(live);
        // Comparing addresses as well as the description catches a refused load that rebuilt an
        // identical-looking graph out of new modules.
        std::set<GraphCore::NodeProcessor*> modulesBefore;
        for (const auto& [id, module] : live.nodes)
            modulesBefore.insert(module.get());

        const GraphRestoreReport report = restore();
        EXPECT_FALSE(report.toText().isEmpty());
        EXPECT_LE(report.modulesRestored, report.modulesExpected);
        EXPECT_LE(report.connectionsRestored, report.connectionsExpected);
        if (! report.loaded)
        {
            ++refused;
            std::set<GraphCore::NodeProcessor*> modulesAfter;
            for (const auto& [id, module] : live.nodes)
                modulesAfter.insert(module.get());
            // ASSERT leaves only this function. The loops in the tests look at HasFatalFailure()
            // to stop after it.
            ASSERT_EQ(modulesAfter, modulesBefore) << report.toText();
            ASSERT_EQ(describeGraph(live), before) << report.toText();
            return;
        }
        ++published;
        expectConsistentGraph(live);
        // expectConsistentGraph may report failures that are not fatal. Turning them into a fatal
        // one ends the loop at the first bad graph and adds the report text.
        if (testing::Test::HasFailure())
            FAIL() << report.toText();
    }
};

TEST_F(Robustness, MutatedPatchTexts)
{
    for (int i = 0; i < 700 && ! HasFatalFailure(); ++i)
    {
        // Brings back the full base graph after rounds that may have published a much smaller one,
        // so a refusal again has something to preserve.
        if (i % 40 == 0)
            load(baseText);
        const auto text = mutateText(baseText);
        check([&] { return load(text); });
    }
    // Both outcomes must occur. If all rounds went one way, half of check() would not have been
    // exercised.
    EXPECT_GT(refused, 0);
    EXPECT_GT(published, 0);
}

TEST_F(Robustness, MutatedPatchObjects)
{
    for (int i = 0; i < 500 && ! HasFatalFailure(); ++i)
    {
        if (i % 40 == 0)
            load(baseText);
        // Parsed again in each round, because mutateVar changes the objects in place and the
        // damage would otherwise build up.
        auto mutated = juce::JSON::parse(baseText);
        for (int n = 1 + below(4); n > 0; --n)
            mutateVar(mutated, 0);
        // Even rounds go through text and the parser. Odd rounds hand over the object itself, so
        // the loader also meets values in types that a trip through text might change.
        if (i % 2 == 0)
            check([&] { return load(juce::JSON::toString(mutated, true)); });
        else
            check([&] {
                return restoreGraphFromVar(mutated, &live, &states, settings,
                                           GraphRestoreReport { GraphRestoreSource::Patch, "fuzz" }, "Patch");
            });
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(published, 0);
}

TEST_F(Robustness, MutatedProjectStateTrees)
{
    for (int i = 0; i < 500 && ! HasFatalFailure(); ++i)
    {
        if (i % 40 == 0)
            load(baseText);
        // A deep copy is needed, since a plain assignment would share the nodes and damage
        // baseTree for later rounds.
        auto tree = baseTree.createCopy();
        for (int n = 1 + below(4); n > 0; --n)
            mutateTree(tree, 0);
        // Rounds 0, 97, 194, 291, 388 and 485 drop the mutated tree and pass an invalid one
        // instead.
        if (i % 97 == 0)
            tree = juce::ValueTree();
        check([&] {
            return restoreGraphFromValueTree(tree, &live, &states, settings, GraphRestoreSource::ProjectState,
                                             "DAW/session state", "Patch");
        });
    }
    EXPECT_GT(refused, 0);
    EXPECT_GT(published, 0);
}

TEST_F(Robustness, EveryPublishedGraphWritesAndReadsBack)
{
    for (int i = 0; i < 100 && ! HasFatalFailure(); ++i)
    {
        auto mutated = juce::JSON::parse(baseText);
        for (int n = 1 + below(3); n > 0; --n)
            mutateVar(mutated, 0);
        const auto report = restoreGraphFromVar(mutated, &live, &states, settings,
                                                GraphRestoreReport { GraphRestoreSource::Patch, "fuzz" }, "Patch");
        // A refused load leaves the graph of an earlier round in place, which has already been
        // through this comparison or comes from SetUp.
        if (! report.loaded)
            continue;
        // Has to be taken before the second load, which replaces the live graph. The text is
        // complete before load() starts, so writing from and loading into the same graph do not
        // overlap.
        const auto before = describeGraph(live);
        const auto again = load(serializeGraphToJsonText(&live, &states, settings));
        EXPECT_TRUE(again.loaded) << again.toText();
        EXPECT_EQ(describeGraph(live), before) << again.toText();
    }
}

} // namespace
