// The Convert pass end to end with the engine's job on one generated 3 s clip: separate clips,
// joined ranges, Fast cut approval with a real plan; and the trim edits, kept trims, held
// transcripts and removal around it.
#include "tests/Kestrova/queue/run_fixture.h"

#include "Kestrova/queue/job_texts.h"
#include "converter_engine/fast_cut_planning.h"
#include "converter_engine/media_probe.h"
#include "kestrova_base/threads/cancel_token.h"
#include "tests/support/fake_tool.h"
#include "tests/support/wait_until.h"
#include "tests/Kestrova/queue/queue_model_test_peer.h"

#include <QMimeData>

#include <sys/stat.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <thread>

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;
using fakes::RunFixture;
using S = QueueItem::State;
using engine::ClipSelection;
using engine::Trim;

// The process's umask for a scope.
struct ScopedUmask {
    // ::umask installs the new mask and returns the one it replaces, which is kept so the
    // destructor can put it back.
    explicit ScopedUmask(mode_t mask) : previous(::umask(mask)) {}
    // Restoring in the destructor also covers an ASSERT that returns early from the enclosing
    // scope, so a failed case never leaves the test process with a changed umask.
    ~ScopedUmask() { ::umask(previous); }
    mode_t previous;
};

// Builds a ClipSelection with a fresh id on each call, so clips made for one list never share an
// id by accident.
ClipSelection clip(const std::string& start, const std::string& end, const std::string& name = "")
{
    // Shared by every test in the binary. The suffix is 100000000000 plus the count, so the first
    // call gives "...-100000000001": twelve digits that fill the last group of the id.
    static int counter = 0;
    auto made = ClipSelection::make("00000000-0000-4000-8000-" + std::to_string(100000000000 + ++counter), start,
                                    end, name);
    // EXPECT rather than ASSERT, because an ASSERT cannot return a value from a function that
    // returns one.
    EXPECT_TRUE(made.has_value());
    return *made;
}

// Runs the real engine through RunFixture. Tests stage files, edit their trims, call convertStaged
// and then wait for each job with runUntilFinished.
class Convert : public RunFixture {
protected:
    // Stages one file with no action and returns its id. This relies on staging appending the new
    // item at the back of the model's list.
    QUuid stage(const fs::path& file)
    {
        // Staged items start with the kSameFolder destination. TheRecordedDestinationIsTheOneUsed
        // shows convertStaged replaces it with the general destination.
        QueueModelTestPeer::intake(*model).stageWithoutAction(identified({file}), fakes::kSameFolder, false, std::nullopt);
        return model->items().back().id;
    }
    // The output exists, is a regular file and probes as video of about `seconds`.
    void expectPublished(const QueueItem& item, double seconds)
    {
        // gtest evaluates the streamed message only when the assertion fails, so the Failed
        // alternative's stderrTail is read only for an item that did not end Done.
        ASSERT_TRUE(item.state.is<S::Done>()) << displayName(item) << ": "
                                              << std::get<S::Failed>(item.state.value).failure.stderrTail;
        const fs::path output = std::get<S::Done>(item.state.value).output;
        // symlink_status does not follow links, so a symlink at the output path does not count as
        // a published regular file.
        EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(output))) << output;
        base::CancelToken cancel;
        // Probes with the helper ffprobe, a 30 s limit and the unrestricted input policy. The
        // output only has to decode and report a duration.
        auto probed = engine::MediaProbe::probeCancellable(output, test::helpersDir() / "ffprobe", cancel, 30.0, false,
                                                           engine::MediaInputPolicy::unrestricted);
        ASSERT_TRUE(probed.has_value()) << output;
        ASSERT_TRUE(probed->durationSeconds);
        // A tolerance of 0.25 s allows for keyframe and container rounding around cut points.
        EXPECT_NEAR(*probed->durationSeconds, seconds, 0.25) << output;
    }
};

