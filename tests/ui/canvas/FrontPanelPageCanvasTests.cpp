// The front-panel page view in the canvas's window: JUCE mouse and key events sent to the canvas, checked
// against the page view's state after the next frame, the front panel and the steps the view records; and the
// background image imported, embedded, decoded and read back from the frame.

#include "CanvasTestSupport.h"

#include "ui/canvas/FrontPanelBackground.h"
#include "ui/canvas/FrontPanelPage.h"
#include "support/SpecialFiles.h"

#include <webp/encode.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace Vostrelle::Quillmere::UI::Testing
{
namespace
{
using Mods = juce::ModifierKeys;
using Serialization::FrontPanelItem;
using Serialization::FrontPanelItemKind;

// Runs a real canvas window over a model and graph the fixture owns, and turns simple gestures
// into the mouse and key events a user would cause. A test fills the model, calls open(), then
// sends gestures; each of these waits for a drawn frame, so the state read afterwards already
// reflects it. Drawing shares the canvas's page state with the test, so read() copies values out
// under the view's lock. Edits the view asks for are applied at once and kept in steps and
// actions, which lets a test check their names and undo them.
class FrontPanelPageCanvas : public ::testing::Test
{
protected:
    // A page area of `width` x `height` below the 54 px top bar.
    void open(EditorViewMode mode, int width = 1200, int height = 700)
    {
        // The window gets 54 px on top of the requested height, so the page area below the bar is
        // exactly the size the test asked for and the expected positions can be worked out from
        // it.
        window = std::make_unique<CanvasWindow>(&graph, width, height + 54);
        view().setFrontPanelModel(&model);
        // The action is applied here, in place of a host's undo history, and then moved into
        // actions. The name is taken first, and the action must stay alive after apply because
        // tests call undo on it later.
        view().onPerformGraphEditAction = [this](std::unique_ptr<GraphEditAction> action, GraphCore::Graph*) {
            steps.push_back(action->getName());
            action->apply(view());
            actions.push_back(std::move(action));
        };
        view().setFrontPanelViewMode(mode);
        window->show();
        // ASSERT_TRUE needs a function that returns void, so open() cannot hand back a value and
        // leaves its results in the members.
        ASSERT_TRUE(window->waitUntilLive());
        // The events are made up and no physical button is down, so the canvas gets the button
        // state from the fixture's flag instead.
        canvas().setMouseButtonQuery([this] { return buttonHeld.load(); });
        frame();
    }

    // The current modifiers are a JUCE static shared by the whole process. Without this reset, a
    // test that ended while holding Ctrl or Shift would pass the key on to the next one.
    void TearDown() override { Mods::currentModifiers = Mods(); }

    // Ids run from "main-item-0" upwards, with the target node name equal to the id. The model is
    // changed without a lock, so call this before open(), while nothing is drawing it.
    void addItems(int count, const juce::String& page = "main")
    {
        for (int i = 0; i < count; ++i)
        {
            FrontPanelItem item;
            item.id = page + "-item-" + juce::String(i);
            item.pageId = page;
            item.order = i;
            item.targetNodeName = item.id;
            model.items.push_back(item);
        }
    }

    GraphViewComponent& view() { return window->view; }
    ImGuiGraphCanvasComponent& canvas() { return window->canvas(); }

    // A missing frame is recorded as a failure but does not stop the test; the caller then gets an
    // empty read-back.
    FrameReadBack frame()
    {
        auto drawn = waitForNextFrame(canvas());
        EXPECT_TRUE(drawn.has_value());
        return drawn.value_or(FrameReadBack {});
    }

    // Reads the canvas's page state between frames, under the view's lock as the frame writes it.
    template <typename Fn>
    auto read(Fn fn)
    {
        // The plain auto return type drops references, so the result is copied while the lock is
        // still held. A pointer returned by fn is only good for comparing once the lock is gone.
        const juce::ScopedLock lock(view().getViewLock());
        return fn(canvas());
    }

    // The rectangles are those of a drawn frame, so a test that scrolls or switches pages must
    // draw again before asking.
    FrontPanelScreenRect rectOf(const juce::String& id)
    {
        return read([&](ImGuiGraphCanvasComponent& c) { return c.frontPanelItemScreenRects.at(id.toStdString()); });
    }

    void setModifiers(Mods mods)
    {
        // Keys reach the canvas by two routes: the JUCE static and a mouse move carrying the same
        // flags. Button flags are removed from both, so that changing keys does not look like a
        // press or a drag.
        Mods::currentModifiers = mods.withoutMouseButtons();
        canvas().mouseMove(mouseEventAt(canvas(), lastPoint, mods.withoutMouseButtons()));
    }

    // Each step of a click or drag is seen by one frame of its own.
    void press(juce::Point<float> p, Mods mods = Mods(Mods::leftButtonModifier))
    {
        lastPoint = p;
        // The flag is set before the event, and release() clears it before mouseUp, so that a
        // query made during either event already agrees with it.
        buttonHeld = true;
        canvas().mouseDown(mouseEventAt(canvas(), p, mods));
        frame();
    }
    void dragTo(juce::Point<float> p, Mods mods = Mods(Mods::leftButtonModifier))
    {
        lastPoint = p;
        canvas().mouseDrag(mouseEventAt(canvas(), p, mods));
        frame();
    }
    void release(juce::Point<float> p, Mods mods = Mods(Mods::leftButtonModifier))
    {
        lastPoint = p;
        buttonHeld = false;
        canvas().mouseUp(mouseEventAt(canvas(), p, mods));
        frame();
    }
    void marquee(juce::Point<float> from, juce::Point<float> to, Mods keys = Mods())
    {
        setModifiers(keys);
        // The events need the keys and the left button together: a Ctrl marquee sends Ctrl plus
        // left button, while setModifiers() above announced Ctrl alone.
        const Mods mods(keys.getRawFlags() | Mods::leftButtonModifier);
        press(from, mods);
        dragTo(to, mods);
        release(to, mods);
        setModifiers(Mods());
    }
    void wheel(juce::Point<float> p, float deltaY, Mods keys = Mods())
    {
        // Stored before setModifiers(), whose mouse move goes to lastPoint; the pointer is thus
        // over the wheel position when the wheel event arrives.
        lastPoint = p;
        setModifiers(keys);
        juce::MouseWheelDetails details {};
        details.deltaY = deltaY;
        canvas().mouseWheelMove(mouseEventAt(canvas(), p, keys), details);
        frame();
        setModifiers(Mods());
    }

    std::unordered_set<std::string> selection()
    {
        return read([](ImGuiGraphCanvasComponent& c) { return c.frontPanelSelection; });
    }

    // The model and the graph are declared before the window because members are destroyed in
    // reverse order: the view inside the window holds pointers to both and must go first.
    Serialization::FrontPanelModel model;
    // Edits are recorded only for a view that shows a graph.
    GraphCore::Graph graph;
    std::unique_ptr<CanvasWindow> window;
    std::vector<juce::String> steps;
    std::vector<std::unique_ptr<GraphEditAction>> actions;
    juce::Point<float> lastPoint;
    // Atomic because the canvas's query may read it from another thread than the one sending the
    // events.
    std::atomic<bool> buttonHeld { false };
};

juce::Point<float> centreOf(const FrontPanelScreenRect& r) { return { r.x + r.w * 0.5f, r.y + r.h * 0.5f }; }
} // namespace

TEST_F(FrontPanelPageCanvas, AnArtboardThatFitsSitsCentredInPlaceOfTheGraphAndTheWheelLeavesIt)
{
    open(EditorViewMode::Operate);
    const auto drawn = frame();
    const auto origin = read([](ImGuiGraphCanvasComponent& c) { return c.frontPanelPageOrigin; });
    // The artboard is 900 x 520, so in a 1200 x 700 area it leaves (1200 - 900) / 2 = 150 at the
    // side and (700 - 520) / 2 = 90 above. The page origin lies a further 5 px inside its edge.
    // Below, x = 600 is therefore inside the artboard and x = 60 outside.
    EXPECT_FLOAT_EQ(origin.x, 150.0f + 5.0f);
    EXPECT_FLOAT_EQ(origin.y, 54.0f + 90.0f + 5.0f);
    // The backdrop's base fill shows inside the artboard, the canvas's own background outside it.
    EXPECT_GT(colourDistance(drawn.at(600, 600), drawn.at(60, 600)), 3);

    wheel({ 600.0f, 400.0f }, -1.0f);
    const auto scroll = read([](ImGuiGraphCanvasComponent& c) {
        return std::array<float, 4> { c.frontPanelScrollX, c.frontPanelScrollY, c.frontPanelMaxScrollX, c.frontPanelMaxScrollY };
    });
    EXPECT_EQ(scroll, (std::array<float, 4> { 0.0f, 0.0f, 0.0f, 0.0f }));
}

TEST_F(FrontPanelPageCanvas, WithBothRangesTheWheelScrollsDownAndShiftWheelSideways)
{
    addItems(9);
    open(EditorViewMode::Operate, 700, 500);
    const auto ranges = read([](ImGuiGraphCanvasComponent& c) { return std::make_pair(c.frontPanelMaxScrollX, c.frontPanelMaxScrollY); });
    // The 900 px artboard in a 700 px window leaves 200 px to scroll sideways. Nine items make the
    // page 38 px taller than the 500 px area.
    EXPECT_FLOAT_EQ(ranges.first, 200.0f);
    EXPECT_FLOAT_EQ(ranges.second, 38.0f);

    wheel({ 300.0f, 300.0f }, -1.0f);
    EXPECT_FLOAT_EQ(read([](ImGuiGraphCanvasComponent& c) { return c.frontPanelScrollY; }), 38.0f);
    EXPECT_FLOAT_EQ(read([](ImGuiGraphCanvasComponent& c) { return c.frontPanelScrollX; }), 0.0f);

    wheel({ 300.0f, 300.0f }, -1.0f, Mods(Mods::shiftModifier));
    // One notch moves 58 px, which fits in the sideways range of 200. The same notch downwards was
    // cut to the end of its range, 38.
    EXPECT_FLOAT_EQ(read([](ImGuiGraphCanvasComponent& c) { return c.frontPanelScrollX; }), 58.0f);
    EXPECT_FLOAT_EQ(read([](ImGuiGraphCanvasComponent& c) { return c.frontPanelScrollY; }), 38.0f);
    frame();
    EXPECT_FLOAT_EQ(rectOf("main-item-0").x, 0.0f - 58.0f + 5.0f) << "the artboard moves with the offsets";
}

TEST_F(FrontPanelPageCanvas, LayoutMarqueesSelectOrAddAndDeleteRemovesTheSelectionAsOneStep)
{
    addItems(4);
    open(EditorViewMode::Layout, 1300, 700);
    const auto r0 = rectOf("main-item-0");
    const auto r1 = rectOf("main-item-1");
    const auto r3 = rectOf("main-item-3");

    // A press 4 px beside an item starts no marquee.
    setModifiers(Mods());
    press({ r1.x - 4.0f, r1.y + 40.0f });
    EXPECT_FALSE(read([](ImGuiGraphCanvasComponent& c) { return c.frontPanelMarqueeActive; }));
    release({ r1.x - 4.0f, r1.y + 40.0f });

    const float below = r0.y + r0.h + 60.0f;
    // Dragged from the lower right to the upper left, so the corners have to be put in order. The
    // band starts 40 px inside item 0 and does not enclose it, which shows that touching an item
    // is enough to select it.
    marquee({ r1.x + 40.0f, below }, { r0.x + 40.0f, r0.y + 40.0f });
    EXPECT_EQ(selection(), (std::unordered_set<std::string> { "main-item-0", "main-item-1" }));

    marquee({ r3.x + 40.0f, below }, { r3.x + 60.0f, r3.y + 40.0f }, Mods(Mods::ctrlModifier));
    EXPECT_EQ(selection(), (std::unordered_set<std::string> { "main-item-0", "main-item-1", "main-item-3" }));
    marquee({ r3.x + 40.0f, below }, { r3.x + 60.0f, r3.y + 40.0f }, Mods(Mods::shiftModifier));
    // Item 3 was already selected by the Ctrl marquee. A count still at three shows that the key
    // adds, where a toggle would have left two.
    EXPECT_EQ(selection().size(), 3u) << "Shift adds as Ctrl does";

    // Without a key the marquee replaces the selection; one of no area selects nothing.
    marquee({ r1.x + 40.0f, below }, { r1.x + 40.0f, r1.y + 40.0f });
    // The band is a vertical line through item 1 with a width of 0, so it picks nothing, yet it
    // still clears the three items selected before.
    EXPECT_TRUE(selection().empty());
    // Selects items 0 and 1 again, so that the delete has two controls to remove in a single step.
    marquee({ r1.x + 40.0f, below }, { r0.x + 40.0f, r0.y + 40.0f });

    canvas().keyPressed(juce::KeyPress(juce::KeyPress::deleteKey));
    frame();
    // The edit may be delivered through the message queue rather than inside keyPressed(), so
    // messages are pumped until the callback has recorded it.
    ASSERT_TRUE(pumpMessagesUntil([this] { return ! steps.empty(); }));
    EXPECT_EQ(steps, (std::vector<juce::String> { "Delete Front Panel Control" }));
    std::vector<juce::String> left;
    {
        const juce::ScopedLock lock(view().getViewLock());
        // The step's apply normalises the panel, which renames controls after their modules.
        for (const auto& item : model.items)
            left.push_back(item.targetNodeName);
    }
    EXPECT_EQ(left, (std::vector<juce::String> { "main-item-2", "main-item-3" }));
    EXPECT_TRUE(selection().empty());

    // Undone, both come back.
    actions.back()->undo(view());
    EXPECT_EQ(model.items.size(), 4u);
}

TEST_F(FrontPanelPageCanvas, TabsAreAtLeast70WideAndAClickShowsTheirPageFromTheTop)
{
    model.ensureMainPage().title = "A";
    Serialization::FrontPanelPage second;
    second.id = "second";
    second.title = "B";
    second.order = 1;
    model.pages.push_back(second);
    addItems(9, "main");
    // Starting on the second page makes the click on the first tab a visible change.
    model.activePageId = "second";
    open(EditorViewMode::Operate, 700, 500);
    const auto origin = read([](ImGuiGraphCanvasComponent& c) { return c.frontPanelPageOrigin; });
    // Taking the 5 px inset back off gives the artboard's top edge; 17 px below it the point lies
    // within the tab strip.
    const juce::Point<float> strip(origin.x, origin.y - 5.0f + 17.0f);

    // "A" is far narrower than 70 px, yet 65 px into the strip is still its tab.
    press(strip.translated(65.0f, 0.0f));
    release(strip.translated(65.0f, 0.0f));
    EXPECT_EQ(read([this](ImGuiGraphCanvasComponent&) { return model.activePageId; }), juce::String("main"));

    // The first tab takes its minimum of 70 px and a gap of 8 follows, so the second starts at 78;
    // the click at 83 is 5 px inside it.
    press(strip.translated(70.0f + 8.0f + 5.0f, 0.0f));
    release(strip.translated(70.0f + 8.0f + 5.0f, 0.0f));
    EXPECT_EQ(read([this](ImGuiGraphCanvasComponent&) { return model.activePageId; }), juce::String("second"));

    // Scrolled down on the first page, away and back: it starts at the top again.
    const auto show = [this](const char* page) {
        {
            // The lock is confined to this block because the frame needs it too: waiting for a
            // frame while holding it would hold up the very drawing being waited for.
            const juce::ScopedLock lock(view().getViewLock());
            model.activePageId = page;
        }
        frame();
    };
    show("main");
    wheel({ 300.0f, 300.0f }, -1.0f);
    // Without a real scroll offset here, the zero expected at the end would prove nothing.
    ASSERT_FLOAT_EQ(read([](ImGuiGraphCanvasComponent& c) { return c.frontPanelScrollY; }), 38.0f);
    show("second");
    show("main");
    EXPECT_FLOAT_EQ(read([](ImGuiGraphCanvasComponent& c) { return c.frontPanelScrollY; }), 0.0f);
}

TEST_F(FrontPanelPageCanvas, ARightClickOpensTheMenuOfAControlButNotOfATextBlock)
{
    addItems(2);
    model.items[0].kind = FrontPanelItemKind::text;
    open(EditorViewMode::Operate);
    const Mods right(Mods::rightButtonModifier);

    const auto text = centreOf(rectOf("main-item-0"));
    // The text block is tried first, while no menu has been opened yet, so noTarget cannot be
    // confused with the state left by the control's menu.
    press(text, right);
    release(text, right);
    EXPECT_EQ(canvas().getContextMenuState().target, CanvasContextMenuState::noTarget);

    const auto control = centreOf(rectOf("main-item-1"));
    press(control, right);
    release(control, right);
    const auto menu = canvas().getContextMenuState();
    EXPECT_EQ(menu.target, CanvasContextMenuState::frontPanelControlTarget);
    EXPECT_EQ(menu.itemId, "main-item-1");
}

TEST_F(FrontPanelPageCanvas, EmptyPagesExplainThemselvesAndAPendingSelectionShowsItsPage)
{
    Serialization::FrontPanelPage second;
    second.id = "second";
    second.order = 1;
    model.ensureMainPage();
    model.pages.push_back(second);
    addItems(1, "second");
    open(EditorViewMode::Operate);
    // The hint is drawn over the backdrop at the page's top left.
    const auto origin = read([](ImGuiGraphCanvasComponent& c) { return c.frontPanelPageOrigin; });
    const auto drawn = frame();
    // Counts near-white pixels in a 300 x 16 box, 4800 in all. More than 50 is enough to tell
    // letters from a bare backdrop without depending on the exact glyph shapes.
    int lit = 0;
    for (int x = 0; x < 300; ++x)
        for (int y = 0; y < 16; ++y)
            lit += colourDistance(drawn.at(static_cast<int>(origin.x) + 12 + x, static_cast<int>(origin.y) + 28 + y),
                                  0xFFFFFFFFu) < 120;
    EXPECT_GT(lit, 50);
    EXPECT_STREQ(frontPanelEmptyPageHint(false),
                 "No front-panel controls yet. Open Layout or Edit to expose graph knobs.");
    EXPECT_STREQ(frontPanelEmptyPageHint(true),
                 "No controls on this page. Select a Macro/Percent/Text/Knob node in Edit Graph and use 'Add selected "
                 "graph control'.");

    {
        // The id is only left with the view here; the next frame takes it up, making its page the
        // active one and the item the whole selection.
        const juce::ScopedLock lock(view().getViewLock());
        view().setPendingFrontPanelSelectionId("second-item-0");
    }
    frame();
    EXPECT_EQ(read([this](ImGuiGraphCanvasComponent&) { return model.activePageId; }), "second");
    EXPECT_EQ(selection(), (std::unordered_set<std::string> { "second-item-0" }));
}

TEST_F(FrontPanelPageCanvas, InLayoutAt1200By700TheEmptyPageHintWrapsInsideWhatIsSeenOfTheArtboard)
{
    // An artboard wider than what Layout leaves of the window beside its inspector: the hint must wrap
    // before the page's visible edge, not run on under it.
    model.canvas.width = 1100.0f;
    open(EditorViewMode::Layout);
    const auto drawn = frame();
    const auto origin = read([](ImGuiGraphCanvasComponent& c) { return c.frontPanelPageOrigin; });
    const auto content = view().computeCanvasLayout(true).graphContentArea;
    const float artboardRight = origin.x - 5.0f + model.canvas.width;
    const int left = static_cast<int>(origin.x) + 12;
    // The limit is whichever comes first, the artboard's inner edge or the end of the visible
    // content area, less a 12 px margin matching the one on the left.
    const int right = static_cast<int>(std::min(artboardRight - 5.0f, content.getRight()) - 12.0f);
    const int top = static_cast<int>(origin.y) + 26;
    // The hint's letters: near white over the dark backdrop, in the rows below the guide line.
    int lastLit = -1;
    int litRows = 0;
    for (int y = top; y < top + 60; ++y)
    {
        bool rowLit = false;
        // The scan goes on past the allowed limit to the end of the content area, since text that
        // overruns has to be seen to be caught.
        for (int x = left - 4; x < static_cast<int>(content.getRight()); ++x)
            if (colourDistance(drawn.at(x, y), 0xFFFFFFFFu) < 120)
            {
                lastLit = std::max(lastLit, x);
                rowLit = true;
            }
        litRows += rowLit ? 1 : 0;
    }
    // With nothing drawn, lastLit would stay at -1 and the check below would pass on an empty
    // page.
    ASSERT_GT(litRows, 0) << "the hint is drawn";
    EXPECT_LE(lastLit, right + 1) << "the hint runs on to " << lastLit << " past " << right;
}

TEST_F(FrontPanelPageCanvas, WithoutAFrontPanelTheViewGoesBackToTheGraph)
{
    open(EditorViewMode::Layout);
    {
        const juce::ScopedLock lock(view().getViewLock());
        view().setFrontPanelModel(nullptr);
    }
    frame();
    // The change of mode may arrive as a message after the frame that found no model, so the test
    // pumps messages instead of checking at once.
    EXPECT_TRUE(pumpMessagesUntil([this] { return view().getViewMode() == EditorViewMode::EditGraph; }));
}

// ---- the background image -----------------------------------------------------------------------------------

namespace
{
juce::Image redOverBlueImage()
{
    juce::Image image(juce::Image::ARGB, 4, 4, true, juce::SoftwareImageType());
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            image.setPixelAt(x, y, juce::Colour(y < 2 ? 0xFFFF0000u : 0xFF0000FFu));
    return image;
}

juce::MemoryBlock encodedAs(const juce::String& extension)
{
    const auto image = redOverBlueImage();
    if (extension == ".webp")
    {
        std::vector<std::uint8_t> rgba;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 4; ++x)
            {
                const auto c = image.getPixelAt(x, y);
                rgba.insert(rgba.end(), { c.getRed(), c.getGreen(), c.getBlue(), 255 });
            }
        std::uint8_t* out = nullptr;
        // The stride is 16 bytes, 4 pixels of 4 bytes. Lossless encoding keeps the two colours
        // exact, and the buffer belongs to the library, so it is copied into the block before
        // WebPFree releases it.
        const auto size = WebPEncodeLosslessRGBA(rgba.data(), 4, 4, 16, &out);
        juce::MemoryBlock block(out, size);
        WebPFree(out);
        return block;
    }
    if (extension == ".bmp")
    {
        std::vector<std::uint8_t> bytes(54 + 16 * 4, 0);
        // Writes the low n bytes of v with the lowest first, as BMP headers require: put(10, 54,
        // 4) stores 54, 0, 0, 0, the offset at which the pixels begin.
        const auto put = [&bytes](std::size_t at, std::uint32_t v, int n) {
            for (int i = 0; i < n; ++i)
                bytes[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
        };
        bytes[0] = 'B';
        bytes[1] = 'M';
        put(10, 54, 4);
        put(14, 40, 4);
        put(18, 4, 4);
        put(22, 4, 4);
        put(26, 1, 2);
        put(28, 24, 2);
        for (int row = 0; row < 4; ++row) // bottom-up
            for (int x = 0; x < 4; ++x)
            {
                auto* p = &bytes[static_cast<std::size_t>(54 + row * 12 + x * 3)];
                // The first row in the file is the bottom of the picture: row 0 is image row 3 and
                // blue, row 2 is image row 1 and red. Pixels are stored blue, green, red, and a
                // row of 4 x 3 = 12 bytes needs no padding.
                const bool redRow = 3 - row < 2;
                p[0] = redRow ? 0 : 255;
                p[2] = redRow ? 255 : 0;
            }
        return juce::MemoryBlock(bytes.data(), bytes.size());
    }
    // Any extension other than the two above gives a PNG.
    juce::MemoryOutputStream out;
    juce::PNGImageFormat().writeImageToStream(image, out);
    return out.getMemoryBlock();
}

// A PNG followed by zeros up to `size` bytes: decoders stop at the PNG's end.
juce::File writePaddedPng(const juce::File& folder, const juce::String& name, std::int64_t size)
{
    auto bytes = encodedAs(".png");
    // The flag zeroes the added bytes. The size must not be below the PNG's own length, or the
    // image would be cut off.
    bytes.setSize(static_cast<std::size_t>(size), true);
    const auto file = folder.getChildFile(name);
    file.replaceWithData(bytes.getData(), bytes.getSize());
    return file;
}
} // namespace

class FrontPanelBackgroundCanvas : public FrontPanelPageCanvas
{
protected:
    void SetUp() override
    {
        // createTempFile only picks an unused path; the folder itself is made on the next line.
        folder = juce::File::createTempFile("front-panel-background");
        ASSERT_TRUE(folder.createDirectory());
    }
    void TearDown() override
    {
        folder.deleteRecursively();
        FrontPanelPageCanvas::TearDown();
    }

    // Counts attempts, failed ones included, which is how the tests see whether a frame decoded
    // again.
    int decodes() { return read([](ImGuiGraphCanvasComponent& c) { return c.frontPanelBackgroundDecodeCount; }); }

    juce::File folder;
};

TEST_F(FrontPanelBackgroundCanvas, UpTo1MiBEmbedsAtOnceAbove1MiBAsksAndAbove8MiBIsRefusedUnread)
{
    open(EditorViewMode::Operate);
    // Exactly 1 MiB, the largest size embedded without asking. The content is a PNG under a .JPG
    // name, so the image/jpeg expected below shows that the type comes from the extension,
    // whatever its case.
    const auto small = writePaddedPng(folder, "photo.JPG", 1048576);
    canvas().importFrontPanelBackgroundFile(small);
    ASSERT_EQ(model.assets.size(), 1u);
    const auto& asset = model.assets.front();
    EXPECT_TRUE(asset.id.startsWith("asset-bg-"));
    EXPECT_EQ(asset.id.length(), 9 + 32);
    EXPECT_TRUE(asset.id.substring(9).containsOnly("0123456789abcdef"));
    EXPECT_EQ(asset.kind, "image");
    EXPECT_EQ(asset.mimeType, "image/jpeg");
    EXPECT_EQ(asset.name, "photo.JPG");
    EXPECT_TRUE(asset.sha256.isEmpty());
    juce::MemoryOutputStream decoded;
    ASSERT_TRUE(juce::Base64::convertFromBase64(decoded, asset.dataBase64));
    juce::MemoryBlock original;
    small.loadFileAsData(original);
    // The file is embedded byte for byte, trailing zeros included, and not encoded anew.
    EXPECT_TRUE(decoded.getMemoryBlock() == original);
    EXPECT_EQ(model.background.assetId, asset.id);
    EXPECT_EQ(steps, (std::vector<juce::String> { "Import Front Panel Background" }));

    // Both ends of the range that asks: one byte over 1 MiB and exactly 8 MiB. One byte more,
    // 8388609, is refused further down.
    for (const std::int64_t size : { std::int64_t { 1048577 }, std::int64_t { 8388608 } })
    {
        canvas().importFrontPanelBackgroundFile(writePaddedPng(folder, "large.png", size));
        EXPECT_EQ(canvas().getDialogPresenter().getPendingDialog().title, "Large Image") << size;
        EXPECT_EQ(model.assets.size(), 1u) << "nothing is embedded before the answer";
    }

    canvas().importFrontPanelBackgroundFile(writePaddedPng(folder, "huge.png", 8388609));
    EXPECT_EQ(view().getToastText(), "Background image is too large to embed (8 MB max).");
    // A folder and a path that does not exist are both dropped; the counts at the end confirm that
    // neither added an asset or a step.
    canvas().importFrontPanelBackgroundFile(folder);
    canvas().importFrontPanelBackgroundFile(folder.getChildFile("missing.png"));
    // Neither waited on nor read: a link to a device and a pipe are dropped, a sparse file over the cap is
    // refused as too large.
    const auto special = Tests::makeSpecialFiles(folder, ".png", frontPanelBackgroundMaximumBytes);
    ASSERT_EQ(special.size(), 3u);
    for (const auto& [kind, file] : special)
    {
        // Clears the toast left by the previous import, so that the text checked below can only
        // come from this file.
        view().showToast({}, 0);
        canvas().importFrontPanelBackgroundFile(file);
        EXPECT_EQ(view().getToastText(), kind == "regular file over the cap"
                                             ? "Background image is too large to embed (8 MB max)."
                                             : "")
            << kind;
    }
    EXPECT_EQ(model.assets.size(), 1u);
    EXPECT_EQ(steps.size(), 1u);

    // Undoing the import takes the asset away again.
    actions.back()->undo(view());
    EXPECT_TRUE(model.assets.empty());
    EXPECT_TRUE(model.background.assetId.isEmpty());
}

TEST_F(FrontPanelBackgroundCanvas, RedOverBluePngWebpAndBmpImagesShowRedAtTheTop)
{
    open(EditorViewMode::Operate);
    for (const juce::String extension : { ".png", ".webp", ".bmp" })
    {
        const auto file = folder.getChildFile("picture" + extension);
        const auto bytes = encodedAs(extension);
        file.replaceWithData(bytes.getData(), bytes.getSize());
        canvas().importFrontPanelBackgroundFile(file);
        const auto drawn = frame();
        // Fill: the square image covers 900 x 900 about the artboard's centre, red above its middle.
        const auto top = juce::Colour(drawn.at(900, 54 + 90 + 40));
        const auto bottom = juce::Colour(drawn.at(900, 54 + 90 + 480));
        // An image decoded upside down, or with red and blue exchanged, would show blue here. The
        // limits are loose because the test is about which colour dominates, not its exact value.
        EXPECT_GT(top.getRed(), 120) << extension;
        EXPECT_LT(top.getBlue(), 40) << extension;
        EXPECT_GT(bottom.getBlue(), 120) << extension;
        EXPECT_LT(bottom.getRed(), 40) << extension;
    }
}

TEST_F(FrontPanelBackgroundCanvas, AFailedDecodeIsNotRetriedUntilTheAssetChanges)
{
    Serialization::FrontPanelAsset broken;
    broken.id = "asset-bg-broken";
    broken.kind = "image";
    broken.mimeType = "image/png";
    // 12 is the length of the text without its terminating zero. It is valid Base64 of something
    // that is no image, so the failure comes from the image decoder.
    broken.dataBase64 = encodeBase64("not an image", 12);
    model.assets.push_back(broken);
    model.background.assetId = broken.id;
    open(EditorViewMode::Operate);
    frame();
    frame();
    // At least three frames have met the broken asset by now, one of them inside open().
    EXPECT_EQ(decodes(), 1);

    {
        // Only the data changes and the id stays the same, so the retry has to be triggered by the
        // content and not by a new id.
        const juce::ScopedLock lock(view().getViewLock());
        const auto png = encodedAs(".png");
        model.assets.front().dataBase64 = encodeBase64(png.getData(), png.getSize());
    }
    frame();
    EXPECT_EQ(decodes(), 2);
    EXPECT_EQ(read([](ImGuiGraphCanvasComponent& c) { return c.frontPanelBackgroundAssetId; }), broken.id);
}

TEST_F(FrontPanelBackgroundCanvas, AReleaseOffTheDrawingThreadLeavesTheTextureToTheNextFrame)
{
    open(EditorViewMode::Operate);
    const auto file = folder.getChildFile("picture.png");
    const auto bytes = encodedAs(".png");
    file.replaceWithData(bytes.getData(), bytes.getSize());
    canvas().importFrontPanelBackgroundFile(file);
    frame();
    ASSERT_NE(read([](ImGuiGraphCanvasComponent& c) { return c.frontPanelBackgroundTexture.get(); }), nullptr);

    // The embedding's release runs here, on the message thread, where no GL context is current.
    canvas().importFrontPanelBackgroundFile(file);
    const auto* kept = read([](ImGuiGraphCanvasComponent& c) { return c.frontPanelBackgroundTexture.get(); });
    EXPECT_NE(kept, nullptr) << "the texture is not deleted off the drawing thread";
    // The release only marks the texture as stale and forgets the asset id; the deletion waits for
    // a thread that has the GL context.
    EXPECT_TRUE(read([](ImGuiGraphCanvasComponent& c) { return c.frontPanelBackgroundTextureStale.load(); }));
    EXPECT_TRUE(read([](ImGuiGraphCanvasComponent& c) { return c.frontPanelBackgroundAssetId.isEmpty(); }));

    frame();
    // The drawing thread has now dealt with the stale texture and loaded the second import, which
    // is a new asset although the file is the same. That makes two decodes, one for each import.
    EXPECT_FALSE(read([](ImGuiGraphCanvasComponent& c) { return c.frontPanelBackgroundTextureStale.load(); }));
    EXPECT_EQ(read([](ImGuiGraphCanvasComponent& c) { return c.frontPanelBackgroundAssetId; }), model.assets.back().id);
    EXPECT_EQ(decodes(), 2);
}

} // namespace Vostrelle::Quillmere::UI::Testing
