// The transcript folder: the stored mode and path decide, the bookmark finds a moved folder
// again, and a refresh never overwrites a folder chosen after it began.
#include "Kestrova/transcription/settings/transcript_destination.h"

#include "tests/Kestrova/transcription/settings/preferences_fixture.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <latch>
#include <optional>
#include <string>

namespace kestrova::transcription {
namespace {

using Value = presets::PreferenceValue;
using Resolution = TranscriptDestination::Resolution;

// Adds folder, bookmark and resolver helpers to the preferences fixture, all rooted in the
// fixture's private temporary folder.
class TranscriptDestinationTest : public test::PreferencesTest {
protected:
    // The resolver is process-wide shared state, and a resolver set by one test captures that
    // test's local latches by reference. Clearing it here, under the same lock the setter takes,
    // stops it from reaching the next test.
    ~TranscriptDestinationTest() override
    {
        std::lock_guard lock(TranscriptDestinationRefreshState::shared().lock);
        TranscriptDestinationRefreshState::shared().resolver = nullptr;
    }
    std::filesystem::path makeFolder(const std::string& name)
    {
        const std::filesystem::path folder = m_dir / name;
        std::filesystem::create_directories(folder);
        return folder;
    }
    // Stores the exact raw text; the mode test below shows that "CustomFolder", with a different
    // case, does not select the custom folder.
    void chooseCustomFolder() { store(kTranscriptOutputModeKey, Value("customFolder")); }
    // The ASSERT only leaves this helper, so a failed bookmark still lets the calling test run on
    // without one.
    void storeBookmarkOf(const std::filesystem::path& folder)
    {
        auto bookmark = app::makeFolderBookmark(folder);
        ASSERT_TRUE(bookmark);
        store(kTranscriptFolderBookmarkKey, Value(*bookmark));
    }
    // Lets a test replace how the background refresh resolves a bookmark, for example to hold it
    // at a latch.
    void setResolver(TranscriptDestinationRefreshState::Resolver resolver)
    {
        std::lock_guard lock(TranscriptDestinationRefreshState::shared().lock);
        TranscriptDestinationRefreshState::shared().resolver = std::move(resolver);
    }
    std::optional<std::string> storedPath() const { return m_preferences->stringValue(kTranscriptFolderPathKey); }

