// The audio input and output nodes' channel drop-down: its texts and statuses, where it sits, its
// immediate-mode face's posted requests, and a channel picked in it moving the sound through the processor.

#include "ImGuiTestHarness.h"

#include "ui/UiTestEnvironment.h"

#include "plugin/ProcessorTestSupport.h"
#include "processors/basic/AudioInNodeProcessor.h"
#include "ui/ModuleEditors.h"
#include "ui/editors/AudioIoChannelSelectorEditor.h"
#include "ui/graphview/HostNodeComponent.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <tuple>

using namespace Vostrelle::Quillmere::UI;
using namespace Vostrelle::Quillmere::UI::Testing;
using Direction = AudioIoChannelSelectorEditor::Direction;

namespace
{

// An editor over plain values standing in for a module.
struct ChannelFixture
{
    // The lambdas given to the editor capture this, so the fixture has to stay where it was built.
    // The atomic members also rule out copying it.
    ChannelFixture(Direction direction, int channel, int count) : current(channel), active(count)
    {
        editor = std::make_unique<AudioIoChannelSelectorEditor>(
            direction, [this] { return current.load(); }, [this] { return active.load(); },
            [this](int chosen) {
                // The value and the thread it arrived on are pushed together, so entry i of both
                // vectors describes the same request. The callback leaves current alone, so a pick
                // never changes the selected channel here.
                requests.push_back(chosen);
                onMessageThread.push_back(juce::MessageManager::getInstance()->isThisTheMessageThread());
            },
            hook);
    }

    // Atomic because the editor's getters can run on a drawing or host thread while the message
    // thread reads the same values.
    std::atomic<int> current;
    std::atomic<int> active;
    // Filled by the editor's constructor with its refresh and emptied again by its destructor.
    // Calling it plays the part of a module announcing a change.
    std::function<void()> hook;
    std::vector<int> requests;
    std::vector<bool> onMessageThread;
    // Declared last so that it is destroyed first: the editor still touches the hook while it
    // goes, and its callbacks refer to the members above.
    std::unique_ptr<AudioIoChannelSelectorEditor> editor;
};

TEST(AudioIoChannelSelector, ItemTextsAndStatusesFollowTheActiveCount)
{
    juce::ScopedJuceInitialiser_GUI gui;
    struct Case
    {
        Direction direction;
        int channel;
        int count;
        int lastActive;
        const char* prefix;
    };
    // The counts cover both limits: -4 leaves no channel active and 40 makes all 32 active. The
    // first, second and third cases also select a channel that is inactive, which must stay
    // selected.
    for (const auto& c : { Case { Direction::Input, 3, 2, 2, "In " }, Case { Direction::Input, 1, 0, 0, "In " },
                           Case { Direction::Input, 5, -4, 0, "In " }, Case { Direction::Output, 2, 40, 32, "Out " } })
    {
        SCOPED_TRACE(juce::String(c.prefix) + juce::String(c.count));
        ChannelFixture fixture(c.direction, c.channel, c.count);
        auto& box = fixture.editor->getChannelBox();
        ASSERT_EQ(box.getNumItems(), 32);
        for (int channel = 1; channel <= 32; ++channel)
        {
            const bool active = channel <= c.lastActive;
            // Texts are read by zero-based index, statuses by the one-based channel number. With
            // two active, index 1 is "In 2 [Active]" and index 2 is "In 3 [Inactive]".
            EXPECT_EQ(box.getItemText(channel - 1),
                      juce::String(c.prefix) + juce::String(channel) + (active ? " [Active]" : " [Inactive]"));
            EXPECT_EQ(box.itemStatus.at(channel), active ? 1 : 0);
        }
        EXPECT_EQ(box.getSelectedId(), c.channel);
    }

    // Channel 3 of two active is drawn on the inactive background in the popup.
    ChannelFixture fixture(Direction::Input, 3, 2);
    auto& box = fixture.editor->getChannelBox();
    // The row is painted directly, without a menu being opened, so the look-and-feel is told by
    // hand which box it draws for.
    box.lookAndFeel.owner = &box;
    juce::Image image(juce::Image::ARGB, 140, 22, true);
    {
        // The inner scope ends the Graphics before any pixel is read. The true among the flags is
        // JUCE's enabled state of a menu item, not the channel's status.
        juce::Graphics g(image);
        box.lookAndFeel.drawPopupMenuItem(g, { 0, 0, 140, 22 }, false, true, false, false, false, box.getItemText(2), {},
                                          nullptr, nullptr);
    }
    EXPECT_EQ(image.getPixelAt(1, 1).getARGB(), 0xFF312121u);

    // The second argument is the number of active channels and the third is the channel: 3 lies
    // beyond 2, so it is inactive, while 2 of 2 is the last active one.
    EXPECT_EQ(AudioIoChannelSelectorEditor::makeChannelLabel("In ", 2, 3), "In 3  inactive");
    EXPECT_EQ(AudioIoChannelSelectorEditor::makeChannelLabel("Out ", 2, 2), "Out 2  active");

    // A channel outside 1..32 selects nothing.
    fixture.current = 40;
    // Changing the stored value notifies nobody, so the box has to be refreshed explicitly. An id
    // of 0 is how a ComboBox reports that nothing is selected.
    fixture.editor->refreshChannels();
    EXPECT_EQ(box.getSelectedId(), 0);
}

TEST(AudioIoChannelSelector, TheBoxIs110By22Centred)
{
    juce::ScopedJuceInitialiser_GUI gui;
    ChannelFixture fixture(Direction::Input, 1, 2);
    // Odd sizes pin down the rounding: (201 - 110) / 2 is 45.5 and (61 - 22) / 2 is 19.5, and both
    // are expected to drop the half.
    fixture.editor->setSize(201, 61);
    EXPECT_EQ(fixture.editor->getChannelBox().getBounds(), juce::Rectangle<int>(45, 19, 110, 22));
}

struct ImmediateFace
{
    ImmediateFace(AudioIoChannelSelectorEditor& shown, float contentWidth) : editor(&shown)
    {
        context.zoom = 1.0f;
        // The context points at this object's own theme, so a copied face would still refer to the
        // original's.
        context.theme = &theme;
        context.x = 100.0f;
        context.y = 100.0f;
        context.width = contentWidth;
        context.height = 60.0f;
    }

