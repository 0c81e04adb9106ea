// A user's edit of a value a knob module drives, and of a nested value behind a submodule's value input: the
// knob's values stay one value from the edit on (its undo and redo move them together), no later build of
// the control runtime moves a value the user did not touch, and a host save and restore and a patch file
// saved and loaded play what the session played; a nested value that no source with a value of its own
// drives is the patch's own.

#include "KnobPatchFixture.h"

#include "processors/control/MacroKnobProcessor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

namespace Vostrelle::Quillmere::UI::Testing
{
namespace
{
class KnobDrivenEdit;

struct GainHolds
{
    const char* module;
    float db;
};

struct DrivenEditCase
{
    const char* name;
    void (*steps)(KnobDrivenEdit&);
    // The gain the knob stands for at the end; null: the case has no knob, or one that stands for no value.
    const char* standsFor;
    // Every gain on channel 1 with what it holds once the runtime built for the last step plays.
    std::vector<GainHolds> held;
    // What they hold after a host save and restore, and after a patch file saved and loaded.
    std::vector<GainHolds> saved;
    // Whether the steps marked the patch modified since it was last saved.
    bool modified;
};

void PrintTo(const DrivenEditCase& c, std::ostream* out) { *out << c.name; }

class KnobDrivenEdit : public KnobPatchFixture, public ::testing::WithParamInterface<DrivenEditCase>
{
public:
    void expectAll(const std::vector<GainHolds>& gains, const char* when)
    {
        float channelDb = 0.0f;
        for (const auto& gain : gains)
        {
            expectHeld(gain.module, gain.db, when);
            channelDb += gain.db;
        }
        SCOPED_TRACE(when);
        const float channel = std::pow(10.0f, channelDb / 20.0f);
        EXPECT_TRUE(renderUntil([&](const auto& block) {
            return std::abs(block.getSample(0, block.getNumSamples() - 1) / 0.5f - channel) < channel * 1e-3f;
        })) << "channel 1 plays " << channelDb << " dB";
    }

