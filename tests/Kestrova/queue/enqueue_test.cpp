// Action assignment and enqueueing: default job kinds, the batch's kind, items with
// unavailable destinations, the HEVC gate, staged-item questions, batch trim undo and the
// row texts.
#include "tests/Kestrova/queue/intake_fixture.h"

#include "Kestrova/queue/action_catalog.h"
#include "tests/Kestrova/queue/queue_model_test_peer.h"

#include <QSignalSpy>
#include <QUndoStack>

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;
using fakes::IntakeFixture;
using engine::Trim;

// Adds a helper that makes real video files and identifies them the way intake does.
class Enqueue : public IntakeFixture {
protected:
    // Creates n videos in the named folder and turns each path into its intake URL and source id.
    std::vector<IdentifiedFile> files(const std::string& folder, int n)
    {
        std::vector<IdentifiedFile> result;
        for (const QUrl& u : makeVideos(folder, n)) {
            auto identified = identifyIntakePath(u.toLocalFile().toStdString());
            result.push_back({identified.url, identified.id});
        }
        return result;
    }
};

TEST_F(Enqueue, DefaultJobKinds)
{
    EXPECT_EQ(model->jobKind(ActionID::preset("mp4-h264")), JobKind{JobKind::Convert{engine::Preset::mp4H264()}});
    // The HEVC preset is refused by this fixture, so it has no job kind.
    EXPECT_EQ(model->jobKind(ActionID::preset("mp4-h265")), std::nullopt) << "a refused preset is not found";
    EXPECT_EQ(model->jobKind(ActionID::preset("no-such-preset")), std::nullopt);
    // The default Fast cut kind has no trim.
    EXPECT_EQ(model->jobKind(ActionID::fastCut()), JobKind{JobKind::FastCut{}});

    auto audio = model->jobKind(ActionID::extractAudio());
    ASSERT_TRUE(audio);
    const auto& options = std::get<JobKind::ExtractAudio>(audio->value).options;
    // Audio extraction defaults to AAC at 192 kbps. The sample rate and channels are left unset
    // and the trim is empty.
    EXPECT_EQ(options.codec, engine::AudioExtractionCodec::aac);
    EXPECT_EQ(options.bitrateKbps, 192);
    EXPECT_FALSE(options.sampleRate || options.channels);
    EXPECT_TRUE(options.trim.isEmpty());

    auto frameKind = model->jobKind(ActionID::frames());
    ASSERT_TRUE(frameKind);
    const auto& frameOptions = std::get<JobKind::Frames>(frameKind->value).options;
    // Frame export defaults to a 1280 maximum size, a contact sheet, no frame limit and JPEG.
    EXPECT_EQ(frameOptions.maxSize, 1280);
    EXPECT_TRUE(frameOptions.contactSheet);
    EXPECT_FALSE(frameOptions.maxFrames);
    EXPECT_EQ(frameOptions.format, FrameImageFormat::jpeg);

    // Transcribe has no kind until the fixture's modelID names a usable model. The kind is looked
    // up again on each call.
    EXPECT_EQ(model->jobKind(ActionID::transcribe()), std::nullopt) << "no usable model";
    modelID = "vendor/model";
    TranscriptionRequest request;
    request.modelID = "vendor/model";
    // The kind is a request carrying only that model id.
    EXPECT_EQ(model->jobKind(ActionID::transcribe()), JobKind{JobKind::Transcribe{request}});
}

