// What cables, the dragged cable, the grid effects and the "Menu" button look like, read back from images
// the components draw of themselves.

#include "GraphViewTestSupport.h"

#include "ui/graphview/EdgeComponent.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Vostrelle::Quillmere::UI;
using namespace Vostrelle::Quillmere::UI::Testing;
using Vostrelle::GraphCore::GraphViewTheme;

namespace
{

juce::Image snapshotOf(juce::Component& component)
{
    return component.createComponentSnapshot(component.getLocalBounds(), true, 1.0f);
}

// Two modules side by side, so that their cable runs straight and level; the shadow is opaque green, so
// that the cable's colour and width can be read off the pixels where it lies over its shadow.
struct LevelCable
{
    LevelCable()
    {
        const auto a = patch.add("A", { 40.0f, 40.0f });
        const auto b = patch.add("B", { 400.0f, 40.0f });
        const auto id = patch.graph.connect(a->pinId("out"), b->pinId("in"))->id;
        view = std::make_unique<GraphViewComponent>(&patch.graph);
        GraphViewTheme theme;
        theme.cableShadowColour = 0xFF00FF00;
        view->setTheme(theme);
        view->setSize(700, 300);
        view->setFrontPanelViewMode(EditorViewMode::EditGraph);
        view->rebuildFromGraph(patch.states);
        edge = view->getEdgeComponent(id);
    }

    // Down the middle column: the summed coverage of the shadow, and the cable's width read from the
    // channel where its colour is strongest (the green shadow has none of it), which holds only when the
    // cable is drawn in that colour at that alpha.
    struct Reading
    {
        float shadowWidth = 0.0f;
        float cableWidth = 0.0f;
    };

    Reading read(std::uint32_t expectedArgb, float expectedAlpha)
    {
        const auto image = snapshotOf(*edge);
        const juce::Colour expected(expectedArgb);
        const bool redLeads = expected.getRed() >= expected.getBlue();
        const float strongest = redLeads ? expected.getRed() : expected.getBlue();
        Reading reading;
        const int x = image.getWidth() / 2;
        for (int y = 0; y < image.getHeight(); ++y)
        {
            const auto pixel = image.getPixelAt(x, y);
            reading.shadowWidth += pixel.getFloatAlpha();
            const float channel = redLeads ? pixel.getRed() : pixel.getBlue();
            reading.cableWidth += channel / (strongest * expectedAlpha);
        }
        return reading;
    }

    GraphWithStates patch;
    std::unique_ptr<GraphViewComponent> view;
    EdgeComponent* edge = nullptr;
};

TEST(CableSnapshot, ColourAndWidthFollowSelectionAndActivity)
{
    struct Case
    {
        const char* what;
        bool selected;
        float intensity, level, heat;
        std::uint32_t rgb;
        float alpha, width;
    };
    for (const auto& c : { Case { "quiet audio cable", false, 100.0f, 0.0f, 0.0f, 0xFF0072B2, 0.78f, 2.4f },
                           Case { "selected, whatever its activity", true, 100.0f, 1.0f, 1.0f, 0xFFFF3F6A, 1.0f, 3.2f },
                           Case { "full activity", false, 100.0f, 1.0f, 1.0f, 0xFFFF483C, 1.0f, 2.4f * 1.65f },
                           Case { "activity at intensity 0", false, 0.0f, 1.0f, 1.0f, 0xFF0072B2, 0.78f, 2.4f } })
    {
        LevelCable cable;
        ASSERT_NE(cable.edge, nullptr);
        cable.edge->selected = c.selected;
        cable.edge->activityIntensity = c.intensity;
        cable.edge->activityLevel = c.level;
        cable.edge->activityHeat = c.heat;

        EXPECT_FLOAT_EQ(cable.edge->getStrokeWidth(), c.width) << c.what;
        const auto colour = cable.edge->getStrokeColour();
        EXPECT_EQ(colour.withAlpha(1.0f).getARGB(), c.rgb) << c.what;
        EXPECT_NEAR(colour.getFloatAlpha(), c.alpha, 0.003f) << c.what;

        const auto reading = cable.read(c.rgb, c.alpha);
        EXPECT_NEAR(reading.shadowWidth, c.width + 1.6f, 0.05f) << c.what;
        EXPECT_NEAR(reading.cableWidth, c.width, 0.06f) << c.what;
    }
}

// A cable from `from` to `to` (graph positions of the two modules), painted once.
struct PaintedCable
{
    PaintedCable(juce::Point<float> from, juce::Point<float> to)
    {
        const auto a = patch.add("A", from);
        const auto b = patch.add("B", to);
        const auto id = patch.graph.connect(a->pinId("out"), b->pinId("in"))->id;
        view = makeEditGraphView(patch, 900, 600);
        view->setVisible(true); // so that it answers getComponentAt
        edge = view->getEdgeComponent(id);
        snapshotOf(*edge);
    }

