// The processor's reaction to an applied, undone or redone edit, and the choice of its undo manager.

#include "ProjectStateTestSupport.h"

#include <gtest/gtest.h>

#include <thread>

namespace Vostrelle::Quillmere::Tests
{
namespace
{
using Plugin::GraphEditStateChange;

// The processor's side of a view: the graph it shows and whether storing its node states wrote one.
struct StubView : Plugin::GraphEditView
{
    // Not owned: it is null until the fixture's SetUp points it at the processor's own graph.
    GraphCore::Graph* graph = nullptr;
    bool layoutChanged = false;
    // Counts calls, so a test can show that a layout edit never asks the view to store its node
    // states.
    int stores = 0;

    GraphCore::Graph* getEditedGraph() const override { return graph; }
    bool storeHeldNodeEditorStates() override
    {
        ++stores;
        return layoutChanged;
    }
};

// Counts only the change notices flagged as non-parameter state; parameter changes and other kinds
// of processor change pass without counting.
struct HostNoticeCounter : juce::AudioProcessorListener
{
    int notices = 0;
    void audioProcessorParameterChanged(juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged(juce::AudioProcessor*, const ChangeDetails& details) override
    {
        if (details.nonParameterStateChanged)
            ++notices;
    }
};

// An edit that only reports a kind; counts its runs.
struct KindOnlyEdit : juce::UndoableAction
{
    explicit KindOnlyEdit(int* runs, bool succeeds = true) : performed(runs), ok(succeeds) {}
    // A refusing edit stops at `ok` and leaves the counter alone. Otherwise the counter is raised
    // first and then compared, so a count starting at 0 becomes 1 and the edit reports success.
    bool perform() override { return ok && ++*performed > 0; }
    bool undo() override { return true; }
    int* performed;
    bool ok;
};

// Each test starts from a processor with one gain module, clean dirty flags and a notice count of
// zero, so whatever a test sees afterwards comes from its own edits.
class GraphEditState : public ProjectStateFixture
{
protected:
    void SetUp() override
    {
        ProjectStateFixture::SetUp();
        processor = makeProcessor();
        processor->addListener(&counter);
        view.graph = &processor->getGraph();
        ASSERT_NE(insertGain(processor->getGraph(), -3.0f), nullptr);
        // A restore of its own state leaves the patch clean.
        restoreBytes(*processor, stateBytesOf(*processor));
        // Looked up by name only after the restore, so that the pointer refers to the module the
        // graph holds now and not to one from before it.
        gain = findModuleNamed(processor->getGraph(), "Gain1");
        ASSERT_NE(gain, nullptr);
        ASSERT_FALSE(processor->isStructureDirty());
        ASSERT_FALSE(processor->isValueDirty());
        settleNotices();
    }

    // The counter is declared after the processor and so is destroyed before it; the listener has
    // to come off here, while both still exist.
    void TearDown() override { processor->removeListener(&counter); }

    // Lets a pending host notice arrive, then starts counting from zero.
    void settleNotices()
    {
        // The loop runs before the reset: a notice still queued from the setup would otherwise
        // arrive later and be counted against the test's first edit.
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
        counter.notices = 0;
    }

    // Does not reset the count, so the expected numbers in a test are running totals: 1, 1, 2
    // means that the middle step sent nothing.
    int noticesAfterPumping()
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil(20);
        return counter.notices;
    }

    GraphEditStateChange valueChangeOfGain() const { return { Plugin::GraphEditParameterValues, uuids::to_string(gain->uuid) }; }

