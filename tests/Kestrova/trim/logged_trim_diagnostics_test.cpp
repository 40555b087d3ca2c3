// The queue's trim events reach the log as trim lines: the real queue with the real recorder.
#include "Kestrova/trim/logged_trim_diagnostics.h"

#include "Kestrova/queue/queue_model.h"
#include "kestrova_base/log/logger.h"
#include "tests/Kestrova/queue/queue_model_test_peer.h"
#include "tests/support/process_log.h"

#include <gtest/gtest.h>

#include <memory>

namespace kestrova::app {
namespace {

using DiagnosticsLog = test::ProcessLog;

// Builds an id the way the recorder writes it in a trim line, without braces and in upper case, so
// the expected messages can be compared with the logged text in full.
std::string diagnosticsIdText(const QUuid& id)
{
    return id.toString(QUuid::WithoutBraces).toUpper().toStdString();
}

// The first event's failure is written only as reason=output exit=none: the path text it carries
// never reaches the line. A failed outcome is logged at error level and a started one at standard
// level.
TEST(LoggedTrimDiagnostics, WritesTheEventWithItsFailureAsTheReason)
{
    // Collects the records written while it exists, so it is made before the recorder writes
    // anything.
    DiagnosticsLog log;
    LoggedTrimDiagnostics recorder;
    const QUuid id = QUuid::createUuid();
    recorder.record({TrimDiagnosticsOperation::cut, TrimDiagnosticsOutcome::failed, id, 1,
                     engine::JobFailure{"publish", std::nullopt, "/home/ann/film.mp4 exists", false}});
    // A count of -2 comes out as count=0 in the expected line.
    recorder.record({TrimDiagnosticsOperation::verification, TrimDiagnosticsOutcome::started, id, -2, std::nullopt});
    const auto records = log.records();
    // Exactly one record per event: the recorder writes no extra lines.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].category, "trim");
    EXPECT_EQ(records[0].level, base::LogLevel::error);
    EXPECT_EQ(records[0].message, "trim role=gui operation=cut outcome=failed id=" + diagnosticsIdText(id)
                                      + " scope=none count=1 elapsed_ms=0 reason=output exit=none");
    EXPECT_EQ(records[1].level, base::LogLevel::standard);
    EXPECT_EQ(records[1].message, "trim role=gui operation=verification outcome=started id=" + diagnosticsIdText(id)
                                      + " scope=none count=0 elapsed_ms=0");
}

TEST(LoggedTrimDiagnostics, QueueRecoveryIsLoggedForTheNewItem)
{
    DiagnosticsLog log;
    auto collaborators = QueueCollaborators::standard();
    // Replacing the standard trim diagnostics with the logging recorder is what sends the queue's
    // own trim events to the log.
    collaborators.trimDiagnostics = std::make_shared<LoggedTrimDiagnostics>();
    QueueModel model(std::nullopt, std::move(collaborators));
    QueueItem staged("/videos/a.mp4", std::nullopt, OutputDestination::Resolution{OutputDestination::SameFolder{}},
                     false);
    QueueModelTestPeer::setItems(model, {staged});

    // The queue itself records the recovery event while keeping the trim; the test never calls the
    // recorder directly.
    ASSERT_TRUE(model.keepTrimForConversion(staged.id, engine::Trim{"5", "9"}));
    ASSERT_EQ(model.items().size(), 1u);
    std::vector<std::string> trimLines;
    // Only trim lines are kept, so other categories the queue may log do not affect the
    // comparison.
    for (const auto& record : log.records()) {
        if (record.category == "trim")
            trimLines.push_back(record.message);
    }
    // The expected id is read from the model after the call rather than from the staged item,
    // because the line names the new item.
    EXPECT_EQ(trimLines, std::vector<std::string>{"trim role=gui operation=recovery outcome=succeeded id="
                                                  + diagnosticsIdText(model.items()[0].id)
                                                  + " scope=none count=1 elapsed_ms=0"});
}

// The editor's own lines carry the edit's scope, and a clip-list failure's reason.
TEST(LoggedTrimDiagnostics, EditorEventsAreWrittenWithTheirScopeAndError)
{
    DiagnosticsLog log;
    LoggedTrimDiagnostics recorder;
    const QUuid id = QUuid::createUuid();
    using Scope = TrimDiagnosticsScope;
    // Unlike the queue's events, the editor event carries its own scope, which is written as
    // scope=clips.
    recorder.record(TrimEditorEvent{TrimDiagnosticsOperation::editor, TrimDiagnosticsOutcome::succeeded, id,
                                    Scope::clips, 3, std::nullopt});
    // An OtherError is written as reason=other, with exit=none.
    recorder.record(TrimEditorEvent{TrimDiagnosticsOperation::clipsLoad, TrimDiagnosticsOutcome::failed, id,
                                    Scope::none, 0, presets::TrimDiagnostics::OtherError{}});
    const auto records = log.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].message, "trim role=gui operation=editor outcome=succeeded id=" + diagnosticsIdText(id)
                                      + " scope=clips count=3 elapsed_ms=0");
    EXPECT_EQ(records[1].level, base::LogLevel::error);
    EXPECT_EQ(records[1].message, "trim role=gui operation=clipsLoad outcome=failed id=" + diagnosticsIdText(id)
                                      + " scope=none count=0 elapsed_ms=0 reason=other exit=none");
}

} // namespace
} // namespace kestrova::app