    // An unrelated gain added in the graph view, once that edit's build of the runtime plays.
    void unrelatedModuleAdded()
    {
        const auto passes = compilePasses();
        auto module = GraphCore::createProcessorByType(&graph(), "GainProcessor");
        ASSERT_NE(module, nullptr);
        module->name = "Unrelated";
        view().addNode(module, { 40.0f, 40.0f });
        ASSERT_NE(named("Unrelated"), nullptr);
        ASSERT_TRUE(playsRebuilt(passes));
    }
};

// ---- the cases' steps, each ending with the user's last action -----------------------------------------------

// Gains A, B and C in series on channel 1 and a knob module cabled into each in turn (it stands for C, its
// latest cable), the window open on Edit Graph; turned to -20 dB once it plays.
void knobIntoThreeGains(KnobDrivenEdit& f)
{
    f.gains({ "A", "B", "C" });
    f.knobInto({ "A", "B", "C" });
    f.openEditor();
    f.view().setFrontPanelViewMode(EditorViewMode::EditGraph);
    ASSERT_TRUE(f.playsSettled());
    f.turnKnob(-20.0f);
    ASSERT_TRUE(f.playsSettled());
    f.patchFileText();
}

// How one of the knob's values is edited.
enum class EditBy
{
    typed,
    dragged
};

// The knob's three gains at -20 dB, then `module`'s set to -6 dB: every one of them takes it at once, before
// any build of the runtime.
void knobValueEdited(KnobDrivenEdit& f, const char* module, EditBy edit)
{
    knobIntoThreeGains(f);
    if (edit == EditBy::typed)
    {
        f.inspectorEdit(module, "gain", -6.0f);
    }
    else
    {
        f.view().setUseGpuGraphRenderer(true);
        f.canvasInspectorDrag(module, "gain", -6.0f);
    }
    for (const char* gain : { "A", "B", "C" })
        f.expectHeld(gain, -6.0f, "at once");
}

void knobValueEditedThenUndone(KnobDrivenEdit& f, bool redone)
{
    knobValueEdited(f, "C", EditBy::typed);
    ASSERT_TRUE(f.playsSettled());
    f.view().onUndo();
    if (! redone)
        return;
    for (const char* gain : { "A", "B", "C" })
        f.expectHeld(gain, -20.0f, "undone");
    ASSERT_TRUE(f.playsSettled());
    f.view().onRedo();
}

// What drives the submodule's value input "Level" from outside.
enum class LevelFedBy
{
    nothing,
    aKnobThatStandsForNoValue,
    aMacro
};

// A submodule on channel 1 whose value input "Level" drives its nested gain (-6 dB when the patch file is
// saved), fed as `fed`; then the nested gain set to -12 dB.
void nestedValueSet(KnobDrivenEdit& f, LevelFedBy fed)
{
    uuids::uuid levelPin;
    f.submoduleWithValueInput(-6.0f, levelPin);
    if (::testing::Test::HasFatalFailure())
        return;
    if (fed != LevelFedBy::nothing)
    {
        const auto source = f.add(fed == LevelFedBy::aMacro ? Processors::macroKnobProcessorTypeId : "KnobProcessor",
                                  fed == LevelFedBy::aMacro ? "Macro" : "Knob");
        ASSERT_NE(source, nullptr);
        if (fed == LevelFedBy::aMacro)
        {
            f.setValue("Macro", "min", -60.0f);
            f.setValue("Macro", "value", -6.0f);
        }
        const auto out = source->collectPinIdsOfKind(GraphCore::PinKindParameter).outputs;
        ASSERT_FALSE(out.empty());
        ASSERT_TRUE(f.graph().connect(out.front(), levelPin).has_value());
    }
    f.openEditor();
    ASSERT_TRUE(f.playsSettled());
    f.expectHeld("Nested", -6.0f, "before the save");
    f.patchFileText();
    ASSERT_FALSE(f.processor->isValueDirty());
    f.anywhere("Nested")->setParameterFloat(f.anywhere("Nested")->parameters.find("gain"), -12.0f,
                                            GraphCore::ParameterChangeUser);
}

std::vector<GainHolds> allAt(float db) { return { { "A", db }, { "B", db }, { "C", db } }; }

const DrivenEditCase drivenEditCases[] {
    { "ValueItStandsForTypedThenAModuleAdded",
      [](auto& f) {
          knobValueEdited(f, "C", EditBy::typed);
          f.unrelatedModuleAdded();
      },
      "C", allAt(-6.0f), allAt(-6.0f), true },
    { "AnotherOfItsValuesTypedThenAModuleAdded",
      [](auto& f) {
          knobValueEdited(f, "A", EditBy::typed);
          f.unrelatedModuleAdded();
      },
      "C", allAt(-6.0f), allAt(-6.0f), true },
    { "AnotherOfItsValuesDraggedInTheCanvasThenAModuleAdded",
      [](auto& f) {
          knobValueEdited(f, "B", EditBy::dragged);
          f.unrelatedModuleAdded();
      },
      "C", allAt(-6.0f), allAt(-6.0f), true },
    { "ValueTypedThenUndone", [](auto& f) { knobValueEditedThenUndone(f, false); }, "C", allAt(-20.0f),
      allAt(-20.0f), true },
    { "ValueTypedThenUndoneAndRedone", [](auto& f) { knobValueEditedThenUndone(f, true); }, "C", allAt(-6.0f),
      allAt(-6.0f), true },
    { "NestedValueBehindAnUnfedValueInput", [](auto& f) { nestedValueSet(f, LevelFedBy::nothing); }, nullptr,
      { { "Nested", -12.0f } }, { { "Nested", -12.0f } }, true },
    { "NestedValueBehindAValueInputAKnobForNoValueFeeds",
      [](auto& f) { nestedValueSet(f, LevelFedBy::aKnobThatStandsForNoValue); }, nullptr, { { "Nested", -12.0f } },
      { { "Nested", -12.0f } }, true },
    // The macro's output is no setting of the patch's: a load plays the macro again.
    { "NestedValueBehindAValueInputAMacroFeeds", [](auto& f) { nestedValueSet(f, LevelFedBy::aMacro); }, nullptr,
      { { "Nested", -12.0f } }, { { "Nested", -6.0f } }, false },
};

} // namespace

TEST_P(KnobDrivenEdit, EveryValueHoldsWhatTheUserLeftAndEverySavePlaysIt)
{
    const auto& c = GetParam();
    processor->prepareToPlay(48000.0, 64);
    c.steps(*this);
    if (HasFatalFailure())
        return;
    EXPECT_EQ(processor->isValueDirty(), c.modified) << "the patch is marked modified";
    // The runtime built for the last step, and blocks played with it.
    ASSERT_TRUE(playsSettled());
    expectAll(c.held, "once the runtime is built again");
    if (c.standsFor != nullptr)
    {
        const auto standsFor = knob()->resolveTargetParameter();
        EXPECT_EQ(standsFor.module, named(c.standsFor).get()) << "stands for " << c.standsFor;
        EXPECT_EQ(standsFor.parameter, named(c.standsFor)->parameters.find("gain"));
    }

    hostSaveRestoredAsIs();
    ASSERT_TRUE(playsSettled());
    expectAll(c.saved, "after a host save and restore");

    patchFileSavedAndLoaded();
    ASSERT_TRUE(playsSettled());
    expectAll(c.saved, "after a patch file saved and loaded");
}

INSTANTIATE_TEST_SUITE_P(Cases, KnobDrivenEdit, ::testing::ValuesIn(drivenEditCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace Vostrelle::Quillmere::UI::Testing
