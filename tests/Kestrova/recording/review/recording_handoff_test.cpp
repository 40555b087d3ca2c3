// Handing a saved recording to a real queue: staged in place with its folder as the outputs'
// folder, the action preselected or the trim editor asked for, a duplicate refused, and a
// "Convert…" hand-off converted into the recording's folder with picture and sound.
#include "tests/Kestrova/queue/run_fixture.h"

#include "Kestrova/recording/review/recording_handoff.h"
#include "Kestrova/queue/intake_texts.h"
#include "Kestrova/trim/trim_editor_request.h"
#include "converter_engine/media_probe.h"
#include "tests/Kestrova/queue/queue_model_test_peer.h"

#include <gtest/gtest.h>

namespace kestrova::app {
namespace {

namespace fs = std::filesystem;
using S = QueueItem::State;

// Fixture that builds a queue over the real tools and writes one real H.264 and AAC clip into a
// "Kestrova Recordings" folder under the fixture's directory. It also keeps the clip's write time
// so each test can show that the hand-off never rewrote it.
class RecordingHandoff : public fakes::RunFixture {
protected:
    RecordingHandoff()
    {
        // The queue's standard resolver, with the folder it is given taken as it is.
        generalDestination = OutputDestination::Resolution{OutputDestination::SameFolder{}};
        // The general destination is assigned before build is called, and the recording's folder
        // is created before makeClip writes into it.
        build(realTools());
        fs::create_directories(folder);
        // Like a take: 3 s of H.264 picture with AAC sound.
        recording = test::makeClip(folder / "Recording 2026-12-13 at 12.00.00.mp4", 3.0, true, 30, "320x240");
        // Kept as the baseline for expectRecordingUntouched. Any rewrite or replacement of the
        // recording by staging or converting would change this time.
        original = fs::last_write_time(recording);
    }

    // Passes only if the recording still exists as a regular file with its original write time, so
    // it was neither moved, deleted nor written.
    void expectRecordingUntouched()
    {
        EXPECT_TRUE(fs::is_regular_file(recording));
        EXPECT_EQ(fs::last_write_time(recording), original);
    }

