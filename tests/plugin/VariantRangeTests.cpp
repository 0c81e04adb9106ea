// A variant stores values beyond the range a module has before the variant lands (a delay of 3 s under a
// longest delay the same variant raises to 5 s). Applied from the menu, by a host's program change or as the
// startup variant of a loaded patch, it gives back every value whole, and the next save stores them whole.

#include "plugin/ProjectStateTestSupport.h"
#include "support/BoundedValueCases.h"

#include "serialization/PatchDocument.h"
#include "serialization/VariantOperations.h"

#include <gtest/gtest.h>

using namespace Vostrelle::Quillmere;
using namespace Vostrelle::Quillmere::Tests;
using Vostrelle::Testing::BoundedValueCase;
namespace Ser = Vostrelle::Quillmere::Serialization;

namespace
{

class StoredValuesBeyondTheModulesRange : public ProjectStateFixture,
                                          public ::testing::WithParamInterface<BoundedValueCase>
{
protected:
    // A patch with one module of the case's type and the variant "Long", made as a user makes one: the
    // values set one at a time in the base, stored, then the base applied again.
    void SetUp() override
    {
        ProjectStateFixture::SetUp();
        processor = makeProcessor();
        module = addModule(processor->getGraph(), GetParam().type, "Bounded");
        ASSERT_NE(module, nullptr);

        auto& variants = processor->getPatchDocument().variants;
        variants = {};
        Ser::ensureBaseStates(variants, processor->getGraph(), nullptr);
        processor->getVariantRuntime().active = "Default";
        processor->refreshActiveVariantState();

        Vostrelle::Testing::setOneAtATime(*module, GetParam());
        ASSERT_TRUE(Vostrelle::Testing::holdsStoredValues(*module, GetParam())) << "set one at a time";
        Ser::PatchVariant variant;
        variant.name = "Long";
        variant.modules.entries.push_back(Ser::captureNodeVariantState(module, Ser::VariantParameterFilter::variant, false));
        variants.variants.push_back(variant);
        storedLong = variants.variants.back().modules;

        ASSERT_TRUE(processor->applyVariantByName("Default"));
        ASSERT_FALSE(Vostrelle::Testing::holdsStoredValues(*module, GetParam())) << "the base keeps the module's own range";
    }

    ::testing::AssertionResult holdsLong(Plugin::AudioPluginAudioProcessor& instance)
    {
        const auto found = findModuleNamed(instance.getGraph(), "Bounded");
        if (found == nullptr)
            return ::testing::AssertionFailure() << "no module \"Bounded\"";
        if (const auto* long_ = instance.getPatchDocument().variants.findVariant("Long");
            long_ == nullptr || ! Ser::matchesGraph(long_->modules, instance.getGraph()))
            return ::testing::AssertionFailure() << "\"Long\" shows as modified";
        return Vostrelle::Testing::holdsStoredValues(*found, GetParam());
    }

    std::unique_ptr<Plugin::AudioPluginAudioProcessor> processor;
    std::shared_ptr<Vostrelle::GraphCore::NodeProcessor> module;
    Ser::VariantScopeState storedLong;
};

TEST_P(StoredValuesBeyondTheModulesRange, ComeBackWholeFromTheMenuAndFromAProgramChange)
{
    ASSERT_TRUE(processor->applyVariantByName("Long"));
    EXPECT_TRUE(holdsLong(*processor)) << "applied from the menu";

    // Applying the active variant after tweaks puts its values back.
    module->setParameterFloat(module->parameters.find(GetParam().bounds.front().id), 2.0f,
                              Vostrelle::GraphCore::ParameterChangeUser);
    ASSERT_TRUE(processor->applyVariantByName("Long"));
    EXPECT_TRUE(holdsLong(*processor)) << "applied again after a tweak";

    ASSERT_TRUE(processor->applyVariantByName("Default"));
    processor->setCurrentProgram(1);
    processor->handleProgramChanges();
    EXPECT_EQ(processor->getVariantRuntime().active, "Long");
    EXPECT_TRUE(holdsLong(*processor)) << "a host's program change";
}

TEST_P(StoredValuesBeyondTheModulesRange, ComeBackWholeFromAPatchFileAndAreSavedWholeAgain)
{
    const auto saved = folder.get().getChildFile("Bounded.p00tch");
    ASSERT_TRUE(processor->savePreset(saved));

    auto loaded = makeProcessor();
    ASSERT_TRUE(loaded->loadPatchFile(saved.loadFileAsString(), saved)) << loaded->getLastLoadError();
    EXPECT_EQ(loaded->getVariantRuntime().active, "Long") << "the startup variant";
    EXPECT_TRUE(holdsLong(*loaded));

    const auto resaved = folder.get().getChildFile("Resaved.p00tch");
    ASSERT_TRUE(loaded->savePreset(resaved));
    const auto contents = Ser::parsePatchFileText(resaved.loadFileAsString(), resaved);
    const auto* long_ = contents.document.variants.findVariant("Long");
    ASSERT_NE(long_, nullptr);
    ASSERT_EQ(long_->modules.entries.size(), 1u);
    EXPECT_EQ(long_->modules.entries.front().values, storedLong.entries.front().values);
}

INSTANTIATE_TEST_SUITE_P(EveryModuleWhoseRangeFollowsAValue, StoredValuesBeyondTheModulesRange,
                         ::testing::ValuesIn(Vostrelle::Testing::boundedValueCases()),
                         [](const auto& info) { return info.param.type; });

} // namespace
