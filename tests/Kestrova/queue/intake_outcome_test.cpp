// The wording of every intake outcome, and that each posts one notice line and one log line.
#include "tests/Kestrova/queue/intake_fixture.h"

#include "Kestrova/queue/action_catalog.h"
#include "tests/Kestrova/queue/queue_model_test_peer.h"

#include <algorithm>

namespace kestrova::app {
namespace {

using O = IntakeOutcome;

// nullopt means the outcome shows no notice; wording switches between singular and plural, a
// missing action name reads as "that action", and folder names are last components with a trailing
// slash ignored, so "/b/More/" reads "More".
TEST(IntakeOutcome, NoticeLines)
{
    struct Case {
        IntakeOutcome outcome;
        std::optional<std::string> line;
    };
    const Case kCases[] = {
        {{O::StagedDuplicates{1, "MP4 \u00B7 Compatible (H.264)"}},
         "1 waiting video is already in the queue with \u201CMP4 \u00B7 Compatible (H.264)\u201D, so it was removed."},
        {{O::StagedDuplicates{3, std::nullopt}},
         "3 waiting videos are already in the queue with \u201Cthat action\u201D, so they were removed."},
        {{O::Superseded{{"/a/Clips", "/b/More/"}}},
         "Still scanning Clips, More when a new folder was dropped, so the earlier batch was skipped. Drop its files "
         "and folders again to add them."},
        {{O::PendingReplaced{1000}},
         "Another batch replaced the pending confirmation for 1000 videos. Select those files or folders again to "
         "add them."},
        {{O::NoVideosFound{false}}, std::nullopt},
        {{O::Duplicates{1}}, "That video is already in the queue."},
        {{O::Duplicates{2}}, "Those 2 videos are already in the queue."},
        {{O::NoResolvableAction{}}, "Choose an action above, then click Convert."},
        {{O::TooManyVideos{}}, std::string(kTooManyVideosNotice)},
        {{O::Skipped{}}, std::nullopt},
        // Five names per reason at most, then a count of the rest.
        {{O::Skipped{{{"/m/1.txt", IntakeSkipReason::notVideo}, {"/m/2.txt", IntakeSkipReason::notVideo},
                      {"/m/3.txt", IntakeSkipReason::notVideo}, {"/m/4.txt", IntakeSkipReason::notVideo},
                      {"/m/5.txt", IntakeSkipReason::notVideo}, {"/m/6.txt", IntakeSkipReason::notVideo},
                      {"/m/7.txt", IntakeSkipReason::notVideo}, {"/m/gone.mov", IntakeSkipReason::notFound}}}},
         "Skipped 8 items that Kestrova can\u2019t convert. Not videos: \u201C1.txt\u201D, \u201C2.txt\u201D, "
         "\u201C3.txt\u201D, \u201C4.txt\u201D, \u201C5.txt\u201D and 2 more. Not found: \u201Cgone.mov\u201D."},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.line.value_or("(none)"));
        EXPECT_EQ(intakeOutcomeNotice(c.outcome), c.line);
    }
}

TEST(IntakeOutcome, TranscriptionSetupNotices)
{
    const auto& lines = transcriptionSetupNotices();
    // Exactly six lines, two of which must be these shared constants.
    EXPECT_EQ(lines.size(), 6u);
    for (const std::string& line : {std::string(kReviewVocabularyNotice), std::string(kNoUsableTranscriptionModelText)})
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
}

class PostedOutcome : public fakes::IntakeFixture {};

// Two identical staged-duplicate outcomes both log, but the notice keeps one copy;
// NoVideosFound{false} adds neither a log line nor a notice line, so the notice holds two lines
// joined by one newline.
TEST_F(PostedOutcome, OneNoticeLineAndOneLogLine)
{
    QueueModelTestPeer::intake(*model).postIntakeNotice({O::StagedDuplicates{2, std::nullopt}});
    QueueModelTestPeer::intake(*model).postIntakeNotice({O::StagedDuplicates{2, std::nullopt}});
    QueueModelTestPeer::intake(*model).postIntakeNotice({O::NoVideosFound{false}});
    QueueModelTestPeer::intake(*model).postIntakeNotice({O::Superseded{{"/x/A"}}});
    EXPECT_EQ(logLines(), (std::vector<std::string>{"staged assignment dropped duplicates \u2014 videos=2",
                                                    "staged assignment dropped duplicates \u2014 videos=2",
                                                    "folder intake superseded \u2014 folders=1"}));
    EXPECT_EQ(std::count(model->intakeNotice()->begin(), model->intakeNotice()->end(), '\n'), 1)
        << "a line already shown is not added again";
}

} // namespace
} // namespace kestrova::app
