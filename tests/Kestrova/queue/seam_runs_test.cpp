// Runs through the seams with scripted jobs: what an engine job reports becomes item fields and
// log lines, frame exports get their phase, warning and summary texts, transcriptions their
// stages, kept transcripts and set-up notices, and the scheduler's order and hold rule.
#include "tests/Kestrova/queue/run_fixture.h"

#include "Kestrova/queue/job_texts.h"
#include "tests/Kestrova/queue/queue_model_test_peer.h"

#include <stdexcept>

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;
using fakes::RunFixture;
using S = QueueItem::State;

// Plays a fixed report sequence on the job's thread.
class ScriptedConversionJob final : public ConversionJobHandle {
public:
    // Called on the job's thread with the queue's callbacks before the outcome is returned; tests
    // capture their locals by reference, which holds because each test waits for the run to
    // finish.
    std::function<void(const engine::JobCallbacks&)> script;
    // The default outcome names a path that does not exist, so a finished item's output size stays
    // unknown.
    std::expected<fs::path, engine::JobFailure> outcome = fs::path("/nowhere/out.mp4");
    // When set, run throws after the script, so the queue sees an exception rather than a failure
    // value.
    bool throws = false;

    std::expected<fs::path, engine::JobFailure> run(const engine::JobCallbacks& callbacks) override
    {
        if (script)
            script(callbacks);
        if (throws)
            throw std::runtime_error("disk on fire");
        return outcome;
    }
    // Cancelling does nothing here: a scripted job always plays its whole script.
    void cancel(double) override {}
};

// Keeps every job it makes, in order; tests script jobs[0] right after enqueueing and before
// startNext, so the job exists from enqueue on.
class ScriptedFactory final : public ConversionJobFactory {
public:
    std::vector<std::shared_ptr<ScriptedConversionJob>> jobs;
    std::shared_ptr<ConversionJobHandle> makeJob(ConversionJobRequest) override
    {
        jobs.push_back(std::make_shared<ScriptedConversionJob>());
        return jobs.back();
    }
};

class SeamRuns : public RunFixture {
protected:
    SeamRuns()
    {
        // Set before build, since build reads conversionFactory when it wires the model.
        conversionFactory = scripted;
        // The tool paths need not exist: scripted jobs never start a tool.
        build(engine::Tools{"/helpers/ffmpeg", "/helpers/ffprobe", "/helpers/gifsicle", std::nullopt});
    }

    // A real, empty file as the source, so sizes can be read.
    std::vector<IdentifiedFile> sourceFile(const std::string& name)
    {
        // 100 bytes, so a finished item's sourceBytes reads 100.
        test::writeFile(dir / name, std::string(100, 'x'));
        return identified({dir / name});
    }

    std::shared_ptr<ScriptedFactory> scripted = std::make_shared<ScriptedFactory>();
};