TEST_F(Enqueue, IntakeKindTakesTheBatchTrimOnlyForTheSelection)
{
    model->setTrimStart("10");
    model->setTrimEnd("1:00");
    const Trim trim{"10", "1:00"};

    // An action chosen explicitly at intake does not take the batch trim or a trim label.
    auto explicitAudio = QueueModelTestPeer::intake(*model).intakeKind(ActionID::extractAudio(), false);
    ASSERT_TRUE(explicitAudio.kind);
    EXPECT_TRUE(std::get<JobKind::ExtractAudio>(explicitAudio.kind->value).options.trim.isEmpty());
    EXPECT_FALSE(explicitAudio.trimLabel);

    model->setSelectedActionID(ActionID::extractAudio());
    // With no explicit action, the selected action is used and takes the batch trim, labelled
    // "10–1:00".
    auto selected = QueueModelTestPeer::intake(*model).intakeKind(std::nullopt, false);
    ASSERT_TRUE(selected.kind);
    EXPECT_EQ(std::get<JobKind::ExtractAudio>(selected.kind->value).options.trim, trim);
    EXPECT_EQ(selected.trimLabel, "10\u20131:00");

    model->setSelectedActionID(ActionID::frames());
    // External intake is staged rather than inheriting the selected action, and a log line says
    // so.
    auto external = QueueModelTestPeer::intake(*model).intakeKind(std::nullopt, true);
    EXPECT_FALSE(external.kind);
    EXPECT_EQ(
        logLines(), std::vector<std::string>{"external intake staged rather than inheriting action=action.frames"});

    // An explicit transcription without a usable model selects it and says why.
    auto transcribe = QueueModelTestPeer::intake(*model).intakeKind(ActionID::transcribe(), false);
    EXPECT_FALSE(transcribe.kind);
    EXPECT_EQ(model->selectedActionID(), ActionID::transcribe());
    EXPECT_EQ(model->intakeNotice(), std::string(kNoUsableTranscriptionModelText));
}

TEST_F(Enqueue, UnavailableDestinationFailsConversionsButNotTranscriptions)
{
    modelID = "vendor/model";
    const OutputDestination::Resolution unavailable{OutputDestination::Unavailable{"The output folder is missing."}};
    auto convert = model->jobKind(ActionID::preset("mp4-h264"));
    // All three are enqueued, and each fails at once at the destination step with its job still
    // attached.
    EXPECT_EQ(QueueModelTestPeer::intake(*model).enqueue(files("c", 3), *convert, std::nullopt, unavailable, false), 3);
    for (const auto& item : model->items()) {
        ASSERT_TRUE(item.state.is<QueueItem::State::Failed>());
        EXPECT_EQ(std::get<QueueItem::State::Failed>(item.state.value).failure,
                  (engine::JobFailure{"destination", std::nullopt, "The output folder is missing.", false}));
        EXPECT_TRUE(item.job) << "the job stays attached";
    }
    // This works because modelID was set above. Transcription items are not failed by the unusable
    // destination and wait.
    auto transcribe = model->jobKind(ActionID::transcribe());
    EXPECT_EQ(QueueModelTestPeer::intake(*model).enqueue(files("t", 3), *transcribe, std::nullopt, unavailable, false), 3);
    for (std::size_t i = 3; i < 6; ++i)
        EXPECT_TRUE(model->items()[i].state.is<QueueItem::State::Waiting>());

    // A transcription job that cannot be built fails that item only.
    transcriptions->available = false;
    // When the transcription job cannot be built, the item is still counted and only that item
    // fails at the "transcription" step.
    EXPECT_EQ(QueueModelTestPeer::intake(*model).enqueue(files("u", 1), *transcribe, std::nullopt, fakes::kSameFolder, false), 1);
    EXPECT_EQ(std::get<QueueItem::State::Failed>(model->items().back().state.value).failure.step, "transcription");
    // An empty file list enqueues nothing.
    EXPECT_EQ(QueueModelTestPeer::intake(*model).enqueue({}, *convert, std::nullopt, fakes::kSameFolder, false), 0);
}

