// Inserting and removing pin-family members at any position: values and cables follow their members.

#include "graphcore/NodeProcessor.h"
#include "graphcore/PinFamilySlots.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace Vostrelle::GraphCore;

namespace
{

// The tests fill this aggregate by position: { 1, 8, 2, 1 } means minimum 1, maximum 8, count 2,
// step 1, and {} gives three members. Reordering the fields would change what the cases mean.
struct FamilyShape
{
    int minimum = 1;
    int maximum = 8;
    int count = 3;
    int step = 1;
    // Leaves out the parameter templates. slotParameter then finds nothing, so levels(), which
    // dereferences its result, must not be called for such a shape.
    bool pinsOnly = false;
};

// A family "slots": each member an audio input, a level with its own pin, a name and a mode.
struct SlotModule : NodeProcessor
{
    SlotModule(Graph* owner, FamilyShape familyShape) : NodeProcessor(owner), shape(familyShape) {}
    std::string getDisplayName() const override { return "Slots"; }
    std::string getTypeName() const override { return "SlotModule"; }
    std::shared_ptr<NodeProcessor> clone() const override { return nullptr; }
    void declarePins() override { addNamedOutputPin(PinKindAudio, "out", "Out"); }

    void build() override
    {
        NodeProcessor::build();
        const auto group = createInputPinGroup("slots", "Slots", false, PinKindAudio, 0, -1);
        const auto levels = createInputPinGroup("levels", "Levels", false, PinKindParameter, 0, -1);
        PinFamilyDefinition d;
        d.name = "slots";
        d.label = "Slots";
        d.minimum = shape.minimum;
        d.maximum = shape.maximum;
        d.count = shape.count;
        d.step = shape.step;
        PinFamilyMemberTemplate pin;
        pin.id = "in";
        pin.label = "in";
        pin.pinKind = PinKindAudio;
        pin.pinGroup = group;
        d.templates.push_back(pin);
        if (! shape.pinsOnly)
        {
            // The default of 0.5 can't be mistaken for the whole numbers the fixture writes, so a
            // level of 0.5 marks a newly made member that received no value.
            d.templates.push_back(makeParameterPinTemplate("level", "level", makeFloatParameterSpec("", "", 0, 100, 0.5f, ""), levels));
            d.templates.push_back(makeParameterTemplate("name", "name", makeTextParameterSpec("", "", "-")));
            // The choice values 0, 5 and 9 differ from the list positions 0, 1 and 2, so a move
            // that confused value with position would show.
            d.templates.push_back(makeParameterTemplate(
                "mode", "mode", makeChoiceParameterSpec("", "", { { 0, "a" }, { 5, "b" }, { 9, "c" } }, 0, "Mode")));
        }
        definePinFamily(std::move(d));
    }

    void onPinFamilyResized(const std::string&) override { ++resizes; }

    // The id is built from the place in the family. position counts from 0 and the id from 1, so
    // position 0 with "level" is "slots[1].level".
    Parameter* slotParameter(int position, const std::string& key)
    {
        return parameters.find(makePinFamilyMemberId("slots", position, key));
    }

    int count() const { return static_cast<int>(findPinFamily("slots")->members.size()); }

    FamilyShape shape;
    int resizes = 0;
};

// Sources for cables into the family: one output each.
struct Source : NodeProcessor
{
    using NodeProcessor::NodeProcessor;
    std::string getDisplayName() const override { return "Source"; }
    std::string getTypeName() const override { return "Source"; }
    std::shared_ptr<NodeProcessor> clone() const override { return nullptr; }
    // audio and control hold pin ids only once this has run, which is why the tests call
    // initialiseNode before they connect a source.
    void declarePins() override
    {
        audio = addNamedOutputPin(PinKindAudio, "out", "Out");
        control = addNamedOutputPin(PinKindParameter, "value", "Value");
    }
    uuids::uuid audio;
    uuids::uuid control;
};

struct Slots
{
    // Writes level 1 to the first member, 2 to the second and so on, so that levels() shows where
    // each value ended up. The null check lets a pins-only shape through.
    explicit Slots(FamilyShape shape) : module(std::make_shared<SlotModule>(&graph, shape))
    {
        module->initialiseNode();
        graph.addNode(module);
        for (int m = 0; m < module->count(); ++m)
            if (auto* level = module->slotParameter(m, "level"))
                level->setFloatValue(static_cast<float>(m + 1));
    }

    std::vector<float> levels()
    {
        std::vector<float> values;
        for (int m = 0; m < module->count(); ++m)
            values.push_back(module->slotParameter(m, "level")->value);
        return values;
    }

    uuids::uuid audioPin(int position) { return module->findPinFamily("slots")->members.at(static_cast<std::size_t>(position)).inputPins.at("in"); }
    uuids::uuid levelPin(int position) { return module->slotParameter(position, "level")->pinUuid; }