    GraphWithStates patch;
    std::unique_ptr<GraphViewComponent> view;
    EdgeComponent* edge = nullptr;
};

TEST(CableSnapshot, AClickNearTheDrawnCurveHitsItAndOneFurtherAwayGoesBelow)
{
    PaintedCable cable({ 40.0f, 40.0f }, { 400.0f, 300.0f });
    ASSERT_NE(cable.edge, nullptr);
    const auto& path = cable.edge->path;
    ASSERT_FALSE(path.isEmpty());

    const float middle = path.getLength() * 0.5f;
    const auto centre = path.getPointAlongPath(middle);
    const auto tangent = path.getPointAlongPath(middle + 0.5f) - path.getPointAlongPath(middle - 0.5f);
    const auto normal = juce::Point<float>(-tangent.y, tangent.x) / tangent.getDistanceFromOrigin();
    for (const float side : { 1.0f, -1.0f })
    {
        const auto near = (centre + normal * (4.0f * side)).roundToInt();
        const auto far = (centre + normal * (6.0f * side)).roundToInt();
        EXPECT_TRUE(cable.edge->hitTest(near.x, near.y)) << side;
        EXPECT_FALSE(cable.edge->hitTest(far.x, far.y)) << side;
        EXPECT_EQ(cable.view->getComponentAt(cable.edge->getPosition() + near), cable.edge);
        EXPECT_NE(cable.view->getComponentAt(cable.edge->getPosition() + far), cable.edge);
    }
}

TEST(CableSnapshot, AFeedbackCableBendsThroughItsHorizontalMidpoint)
{
    PaintedCable cable({ 500.0f, 40.0f }, { 60.0f, 260.0f });
    ASSERT_NE(cable.edge, nullptr);
    ASSERT_TRUE(cable.edge->reversed);
    const auto& path = cable.edge->path;
    juce::Path::Iterator it(path);
    ASSERT_TRUE(it.next());
    const juce::Point<float> start(it.x1, it.y1);
    ASSERT_TRUE(it.next());
    ASSERT_EQ(it.elementType, juce::Path::Iterator::cubicTo);
    const juce::Point<float> end(it.x3, it.y3);
    const float midX = (start.x + end.x) * 0.5f;
    EXPECT_FLOAT_EQ(it.x1, midX);
    EXPECT_FLOAT_EQ(it.x2, midX);
    EXPECT_GT(start.x, end.x);
    // The curve stays between its ends, inside the cable's bounds.
    EXPECT_TRUE(cable.edge->getLocalBounds().toFloat().expanded(0.5f).contains(path.getBounds()));
}

TEST(CableSnapshot, TheDraggedCableIsDashedTwoOnThreeOff)
{
    UnboundEdgeComponent loose;
    loose.setBounds(0, 0, 220, 40);
    loose.startPoint = { 10.0f, 20.0f };
    loose.endPoint = { 210.0f, 20.0f };
    const auto image = snapshotOf(loose);

    int dashes = 0;
    bool inDash = false;
    juce::Colour strongest;
    for (int x = 0; x < image.getWidth(); ++x)
    {
        float alpha = 0.0f;
        for (int y = 17; y <= 23; ++y)
        {
            const auto pixel = image.getPixelAt(x, y);
            alpha = std::max(alpha, pixel.getFloatAlpha());
            if (pixel.getFloatAlpha() > strongest.getFloatAlpha())
                strongest = pixel;
        }
        const bool on = alpha > 0.3f;
        dashes += on && ! inDash ? 1 : 0;
        inDash = on;
    }
    EXPECT_NEAR(dashes, 200 / 5, 2) << "a 2-pixel dash every 5 pixels";
    const juce::Colour expected(UnboundEdgeComponent::dashColour);
    EXPECT_NEAR(strongest.getRed(), expected.getRed(), 3);
    EXPECT_NEAR(strongest.getGreen(), expected.getGreen(), 3);
    EXPECT_NEAR(strongest.getBlue(), expected.getBlue(), 3);
}

// ---- the view's own painting --------------------------------------------------------------------------------

// A view with a popup menu that the test opens and closes.
struct ViewWithMenu : GraphViewComponent
{
    ViewWithMenu() : GraphViewComponent(nullptr) {}
    void setMenuOpen(bool open) { popupMenuOverlay = open ? std::make_unique<juce::Component>() : nullptr; }
};

TEST(GraphViewPainting, TheMenuButtonIsHiddenWhileAPopupMenuIsOpen)
{
    ViewWithMenu view;
    view.setSize(300, 200);
    const juce::Point<int> inside { 14, 14 };
    ASSERT_TRUE(GraphViewComponent::getMenuButtonArea().contains(inside));

    const auto withButton = snapshotOf(view).getPixelAt(inside.x, inside.y);
    view.setMenuOpen(true);
    const auto withMenu = snapshotOf(view).getPixelAt(inside.x, inside.y);
    EXPECT_NE(withButton, withMenu);
    // Without the button the view shows its background there; the button's fill is the node body colour.
    const juce::Colour body(GraphViewTheme {}.nodeBodyColour);
    EXPECT_LT(std::abs(withButton.getBlue() - body.getBlue()), std::abs(withMenu.getBlue() - body.getBlue()));
}

// How many pixels near vertical minor-only grid lines, and near major lines, a colour mode changes.
struct GlimvaneReading
{
    int minor = 0;
    int major = 0;
};

GlimvaneReading readGlimvane(int mode)
{
    const auto draw = [](int glimvane) {
        GraphViewComponent view(nullptr);
        view.setSize(600, 600);
        view.setMillisecondClock([] { return juce::uint32 { 7000 }; });
        view.setGlimvaneMode(glimvane);
        return view.createComponentSnapshot(view.getLocalBounds(), false, 1.0f);
    };
    const auto plain = draw(0);
    const auto coloured = draw(mode);

    GlimvaneReading reading;
    constexpr int spacing = 24; // the minor spacing at zoom 1; every fourth line is major
    for (int line = 1; line * spacing < 600; ++line)
        for (int dx = -1; dx <= 1; ++dx)
            for (int y = 0; y < 600; ++y)
            {
                if (y % spacing < 6 || y % spacing > 18)
                    continue; // away from the horizontal lines
                const int x = line * spacing + dx;
                const auto a = plain.getPixelAt(x, y);
                const auto b = coloured.getPixelAt(x, y);
                const int change = std::max({ std::abs(a.getRed() - b.getRed()), std::abs(a.getGreen() - b.getGreen()),
                                              std::abs(a.getBlue() - b.getBlue()) });
                if (change > 8)
                    ++(line % 4 == 0 ? reading.major : reading.minor);
            }
    return reading;
}

TEST(GraphViewPainting, PulsesColourOnlyMajorLinesAndFractalColoursBoth)
{
    const auto pulses = readGlimvane(1);
    EXPECT_EQ(pulses.minor, 0);
    EXPECT_GT(pulses.major, 0);
    const auto fractal = readGlimvane(2);
    EXPECT_GT(fractal.minor, 0);
    EXPECT_GT(fractal.major, 0);
}

} // namespace
