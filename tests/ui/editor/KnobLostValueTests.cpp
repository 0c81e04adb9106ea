// A knob module that loses the value it stands for (its cable or its module deleted in the window) or stands
// for none (cabled into a submodule's value pin): once the control runtime is built again and plays, every
// value it is cabled into holds and plays what the user left, the knob stands for the next value it is still
// cabled into, and a turn moves each value it is still cabled into.

#include "KnobPatchFixture.h"

#include "processors/basic/GainProcessor.h"
#include "processors/basic/SubmodulePortProcessor.h"
#include "processors/basic/SubmoduleProcessor.h"
#include "ui/graphview/EdgeComponent.h"
#include "ui/graphview/NodeComponent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

namespace Vostrelle::Quillmere::UI::Testing
{
namespace
{
using GraphCore::NodeProcessor;

class KnobLostValue;

struct HeldGain
{
    const char* module;
    float db;
};

struct LostValueCase
{
    const char* name;
    void (*steps)(KnobLostValue&);
    // The gain the knob stands for at the end; null: it stands for no value.
    const char* standsFor;
    // Every gain of the patch, with what it holds at the end.
    std::vector<HeldGain> held;
    // The gains the knob is still cabled into, which its next turn moves.
    std::vector<const char*> turned;
    // What channel 1 plays, in dB.
    float channelDb;
};

void PrintTo(const LostValueCase& c, std::ostream* out) { *out << c.name; }

class KnobLostValue : public KnobPatchFixture, public ::testing::WithParamInterface<LostValueCase>
{
public:
    // The cable from the knob into the "gain" of `module`.
    EdgeComponent* knobCableInto(const std::string& module)
    {
        const auto from = knob();
        const auto to = named(module);
        if (from == nullptr || to == nullptr)
            return nullptr;
        const auto pin = to->parameters.find("gain")->pinUuid;
        for (const auto& [id, edge] : graph().edges)
            if (edge.sourcePin == from->outputPin->uuid && edge.targetPin == pin)
                return view().getEdgeComponent(id);
        return nullptr;
    }

    // As a double click on the cable in the canvas deletes it.
    void deleteInTheCanvas(const std::string& cabledModule)
    {
        auto* cable = knobCableInto(cabledModule);
        ASSERT_NE(cable, nullptr);
        view().deleteEdge(cable);
    }

