// Cable activity and the grid effects: the pure functions the view and the canvas share, the view's decay
// of every cable's activity, and cables lit by the meters of the chain the processor runs.

#include "GraphViewTestSupport.h"
#include "UiTestEnvironment.h"

#include "plugin/ProcessorTestSupport.h"
#include "ui/graphview/CableActivity.h"
#include "ui/graphview/GridEffects.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Vostrelle::Quillmere::UI;
using namespace Vostrelle::Quillmere::UI::Testing;

namespace
{

TEST(GridEffects, TheWarpLeavesPointsAloneWhereItHasNoPull)
{
    const juce::Point<float> focus { 100.0f, 100.0f };
    struct Case
    {
        const char* what;
        juce::Point<float> p;
        int mode;
        float strength;
    };
    // The radius is 300 and the focus (100, 100), so (400, 100) lies exactly on the edge and (100,
    // 500) is 400 away. The comparison is exact because a point without pull must come back
    // unchanged, not merely close; at the focus itself the distance is zero, which must not upset
    // the result.
    for (const auto& c : { Case { "mode 0", { 120.0f, 90.0f }, 0, 1.0f },
                           Case { "strength 0", { 120.0f, 90.0f }, 1, 0.0f },
                           Case { "negative strength", { 120.0f, 90.0f }, 2, -0.5f },
                           Case { "at the radius", { 400.0f, 100.0f }, 1, 1.0f },
                           Case { "beyond the radius", { 100.0f, 500.0f }, 2, 1.0f },
                           Case { "at the focus, gravity", focus, 1, 1.0f },
                           Case { "at the focus, frame dragging", focus, 2, 1.0f } })
        EXPECT_EQ(warpPointNearCursor(c.p, focus, c.mode, c.strength, 300.0f), c.p) << c.what;

    // Inside the radius gravity pulls toward the focus: 0.65 k of the way, k = (1 - 60/300)^2.
    const auto pulled = warpPointNearCursor({ 160.0f, 100.0f }, focus, 1, 1.0f, 300.0f);
    // The pull is 60 x 0.65 x 0.64 = 24.96, so x ends at 135.04, while y stays because the point
    // is level with the focus.
    EXPECT_NEAR(pulled.x, 160.0f - 60.0f * 0.65f * 0.64f, 1e-4f);
    EXPECT_FLOAT_EQ(pulled.y, 100.0f);
    // Frame dragging also turns the point about the focus.
    EXPECT_GT(std::abs(warpPointNearCursor({ 160.0f, 100.0f }, focus, 2, 1.0f, 300.0f).y - 100.0f), 1.0f);
}

TEST(GridEffects, LiftingAColourTowardWhite)
{
    const juce::Colour grid(0x30243139u);
    // Zero and negative amounts return the colour untouched, alpha included.
    EXPECT_EQ(liftColourTowardWhite(grid, 0.0f), grid);
    EXPECT_EQ(liftColourTowardWhite(grid, -1.0f), grid);

    const auto black = liftColourTowardWhite(juce::Colours::black, 1.0f);
    EXPECT_EQ(black.getAlpha(), 255);
    // A full lift goes 0.78 of the way to white: 0.78 x 255 = 198.9, and the tolerance of 1 admits
    // either way of rounding it.
    for (const int channel : { black.getRed(), black.getGreen(), black.getBlue() })
        EXPECT_NEAR(channel, 0.78 * 255, 1.0);

    // The colour starts fully transparent, so the alpha that comes out is all due to the lift:
    // 122.4 becomes 122, and at half the amount 61.2 becomes 61.
    EXPECT_EQ(liftColourTowardWhite(juce::Colour(0x00102030u), 1.0f).getAlpha(), 122) << "0.48 x 255, rounded";
    EXPECT_EQ(liftColourTowardWhite(juce::Colour(0x00102030u), 0.5f).getAlpha(), 61);
}

TEST(CableActivity, MeterLevelsAndFlagsBecomeLevelAndHeat)
{
    struct Case
    {
        float level;
        std::uint32_t flags;
        float expectedLevel, expectedHeat;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // NaN and flag 2 each light the cable fully, whatever the level. Otherwise the level is
    // clamped to 0..1 and the heat is at least 0.42 times the clamped level. Flag 1 can raise the
    // heat further: at 4.0 it reaches 1, while at 1.2 the plain 0.42 is still the larger.
    for (const auto& c : { Case { nan, 0, 1.0f, 1.0f },
                           Case { 0.3f, 2, 1.0f, 1.0f },
                           Case { 0.0f, 0, 0.0f, 0.0f },
                           Case { 1.0f, 0, 1.0f, 0.42f },
                           Case { 0.001f, 0, 0.000145f, 0.42f * 0.000145f },
                           Case { 4.0f, 1, 1.0f, 1.0f },
                           Case { 1.2f, 1, 1.0f, 0.42f }, // 0.42 x level beats the overload floor 0.35
                           Case { -3.0f, 0, 0.0f, 0.0f } })
    {
        const auto activity = cableActivityFromLevel(c.level, c.flags);
        // The tolerance has to stay well below the 0.000145 of the faint case, or a result of zero
        // would pass there too.
        EXPECT_NEAR(activity.level, c.expectedLevel, 2e-6f) << c.level << " flags " << c.flags;
        EXPECT_NEAR(activity.heat, c.expectedHeat, 2e-6f) << c.level << " flags " << c.flags;
    }
}

TEST(CableActivity, TheStyleScalesWithIntensityAndLevel)
{
    const std::uint32_t base = 0xB00072B2u, lit = 0xFFFF483Cu;
    // Zero intensity turns the effect off even with level and heat both at 1, so the cable keeps
    // its base colour and width.
    const auto quiet = computeCableActivityStyle(base, 1.0f, 1.0f, 0.0f, lit);
    EXPECT_EQ(quiet.colour, base);
    EXPECT_EQ(quiet.widthScale, 1.0f);
    EXPECT_EQ(quiet.coreAlphaBoost, 0.0f);

    // At full heat and intensity the result is the lit colour itself, alpha included: 0xB0 becomes
    // 0xFF.
    const auto full = computeCableActivityStyle(base, 1.0f, 1.0f, 100.0f, lit);
    EXPECT_EQ(full.colour, lit);
    EXPECT_FLOAT_EQ(full.widthScale, 1.65f);
    EXPECT_FLOAT_EQ(full.coreAlphaBoost, 0.22f);
    EXPECT_FLOAT_EQ(full.glowAlphaBoost, 0.3f);
    EXPECT_FLOAT_EQ(full.glowWidth, 3.0f);

    // The level of 2 counts as 1 and the intensity of 50 as a half, so the width scale is 1 + 0.65
    // x 0.5 = 1.325.
    const auto half = computeCableActivityStyle(base, 2.0f, 0.0f, 50.0f, lit);
    EXPECT_EQ(half.colour, base) << "no heat, no tint";
    EXPECT_FLOAT_EQ(half.widthScale, 1.0f + 0.65f * 0.5f) << "the level is clamped to 1, then scaled by the intensity";
}

// A view with two connected modules: one cable.
struct OneCable
{
    OneCable()
    {
        // The cable is made before the view, so the view already has its component when the edge
        // is looked up.
        const auto a = patch.add("A", { 40.0f, 40.0f });
        const auto b = patch.add("B", { 300.0f, 40.0f });
        edgeId = patch.graph.connect(a->pinId("out"), b->pinId("in"))->id;
        view = makeEditGraphView(patch);
        edge = view->getEdgeComponent(edgeId);
    }

    GraphWithStates patch;
    uuids::uuid edgeId;
    std::unique_ptr<GraphViewComponent> view;
    // Points at a component the view holds, so it must not be used once the view is gone. It stays
    // null if the view has no component for the edge.
    EdgeComponent* edge = nullptr;
};

TEST(CableActivity, TheViewDecaysActivityPerThirtiethOfASecond)
{
    OneCable fixture;
    auto& view = *fixture.view;
    auto* edge = fixture.edge;
    ASSERT_NE(edge, nullptr);

    view.setCableActivityDecay(0.5f); // stored as 0.8, the factor per 1/30 s
    edge->activityLevel = 1.0f;
    edge->activityHeat = 0.5f;
    // One thirtieth of a second is exactly one step of the factor: 1.0 becomes 0.8 and 0.5 becomes
    // 0.4.
    view.updateCableActivity(1.0 / 30.0);
    EXPECT_NEAR(edge->activityLevel, 0.8f, 1e-5f);
    EXPECT_NEAR(edge->activityHeat, 0.4f, 1e-5f);
    EXPECT_TRUE(edge->activityDirty);

    edge->activityLevel = 1.0f;
    // 1 ms is 0.03 of a thirtieth of a second, so the level falls only to 0.8^0.03, about 0.993. A
    // zero time step therefore still fades a little.
    view.updateCableActivity(0.0); // counts as 1 ms
    EXPECT_NEAR(edge->activityLevel, std::pow(0.8f, 0.03f), 1e-5f);

    // A faint level fades below the floor and is flagged once, when it reaches 0.
    edge->activityLevel = 0.0015f;
    // The first step takes 0.0015 to 0.0012, a change too small to be worth a repaint; only the
    // final drop to 0 has to be flagged, so that the last trace of light is cleared.
    edge->activityHeat = 0.0f;
    int flagged = 0;
    for (int tick = 0; tick < 5; ++tick)
    {
        // Cleared before each tick, or a flag set once would be counted again on the ticks after
        // it.
        edge->activityDirty = false;
        view.updateCableActivity(1.0 / 30.0);
        flagged += edge->activityDirty ? 1 : 0;
    }
    EXPECT_EQ(edge->activityLevel, 0.0f);
    EXPECT_EQ(flagged, 1);

    // Turning activity off zeroes it at once; nothing lights while it is off.
    edge->activityLevel = 0.7f;
    // The level is checked before the next tick, so the setter itself has to zero it.
    view.setShowCableActivity(false);
    EXPECT_EQ(edge->activityLevel, 0.0f);
    view.updateCableActivity(1.0 / 30.0);
    EXPECT_EQ(edge->activityLevel, 0.0f);
}

TEST(CableActivity, ThePreferencesReachEveryCable)
{
    OneCable fixture;
    fixture.view->setCableActivityIntensity(40.0f);
    // The colour is given with alpha 0 and arrives with alpha 0xFF: the cable takes the red, green
    // and blue and is always lit with an opaque colour.
    fixture.view->setCableActivityColour(0x00123456u);
    EXPECT_EQ(fixture.edge->activityIntensity, 40.0f);
    EXPECT_EQ(fixture.edge->activityColour, 0xFF123456u);
}

// Runs the whole path: audio goes through the processor, the chain it runs meters it, and the view
// turns those meters into cable activity. The fixture supplies the processor and its graph.
class CableActivityThroughTheProcessor : public Vostrelle::Quillmere::Tests::ProcessorFixture
{
};

TEST_F(CableActivityThroughTheProcessor, AFullScaleSineLightsItsCableAndSilenceLetsItFade)
{
    processor->setMeterMode(2);
    processor->prepareToPlay(48000.0, 512);
    // Without a chain there are no meters to read, so rendering waits until one is ready.
    ASSERT_TRUE(waitForChain());

    auto view = std::make_unique<GraphViewComponent>(&graph());
    view->setSize(900, 600);
    view->setFrontPanelViewMode(EditorViewMode::EditGraph);
    view->rebuildFromGraph(processor->getNodeEditorStates());
    // The view gets a function rather than a pointer, so each call returns the chain that is
    // active at that moment.
    view->getActiveAudioChain = [this]() -> const Vostrelle::Quillmere::Engine::CompiledAudioChain* {
        return processor->getActiveAudioChain();
    };
    ASSERT_EQ(view->getEdgeComponents().size(), 2u);

    // The init patch wires input 1 to output 1 and input 2 to output 2; only channel 1 carries the sine.
    EdgeComponent* lit = nullptr;
    EdgeComponent* quiet = nullptr;
    for (const auto& [id, edge] : view->getEdgeComponents())
    {
        // Any cable that does not start at AIn1 counts as the quiet one. With exactly two cables,
        // the null checks below catch the case where both fall on the same side.
        const auto* source = graph().nodes.at(edge->edge.sourceNode).get();
        (source->name == "AIn1" ? lit : quiet) = edge.get();
    }
    ASSERT_NE(lit, nullptr);
    ASSERT_NE(quiet, nullptr);

    const auto renderBlock = [this](bool sine) {
        // 480 samples at 48 kHz hold ten whole cycles of 1 kHz, so each block ends where the next
        // begins and the sine runs on without a jump. A cycle is 48 samples long, so sample 12
        // falls on the peak of 1. The block also stays within the 512 samples prepared.
        juce::AudioBuffer<float> buffer(2, 480);
        buffer.clear();
        if (sine)
            for (int i = 0; i < buffer.getNumSamples(); ++i)
                buffer.setSample(0, i, static_cast<float>(std::sin(juce::MathConstants<double>::twoPi * 1000.0 * i / 48000.0)));
        juce::MidiBuffer midi;
        processor->processBlock(buffer, midi);
    };

    int ticks = 0;
    // The cable gets a few ticks to light up, and the loop stops as soon as it has. View time is
    // passed in by hand, so nothing here depends on the real clock.
    for (; ticks < 5 && lit->activityLevel < 0.999f; ++ticks)
    {
        renderBlock(true);
        view->updateCableActivity(1.0 / 30.0);
        EXPECT_FALSE(quiet->activityDirty) << "a silent cable never needs a repaint";
    }
    EXPECT_GE(lit->activityLevel, 0.999f) << "after " << ticks << " ticks";
    EXPECT_TRUE(lit->activityDirty);

    int tick = 0;
    // The bound of 400 ticks, about 13 seconds of view time, makes a level that never reaches 0
    // fail the checks below instead of hanging the test.
    for (; tick < 400 && lit->activityLevel > 0.0f; ++tick)
    {
        renderBlock(false);
        const float levelBefore = lit->activityLevel;
        const float heatBefore = lit->activityHeat;
        lit->activityDirty = false;
        view->updateCableActivity(1.0 / 30.0);
        // A change is worth a repaint if it is at least 0.006 or if it ends at 0. A fall from 0.5
        // to 0.497 is not flagged, but one from 0.004 to 0 is.
        const auto moved = [](float before, float after) {
            return std::abs(after - before) >= 0.006f || (after == 0.0f && before > 0.0f);
        };
        // Equality checks both directions: a missed repaint fails, and so does a needless one. A
        // move of either level or heat is enough to set the flag.
        EXPECT_EQ(lit->activityDirty, moved(levelBefore, lit->activityLevel) || moved(heatBefore, lit->activityHeat))
            << "tick " << tick;
    }
    EXPECT_EQ(lit->activityLevel, 0.0f);
    EXPECT_EQ(lit->activityHeat, 0.0f);
}

} // namespace