TEST_F(Convert, SeparateClipsAndJoinedRangesBecomePublishedFiles)
{
    // A 3 s, 25 fps, 160x120 clip, so each one-second clip below should publish at about 1.0 s.
    const fs::path source = test::makeClip(dir / "clip.mp4", 3.0, true, 25, "160x120");
    const QUuid first = stage(source);
    // There is no single trim, the source duration is 3.0 and three back-to-back clips are
    // exported separately. The first and third clips are named and the middle one is not.
    ASSERT_TRUE(model->applyTrimEdit(first, std::nullopt, 3.0,
                                     std::vector<ClipSelection>{clip("0", "1", "Intro"), clip("1", "2"),
                                                                clip("2", "3", "Outro")},
                                     ClipExportMode::separate));
    model->setSelectedActionID(ActionID::preset("mp4-h264"));
    // Converting splits the one staged item into one queued item per clip.
    model->convertStaged();

    ASSERT_EQ(model->items().size(), 3u);
    // The other clips get new ids, but the original row's id is reused for clip 1.
    EXPECT_EQ(model->items()[0].id, first) << "the first clip keeps the item's id";
    std::vector<std::string> labels;
    for (const auto& item : model->items()) {
        labels.push_back(displayName(item));
        // Either state is allowed because the executor may already have started the first job.
        EXPECT_TRUE(item.state.is<S::Waiting>() || item.state.is<S::Running>());
        EXPECT_FALSE(item.pendingClips);
        EXPECT_EQ(item.sourceDurationSeconds, 3.0);
    }
    // The label is the file name, "Clip N", and the clip's name when it has one, joined by middle
    // dots. The unnamed middle clip stops at its number.
    EXPECT_EQ(labels, (std::vector<std::string>{"clip.mp4 \u00B7 Clip 1 \u00B7 Intro", "clip.mp4 \u00B7 Clip 2",
                                                "clip.mp4 \u00B7 Clip 3 \u00B7 Outro"}));
    // trimLabel joins start and end with an en dash, for example "1–2".
    EXPECT_EQ(model->items()[1].trimLabel, "1\u20132");
    // The diagnostics line counts the three split items as assigned.
    EXPECT_EQ(linesStartingWith("staged start"),
              std::vector<std::string>{"staged start preset=mp4-h264 assigned=3 dropped=0"});
    const std::vector<QUuid> ids = {model->items()[0].id, model->items()[1].id, model->items()[2].id};
    // Ids are copied first because runUntilFinished may change the items the model holds.
    for (const auto& id : ids)
        expectPublished(runUntilFinished(id), 1.0);
    // One "job start" line per clip, all reading the source as mp4.
    EXPECT_EQ(linesStartingWith("job start"),
              std::vector<std::string>(3, "job start preset=mp4-h264 input=mp4"));

    // Kept ranges of the same file: one joined job.
    const QUuid joined = stage(source);
    // Keep mode with ranges 0–0.5 and 2–3 becomes one join job. Its output is 0.5 + 1.0 = 1.5 s
    // long, as checked below.
    ASSERT_TRUE(model->applyTrimEdit(joined, std::nullopt, 3.0,
                                     std::vector<ClipSelection>{clip("0", "0.5"), clip("2", "3")},
                                     ClipExportMode::keep));
    model->convertStaged();
    const QueueItem* item = model->item(joined);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->clipLabel, "Joined video");
    // The Join kind carries the selected preset and the kept ranges in order.
    EXPECT_EQ(item->kind, (JobKind{JobKind::Join{engine::Preset::mp4H264(), {Trim{"0", "0.5"}, Trim{"2", "3"}},
                                                 false}}));
    // A joined item has no single trim, so no trimLabel is shown. The "Joined video" clip label
    // identifies it instead.
    EXPECT_FALSE(item->trimLabel);
    EXPECT_FALSE(item->pendingClips);
    expectPublished(runUntilFinished(joined), 1.5);
    // Both ranges become one job, so only one item is assigned.
    EXPECT_EQ(linesStartingWith("staged start").back(), "staged start preset=mp4-h264 assigned=1 dropped=0");
}