TEST_F(SeamRuns, EngineReportsBecomeItemFieldsAndLogLines)
{
    // A trimmed mp4-h264 conversion; the script probes the source twice and warns twice to show
    // what is kept once and what is logged each time.
    auto kind = replacingTrim(presetKind("mp4-h264"), engine::Trim{"1", "3"});
    ASSERT_EQ(QueueModelTestPeer::intake(*model).enqueue(sourceFile("clip.MOV"), kind, "1\u20133", fakes::kSameFolder, false), 1);
    const QUuid id = model->items()[0].id;
    auto& job = *scripted->jobs[0];
    engine::MediaInfo source;
    source.durationSeconds = 12.5;
    source.width = 1920;
    source.height = 1080;
    source.isHDR = true;
    job.script = [&](const engine::JobCallbacks& c) {
        c.onSourceProbed(source);
        c.onSourceProbed(source);
        c.onWarning("/home/me/clip.MOV: odd timestamps");
        c.onWarning("/home/me/clip.MOV: odd timestamps");
        c.onPhase(engine::JobPhase::copyingToDestination);
        engine::MediaInfo output;
        output.durationSeconds = 2.0;
        c.onOutputProbed(output);
    };
    QueueModelTestPeer::startNext(*model);
    const QueueItem done = runUntilFinished(id);
    EXPECT_EQ(done.sourceDurationSeconds, 12.5);
    EXPECT_EQ(done.outputDurationSeconds, 2.0);
    EXPECT_TRUE(done.isHDR);
    EXPECT_EQ(done.phaseLabel, "Copying to destination\u2026");
    EXPECT_EQ(done.warningNote, "/home/me/clip.MOV: odd timestamps") << "the row keeps the text, once";
    EXPECT_EQ(done.sourceBytes, 100);
    EXPECT_EQ(done.outputBytes, std::nullopt) << "the output cannot be read";

    // The start line names the preset and the source's extension lower-cased, MOV becoming mov.
    EXPECT_EQ(linesStartingWith("job start"), std::vector<std::string>{"job start preset=mp4-h264 input=mov"});
    // One probe line per report; 12.5 seconds shows as dur=13s.
    EXPECT_EQ(linesStartingWith("job probe"),
              std::vector<std::string>(2, "job probe 1920x1080 audio=none dur=13s hdr=true"));
    // Logged once although the source was probed twice: an HDR source with this preset yields SDR
    // output.
    EXPECT_EQ(linesStartingWith("job hdr-source"),
              std::vector<std::string>{"job hdr-source preset=mp4-h264 \u2014 output will be SDR"});
    // Each warning is logged, with the path before the colon left out.
    EXPECT_EQ(linesStartingWith("job warning"), std::vector<std::string>(2, "job warning: odd timestamps"))
        << "logged redacted";
    // Both warnings reach the recent engine errors; the first 21 characters of an entry come
    // before the redacted text.
    const auto entries = recent->entries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].substr(21), "odd timestamps");
}

TEST_F(SeamRuns, CheckingACutHidesProgressAndRecordsTrimEvents)
{
    // A Fast cut with a trim whose job probes an HDR source, reports half progress, enters the cut
    // check and then fails verification.
    auto kind = *model->jobKind(ActionID::fastCut());
    ASSERT_EQ(QueueModelTestPeer::intake(*model).enqueue(sourceFile("cut.mp4"), replacingTrim(kind, engine::Trim{"1", "2"}), std::nullopt,
                             fakes::kSameFolder, false),
              1);
    const QUuid id = model->items()[0].id;
    engine::MediaInfo hdr;
    hdr.isHDR = true;
    scripted->jobs[0]->script = [&](const engine::JobCallbacks& c) {
        c.onSourceProbed(hdr);
        c.onProgress(0.5);
        c.onPhase(engine::JobPhase::checkingCut);
    };
    // The failure value is what the last trim event must carry.
    scripted->jobs[0]->outcome = std::unexpected(engine::JobFailure{"verify", 1, "bad cut", false});
    QueueModelTestPeer::startNext(*model);
    // Returns once the job thread has posted, leaving the posted work undrained for
    // runUntilFinished.
    executor->waitForPost();
    // Deliver the reports one by one: the checking phase makes the progress unknown.
    const QueueItem ended = runUntilFinished(id);
    EXPECT_TRUE(ended.isCheckingCut);
    EXPECT_FALSE(ended.isHDR) << "a Fast cut never marks HDR";
    EXPECT_TRUE(linesStartingWith("job hdr-source").empty());
    EXPECT_EQ(linesStartingWith("job start"), std::vector<std::string>{"job start preset=action.fast-cut input=mp4"});
    const auto events = trimEvents->events();
    // Three events: the cut's start, a verification event, and a failed outcome carrying the job's
    // failure.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0].operation, TrimDiagnosticsOperation::cut);
    EXPECT_EQ(events[0].outcome, TrimDiagnosticsOutcome::started);
    EXPECT_EQ(events[1].operation, TrimDiagnosticsOperation::verification);
    EXPECT_EQ(events[2].outcome, TrimDiagnosticsOutcome::failed);
    EXPECT_EQ(events[2].error, (presets::TrimDiagnostics::Error{engine::JobFailure{"verify", 1, "bad cut", false}}));

    // Progress after the check began is ignored.
    QueueItem running(dir / "x.mp4", std::nullopt, fakes::kSameFolder, false);
    // A hand-made running item already checking its cut lets the runs be called directly, with no
    // job.
    running.state.value = S::Running{};
    running.isCheckingCut = true;
    const QUuid runningID = running.id;
    QueueModelTestPeer::appendItems(*model, {running});
    // Progress while checking is dropped, so the state keeps its empty Running.
    QueueModelTestPeer::runs(*model).applyProgress(runningID, 0.7);
    EXPECT_EQ(model->item(runningID)->state, (S{S::Running{}}));
    // A later phase, here encoding, ends the check, and the same progress is then applied.
    QueueModelTestPeer::runs(*model).applyJobPhase(runningID, engine::JobPhase::encoding);
    QueueModelTestPeer::runs(*model).applyProgress(runningID, 0.7);
    EXPECT_EQ(model->item(runningID)->state, (S{S::Running{0.7}}));
}

