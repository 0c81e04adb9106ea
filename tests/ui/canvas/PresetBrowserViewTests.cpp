// The preset browser drawn in a headless ImGui context over a model fed by a resource table and a user folder
// of the test's own: its texts read back from the drawn glyphs, its columns from ImGui's windows, and its
// loads and closes from the callbacks.

#include "../editors/ImGuiTestHarness.h"

#include "plugin/PrivateFolder.h"
#include "presets/PresetTestSupport.h"
#include "ui/canvas/PresetBrowserView.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace Vostrelle::Quillmere::UI::Testing
{
namespace
{
using Presets::PresetRecord;

// Title and category go into the JSON unescaped, so neither may hold a quote or a backslash.
// patchText("Hall", "reverb") gives {"type": "GraphState", "metadata": {"title": "Hall",
// "category": "reverb"}}.
juce::String patchText(const char* title, const char* category)
{
    return juce::String(R"({"type": "GraphState", "metadata": {"title": ")") + title + R"(", "category": ")" + category
           + R"("}})";
}

// One run of glyphs drawn left to right on one baseline, spaces left out (they draw nothing).
struct DrawnLine
{
    // ASCII characters without their spaces, so "Search presets..." is compared as
    // "Searchpresets...".
    std::string text;
    // x is the left edge of the first glyph's quad; y is that quad's top less the glyph's own Y0,
    // which gives tall and short letters of one text the same value.
    ImVec2 position;
    // Taken from the first glyph of the line alone.
    bool italic = false;
};

// The texts a window drew in the last frame, read back from its glyph quads.
std::vector<DrawnLine> drawnLines(const ImDrawList* list, const ImFont* italicFont)
{
    struct Glyph
    {
        unsigned codepoint;
        float y0;
        float u1;
        float v1;
        bool italic;
    };
    // Glyphs are keyed by the top-left corner of their place in the font atlas. ImGui copies these
    // coordinates unchanged into the vertices, so comparing floats exactly works. Each font has
    // its own glyph places, which is how italic text is told from upright text in the same
    // letters.
    std::map<std::pair<float, float>, Glyph> glyphs;
    for (auto* font : ImGui::GetIO().Fonts->Fonts)
        for (const auto& glyph : font->Glyphs)
            if (glyph.Visible)
                glyphs[{ glyph.U0, glyph.V0 }] = { glyph.Codepoint, glyph.Y0, glyph.U1, glyph.V1, font == italicFont };

    std::vector<DrawnLine> lines;
    float lastX = 0.0f;
    float lastBaseline = -1.0e9f;
    const auto& vertices = list->VtxBuffer;
    // Other shapes in the list need not have four vertices, so the search steps one vertex at a
    // time until a glyph's corner turns up. A match then skips its whole quad: three here at the
    // end of the loop and one by the loop itself.
    for (int i = 0; i + 3 < vertices.Size; ++i)
    {
        // A glyph quad's vertices run top-left, top-right, bottom-right, bottom-left, so vertex i
        // + 2 must carry the opposite corner. A glyph trimmed at a clip edge has other coordinates
        // and is passed over.
        const auto found = glyphs.find({ vertices[i].uv.x, vertices[i].uv.y });
        if (found == glyphs.end() || vertices[i + 2].uv.x != found->second.u1 || vertices[i + 2].uv.y != found->second.v1)
            continue;
        const float x = vertices[i].pos.x;
        const float baseline = vertices[i].pos.y - found->second.y0;
        // A new line starts when the height changes by more than half a pixel or x jumps back.
        // Separate texts at one height, drawn left to right, therefore join: a row's title "Hall"
        // and its group "Factory/Welcome" read as "HallFactory/Welcome".
        if (lines.empty() || std::abs(baseline - lastBaseline) > 0.5f || x < lastX)
            lines.push_back({ {}, ImVec2(x, baseline), found->second.italic });
        // Other characters are dropped from the text but still start a line and move lastX along.
        if (found->second.codepoint < 128)
            lines.back().text += static_cast<char>(found->second.codepoint);
        lastX = x;
        lastBaseline = baseline;
        i += 3;
    }
    return lines;
}