// A clip whose name is not UTF-8, dropped as a file manager lists it: the queue keeps the
// name's bytes, shows it with a replacement character and publishes the output beside it.
TEST_F(Convert, ANameThatIsNotUTF8KeepsItsBytesFromDropToOutput)
{
    // The 0xFF byte makes the file name invalid UTF-8 on disk.
    const fs::path source = test::makeClip(dir / "clip\xFF.mp4", 1.0, false, 25, "64x48");
    QMimeData data;
    // The uri-list is built by hand: the folder URL is encoded, then "/clip%FF.mp4" is appended so
    // the URL carries the raw byte, percent-encoded. The entry ends with CRLF, as the
    // text/uri-list format uses.
    data.setData(QStringLiteral("text/uri-list"), QUrl::fromLocalFile(QString::fromStdString(dir.path().string()))
                                                          .toEncoded() + "/clip%FF.mp4\r\n");
    // QMimeData must parse exactly one URL out of the list.
    ASSERT_EQ(data.urls().size(), 1);
    const QList<QUrl> dropped = data.urls();
    ASSERT_TRUE(model->addFiles(std::vector<QUrl>(dropped.begin(), dropped.end()), IntakeSource::window));
    ASSERT_EQ(model->items().size(), 1u);
    const QueueItem& staged = model->items().front();
    // The staged source path holds the original byte, not a decoded or replaced form.
    EXPECT_EQ(staged.source, source);
    // Only the displayed name swaps the invalid byte for U+FFFD.
    EXPECT_EQ(QString::fromStdString(displayName(staged)), QString::fromUtf8("clip\uFFFD.mp4"));
    // No notice means the drop was not treated as an error or a duplicate.
    EXPECT_FALSE(model->intakeNotice());

    const QUuid id = staged.id;
    model->setSelectedActionID(ActionID::preset("mp4-h264"));
    model->convertStaged();
    const QueueItem done = runUntilFinished(id);
    expectPublished(done, 1.0);
    const fs::path output = std::get<S::Done>(done.state.value).output;
    // kSameFolder puts the output beside the source.
    EXPECT_EQ(output.parent_path(), source.parent_path());
    // native() compares raw bytes, so this checks that 0xFF reached the output name unchanged.
    EXPECT_TRUE(output.filename().native().starts_with("clip\xFF")) << output;
}

TEST_F(Convert, FastCutApprovalWithARealPlanPublishesTheCut)
{
    const fs::path source = test::makeClip(dir / "cut.mp4", 3.0, false, 25, "160x120");
    const QUuid id = stage(source);
    // A plain 1–2 trim on the 3 s clip, with no clip list.
    ASSERT_TRUE(model->applyTrimEdit(id, Trim{"1", "2"}, 3.0, std::nullopt, ClipExportMode::separate));
    model->setSelectedActionID(ActionID::fastCut());
    // For Fast cut, convertStaged opens a review request instead of queueing a job.
    model->convertStaged();
    ASSERT_TRUE(model->fastCutReview());
    const FastCutReviewRequest request = *model->fastCutReview();
    ASSERT_EQ(request.entries.size(), 1u);
    EXPECT_EQ(request.entries[0].trim, (Trim{"1", "2"}));
    // No issue means the entry can be approved as it is.
    EXPECT_FALSE(request.entries[0].issue);

    base::CancelToken cancel;
    // A plan is made directly with the real ffprobe, so approval is given a genuine plan rather
    // than a fabricated one.
    auto plan = engine::FastCut::planSource(source, Trim{"1", "2"}, test::helpersDir() / "ffprobe",
                                            engine::MediaInputPolicy::unrestricted, cancel);
    ASSERT_TRUE(plan.has_value()) << plan.error().stderrTail;
    // Plans are keyed by item id, matching the entries in the request.
    const std::map<QUuid, engine::FastCut::Plan> plans{{id, plan->plan}};

    // Refused while another action is selected, with a diagnostics line.
    model->setSelectedActionID(ActionID::extractAudio());
    // The approval is refused, and one trim diagnostics event records the rejection with the
    // request's id.
    EXPECT_FALSE(model->approveFastCutReview(plans, request));
    ASSERT_EQ(trimEvents->events().size(), 1u);
    EXPECT_EQ(trimEvents->events()[0].outcome, TrimDiagnosticsOutcome::rejected);
    EXPECT_EQ(trimEvents->events()[0].id, request.id);
    // Fast cut is restored so that the next refusal is caused only by the trim change.
    model->setSelectedActionID(ActionID::fastCut());

    // Refused when the entry's trim changed after the request.
    ASSERT_TRUE(model->applyTrimEdit(id, Trim{"1", "2.5"}, 3.0, std::nullopt, ClipExportMode::separate));
    // After the refused approval the item is still staged (NeedsPreset), not queued.
    EXPECT_FALSE(model->approveFastCutReview(plans, request));
    EXPECT_TRUE(model->item(id)->state.is<S::NeedsPreset>());
    // The trim is put back to 1–2 so that it matches the request again and approval can succeed.
    ASSERT_TRUE(model->applyTrimEdit(id, Trim{"1", "2"}, 3.0, std::nullopt, ClipExportMode::separate));

    // Approval queues the item as a FastCut job with the approved trim.
    EXPECT_TRUE(model->approveFastCutReview(plans, request));
    const QueueItem* queued = model->item(id);
    EXPECT_EQ(queued->kind, (JobKind{JobKind::FastCut{Trim{"1", "2"}}}));
    EXPECT_EQ(queued->trimLabel, "1\u20132");
    // The row's warning shows the plan's own summary of what it selects.
    EXPECT_EQ(queued->warningNote, plan->plan.selectionSummary());
    const QueueItem done = runUntilFinished(id);
    expectPublished(done, 1.0);
    const auto events = trimEvents->events();
    // The last diagnostics event is the successful cut itself.
    EXPECT_EQ(events[events.size() - 1].operation, TrimDiagnosticsOperation::cut);
    EXPECT_EQ(events[events.size() - 1].outcome, TrimDiagnosticsOutcome::succeeded);
}