    // Selected in the graph view and deleted with the Delete key.
    void deleteInTheGraphView(EdgeComponent* cable, const std::string& module = {})
    {
        if (cable != nullptr)
            cable->selected = true;
        if (! module.empty())
        {
            auto* box = view().getNodeComponent(named(module)->uuid);
            ASSERT_NE(box, nullptr);
            box->selected = true;
        }
        view().deleteSelection();
    }
};

// ---- the cases' steps, each ending with the user's last action -----------------------------------------------

// Gains in series on channel 1, others off the audio path, and a knob module cabled into each gain in turn
// (it stands for the last), the window open on Edit Graph; turned to -20 dB once it plays.
void knobTurned(KnobLostValue& f, const std::vector<std::string>& onChannel,
                const std::vector<std::string>& offPath = {})
{
    f.gains(onChannel);
    for (const auto& name : offPath)
        f.add("GainProcessor", name);
    auto cabled = onChannel;
    cabled.insert(cabled.end(), offPath.begin(), offPath.end());
    f.knobInto(cabled);
    f.openEditor();
    f.view().setFrontPanelViewMode(EditorViewMode::EditGraph);
    ASSERT_TRUE(f.playsSettled());
    f.turnKnob(-20.0f);
    ASSERT_TRUE(f.playsSettled());
}

// Undone once the deletion has played: until then no value may have moved.
void undoneAfterItPlayed(KnobLostValue& f, const std::vector<std::string>& left)
{
    ASSERT_TRUE(f.playsSettled());
    for (const auto& module : left)
        f.expectHeld(module, -20.0f, "before the undo");
    f.view().onUndo();
}

// A gain on channel 1 (A) and one off the audio path (B) that a knob module, cabled into A and then B,
// stands for; turned to -20 dB once it plays, and B deleted in the graph view.
void moduleItStandsForDeleted(KnobLostValue& f, bool undone)
{
    knobTurned(f, { "A" }, { "B" });
    f.deleteInTheGraphView(nullptr, "B");
    if (undone)
        undoneAfterItPlayed(f, { "A" });
}

// What follows the knob's cable into a submodule's value pin.
enum class ThenSaved
{
    no,
    byTheHost,
    asAPatchFile
};

// A submodule on channel 1 whose value input "Level" drives its nested gain, which the user set to -6 dB; once
// it plays, a knob module cabled into "Level".
void knobIntoSubmoduleValuePin(KnobLostValue& f, ThenSaved then)
{
    uuids::uuid levelPin;
    f.submoduleWithValueInput(-6.0f, levelPin);
    if (::testing::Test::HasFatalFailure())
        return;
    f.add("KnobProcessor", "Knob");
    f.openEditor();
    ASSERT_TRUE(f.playsSettled());

    ASSERT_TRUE(f.graph().connect(f.knob()->outputPin->uuid, levelPin).has_value());
    if (then == ThenSaved::no)
        return;
    ASSERT_TRUE(f.playsSettled());
    f.expectHeld("Nested", -6.0f, "before the save");
    if (then == ThenSaved::byTheHost)
        f.hostSaveRestoredAsIs();
    else
        f.patchFileSavedAndLoaded();
}

const LostValueCase lostValueCases[] {
    // The knob keeps standing for B; with its target emptied, B went to 0 dB.
    { "CableIntoAnotherValueDeletedInTheCanvas",
      [](auto& f) {
          knobTurned(f, { "A", "B" });
          f.deleteInTheCanvas("A");
      },
      "B", { { "A", -20.0f }, { "B", -20.0f } }, { "B" }, -40.0f },
    { "CableItStandsForDeletedInTheGraphView",
      [](auto& f) {
          knobTurned(f, { "A", "B" });
          f.deleteInTheGraphView(f.knobCableInto("B"));
      },
      "A", { { "A", -20.0f }, { "B", -20.0f } }, { "A" }, -40.0f },
    // The cable back is the knob's latest.
    { "CableItStandsForDeletedThenUndone",
      [](auto& f) {
          knobTurned(f, { "A", "B" });
          f.deleteInTheCanvas("B");
          undoneAfterItPlayed(f, { "A", "B" });
      },
      "B", { { "A", -20.0f }, { "B", -20.0f } }, { "A", "B" }, -40.0f },
    { "CableIntoAnotherValueDeletedThenUndone",
      [](auto& f) {
          knobTurned(f, { "A", "B" });
          f.deleteInTheGraphView(f.knobCableInto("A"));
          undoneAfterItPlayed(f, { "A", "B" });
      },
      "A", { { "A", -20.0f }, { "B", -20.0f } }, { "A", "B" }, -40.0f },
    { "ModuleItStandsForDeleted", [](auto& f) { moduleItStandsForDeleted(f, false); }, "A", { { "A", -20.0f } },
      { "A" }, -20.0f },
    { "ModuleItStandsForDeletedThenUndone", [](auto& f) { moduleItStandsForDeleted(f, true); }, "B",
      { { "A", -20.0f }, { "B", -20.0f } }, { "A", "B" }, -20.0f },
    // The knob stands for nothing and sends nothing through the pin.
    { "KnobIntoASubmodulesValuePin", [](auto& f) { knobIntoSubmoduleValuePin(f, ThenSaved::no); }, nullptr,
      { { "Nested", -6.0f } }, {}, -6.0f },
    { "KnobIntoASubmodulesValuePinHostRestored", [](auto& f) { knobIntoSubmoduleValuePin(f, ThenSaved::byTheHost); },
      nullptr, { { "Nested", -6.0f } }, {}, -6.0f },
    { "KnobIntoASubmodulesValuePinPatchFileLoaded",
      [](auto& f) { knobIntoSubmoduleValuePin(f, ThenSaved::asAPatchFile); }, nullptr, { { "Nested", -6.0f } }, {},
      -6.0f },
};

} // namespace

TEST_P(KnobLostValue, EveryValueKeepsWhatTheUserLeftAndATurnMovesWhatTheKnobIsCabledInto)
{
    const auto& c = GetParam();
    processor->prepareToPlay(48000.0, 64);
    c.steps(*this);
    if (HasFatalFailure())
        return;
    // The runtime built for the last step, and blocks played with it.
    ASSERT_TRUE(playsSettled());
    for (const auto& held : c.held)
        expectHeld(held.module, held.db, "once the runtime is built again");
    const float channel = std::pow(10.0f, c.channelDb / 20.0f);
    EXPECT_TRUE(renderUntil([&](const auto& block) {
        return std::abs(block.getSample(0, block.getNumSamples() - 1) / 0.5f - channel) < channel * 1e-3f;
    })) << "channel 1 plays " << c.channelDb << " dB";

    const auto turned = knob();
    ASSERT_NE(turned, nullptr);
    const auto standsFor = turned->resolveTargetParameter();
    if (c.standsFor == nullptr)
    {
        EXPECT_EQ(standsFor.parameter, nullptr);
        EXPECT_EQ(turned->getTitle(), "Knob");
        EXPECT_FALSE(turned->setValueFromEditor(-10.0f)) << "no value to turn";
    }
    else
    {
        EXPECT_EQ(standsFor.module, named(c.standsFor).get()) << "stands for " << c.standsFor;
        EXPECT_EQ(standsFor.parameter, named(c.standsFor)->parameters.find("gain"));
        EXPECT_EQ(turned->getTitle(), "Gain");
        EXPECT_TRUE(turned->setValueFromEditor(-10.0f));
    }
    for (const auto& held : c.held)
    {
        const bool moved = std::any_of(c.turned.begin(), c.turned.end(),
                                       [&](const char* module) { return std::string(module) == held.module; });
        expectHeld(held.module, moved ? -10.0f : held.db, "after a turn");
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, KnobLostValue, ::testing::ValuesIn(lostValueCases),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace Vostrelle::Quillmere::UI::Testing
