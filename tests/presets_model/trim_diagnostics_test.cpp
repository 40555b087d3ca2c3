// Trim event lines: the exact fields of each line, the reason words of errors, the level, and
// the line as the journal keeps it.
#include "presets_model/trim_diagnostics.h"

#include "kestrova_base/log/logger.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/process_log.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>

namespace kestrova::presets {
namespace {

namespace TD = TrimDiagnostics;
using engine::JobFailure;
using engine::FastCut::Failure;

// Elapsed values that the log line must write as zero.
constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

using CapturedTrimLog = test::ProcessLog;

// Track and chapter data stay fixed at 2 kept, 1 omitted and 3 chapters; only the requested range,
// the actual range and the duration vary, which drives the expanded and whole_file fields.
engine::FastCut::Plan planOf(double requestedStart, double requestedEnd, double start, double end, double duration)
{
    engine::FastCut::Plan plan;
    plan.requestedStart = requestedStart;
    plan.requestedEnd = requestedEnd;
    plan.start = start;
    plan.end = end;
    plan.videoDuration = duration;
    plan.retainedTracks = {{0, "video"}, {1, "audio"}};
    plan.omittedTracks = {{2, "subtitle"}};
    plan.omittedChapters = 3;
    return plan;
}

TEST(TrimDiagnostics, WritesOneLineOfFieldsPerEvent)
{
    struct Case {
        const char* name;
        TD::Operation operation;
        TD::Outcome outcome;
        TD::Role role;
        TD::Scope scope;
        std::int64_t count;
        std::optional<engine::FastCut::Plan> plan;
        std::optional<TD::Error> error;
        double elapsed;
        std::string tail; // the line after "id=<id> "
        base::LogLevel level;
    };
    using L = base::LogLevel;
    // Elapsed seconds become whole milliseconds by truncation (1.9996 gives 1999), negative,
    // infinite or NaN give 0, and the value is capped at a day (100000 s gives 86400000). A
    // negative count is written as 0. Only the failed outcome is logged at error level; cancelled
    // and rejected stay standard even with an error. reason and exit appear only when an error is
    // given, exit being the job's code or "none". expanded is true when the actual range reaches
    // past the requested one (end 8 to 8.5 alone suffices); whole_file only for 0 to the full
    // duration.
    const Case kCases[] = {
        {"plain", TD::Operation::editor, TD::Outcome::succeeded, TD::Role::gui, TD::Scope::clips, 3, {}, {}, 0,
         "scope=clips count=3 elapsed_ms=0", L::standard},
        {"negative elapsed", TD::Operation::editor, TD::Outcome::started, TD::Role::gui, TD::Scope::none, 0, {}, {},
         -1, "scope=none count=0 elapsed_ms=0", L::standard},
        {"infinite elapsed", TD::Operation::editor, TD::Outcome::closed, TD::Role::gui, TD::Scope::none, 0, {}, {},
         kInfinity, "scope=none count=0 elapsed_ms=0", L::standard},
        {"NaN elapsed", TD::Operation::keyframes, TD::Outcome::started, TD::Role::gui, TD::Scope::none, 0, {}, {},
         kNaN, "scope=none count=0 elapsed_ms=0", L::standard},
        {"truncated", TD::Operation::waveform, TD::Outcome::succeeded, TD::Role::gui, TD::Scope::none, 0, {}, {},
         1.9996, "scope=none count=0 elapsed_ms=1999", L::standard},
        {"capped at a day", TD::Operation::suggestions, TD::Outcome::succeeded, TD::Role::gui, TD::Scope::none, 0, {},
         {}, 100000, "scope=none count=0 elapsed_ms=86400000", L::standard},
        {"negative count", TD::Operation::approval, TD::Outcome::succeeded, TD::Role::cli, TD::Scope::batch, -5, {},
         {}, 0, "scope=batch count=0 elapsed_ms=0", L::standard},
        {"cancelled keeps the exit code", TD::Operation::cut, TD::Outcome::cancelled, TD::Role::gui,
         TD::Scope::none, 0, {}, TD::Error{JobFailure{"ffmpeg", 255, "Conversion failed.", false}}, 0,
         "scope=none count=0 elapsed_ms=0 reason=cancelled exit=255", L::standard},
        {"failed is an error", TD::Operation::cut, TD::Outcome::failed, TD::Role::gui, TD::Scope::none, 0, {},
         TD::Error{JobFailure{"publish", std::nullopt, "No space left.", false}}, 0,
         "scope=none count=0 elapsed_ms=0 reason=output exit=none", L::error},
        {"other error", TD::Operation::preview, TD::Outcome::failed, TD::Role::gui, TD::Scope::none, 0, {},
         TD::Error{TD::OtherError{}}, 0.25, "scope=none count=0 elapsed_ms=250 reason=other exit=none", L::error},
        {"plan as requested", TD::Operation::plan, TD::Outcome::succeeded, TD::Role::gui, TD::Scope::none, 0,
         planOf(2, 8, 2, 8, 10), {}, 0,
         "scope=none count=0 elapsed_ms=0 expanded=false whole_file=false kept_tracks=2 omitted_tracks=1 "
         "omitted_chapters=3",
         L::standard},
        {"plan widened to the whole file, then its error", TD::Operation::plan, TD::Outcome::rejected,
         TD::Role::gui, TD::Scope::none, 1, planOf(2, 8, 0, 10, 10), TD::Error{Failure::boundary}, 0,
         "scope=none count=1 elapsed_ms=0 expanded=true whole_file=true kept_tracks=2 omitted_tracks=1 "
         "omitted_chapters=3 reason=boundary exit=none",
         L::standard},
        {"a later end alone expands", TD::Operation::plan, TD::Outcome::succeeded, TD::Role::gui, TD::Scope::none,
         0, planOf(2, 8, 2, 8.5, 10), {}, 0,
         "scope=none count=0 elapsed_ms=0 expanded=true whole_file=false kept_tracks=2 omitted_tracks=1 "
         "omitted_chapters=3",
         L::standard},
    };
    // The last digit of each id comes from the case index modulo 10, so consecutive cases use
    // different ids; the tenth case ends in 0.
    int index = 0;
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // A new capture per case, so the records hold only this case's line.
        CapturedTrimLog log;
        const std::string id = "0E5C3A1B-7D2F-4C1E-9A8B-" + std::string(11, '0') + std::to_string(++index % 10);
        TD::record(c.operation, c.outcome, id, c.role, c.scope, c.count, c.plan, c.error, c.elapsed);
        const auto records = log.records();
        ASSERT_EQ(records.size(), 1u);
        // Every line goes to one fixed subsystem under the "trim" category, with a prefix built
        // from the raw names of role, operation and outcome.
        EXPECT_EQ(records[0].subsystem, "com.kestrova.app");
        EXPECT_EQ(records[0].category, "trim");
        EXPECT_EQ(records[0].level, c.level);
        EXPECT_EQ(records[0].message, "trim role=" + std::string(TD::rawValue(c.role)) + " operation="
                                          + std::string(TD::rawValue(c.operation)) + " outcome="
                                          + std::string(TD::rawValue(c.outcome)) + " id=" + id + " " + c.tail);
    }
}

// The line is public: only the characters of a UUID may come from the id, so a path handed
// there by mistake cannot reach the log.
TEST(TrimDiagnostics, IdIsWrittenUpperCaseAndNothingElseGetsThrough)
{
    CapturedTrimLog log;
    // A lower-case UUID is written upper-cased, and the omitted arguments appear as role=gui,
    // scope=none, count=0, elapsed_ms=0.
    TD::record(TD::Operation::editor, TD::Outcome::started, "0e5c3a1b-7d2f-4c1e-9a8b-00000000abcd");
    // Only the absence of the path's words is checked; what the line holds in their place is not
    // pinned down.
    TD::record(TD::Operation::editor, TD::Outcome::started, "/home/ann/Secret Movie.mp4");
    const auto records = log.records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].message, "trim role=gui operation=editor outcome=started "
                                  "id=0E5C3A1B-7D2F-4C1E-9A8B-00000000ABCD scope=none count=0 elapsed_ms=0");
    EXPECT_EQ(records[1].message.find("Secret"), std::string::npos);
    EXPECT_EQ(records[1].message.find("/home"), std::string::npos);
}