// The browser's own windows of the last frame, found by the end of their names; null when not drawn.
ImGuiWindow* drawnWindow(const char* name)
{
    // ImGui keeps windows that are no longer drawn, hence the check of Active. A child's name also
    // contains its parent's, and parents come before their children in this list, so the panel's
    // name finds the panel itself.
    for (auto* window : GImGui->Windows)
        if (window->Active && std::strstr(window->Name, name) != nullptr)
            return window;
    return nullptr;
}

// Fixture list, in published order:
//   welcome:hall (Hall, featured)  late (Space, Delay)  gone (missing)  hall (Hall, Reverb)  wide (Space, Reverb)
//   crusher (factory submodule)  Pad (user patch)  Chain (user submodule)
class PresetBrowserViewTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The folder and its files are made by member initialisers, where ASSERT cannot be used;
        // their outcome is checked here before anything relies on it.
        ASSERT_TRUE(folder.isValid());
        ASSERT_TRUE(userFilesWritten);
        auto& io = ImGui::GetIO();
        // The font has to join the atlas before GetTexDataAsRGBA32 below, which is called because
        // it builds the atlas; the pixels themselves are not used.
        italic = io.Fonts->AddFontDefault();
        unsigned char* pixels = nullptr;
        int width = 0;
        int height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        // ImGui looks an arrow key up through KeyMap and reads KeysDown at that index, the same
        // one press() sets.
        io.KeyMap[ImGuiKey_DownArrow] = downKey;
        io.KeyMap[ImGuiKey_UpArrow] = upKey;
        view.setItalicFont(italic);
        view.show();
        // The scan must be over before the frame, or the tests would read the indexing text
        // instead of rows.
        ASSERT_FALSE(Tests::waitUntilIndexed(*index).indexing);
        frame();
        // Five factory entries, the featured one listed a second time as welcome:hall, and two
        // user files make eight.
        ASSERT_EQ(model.getRecords().size(), 8u);
    }

    // Builds wait on the gate without a timeout, so it is opened before the members are destroyed,
    // also after a failed assertion.
    void TearDown() override { buildsMayRun.signal(); }

    // The area is read when the frame is drawn, so a test that assigns `area` sees it take effect
    // in the next frame.
    void frame() { imgui.frame([this] { view.draw(area, onLoad, onClose); }); }
    void moveTo(ImVec2 point)
    {
        imgui.moveTo(point);
        frame();
    }
    void click(ImVec2 point)
    {
        // A frame with the pointer already in place comes first, so the row is hovered before the
        // button goes down.
        moveTo(point);
        imgui.click(point, [this] { view.draw(area, onLoad, onClose); });
    }
    void doubleClick(ImVec2 point)
    {
        // The first click acts in full as a single click; the press after it comes soon enough at
        // the same spot for ImGui to count a double-click. The last frame sees the release, so the
        // next press is a new one.
        click(point);
        ImGui::GetIO().MouseDown[0] = true;
        frame();
        ImGui::GetIO().MouseDown[0] = false;
        frame();
    }
    void press(int key)
    {
        // One frame sees the key down and one sees it up, so pressing the same key again counts as
        // a new press rather than a held key.
        ImGui::GetIO().KeysDown[key] = true;
        frame();
        ImGui::GetIO().KeysDown[key] = false;
        frame();
    }

    std::vector<DrawnLine> linesOf(const char* windowName)
    {
        // A window that was not drawn yields no lines, so a search for a text in it fails instead
        // of crashing.
        auto* window = drawnWindow(windowName);
        return window != nullptr ? drawnLines(window->DrawList, italic) : std::vector<DrawnLine> {};
    }
    std::string textOf(const char* windowName)
    {
        std::string all;
        // Each line ends in a bar, the last one too: heading and message read as
        // "Presets|Nopresetsmatchthecurrentfilter.|".
        for (const auto& line : linesOf(windowName))
            all += line.text + "|";
        return all;
    }
    // Every text of the browser and of its tooltips.
    std::string allText()
    {
        std::string all;
        // The texts follow ImGui's window order, so callers search the result rather than compare
        // it whole.
        for (auto* window : GImGui->Windows)
            if (window->Active)
                for (const auto& line : drawnLines(window->DrawList, italic))
                    all += line.text + "|";
        return all;
    }
    std::vector<std::string> presetRows()
    {
        std::vector<std::string> rows;
        const auto lines = linesOf("Presets##PresetBrowser");
        for (std::size_t i = 1; i < lines.size(); ++i)
            rows.push_back(lines[i].text);
        return rows;
    }

    // The middle of the row of `id`, found by hovering down the presets column.
    ImVec2 rowOf(const std::string& id)
    {
        auto* window = drawnWindow("Presets##PresetBrowser");
        if (window == nullptr)
            return { -1.0f, -1.0f };
        const float x = window->Pos.x + window->Size.x * 0.5f;
        float first = -1.0f;
        float last = -1.0f;
        // Each step draws a whole frame and asks the view what it hovers. A row hovered from y =
        // 100 to y = 118 gives first = 100, last = 118 and a middle of 109. An id that is never
        // hovered, such as a row scrolled out of sight, leaves both at -1, and the returned y is
        // -1.
        for (float y = window->Pos.y; y < window->Pos.y + window->Size.y; y += 2.0f)
        {
            moveTo({ x, y });
            const bool over = view.getHoveredId() == std::optional<std::string>(id);
            if (over && first < 0.0f)
                first = y;
            if (over)
                last = y;
            if (! over && first >= 0.0f)
                break;
        }
        // The pointer ends outside the browser, so the sweep leaves no hover behind. Callers must
        // move it back to the row themselves.
        moveTo({ -100.0f, -100.0f });
        return { x, (first + last) * 0.5f };
    }

    // Indices into ImGui's KeysDown array, tied to the arrows in SetUp.
    static constexpr int downKey = 300;
    static constexpr int upKey = 301;

    ImGuiHarness imgui;
    ImFont* italic = nullptr;
    // The table's keys are the resource names with the dot turned into an underscore. "gone" has
    // no entry, which makes its record a missing one, and "hall" is featured, which lists it
    // twice.
    Tests::FakeResources resources { {
        { "factory_presets_json", R"([
            {"patchId": "hall", "resourceName": "hall.p00tch", "featured": true},
            {"patchId": "late", "resourceName": "late.p00tch"},
            {"patchId": "wide", "resourceName": "wide.p00tch"},
            {"patchId": "crusher", "resourceName": "crusher.subp00tch"},
            {"patchId": "gone", "resourceName": "gone.p00tch"}
        ])" },
        { "hall_p00tch", patchText("Hall", "reverb").toStdString() },
        { "late_p00tch", patchText("Space", "delay").toStdString() },
        { "wide_p00tch", patchText("Space", "reverb").toStdString() },
        { "crusher_subp00tch", patchText("Crusher", "").toStdString() },
    } };
    // The members below build on one another in this order: the folder, the files in it, their
    // ids, then the index that scans them. Moving one up would use a member before it is
    // constructed.
    Tests::PrivateFolder folder;
    juce::File pad = folder.get().getChildFile("Pad.p00tch");
    juce::File chain = folder.get().getChildFile("Chain.subp00tch");
    std::string padId = "file:" + pad.getFullPathName().toStdString();
    std::string chainId = "file:" + chain.getFullPathName().toStdString();
    // "{}" carries no title, so these rows show the file names, "Pad" and "Chain".
    bool userFilesWritten = Tests::writePresetFile(pad, "{}") && Tests::writePresetFile(chain, "{}");
    // A manual-reset event stays signalled until reset(), so any number of builds pass while it is
    // open. It opens in its constructor, ahead of the index declared below.
    struct OpenGate : juce::WaitableEvent
    {
        OpenGate() : juce::WaitableEvent(true) { signal(); }
    } buildsMayRun;
    // The build reads the gate, the resources and the folder through `this`; being declared above,
    // they are destroyed after this member.
    std::shared_ptr<Presets::PresetLibraryIndex> index = std::make_shared<Presets::PresetLibraryIndex>([this] {
        buildsMayRun.wait(-1);
        return Presets::buildPresetLibrary(resources.table, folder.get());
    });
    Presets::PresetBrowserModel model { index };
    GraphCore::GraphViewTheme theme;
    // The view gets the addresses of the model and the theme, so both must be declared before it.
    PresetBrowserView view { &model, &theme };
    juce::Rectangle<float> area { 20.0f, 30.0f, 1200.0f, 640.0f };

    std::vector<std::string> loads;
    int closes = 0;
    PresetBrowserView::LoadCallback onLoad = [this](const PresetRecord& record) { loads.push_back(record.id); };
    PresetBrowserView::CloseCallback onClose = [this] { ++closes; };
};