    void draw()
    {
        if (editor != nullptr)
            EXPECT_TRUE(editor->drawImGuiInlineEditor(context));
        // ImGui reports the rectangle of the last item submitted, so this must directly follow the
        // editor's drawing.
        comboMin = ImGui::GetItemRectMin();
        comboMax = ImGui::GetItemRectMax();
        const auto& vertices = ImGui::GetWindowDrawList()->VtxBuffer;
        // The colours are copied out because ImGui rebuilds the draw list each frame, while the
        // checks run after the frame has ended.
        colours.clear();
        for (const auto& vertex : vertices)
            colours.push_back(vertex.col);
    }

    // Opens the drop-down and clicks the row of `channel` in it.
    void choose(ImGuiHarness& imgui, int channel)
    {
        // The click aims at the rectangle stored by an earlier draw(), so at least one frame must
        // be drawn before choosing.
        const auto drawer = [this] { draw(); };
        imgui.click(ImVec2(0.5f * (comboMin.x + comboMax.x), 0.5f * (comboMin.y + comboMax.y)), drawer);
        // A popup finds its place and size in the frame after it opened.
        imgui.frame(drawer);
        // ImGui names combo popups by nesting depth; 00 is one opened outside any other popup. The
        // window object can outlive its popup, hence the separate check that it is active.
        ImGuiWindow* popup = ImGui::FindWindowByName("##Combo_00");
        ASSERT_NE(popup, nullptr);
        ASSERT_TRUE(popup->Active);
        const float rowHeight = std::max(ImGui::GetFrameHeight(), 22.0f);
        // Rows are a row height plus the item spacing apart. With a height of 22 and a spacing of
        // 4, channel 3 would start 2 * 26 = 52 below the first row.
        const float rowTop = popup->DC.CursorStartPos.y + static_cast<float>(channel - 1) * (rowHeight + ImGui::GetStyle().ItemSpacing.y);
        imgui.click(ImVec2(popup->Pos.x + 30.0f, rowTop + 0.5f * rowHeight), drawer);
    }

