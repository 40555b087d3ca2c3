// Resolving where outputs go, and the bookmark refresh that keeps the stored folder current
// without ever overwriting a newer folder choice.
#include "Kestrova/queue/output_destination.h"
#include "Kestrova/queue/output_mode.h"

#include "tests/Kestrova/output/output_test_support.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;
using presets::PreferenceValue;
using Resolution = OutputDestination::Resolution;

// The exact sentences the user sees; resolution results are compared to them character for
// character, so a change of wording must change these too.
const std::string kNotSet = "No output folder is set. Choose one in Settings ▸ General ▸ Output.";
const std::string kGone = "The output folder is no longer available (was the drive disconnected?). "
                          "Choose a new one in Settings ▸ General ▸ Output.";

// Turns a resolution into text for failure output; any alternative other than a folder or an
// unavailable message prints as sameFolder.
std::string describe(const Resolution& r)
{
    if (auto* f = std::get_if<OutputDestination::Folder>(&r))
        return "folder " + f->url.string();
    if (auto* u = std::get_if<OutputDestination::Unavailable>(&r))
        return "unavailable " + u->message;
    return "sameFolder";
}

// Chooses `folder` the way the Output settings do: a bookmark, then both keys together.
void choose(presets::Preferences& prefs, const fs::path& folder)
{
    // A fatal assertion inside this helper returns only from the helper, so the calling test goes
    // on and must not rely on the folder having been stored.
    auto bookmark = OutputDestination::defaultBookmarkData(folder);
    ASSERT_TRUE(bookmark.has_value());
    ASSERT_TRUE(OutputDestination::storeChosenFolder(prefs, *bookmark, folder));
}

// Gives the bookmarked folder only when resolution is not stale, so a result shows the bookmark
// already points at the folder's current place.
std::optional<fs::path> bookmarkedFolder(const presets::Preferences& prefs)
{
    auto data = prefs.dataValue(kOutputFolderBookmarkKey);
    if (!data)
        return std::nullopt;
    auto resolved = resolveFolderBookmark(*data);
    if (!resolved || resolved->stale)
        return std::nullopt;
    return resolved->folder;
}

// Reads the shared generation under its lock; refreshBookmark raises it by one per call, as the
// no-bookmark test shows.
std::uint64_t currentGeneration()
{
    auto& state = OutputDestinationRefreshState::shared();
    std::lock_guard lock(state.lock);
    return state.generation;
}

// Swaps the shared resolver under the same lock; the tests that call this also hold a
// test::RefreshStateReset for their whole run.
void setResolver(OutputDestinationRefreshState::Resolver resolver)
{
    auto& state = OutputDestinationRefreshState::shared();
    std::lock_guard lock(state.lock);
    state.resolver = std::move(resolver);
}