TEST_F(Convert, TheRecordedDestinationIsTheOneUsed)
{
    const fs::path out = dir / "out";
    fs::create_directories(out);
    // This is set before build so the model is constructed with this destination.
    generalDestination = OutputDestination::Resolution{OutputDestination::Folder{out}};
    build(realTools());
    const fs::path source = test::makeClip(dir / "clip.mp4", 1.0, false, 25, "160x120");
    const QUuid id = stage(source);
    // Staging records the same-folder destination at first.
    EXPECT_EQ(model->item(id)->destination, fakes::kSameFolder);
    model->setSelectedActionID(ActionID::preset("mp4-h264"));
    model->convertStaged();
    // convertStaged replaces the row's destination with the one the job will actually write to.
    EXPECT_EQ(model->item(id)->destination, generalDestination) << "the row shows where the job writes";
    const QueueItem done = runUntilFinished(id);
    ASSERT_TRUE(done.state.is<S::Done>());
    EXPECT_EQ(std::get<S::Done>(done.state.value).output.parent_path(), out);
}

TEST_F(Convert, DuplicatesUnavailableDestinationsAndNoAction)
{
    // The general destination cannot be used, and carries the message users will see.
    generalDestination = OutputDestination::Resolution{OutputDestination::Unavailable{"The output folder is missing."}};
    build(realTools());
    // An empty file is enough, because the job fails at the destination before any media is read.
    test::writeFile(dir / "a.mp4", "");
    const QUuid a = stage(dir / "a.mp4");
    // With no action selected, the intake notice asks for one, a log line is written and no item
    // changes.
    model->convertStaged();
    EXPECT_EQ(model->intakeNotice(), "Choose an action above, then click Convert.");
    EXPECT_EQ(linesStartingWith("staged start"), std::vector<std::string>{"staged start with no resolvable action"});

    model->setSelectedActionID(ActionID::preset("mp4-h264"));
    model->convertStaged();
    // The item fails at the "destination" step with the Unavailable message. It is not cancelled.
    EXPECT_EQ(std::get<S::Failed>(model->item(a)->state.value).failure,
              (engine::JobFailure{"destination", std::nullopt, "The output folder is missing.", false}));
    // The failed item counts as neither assigned nor dropped.
    EXPECT_EQ(linesStartingWith("staged start").back(), "staged start preset=mp4-h264 assigned=0 dropped=0");
}

TEST_F(Convert, RecoveryItemsFirstAndDuplicatesDropped)
{
    // The fake factory only records requests, so the empty files are never decoded.
    auto fakes = std::make_shared<fakes::FakeConversionJobFactory>();
    conversionFactory = fakes;
    build(realTools());
    test::writeFile(dir / "a.mp4", "");
    test::writeFile(dir / "b.mp4", "");
    const QUuid ordinary = stage(dir / "a.mp4");
    const QUuid recovery = stage(dir / "b.mp4");
    // A 5–20 trim is accepted with no known duration, because nothing bounds the end.
    ASSERT_TRUE(model->applyTrimEdit(recovery, Trim{"5", "20"}, std::nullopt, std::nullopt, ClipExportMode::separate));
    // Only the "recovery" item is in the recovery set, so only it should be converted.
    QueueModelTestPeer::setConversionRecoveryIDs(*model, {recovery});
    model->setTrimStart("0:10");
    // The batch trim 0:10–0:30 applies to items without their own trim.
    model->setTrimEnd("0:30");
    model->setSelectedActionID(ActionID::preset("mp4-h264"));
    model->convertStaged();
    EXPECT_TRUE(model->item(ordinary)->state.is<S::NeedsPreset>()) << "only recovery items are converted";
    ASSERT_EQ(fakes->requests.size(), 1u);
    // The item's own 5–20 trim is used, not the batch trim.
    EXPECT_EQ(fakes->requests[0].task.preset()->options().trim, (Trim{"5", "20"})) << "its own trim wins";
    EXPECT_EQ(model->item(recovery)->trimLabel, "5\u201320");
    // Running it to the end takes it out of the staged set before the second round.
    runUntilFinished(recovery);

    // Audio takes every staged item; the same file staged twice is queued once.
    const QueueItem* first = model->item(ordinary);
    // A second item with the same source and sourceID as "ordinary" is appended to act as the
    // duplicate.
    QueueModelTestPeer::appendItems(*model, {QueueItem(first->source, first->sourceID, fakes::kSameFolder, false)});
    // An empty recovery set lets the next convertStaged consider every staged item.
    QueueModelTestPeer::setConversionRecoveryIDs(*model, {});
    model->setSelectedActionID(ActionID::extractAudio());
    // This earlier line should be cleared when items are assigned.
    model->appendIntakeNotice("earlier line");
    model->convertStaged();
    ASSERT_EQ(fakes->requests.size(), 2u);
    // The expected audio task is the default Extract Audio options with the batch trim put in.
    EXPECT_EQ(fakes->requests[1].task, engine::MediaTask::extractAudio(std::get<JobKind::ExtractAudio>(
                                           replacingTrim(*model->jobKind(ActionID::extractAudio()),
                                                         Trim{"0:10", "0:30"})
                                               .value)
                                                                           .options));
    // What remains is the recovery item and "ordinary". The duplicate was removed rather than
    // queued.
    EXPECT_EQ(model->items().size(), 2u) << "the repeat was removed";
    EXPECT_EQ(model->intakeNotice(),
              "1 waiting video is already in the queue with \u201cAudio \u00B7 Extract to M4A (AAC)\u201d, so it was removed.")
        << "assigning cleared the older lines; the duplicates line stays";
    // One item was assigned and one duplicate was dropped.
    EXPECT_EQ(linesStartingWith("staged start").back(),
              "staged start preset=action.extract-audio assigned=1 dropped=1");
    runUntilFinished(ordinary);
}

