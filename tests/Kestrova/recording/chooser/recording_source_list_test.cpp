// The chooser's lists built from fake content: which displays, windows and apps are offered,
// under which titles, in which order, what a search keeps, and that the list is built again
// only when something it depends on changes.
#include "Kestrova/recording/session/recording_content_from_x11.h"
#include "Kestrova/recording/chooser/recording_source_list.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace kestrova::app {
namespace {

// IDs of the two fixture displays, the left at x 0 and the right at x 1000.
constexpr std::uint32_t kLeft = 11;
constexpr std::uint32_t kRight = 22;

// A display at (x, 0); the default 1000 × 800 makes the two fixtures meet at x 1000.
RecordingDisplayInfo display(std::uint32_t id, double x, double width = 1000, double height = 800)
{
    return {.displayID = id, .frame = {width, height}, .x = x, .y = 0};
}

// Owner 700 is Editor in the fixture's content; layer 0 unless given.
RecordingWindowInfo window(std::uint32_t id, double x, double y, double width, double height,
                           std::optional<std::string> title, std::optional<std::int32_t> owner = 700, int layer = 0)
{
    return {.windowID = id, .frame = {width, height}, .x = x, .y = y, .windowLayer = layer, .title = std::move(title),
            .owningProcessID = owner};
}

// Names the left display Left and any other by its ID, so titles show which display was named.
std::string namer(std::uint32_t id)
{
    return id == kLeft ? "Left" : "Display " + std::to_string(id);
}

std::vector<std::string> titles(const std::vector<RecordingTarget>& targets)
{
    std::vector<std::string> result;
    for (const RecordingTarget& target : targets)
        result.push_back(target.title);
    return result;
}

class RecordingSourceListTest : public ::testing::Test {
protected:
    // Two side-by-side displays and two named apps; each test adds its own windows.
    RecordingShareableContent content{.displays = {display(kLeft, 0), display(kRight, 1000)},
                                      .applications = {{700, "Editor"}, {800, "Player"}}};