TEST_F(Enqueue, ConversionJobsCarryTheBatch)
{
    // Counts jobsReady emissions: one for the whole batch, not one per item.
    QSignalSpy ready(model.get(), &QueueModel::jobsReady);
    const OutputDestination::Resolution folder{OutputDestination::Folder{"/chosen"}};
    // The gif-small preset with the 1–2 trim put into its options.
    auto kind = replacingTrim(*model->jobKind(ActionID::preset("gif-small")), Trim{"1", "2"});
    // The label, the chosen folder and the override flag come from the batch arguments.
    EXPECT_EQ(QueueModelTestPeer::intake(*model).enqueue(files("g", 2), kind, "1\u20132", folder, true), 2);
    EXPECT_EQ(ready.count(), 1);
    ASSERT_EQ(conversions->requests.size(), 2u);
    // The job writes into the batch's folder.
    EXPECT_EQ(conversions->requests[0].outputDirectory, fs::path("/chosen"));
    EXPECT_EQ(conversions->requests[0].task.preset()->options().trim, (Trim{"1", "2"}));
    const QueueItem& item = model->items()[0];
    EXPECT_TRUE(item.state.is<QueueItem::State::Waiting>());
    EXPECT_EQ(item.descriptor, presetDescriptor(engine::Preset::gifSmall()));
    EXPECT_EQ(item.trimLabel, "1\u20132");
    EXPECT_TRUE(item.destinationWasOverridden);
}

TEST_F(Enqueue, HEVCGate)
{
    // This earlier line should be replaced by the HEVC notice.
    model->appendIntakeNotice("An earlier line.");
    auto urls = makeVideos("h", 2);
    // Handing over files with the HEVC preset is refused, the notice replaces the earlier line and
    // no item is added.
    EXPECT_FALSE(model->addFiles(urls, IntakeSource::fileManagerHandoff, ActionID::preset("mp4-h265")));
    EXPECT_EQ(model->intakeNotice(), std::string(kHEVCUnavailableNotice)) << "replaces the lines shown";
    EXPECT_TRUE(model->items().empty());

    const JobKind hevc{JobKind::Convert{engine::Preset::mp4H265()}};
    // Enqueueing an HEVC kind directly also adds nothing and logs the policy block.
    EXPECT_EQ(QueueModelTestPeer::intake(*model).enqueue(files("e", 1), hevc, std::nullopt, fakes::kSameFolder, false), 0);
    EXPECT_EQ(logLines().back(), "HEVC intake blocked by encoder capability policy");
    const JobKind gif{JobKind::Convert{engine::Preset::gifFull()}};
    // Other presets pass the gate.
    EXPECT_EQ(QueueModelTestPeer::intake(*model).enqueue(files("f", 1), gif, std::nullopt, fakes::kSameFolder, false), 1);
}

TEST_F(Enqueue, StagingAndTheStagedQuestions)
{
    EXPECT_EQ(QueueModelTestPeer::intake(*model).stageWithoutAction(files("s", 3), fakes::kSameFolder, false, std::nullopt), 3);
    // Staging no files adds nothing.
    EXPECT_EQ(QueueModelTestPeer::intake(*model).stageWithoutAction(files("s2", 0), fakes::kSameFolder, false, std::nullopt), 0);
    auto again = model->items();
    std::vector<IdentifiedFile> same;
    for (const auto& item : again)
        same.push_back({item.source, item.sourceID});
    // Files already in the queue are not staged again, and the notice counts them.
    EXPECT_EQ(QueueModelTestPeer::intake(*model).stageWithoutAction({same[0], same[1]}, fakes::kSameFolder, false, std::nullopt), 0);
    EXPECT_EQ(model->intakeNotice(), "Those 2 videos are already in the queue.");

    // Four identical clips, reused below for clip-list counts.
    const auto clips = std::vector<engine::ClipSelection>(4, *engine::ClipSelection::make("A", "1", "2", "c"));
    QueueModelTestPeer::updateItem(*model, again[0].id, [&](QueueItem& item) { item.pendingClips = clips; });
    // Item 2 gets three of the clips in remove mode.
    QueueModelTestPeer::updateItem(*model, again[2].id, [&](QueueItem& item) {
        item.pendingClips = std::vector<engine::ClipSelection>(clips.begin(), clips.begin() + 3);
        item.pendingClipMode = ClipExportMode::remove;
    });
    EXPECT_EQ(model->stagedCount(), 3);
    EXPECT_TRUE(model->hasStagedClipLists());
    // Item 0's four separate clips give 4 outputs, item 1 with no clips gives 1 and item 2 in
    // remove mode gives 1: 4 + 1 + 1 = 6.
    EXPECT_EQ(model->stagedOutputCount(), 6);
    EXPECT_FALSE(model->hasStagedRecoveryItems());
    // An id with no row is in the set, but only present staged items are counted, so the count is
    // 1.
    QueueModelTestPeer::setConversionRecoveryIDs(*model, {again[1].id, newQueueID()});
    EXPECT_TRUE(model->hasStagedRecoveryItems());
    EXPECT_EQ(model->stagedRecoveryItemCount(), 1);
    EXPECT_FALSE(model->hasFinishedItems());
    // Once item 1 is Done it counts as finished, not as a staged recovery item.
    QueueModelTestPeer::updateItem(*model, again[1].id, [](QueueItem& item) { item.state.value = QueueItem::State::Done{"/out"}; });
    EXPECT_TRUE(model->hasFinishedItems());
    EXPECT_EQ(model->stagedRecoveryItemCount(), 0);

    // A transcription that would have been staged keeps its trim as the file's own.
    TranscriptionRequest request;
    request.trim = Trim{"5", std::nullopt};
    const OutputDestination::Resolution unavailable{OutputDestination::Unavailable{"gone"}};
    // The transcription kind's trim becomes the staged item's own pending trim. The item stays
    // NeedsPreset even though the destination is unusable.
    QueueModelTestPeer::intake(*model).stageWithoutAction(files("t", 1), unavailable, true, JobKind{JobKind::Transcribe{request}});
    EXPECT_EQ(model->items().back().pendingTrim, request.trim);
    EXPECT_TRUE(model->items().back().state.is<QueueItem::State::NeedsPreset>());
    // With no kind, the unusable destination fails the staged item.
    QueueModelTestPeer::intake(*model).stageWithoutAction(files("u", 1), unavailable, true, std::nullopt);
    EXPECT_TRUE(model->items().back().state.is<QueueItem::State::Failed>());
}