TEST_F(Convert, TrimEditBounds)
{
    test::writeFile(dir / "a.mp4", "");
    const QUuid id = stage(dir / "a.mp4");
    // Builds n copies of one clip, so every copy shares one id. The 500 case shows such identical
    // copies are still accepted.
    auto clips = [](std::size_t n) { return std::vector<ClipSelection>(n, clip("0", "1")); };
    struct Case {
        const char* what;
        std::optional<Trim> trim;
        std::optional<double> duration;
        std::optional<std::vector<ClipSelection>> clips;
        ClipExportMode mode;
        bool accepted;
    };
    // NaN is tried below as a source duration that must not be stored.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The cases run in order, each on the state left by the last accepted one. The limits: 1 to
    // 500 clips, keep and remove need clips, nothing may end past the duration, and an inverted
    // trim is refused even with no duration.
    const std::vector<Case> cases = {
        {"no clips in a list", std::nullopt, 10.0, clips(0), ClipExportMode::separate, false},
        {"500 clips", std::nullopt, 10.0, clips(500), ClipExportMode::separate, true},
        {"501 clips", std::nullopt, 10.0, clips(501), ClipExportMode::separate, false},
        {"keep without clips", std::nullopt, 10.0, std::nullopt, ClipExportMode::keep, false},
        {"remove without clips", std::nullopt, 10.0, std::nullopt, ClipExportMode::remove, false},
        {"a clip past the end", std::nullopt, 10.0, std::vector<ClipSelection>{clip("0", "1"), clip("9", "12")},
         ClipExportMode::separate, false},
        {"a trim past the end", Trim{"1", "11"}, 10.0, std::nullopt, ClipExportMode::separate, false},
        {"an inverted trim", Trim{"5", "2"}, std::nullopt, std::nullopt, ClipExportMode::separate, false},
        {"a trim that is not a time", Trim{"abc", std::nullopt}, 10.0, std::nullopt, ClipExportMode::separate, false},
        {"keep joined ranges", std::nullopt, 10.0, std::vector<ClipSelection>{clip("0", "1"), clip("2", "3")},
         ClipExportMode::keep, true},
        {"a plain trim", Trim{"1", "2"}, 10.0, std::nullopt, ClipExportMode::separate, true},
        {"nothing: clears the edit", std::nullopt, std::nullopt, std::nullopt, ClipExportMode::separate, true},
    };
    for (const auto& c : cases) {
        // A copy is taken before each edit so a refused edit can be compared against it.
        QueueItem before = *model->item(id);
        EXPECT_EQ(model->applyTrimEdit(id, c.trim, c.duration, c.clips, c.mode), c.accepted) << c.what;
        const QueueItem& after = *model->item(id);
        if (!c.accepted) {
            // A refused edit leaves the pending trim and clips exactly as they were.
            EXPECT_EQ(after.pendingTrim, before.pendingTrim) << c.what;
            EXPECT_EQ(after.pendingClips, before.pendingClips) << c.what;
            continue;
        }
        // An accepted edit stores the trim, clips and mode exactly as given. In the last case that
        // is all empties, which clears the edit.
        EXPECT_EQ(after.pendingTrim, c.trim) << c.what;
        EXPECT_EQ(after.pendingClips, c.clips) << c.what;
        EXPECT_EQ(after.pendingClipMode, c.mode) << c.what;
    }
    // The accepted cases stored the 10.0 duration.
    EXPECT_EQ(model->item(id)->sourceDurationSeconds, 10.0);
    for (double duration : {0.0, -1.0, nan}) {
        // Zero, negative and NaN durations still let the edit through, but they never replace the
        // stored duration.
        EXPECT_TRUE(model->applyTrimEdit(id, std::nullopt, duration, std::nullopt, ClipExportMode::separate));
        EXPECT_EQ(model->item(id)->sourceDurationSeconds, 10.0) << duration << " is not stored";
    }
    // Moving the item to Waiting takes it out of staging.
    QueueModelTestPeer::updateItem(*model, id, [](QueueItem& item) { item.state.value = S::Waiting{}; });
    // Trim edits are refused once an item is queued.
    EXPECT_FALSE(model->applyTrimEdit(id, std::nullopt, 10.0, std::nullopt, ClipExportMode::separate));
    // A fresh id that is in no row is refused.
    EXPECT_FALSE(model->applyTrimEdit(newQueueID(), std::nullopt, 10.0, std::nullopt, ClipExportMode::separate));
}