TEST_F(PresetBrowserViewTest, AnAreaWithoutSizeDrawsNothingAndKeepsTheBounds)
{
    EXPECT_EQ(view.getBounds(), area);
    // The browser claims 8 px around its bounds: with the left edge at 20, x = 12 is inside and x
    // = 11.5 is not.
    EXPECT_TRUE(view.containsPoint(area.getX() - 8.0f, area.getBottom() + 8.0f));
    EXPECT_FALSE(view.containsPoint(area.getX() - 8.5f, area.getY()));
    for (const auto empty : { juce::Rectangle<float>(5.0f, 5.0f, 0.0f, 300.0f), juce::Rectangle<float>(5.0f, 5.0f, 300.0f, 0.0f) })
    {
        area = empty;
        frame();
        EXPECT_EQ(drawnWindow("PresetBrowserView##QuillmerePresetBrowser"), nullptr);
        // Written out because `area` now holds the empty rectangle; these are the bounds of the
        // frame drawn in SetUp.
        EXPECT_EQ(view.getBounds(), juce::Rectangle<float>(20.0f, 30.0f, 1200.0f, 640.0f));
    }
    view.hide();
    // The point lies well within the kept bounds, so the answer comes from the hiding and not from
    // the position.
    EXPECT_FALSE(view.containsPoint(600.0f, 300.0f));
}

