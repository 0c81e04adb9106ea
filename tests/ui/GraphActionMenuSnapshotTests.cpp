// What the graph view's painted menu looks like, read back from images of the view: the panel with its
// accent outline, the tick, a destructive and a disabled label.

#include "GraphViewTestSupport.h"

#include "ui/graphview/GraphPopupMenuOverlay.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Vostrelle::Quillmere::UI;
using namespace Vostrelle::Quillmere::UI::Testing;

namespace
{

struct Rgb
{
    float r, g, b;
};

Rgb rgbOf(juce::Colour c) { return { float(c.getRed()), float(c.getGreen()), float(c.getBlue()) }; }

Rgb over(Rgb below, juce::Colour top, float alpha)
{
    const auto t = rgbOf(top);
    return { below.r + (t.r - below.r) * alpha, below.g + (t.g - below.g) * alpha, below.b + (t.b - below.b) * alpha };
}

void expectNear(juce::Colour actual, Rgb expected, float tolerance, const char* what)
{
    EXPECT_NEAR(actual.getRed(), expected.r, tolerance) << what;
    EXPECT_NEAR(actual.getGreen(), expected.g, tolerance) << what;
    EXPECT_NEAR(actual.getBlue(), expected.b, tolerance) << what;
}

// Text is antialiased: the strongest pixel of `area` must be the text colour at its alpha over `panel`,
// mixed in one proportion in all three channels (which holds only for that colour).
void expectTextColour(const juce::Image& image, juce::Rectangle<int> area, Rgb panel, juce::Colour text, float alpha,
                      const char* what)
{
    const auto target = over(panel, text, alpha);
    const float dr = target.r - panel.r, dg = target.g - panel.g, db = target.b - panel.b;
    // The channel that moves most measures the coverage.
    const int lead = std::abs(dr) >= std::abs(dg) && std::abs(dr) >= std::abs(db) ? 0 : std::abs(dg) >= std::abs(db) ? 1 : 2;
    const auto channel = [lead](Rgb c) { return lead == 0 ? c.r : lead == 1 ? c.g : c.b; };
    float best = 0.0f;
    juce::Colour strongest;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
        {
            const auto pixel = image.getPixelAt(x, y);
            const float coverage = (channel(rgbOf(pixel)) - channel(panel)) / channel({ dr, dg, db });
            if (coverage > best)
            {
                best = coverage;
                strongest = pixel;
            }
        }
    ASSERT_GT(best, 0.5f) << what << ": no text drawn";
    expectNear(strongest, { panel.r + dr * best, panel.g + dg * best, panel.b + db * best }, 4.0f, what);
}

TEST(GraphActionMenuSnapshot, PanelOutlineTickAndLabelColours)
{
    GraphWithStates patch;
    auto view = makeEditGraphView(patch, 600, 900);
    view->setShowBadges(true);
    const auto before = view->createComponentSnapshot(view->getLocalBounds(), true, 1.0f);

    view->showGraphActionMenu({ 120.0f, 20.0f });
    auto& menu = *view->getPopupMenuOverlay();
    const auto box = menu.getBox();
    ASSERT_EQ(menu.getMaximumScrollOffset(), 0) << "the whole menu fits";
    const auto image = view->createComponentSnapshot(view->getLocalBounds(), true, 1.0f);
    const GraphViewComponent::GraphViewTheme theme;

    const auto rowArea = [&menu, &box](const char* text, int left, int width) {
        const auto& items = menu.getItems();
        const auto it = std::find_if(items.begin(), items.end(), [text](const auto& item) { return item.text == text; });
        EXPECT_NE(it, items.end()) << text;
        return juce::Rectangle<int>(box.getX() + left, menu.getRowTop(static_cast<int>(it - items.begin())), width, 24);
    };

    // The panel over its shadow, well right of any label.
    const juce::Point<int> inside { box.getRight() - 14, rowArea("Load...", 0, 1).getCentreY() };
    const auto shadowed = over(rgbOf(before.getPixelAt(inside.x, inside.y)), juce::Colours::black, 87.0f / 255.0f);
    const auto panel = over(shadowed, juce::Colour(theme.nodeBodyColour), 0.98f);
    expectNear(image.getPixelAt(inside.x, inside.y), panel, 2.0f, "panel");

    // The outline's top row lies over the panel only (the shadow starts two pixels lower).
    const int topX = box.getCentreX();
    const auto panelAtTop = over(rgbOf(before.getPixelAt(topX, box.getY())), juce::Colour(theme.nodeBodyColour), 0.98f);
    expectNear(image.getPixelAt(topX, box.getY()), over(panelAtTop, juce::Colour(theme.accentColour), 0.72f), 3.0f, "outline");

    expectTextColour(image, rowArea("Show Badges", 9, 14), panel, juce::Colour(theme.accentColour), 0.96f, "tick");
    expectTextColour(image, rowArea("Clear", 30, 60), panel, juce::Colour(static_cast<juce::uint8>(255), 146, 128), 0.96f,
                     "destructive label");
    expectTextColour(image, rowArea("Redo", 30, 60), panel, juce::Colour(theme.mutedTitleTextColour), 0.48f,
                     "disabled label");
}

} // namespace
