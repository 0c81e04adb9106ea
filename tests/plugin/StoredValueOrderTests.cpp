// The keys of a stored form carry no order: a patch file that lists a module's bounded value before the value
// that bounds it (as a key-sorting formatter or a hand edit leaves it) and a project state whose parameters come
// in that order load to the values of the form as written, for every module whose range follows a value.

#include "plugin/ProcessorStateHelpers.h"
#include "plugin/ProjectStateTestSupport.h"
#include "support/BoundedValueCases.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace Vostrelle::Quillmere;
using namespace Vostrelle::Quillmere::Tests;
using Vostrelle::Testing::BoundedValueCase;

namespace
{

// Rebuilds every object of the JSON document with its keys in the order `reorder` leaves them.
juce::var reorderKeys(const juce::var& value, const std::function<void(juce::Array<juce::Identifier>&)>& reorder)
{
    if (const auto* items = value.getArray())
    {
        juce::Array<juce::var> copy;
        for (const auto& item : *items)
            copy.add(reorderKeys(item, reorder));
        return copy;
    }
    auto* object = value.getDynamicObject();
    if (object == nullptr)
        return value;
    juce::Array<juce::Identifier> names;
    for (const auto& property : object->getProperties())
        names.add(property.name);
    reorder(names);
    auto* copy = new juce::DynamicObject();
    for (const auto& name : names)
        copy->setProperty(name, reorderKeys(object->getProperty(name), reorder));
    return juce::var(copy);
}

void reverseChildrenOfEveryParamsTree(juce::ValueTree tree)
{
    if (tree.hasType("params"))
        for (int i = tree.getNumChildren() - 1, to = 0; i > to; ++to)
            tree.moveChild(i, to, nullptr);
    for (auto child : tree)
        reverseChildrenOfEveryParamsTree(child);
}

class StoredValueOrder : public ProjectStateFixture, public ::testing::WithParamInterface<BoundedValueCase>
{
protected:
    // A patch of one module of the case's type holding its values beyond the range it is made with, and no
    // variant that sets them.
    void SetUp() override
    {
        ProjectStateFixture::SetUp();
        processor = makeProcessor();
        auto module = addModule(processor->getGraph(), GetParam().type, "Bounded");
        ASSERT_NE(module, nullptr);
        Vostrelle::Testing::setOneAtATime(*module, GetParam());
        ASSERT_TRUE(Vostrelle::Testing::holdsStoredValues(*module, GetParam()));
    }

    ::testing::AssertionResult holdsStoredValues(Plugin::AudioPluginAudioProcessor& instance)
    {
        const auto found = findModuleNamed(instance.getGraph(), "Bounded");
        if (found == nullptr)
            return ::testing::AssertionFailure() << "no module \"Bounded\"";
        return Vostrelle::Testing::holdsStoredValues(*found, GetParam());
    }

    std::unique_ptr<Plugin::AudioPluginAudioProcessor> processor;
};

TEST_P(StoredValueOrder, APatchFileLoadsWholeWhateverOrderItsKeysComeIn)
{
    const auto saved = folder.get().getChildFile("Bounded.p00tch");
    ASSERT_TRUE(processor->savePreset(saved));
    const auto written = juce::JSON::parse(saved.loadFileAsString());
    ASSERT_TRUE(written.isObject());

    struct Order
    {
        const char* name;
        std::function<void(juce::Array<juce::Identifier>&)> reorder;
    };
    const Order orders[] = {
        { "as written", [](auto&) {} },
        { "reversed", [](auto& names) { std::reverse(names.begin(), names.end()); } },
        { "sorted", [](auto& names) {
             std::sort(names.begin(), names.end(), [](const auto& a, const auto& b) { return a.toString() < b.toString(); });
         } },
    };
    for (const auto& order : orders)
    {
        const auto file = folder.get().getChildFile(juce::String("Bounded ") + order.name + ".p00tch");
        ASSERT_TRUE(file.replaceWithText(juce::JSON::toString(reorderKeys(written, order.reorder))));
        auto loaded = makeProcessor();
        ASSERT_TRUE(loaded->loadPatchFile(file.loadFileAsString(), file)) << loaded->getLastLoadError();
        EXPECT_TRUE(holdsStoredValues(*loaded)) << order.name;

        // What the load kept is what the next save stores.
        const auto resaved = folder.get().getChildFile("Resaved.p00tch");
        ASSERT_TRUE(loaded->savePreset(resaved));
        auto again = makeProcessor();
        ASSERT_TRUE(again->loadPatchFile(resaved.loadFileAsString(), resaved)) << again->getLastLoadError();
        EXPECT_TRUE(holdsStoredValues(*again)) << order.name << ", saved again";
    }
}

TEST_P(StoredValueOrder, AProjectStateLoadsWholeWhateverOrderItsParametersComeIn)
{
    auto tree = stateTreeOf(*processor);
    reverseChildrenOfEveryParamsTree(tree);
    auto restored = makeProcessor();
    restoreBytes(*restored, bytesOfTree(tree));
    EXPECT_EQ(restored->takePendingLoadReport(), "");
    EXPECT_TRUE(holdsStoredValues(*restored));
}

INSTANTIATE_TEST_SUITE_P(EveryModuleWhoseRangeFollowsAValue, StoredValueOrder,
                         ::testing::ValuesIn(Vostrelle::Testing::boundedValueCases()),
                         [](const auto& info) { return info.param.type; });

} // namespace