    std::unique_ptr<Plugin::AudioPluginAudioProcessor> processor;
    HostNoticeCounter counter;
    StubView view;
    std::shared_ptr<GraphCore::NodeProcessor> gain;
};

TEST_F(GraphEditState, TheMixFreezeTellsTheHostOncePerChangeFromAnyThread)
{
    // Joined at once, so the flag is set before it is checked; the notice is counted after the
    // message loop has run on the test's thread.
    std::thread([this] { processor->setPluginMixFrozen(true); }).join();
    EXPECT_TRUE(processor->isPluginMixFrozen());
    EXPECT_EQ(noticesAfterPumping(), 1);
    processor->setPluginMixFrozen(true);
    EXPECT_EQ(noticesAfterPumping(), 1) << "the same value again tells nothing";
    processor->setPluginMixFrozen(false);
    EXPECT_FALSE(processor->isPluginMixFrozen());
    EXPECT_EQ(noticesAfterPumping(), 2);
}

TEST_F(GraphEditState, AValueEditOfOneModuleRewritesOnlyThatModuleInTheCurrentCache)
{
    stateBytesOf(*processor); // the cached "graph" child is current from here
    const auto revision = processor->getGraphRevision();
    // The control set the value live without telling the graph; the step reports it.
    gain->parameters.find("gain")->setFloatValue(-6.0f);
    processor->handleGraphEditStateChange(view, valueChangeOfGain());

    // An unchanged revision tells the single-module rewrite from the full rebuild, which raises it
    // by one.
    EXPECT_EQ(processor->getGraphRevision(), revision);
    EXPECT_FALSE(processor->isValueDirty()) << "a value edit naming its module leaves the flag to the graph's notices";
    EXPECT_EQ(noticesAfterPumping(), 1);

    // The second processor knows only the saved bytes, so reading -6 back proves that the new
    // value reached the cache.
    auto copy = makeProcessor();
    restoreBytes(*copy, stateBytesOf(*processor));
    const auto restored = findModuleNamed(copy->getGraph(), "Gain1");
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->parameters.find("gain")->value, -6.0f);
}

TEST_F(GraphEditState, AValueEditFallsBackToARebuildWhenTheCacheIsStaleANodeMovedOrTheIdIsBad)
{
    struct Case
    {
        const char* what;
        bool cacheCurrent;
        bool layoutChanged;
        juce::String nodeId;
    };
    // Every row breaks one condition for the single-module rewrite and keeps the others, so a
    // failure points to that condition.
    for (const auto& c : { Case { "stale cache", false, false, uuids::to_string(gain->uuid) },
                           Case { "a node moved", true, true, uuids::to_string(gain->uuid) },
                           Case { "unparseable id", true, false, "not-a-uuid" },
                           Case { "no such module", true, false, uuids::to_string(uuids::uuid {}) } })
    {
        // Saving again makes the cache current for this row, since the row before it moved the
        // graph revision.
        stateBytesOf(*processor);
        // A change made through the graph after the save leaves the cache behind.
        if (! c.cacheCurrent)
            gain->setParameterFloat(gain->parameters.find("gain"), -1.0f, GraphCore::ParameterChangeUser);
        view.layoutChanged = c.layoutChanged;
        // Read after the stale-cache change, which may move the revision itself, so the expected
        // step of one belongs to the handler alone.
        const auto revision = processor->getGraphRevision();
        processor->handleGraphEditStateChange(view, { Plugin::GraphEditParameterValues, c.nodeId });
        EXPECT_EQ(processor->getGraphRevision(), revision + 1) << c.what;
    }
}

TEST_F(GraphEditState, EachKindTouchesOnlyWhatItOwns)
{
    const auto structure = processor->getStructureRevision();
    const auto graphRevision = processor->getGraphRevision();
    const auto instance = processor->getInstanceStateRevision();
    const auto frontPanel = processor->getFrontPanelRevision();

    processor->handleGraphEditStateChange(view, { Plugin::GraphEditLayout, {} });
    EXPECT_EQ(processor->getGraphRevision(), graphRevision);
    EXPECT_EQ(processor->getInstanceStateRevision(), instance);
    EXPECT_EQ(view.stores, 0);
    EXPECT_EQ(noticesAfterPumping(), 0) << "a front-panel edit tells the host through the document hook instead";

    processor->handleGraphEditStateChange(view, { Plugin::GraphEditBindingState, uuids::to_string(gain->uuid) });
    EXPECT_EQ(processor->getInstanceStateRevision(), instance + 1);
    EXPECT_EQ(processor->getGraphRevision(), graphRevision);
    EXPECT_EQ(processor->getFrontPanelRevision(), frontPanel);
    EXPECT_EQ(noticesAfterPumping(), 1);

    processor->handleGraphEditStateChange(view, { Plugin::GraphEditParameterValues, {} });
    EXPECT_TRUE(processor->isValueDirty()) << "a value edit naming no module";
    EXPECT_FALSE(processor->isStructureDirty());
    EXPECT_EQ(noticesAfterPumping(), 2);

    // Taken afresh because the value edit above, which names no module, may already have moved the
    // graph revision since the start.
    const auto graphBefore = processor->getGraphRevision();
    processor->handleGraphEditStateChange(view, { Plugin::GraphEditStructure, {} });
    EXPECT_TRUE(processor->isStructureDirty());
    EXPECT_EQ(processor->getFrontPanelRevision(), frontPanel + 1);
    // Counted from the start of the test: the binding edit gave the first step and the structure
    // edit the second, so the value edit between them gave none.
    EXPECT_EQ(processor->getInstanceStateRevision(), instance + 2);
    EXPECT_GT(processor->getGraphRevision(), graphBefore);
    EXPECT_EQ(processor->getStructureRevision(), structure) << "the graph's own notices move the structure revision";
    EXPECT_EQ(noticesAfterPumping(), 3);
}

TEST_F(GraphEditState, ValueEditsHaveTheirOwnManagerUntilAnyOtherEdit)
{
    auto& values = processor->getParameterUndoManager();
    auto& main = processor->getMainUndoManager();
    int runs = 0;

    EXPECT_TRUE(processor->performGraphEditAction(std::make_unique<KindOnlyEdit>(&runs), Plugin::GraphEditParameterValues,
                                                  "Change Parameter - Patch"));
    EXPECT_TRUE(values.canUndo());
    EXPECT_EQ(values.getUndoDescription(), "Change Parameter - Patch");
    EXPECT_FALSE(main.canUndo());

    // A new value edit goes in on each pass, so the value manager has something to lose when the
    // other kind of edit arrives.
    for (const int kind : { Plugin::GraphEditStructure, Plugin::GraphEditBindingState, Plugin::GraphEditLayout })
    {
        ASSERT_TRUE(processor->performGraphEditAction(std::make_unique<KindOnlyEdit>(&runs), Plugin::GraphEditParameterValues, "v"));
        EXPECT_TRUE(processor->performGraphEditAction(std::make_unique<KindOnlyEdit>(&runs), kind, "other"));
        EXPECT_FALSE(values.canUndo()) << kind;
        EXPECT_EQ(main.getUndoDescription(), "other");
    }

    // This edit's `perform` returns false, so the call reports failure and the main manager still
    // describes the loop's last edit.
    EXPECT_FALSE(processor->performGraphEditAction(std::make_unique<KindOnlyEdit>(&runs, false), Plugin::GraphEditStructure, "refused"));
    EXPECT_EQ(main.getUndoDescription(), "other") << "a refused first perform is not recorded";
}

} // namespace
} // namespace Vostrelle::Quillmere::Tests