    base::OwnedThreads m_threads;
};

TEST_F(TranscriptDestinationTest, ModeOtherThanCustomFolderIsTheSourceFolder)
{
    storeBookmarkOf(makeFolder("kept"));
    store(kTranscriptFolderPathKey, Value((m_dir / "kept").string()));
    // The cases are: no mode at all, two other raw strings, a differently cased "customFolder" and
    // a non-string value. Each one gives the source folder, even with a valid bookmark and path
    // stored.
    for (std::optional<Value> mode : {std::optional<Value>(), std::optional<Value>(Value("sameFolder")),
                                      std::optional<Value>(Value("askEachTime")), std::optional<Value>(Value("CustomFolder")),
                                      std::optional<Value>(Value(true))}) {
        // Removing first makes the absent case really absent and keeps each case from seeing the
        // previous one's value.
        preferences().remove(kTranscriptOutputModeKey);
        if (mode)
            store(kTranscriptOutputModeKey, *mode);
        EXPECT_EQ(TranscriptDestination::resolve(preferences()), Resolution(TranscriptDestination::SameFolder{}));
    }
}

// No bookmark is stored, so only the path decides, and it is returned without checking that the
// folder exists.
TEST_F(TranscriptDestinationTest, StoredPathIsUsedEvenWhenTheFolderIsGone)
{
    chooseCustomFolder();
    const std::filesystem::path gone = m_dir / "deleted";
    store(kTranscriptFolderPathKey, Value(gone.string()));
    EXPECT_EQ(TranscriptDestination::resolve(preferences()), Resolution(TranscriptDestination::Folder{gone}));
}

// The steps run from nothing stored, to an empty path, to a non-string path with a non-data
// bookmark, to data that is cut-off JSON. Each step is Unavailable, and folderPath agrees.
TEST_F(TranscriptDestinationTest, WithoutAUsableBookmarkTheFolderIsUnavailable)
{
    chooseCustomFolder();
    EXPECT_EQ(TranscriptDestination::resolve(preferences()), Resolution(TranscriptDestination::Unavailable{}));
    store(kTranscriptFolderPathKey, Value(""));
    EXPECT_EQ(TranscriptDestination::resolve(preferences()), Resolution(TranscriptDestination::Unavailable{}));
    store(kTranscriptFolderPathKey, Value(std::int64_t{42}));
    store(kTranscriptFolderBookmarkKey, Value("not data"));
    EXPECT_EQ(TranscriptDestination::resolve(preferences()), Resolution(TranscriptDestination::Unavailable{}));
    storeData(kTranscriptFolderBookmarkKey, "{\"path\":");
    EXPECT_EQ(TranscriptDestination::resolve(preferences()), Resolution(TranscriptDestination::Unavailable{}));
    EXPECT_EQ(TranscriptDestination::folderPath(preferences()), std::nullopt);
}

TEST_F(TranscriptDestinationTest, BookmarkFindsARenamedFolderAndWritesItBack)
{
    chooseCustomFolder();
    const std::filesystem::path before = makeFolder("Transcripts");
    storeBookmarkOf(before);
    const std::filesystem::path after = m_dir / "Transcripts 2026";
    std::filesystem::rename(before, after);

    EXPECT_EQ(TranscriptDestination::resolve(preferences()), Resolution(TranscriptDestination::Folder{after}));
    // Reopening proves that the new path reached the file on disk, not just memory.
    reopen();
    EXPECT_EQ(storedPath(), after.string());
    // The stale bookmark was renewed: it now names the new place itself.
    auto renewed = app::resolveFolderBookmark(*preferences().dataValue(kTranscriptFolderBookmarkKey));
    ASSERT_TRUE(renewed);
    EXPECT_EQ(*renewed, (app::FolderBookmarkResolution{after, false}));
}

TEST_F(TranscriptDestinationTest, RefreshRewritesThePath)
{
    // With no bookmark stored, no refresh task is started.
    EXPECT_EQ(TranscriptDestination::refreshBookmark(shared(), app::makeFolderBookmark, m_threads), std::nullopt);

    const std::filesystem::path folder = makeFolder("Transcripts");
    storeBookmarkOf(folder);
    // The stored path is out of date on purpose, so the check shows the task replaced it with the
    // bookmark's folder.
    store(kTranscriptFolderPathKey, Value("/somewhere/old"));
    auto task = TranscriptDestination::refreshBookmark(shared(), app::makeFolderBookmark, m_threads);
    ASSERT_TRUE(task);
    task->wait();
    EXPECT_EQ(storedPath(), folder.string());
}

TEST_F(TranscriptDestinationTest, RefreshOvertakenByANewChoiceWritesNothing)
{
    const std::filesystem::path old = makeFolder("Old");
    const std::filesystem::path chosen = makeFolder("Chosen");
    storeBookmarkOf(old);
    // The first latch signals that the refresh has entered the resolver. The second keeps it there
    // until the user's new choice is stored.
    std::latch resolving(1);
    std::latch release(1);
    setResolver([&](const app::BookmarkData&) {
        resolving.count_down();
        release.wait();
        // The resolver reports the old folder with the flag set, so the refresh goes on to make a
        // fresh bookmark, as counted below.
        return std::optional(app::FolderBookmarkResolution{old, true});
    });
    int bookmarksMade = 0;
    auto task = TranscriptDestination::refreshBookmark(
        shared(),
        [&](const std::filesystem::path& folder) {
            ++bookmarksMade;
            return app::makeFolderBookmark(folder);
        },
        m_threads);
    ASSERT_TRUE(task);
    // This waits so that the new choice is stored strictly after the refresh has read the old
    // bookmark. That makes the refresh's later write the one that must be dropped.
    resolving.wait();
    auto chosenBookmark = app::makeFolderBookmark(chosen);
    ASSERT_TRUE(chosenBookmark);
    ASSERT_TRUE(TranscriptDestination::storeChosenFolder(preferences(), *chosenBookmark, chosen));
    release.count_down();
    task->wait();

    EXPECT_EQ(bookmarksMade, 1); // it did try: only its write was dropped
    reopen();
    EXPECT_EQ(storedPath(), chosen.string());
    EXPECT_EQ(preferences().dataValue(kTranscriptFolderBookmarkKey), *chosenBookmark);
}

// Every mode survives a round trip through its raw text. "askEachTime" is not a mode, which is why
// the test above treats it like any unknown value.
TEST(TranscriptOutputModeTest, RawValues)
{
    EXPECT_EQ(rawValue(TranscriptOutputMode::customFolder), "customFolder");
    for (TranscriptOutputMode mode : kAllTranscriptOutputModes)
        EXPECT_EQ(transcriptOutputModeFromRaw(rawValue(mode)), mode);
    EXPECT_EQ(transcriptOutputModeFromRaw("askEachTime"), std::nullopt);
}

} // namespace
} // namespace kestrova::transcription
