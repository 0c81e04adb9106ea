// The dialog model: defaults, the getters by key and their fallbacks, copies.

#include "DialogTestSupport.h"

#include <gtest/gtest.h>

using namespace Vostrelle::Quillmere::UI;
using Vostrelle::Quillmere::UI::Testing::makeField;

TEST(GraphDialogModel, ADefaultModelIsAnOkOnlyMessageBox)
{
    const GraphDialogModel model;
    EXPECT_EQ(model.acceptText, "OK");
    EXPECT_EQ(model.cancelText, "Cancel");
    EXPECT_FALSE(model.showCancel);
    EXPECT_FALSE(model.showInfoButton);
    EXPECT_TRUE(model.dimBackground);
    EXPECT_EQ(model.width, 390);
    EXPECT_EQ(model.height, 150);
    EXPECT_EQ(model.heightOverride, 0);
    EXPECT_EQ(model.style, GraphDialogStyle::Normal);
    EXPECT_TRUE(model.marqueeLines.isEmpty());
    EXPECT_TRUE(model.sections.empty());
    // The default is opaque black; the leading ff is the alpha, without which the colour would be
    // invisible.
    EXPECT_EQ(GraphDialogField {}.defaultColour, juce::Colour(0xff000000));
}

TEST(GraphDialogModel, GettersReadTheFirstFieldWithTheExactKeyAndFallBackOnlyWhenItIsMissing)
{
    GraphDialogModel model;
    GraphDialogSection first, second;
    // The two fields share a key but differ in their int, bool and text values, so each of those
    // getters reveals which one it read. The choice leaves boolValue unset, which makes false the
    // expected answer even with a fallback of true.
    auto choice = makeField(GraphDialogFieldKind::Choice, "mode");
    choice.intValue = 3;
    choice.value = 0.25;
    choice.text = "earlier";
    first.fields.push_back(choice);
    auto later = makeField(GraphDialogFieldKind::Toggle, "mode");
    later.intValue = 9;
    later.boolValue = true;
    later.text = "later";
    second.fields.push_back(later);
    model.sections = { first, second };

    // The sections were copied into the model, so the pointer is compared with the model's own
    // field and not with the local `first`.
    EXPECT_EQ(model.findField("mode"), &model.sections[0].fields[0]);
    EXPECT_EQ(model.getIntValue("mode", 7), 3);
    EXPECT_FALSE(model.getBoolValue("mode", true)) << "a choice read as bool gives its own boolValue";
    EXPECT_EQ(model.getDoubleValue("mode", 1.0), 0.25);
    EXPECT_EQ(model.getTextValue("mode", "fallback"), "earlier");

    // These differ from the stored key by case, by a missing letter, by a trailing space or by
    // being empty. None may match, so the lookup neither folds case nor trims nor accepts a
    // prefix.
    for (const std::string_view missing : { "Mode", "mod", "mode ", "" })
    {
        SCOPED_TRACE(std::string(missing));
        EXPECT_EQ(model.findField(missing), nullptr);
        EXPECT_EQ(model.getIntValue(missing, 7), 7);
        EXPECT_TRUE(model.getBoolValue(missing, true));
        EXPECT_EQ(model.getDoubleValue(missing, 1.5), 1.5);
        EXPECT_EQ(model.getTextValue(missing, "fallback"), "fallback");
        EXPECT_EQ(model.getTextValue(missing, {}), juce::String());
    }

    // A copy of the fallback, not a reference to it.
    juce::String fallback = "before";
    const auto read = model.getTextValue("none", fallback);
    fallback = "after";
    EXPECT_EQ(read, "before");
}

TEST(GraphDialogModel, ACopyIsEqualAndIndependentAndAMoveEmptiesTheSource)
{
    GraphDialogModel source;
    source.title = "Variants";
    source.marqueeLines = { "one", "two" };
    for (int s = 0; s < 2; ++s)
    {
        GraphDialogSection section;
        section.title = "Section " + juce::String(s);
        for (int f = 0; f < 3; ++f)
        {
            // The keys run from k00 to k12, section number first, so a field that ended up in the
            // wrong place would fail the key comparison.
            auto field = makeField(GraphDialogFieldKind::ReorderList, "k" + std::to_string(s) + std::to_string(f));
            field.options = { { 1, "A" }, { 2, "B" } };
            field.text = "t";
            field.colour = juce::Colour(0xff102030);
            section.fields.push_back(field);
        }
        source.sections.push_back(section);
    }

    auto copy = source;
    ASSERT_EQ(copy.sections.size(), 2u);
    for (std::size_t s = 0; s < 2; ++s)
        for (std::size_t f = 0; f < 3; ++f)
        {
            // The fields are compared pairwise for content, while their addresses must differ,
            // since a shared field would let an edit through one model change the other.
            const auto& a = source.sections[s].fields[f];
            const auto& b = copy.sections[s].fields[f];
            EXPECT_EQ(a.key, b.key);
            EXPECT_EQ(a.options.size(), b.options.size());
            EXPECT_EQ(a.colour, b.colour);
            EXPECT_NE(&a, &b);
        }

    // The edits reach three depths: a field's text, the list inside a field and a section's own
    // title. The source must keep \"t\", both options and \"Section 0\".
    copy.sections[1].fields[2].text = "changed";
    copy.sections[1].fields[2].options.clear();
    copy.sections[0].title = "renamed";
    EXPECT_EQ(source.sections[1].fields[2].text, "t");
    EXPECT_EQ(source.sections[1].fields[2].options.size(), 2u);
    EXPECT_EQ(source.sections[0].title, "Section 0");

    const auto moved = std::move(copy);
    EXPECT_EQ(moved.sections.size(), 2u);
    EXPECT_TRUE(copy.title.isEmpty()); // NOLINT(bugprone-use-after-move): the move's promise
    // The default for this text is \"OK\", so an empty one shows that the move takes the contents
    // away and does not reset the source to a fresh model. It needs new values before it can serve
    // as a dialog again.
    EXPECT_TRUE(copy.acceptText.isEmpty());
    EXPECT_TRUE(copy.marqueeLines.isEmpty());
    EXPECT_TRUE(copy.sections.empty());
}
