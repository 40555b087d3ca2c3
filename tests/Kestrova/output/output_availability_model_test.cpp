// The availability of the output folder: only the newest check sets the state, and only an
// existing folder counts as present.
#include "Kestrova/queue/output_availability_model.h"
#include "Kestrova/queue/output_destination.h"

#include "tests/Kestrova/output/output_test_support.h"

#include <gtest/gtest.h>

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;
using Availability = OutputAvailabilityModel::Availability;

// Asynchronous functions whose answers the test gives by hand.
struct PendingAnswers {
    // Each callback the model hands over is kept here and called later by the test, so answers can
    // arrive in any order and after any number of other calls.
    std::vector<OutputAvailabilityModel::PathAnswer> paths;
    std::vector<std::pair<std::string, OutputAvailabilityModel::ExistsAnswer>> checks;

    // The returned functions hold a pointer to this object, so they must not be called after it is
    // gone.
    OutputAvailabilityModel::PathFunction pathFunction()
    {
        return [this](OutputAvailabilityModel::PathAnswer answer) { paths.push_back(std::move(answer)); };
    }
    OutputAvailabilityModel::ExistsFunction existsFunction()
    {
        return [this](const std::string& path, OutputAvailabilityModel::ExistsAnswer answer) {
            checks.emplace_back(path, std::move(answer));
        };
    }
};

// Any other mode, or a custom folder with nothing stored, is present at once. The displayed path
// is the stored value as given, even in modes that do not use it. No path is ever requested.
TEST(OutputAvailabilityModel, OnlyACustomFolderWithAStoredPathIsChecked)
{
    struct Case {
        const char* name;
        OutputMode mode;
        std::optional<std::string> stored;
    };
    const Case cases[] = {
        {"same folder, a path stored", OutputMode::sameFolder, "/videos/out"},
        {"ask each time", OutputMode::askEachTime, "/videos/out"},
        {"custom folder, nothing stored", OutputMode::customFolder, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OutputAvailabilityModel model;
        PendingAnswers answers;
        model.refresh(c.mode, c.stored, answers.pathFunction(), answers.existsFunction());
        EXPECT_EQ(model.availability(), Availability::present);
        EXPECT_EQ(model.displayedPath(), c.stored);
        // With no path request there is nothing to check either, so the state is final straight
        // after refresh.
        EXPECT_TRUE(answers.paths.empty());
    }
}

// For a custom folder with a stored path, the state stays checking and the stored path is shown
// until the path answer. A refreshed path then replaces it, while none keeps the stored one.
// Exactly one existence check follows for the shown path, and its answer decides present or
// missing.
TEST(OutputAvailabilityModel, ShowsTheRefreshedPathAndWhetherItIsThere)
{
    struct Case {
        const char* name;
        std::optional<std::string> refreshed;
        bool exists;
        std::string checked;
        Availability result;
    };
    const Case cases[] = {
        {"folder moved, found", "/videos/new", true, "/videos/new", Availability::present},
        {"no refreshed path keeps the stored one", std::nullopt, false, "/videos/old", Availability::missing},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OutputAvailabilityModel model;
        PendingAnswers answers;
        model.refresh(OutputMode::customFolder, "/videos/old", answers.pathFunction(), answers.existsFunction());
        EXPECT_EQ(model.availability(), Availability::checking);
        EXPECT_EQ(model.displayedPath(), "/videos/old");
        // The at call throws if refresh requested no path, so a missing request fails the case
        // rather than reading past the end.
        answers.paths.at(0)(c.refreshed);
        EXPECT_EQ(model.displayedPath(), c.checked);
        ASSERT_EQ(answers.checks.size(), 1u);
        EXPECT_EQ(answers.checks[0].first, c.checked);
        answers.checks[0].second(c.exists);
        EXPECT_EQ(model.availability(), c.result);
    }
}

// Two refreshes in quick succession (the mode changed twice): whatever order the answers
// come in, only the newest sets the state.
TEST(OutputAvailabilityModel, OnlyTheNewestRefreshSetsTheState)
{
    // Each refresh gets its own collector so that the two sets of answers can be given out of
    // order. The newer refresh is answered first and sets the state. The older path answer that
    // arrives afterwards asks for no check and changes neither the shown path nor the state.
    OutputAvailabilityModel model;
    PendingAnswers older;
    PendingAnswers newer;
    model.refresh(OutputMode::customFolder, "/videos/a", older.pathFunction(), older.existsFunction());
    model.refresh(OutputMode::customFolder, "/videos/b", newer.pathFunction(), newer.existsFunction());

    newer.paths.at(0)("/videos/b");
    newer.checks.at(0).second(true);
    EXPECT_EQ(model.availability(), Availability::present);

    older.paths.at(0)("/videos/a");
    EXPECT_TRUE(older.checks.empty()) << "a superseded refresh goes no further";
    EXPECT_EQ(model.displayedPath(), "/videos/b");
    EXPECT_EQ(model.availability(), Availability::present);

    // A direct change by the section supersedes a check already under way.
    PendingAnswers third;
    // The null path answer keeps /videos/c and queues its check. showChecking then moves the state
    // to /videos/d before that check answers, so its late false is dropped.
    model.refresh(OutputMode::customFolder, "/videos/c", third.pathFunction(), third.existsFunction());
    third.paths.at(0)(std::nullopt);
    model.showChecking("/videos/d");
    third.checks.at(0).second(false);
    EXPECT_EQ(model.availability(), Availability::checking);
    EXPECT_EQ(model.displayedPath(), "/videos/d");
}

// The real existence check: only a folder (or a link to one) is there; a plain file left at
// the folder's path would fail every conversion, so it shows as missing.
TEST(OutputAvailabilityModel, OnlyAnExistingFolderIsPresent)
{
    // Here the real pathExists runs on the executor. It follows links, so a folder or a link to
    // one is present, while a plain file, a link to a file or nothing is missing.
    test::TempDir dir;
    fs::create_directory(dir / "folder");
    fs::create_directory_symlink(dir / "folder", dir / "link");
    test::writeFile(dir / "plain", "x");
    fs::create_symlink(dir / "plain", dir / "file-link");
    struct Case {
        const char* name;
        fs::path path;
        Availability expected;
    };
    const Case cases[] = {
        {"a folder", dir / "folder", Availability::present},
        {"a link to a folder", dir / "link", Availability::present},
        {"a plain file", dir / "plain", Availability::missing},
        {"a link to a plain file", dir / "file-link", Availability::missing},
        {"nothing", dir / "missing", Availability::missing},
    };
    // One executor and one set of threads serve all cases; runUntil returning false fails the case
    // rather than letting it read a state still in checking.
    auto executor = std::make_shared<test::WaitingExecutor>();
    base::OwnedThreads threads;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OutputAvailabilityModel model;
        // Answers at once with none, so the stored c.path is exactly what gets checked.
        auto keepStored = [](OutputAvailabilityModel::PathAnswer answer) { answer(std::nullopt); };
        model.refresh(OutputMode::customFolder, c.path.string(), keepStored, OutputAvailabilityModel::pathExists(executor, threads));
        ASSERT_TRUE(executor->runUntil([&] { return model.availability() != Availability::checking; }));
        EXPECT_EQ(model.availability(), c.expected);
    }
}