    fs::path folder = dir / "Kestrova Recordings";
    fs::path recording;
    fs::file_time_type original;
};

TEST_F(RecordingHandoff, ReviewStagesTheFileInPlaceWithItsFolderForOutputs)
{
    // A preset is selected beforehand to show that review neither applies it to the new item nor
    // clears it.
    model->setSelectedActionID(ActionID::preset("mp4-h264"));
    ASSERT_TRUE(stageRecording(recording, RecordingHandoffAction::review, *model, &forQueueItem));
    ASSERT_EQ(model->items().size(), 1u);
    const QueueItem& item = model->items().front();
    EXPECT_TRUE(item.state.is<S::NeedsPreset>()) << "staged, whatever action the window has selected";
    EXPECT_EQ(item.source, recording);
    // The item's destination is the recording's own folder, marked as overridden, rather than the
    // SameFolder resolution the queue was given.
    EXPECT_EQ(item.destination, (OutputDestination::Resolution{OutputDestination::Folder{folder}}));
    EXPECT_TRUE(item.destinationWasOverridden);
    EXPECT_EQ(model->selectedActionID(), ActionID::preset("mp4-h264")) << "review keeps the selection";
    expectRecordingUntouched();
    // Exactly one entry in the folder, the recording itself: staging for review wrote nothing
    // beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);

    // The same file again: refused, nothing changes.
    model->setSelectedActionID(std::nullopt);
    // Staging the same source a second time returns false. Even with a convert action, the
    // selection stays empty, so a refused hand-off applies nothing.
    EXPECT_FALSE(stageRecording(recording, RecordingHandoffAction::convert, *model, &forQueueItem));
    EXPECT_EQ(model->items().size(), 1u);
    EXPECT_FALSE(model->selectedActionID());
}

// Each action's selection or request, and whether the "Choose an action" hint goes.
TEST_F(RecordingHandoff, ActionsSelectOrOpenAndClearTheHintOnlyWhenResolved)
{
    // One row per action: the action selection expected afterwards, whether a trim editor request
    // must exist, and whether the kNoResolvableActionNotice line is removed.
    struct Case {
        RecordingHandoffAction action;
        std::optional<ActionID> selected;
        bool trimRequest;
        bool hintCleared;
    };
    // Only convert and transcribe select an action, and only those two clear the hint. Review and
    // trim leave the selection empty, and trim alone asks for the editor.
    const Case cases[] = {
        {RecordingHandoffAction::review, std::nullopt, false, false},
        {RecordingHandoffAction::trim, std::nullopt, true, false},
        {RecordingHandoffAction::convert, ActionID::preset("mp4-h264"), false, true},
        {RecordingHandoffAction::transcribe, ActionID::transcribe(), false, true},
    };
    for (const Case& c : cases) {
        // The action's integer value labels each failing case.
        SCOPED_TRACE(static_cast<int>(c.action));
        // Each case starts from an empty queue, so the same recording is not refused as a
        // duplicate, and from no selection and no trim request.
        QueueModelTestPeer::setItems(*model, {});
        model->setSelectedActionID(std::nullopt);
        model->setTrimEditorRequest(std::nullopt);
        // Two notice lines are added so the check below can tell that only the hint line goes and
        // the other line is kept.
        model->appendIntakeNotice("Another line.");
        model->appendIntakeNotice(kNoResolvableActionNotice);
        ASSERT_TRUE(stageRecording(recording, c.action, *model, &forQueueItem));
        EXPECT_EQ(model->selectedActionID(), c.selected);
        ASSERT_EQ(model->trimEditorRequest().has_value(), c.trimRequest);
        if (c.trimRequest) {
            EXPECT_EQ(model->trimEditorRequest()->source, recording);
            EXPECT_EQ(model->trimEditorRequest()->itemID, model->items().front().id) << "the staged item is trimmed";
        }
        // Cleared: only "Another line." remains. Kept: both lines, joined by a newline in the
        // order they were appended.
        EXPECT_EQ(model->intakeNotice(), c.hintCleared ? std::optional<std::string>("Another line.")
                                                       : std::optional<std::string>(std::string("Another line.\n") +
                                                                                    kNoResolvableActionNotice));
        // Both lines are cleared so the next case starts with no notice.
        model->clearIntakeNotice("Another line.");
        model->clearIntakeNotice(kNoResolvableActionNotice);
        expectRecordingUntouched();
    }
}

// A selected action the queue cannot resolve stays selected and leaves the hint.
TEST_F(RecordingHandoff, AnUnresolvableTranscriptionKeepsTheHint)
{
    // The test peer exposes the model's collaborators. A transcription model ID that returns an
    // empty optional leaves the transcribe action with nothing to resolve to.
    QueueCollaborators& c = QueueModelTestPeer::collaborators(*model);
    c.transcriptionModelID = [] { return std::optional<std::string>(); };
    model->appendIntakeNotice(kNoResolvableActionNotice);
    ASSERT_TRUE(stageRecording(recording, RecordingHandoffAction::transcribe, *model, &forQueueItem));
    EXPECT_EQ(model->selectedActionID(), ActionID::transcribe());
    EXPECT_EQ(model->intakeNotice(), std::optional<std::string>(kNoResolvableActionNotice));
}

TEST_F(RecordingHandoff, NoticesForEachOutcome)
{
    // The trim hand-off shares review's text. A failed hand-off, checked for review and convert,
    // starts with "Could not add this recording. ", which rfind at position 0 tests as a prefix.
    EXPECT_EQ(handoffNotice(RecordingHandoffAction::review, true),
              "Added to Kestrova for review. The original recording is kept.");
    EXPECT_EQ(handoffNotice(RecordingHandoffAction::trim, true), handoffNotice(RecordingHandoffAction::review, true));
    EXPECT_EQ(handoffNotice(RecordingHandoffAction::convert, true),
              "Added to Kestrova. H.264 is selected for waiting files. Review the queue before pressing Convert.");
    EXPECT_EQ(handoffNotice(RecordingHandoffAction::transcribe, true),
              "Added to Kestrova. Transcription is selected for waiting files. Review the queue and options before "
              "pressing Transcribe.");
    for (auto action : {RecordingHandoffAction::review, RecordingHandoffAction::convert})
        EXPECT_EQ(handoffNotice(action, false).rfind("Could not add this recording. ", 0), 0u);
}

// "Convert…" then the window's Convert: the H.264 output lands beside the recording with its
// picture and sound, as long as the take.
TEST_F(RecordingHandoff, ConvertedRecordingIsPublishedInItsFolderWithPictureAndSound)
{
    // Convert only stages and selects the preset. convertStaged starts the item, and
    // runUntilFinished returns the item once it has finished.
    ASSERT_TRUE(stageRecording(recording, RecordingHandoffAction::convert, *model, &forQueueItem));
    model->convertStaged();
    ASSERT_EQ(model->items().size(), 1u);
    const QueueItem done = runUntilFinished(model->items().front().id);
    // The stderr tail is read only when the assertion fails, to show why the conversion did not
    // finish.
    ASSERT_TRUE(done.state.is<S::Done>()) << std::get<S::Failed>(done.state.value).failure.stderrTail;
    const fs::path output = std::get<S::Done>(done.state.value).output;
    // The output sits in the recording's folder under a different path, so the take is not
    // overwritten.
    EXPECT_EQ(output.parent_path(), folder);
    EXPECT_NE(output, recording);
    base::CancelToken cancel;
    // The output is probed with the test helpers' ffprobe to confirm an H.264 picture, a sound
    // track and a duration within 0.25 s of the 3 s take.
    auto probed = engine::MediaProbe::probeCancellable(output, test::helpersDir() / "ffprobe", cancel, 30.0, false,
                                                       engine::MediaInputPolicy::unrestricted);
    ASSERT_TRUE(probed.has_value()) << output;
    EXPECT_EQ(probed->videoCodec, "h264");
    EXPECT_TRUE(probed->hasAudio);
    ASSERT_TRUE(probed->durationSeconds);
    EXPECT_NEAR(*probed->durationSeconds, 3.0, 0.25);
    expectRecordingUntouched();
}

} // namespace
} // namespace kestrova::app