TEST_F(PresetBrowserViewTest, ColumnWidthsFollowTheAvailableWidth)
{
    // The panel itself has no padding: the columns share the area's whole width.
    struct Case
    {
        float available;
        float sources;
        float categories;
        float presets;
        float details; // 0: no details column
    };
    // Sources take 14% of the width and categories 18%: 859 gives 120.26 and 154.62. They stay
    // within 110 to 140 and 145 to 190, as the 300 and 2000 cases show. Gaps are 8 px each, so 16
    // with three columns and 24 with four. The details column appears at 860. At 300 only 29 px
    // would remain for the presets, which keep 180 all the same.
    const Case cases[] = {
        { 859.0f, 120.26f, 154.62f, 859.0f - 120.26f - 154.62f - 16.0f, 0.0f },
        { 860.0f, 120.4f, 154.8f, 860.0f - 120.4f - 154.8f - 220.0f - 24.0f, 220.0f },
        { 2000.0f, 140.0f, 190.0f, 2000.0f - 140.0f - 190.0f - 300.0f - 24.0f, 300.0f },
        { 300.0f, 110.0f, 145.0f, 180.0f, 0.0f },
    };
    for (const auto& c : cases)
    {
        area = { 10.0f, 10.0f, c.available, 700.0f };
        frame();
        auto* sources = drawnWindow("Sources##PresetBrowser");
        auto* categories = drawnWindow("Filters##PresetBrowser");
        auto* presets = drawnWindow("Presets##PresetBrowser");
        auto* details = drawnWindow("Details##PresetBrowser");
        ASSERT_TRUE(sources != nullptr && categories != nullptr && presets != nullptr) << c.available;
        // ImGui cuts window sizes to whole pixels, so a pixel of tolerance is needed.
        EXPECT_NEAR(sources->Size.x, c.sources, 1.0f) << c.available;
        EXPECT_NEAR(categories->Size.x, c.categories, 1.0f) << c.available;
        EXPECT_NEAR(presets->Size.x, c.presets, 1.0f) << c.available;
        EXPECT_EQ(details != nullptr, c.details > 0.0f) << c.available;
        if (details != nullptr)
            EXPECT_NEAR(details->Size.x, c.details, 1.0f) << c.available;
        // The column height: the available height less 38 px for the footer.
        EXPECT_GE(sources->Size.y, 120.0f);
    }
}