    Graph graph;
    std::shared_ptr<SlotModule> module;
};

TEST(PinFamilySlots, ValuesShiftWithTheirMembers)
{
    struct Case
    {
        const char* what;
        FamilyShape shape;
        bool insert;
        int index;
        bool changed;
        std::vector<float> levels;
    };
    // An insert moves the members from the index on up by the full step, even where the maximum
    // allows less growth. With 3 members, step 2 and maximum 4, an insert at 1 sends value 2 to
    // position 3 and value 3 to position 4, which doesn't exist; positions 1 and 2 keep 2 and 3. A
    // remove at 3 with step 2 takes the whole step, positions 2 and 3. With minimum 2, a remove at
    // 0 brings value 3 down to position 0, while position 1 keeps 2.
    const Case cases[] = {
        { "insert at 0 repeats the first", { 1, 8, 2, 1 }, true, 0, true, { 1, 1, 2 } },
        { "insert in the middle: the opened member keeps its own", { 1, 8, 3, 1 }, true, 2, true, { 1, 2, 3, 3 } },
        { "insert after the first", { 1, 8, 3, 1 }, true, 1, true, { 1, 2, 2, 3 } },
        { "insert past the count appends defaults", { 1, 8, 2, 1 }, true, 9, true, { 1, 2, 0.5f } },
        { "a negative insert opens at 0", { 1, 8, 2, 1 }, true, -4, true, { 1, 1, 2 } },
        { "remove the step holding 3", { 0, 8, 6, 2 }, false, 3, true, { 1, 2, 5, 6 } },
        { "remove the last member", { 1, 8, 3, 1 }, false, 2, true, { 1, 2 } },
        { "the maximum cuts an early insert: the last value is lost", { 1, 4, 3, 2 }, true, 1, true, { 1, 2, 3, 2 } },
        { "the maximum cuts an insert at the end: nothing lost", { 1, 4, 3, 2 }, true, 3, true, { 1, 2, 3, 0.5f } },
        { "the minimum cuts a remove short", { 2, 8, 3, 2 }, false, 0, true, { 3, 2 } },
        { "insert at the maximum", { 1, 3, 3, 1 }, true, 0, false, { 1, 2, 3 } },
        { "remove at the minimum", { 3, 8, 3, 1 }, false, 0, false, { 1, 2, 3 } },
        { "remove past the members", { 1, 8, 3, 1 }, false, 3, false, { 1, 2, 3 } },
        { "remove before the members", { 1, 8, 3, 1 }, false, -1, false, { 1, 2, 3 } },
    };
    for (const auto& c : cases)
    {
        Slots slots(c.shape);
        // Defining the family in build already calls the hook, so calls are counted from here. One
        // is expected per change, even when the step covers two members, and none when nothing
        // changed.
        const int resizesBefore = slots.module->resizes;
        const bool changed = c.insert ? insertPinFamilySlot(*slots.module, "slots", c.index)
                                      : removePinFamilySlot(*slots.module, "slots", c.index);
        EXPECT_EQ(changed, c.changed) << c.what;
        EXPECT_EQ(slots.levels(), c.levels) << c.what;
        EXPECT_EQ(slots.module->resizes - resizesBefore, c.changed ? 1 : 0) << c.what;
    }

    Slots slots({});
    EXPECT_FALSE(insertPinFamilySlot(*slots.module, "missing", 0));
    EXPECT_FALSE(removePinFamilySlot(*slots.module, "missing", 0));
}

TEST(PinFamilySlots, TextAndChoiceValuesMoveLikeNumbersAndLabelsStayNumbered)
{
    Slots slots({});
    const char* names[] = { "kick", "snare", "hat" };
    for (int m = 0; m < 3; ++m)
    {
        slots.module->slotParameter(m, "name")->setTextValue(names[m]);
        slots.module->slotParameter(m, "mode")->setChoiceValue(m == 0 ? 0 : (m == 1 ? 5 : 9));
    }
    // Dropping kick with mode 0 leaves snare with 5 and hat with 9, each one position lower.
    ASSERT_TRUE(removePinFamilySlot(*slots.module, "slots", 0));
    EXPECT_EQ(slots.module->slotParameter(0, "name")->textValue, "snare");
    EXPECT_EQ(slots.module->slotParameter(1, "name")->textValue, "hat");
    EXPECT_EQ(slots.module->slotParameter(0, "mode")->intValue, 5);
    EXPECT_EQ(slots.module->slotParameter(1, "mode")->intValue, 9);

    // Position 1 is opened, so hat and 9 go to position 2 while position 1 keeps them too.
    ASSERT_TRUE(insertPinFamilySlot(*slots.module, "slots", 1));
    EXPECT_EQ(slots.module->slotParameter(2, "name")->textValue, "hat");
    EXPECT_EQ(slots.module->slotParameter(2, "mode")->intValue, 9);
    // The label follows the place: the level that came from position 1 doesn't bring "level2"
    // along.
    EXPECT_EQ(slots.module->slotParameter(2, "level")->label, "level3");
}

TEST(PinFamilySlots, AFamilyOfPinsOnlyChangesItsCount)
{
    Slots slots({ 1, 8, 2, 1, true });
    // Taken before the insert, because position 0 must still have this pin afterwards even though
    // position 0 is the one being opened.
    const auto first = slots.audioPin(0);
    ASSERT_TRUE(insertPinFamilySlot(*slots.module, "slots", 0));
    EXPECT_EQ(slots.module->count(), 3);
    EXPECT_EQ(slots.audioPin(0), first) << "members keep their pins";
    ASSERT_TRUE(removePinFamilySlot(*slots.module, "slots", 0));
    EXPECT_EQ(slots.module->count(), 2);
}

// A moved cable stays in the edge map under its uuid with a new targetPin, so an id taken at
// connect time still finds it. The order list loses the deleted cables and is otherwise unchanged.
TEST(PinFamilySlots, CablesMoveWithTheirMembersKeepingUuidsAndOrder)
{
    Slots slots({});
    std::vector<std::shared_ptr<Source>> sources;
    std::vector<uuids::uuid> audioCables, levelCables;
    for (int m = 0; m < 3; ++m)
    {
        auto source = std::make_shared<Source>(&slots.graph);
        source->initialiseNode();
        slots.graph.addNode(source);
        // Each member is cabled audio first, then level, so the connection order starts as audio
        // 0, level 0, audio 1, level 1, audio 2, level 2.
        audioCables.push_back(slots.graph.connect(source->audio, slots.audioPin(m))->id);
        levelCables.push_back(slots.graph.connect(source->control, slots.levelPin(m))->id);
        sources.push_back(source);
    }
    // Returns the edge by value, so the lock is held just for the copy. at() throws if the cable
    // is gone.
    const auto edge = [&](const uuids::uuid& id) {
        std::lock_guard lock(slots.graph.mutex);
        return slots.graph.edges.at(id);
    };
    const auto order = [&] {
        std::lock_guard lock(slots.graph.mutex);
        return slots.graph.connectionOrder;
    };

    // "-" on the second member: its cables go, the third member's move down one.
    ASSERT_TRUE(removePinFamilySlot(*slots.module, "slots", 1));
    EXPECT_EQ(order(), (std::vector<uuids::uuid> { audioCables[0], levelCables[0], audioCables[2], levelCables[2] }));
    EXPECT_EQ(edge(audioCables[2]).targetPin, slots.audioPin(1));
    EXPECT_EQ(edge(audioCables[2]).sourcePin, sources[2]->audio);
    EXPECT_EQ(edge(levelCables[2]).targetPin, slots.levelPin(1));
    EXPECT_EQ(edge(audioCables[0]).targetPin, slots.audioPin(0));

    // "+" on the first member: the cables from the second member on move up one.
    ASSERT_TRUE(insertPinFamilySlot(*slots.module, "slots", 1));
    EXPECT_EQ(order(), (std::vector<uuids::uuid> { audioCables[0], levelCables[0], audioCables[2], levelCables[2] }));
    EXPECT_EQ(edge(audioCables[2]).targetPin, slots.audioPin(2));
    EXPECT_EQ(edge(levelCables[2]).targetPin, slots.levelPin(2));
    EXPECT_EQ(edge(audioCables[0]).targetPin, slots.audioPin(0));
    // The remove left levels 1 and 3. The insert puts 3 at position 2 and leaves it at position 1
    // as well, whereas a cable moves on and isn't doubled.
    EXPECT_EQ(slots.levels(), (std::vector<float> { 1, 3, 3 })) << "the opened member keeps what its place held";
}

TEST(PinFamilySlots, CablesOfMembersTheMaximumCutsOffAreDropped)
{
    Slots slots({ 1, 3, 3, 1 });
    EXPECT_FALSE(insertPinFamilySlot(*slots.module, "slots", 0)) << "at the maximum";

    // Positions can run from 0 to 3 here. The level cable on member 1 moves by the step of 2 to
    // member 3, which the insert has just made; the audio cable on member 2 has nowhere to go.
    Slots cut({ 1, 4, 3, 2 });
    auto source = std::make_shared<Source>(&cut.graph);
    source->initialiseNode();
    cut.graph.addNode(source);
    const auto last = cut.graph.connect(source->audio, cut.audioPin(2))->id;
    const auto middle = cut.graph.connect(source->control, cut.levelPin(1))->id;
    ASSERT_TRUE(insertPinFamilySlot(*cut.module, "slots", 1));
    std::lock_guard lock(cut.graph.mutex);
    EXPECT_FALSE(cut.graph.edges.contains(last)) << "member 2 would move to 4, past the maximum";
    EXPECT_EQ(cut.graph.edges.at(middle).targetPin, cut.levelPin(3));
}

} // namespace
