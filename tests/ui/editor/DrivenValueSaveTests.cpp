// The values knob modules and macros drive, in every stored form: what a knob sets is kept as its targets
// hold it by the patch file and by the base state a host save carries, after a restore or another load as
// well; a macro that followed an undo or a redo is in the next host save; a knob turns every value it is
// cabled into at once; an automatic source's passing value stays out of the patch file.

#include "KnobPatchFixture.h"

#include "processors/basic/GainProcessor.h"
#include "processors/control/MacroKnobProcessor.h"
#include "processors/filters/FilterProcessor.h"
#include "serialization/VariantOperations.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace Vostrelle::Quillmere::UI::Testing
{
namespace
{
using GraphCore::NodeProcessor;

class DrivenValuesKept;

// A value a case ends with, by the name of its module: what it holds and what the module runs with.
struct KeptValue
{
    const char* module;
    const char* parameter;
    float value;
    enum Driver
    {
        // The module's own value, or one a macro drives.
        own,
        // Knob modules alone drive it: the base state a host save carries holds it too.
        knobs,
        // An automatic source drives it: only the restored save is checked, before a block moves it.
        automatic
    } driver = own;
};

// The save whose restore the case checks.
enum class NextSave
{
    host,
    // Saved as a patch file and loaded, then saved again with no audio: the two files are the same text.
    patchFile
};

struct DrivenValueCase
{
    const char* name;
    void (*steps)(DrivenValuesKept&);
    NextSave save;
    std::vector<KeptValue> kept;
};

void PrintTo(const DrivenValueCase& c, std::ostream* out) { *out << c.name; }

class DrivenValuesKept : public KnobPatchFixture, public ::testing::WithParamInterface<DrivenValueCase>
{
public:
    // The project saved as a host saves it and restored from that save, which makes every module anew; the
    // base state it carries holds what the case's knobs drive.
    void hostSaveRestored()
    {
        const auto before = named(GetParam().kept.front().module);
        hostSaveRestoredAsIs();
        ASSERT_NE(named(GetParam().kept.front().module), before) << "the restore made its modules anew";
        for (const auto& kept : GetParam().kept)
        {
            if (kept.driver != KeptValue::knobs)
                continue;
            SCOPED_TRACE(std::string(kept.module) + "." + kept.parameter + " in the base state");
            const auto* stored = Serialization::findStoredValue(processor->getPatchDocument().variants.defaultState,
                                                                named(kept.module)->uuid, kept.parameter);
            ASSERT_NE(stored, nullptr);
            EXPECT_EQ(static_cast<float>(static_cast<double>(*stored)), kept.value);
        }
    }

    // What each kept value's module holds and, where the module caches it, runs with; the values automatic
    // sources drive only where `restoredBeforeABlock`.
    void expectKept(const char* when, bool restoredBeforeABlock = false)
    {
        SCOPED_TRACE(when);
        for (const auto& kept : GetParam().kept)
        {
            if (kept.driver == KeptValue::automatic && ! restoredBeforeABlock)
                continue;
            SCOPED_TRACE(std::string(kept.module) + "." + kept.parameter);
            const auto module = named(kept.module);
            ASSERT_NE(module, nullptr);
            EXPECT_EQ(module->parameters.find(kept.parameter)->value.load(), kept.value) << "holds";
            if (const auto* gain = dynamic_cast<Processors::GainProcessor*>(module.get()))
                EXPECT_EQ(gain->gainDb.load(), kept.value) << "runs with";
            if (const auto* filter = dynamic_cast<Processors::FilterProcessor*>(module.get()))
                EXPECT_EQ(filter->freq.load(), kept.value) << "runs with";
        }
    }
};

// ---- the cases' steps, each ending with the user's last action -----------------------------------------------

// A gain and a knob module saved as a patch file and loaded (twice: the second load over the first), the
// knob turned, the project saved by the host and restored.
void turnedAfterALoadThenRestored(DrivenValuesKept& f, int loads)
{
    f.gains({ "Target" });
    f.knobInto({ "Target" });
    for (int n = 0; n < loads; ++n)
        f.patchFileSavedAndLoaded();
    f.turnKnob(-20.0f);
    f.hostSaveRestored();
}

// How the user edits the value a macro drives.
enum class MacroDrivenEdit
{
    // Typed into the window's inspector.
    typed,
    // Dragged in the canvas's inspector, saved, undone.
    undone,
    // Dragged in the canvas's inspector, undone, saved, redone.
    redone
};

// A filter on channel 1 whose "freq" a macro (to 20,000) drives at 2,000 Hz; the project saved as a host
// saves it, then "freq" set to 1,000 Hz. Each step after a save runs on the saved state it left current.
void macroDrivenEdit(DrivenValuesKept& f, MacroDrivenEdit edit)
{
    ASSERT_TRUE(Tests::insertModulesOnFirstChannel(f.graph(), { f.add(Processors::filterProcessorTypeId, "Target") }));
    f.add(Processors::macroKnobProcessorTypeId, "Macro");
    f.cable("Macro", "Target", "freq");
    f.setValue("Macro", "max", 20000.0f);
    f.setValue("Macro", "value", 2000.0f);
    ASSERT_TRUE(f.renderUntil([&](const auto&) { return f.named("Target")->parameters.find("freq")->value == 2000.0f; }));
    f.openEditor();
    f.view().setUseGpuGraphRenderer(true);

    f.hostSave();
    if (edit == MacroDrivenEdit::typed)
    {
        f.inspectorEdit("Target", "freq", 1000.0f);
        return;
    }
    f.canvasInspectorDrag("Target", "freq", 1000.0f);
    ASSERT_EQ(f.named("Macro")->parameters.find("value")->value.load(), 1000.0f) << "the macro follows the edit";
    if (edit == MacroDrivenEdit::undone)
    {
        f.hostSave();
        f.view().onUndo();
        return;
    }
    f.view().onUndo();
    f.hostSave();
    f.view().onRedo();
}

// A patch loaded from a file with a knob module cabled into the levels of two gains in series, turned once
// it plays: both take the turn at once, as one user's change of each, with no undo step and one notice to the
// host; with `blocks`, the runtime's post of it plays after.
void knobIntoTwoValues(DrivenValuesKept& f, bool blocks)
{
    f.gains({ "A", "B" });
    f.knobInto({ "A", "B" });
    f.patchFileSavedAndLoaded();
    const auto knob = f.knob();
    ASSERT_NE(knob, nullptr);
    ASSERT_TRUE(f.renderUntil([&](const auto&) { return knob->outputSlot.load().canPost(); }));
    ASSERT_TRUE(deliverPostedMessages());

    Tests::HostNotices notices;
    f.processor->addListener(&notices);
    f.turnKnob(-20.0f);
    f.expectKept("at once, with no block after the turn");
    EXPECT_TRUE(f.processor->isValueDirty()) << "the patch holds the turn";
    ASSERT_TRUE(deliverPostedMessages());
    EXPECT_EQ(notices.count, 1) << "the host is told once per turn";
    f.processor->removeListener(&notices);
    EXPECT_FALSE(f.processor->getParameterUndoManager().canUndo());
    EXPECT_FALSE(f.processor->getMainUndoManager().canUndo());
    if (blocks)
        ASSERT_TRUE(f.playsSettled());
}

// A patch loaded from a file with a random generator drawing into one gain's level and a knob module on
// another's; the knob turned, and blocks played until the generator has moved its value away from the patch's
// own (0 dB).
void generatorAndKnob(DrivenValuesKept& f)
{
    f.gains({ "A", "B" });
    f.add("RandomParameterGeneratorProcessor", "Random");
    f.setValue("Random", "min", -6.0f);
    f.setValue("Random", "max", -3.0f);
    f.cable("Random", "A", "gain");
    f.knobInto({ "B" });
    f.patchFileSavedAndLoaded();
    f.turnKnob(-20.0f);
    ASSERT_TRUE(f.renderUntil([&](const auto&) { return f.named("A")->parameters.find("gain")->value < -1.0f; }));
}

const DrivenValueCase drivenValueCases[] {
    { "KnobTurnedAfterALoadThenHostRestored", [](auto& f) { turnedAfterALoadThenRestored(f, 1); },
      NextSave::patchFile, { { "Target", "gain", -20.0f, KeptValue::knobs } } },
    { "KnobTurnedAfterASecondLoadThenHostRestored", [](auto& f) { turnedAfterALoadThenRestored(f, 2); },
      NextSave::patchFile, { { "Target", "gain", -20.0f, KeptValue::knobs } } },
    { "MacroDrivenValueTyped", [](auto& f) { macroDrivenEdit(f, MacroDrivenEdit::typed); }, NextSave::host,
      { { "Target", "freq", 1000.0f }, { "Macro", "value", 1000.0f } } },
    { "MacroDrivenEditUndone", [](auto& f) { macroDrivenEdit(f, MacroDrivenEdit::undone); }, NextSave::host,
      { { "Target", "freq", 2000.0f }, { "Macro", "value", 2000.0f } } },
    { "MacroDrivenEditRedone", [](auto& f) { macroDrivenEdit(f, MacroDrivenEdit::redone); }, NextSave::host,
      { { "Target", "freq", 1000.0f }, { "Macro", "value", 1000.0f } } },
    { "KnobIntoTwoValuesNoBlock", [](auto& f) { knobIntoTwoValues(f, false); }, NextSave::host,
      { { "A", "gain", -20.0f, KeptValue::knobs }, { "B", "gain", -20.0f, KeptValue::knobs } } },
    { "KnobIntoTwoValuesWithBlocks", [](auto& f) { knobIntoTwoValues(f, true); }, NextSave::host,
      { { "A", "gain", -20.0f, KeptValue::knobs }, { "B", "gain", -20.0f, KeptValue::knobs } } },
    // The file holds the patch's own value of what the generator drives, not one it passed through.
    { "GeneratorOnOneValueKnobOnAnother", generatorAndKnob, NextSave::patchFile,
      { { "A", "gain", 0.0f, KeptValue::automatic }, { "B", "gain", -20.0f, KeptValue::knobs } } },
};

} // namespace

TEST_P(DrivenValuesKept, TheModuleRunsWithItAndTheNextSaveHoldsIt)
{
    processor->prepareToPlay(48000.0, 64);
    GetParam().steps(*this);
    if (HasFatalFailure())
        return;
    expectKept("after the steps");

    if (GetParam().save == NextSave::host)
    {
        hostSaveRestored();
    }
    else
    {
        const auto saved = patchFileSavedAndLoaded();
        EXPECT_EQ(patchFileText(), saved) << "saved again with no audio";
    }
    expectKept("restored, before a block", true);
    ASSERT_TRUE(playsSettled());
    expectKept("restored, playing");
}

INSTANTIATE_TEST_SUITE_P(Cases, DrivenValuesKept, ::testing::ValuesIn(drivenValueCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace Vostrelle::Quillmere::UI::Testing