TEST_F(Enqueue, BatchTrimUndoAndRedo)
{
    QUndoStack undo;
    // The pair is unchanged from the empty texts, so no undo step is pushed.
    model->setBatchTrim("", "", &undo);
    EXPECT_EQ(undo.count(), 0) << "an unchanged pair registers nothing";
    model->setBatchTrim("10", "1:00", &undo);
    EXPECT_EQ(undo.count(), 1);
    EXPECT_EQ(undo.undoText(), "Trim adjustment");
    // The second change pushes a step, and undoing it returns to "10" and "1:00".
    model->setBatchTrim("20", "1:00", &undo);
    undo.undo();
    EXPECT_EQ(
        std::make_pair(model->trimStart(), model->trimEnd()), std::make_pair(std::string("10"), std::string("1:00")));
    undo.undo();
    EXPECT_EQ(std::make_pair(model->trimStart(), model->trimEnd()), std::make_pair(std::string(), std::string()));
    // Redo reapplies the first step, giving "10" and "1:00".
    undo.redo();
    EXPECT_EQ(model->trimStart(), "10");
    // This equals the current texts, so nothing is pushed and the second step stays available for
    // redo: the count stays 2.
    model->setBatchTrim("10", "1:00", &undo);
    EXPECT_EQ(undo.count(), 2) << "setting the current texts leaves the redo step";
}

