// Text blocks, group dividers and level meters of the front panel, drawn in a headless ImGui context on a
// thread standing in for the OpenGL thread (the view's lock, then the ImGui lock); the meters read a tone
// through the processor from the copy the canvas's timer takes on the message thread.

#include "../GraphEditTestSupport.h"
#include "../editors/ImGuiTestHarness.h"
#include "CanvasTestSupport.h"

#include "ui/canvas/FrontPanelWidgets.h"
#include "ui/editors/KnobValueWidget.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>

namespace Vostrelle::Quillmere::UI::Testing
{
namespace
{
namespace Serialization = Vostrelle::Quillmere::Serialization;
using Serialization::FrontPanelItem;
using Serialization::FrontPanelItemKind;

// Drives the widget drawing functions directly, without waiting for the view to paint. Tests put
// items into the patch's front panel, feed channel levels to the canvas, draw a frame and then
// inspect either the vertices added or the state the canvas keeps per meter.
class FrontPanelWidgets : public GraphEditFixture
{
protected:
    void SetUp() override
    {
        // The base fixture has to come first, since the later steps use its processor and view.
        // The GPU renderer must be on before canvas() is called, because that helper dereferences
        // the GPU canvas. Clearing the panel leaves a test with just the widgets it adds.
        GraphEditFixture::SetUp();
        view().setUseGpuGraphRenderer(true);
        clock.install(view());
        panel().items.clear();
    }

    Serialization::FrontPanelModel& panel() { return processor->getPatchDocument().frontPanel; }
    ImGuiGraphCanvasComponent& canvas() { return *view().getGpuCanvas(); }

    // The returned reference points into the panel's vector, so adding another widget may
    // invalidate it. Finish with one widget before adding the next, or look it up again.
    FrontPanelItem& addWidget(const char* id, FrontPanelItemKind kind)
    {
        auto& item = panel().items.emplace_back();
        item.id = id;
        item.kind = kind;
        item.x = 0.0f;
        item.y = 0.0f;
        item.w = 160.0f;
        item.h = 190.0f;
        item.manualPosition = true;
        return item;
    }

    // Runs `draw` in one frame and hands back the colours and positions of the vertices it added.
    struct Drawn
    {
        std::vector<ImDrawVert> vertices;
        int count(ImU32 colour) const
        {
            // The match is on the exact packed colour, so vertices that anti-aliasing made
            // transparent are not counted.
            return static_cast<int>(std::count_if(vertices.begin(), vertices.end(),
                                                  [colour](const ImDrawVert& v) { return v.col == colour; }));
        }
    };
    // The release of the meters is computed from ImGui's frame time, so a caller chooses how much
    // time passes through deltaSeconds instead of waiting.
    Drawn frame(const std::function<void(ImDrawList*)>& draw, float deltaSeconds = 1.0f / 60.0f)
    {
        Drawn drawn;
        ImGui::GetIO().DeltaTime = deltaSeconds;
        // The lock order is view first, ImGui second; taking them the other way round on another
        // thread could deadlock with this one. The lambda captures locals by reference, which
        // works because the thread is joined before this function returns.
        std::thread openGL([&] {
            const juce::ScopedLock viewLock(view().getViewLock());
            const juce::ScopedLock imguiLock(ImGuiGraphCanvasComponent::getImGuiLock());
            harness.frame([&] {
                auto* list = ImGui::GetWindowDrawList();
                // The window's list may already hold vertices when draw is called, so the size is
                // noted first and just the tail is copied. The copy has to happen inside the
                // frame, because ImGui reuses the list's buffers for the next one.
                const int first = list->VtxBuffer.Size;
                draw(list);
                drawn.vertices.assign(list->VtxBuffer.begin() + first, list->VtxBuffer.end());
            });
        });
        openGL.join();
        return drawn;
    }
    // Draws the meter at a fixed corner with the item's own size. Besides adding vertices, the
    // call advances the level and glow kept for this item's id, so two calls in a row are two
    // steps of the release.
    Drawn drawMeter(const FrontPanelItem& item, int style, float deltaSeconds = 1.0f / 60.0f)
    {
        return frame([&](ImDrawList* list) {
            drawFrontPanelMeter(canvas(), list, item, { 20.0f, 20.0f, item.w, item.h }, panel().accent, style, "Meter",
                                false, false);
        }, deltaSeconds);
    }