TEST_F(SeamRuns, AJobThatThrowsFailsAsUnexpectedAndTheNextStarts)
{
    ASSERT_EQ(QueueModelTestPeer::intake(*model).enqueue(sourceFile("a.mp4"), presetKind("mp4-h264"), std::nullopt, fakes::kSameFolder, false), 1);
    ASSERT_EQ(QueueModelTestPeer::intake(*model).enqueue(sourceFile("b.mp4"), presetKind("mp4-h264"), std::nullopt, fakes::kSameFolder, false), 1);
    // The first job throws; its exception becomes a failure and the queue moves on to the second.
    scripted->jobs[0]->throws = true;
    const QUuid first = model->items()[0].id;
    const QUuid second = model->items()[1].id;
    QueueModelTestPeer::startNext(*model);
    EXPECT_TRUE(model->item(second)->state.is<S::Waiting>()) << "one job at a time";
    const QueueItem failed = runUntilFinished(first);
    // The failure step is unexpected, there is no exit code, and the message is the exception's
    // text.
    EXPECT_EQ(std::get<S::Failed>(failed.state.value).failure,
              (engine::JobFailure{"unexpected", std::nullopt, "disk on fire", false}));
    // The failed line gives step and exit, and hides the file as <private>.
    EXPECT_EQ(linesStartingWith("job failed"),
              std::vector<std::string>{"job failed step=unexpected exit=n/a file=<private>"});
    const QueueItem done = runUntilFinished(second);
    EXPECT_TRUE(done.state.is<S::Done>());
    // One notification for each finished item, the failed one included.
    EXPECT_EQ(notifications.size(), 2u);
}

TEST_F(SeamRuns, ARemovedItemsRunStillLetsTheNextStart)
{
    ASSERT_EQ(QueueModelTestPeer::intake(*model).enqueue(sourceFile("a.mp4"), presetKind("mp4-h264"), std::nullopt, fakes::kSameFolder, false), 1);
    ASSERT_EQ(QueueModelTestPeer::intake(*model).enqueue(sourceFile("b.mp4"), presetKind("mp4-h264"), std::nullopt, fakes::kSameFolder, false), 1);
    const QUuid second = model->items()[1].id;
    QueueModelTestPeer::startNext(*model);
    ASSERT_TRUE(executor->waitForPost());
    // Replaces the list with only the second item while the first item's job is running, as
    // removing it would.
    QueueModelTestPeer::setItems(*model, {model->items()[1]});
    EXPECT_TRUE(runUntilFinished(second).state.is<S::Done>());
    // Only the second item's completion is logged; the removed item's results are dropped.
    EXPECT_EQ(linesStartingWith("job completed").size(), 1u) << "nothing is recorded for the removed item";
}

// Frame exports through their seam.
class ScriptedFramesJob final : public FrameExtractionJob {
public:
    // Same pattern as the conversion script, for frame exports: script on the job's thread, then a
    // fixed outcome, with cancel ignored.
    std::function<void(const FrameExtractionCallbacks&)> script;
    std::expected<FrameExtractionResult, engine::JobFailure> outcome;
    std::expected<FrameExtractionResult, engine::JobFailure> run(const FrameExtractionCallbacks& c) override
    {
        if (script)
            script(c);
        return outcome;
    }
    void cancel(double) override {}
};