TEST_F(PresetBrowserViewTest, ShowsItsLabelsEveryCategoryWithItsCountAndTheFooterWithTheStatus)
{
    // The counts add up to the eight records: welcome:hall under Welcome, hall and wide under
    // Reverb, late under Delay, crusher and Chain under Submodules, gone and Pad under Misc.
    const auto text = allText();
    // The longest labels run past their narrow columns and are clipped there: only their beginnings are read.
    for (const char* expected : { "Searchpresets...", "Rescan", "Sources", "Factory", "User", "Browseonly",
                                  "Categories", "All", "Presets", "Welcome(1)", "Reverb(2)", "Delay(1)",
                                  "Pitch/Width(0)", "Distortion/Saturation", "Submodules(2)", "Misc(2)",
                                  "Spatial(0)", "8presets" })
        EXPECT_NE(text.find(expected), std::string::npos) << expected << " in " << text;

    // The status shows as the footer's tooltip.
    DrawnLine footer;
    for (const auto& line : linesOf("PresetBrowserView##QuillmerePresetBrowser"))
        if (line.text == "8presets")
            footer = line;
    // Without the footer's position the pointer below would go to a meaningless place.
    ASSERT_FALSE(footer.text.empty());
    // A tooltip takes a frame to size itself.
    moveTo({ footer.position.x + 4.0f, footer.position.y + 5.0f });
    frame();
    EXPECT_NE(allText().find("8presetsindexed"), std::string::npos);
}

TEST_F(PresetBrowserViewTest, TellsIndexingFromAnEmptyFilterResult)
{
    // With the gate closed the new index cannot finish, so its indexing state holds for as long as
    // the test looks. The fixture's own index is already built.
    buildsMayRun.reset();
    Presets::PresetBrowserModel waiting { std::make_shared<Presets::PresetLibraryIndex>([this] {
        buildsMayRun.wait(-1);
        return Presets::buildPresetLibrary(resources.table, folder.get());
    }) };
    PresetBrowserView fresh { &waiting, &theme };
    fresh.show();
    imgui.frame([&] { fresh.draw(area, onLoad, onClose); });
    EXPECT_NE(textOf("Presets##PresetBrowser").find("Indexingpresets..."), std::string::npos);
    // Opened here and not left to TearDown, since `waiting` and its index are locals that end
    // before TearDown runs.
    buildsMayRun.signal();

    model.setSearchText("nothing like this");
    frame();
    EXPECT_EQ(textOf("Presets##PresetBrowser"), "Presets|Nopresetsmatchthecurrentfilter.|");
}