    // The app list depends on selectedDisplay, the left display unless given.
    std::vector<RecordingTarget> list(RecordingMode mode, std::set<std::uint32_t> excluded = {},
                                      std::uint32_t selectedDisplay = kLeft)
    {
        return recordingSourceTargets({.mode = mode, .content = &content, .excludedWindowIDs = std::move(excluded),
                                       .selectedDisplay = selectedDisplay, .displayName = namer});
    }
};

TEST_F(RecordingSourceListTest, DisplaysAndAreasAreListedInContentOrderWithTheirNames)
{
    // Display and area lists differ only in the title's word and the mode.
    for (const RecordingMode mode : {RecordingMode::display, RecordingMode::area}) {
        const auto targets = list(mode);
        ASSERT_EQ(targets.size(), 2u);
        const std::string word = mode == RecordingMode::display ? "Display" : "Area";
        EXPECT_EQ(titles(targets), (std::vector<std::string>{word + " \u00B7 Left", word + " \u00B7 Display 22"}));
        EXPECT_EQ(targets[1].mode, mode);
        EXPECT_EQ(targets[1].displayID, kRight);
        // Display and area targets carry only a display: no window, process or rectangle.
        EXPECT_FALSE(targets[1].windowID || targets[1].applicationPID || targets[1].area);
    }
}

TEST_F(RecordingSourceListTest, AWindowBelongsToTheDisplayHoldingMostOfItAndTheFirstOnATie)
{
    // 300 × 200 on the left display, 500 × 200 on the right.
    content.windows = {window(1, 700, 100, 800, 200, "Wide"),
                       // Half on each: the first display wins.
                       window(2, 800, 100, 400, 200, "Even")};
    // Sorted by title, so Even comes first though listed second.
    const auto targets = list(RecordingMode::window);
    ASSERT_EQ(targets.size(), 2u);
    EXPECT_EQ(targets[0].title, "Editor \u00B7 Even");
    EXPECT_EQ(targets[0].displayID, kLeft);
    EXPECT_EQ(targets[1].title, "Editor \u00B7 Wide");
    EXPECT_EQ(targets[1].displayID, kRight);
    EXPECT_EQ(targets[1].windowID, 1u);
    EXPECT_EQ(targets[1].applicationPID, 700);
    // id() joins mode, display, window and process with dashes.
    EXPECT_EQ(targets[1].id(), "window-22-1-700");
}

TEST_F(RecordingSourceListTest, OnlyOrdinaryVisibleWindowsOfSomeSizeAreOffered)
{
    content.windows = {
        window(1, 10, 10, 1, 400, "Thin"),                       // not wider than one point
        window(2, 10, 10, 400, 1, "Flat"),                       // not taller than one point
        window(3, 10, 10, 400, 300, "Dock", 700, 20),            // another layer
        window(4, 10, 10, 400, 300, "Our panel"),                // one of ours
        window(5, 3000, 10, 400, 300, "Off every display"),      // on no display
        window(6, 1000, 0, 400, 300, "Touching"),                // only on the right one
        window(7, 10, 10, 2, 2, "Small"),                        // just large enough
    };
    // Of seven windows only two pass, sorted by title: Small before Touching.
    EXPECT_EQ(titles(list(RecordingMode::window, {4})),
              (std::vector<std::string>{"Editor \u00B7 Small", "Editor \u00B7 Touching"}));
}

TEST_F(RecordingSourceListTest, MissingTitlesAndOwnersHaveTheirWords)
{
    content.windows = {window(1, 10, 10, 400, 300, std::nullopt), window(2, 10, 10, 400, 300, ""),
                       window(3, 10, 10, 400, 300, "Notes", std::nullopt),
                       // A process the application list does not name.
                       window(4, 10, 10, 400, 300, "Stray", 999)};
    const auto targets = list(RecordingMode::window);
    // A missing and an unnamed owner both become App and sort first; a missing and an empty title
    // both become Untitled window.
    EXPECT_EQ(titles(targets), (std::vector<std::string>{"App \u00B7 Notes", "App \u00B7 Stray",
                                                         "Editor \u00B7 Untitled window", "Editor \u00B7 Untitled window"}));
    EXPECT_FALSE(targets[0].applicationPID.has_value());
    // With no owner the id's process part is 0.
    EXPECT_EQ(targets[0].id(), "window-11-3-0");
    EXPECT_EQ(targets[2].windowID, 1u) << "equal titles keep the content's order";
    EXPECT_EQ(targets[3].windowID, 2u);
}

TEST_F(RecordingSourceListTest, TitlesAreOrderedAsTheFileManagerOrdersNames)
{
    content.windows = {window(1, 10, 10, 400, 300, "Window 10"), window(2, 10, 10, 400, 300, "window 9"),
                       window(3, 10, 10, 400, 300, "Window 100"), window(4, 10, 10, 400, 300, "Archive")};
    // Case is ignored and digit runs compare as numbers: 9 before 10 before 100.
    EXPECT_EQ(titles(list(RecordingMode::window)),
              (std::vector<std::string>{"Editor \u00B7 Archive", "Editor \u00B7 window 9", "Editor \u00B7 Window 10",
                                        "Editor \u00B7 Window 100"}));
}

TEST_F(RecordingSourceListTest, AppsAreThoseWithAnOrdinaryWindowOnTheChosenDisplay)
{
    content.applications.push_back({900, "Clock"});
    content.applications.push_back({950, "Hidden"});
    content.windows = {window(1, 1200, 10, 400, 300, "Song", 800),
                       // A 1 × 1 window is enough for an app, unlike the window list.
                       window(2, 10, 10, 1, 1, "Dot", 900),
                       window(3, 10, 10, 400, 300, "Ours", 950),
                       window(4, 10, 10, 400, 300, "Page", 700)};
    // Excluding window 3 drops Hidden, whose only window it is; Song at x 1200 puts Player on the
    // right display.
    const auto left = list(RecordingMode::app, {3});
    EXPECT_EQ(titles(left), (std::vector<std::string>{"Clock \u00B7 Left", "Editor \u00B7 Left"}));
    EXPECT_EQ(left[0].applicationPID, 900);
    EXPECT_EQ(left[0].displayID, kLeft);
    EXPECT_FALSE(left[0].windowID.has_value());
    EXPECT_EQ(left[0].id(), "app-11-0-900");
    EXPECT_EQ(titles(list(RecordingMode::app, {3}, kRight)), (std::vector<std::string>{"Player \u00B7 Display 22"}));
    EXPECT_TRUE(list(RecordingMode::app, {}, 0).empty()) << "no display chosen";
    // With no displays, no window can be on the chosen one.
    content.displays.clear();
    EXPECT_TRUE(list(RecordingMode::app).empty());
}

TEST(RecordingSourceSearchTest, KeepsTitlesContainingTheQueryIgnoringCaseAndAccents)
{
    const std::vector<RecordingTarget> targets = {{.title = "Editor \u00B7 Caf\u00E9 menu"}, {.title = "Editor \u00B7 Notes"},
                                                  {.title = "Player \u00B7 R\u00C9SUM\u00C9"}};
    struct Case {
        const char* search;
        std::vector<std::string> kept;
    };
    // Whitespace-only searches keep every title; É and é both match e, in either case.
    const Case cases[] = {
        {"", titles(targets)},
        {"  \n\t ", titles(targets)},
        {"cafe", {"Editor \u00B7 Caf\u00E9 menu"}},
        {"  CAF\u00C9 ", {"Editor \u00B7 Caf\u00E9 menu"}},
        {"resume", {"Player \u00B7 R\u00C9SUM\u00C9"}},
        {"editor", {"Editor \u00B7 Caf\u00E9 menu", "Editor \u00B7 Notes"}},
        {"zebra", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.search);
        EXPECT_EQ(titles(filterRecordingSources(targets, recordingSearchQuery(c.search))), c.kept);
    }
}

TEST_F(RecordingSourceListTest, TheCacheBuildsAgainOnlyWhenItsInputsChange)
{
    content.windows = {window(1, 10, 10, 400, 300, "Caf\u00E9 menu"), window(2, 10, 10, 400, 300, "Notes")};
    RecordingSourceListCache cache;
    RecordingSourceListInput input{.mode = RecordingMode::window, .content = &content, .displayName = namer};
    // The first argument is the content generation; a build follows a new generation or a changed
    // input, and a filter follows a changed trimmed query.
    EXPECT_EQ(cache.list(1, input, "").size(), 2u);
    for (int repaint = 0; repaint < 5; ++repaint)
        EXPECT_EQ(cache.list(1, input, " ").size(), 2u);
    EXPECT_EQ(cache.builds(), 1);
    EXPECT_EQ(cache.filters(), 1) << "a search of spaces is the empty query";

    EXPECT_EQ(cache.list(1, input, "cafe").size(), 1u);
    EXPECT_EQ(cache.builds(), 1) << "a search only narrows the built list";
    EXPECT_EQ(cache.filters(), 2);

    content.windows.push_back(window(3, 10, 10, 400, 300, "Cafe hours"));
    // The new window is picked up under generation 2, and Cafe hours matches cafe too.
    EXPECT_EQ(cache.list(2, input, "cafe").size(), 2u) << "a new content generation";
    input.excludedWindowIDs = {3};
    EXPECT_EQ(cache.list(2, input, "cafe").size(), 1u) << "a window of ours appeared";
    // Three builds: the first, the new generation and the changed exclusions.
    EXPECT_EQ(cache.builds(), 3);
}

TEST(RecordingContentFromX11Test, WindowsKeepTheirPlacesAndNamedProcessesOwnThem)
{
    X11ShareableContent x11;
    x11.displays = {{.displayID = 5, .name = "DP-1", .frame = {1920, 0, 1280, 1024}}};
    x11.windows = {{.windowID = 40, .processID = 100, .title = "Terminal", .frame = {2000, 50, 640, 480}, .layer = 0, .isActive = true},
                   {.windowID = 41, .processID = 200, .title = "", .frame = {0, 0, 10, 10}, .layer = 3, .isActive = true},
                   {.windowID = 42, .processID = std::nullopt, .title = "Loose", .frame = {0, 0, 10, 10}, .isActive = true},
                   // Not mapped: neither it nor its process is offered.
                   {.windowID = 44, .processID = 300, .title = "Hidden", .frame = {0, 0, 10, 10}, .isActive = false},
                   {.windowID = 43, .processID = 100, .title = "Second", .frame = {0, 0, 10, 10}, .isActive = true}};
    const RecordingShareableContent content =
        recordingShareableContent(x11, [](std::int32_t pid) { return pid == 100 ? std::string("xterm") : pid == 300 ? std::string("hidden") : std::string(); });

    ASSERT_EQ(content.displays.size(), 1u);
    // The X frame splits into a position and a size; the output's name is kept.
    EXPECT_EQ(content.displays[0], (RecordingDisplayInfo{.displayID = 5, .frame = {1280, 1024}, .x = 1920, .y = 0, .name = "DP-1"}));
    // Only 100 is listed: 300's only window is not mapped and 200 has no name.
    EXPECT_EQ(content.applications, (std::vector<RecordingApplicationInfo>{{100, "xterm"}}));
    // Four of five windows: the unmapped one is dropped.
    ASSERT_EQ(content.windows.size(), 4u);
    EXPECT_EQ(content.windows[0], (RecordingWindowInfo{.windowID = 40, .frame = {640, 480}, .x = 2000, .y = 50,
                                                        .windowLayer = 0, .title = "Terminal", .owningProcessID = 100}));
    EXPECT_EQ(content.windows[1].windowLayer, 3);
    EXPECT_FALSE(content.windows[1].title.has_value()) << "an empty title is a missing one";
    EXPECT_FALSE(content.windows[1].owningProcessID.has_value()) << "an unnamed process owns nothing";
    EXPECT_FALSE(content.windows[2].owningProcessID.has_value());
    // Process 0 gets an empty name, the test's own process a non-empty one.
    EXPECT_EQ(procProcessName(0), "");
    EXPECT_FALSE(procProcessName(::getpid()).empty());
}

} // namespace
} // namespace kestrova::app