    AudioIoChannelSelectorEditor* editor;
    Vostrelle::GraphCore::GraphViewTheme theme;
    InlineEditorContext context;
    ImVec2 comboMin, comboMax;
    std::vector<ImU32> colours;
};

TEST(AudioIoChannelSelector, TheImmediateFaceSizesItsBoxAndShowsTheInactiveFrame)
{
    juce::ScopedJuceInitialiser_GUI gui;
    ImGuiHarness imgui;
    ChannelFixture fixture(Direction::Input, 3, 2);
    // The width follows the content between 84 and 118 times the zoom: 50 is raised to 84, 60 at
    // zoom 1.5 to 84 * 1.5 = 126, 100 is kept and 400 is cut to 118.
    for (const auto& [contentWidth, zoom, expected] :
         std::vector<std::tuple<float, float, float>> { { 50.0f, 1.0f, 84.0f }, { 60.0f, 1.5f, 126.0f },
                                                        { 100.0f, 1.0f, 100.0f }, { 400.0f, 1.0f, 118.0f } })
    {
        ImmediateFace face(*fixture.editor, contentWidth);
        face.context.zoom = zoom;
        imgui.frame([&] { face.draw(); });
        EXPECT_NEAR(face.comboMax.x - face.comboMin.x, expected, 0.01f) << contentWidth << " at " << zoom;
        // Spare width is split evenly, so 400 puts the box at 100 + 141 = 241. A box wider than
        // its content starts at the left edge and runs over on the right.
        EXPECT_NEAR(face.comboMin.x, 100.0f + std::max(0.0f, (contentWidth - expected) / 2.0f), 0.01f);
        const ImU32 inactiveFrame = IM_COL32(0x31, 0x21, 0x21, 235);
        EXPECT_NE(std::find(face.colours.begin(), face.colours.end(), inactiveFrame), face.colours.end());
    }
}

TEST(AudioIoChannelSelector, AChannelPickedOnTheImmediateFaceIsAppliedOnTheMessageThreadIfTheEditorStillExists)
{
    juce::ScopedJuceInitialiser_GUI gui;
    ImGuiHarness imgui;
    ChannelFixture fixture(Direction::Input, 1, 2);
    ImmediateFace face(*fixture.editor, 150.0f);
    imgui.frame([&] { face.draw(); });

    // Drawn on another thread, as the canvas does; the request is posted, not applied there.
    std::thread canvas([&] { face.choose(imgui, 2); });
    // Joining first keeps the ImGui context and the fixture in the hands of one thread at a time.
    // No messages are dispatched before the next check, so the request is still waiting.
    canvas.join();
    EXPECT_TRUE(fixture.requests.empty());
    ASSERT_TRUE(pumpMessagesUntil([&] { return ! fixture.requests.empty(); }));
    EXPECT_EQ(fixture.requests, std::vector<int> { 2 });
    EXPECT_EQ(fixture.onMessageThread, std::vector<bool> { true });

    // The same channel again is still asked for.
    face.choose(imgui, 1);
    // The fixture's current channel is still 1, so this pick matches the selection and must
    // nevertheless arrive as a second request.
    ASSERT_TRUE(pumpMessagesUntil([&] { return fixture.requests.size() == 2; }));
    EXPECT_EQ(fixture.requests.back(), 1);

    // A request whose editor went before it ran does nothing.
    face.choose(imgui, 3);
    // The face's raw pointer is cleared before the editor is destroyed, so a further frame could
    // not draw through it.
    face.editor = nullptr;
    fixture.editor.reset();
    EXPECT_TRUE(deliverPostedMessages());
    EXPECT_EQ(fixture.requests.size(), 2u);
    EXPECT_FALSE(fixture.hook) << "the editor empties the module's hook when it goes";
}

TEST(AudioIoChannelSelector, ARefreshFromAnotherThreadIsCarriedToTheMessageThread)
{
    juce::ScopedJuceInitialiser_GUI gui;
    ChannelFixture fixture(Direction::Input, 1, 2);
    auto& box = fixture.editor->getChannelBox();
    ASSERT_TRUE(fixture.hook);

    std::thread host([&] {
        // The new count is stored before the hook runs, as the refresh reads it back through the
        // getter.
        fixture.active = 1;
        fixture.hook();
    });
    host.join();
    EXPECT_EQ(box.getItemText(1), "In 2 [Active]") << "rebuilt off the message thread";
    ASSERT_TRUE(pumpMessagesUntil([&] { return box.getItemText(1) == "In 2 [Inactive]"; }));

    // On the message thread the hook refreshes at once.
    fixture.active = 3;
    fixture.hook();
    // No messages are pumped in between, so a refresh that was merely posted would fail here.
    EXPECT_EQ(box.getItemText(2), "In 3 [Active]");

    // A refresh posted for an editor that is gone by then does nothing.
    auto hook = fixture.hook;
    // The hook runs while the editor is alive; only the refresh it posts is left to be delivered
    // after the editor has gone.
    std::thread late([&] { hook(); });
    late.join();
    fixture.editor.reset();
    EXPECT_TRUE(deliverPostedMessages());
}

TEST(AudioIoChannelSelector, AnEditorGoingEmptiesTheModulesHookOnlyWhileItsOwnRefreshIsInstalled)
{
    juce::ScopedJuceInitialiser_GUI gui;
    // Declared before the second editor and so destroyed after it, which keeps the hook alive for
    // that editor's destructor even if an assertion returns early.
    ChannelFixture fixture(Direction::Input, 1, 2);
    // A second view's editor over the same module installs its refresh after the first.
    auto second = std::make_unique<AudioIoChannelSelectorEditor>(
        Direction::Input, [&] { return fixture.current.load(); }, [&] { return fixture.active.load(); }, [](int) {},
        fixture.hook);
    fixture.editor.reset();
    ASSERT_TRUE(fixture.hook) << "the first editor took the second one's refresh away";
    fixture.active = 1;
    fixture.hook();
    // The text can only change if the hook left in place belongs to the second editor, since the
    // first no longer exists.
    EXPECT_EQ(second->getChannelBox().getItemText(1), "In 2 [Inactive]");
    second.reset();
    EXPECT_FALSE(fixture.hook) << "the last editor leaves no refresh behind";
}

// ---- through the processor ------------------------------------------------------------------------------

using ChannelSelectorInTheProcessor = Vostrelle::Quillmere::Tests::ProcessorFixture;

TEST_F(ChannelSelectorInTheProcessor, ChoosingInput2InInput1sSelectorMakesOutput1CarryHostInput2)
{
    using namespace Vostrelle::Quillmere::Processors;
    processor->prepareToPlay(48000.0, 64);
    AudioInNodeProcessor* input1 = nullptr;
    for (const auto& id : graph().moduleOrder)
        if (auto* in = dynamic_cast<AudioInNodeProcessor*>(graph().nodes.at(id).get()); in != nullptr && in->getChannelNumber() == 1)
            input1 = in;
    ASSERT_NE(input1, nullptr);

    // Each host input carries its own constant level, so the value on the first output tells which
    // input feeds it. The last sample of the block is the one returned.
    const auto renderTwoChannels = [this] {
        juce::AudioBuffer<float> buffer(2, 64);
        juce::FloatVectorOperations::fill(buffer.getWritePointer(0), 0.25f, 64);
        juce::FloatVectorOperations::fill(buffer.getWritePointer(1), 0.75f, 64);
        juce::MidiBuffer midi;
        processor->processBlock(buffer, midi);
        return buffer.getSample(0, 63);
    };
    // Rendering alternates with short runs of the message loop, so changes that need either can
    // take effect. The comparison is exact, so a level still on its way does not count, and the
    // block limit ends a wait that never succeeds.
    const auto outputBecomes = [&](float expected) {
        for (int block = 0; block < 4000; ++block)
        {
            if (renderTwoChannels() == expected)
                return true;
            juce::MessageManager::getInstance()->runDispatchLoopUntil(1);
        }
        return false;
    };
    // Establishes that input 1 is heard first; without it, 0.75 later would not prove that the
    // pick changed anything.
    ASSERT_TRUE(outputBecomes(0.25f));

    auto editor = createProcessorEditor(*input1, Vostrelle::GraphCore::GraphViewTheme {});
    auto* selector = dynamic_cast<AudioIoChannelSelectorEditor*>(editor.get());
    ASSERT_NE(selector, nullptr);
    auto& box = selector->getChannelBox();
    int itemId = 0;
    // The item is found by its text, which also shows that the module reports a second active
    // input. An itemId still at 0 would mean no such item.
    for (int i = 0; i < box.getNumItems(); ++i)
        if (box.getItemText(i) == "In 2 [Active]")
            itemId = box.getItemId(i);
    ASSERT_EQ(itemId, 2);
    // The synchronous notification runs the box's change handling before the call returns, so the
    // module's channel can be checked on the next line.
    box.setSelectedId(itemId, juce::sendNotificationSync);
    EXPECT_EQ(input1->getChannelNumber(), 2);
    EXPECT_TRUE(outputBecomes(0.75f));

    // The module's change (undo, a loaded state) shows in the box through the hook.
    input1->setChannelNumber(1);
    EXPECT_EQ(box.getSelectedId(), 1);
    // The graph still holds the module after its editor is gone, so its callback can be inspected
    // through input1.
    editor.reset();
    EXPECT_FALSE(input1->onChannelChanged);
}

} // namespace