TEST_F(PresetBrowserViewTest, SharedTitlesShowTheirGroupAndMissingRecordsSaySo)
{
    // The group follows a title that more than one record has, as Hall and Space do; Crusher, Pad
    // and Chain stand alone.
    const auto rows = presetRows();
    EXPECT_EQ(rows, (std::vector<std::string> { "HallFactory/Welcome", "SpaceFactory/Delay", "Untitledmissing",
                                                "HallFactory/Reverb", "SpaceFactory/Reverb", "Crusher", "Pad",
                                                "Chain" }));
    // Submodule titles take the italic face.
    for (const auto& line : linesOf("Presets##PresetBrowser"))
        EXPECT_EQ(line.italic, line.text == "Crusher" || line.text == "Chain") << line.text;

    // A shared title names its origin when hovered.
    moveTo(rowOf("late"));
    frame();
    EXPECT_NE(allText().find("Factory/Delay|Resource:late_p00tch"), std::string::npos) << allText();

    // A missing record is only selected by a click, and its details say why.
    click(rowOf("gone"));
    EXPECT_TRUE(loads.empty());
    EXPECT_EQ(model.getSelectedId(), std::optional<std::string>("gone"));
    auto details = textOf("Details##PresetBrowser");
    // The sentence wraps in the narrow column and is read as several lines; without the bars it
    // matches wherever it breaks.
    details.erase(std::remove(details.begin(), details.end(), '|'), details.end());
    EXPECT_NE(details.find("Thepresetmetadataexists,butitspatchresource/filewasnotfound."), std::string::npos)
        << details;
}

TEST_F(PresetBrowserViewTest, OneClickLoadsAPatchAndADoubleClickAlsoCloses)
{
    click(rowOf("late"));
    EXPECT_EQ(loads, std::vector<std::string> { "late" });
    EXPECT_EQ(closes, 0);

    loads.clear();
    doubleClick(rowOf(padId));
    // One load for the whole double-click: its first click loads the patch, and the second closes
    // without loading again.
    EXPECT_EQ(loads, std::vector<std::string> { padId });
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(model.getSelectedId(), std::optional<std::string>(padId));
}

TEST_F(PresetBrowserViewTest, ASubmoduleIsSelectedByOneClickAndInsertedByADoubleClickWhenItHasASource)
{
    click(rowOf("crusher"));
    EXPECT_TRUE(loads.empty());
    EXPECT_EQ(model.getSelectedId(), std::optional<std::string>("crusher"));

    doubleClick(rowOf("crusher"));
    EXPECT_EQ(loads, std::vector<std::string> { "crusher" });
    EXPECT_EQ(closes, 1);

    // Its file went after the scan: nothing to insert, so the browser stays.
    ASSERT_TRUE(chain.deleteFile());
    // The index has not been scanned again, so the row is still there to be clicked. The load list
    // and the close count must stay as the crusher left them.
    doubleClick(rowOf(chainId));
    EXPECT_EQ(loads, std::vector<std::string> { "crusher" });
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(model.getSelectedId(), std::optional<std::string>(chainId));
}

TEST_F(PresetBrowserViewTest, TheDownArrowLoadsTheNextLoadablePatchAndStopsAtTheLast)
{
    const auto crusher = rowOf("crusher");
    // Selects a record that the arrows skip, without loading anything. The next Down then begins
    // at the first loadable patch.
    click(crusher);
    ASSERT_TRUE(loads.empty());
    imgui.moveTo(crusher);
    press(downKey);
    EXPECT_EQ(loads, std::vector<std::string> { "welcome:hall" });
    EXPECT_EQ(model.getSelectedId(), std::optional<std::string>("welcome:hall"));
    press(downKey);
    EXPECT_EQ(loads, (std::vector<std::string> { "welcome:hall", "late" }));
    press(upKey);
    EXPECT_EQ(loads.back(), "welcome:hall");

    // Pad is the last loadable patch: the missing record and the submodules are never reached.
    loads.clear();
    click(rowOf(padId));
    // rowOf leaves the pointer outside the browser, so it goes back to the row before the key is
    // pressed.
    imgui.moveTo(rowOf(padId));
    press(downKey);
    // The one entry is from the click: Down at the end neither wraps round nor loads Pad again.
    EXPECT_EQ(loads, std::vector<std::string> { padId });
}