// The refreshed path comes from a background bookmark refresh: a folder renamed since it
// was chosen is shown under its new name.
TEST(OutputAvailabilityModel, RefreshedStoredPathFollowsARenamedFolder)
{
    // The folder is chosen through OutputDestination and then renamed before any refresh. The
    // background refresh resolves the bookmark, answers with the new name and rewrites the stored
    // path in the preferences. The existence check then runs on that new name and finds it
    // present.
    test::TempDir dir;
    auto prefs = test::makePreferences(dir);
    auto executor = std::make_shared<test::WaitingExecutor>();
    fs::create_directory(dir / "Out");
    auto bookmark = OutputDestination::defaultBookmarkData(dir / "Out");
    ASSERT_TRUE(bookmark.has_value());
    ASSERT_TRUE(OutputDestination::storeChosenFolder(*prefs, *bookmark, dir / "Out"));
    fs::rename(dir / "Out", dir / "Renamed");

    base::OwnedThreads threads;
    OutputAvailabilityModel model;
    model.refresh(OutputMode::customFolder, (dir / "Out").string(),
                  OutputAvailabilityModel::refreshedStoredPath(prefs, executor, threads),
                  OutputAvailabilityModel::pathExists(executor, threads));
    ASSERT_TRUE(executor->runUntil([&] { return model.availability() != Availability::checking; }));
    EXPECT_EQ(model.availability(), Availability::present);
    EXPECT_EQ(model.displayedPath(), (dir / "Renamed").string());
    EXPECT_EQ(prefs->stringValue(kOutputFolderPathKey), (dir / "Renamed").string());
}

} // namespace
} // namespace kestrova::app