TEST_F(Convert, KeepingATrimMakesARecoveryItemUnlessATranscriptWouldBeLost)
{
    // A failed Fast cut that carried the 3–7 trim is the recovery candidate.
    QueueItem failedCut(dir / "cut.mp4", std::nullopt, fakes::kSameFolder, false);
    failedCut.kind = JobKind{JobKind::FastCut{Trim{"3", "7"}}};
    failedCut.state.value = S::Failed{{"cut", std::nullopt, "no", false}};
    QueueItem heldTranscript(dir / "talk.mov", std::nullopt, fakes::kSameFolder, false);
    // A failed transcription still holding text that has not been saved.
    heldTranscript.state.value = S::Failed{{"transcription", std::nullopt, "no", false}};
    heldTranscript.unsavedTranscript = "words";
    QueueItem exporting(dir / "memo.mov", std::nullopt, fakes::kSameFolder, false);
    exporting.state.value = S::Done{dir / "memo.transcript.txt"};
    // A Done row whose transcript export is still running.
    exporting.isExportingTranscript = true;
    const QUuid oldID = failedCut.id;
    QueueModelTestPeer::setItems(*model, {failedCut, heldTranscript, exporting});
    // Only the failed cut is in the recovery set.
    QueueModelTestPeer::setConversionRecoveryIDs(*model, {oldID});
    model->setSelectedActionID(ActionID::fastCut());

    // Keeping a trim would replace the row and lose the held text, so the request is refused.
    EXPECT_FALSE(model->keepTrimForConversion(heldTranscript.id, std::nullopt)) << "the held text would be lost";
    // It is also refused while a transcript is being exported.
    EXPECT_FALSE(model->keepTrimForConversion(exporting.id, std::nullopt));
    EXPECT_EQ(model->item(heldTranscript.id)->unsavedTranscript, "words");

    // Keeping the cut's trim replaces the row, in place at index 0, with a new staged item under a
    // new id.
    EXPECT_TRUE(model->keepTrimForConversion(oldID, std::nullopt));
    const QueueItem& replaced = model->items()[0];
    EXPECT_NE(replaced.id, oldID);
    // The replacement takes the failed cut's 3–7 trim as its pending trim and has no job kind yet.
    EXPECT_EQ(replaced.pendingTrim, (Trim{"3", "7"}));
    EXPECT_TRUE(replaced.state.is<S::NeedsPreset>());
    EXPECT_FALSE(replaced.kind);
    // The recovery set follows the row to its new id.
    EXPECT_EQ(QueueModelTestPeer::conversionRecoveryIDs(*model), QSet<QUuid>{replaced.id});
    // The action selection is cleared so that a conversion preset has to be chosen next.
    EXPECT_FALSE(model->selectedActionID());
    EXPECT_EQ(model->intakeNotice(),
              "File trim kept. Choose a video conversion preset, review its settings, then choose Trim & convert.");
    // A "recovery" diagnostics event records the step.
    EXPECT_EQ(trimEvents->events().back().operation, TrimDiagnosticsOperation::recovery);
}