TEST_F(SeamRuns, ShutdownDuringAFrameExportCancelsItAndStartsNothing)
{
    // A frame export followed by a conversion; the export comes from the fixture's fake frames
    // factory.
    ASSERT_EQ(QueueModelTestPeer::intake(*model).enqueue(sourceFile("a.mp4"), *model->jobKind(ActionID::frames()), std::nullopt,
                             fakes::kSameFolder, false),
              1);
    ASSERT_EQ(QueueModelTestPeer::intake(*model).enqueue(sourceFile("b.mp4"), presetKind("mp4-h264"), std::nullopt, fakes::kSameFolder, false), 1);
    auto job = frames->jobs[0];
    const QUuid id = model->items()[0].id;
    QueueModelTestPeer::startNext(*model);
    // Shutdown with the export running cancels it and takes the waiting conversion out of the
    // queue.
    model->shutdown();
    // The fake records the argument of its cancel call; shutdown passes 5.0.
    EXPECT_EQ(job->cancelledWith(), 5.0);
    ASSERT_EQ(model->items().size(), 1u);
    // Lets the cancelled export post its end, after which nothing is running and no second start
    // line appears.
    runUntilFinished(id);
    EXPECT_FALSE(QueueModelTestPeer::runs(*model).isWorking());
    EXPECT_EQ(linesStartingWith("job start").size(), 1u) << "no other item starts afterwards";
}

TEST_F(SeamRuns, FrameExportShowsPhaseWarningsAndSummary)
{
    const fs::path folder = dir / "clip-frames";
    // The output folder holds one 15000-byte file, while the manifest lists two 160 by 120 frames.
    fs::create_directories(folder);
    test::writeFile(folder / "frame-001.jpg", std::string(15000, 'x'));
    auto job = std::make_shared<ScriptedFramesJob>();
    engine::FrameManifest manifest;
    for (int i = 1; i <= 2; ++i) {
        engine::FrameManifest::Frame frame;
        frame.index = i;
        frame.width = 160;
        frame.height = 120;
        manifest.frames.push_back(frame);
    }
    job->outcome = FrameExtractionResult{folder, manifest};
    job->script = [](const FrameExtractionCallbacks& c) {
        c.onPhase(FrameExtractionPhase::extracting);
        c.onWarning(FrameWarning::permissionsNotEnforced);
        c.onWarning(FrameWarning::permissionsNotEnforced);
        c.onProgress(0.5);
    };
    // A hand-built item with the scripted job attached, appended past intake so the fake frames
    // factory is not used.
    QueueItem item(dir / "clip.webm", std::nullopt, fakes::kSameFolder, false);
    test::writeFile(item.source, std::string(10, 'x'));
    item.attachJob(std::shared_ptr<FrameExtractionJob>(job), *model->jobKind(ActionID::frames()), std::nullopt);
    const QUuid id = item.id;
    QueueModelTestPeer::appendItems(*model, {item});
    QueueModelTestPeer::startNext(*model);
    const QueueItem done = runUntilFinished(id);
    ASSERT_TRUE(done.state.is<S::Done>());
    EXPECT_EQ(std::get<S::Done>(done.state.value).output, folder);
    // The summary takes the frame count and size from the manifest and 15 KB from the 15000 bytes
    // in the folder.
    EXPECT_EQ(done.framesSummary, "2 frames \u00B7 160\u00D7120 \u00B7 JPEG \u00B7 15 KB");
    // The extracting phase is shown as Saving frames….
    EXPECT_EQ(done.phaseLabel, "Saving frames\u2026");
    // The row keeps the warning text once, while the log gets one line per report.
    EXPECT_EQ(done.warningNote, framesWarningText(FrameWarning::permissionsNotEnforced));
    EXPECT_EQ(done.sourceBytes, 10);
    EXPECT_EQ(done.outputBytes, std::nullopt);
    EXPECT_EQ(linesStartingWith("job warning"),
              std::vector<std::string>(2, "job warning frames=permissions-not-enforced"));
    EXPECT_EQ(linesStartingWith("job start"), std::vector<std::string>{"job start action=action.frames input=webm"});
    // The notification names the output folder.
    EXPECT_EQ(notifications,
              (std::vector<std::pair<std::string, std::string>>{{"Frames exported", "clip-frames"}}));
    EXPECT_TRUE(recent->entries().empty()) << "frame warnings are not engine errors";
}