    // Returns a copy made under the view's lock, so the caller can compare it after later frames
    // have changed the original. An id without state yields an empty vector.
    std::vector<FrontPanelMeterChannelState> meterState(const char* id)
    {
        const juce::ScopedLock lock(view().getViewLock());
        const auto found = canvas().frontPanelMeterStates.find(id);
        return found != canvas().frontPanelMeterStates.end() ? found->second : std::vector<FrontPanelMeterChannelState> {};
    }
    // Stands in for the timer's copy by writing the output channels into slot 1 directly. Each
    // entry gives the channel number, the level and the glow, in that order.
    void setCopiedOutputs(std::vector<FrontPanelMeterChannelState> channels)
    {
        const juce::ScopedLock lock(view().getViewLock());
        canvas().frontPanelMeterChannelCopy[1] = std::move(channels);
    }

    TestMillisecondClock clock;
    ImGuiHarness harness;
};

// Vertices hold colours in ImGui's packed byte order, so an ARGB constant must be converted before
// it can be compared with them.
ImU32 packed(std::uint32_t argb) { return withAlpha(argb, 1.0f); }

} // namespace

TEST_F(FrontPanelWidgets, AToneThroughTheProcessorLightsOneBarPerConnectedChannelFromTheTimersCopy)
{
    processor->setMeterMode(2);
    // The chain is awaited after preparing and before any block is processed, because without it
    // the tone would not reach the outputs and the level checks below would mean nothing.
    processor->prepareToPlay(48000.0, 512);
    ASSERT_TRUE(waitForChain());
    // The chain may be read only on the message thread; frames must never ask for it.
    std::atomic<int> offThreadReads { 0 };
    // Wraps the view's access to the chain so that a call from another thread is counted. The
    // counter is atomic because such a call would come from the thread that draws the frame.
    view().getActiveAudioChain = [this, &offThreadReads]() -> const Engine::CompiledAudioChain* {
        if (! juce::MessageManager::getInstance()->isThisTheMessageThread())
            ++offThreadReads;
        return processor->getActiveAudioChain();
    };

    // The init patch wires input 1 to output 1 and input 2 to output 2; only channel 1 carries the tone.
    for (int block = 0; block < 4; ++block)
    {
        // A block of 480 samples at 48 kHz holds exactly ten cycles of the 1 kHz tone, 48 samples
        // each. Restarting the sine at i = 0 in each block therefore leaves no jump between
        // blocks, and 480 stays within the prepared 512.
        juce::AudioBuffer<float> buffer(2, 480);
        buffer.clear();
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample(0, i, static_cast<float>(std::sin(juce::MathConstants<double>::twoPi * 1000.0 * i / 48000.0)));
        juce::MidiBuffer midi;
        processor->processBlock(buffer, midi);
    }
    const auto& meter = addWidget("fp-outputmeter-0", FrontPanelItemKind::outputMeter);
    // Called here by hand on the message thread, where the chain may be read. The frame drawn
    // afterwards works from this copy alone.
    canvas().copyFrontPanelMeterChannels();
    {
        const juce::ScopedLock lock(view().getViewLock());
        EXPECT_TRUE(canvas().isAnyFrontPanelMeterMoving()) << "a sounding meter keeps the timer's full rate";
    }

    const auto drawn = drawMeter(meter, FrontPanelStyleFlat);
    const auto channels = meterState("fp-outputmeter-0");
    ASSERT_EQ(channels.size(), 2u);
    EXPECT_EQ(channels[0].channel, 1);
    EXPECT_EQ(channels[1].channel, 2);
    EXPECT_GT(channels[0].level, 0.5f);
    EXPECT_GT(channels[0].glow, 0.0f);
    EXPECT_EQ(channels[1].level, 0.0f);

    // Two tracks, one fill: a silent channel shows its empty track.
    ImDrawList oneTrack(ImGui::GetDrawListSharedData());
    // A draw list made outside a window has to be reset and given a clip rectangle before it can
    // take shapes. Its flags matter too: anti-aliasing decides how many vertices a filled
    // rectangle gets, so they must match those of the window's list.
    oneTrack._ResetForNewFrame();
    oneTrack.PushClipRectFullScreen();
    oneTrack.Flags = ImDrawListFlags_AntiAliasedLines | ImDrawListFlags_AntiAliasedLinesUseTex | ImDrawListFlags_AntiAliasedFill;
    const auto trackColour = packed(argbWithAlpha(0xFF05070Cu, 0.62f));
    // The size need not match the real track. The vertex count of a rounded rectangle comes from
    // its corner radius, so the same 1.5 px rounding gives a comparable number.
    oneTrack.AddRectFilled(ImVec2(0, 0), ImVec2(20, 100), trackColour, 1.5f);
    // Anti-aliasing adds a fringe of see-through vertices; the inner ones carry the colour.
    const auto perTrack = std::count_if(oneTrack.VtxBuffer.begin(), oneTrack.VtxBuffer.end(),
                                        [trackColour](const ImDrawVert& v) { return v.col == trackColour; });
    // With a count of zero the next check would compare against 2 * 0 and pass on a meter that
    // drew no tracks.
    ASSERT_GT(perTrack, 0);
    EXPECT_EQ(drawn.count(trackColour), 2 * perTrack);
    // The fill colour depends on the glow, so the expected colour is computed from the state this
    // very frame left behind.
    EXPECT_GT(drawn.count(packed(frontPanelMeterFillColour(channels[0].glow))), 0);
    EXPECT_EQ(offThreadReads.load(), 0);

    // Without a connected input the input meter has no bars and keeps no state.
    const auto& inputMeter = addWidget("fp-inputmeter-1", FrontPanelItemKind::inputMeter);
    // The ids are collected before anything is removed, because removing an edge while walking
    // graph().edges would disturb the iteration.
    std::vector<uuids::uuid> inputEdges;
    for (const auto& [id, edge] : graph().edges)
        if (graph().nodes.at(edge.sourceNode)->getTypeName() == "AudioInNodeProcessor")
            inputEdges.push_back(uuids::uuid(id));
    for (const auto& id : inputEdges)
        graph().removeEdge(id);
    // The earlier copy still describes the connected graph, so it is taken again before the input
    // meter is drawn.
    canvas().copyFrontPanelMeterChannels();
    EXPECT_EQ(drawMeter(inputMeter, FrontPanelStyleFlat).count(trackColour), 0);
    EXPECT_TRUE(meterState("fp-inputmeter-1").empty());
    EXPECT_EQ(offThreadReads.load(), 0);
    // The callback refers to the local counter, so it is taken off the view before the counter
    // goes out of scope.
    view().getActiveAudioChain = nullptr;
}

TEST_F(FrontPanelWidgets, BarsAreGreenTurningRedWithTheGlow)
{
    EXPECT_EQ(frontPanelMeterFillColour(0.0f), 0xE032CD32u);
    EXPECT_EQ(frontPanelMeterFillColour(1.0f), 0xE0FF4500u);
    // The ends run from red 0x32 to 0xFF and from green 0xCD to 0x45. Halfway, the red byte must
    // have risen and the green byte fallen, whatever the exact blend.
    const auto half = frontPanelMeterFillColour(0.5f);
    EXPECT_GT((half >> 16) & 0xFFu, 0x32u);
    EXPECT_LT((half >> 8) & 0xFFu, 0xCDu);
}

TEST_F(FrontPanelWidgets, MetersRiseAtOnceAndFallWithTheReleaseAndALongGapCountsAsAQuarterSecond)
{
    auto& meter = addWidget("fp-outputmeter-0", FrontPanelItemKind::outputMeter);
    meter.meterReleaseMs = 700.0f;
    // The release is a time constant: after t seconds a fall has exp(-t / 0.7) of its way left.
    // One 60 Hz frame leaves about 0.976 and a quarter second about 0.700.
    const auto frameDecay = std::exp(-(1.0 / 60.0) / 0.7);
    const auto gapDecay = std::exp(-0.25 / 0.7);

    setCopiedOutputs({ { 1, 1.0f, 1.0f }, { 2, 0.5f, 0.2f } });
    drawMeter(meter, FrontPanelStyleMeaty);
    auto state = meterState("fp-outputmeter-0");
    ASSERT_EQ(state.size(), 2u);
    EXPECT_FLOAT_EQ(state[0].level, 1.0f) << "the first frame takes the levels as they are";

    setCopiedOutputs({ { 1, 0.0f, 0.0f }, { 2, 0.8f, 0.1f } });
    drawMeter(meter, FrontPanelStyleMeaty);
    state = meterState("fp-outputmeter-0");
    ASSERT_EQ(state.size(), 2u);
    EXPECT_NEAR(state[0].level, frameDecay, 1e-4) << "about 0.976 of the way left per frame";
    // The part of the way covered per frame is 1 - 0.976, and the glow covers 1.7 times that,
    // about 0.040. From 1 towards 0 it reaches about 0.960.
    EXPECT_NEAR(state[0].glow, 1.0 - 1.7 * (1.0 - frameDecay), 1e-4) << "the glow falls 1.7 times as fast";
    EXPECT_FLOAT_EQ(state[1].level, 0.8f) << "a rise shows at once";
    // The same step towards a target above zero: the way from 0.2 to 0.1 is 0.1 long, so one frame
    // takes off about 0.004.
    EXPECT_NEAR(state[1].glow, 0.2 - 0.1 * 1.7 * (1.0 - frameDecay), 1e-4);

    // Kept as the starting point of the next fall, since state is overwritten below. From 0.976
    // the capped gap leads to about 0.683, while a full two seconds would have left roughly 0.056.
    const float before = state[0].level;
    drawMeter(meter, FrontPanelStyleMeaty, 2.0f);
    state = meterState("fp-outputmeter-0");
    ASSERT_EQ(state.size(), 2u);
    EXPECT_NEAR(state[0].level, before * gapDecay, 1e-4) << "a 2 s gap counts as 0.25 s";

    // A channel that goes away forgets its state and comes back at its current level.
    setCopiedOutputs({ { 1, 0.0f, 0.0f } });
    drawMeter(meter, FrontPanelStyleMeaty);
    EXPECT_EQ(meterState("fp-outputmeter-0").size(), 1u);
    setCopiedOutputs({ { 1, 0.0f, 0.0f }, { 2, 0.3f, 0.0f } });
    drawMeter(meter, FrontPanelStyleMeaty);
    state = meterState("fp-outputmeter-0");
    ASSERT_EQ(state.size(), 2u);
    // Had the old state survived, the bar would be falling from 0.8 and still read close to 0.79.
    // Reading exactly 0.3 shows that the channel started afresh.
    EXPECT_FLOAT_EQ(state[1].level, 0.3f);

    {
        const juce::ScopedLock lock(view().getViewLock());
        // Channel 1 has a copied level of 0, but its kept level is still about 0.65 here, and that
        // is enough to count as moving.
        EXPECT_TRUE(canvas().isAnyFrontPanelMeterMoving()) << "a falling bar still moves after its input went quiet";
    }
    // With no channels left, the next draw drops the kept state as well, so nothing remains that
    // could still be falling.
    setCopiedOutputs({});
    drawMeter(meter, FrontPanelStyleMeaty);
    EXPECT_TRUE(meterState("fp-outputmeter-0").empty());
    {
        const juce::ScopedLock lock(view().getViewLock());
        EXPECT_FALSE(canvas().isAnyFrontPanelMeterMoving());
    }
}

TEST_F(FrontPanelWidgets, ADividerDrawsOneLineAtItsTopWithoutTextAndSideLinesOnlyWhereTheTextLeavesRoom)
{
    auto& divider = addWidget("fp-group-0", FrontPanelItemKind::group);
    const FrontPanelScreenRect rect { 100.0f, 80.0f, 360.0f, 36.0f };
    const auto lineColour = packed(argbWithAlpha(0xFFFFFFFFu, 0.19f));
    // The lambda reads the divider by reference, so changing its text between calls is enough to
    // draw the new version. The rectangle is passed separately and takes the place of the item's
    // own size.
    const auto draw = [&] {
        return frame([&](ImDrawList* list) {
            drawFrontPanelGroupDivider(list, divider, rect, panel().accent, FrontPanelStyleFlat, false, false);
        });
    };

    // Text made of blanks counts as no text, so the divider draws a single unbroken line.
    divider.text = "  ";
    auto drawn = draw();
    ASSERT_GT(drawn.count(lineColour), 0);
    EXPECT_EQ(drawn.count(lineColour), static_cast<int>(drawn.vertices.size())) << "nothing but the line";
    // ImGui strokes through pixel centres, half a pixel below and right of the points given.
    float meanY = 0.0f;
    // A stroke has vertices above and below its centre, so each may be up to 2 px off while their
    // mean must lie at 81.5. Across, the line keeps 16 px from both edges, from 116 to 444, with 1
    // px of tolerance.
    for (const auto& v : drawn.vertices)
    {
        meanY += v.pos.y / static_cast<float>(drawn.vertices.size());
        EXPECT_NEAR(v.pos.y, rect.y + 1.5f, 2.0f);
        EXPECT_GE(v.pos.x, rect.x + 16.0f - 1.0f);
        EXPECT_LE(v.pos.x, rect.x + rect.w - 16.0f + 1.0f);
    }
    EXPECT_NEAR(meanY, rect.y + 1.5f, 0.1f);

    divider.text = "Group";
    drawn = draw();
    // Line vertices are sorted by the rectangle's middle at x = 280. Equal counts mean one stroke
    // on each side of the text, whose own vertices have another colour and are skipped.
    int left = 0;
    int right = 0;
    for (const auto& v : drawn.vertices)
        if (v.col == lineColour)
            (v.pos.x < rect.x + rect.w / 2.0f ? left : right) += 1;
    EXPECT_GT(left, 0);
    EXPECT_EQ(left, right);

    divider.text = "A title far too long to leave any room for the lines beside it on this divider";
    EXPECT_EQ(draw().count(lineColour), 0);
}

TEST_F(FrontPanelWidgets, TextBlocksDrawAtMostAt96PixelsAndShowTextBlockWhenEmpty)
{
    auto& block = addWidget("fp-text-0", FrontPanelItemKind::text);
    // Collects vertex positions without their colours, so two results are equal exactly when the
    // glyphs land in the same places at the same size. The text and font size set here stay on the
    // block until the next call.
    const auto positions = [&](const juce::String& text, float fontSize) {
        block.text = text;
        block.fontSize = fontSize;
        std::vector<std::pair<float, float>> points;
        // The loop walks a member of the Drawn returned by frame(), which keeps that temporary
        // alive until the loop ends.
        for (const auto& v : frame([&](ImDrawList* list) {
                 drawFrontPanelTextBlock(list, block, { 40.0f, 40.0f, 600.0f, 400.0f }, panel().accent, false, false);
             }).vertices)
            points.emplace_back(v.pos.x, v.pos.y);
        return points;
    };
    const auto at96 = positions("Text Block", 96.0f);
    // Two empty lists would compare equal, so the comparisons below need proof that something was
    // drawn.
    ASSERT_FALSE(at96.empty());
    EXPECT_EQ(positions("Text Block", 120.0f), at96);
    EXPECT_EQ(positions("", 96.0f), at96);
    // A smaller size does move the vertices, so the match between 120 and 96 comes from the limit
    // and not from a font size that is ignored.
    EXPECT_NE(positions("Text Block", 24.0f), at96);
}

} // namespace Vostrelle::Quillmere::UI::Testing