TEST(TrimDiagnostics, FailureReasonNamesTheKindOfError)
{
    // Every job failure here has exit code 1; only the step, the tail text and the cancelled flag
    // vary.
    auto job = [](const char* step, std::string tail = "ffmpeg exited.", bool cancelled = false) {
        return TD::Error{JobFailure{step, 1, std::move(tail), cancelled}};
    };
    // The exact refusal message of a fast cut; a tail equal to one of these texts is classified by
    // the refusal, not by the step.
    const std::string unsupported(engine::FastCut::message(Failure::unsupported));
    struct Case {
        const char* name;
        TD::Error error;
        std::string_view reason;
    };
    // The precedence shown: cancellation first, then a tail exactly equal to a refusal text (so
    // "changed" wins over the publish step), then the step name matched case-sensitively (ffprobe
    // and probe to probe, verify to verification, ffmpeg to encode, write, copy and publish to
    // output), and otherwise other.
    const Case kCases[] = {
        {"task cancelled", TD::Cancellation{}, "cancelled"},
        {"job cancelled beats its step", job("publish", "x", true), "cancelled"},
        {"job cancelled beats a refusal text", job("cut", unsupported, true), "cancelled"},
        {"unsupported text", job("cut", unsupported), "unsupported"},
        {"range text", job("cut", std::string(engine::FastCut::message(Failure::range))), "range"},
        {"boundary text", job("cut", std::string(engine::FastCut::message(Failure::boundary))), "boundary"},
        {"changed text", job("publish", std::string(engine::FastCut::message(Failure::changed))), "changed"},
        {"a refusal text inside a longer tail is only text", job("cut", unsupported + "\nmore"), "cut"},
        {"ffprobe", job("ffprobe"), "probe"},
        {"probe", job("probe"), "probe"},
        {"cut", job("cut"), "cut"},
        {"verify", job("verify"), "verification"},
        {"ffmpeg", job("ffmpeg"), "encode"},
        {"write", job("write"), "output"},
        {"copy", job("copy"), "output"},
        {"publish", job("publish"), "output"},
        {"encode is no known step", job("encode"), "other"},
        {"step case matters", job("Publish"), "other"},
        {"refusal unsupported", Failure::unsupported, "unsupported"},
        {"refusal range", Failure::range, "range"},
        {"refusal boundary", Failure::boundary, "boundary"},
        {"refusal changed", Failure::changed, "changed"},
        {"anything else", TD::OtherError{}, "other"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(TD::failureReason(c.error), c.reason);
    }
}

TEST(TrimDiagnostics, RawValuesAreCaseNamesAndOnlyThoseConstructACase)
{
    // Walks every value from 0 to the last case, frames or closed, which assumes the enumerators
    // run contiguously from zero, and checks that each raw name parses back to the same value.
    for (int i = 0; i <= static_cast<int>(TD::Operation::frames); ++i) {
        const auto operation = static_cast<TD::Operation>(i);
        EXPECT_EQ(TD::fromRawValue<TD::Operation>(TD::rawValue(operation)), operation) << i;
    }
    for (int i = 0; i <= static_cast<int>(TD::Outcome::closed); ++i) {
        const auto outcome = static_cast<TD::Outcome>(i);
        EXPECT_EQ(TD::fromRawValue<TD::Outcome>(TD::rawValue(outcome)), outcome) << i;
    }
    EXPECT_EQ(TD::rawValue(TD::Operation::clipsSave), "clipsSave");
    EXPECT_EQ(TD::rawValue(TD::Operation::dryRun), "dryRun");
    EXPECT_EQ(TD::fromRawValue<TD::Scope>("clips"), TD::Scope::clips);
    EXPECT_EQ(TD::fromRawValue<TD::Role>("cli"), TD::Role::cli);
    // Parsing is exact: no case folding, no snake_case spelling, no trimmed spaces, and the empty
    // string is rejected.
    EXPECT_FALSE(TD::fromRawValue<TD::Operation>("ClipsSave"));
    EXPECT_FALSE(TD::fromRawValue<TD::Operation>("clips_save"));
    EXPECT_FALSE(TD::fromRawValue<TD::Outcome>("succeeded "));
    EXPECT_FALSE(TD::fromRawValue<TD::Scope>(""));
    EXPECT_FALSE(TD::fromRawValue<TD::Role>("GUI"));
}

// Whether this user can read what the journal holds: some entry shows at all.
bool journalReadable()
{
    auto out = test::runCommand({"journalctl", "--no-pager", "--quiet", "--lines=1", "--output=cat"});
    // Readable means the last entry could be fetched and holds some character other than a space
    // or newline.
    return out.exitCode == 0 && out.output.find_first_not_of(" \n") != std::string::npos;
}

TEST(TrimDiagnostics, JournalKeepsTheExactLineUnderTheTrimCategory)
{
    if (!base::JournalLogSink::available())
        GTEST_SKIP() << "no journald socket on this machine";
    if (test::runCommand({"journalctl", "--version"}).exitCode != 0)
        GTEST_SKIP() << "journalctl not available";
    // Checked before anything is recorded, so this test's own entry cannot make the journal look
    // readable; the result sets the wait time and whether a miss is skipped.
    const bool readable = journalReadable();

    // An id of this run alone, so an older entry cannot be what the search finds.
    char id[40];
    // The process id as eight hex digits, then the low 48 bits of the steady clock as twelve; the
    // mask keeps the last group at exactly twelve digits, so the 36-character id fits the 40-byte
    // buffer.
    std::snprintf(id, sizeof id, "%08X-0000-4000-8000-%012llX", static_cast<unsigned>(::getpid()),
                  static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count()
                                                  & 0xFFFFFFFFFFFFULL));
    // The process-wide router starts with the journal where there is one.
    TD::record(TD::Operation::cut, TD::Outcome::failed, id, TD::Role::gui, TD::Scope::none, 1, std::nullopt,
               TD::Error{JobFailure{"verify", 1, "Decoding failed.", false}}, 2.5);

    // Failed at the verify step gives reason=verification with exit=1, and 2.5 seconds gives
    // elapsed_ms=2500.
    const std::string expected = std::string("trim role=gui operation=cut outcome=failed id=") + id
        + " scope=none count=1 elapsed_ms=2500 reason=verification exit=1";
    std::string found;
    // The entry may not be searchable at once, so the search is repeated every 100 ms, for up to
    // 30 seconds when the journal is readable and 5 otherwise.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(readable ? 30 : 5);
    while (found.empty() && std::chrono::steady_clock::now() < deadline) {
        // journalctl matches both the category field and the exact message; verbose output prints
        // each field as a NAME=value line.
        auto out = test::runCommand({"journalctl", "--no-pager", "-o", "verbose", "KESTROVA_CATEGORY=trim",
                                     "MESSAGE=" + expected});
        if (out.output.find(id) != std::string::npos)
            found = out.output;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // A journal this user cannot read skips the test rather than failing it.
    if (found.empty() && !readable)
        GTEST_SKIP() << "this user cannot read the journal";
    ASSERT_FALSE(found.empty()) << "the journal is readable but does not show the trim line";
    // The trailing newline proves the message field ends exactly there, with nothing appended.
    EXPECT_NE(found.find("MESSAGE=" + expected + "\n"), std::string::npos);
    // Priority 3 is the syslog error level, which matches a failed outcome being logged as an
    // error.
    EXPECT_NE(found.find("PRIORITY=3"), std::string::npos);
    EXPECT_NE(found.find("KESTROVA_SUBSYSTEM=com.kestrova.app"), std::string::npos);
}

} // namespace
} // namespace kestrova::presets