// Transcriptions through their seam.
class TranscriptionRuns : public SeamRuns {
protected:
    // Enqueues a transcription of a fresh source file and returns the fake job the factory made
    // for it, whose input is not yet prepared.
    std::shared_ptr<fakes::FakeTranscriptionJob> queueTranscription(const std::string& name)
    {
        QueueModelTestPeer::intake(*model).enqueue(sourceFile(name), *model->jobKind(ActionID::transcribe()), std::nullopt, fakes::kSameFolder,
                       false);
        return transcriptions->jobs.back();
    }
};

TEST_F(TranscriptionRuns, StagesResultsKeptTextAndNotices)
{
    auto done = queueTranscription("talk.mov");
    const fs::path transcript = dir / "talk.transcript.txt";
    test::writeFile(transcript, "hello");
    done->outcome = transcript;
    // One stage report, part 2 of 5 while transcribing, sets the phase label checked below.
    done->stages = {{TranscriptionStage::Kind::transcribing, 2, 5}};
    auto partial = queueTranscription("chat.mp4");
    // A save failure after a cancel that still carries the transcript text, its format and the
    // partial flag.
    partial->outcome = std::unexpected(CompletedTranscriptSaveFailure{
        "some words", TranscriptFormat::srt, true, {TranscriptionError::Kind::cancelled, "Cancelled."}, nullptr});
    auto noKey = queueTranscription("memo.mp4");
    // Two jobs fail for a missing key; each gets a failed notification.
    noKey->outcome = std::unexpected(TranscriptionError{TranscriptionError::Kind::keyMissing, "No key."});
    auto noKeyAgain = queueTranscription("memo2.mp4");
    noKeyAgain->outcome = noKey->outcome;
    ASSERT_EQ(model->items().size(), 4u);
    EXPECT_EQ(done->boundWith, std::optional<std::optional<MediaFileIdentity>>(model->items()[0].sourceID->target))
        << "the input is prepared against the file intake saw";
    // Preparing all four inputs and draining lets the scheduler start the first; the runs then go
    // one at a time.
    for (auto& job : {done, partial, noKey, noKeyAgain})
        job->completeInput();
    executor->drain();

    const QueueItem first = runUntilFinished(model->items()[0].id);
    EXPECT_EQ(first.state, (S{S::Done{transcript}}));
    EXPECT_EQ(first.phaseLabel, "Sending and transcribing part 2 of 5\u2026");
    // The transcript file holds hello, five bytes.
    EXPECT_EQ(first.outputBytes, 5);
    const QueueItem second = runUntilFinished(model->items()[1].id);
    EXPECT_EQ(second.unsavedTranscript, "some words");
    EXPECT_EQ(second.recoveredTranscriptFormat, TranscriptFormat::srt);
    EXPECT_TRUE(second.partialTranscript);
    EXPECT_TRUE(std::get<S::Failed>(second.state.value).failure.wasCancelled);
    const QueueItem third = runUntilFinished(model->items()[2].id);
    EXPECT_EQ(std::get<S::Failed>(third.state.value).failure,
              (engine::JobFailure{"transcription", std::nullopt, "No key.", false}));
    runUntilFinished(model->items()[3].id);

    // All four runs count as finished, cancelled and failed ones included.
    EXPECT_EQ(QueueModelTestPeer::transcriptionRunsFinished(*model), 4);
    EXPECT_EQ(model->intakeNotice(),
              "Transcription isn\u2019t set up yet. Add an OpenRouter API key in Settings \u25B8 Transcription.");
    // The cancelled run sends no notification; the others do, the finished one naming its
    // transcript file.
    EXPECT_EQ(notifications,
              (std::vector<std::pair<std::string, std::string>>{{"Transcription finished", "talk.transcript.txt"},
                                                                {"Transcription failed", "memo.mp4"},
                                                                {"Transcription failed", "memo2.mp4"}}));
    EXPECT_EQ(linesStartingWith("job start"), (std::vector<std::string>{
                                                  "job start action=action.transcribe input=mov",
                                                  "job start action=action.transcribe input=mp4",
                                                  "job start action=action.transcribe input=mp4",
                                                  "job start action=action.transcribe input=mp4"}));
    // Only the cancelled run logs a cancelled line.
    EXPECT_EQ(linesStartingWith("job cancelled"), std::vector<std::string>{"job cancelled step=transcription"});
    // Transcription failures do not reach the recent engine errors.
    EXPECT_TRUE(recent->entries().empty());
}