// A held transcript saved beside its video is as readable as the umask lets any new file be.
TEST_F(Convert, ASavedHeldTranscriptTakesItsModeFromTheUmask)
{
    // Each case pairs a umask with the mode the new transcript should get.
    struct Case {
        mode_t umask;
        mode_t mode;
    };
    // The expected mode is 0666 with the umask's bits cleared: 0666 & ~022 = 0644 and 0666 & ~077
    // = 0600.
    for (const Case c : {Case{022, 0644}, Case{077, 0600}}) {
        SCOPED_TRACE(c.umask);
        // A separate folder per case, so the second save does not meet the first file and pick a
        // numbered name.
        const fs::path folder = dir / ("saved-" + std::to_string(c.umask));
        fs::create_directories(folder);
        QueueItem held(dir / "talk.mov", std::nullopt, fakes::kSameFolder, false);
        held.state.value = S::Failed{{"transcription", std::nullopt, "Could not write.", false}};
        held.unsavedTranscript = "all the words";
        // Each case appends its own held item with a new id.
        QueueModelTestPeer::appendItems(*model, {held});
        {
            // The umask applies only while the save runs and drains. It is restored before lstat.
            const ScopedUmask umask(c.umask);
            model->saveTranscript(held.id, folder);
            // The save runs on the executor. Posts are waited for and drained until the export
            // flag clears, and the ASSERT fails if no post arrives.
            while (model->item(held.id)->isExportingTranscript) {
                ASSERT_TRUE(executor->waitForPost());
                executor->drain();
            }
        }
        struct stat st {};
        // lstat inspects the file itself, not a link target.
        ASSERT_EQ(::lstat((folder / "talk.transcript.txt").c_str(), &st), 0);
        // The mask 07777 drops the file-type bits and keeps the permission, setuid, setgid and
        // sticky bits.
        EXPECT_EQ(st.st_mode & 07777, c.mode);
    }
}

TEST_F(Convert, SavingHeldTranscriptsAndClearingFinishedItems)
{
    const fs::path folder = dir / "transcripts";
    fs::create_directories(folder);
    // An existing talk.transcript.txt forces the complete transcript to take a numbered name.
    test::writeFile(folder / "talk.transcript.txt", "earlier");
    QueueItem partial(dir / "talk.mov", std::nullopt, fakes::kSameFolder, false);
    // A cancelled transcription whose text is marked partial.
    partial.state.value = S::Failed{{"transcription", std::nullopt, "Cancelled.", true}};
    partial.unsavedTranscript = "first words";
    partial.partialTranscript = true;
    // A second item with the same talk.mov source, whose full text failed to write.
    QueueItem complete(dir / "talk.mov", std::nullopt, fakes::kSameFolder, false);
    complete.state.value = S::Failed{{"transcription", std::nullopt, "Could not write.", false}};
    complete.unsavedTranscript = "all the words";
    QueueItem finished(dir / "done.mp4", std::nullopt, fakes::kSameFolder, false);
    finished.state.value = S::Done{dir / "done-out.mp4"};
    QueueModelTestPeer::setItems(*model, {partial, complete, finished});
    EXPECT_TRUE(model->hasUnsavedTranscripts());
    // Held text makes hasUnsavedTranscripts true, but it does not count as active work.
    EXPECT_FALSE(model->hasActiveWork()) << "finished items are not active work";

    model->saveTranscript(partial.id, folder);
    model->saveTranscript(partial.id, folder); // a second save while the first runs does nothing
    // The first save is now in flight.
    EXPECT_TRUE(model->item(partial.id)->isExportingTranscript);
    // Clearing now removes only the Done row. The partial item is saving and the complete item
    // still holds text.
    model->clearFinished();
    EXPECT_EQ(model->items().size(), 2u) << "held and saving items stay";
    model->saveTranscript(complete.id, folder);
    // Drains until both saves have finished.
    while (model->item(partial.id)->isExportingTranscript || model->item(complete.id)->isExportingTranscript) {
        ASSERT_TRUE(executor->waitForPost());
        executor->drain();
    }
    // A partial transcript is saved as "talk.partial.transcript.txt", and its path is recorded on
    // the row.
    EXPECT_EQ(model->item(partial.id)->recoveredTranscriptURL, folder / "talk.partial.transcript.txt");
    EXPECT_TRUE(model->item(partial.id)->state.is<S::Failed>()) << "a partial save leaves the failure";
    // Once the text is written, the row no longer holds it.
    EXPECT_FALSE(model->item(partial.id)->unsavedTranscript);
    EXPECT_EQ(test::readFile(folder / "talk.partial.transcript.txt"), "first words");
    // The complete save becomes Done with "-2" because talk.transcript.txt already existed.
    EXPECT_EQ(model->item(complete.id)->state, (S{S::Done{folder / "talk.transcript-2.txt"}}));
    EXPECT_EQ(test::readFile(folder / "talk.transcript-2.txt"), "all the words");

    // A folder that cannot take it keeps the text and says so.
    QueueItem held(dir / "memo.mov", std::nullopt, fakes::kSameFolder, false);
    held.state.value = S::Failed{{"transcription", std::nullopt, "x", false}};
    held.unsavedTranscript = "memo";
    QueueModelTestPeer::appendItems(*model, {held});
    // Saving into a folder that does not exist fails.
    model->saveTranscript(held.id, dir / "missing");
    while (model->item(held.id)->isExportingTranscript) {
        ASSERT_TRUE(executor->waitForPost());
        executor->drain();
    }
    // After the failed save the text is still held and the row shows the save error.
    EXPECT_EQ(model->item(held.id)->unsavedTranscript, "memo");
    EXPECT_EQ(model->item(held.id)->transcriptSaveError,
              "Could not save the transcript. Choose another folder and try again. The text is still held here; "
              "save it before quitting.");

    // Clearing now removes the Done complete item and the saved partial one, even though it is
    // Failed. The row whose text is still held stays.
    model->clearFinished();
    ASSERT_EQ(model->items().size(), 1u) << "only the item still holding text stays";
    EXPECT_EQ(model->items()[0].id, held.id);
    // Without confirmation, discarding does nothing.
    model->discardTranscript(held.id, false);
    EXPECT_EQ(model->items().size(), 1u) << "held text is discarded only when confirmed";
    model->discardTranscript(held.id, true);
    // Confirmed discard removes the row and its text.
    EXPECT_TRUE(model->items().empty());
    EXPECT_FALSE(model->hasUnsavedTranscripts());
}

