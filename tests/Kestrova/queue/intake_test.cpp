// The intake road on generated trees of empty video files: limits, thresholds, duplicates,
// trust by source, folder scans with their generations and observer events, and pending
// batches with their confirmation.
#include "tests/Kestrova/queue/intake_fixture.h"

#include "Kestrova/queue/action_catalog.h"
#include "tests/Kestrova/queue/queue_model_test_peer.h"

#include <sys/stat.h>

#include <latch>
#include <thread>

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;
using fakes::IntakeFixture;
using Event = FolderResultDeliveryEvent;

// Matches the wording of a Duplicates outcome with a count of 1.
const char* const kDuplicateOne = "That video is already in the queue.";

class Intake : public IntakeFixture {};

// 30,000 URLs are taken in and each is skipped as not found; 30,001 are refused outright, before
// the destination resolver runs, with a single refusal log line.
TEST_F(Intake, RefusesMoreThanThirtyThousandURLsBeforeAnythingElse)
{
    int resolved = 0;
    QueueModelTestPeer::collaborators(*model).destinationResolver = [&](const std::optional<fs::path>&) {
        ++resolved;
        return fakes::kSameFolder;
    };
    std::vector<QUrl> urls(30'000, url(dir / "absent.mp4"));
    EXPECT_FALSE(model->addFiles(urls, IntakeSource::window));
    // Taken in, found missing and said so.
    ASSERT_TRUE(model->intakeNotice());
    EXPECT_TRUE(model->intakeNotice()->starts_with("Skipped 30000 items")) << *model->intakeNotice();
    // Cleared so the next check sees only the notice from the second call.
    model->clearIntakeNotice(*model->intakeNotice());
    EXPECT_EQ(resolved, 1);

    urls.push_back(url(dir / "absent.mp4"));
    EXPECT_FALSE(model->addFiles(urls, IntakeSource::window, ActionID::preset("mp4-h265")));
    EXPECT_EQ(model->intakeNotice(), std::string(kTooManyEntriesNotice));
    EXPECT_EQ(resolved, 1) << "refused before the destination is resolved";
    EXPECT_EQ(logLines(), std::vector<std::string>{"intake refused: resource budget exceeded"});
}

// 1,001 videos are refused with no pending batch; 1,000 are accepted but wait for confirmation
// instead of being queued.
TEST_F(Intake, TakesAtMostOneThousandVideos)
{
    auto urls = makeVideos("many", 1'001);
    EXPECT_FALSE(model->addFiles(urls, IntakeSource::window));
    EXPECT_EQ(model->intakeNotice(), std::string(kTooManyVideosNotice));
    EXPECT_TRUE(model->items().empty());
    EXPECT_FALSE(model->pendingIntake());

    urls.pop_back();
    EXPECT_TRUE(model->addFiles(urls, IntakeSource::window));
    ASSERT_TRUE(model->pendingIntake());
    EXPECT_EQ(model->pendingIntake()->identified.size(), 1'000u);
    EXPECT_TRUE(model->items().empty());
}

// Direct-road limits: up to 5 for transcription and up to 500 for a conversion or no action are
// queued at once; one more makes the batch pending.
TEST_F(Intake, ThresholdsForTheDirectRoad)
{
    // A model ID must be set, or transcription has no model to use.
    modelID = "microsoft/mai-transcribe-2";
    struct Case {
        const char* what;
        std::optional<ActionID> selected;
        int videos;
        bool pending;
    };
    const Case kCases[] = {
        {"5 for transcription are queued", ActionID::transcribe(), 5, false},
        {"6 for transcription wait", ActionID::transcribe(), 6, true},
        {"500 for conversion are queued", ActionID::preset("mp4-h264"), 500, false},
        {"501 for conversion wait", ActionID::preset("mp4-h264"), 501, true},
        {"500 without an action are staged", std::nullopt, 500, false},
        {"501 without an action wait", std::nullopt, 501, true},
    };
    int batch = 0;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        // Items and any pending batch are cleared per case, and each case writes a new folder, so
        // earlier files never count as duplicates.
        QueueModelTestPeer::setItems(*model, {});
        QueueModelTestPeer::intake(*model).setPendingIntake(std::nullopt);
        model->setSelectedActionID(c.selected);
        auto urls = makeVideos("batch" + std::to_string(batch++), c.videos);
        EXPECT_TRUE(model->addFiles(urls, IntakeSource::window));
        EXPECT_EQ(model->pendingIntake().has_value(), c.pending);
        EXPECT_EQ(model->items().size(), c.pending ? 0u : static_cast<std::size_t>(c.videos));
        if (c.pending) {
            EXPECT_EQ(model->pendingIntake()->identified.size(), static_cast<std::size_t>(c.videos));
        }
    }
}

TEST_F(Intake, DuplicatesOfTheSameActionBeforeConfirmation)
{
    model->setSelectedActionID(ActionID::preset("mp4-h264"));
    auto urls = makeVideos("clips", 501);
    std::vector<QUrl> first(urls.begin(), urls.begin() + 500);
    ASSERT_TRUE(model->addFiles(first, IntakeSource::window));
    ASSERT_EQ(model->items().size(), 500u);

    // All 501 URLs go pending; 500 are dropped as already queued for the same action, leaving one
    // identified video.
    EXPECT_TRUE(model->addFiles(urls, IntakeSource::window));
    ASSERT_TRUE(model->pendingIntake());
    EXPECT_EQ(model->pendingIntake()->identified.size(), 1u);
    EXPECT_EQ(model->pendingIntake()->duplicatesSkipped, 500);
    EXPECT_EQ(confirmTitle(*model->pendingIntake()), "Add 1 Videos");
    EXPECT_EQ(confirmationMessage(*model->pendingIntake()),
              "1 video found (500 duplicates skipped). Add all to the queue?");

    model->confirmPendingIntake(model->pendingIntake()->id);
    EXPECT_EQ(model->items().size(), 501u);
    // Every file is now queued for this action, so nothing is added and no pending batch is made.
    EXPECT_FALSE(model->addFiles(urls, IntakeSource::window));
    EXPECT_EQ(model->intakeNotice(), "Those 501 videos are already in the queue.");
    EXPECT_FALSE(model->pendingIntake());

    // The direct road with an action says so when every file is already queued for it.
    model->clearIntakeNotice("Those 501 videos are already in the queue.");
    EXPECT_FALSE(model->addFiles({urls[0]}, IntakeSource::window));
    EXPECT_EQ(model->intakeNotice(), std::string(kDuplicateOne));
    // Another action takes the same file.
    EXPECT_TRUE(model->addFiles({urls[0]}, IntakeSource::window, ActionID::extractAudio()));
    EXPECT_EQ(model->items().size(), 502u);
}

// What is neither a video nor a folder is skipped with one notice naming each item and why,
// whether the rest of the drop is added at once or scanned first.
TEST_F(Intake, SkippedItemsAreNamedInOneNotice)
{
    test::writeFile(dir / "notes.txt", "text");
    test::writeFile(dir / "song.mp3", "");
    fs::create_symlink(dir / "gone.mp4", dir / "dangling.mp4");
    ASSERT_EQ(::mkfifo((dir / "fifo.mp4").c_str(), 0600), 0);
    fs::create_symlink("/dev/null", dir / "null.mov");
    test::writeFile(dir / "target.txt", "");
    fs::create_symlink(dir / "target.txt", dir / "link.mp4");
    // named.txt is skipped as not a video by its own name even though its target is real.mp4.
    fs::create_symlink(dir / "real.mp4", dir / "named.txt");
    test::writeFile(dir / "real.mp4", "");
    const std::vector<QUrl> urls = {url(dir / "notes.txt"),  url(dir / "song.mp3"),
                                    url(dir / "dangling.mp4"), url(dir / "fifo.mp4"),
                                    url(dir / "null.mov"),   QUrl("http://example.com/clip.mp4"),
                                    url(dir / "named.txt"),  url(dir / "link.mp4")};
    const std::string notice =
        "Skipped 7 items that Kestrova can\u2019t convert. Not videos: \u201Cnotes.txt\u201D, \u201Csong.mp3\u201D, "
        "\u201Cnamed.txt\u201D. Not regular files (a device, pipe or socket): \u201Cfifo.mp4\u201D, "
        "\u201Cnull.mov\u201D. Not found: \u201Cdangling.mp4\u201D. Not files on this computer: "
        "\u201Chttp://example.com/clip.mp4\u201D.";
    EXPECT_TRUE(model->addFiles(urls, IntakeSource::window));
    // A link counts by its own name and its target's type: link.mp4 leads to a regular file.
    ASSERT_EQ(sources(), std::vector<std::string>{"link.mp4"});
    EXPECT_EQ(model->intakeNotice(), notice);

    // With a folder in the drop the notice follows the scan's delivery, which clears older ones.
    model->clearIntakeNotice(notice);
    makeVideos("scanned", 2);
    std::vector<QUrl> withFolder = {url(dir / "song.mp3"), url(dir / "scanned")};
    EXPECT_TRUE(model->addFiles(withFolder, IntakeSource::window));
    // Nothing is shown until the scan delivers.
    EXPECT_FALSE(model->intakeNotice());
    deliverScan();
    // link.mp4 from before plus the two scanned videos.
    EXPECT_EQ(model->items().size(), 3u);
    EXPECT_EQ(model->intakeNotice(),
              "Skipped 1 item that Kestrova can\u2019t convert. Not videos: \u201Csong.mp3\u201D.");

    // Only items that are not videos: still one notice, and nothing is added.
    model->clearIntakeNotice(*model->intakeNotice());
    // False when nothing is added, yet the skipped notice is still posted.
    EXPECT_FALSE(model->addFiles({url(dir / "fifo.mp4")}, IntakeSource::window));
    EXPECT_EQ(model->intakeNotice(), "Skipped 1 item that Kestrova can\u2019t convert. Not regular files (a device, "
                                     "pipe or socket): \u201Cfifo.mp4\u201D.");
}

// Four sources are refused transcription, each with one log line and no job request; the window
// and a file-manager handoff are accepted, queuing Waiting items and one request each.
TEST_F(Intake, TranscriptionOnlyFromTheWindowOrAnAuthenticatedHandoff)
{
    modelID = "some/model";
    auto urls = makeVideos("talks", 2);
    for (IntakeSource source : {IntakeSource::customURL, IntakeSource::openedFiles, IntakeSource::recording,
                                IntakeSource::trimEditor}) {
        EXPECT_FALSE(model->addFiles(urls, source, ActionID::transcribe()));
    }
    EXPECT_TRUE(model->items().empty());
    EXPECT_TRUE(transcriptions->requests.empty());
    EXPECT_EQ(logLines(),
              std::vector<std::string>(4, "intake refused: transcription requested by an unauthenticated source"));

    EXPECT_TRUE(model->addFiles({urls[0]}, IntakeSource::window, ActionID::transcribe()));
    EXPECT_TRUE(model->addFiles({urls[1]}, IntakeSource::fileManagerHandoff, ActionID::transcribe()));
    ASSERT_EQ(model->items().size(), 2u);
    EXPECT_TRUE(model->items()[0].state.is<QueueItem::State::Waiting>());
    EXPECT_EQ(transcriptions->requests.size(), 2u);

    // A custom URL without an action does not inherit a selected transcription either.
    QueueModelTestPeer::setItems(*model, {});
    model->setSelectedActionID(ActionID::transcribe());
    // With no action given, a custom URL leaves its items NeedsPreset even though transcription is
    // selected.
    EXPECT_TRUE(model->addFiles(urls, IntakeSource::customURL));
    ASSERT_EQ(model->items().size(), 2u);
    EXPECT_TRUE(model->items()[0].state.is<QueueItem::State::NeedsPreset>());
}

TEST_F(Intake, FolderScanDeliversDirectVideosFirstThenEachFolderInOrder)
{
    makeVideos("B", 2);
    makeVideos("B/inner", 1);
    makeVideos("A", 1);
    test::writeFile(dir / "B" / ".hidden.mp4", "");
    auto direct = makeVideos("direct", 2);
    // Drop order is B, direct[1], A, direct[0]: direct videos come first in drop order, then B's
    // three (inner first), then A's one; .hidden.mp4 is not added, giving six items.
    std::vector<QUrl> urls = {url(dir / "B"), direct[1], url(dir / "A"), direct[0]};
    EXPECT_TRUE(model->addFiles(urls, IntakeSource::window));
    EXPECT_TRUE(model->items().empty()) << "direct videos travel with the scan";
    EXPECT_EQ(QueueModelTestPeer::intake(*model).intakeGeneration(), 1);
    // One scan covers both folders in drop order under generation 1.
    EXPECT_EQ(QueueModelTestPeer::intake(*model).intakeFolders(), (std::vector<fs::path>{dir / "B", dir / "A"}));
    deliverScan();
    EXPECT_EQ(QueueModelTestPeer::intake(*model).deliveredGeneration(), 1);
    EXPECT_EQ(sources(), (std::vector<std::string>{"v00001.mp4", "v00000.mp4", "v00000.mp4", "v00000.mp4",
                                                   "v00001.mp4", "v00000.mp4"}));
    EXPECT_EQ(model->items()[2].source, dir / "B/inner/v00000.mp4");
    EXPECT_EQ(model->items()[5].source, dir / "A/v00000.mp4");
    // One scan delivery gives one before and one after event, both tagged with generation 1.
    EXPECT_EQ(events->snapshot(), (std::vector<std::pair<std::int64_t, Event>>{{1, Event::beforeMainActor},
                                                                               {1, Event::afterMainActor}}));
}

TEST_F(Intake, EmptyFolderAndLimitFailuresAreNoticed)
{
    fs::create_directories(dir / "empty");
    test::writeFile(dir / "empty" / "notes.txt", "");
    EXPECT_TRUE(model->addFiles({url(dir / "empty")}, IntakeSource::window));
    deliverScan();
    EXPECT_EQ(model->intakeNotice(),
              "No videos found in the dropped folder. Videos inside Photos libraries and app bundles are skipped.");

    // The batch's own URLs count as entries: 29,999 of them leave room for one more entry only.
    makeVideos("two", 2);
    // 29,998 absent URLs plus the folder make 29,999, within the 30,000 that the first test takes,
    // so the call succeeds and the limit trips during the scan.
    std::vector<QUrl> urls(29'998, url(dir / "absent.mp4"));
    urls.push_back(url(dir / "two"));
    EXPECT_TRUE(model->addFiles(urls, IntakeSource::window));
    deliverScan();
    EXPECT_NE(model->intakeNotice()->find(kTooManyEntriesNotice), std::string::npos);
}

TEST_F(Intake, NewerFolderDropSupersedesABlockedScan)
{
    std::latch release(1);
    std::latch firstWalking(1);
    auto defaultWalker = QueueModelTestPeer::collaborators(*model).folderWalker;
    // Wraps the default walker, blocking only on the Clips scan and counting down firstWalking so
    // the test drops again only once that walk is under way.
    QueueModelTestPeer::collaborators(*model).folderWalker = [&, defaultWalker](const std::vector<fs::path>& folders,
                                                             std::optional<std::int64_t> entries,
                                                             std::int64_t videos, std::stop_token stop) {
        if (folders.front().filename() == "Clips") {
            firstWalking.count_down();
            release.wait();
        }
        return defaultWalker(folders, entries, videos, stop);
    };
    makeVideos("Clips", 1);
    makeVideos("New", 1);
    makeVideos("Other", 1);
    ASSERT_TRUE(model->addFiles({url(dir / "Clips")}, IntakeSource::window));
    firstWalking.wait();
    ASSERT_TRUE(model->addFiles({url(dir / "New"), url(dir / "Other")}, IntakeSource::window));
    EXPECT_EQ(model->intakeNotice(), "Still scanning Clips when a new folder was dropped, so the earlier batch was "
                                     "skipped. Drop its files and folders again to add them.");
    // The newer drop becomes generation 2, and the notice names the blocked folder.
    EXPECT_EQ(QueueModelTestPeer::intake(*model).intakeGeneration(), 2);
    deliverScan();
    // Released only after generation 2 is delivered, so the first walk cannot finish ahead of it.
    release.count_down();
    EXPECT_EQ(sources(), (std::vector<std::string>{"v00000.mp4", "v00000.mp4"}));
    EXPECT_EQ(model->items()[0].source, dir / "New/v00000.mp4");
    // The cancelled scan ends without delivering or telling the observer.
    model.reset();
    // Read after the model is reset, and only generation 2 events appear.
    EXPECT_EQ(events->snapshot(), (std::vector<std::pair<std::int64_t, Event>>{{2, Event::beforeMainActor},
                                                                               {2, Event::afterMainActor}}));
}

TEST_F(Intake, ScannedBatchAndThePendingConfirmation)
{
    auto big = makeVideos("big", 501);
    makeVideos("scanned", 501);
    const std::string replaced = "Another batch replaced the pending confirmation for 501 videos. Select those files "
                                 "or folders again to add them.";
    const std::string changed = "Another batch is awaiting confirmation, so the scanned batch was not added. Select "
                                "its files and folders again to add them.";

    // The batch pending when the scan started is replaced, with a notice.
    ASSERT_TRUE(model->addFiles(big, IntakeSource::window));
    const QUuid first = model->pendingIntake()->id;
    ASSERT_TRUE(model->addFiles({url(dir / "scanned")}, IntakeSource::window));
    deliverScan();
    ASSERT_TRUE(model->pendingIntake());
    EXPECT_NE(model->pendingIntake()->id, first);
    EXPECT_EQ(model->pendingIntake()->identified.front().url.parent_path(), dir / "scanned");
    EXPECT_EQ(model->intakeNotice(), replaced);

    // Another batch became pending during the scan: the scanned one is refused.
    ASSERT_TRUE(model->addFiles({url(dir / "scanned")}, IntakeSource::window));
    // A new batch becomes pending while the scan runs, so at delivery the scanned batch is refused
    // and the pending one is kept.
    ASSERT_TRUE(model->addFiles(big, IntakeSource::window));
    const QUuid during = model->pendingIntake()->id;
    deliverScan();
    EXPECT_EQ(model->pendingIntake()->id, during);
    EXPECT_NE(model->intakeNotice()->find(changed), std::string::npos);

    // The pending batch was dismissed during the scan: the scanned batch simply waits.
    model->clearIntakeNotice(replaced);
    model->clearIntakeNotice(changed);
    ASSERT_TRUE(model->addFiles({url(dir / "scanned")}, IntakeSource::window));
    // Dismissed before delivery, so the scanned batch becomes pending with no notice.
    model->dismissPendingIntake(during);
    deliverScan();
    ASSERT_TRUE(model->pendingIntake());
    EXPECT_EQ(model->pendingIntake()->identified.size(), 501u);
    EXPECT_FALSE(model->intakeNotice());

    // Confirming twice adds once.
    const QUuid id = model->pendingIntake()->id;
    model->confirmPendingIntake(id);
    // The second confirm of the same id adds nothing.
    model->confirmPendingIntake(id);
    EXPECT_EQ(model->items().size(), 501u);
}

TEST_F(Intake, NothingIsDeliveredAfterShutdown)
{
    makeVideos("late", 1);
    ASSERT_TRUE(model->addFiles({url(dir / "late")}, IntakeSource::window));
    model->shutdown();
    EXPECT_TRUE(QueueModelTestPeer::isShuttingDown(*model));
    // Shutdown brings the delivered generation up to the started one, so the posted delivery, when
    // drained, adds nothing.
    EXPECT_EQ(QueueModelTestPeer::intake(*model).intakeGeneration(), QueueModelTestPeer::intake(*model).deliveredGeneration());
    executor->drain();
    EXPECT_TRUE(model->items().empty());
    // After shutdown intake is refused.
    EXPECT_FALSE(model->addFiles({url(dir / "late")}, IntakeSource::window));
}

} // namespace
} // namespace kestrova::app