TEST_F(TranscriptionRuns, AnUnpreparedTranscriptionHoldsTheItemsBehindIt)
{
    auto transcription = queueTranscription("talk.mov");
    ASSERT_EQ(QueueModelTestPeer::intake(*model).enqueue(sourceFile("a.mp4"), presetKind("mp4-h264"), std::nullopt, fakes::kSameFolder, false), 1);
    const QUuid conversion = model->items()[1].id;
    // With the first item's input unprepared, the scheduler starts nothing, not even the
    // conversion behind it.
    QueueModelTestPeer::startNext(*model);
    EXPECT_FALSE(QueueModelTestPeer::runs(*model).isWorking());
    EXPECT_TRUE(model->item(conversion)->state.is<S::Waiting>()) << "held behind the transcription";

    EXPECT_TRUE(linesStartingWith("job start").empty());

    transcription->completeInput();
    executor->drain(); // the preparation's end starts the scheduler
    // The transcription finishes first, then the conversion starts.
    runUntilFinished(model->items()[0].id);
    EXPECT_TRUE(runUntilFinished(conversion).state.is<S::Done>());
    EXPECT_EQ(linesStartingWith("job start"),
              (std::vector<std::string>{"job start action=action.transcribe input=mov",
                                        "job start preset=mp4-h264 input=mp4"}))
        << "the transcription starts first";
}

TEST_F(TranscriptionRuns, AFullSourceQueueFailsTheWaitingTranscription)
{
    auto transcription = queueTranscription("talk.mov");
    ASSERT_EQ(QueueModelTestPeer::intake(*model).enqueue(sourceFile("a.mp4"), presetKind("mp4-h264"), std::nullopt, fakes::kSameFolder, false), 1);
    const std::string message = "Kestrova can\u2019t open another transcription input right now. Let some "
                                "transcriptions finish, or clear the queue and add this file again.";
    // The preparation ends with sourceQueueFull, which fails the item straight away with the given
    // message and no exit code.
    transcription->completeInput({TranscriptionError{TranscriptionError::Kind::sourceQueueFull, message}});
    executor->drain();
    EXPECT_EQ(model->items()[0].state,
              (S{S::Failed{{"transcription", std::nullopt, message, false}}}));
    EXPECT_TRUE(runUntilFinished(model->items()[1].id).state.is<S::Done>()) << "the scheduler went on";
}

TEST_F(TranscriptionRuns, ARemovedTranscriptionsPreparationIsAbandoned)
{
    auto transcription = queueTranscription("talk.mov");
    // Removing the item while its input is unprepared cancels the preparation once.
    model->removeItem(model->items()[0].id);
    EXPECT_TRUE(model->items().empty());
    EXPECT_EQ(transcription->cancels, 1) << "removing a waiting transcription stops its preparation";
    // A preparation that ends after the item is gone gets a second cancel, and nothing starts.
    transcription->completeInput();
    executor->drain();
    EXPECT_EQ(transcription->cancels, 2) << "the ended preparation is abandoned";
    EXPECT_FALSE(QueueModelTestPeer::runs(*model).isWorking());
    EXPECT_TRUE(linesStartingWith("job start").empty());
}

TEST_F(TranscriptionRuns, ShutdownCancelsWaitingPreparationsAndTheRunningJob)
{
    auto running = queueTranscription("talk.mov");
    // The first job blocks until cancelled, so it is still running when shutdown comes.
    running->blockUntilCancelled = true;
    auto waiting = queueTranscription("memo.mov");
    running->completeInput();
    executor->drain();
    ASSERT_TRUE(model->items()[0].state.is<S::Running>());
    // Shutdown removes the waiting item and cancels its preparation once, and cancels the running
    // job at least once.
    model->shutdown();
    EXPECT_EQ(model->items().size(), 1u);
    EXPECT_EQ(waiting->cancels, 1);
    EXPECT_GE(running->cancels, 1);
    // After the cancelled job ends, a late-finishing preparation for the removed item starts
    // nothing.
    runUntilFinished(model->items()[0].id);
    waiting->completeInput();
    executor->drain();
    EXPECT_FALSE(QueueModelTestPeer::runs(*model).isWorking());
}

} // namespace
} // namespace kestrova::app