TEST(RowTexts, StatusAndTitle)
{
    using S = QueueItem::State;
    const engine::JobFailure cancelled{"encode", std::nullopt, "", true};
    struct Case {
        S state;
        std::optional<ActionID> action;
        const char* text;
    };
    // The status depends on the state and the action. A Running state reads the same with or
    // without progress, and with no action it reads "Converting". A failure reads "Cancelled" only
    // when wasCancelled is set. NeedsPreset ignores the action.
    const Case kCases[] = {
        {S{S::Running{0.5}}, ActionID::extractAudio(), "Extracting audio"},
        {S{S::Running{}}, ActionID::fastCut(), "Cutting without re-encoding"},
        {S{S::Running{}}, ActionID::transcribe(), "Transcribing"},
        {S{S::Running{}}, ActionID::frames(), "Exporting frames"},
        {S{S::Running{}}, std::nullopt, "Converting"},
        {S{S::Done{"/o"}}, ActionID::fastCut(), "Fast cut"},
        {S{S::Done{"/o"}}, ActionID::preset("x"), "Converted"},
        {S{S::Done{"/o"}}, ActionID::frames(), "Frames exported"},
        {S{S::Failed{cancelled}}, ActionID::preset("x"), "Cancelled"},
        {S{S::Failed{{"encode", 1, "", false}}}, ActionID::transcribe(), "Failed"},
        {S{S::NeedsPreset{}}, ActionID::frames(), "Waiting for an action"},
        {S{S::Waiting{}}, std::nullopt, "Waiting"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(statusText(c.state, c.action), c.text);
    }
    QueueItem item("/videos/talk.mov", std::nullopt, fakes::kSameFolder, false);
    // The display name is the file name, with any clip label added after a middle dot.
    EXPECT_EQ(displayName(item), "talk.mov");
    item.clipLabel = "Intro";
    EXPECT_EQ(displayName(item), "talk.mov \u00B7 Intro");
}

TEST(PendingIntakeTexts, TitleAndMessage)
{
    TranscriptionRequest request;
    const JobKind transcribe{JobKind::Transcribe{request}};
    // Builds a batch of n copies of one path with the given kind and skipped-duplicate count.
    auto batch = [](std::size_t n, std::optional<JobKind> kind, std::int64_t skipped) {
        return PendingIntake{newQueueID(), std::vector<IdentifiedFile>(n, IdentifiedFile{"/v.mp4", std::nullopt}),
                             std::move(kind), std::nullopt, fakes::kSameFolder, false, skipped};
    };
    struct Case {
        PendingIntake batch;
        const char* title;
        const char* message;
    };
    const Case kCases[] = {
        {batch(7, std::nullopt, 2), "Add 7 Videos", "7 videos found (2 duplicates skipped). Add all to the queue?"},
        {batch(1, std::nullopt, 1), "Add 1 Videos", "1 video found (1 duplicate skipped). Add all to the queue?"},
        {batch(600, JobKind{JobKind::FastCut{}}, 0), "Add 600 Videos", "600 videos found. Add all to the queue?"},
        {batch(6, transcribe, 0), "Transcribe 6 Videos",
         "6 videos selected. Each one is uploaded to the transcription provider configured in Settings \u25B8 "
         "Transcription, which uses your credit. Transcribe all?"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(confirmTitle(c.batch), c.title);
        EXPECT_EQ(confirmationMessage(c.batch), c.message);
    }
}

TEST_F(Enqueue, TrimAndConvertHelp)
{
    // This help applies when no preset is selected, and also when Fast cut is.
    const std::string plain =
        "Requested file trim is preserved. Choose a video conversion preset; it will re-encode the selected video.";
    EXPECT_EQ(model->trimAndConvertHelp(), plain);
    model->setSelectedActionID(ActionID::fastCut());
    EXPECT_EQ(model->trimAndConvertHelp(), plain);
    engine::ConversionOptions options = engine::Preset::mp4H264().options();
    // A half-size scale with no CRF shows in the help as "half-size video, preset quality".
    options.scale = engine::Scale::half();
    options.crf.reset();
    // The preset lookup is replaced so that any id gives the custom "Small" preset. The lambda
    // reads `options` by reference, and it lives until the test ends.
    QueueModelTestPeer::collaborators(*model).presetLookup = [&](const std::string&) {
        return std::optional(engine::Preset("small", "Small", options, "-s", "mp4"));
    };
    model->setSelectedActionID(ActionID::preset("small"));
    // With a preset selected, the help names the preset and its size and quality, then the
    // recovery-only scope and the SDR, audio and GIF notes.
    EXPECT_EQ(model->trimAndConvertHelp(),
              "Trim & convert: Small, half-size video, preset quality. Re-encodes only the selected recovery files; "
              "other queued files stay staged. Video output is SDR; HDR colors may change. Trimmed audio is "
              "re-encoded where present; GIF has no audio.");
}

} // namespace
} // namespace kestrova::app