// The stored path is set to a folder that does not exist in every case. A missing mode, an unknown
// string or a number all fall back to the same folder. Only askEachTime uses the folder chosen for
// the drop, and it falls back to the same folder without one. customFolder ignores the chosen
// folder and returns the stored path as it stands.
TEST(OutputDestination, ModeDecidesAndOnlyAskEachTimeLooksAtTheChosenFolder)
{
    test::TempDir dir;
    const fs::path chosen = dir / "chosen";
    const fs::path gone = dir / "gone-folder";
    struct Case {
        const char* name;
        std::optional<PreferenceValue> mode;
        std::optional<fs::path> chosenFolder;
        Resolution expected;
    };
    const Case cases[] = {
        {"no mode stored", std::nullopt, chosen, OutputDestination::SameFolder{}},
        {"unknown raw value", PreferenceValue("elsewhere"), chosen, OutputDestination::SameFolder{}},
        {"mode stored as a number", PreferenceValue(1), chosen, OutputDestination::SameFolder{}},
        {"same folder", PreferenceValue("sameFolder"), chosen, OutputDestination::SameFolder{}},
        {"ask each time, a folder chosen for the drop", PreferenceValue("askEachTime"), chosen,
         OutputDestination::Folder{chosen}},
        {"ask each time, no folder (a Quick Action, a link)", PreferenceValue("askEachTime"), std::nullopt,
         OutputDestination::SameFolder{}},
        // The stored path is used as it stands: the conversion checks its destination.
        {"custom folder with a stored path that is gone", PreferenceValue("customFolder"), chosen,
         OutputDestination::Folder{gone}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto prefs = test::makePreferences(dir);
        if (c.mode)
            prefs->set(std::string(kOutputModeKey), *c.mode);
        prefs->set(std::string(kOutputFolderPathKey), gone.string());
        Resolution resolved = OutputDestination::resolve(c.chosenFolder, *prefs);
        EXPECT_EQ(resolved, c.expected) << describe(resolved);
    }
}

// With the custom mode and no usable path, the message depends on the bookmark. No bookmark gives
// the not-set sentence, for an empty path and for a number alike. A bookmark of a removed folder
// gives the no-longer-available sentence. In every case resolution leaves both stored keys
// untouched.
TEST(OutputDestination, CustomFolderThatCannotBeFoundIsUnavailableWithTheUsersSentence)
{
    struct Case {
        const char* name;
        bool bookmark;        // a folder was chosen (and then removed)
        PreferenceValue path; // what "outputFolderPath" holds
        std::string message;
    };
    const Case cases[] = {
        {"no path and no bookmark", false, PreferenceValue(""), kNotSet},
        {"a path of another type and no bookmark", false, PreferenceValue(3), kNotSet},
        {"removed folder, path emptied", true, PreferenceValue(""), kGone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        auto prefs = test::makePreferences(dir);
        prefs->set(std::string(kOutputModeKey), "customFolder");
        if (c.bookmark) {
            fs::create_directory(dir / "Out");
            choose(*prefs, dir / "Out");
            // The folder goes after the bookmark is made, so the bookmark exists but can no longer
            // be resolved.
            fs::remove(dir / "Out");
        }
        prefs->set(std::string(kOutputFolderPathKey), c.path);
        auto bookmarkBefore = prefs->value(kOutputFolderBookmarkKey);

        Resolution resolved = OutputDestination::resolve(std::nullopt, *prefs);
        EXPECT_EQ(resolved, Resolution(OutputDestination::Unavailable{c.message})) << describe(resolved);
        EXPECT_EQ(prefs->value(kOutputFolderPathKey), c.path);
        EXPECT_EQ(prefs->value(kOutputFolderBookmarkKey), bookmarkBefore);
    }
}

// The folder is renamed while the application is not running; resolving (path emptied) or
// the launch refresh finds it again and rewrites the path and the stale bookmark.
TEST(OutputDestination, RenamedFolderIsFoundAgainAndThePreferencesRewritten)
{
    // Resolution through an emptied path, and a launch refresh with an emptied or old path, all
    // find the renamed folder. They write its new path and renew the stale bookmark. The last case
    // shows that resolution with an emptied path also rewrites the path when the folder never
    // moved.
    enum class Entry { resolve, launchRefresh };
    struct Case {
        const char* name;
        Entry entry;
        bool renamed;
        bool emptyPath;
    };
    const Case cases[] = {
        {"resolve with the path emptied", Entry::resolve, true, true},
        {"launch refresh with the path emptied", Entry::launchRefresh, true, true},
        {"launch refresh with the old path still stored", Entry::launchRefresh, true, false},
        {"resolve, folder where it was, path emptied", Entry::resolve, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        auto prefs = test::makePreferences(dir);
        prefs->set(std::string(kOutputModeKey), "customFolder");
        fs::create_directory(dir / "Exports");
        choose(*prefs, dir / "Exports");
        const fs::path now = c.renamed ? dir / "Exports 2026" : dir / "Exports";
        if (c.renamed)
            fs::rename(dir / "Exports", now);
        if (c.emptyPath)
            prefs->set(std::string(kOutputFolderPathKey), "");

        if (c.entry == Entry::resolve) {
            Resolution resolved = OutputDestination::resolve(std::nullopt, *prefs);
            EXPECT_EQ(resolved, Resolution(OutputDestination::Folder{now})) << describe(resolved);
        } else {
            base::OwnedThreads threads;
            // The refresh runs on a thread owned by threads, and wait blocks until its writes are
            // done before the keys are read.
            auto task = OutputDestination::refreshBookmark(prefs, &OutputDestination::defaultBookmarkData, threads);
            ASSERT_TRUE(task.has_value());
            task->wait();
        }
        EXPECT_EQ(prefs->stringValue(kOutputFolderPathKey), now.string());
        EXPECT_EQ(bookmarkedFolder(*prefs), now) << "a stale bookmark is renewed";
    }
}

// Renewing a stale bookmark can fail; resolving still uses the folder and writes its path,
// while a background refresh writes nothing at all.
TEST(OutputDestination, StaleBookmarkThatCannotBeRenewed)
{
    test::RefreshStateReset reset;
    test::TempDir dir;
    const fs::path found = dir / "unbookmarkable"; // not on disk, so no bookmark can be made of it
    // The resolver always reports a stale match at a path with no folder, so renewing the bookmark
    // must fail while the folder is still used.
    setResolver([&](const BookmarkData&) { return FolderBookmarkResolution{found, true}; });

    auto prefs = test::makePreferences(dir);
    prefs->set(std::string(kOutputModeKey), "customFolder");
    // These bytes are no real bookmark; the replaced resolver answers without reading them.
    prefs->set(std::string(kOutputFolderBookmarkKey), BookmarkData{'o', 'l', 'd'});
    prefs->set(std::string(kOutputFolderPathKey), "");
    Resolution resolved = OutputDestination::resolve(std::nullopt, *prefs);
    EXPECT_EQ(resolved, Resolution(OutputDestination::Folder{found})) << describe(resolved);
    EXPECT_EQ(prefs->stringValue(kOutputFolderPathKey), found.string());
    // The old bookmark stays because renewal failed, yet resolution still wrote the path it found.
    EXPECT_EQ(prefs->dataValue(kOutputFolderBookmarkKey), (BookmarkData{'o', 'l', 'd'}));

    prefs->set(std::string(kOutputFolderPathKey), "");
    // Every bookmark attempt fails with EIO, so the background refresh finds the folder but cannot
    // renew it.
    auto failing = [](const fs::path&) -> base::SysResult<BookmarkData> { return base::sysFailure("bookmark", EIO); };
    base::OwnedThreads threads;
    auto task = OutputDestination::refreshBookmark(prefs, failing, threads);
    ASSERT_TRUE(task.has_value());
    task->wait();
    // Unlike resolve, the background refresh writes nothing when renewal fails, not even the path.
    EXPECT_EQ(prefs->stringValue(kOutputFolderPathKey), "");
    EXPECT_EQ(prefs->dataValue(kOutputFolderBookmarkKey), (BookmarkData{'o', 'l', 'd'}));
}

// A folder chosen while an older resolution is still under way wins: the older one's
// writes are dropped, whichever way it was started.
TEST(OutputDestination, FolderChosenDuringAResolutionIsNotOverwritten)
{
    // For each entry, the resolver blocks halfway until release. The test chooses New in the
    // meantime, then lets the old resolution finish with a stale result for Old. Both keys must
    // still name New, so the older writes were dropped.
    enum class Entry { resolve, launchRefresh };
    for (Entry entry : {Entry::resolve, Entry::launchRefresh}) {
        SCOPED_TRACE(entry == Entry::resolve ? "resolve" : "launch refresh");
        test::RefreshStateReset reset;
        test::TempDir dir;
        fs::create_directory(dir / "Old");
        fs::create_directory(dir / "New");
        auto prefs = test::makePreferences(dir);
        prefs->set(std::string(kOutputModeKey), "customFolder");
        choose(*prefs, dir / "Old");
        // The path is emptied so resolution has to go through the bookmark and therefore through
        // the blocking resolver.
        prefs->set(std::string(kOutputFolderPathKey), "");

        std::promise<void> entered;
        std::promise<void> release;
        // The shared future is copied into the resolver so it can wait on release from whichever
        // thread runs the resolution.
        std::shared_future<void> released = release.get_future().share();
        setResolver([&, released](const BookmarkData&) {
            entered.set_value();
            released.wait();
            // Stale, so the old resolution would write both keys if it were allowed to.
            return FolderBookmarkResolution{dir / "Old", true};
        });

        base::OwnedThreads threads;
        std::optional<BookmarkRefreshTask> task;
        std::thread resolver;
        // resolve is run on a thread of its own because it blocks inside the resolver;
        // refreshBookmark already works in the background and returns its task.
        if (entry == Entry::resolve)
            resolver = std::thread([&] { OutputDestination::resolve(std::nullopt, *prefs); });
        else
            task = OutputDestination::refreshBookmark(prefs, &OutputDestination::defaultBookmarkData, threads);
        // Waiting until the resolver is entered makes the new choice fall strictly inside the
        // older resolution.
        entered.get_future().wait();

        choose(*prefs, dir / "New");
        auto chosenBookmark = prefs->dataValue(kOutputFolderBookmarkKey);
        // The older resolution is released only after the new choice is stored, and is joined or
        // awaited before the keys are read.
        release.set_value();
        if (resolver.joinable())
            resolver.join();
        if (task)
            task->wait();

        EXPECT_EQ(prefs->stringValue(kOutputFolderPathKey), (dir / "New").string());
        EXPECT_EQ(prefs->dataValue(kOutputFolderBookmarkKey), chosenBookmark);
    }
}

// With no bookmark stored, the refresh returns no task and starts no thread, yet it still raises
// the generation by one, so any refresh already under way is superseded.
TEST(OutputDestination, RefreshWithoutABookmarkStartsNothingButStillSupersedesOlderOnes)
{
    test::TempDir dir;
    auto prefs = test::makePreferences(dir);
    const std::uint64_t before = currentGeneration();
    base::OwnedThreads threads;
    EXPECT_FALSE(OutputDestination::refreshBookmark(prefs, &OutputDestination::defaultBookmarkData, threads).has_value());
    EXPECT_EQ(threads.size(), 0u);
    EXPECT_EQ(currentGeneration(), before + 1);
}

// A path that is not UTF-8 makes storing fail before either key is written, so no half-stored
// folder is left behind and no stored path can be read back.
TEST(OutputDestination, StoredFolderKeepsBothKeysOrNeither)
{
    test::TempDir dir;
    auto prefs = test::makePreferences(dir);
    EXPECT_FALSE(OutputDestination::storeChosenFolder(*prefs, BookmarkData{'x'}, std::string("/videos/bad\xff")));
    EXPECT_FALSE(prefs->contains(kOutputFolderBookmarkKey));
    EXPECT_FALSE(prefs->contains(kOutputFolderPathKey));
    EXPECT_EQ(OutputDestination::storedFolderPath(*prefs), std::nullopt);
}

} // namespace
} // namespace kestrova::app