TEST_F(Convert, RemovingARunningConversionKeepsItsRowUntilItReports)
{
    const fs::path tools = dir / "tools";
    fs::create_directories(tools);
    const auto helpers = test::helpersDir();
    const fs::path encoding = dir / "encoding";
    // The fake ffmpeg hangs, and is given "--ready" with the encoding path, whose file the test
    // waits for.
    const fs::path ffmpeg = test::installFakeTool(tools / "ffmpeg", test::FakeToolMode::hang, {"--ready", encoding.string()});
    // Only ffmpeg is faked. ffprobe and gifsicle are the real helpers.
    build(engine::Tools{ffmpeg, helpers / "ffprobe", helpers / "gifsicle", std::nullopt});
    const fs::path a = test::makeClip(dir / "a.mp4", 1.0, false, 25, "160x120");
    const fs::path b = test::makeClip(dir / "b.mp4", 1.0, false, 25, "160x120");
    // Both files are enqueued directly with the mp4-h264 kind, skipping staging.
    QueueModelTestPeer::intake(*model).enqueue(identified({a, b}), presetKind("mp4-h264"), std::nullopt, fakes::kSameFolder, false);
    const QUuid running = model->items()[0].id;
    const QUuid waiting = model->items()[1].id;
    EXPECT_TRUE(model->hasActiveWork());
    // Starts the first item, so "running" runs and "waiting" waits.
    QueueModelTestPeer::startNext(*model);
    // The waiting row is removed at once.
    model->removeItem(waiting);
    EXPECT_EQ(model->items().size(), 1u) << "a waiting item goes at once";

    // Once ffmpeg runs, removing the running item cancels it but keeps the row.
    ASSERT_TRUE(test::waitForFile(encoding));
    model->removeItem(running);
    // The row stays, still Running, until the job reports.
    ASSERT_NE(model->item(running), nullptr);
    EXPECT_TRUE(model->item(running)->state.is<S::Running>());
    const QueueItem ended = runUntilFinished(running);
    // The job ends Failed with wasCancelled set. It posts no notification and leaves no child
    // process behind.
    EXPECT_TRUE(std::get<S::Failed>(ended.state.value).failure.wasCancelled);
    EXPECT_TRUE(notifications.empty());
    EXPECT_EQ(test::childProcesses(), std::vector<int>{});
    // Removing a finished row is ignored. Only clearing takes it away.
    model->removeItem(running);
    EXPECT_NE(model->item(running), nullptr) << "a finished item leaves only by clearing";
}

} // namespace
} // namespace kestrova::app