TEST_F(PresetBrowserViewTest, TypingNarrowsTheListAtOnceAndTheClearButtonRestoresItKeepingTheFocus)
{
    // The search field takes the keyboard in the frame after the browser was shown.
    frame();
    imgui.type("space", [this] { view.draw(area, onLoad, onClose); });
    EXPECT_EQ(presetRows(), (std::vector<std::string> { "SpaceFactory/Delay", "SpaceFactory/Reverb" }));
    EXPECT_NE(allText().find("2presets"), std::string::npos);

    // The clear button sits at the field's right end, 110 px left of the panel's right edge.
    const ImVec2 clear(area.getRight() - 110.0f - 8.0f, area.getY() + 10.0f);
    // With the area's right edge at 1220 and its top at 30 this is (1102, 40). The hand cursor
    // confirms that the pointer is on the button before the click.
    moveTo(clear);
    EXPECT_EQ(ImGui::GetMouseCursor(), ImGuiMouseCursor_Hand);
    click(clear);
    frame();
    EXPECT_STREQ(view.getSearchText(), "");
    EXPECT_EQ(presetRows().size(), 8u);

    // The field asks for the keyboard again, and has it in the frame after.
    frame();
    // InputTextState.ID keeps the last edited field's id even after it loses the keyboard, so it
    // must equal the active id. The check against 0 rules out a match of two unset ids.
    EXPECT_TRUE(GImGui->ActiveId != 0 && GImGui->ActiveId == GImGui->InputTextState.ID);
    imgui.type("pad", [this] { view.draw(area, onLoad, onClose); });
    EXPECT_EQ(presetRows(), std::vector<std::string> { "Pad" });
}

TEST_F(PresetBrowserViewTest, HoverShowsARecordsDetailsAndLeavingShowsTheSelection)
{
    // The first record is selected without a click, which gives the details column something to
    // show when nothing is hovered.
    EXPECT_EQ(model.getSelectedId(), std::optional<std::string>("welcome:hall"));
    const auto selectedDetails = textOf("Details##PresetBrowser");
    EXPECT_NE(selectedDetails.find("Hall|Source|Factory/Welcome|Resource|hall_p00tch|Kind|patch|Category|Welcome"),
              std::string::npos)
        << selectedDetails;

    moveTo(rowOf(padId));
    moveTo(rowOf(padId));
    const auto hovered = textOf("Details##PresetBrowser");
    // A user record shows a location where a factory one names a resource. The path itself is left
    // out of the comparison, as it depends on the test's folder.
    EXPECT_NE(hovered.find("Pad|Source|User|Location|"), std::string::npos) << hovered;

    moveTo({ -100.0f, -100.0f });
    EXPECT_EQ(textOf("Details##PresetBrowser"), selectedDetails);
}

TEST_F(PresetBrowserViewTest, AChangedThemeColourChangesTheColourItDraws)
{
    // Looks through the panel's own draw list; the columns are windows with lists of their own and
    // are not searched.
    const auto drawsColour = [&](ImU32 colour) {
        auto* panel = drawnWindow("PresetBrowserView##QuillmerePresetBrowser");
        if (panel == nullptr)
            return false;
        for (const auto& vertex : panel->DrawList->VtxBuffer)
            if (vertex.col == colour)
                return true;
        return false;
    };
    const ImU32 marker = IM_COL32(0x12, 0x34, 0x56, 0xFF);
    // The marker must be absent at first, or finding it after the change would prove nothing.
    EXPECT_FALSE(drawsColour(marker));
    EXPECT_TRUE(drawsColour(IM_COL32(0x10, 0x13, 0x17, 0xFF)));
    // Theme colours are written as alpha, red, green, blue, so 0xFF123456 is the marker's 0x12,
    // 0x34, 0x56 at full alpha. The view is not told of the change; the next frame has to pick it
    // up through its theme pointer.
    theme.inspectorBackgroundColour = 0xFF123456;
    frame();
    EXPECT_TRUE(drawsColour(marker));
}

} // namespace
} // namespace Vostrelle::Quillmere::UI::Testing
