// The about dialog's viewport: its layout, its texts and the scrolling strip.

#include "ui/dialogs/AboutPanel.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace Vostrelle::Quillmere::UI;

TEST(AboutPanel, TheTextBlockTakesAThirdAndThePanelWhatIsLeftFromEightyPixelsOn)
{
    struct Case
    {
        int viewportHeight;
        int textBlock, headline, animated;
        bool panelDrawn;
    };
    // 240 / 3 gives a text block of 80, and 240 - 80 - 8 leaves 152. At 400 a third would be 133,
    // but the block stops at 98, leaving 294. At 60 the block is only 20, so the 26 px headline
    // shrinks to 20. The heights 59 and 32 are still reported although no panel is drawn for them.
    for (const auto& c : { Case { 240, 80, 26, 152, true }, Case { 150, 50, 26, 92, true }, Case { 100, 33, 26, 59, false },
                           Case { 400, 98, 26, 294, true }, Case { 60, 20, 20, 32, false } })
    {
        SCOPED_TRACE(c.viewportHeight);
        const juce::Rectangle<int> viewport { 30, 90, 560, c.viewportHeight };
        const auto layout = computeAboutLayout(viewport);
        EXPECT_EQ(layout.textBlockHeight, c.textBlock);
        EXPECT_EQ(layout.headlineHeight, c.headline);
        EXPECT_EQ(layout.animatedHeight, c.animated);
        EXPECT_EQ(layout.headline, juce::Rectangle<int>(30, 90, 560, c.headline));
        // The headline is cut from the top of the text block, so at height 60 the body is left
        // with 20 - 20 = 0 px.
        EXPECT_EQ(layout.body, juce::Rectangle<int>(30, 90 + c.headline, 560, c.textBlock - c.headline));
        // Of the 8 px held back, 4 lie above the panel: at height 240 it runs from 174 to 326 in a
        // viewport that ends at 330.
        if (c.panelDrawn)
            EXPECT_EQ(layout.animatedPanel, juce::Rectangle<int>(30, 90 + c.textBlock + 4, 560, c.animated));
        else
            EXPECT_TRUE(layout.animatedPanel.isEmpty());
    }
}

TEST(AboutPanel, TheMessageSplitsIntoHeadlineAndBodyAtItsFirstLineBreak)
{
    struct Case
    {
        juce::String message, headline, body;
    };
    // Without a line break everything is headline. Otherwise the body loses its outer spaces but
    // keeps its inner breaks, and a carriage return before the break does not stay on the
    // headline.
    for (const auto& c : { Case { "Quillmere 0.9.0", "Quillmere 0.9.0", "" },
                           Case { "Quillmere\n  A modular effect.\nBy Vostrelle.  ", "Quillmere", "A modular effect.\nBy Vostrelle." },
                           Case { "Quillmere\r\nBody", "Quillmere", "Body" }, Case { "", "", "" } })
    {
        const auto text = splitAboutMessage(c.message);
        EXPECT_EQ(text.headline, c.headline) << c.message;
        EXPECT_EQ(text.body, c.body) << c.message;
    }
}

TEST(AboutPanel, TheStripShowsItsLinesOrTheFixedCreditsClosedWithASeparator)
{
    EXPECT_EQ(makeMarqueeText({ "one", "two" }), "one   ///   two   ///   ");

    const auto credits = makeMarqueeText({});
    EXPECT_TRUE(credits.contains("Quillmere"));
    EXPECT_TRUE(credits.contains("Vostrelle"));
    EXPECT_TRUE(credits.endsWith("   ///   "));
    // The separator is 9 characters long, so taking out two of them shortens the text by 18.
    EXPECT_EQ(credits.length() - credits.replace("   ///   ", "").length(), 18) << "two parts, then the closing separator";
}

TEST(AboutPanel, TheStripStartsAtTheRightEdgeAndRepeatsAfterOneLoop)
{
    const juce::Rectangle<float> panel { 30.0f, 200.0f, 560.0f, 152.0f };
    const auto text = makeMarqueeText({ "Quillmere", "Vostrelle" });
    const float loop = measureMarqueeLoop(text);
    // The readings at one second lie 62 px into the strip; a loop above 90 px keeps that offset
    // inside the first pass.
    ASSERT_GT(loop, 90.0f);

    const auto atStart = layoutMarquee(text, panel, 0.0);
    ASSERT_FALSE(atStart.empty());
    EXPECT_EQ(atStart.front().character, 'Q');
    EXPECT_FLOAT_EQ(atStart.front().x, panel.getRight()) << "the first copy enters at the right edge";

    // Every character drawn touches the panel; those beyond its edges are skipped but keep their place.
    for (const auto& glyph : atStart)
    {
        EXPECT_GE(glyph.x + glyph.advance, panel.getX());
        EXPECT_LE(glyph.x, panel.getRight());
        // The centre is 200 + 76 = 276, so the characters swing around 280, between 262 and 298.
        // The extra 0.001 absorbs float rounding.
        EXPECT_LE(std::abs(glyph.y - (panel.getCentreY() + 4.0f)), 18.001f);
    }

    // Sorting makes the comparison independent of the order in which the glyphs are returned.
    const auto xs = [](const std::vector<MarqueeGlyph>& glyphs) {
        std::vector<float> positions;
        for (const auto& glyph : glyphs)
            positions.push_back(glyph.x);
        std::sort(positions.begin(), positions.end());
        return positions;
    };
    // Compared one second in, where the offset lies well inside the loop.
    const auto start = xs(layoutMarquee(text, panel, 1.0));
    // At 62 px per second a whole loop takes loop / 62 seconds, and half a loop takes loop / 124.
    const auto oneLoopLater = xs(layoutMarquee(text, panel, 1.0 + loop / 62.0));
    ASSERT_EQ(oneLoopLater.size(), start.size());
    for (std::size_t i = 0; i < start.size(); ++i)
        EXPECT_NEAR(oneLoopLater[i], start[i], 0.01f);

    const auto halfALoopLater = xs(layoutMarquee(text, panel, 1.0 + loop / 124.0));
    EXPECT_NE(halfALoopLater, start);
    // One second moves the strip 62 px to the left.
    const auto oneSecond = layoutMarquee(text, panel, 1.0);
    // The right edge is 590, so the letter should stand at 528. It is searched by character and
    // position because a repeating strip can hold more than one Q.
    const auto q = std::find_if(oneSecond.begin(), oneSecond.end(), [&](const MarqueeGlyph& g) {
        return g.character == 'Q' && std::abs(g.x - (panel.getRight() - 62.0f)) < 0.01f;
    });
    EXPECT_NE(q, oneSecond.end());
}
