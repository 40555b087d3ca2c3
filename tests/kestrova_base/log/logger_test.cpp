/*
 * Exercises the logging layer: compile-time checks that a format's conversions fit the argument
 * kinds, rendering with privacy defaults, the sinks a LogRouter sends each record to, the router's
 * limiting of identical lines, and the per-category loggers. A Logger renders its message and
 * hands the record to its router, which writes it to every sink given by setSinks or addSink. A
 * router built with a limit and a clock lambda reads time only through that lambda, so the tests
 * advance a local `now` instead of sleeping.
 */
#include "kestrova_base/log/logger.h"

#include "tests/support/media_fixtures.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <clocale>
#include <cstdint>
#include <set>
#include <thread>

namespace kestrova::base {
namespace {

using Kinds = std::initializer_list<LogArgKind>;
// Wraps the initializer list in a span so the format check can run inside static_assert, where a
// mismatch fails the build rather than a test.
constexpr bool matches(std::string_view format, Kinds kinds)
{
    return logFormatMatches(format, std::span<const LogArgKind>(kinds.begin(), kinds.size()));
}

// Mismatched formats must not compile; these are the checks the compiler runs for them.
static_assert(matches("job probe %{public}ldx%{public}ld hdr=%{bool,public}d",
                      {LogArgKind::integer, LogArgKind::integer, LogArgKind::boolean}));
// %% is a literal percent sign and takes no argument, so the one text argument goes to %s.
static_assert(matches("100%% done %s", {LogArgKind::text}));
static_assert(!matches("%{public}s", {LogArgKind::integer}));
static_assert(!matches("%{public}ld", {LogArgKind::text}));
static_assert(!matches("%d", {LogArgKind::boolean})); // a flag needs {bool}
static_assert(!matches("%{public}f", {LogArgKind::integer}));
// The argument count must match in both directions: here one argument is too few, and on the next
// line one is too many.
static_assert(!matches("%s %s", {LogArgKind::text}));
static_assert(!matches("%s", {LogArgKind::text, LogArgKind::text}));
// Only known privacy words pass. An unknown word inside braces fails, and so does a brace left
// open, as on the next line.
static_assert(!matches("%{secret}s", {LogArgKind::text}));
static_assert(!matches("%{public", {LogArgKind::text}));
// The bool modifier works only with %d, and %c is refused even for an integer.
static_assert(!matches("%{bool}s", {LogArgKind::boolean}));
static_assert(!matches("%c", {LogArgKind::integer}));
static_assert(logArgKindOf<const char (&)[4]>() == LogArgKind::text);
static_assert(logArgKindOf<std::string>() == LogArgKind::text);
// A char is unsupported rather than counted as an integer or as text, while a string literal
// reference and std::string both count as text.
static_assert(logArgKindOf<char>() == LogArgKind::unsupported);
static_assert(logArgKindOf<unsigned short>() == LogArgKind::integer);

TEST(LogFormat, RendersConversionsWithPrivacyDefaults)
{
    struct Case {
        const char* format;
        std::vector<LogArg> args;
        const char* expected;
    };
    // Text is private by default, so %s and %@ without {public} print <private>. Integers and
    // {bool} values print unless marked private, and {bool} turns any nonzero integer, such as 2,
    // into true. Width and flags follow printf: %05d of -42 gives -0042, with the sign taking one
    // of the five places.
    const Case cases[] = {
        {"file=%{public}s", {std::string_view("a.mp4")}, "file=a.mp4"},
        {"file=%{private}s", {std::string_view("a.mp4")}, "file=<private>"},
        {"file=%s", {std::string_view("a.mp4")}, "file=<private>"},
        {"file=%@", {std::string_view("a.mp4")}, "file=<private>"},
        {"count=%ld", {std::int64_t{42}}, "count=42"},
        {"count=%{public}ld", {std::int64_t{-7}}, "count=-7"},
        {"count=%{private}ld", {std::int64_t{42}}, "count=<private>"},
        {"n=%{public}u", {std::uint64_t{18446744073709551615u}}, "n=18446744073709551615"},
        {"ok=%{bool,public}d", {true}, "ok=true"},
        {"ok=%{bool,public}d", {false}, "ok=false"},
        {"ok=%{bool}d", {std::int64_t{2}}, "ok=true"},
        {"ok=%{private,bool}d", {true}, "ok=<private>"},
        {"job probe %{public}ldx%{public}ld dur=%{public}lds",
         {std::int64_t{1920}, std::int64_t{1080}, std::int64_t{3}},
         "job probe 1920x1080 dur=3s"},
        {"100%% of %ld", {std::int64_t{3}}, "100% of 3"},
        {"w=%{public}f", {1.5}, "w=1.500000"},
        {"t=%.3f", {-0.25}, "t=-0.250"},
        {"seg-%05d", {std::int64_t{42}}, "seg-00042"},
        {"neg %05d", {std::int64_t{-42}}, "neg -0042"},
        {"hex %x/%X", {std::uint64_t{255}, std::uint64_t{255}}, "hex ff/FF"},
        {"[%-4ld]", {std::int64_t{7}}, "[7   ]"},
        {"no args", {}, "no args"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(renderLogMessage(c.format, c.args), c.expected);
    }
}

TEST(LogFormat, RealsIgnoreTheProcessLocale)
{
    // The string setlocale returns may be overwritten by the next call, so it is copied before the
    // locale changes.
    const char* previous = std::setlocale(LC_NUMERIC, nullptr);
    std::string saved = previous ? previous : "C";
    // A German numeric locale writes a comma as the decimal separator, so 2.5 would come out as
    // 2,500000 if rendering followed the process locale.
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8"))
        GTEST_SKIP() << "de_DE.UTF-8 locale not installed";
    std::vector<LogArg> args{2.5};
    std::string text = renderLogMessage("width=%{public}f", args);
    // The locale is restored before the check, so later tests run under the old setting whatever
    // the result.
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(text, "width=2.500000");
}

// The stderr sink writes through the same descriptor and leaves its offset at the end, so reading
// starts by seeking back to the start. It stops at end of file or at the first read error.
std::string readAllFrom(int fd)
{
    std::string out;
    char buffer[4096];
    ::lseek(fd, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        out.append(buffer, static_cast<std::size_t>(n));
    return out;
}

TEST(Logger, PrivateValuesNeverReachAnySink)
{
    test::TempDir dir;
    // O_RDWR lets the test read back, through this same descriptor, what the stderr sink writes.
    // O_EXCL and O_NOFOLLOW make it a newly created file.
    int fd = ::open((dir / "stderr.txt").c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);

    // A sink that records what the journal would receive, field by field.
    struct JournalFieldsSink final : LogSink {
        std::vector<std::string> all;
        void write(const LogRecord& record) override
        {
            for (auto& f : JournalLogSink::fields(record, "test"))
                all.push_back(f);
        }
    };
    auto memory = std::make_shared<MemoryLogSink>();
    auto journal = std::make_shared<JournalFieldsSink>();
    LogRouter router;
    // Every record goes to all three sinks, so a private value must be hidden before any of them
    // sees it.
    router.setSinks({memory, std::make_shared<StderrLogSink>(fd), journal});

    Logger logger(std::string(kLogSubsystem), "engine", &router);
    const std::string secretName = "/home/someone/Very Secret Holiday.mov";
    // secretName goes to a plain %s, which is private by default, and on the next call it is
    // marked {private} explicitly. The literal 3 is taken as an integer for %ld.
    logger.log("job start id=%{public}s items=%{public}ld file=%s", "A1B2", 3, secretName);
    logger.error("job failed step=%{public}s exit=%{public}s file=%{private}s", std::string("encode"), "1",
                 std::string_view(secretName));

    std::string stderrText = readAllFrom(fd);
    ::close(fd);
    std::string journalText;
    for (auto& f : journal->all)
        journalText += f + "\n";

    // Even the memory sink holds <private>, so the value is replaced when the message is rendered,
    // before routing.
    ASSERT_EQ(memory->messages(),
              (std::vector<std::string>{"job start id=A1B2 items=3 file=<private>",
                                        "job failed step=encode exit=1 file=<private>"}));
    for (const std::string* sinkText : {&stderrText, &journalText}) {
        EXPECT_EQ(sinkText->find("Secret"), std::string::npos) << *sinkText;
        EXPECT_NE(sinkText->find("job start id=A1B2 items=3 file=<private>"), std::string::npos) << *sinkText;
        EXPECT_NE(sinkText->find("job failed step=encode exit=1 file=<private>"), std::string::npos) << *sinkText;
    }
    // A stderr line puts the category and the level name before the message.
    EXPECT_NE(stderrText.find(" engine error: job failed"), std::string::npos) << stderrText;
}

TEST(Logger, JournalFieldsCarryCategoryRoleAndPriority)
{
    struct Case { LogLevel level; const char* priority; };
    // Levels map to syslog priority numbers, with standard at notice (5) and error at 3.
    constexpr Case kCases[] = {{LogLevel::standard, "PRIORITY=5"}, {LogLevel::info, "PRIORITY=6"},
                               {LogLevel::debug, "PRIORITY=7"}, {LogLevel::error, "PRIORITY=3"}};
    for (auto c : kCases) {
        SCOPED_TRACE(c.priority);
        LogRecord record{"com.kestrova.app", "handoff", c.level, "line\nwith break"};
        // MESSAGE keeps the newline unchanged, the second argument becomes KESTROVA_ROLE, and the
        // identifier stays fixed whatever the subsystem. The expected vector also fixes the order
        // of the fields.
        EXPECT_EQ(JournalLogSink::fields(record, "cli"),
                  (std::vector<std::string>{"MESSAGE=line\nwith break", c.priority, "SYSLOG_IDENTIFIER=kestrova",
                                            "KESTROVA_SUBSYSTEM=com.kestrova.app", "KESTROVA_CATEGORY=handoff",
                                            "KESTROVA_ROLE=cli"}));
    }
}

// Whether this user can read what the journal holds: some entry shows at all.
bool journalReadable()
{
    // With --output=cat and --lines=1, journalctl prints only the latest entry's message. Success
    // with some non-blank output means this user can see entries.
    auto out = test::runCommand({"journalctl", "--no-pager", "--quiet", "--lines=1", "--output=cat"});
    return out.exitCode == 0 && out.output.find_first_not_of(" \n") != std::string::npos;
}

TEST(Logger, JournalSinkWritesTheCategoryField)
{
    if (!JournalLogSink::available())
        GTEST_SKIP() << "no journald socket on this machine";
    if (test::runCommand({"journalctl", "--version"}).exitCode != 0)
        GTEST_SKIP() << "journalctl not available";
    // Checked before our entry is written: an entry of ours cannot be what makes it readable.
    const bool readable = journalReadable();

    // The process id and clock ticks make the category unique to this run, so the query below can
    // match only the entry written here.
    std::string category = "test-" + std::to_string(::getpid()) + "-"
        + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count());
    LogRouter router;
    router.addSink(std::make_shared<JournalLogSink>());
    Logger logger(std::string(kLogSubsystem), category, &router);
    logger.log("journal probe count=%{public}ld name=%s", 5, "hidden-name");

    // journald stores entries asynchronously; a loaded machine can take seconds.
    std::string found;
    // The long wait is spent only where the entry can be expected to show up. An unreadable
    // journal ends in a skip after five seconds.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(readable ? 30 : 5);
    while (found.empty() && std::chrono::steady_clock::now() < deadline) {
        // Verbose output prints every field of each entry, including the custom KESTROVA_ fields
        // that the checks below search.
        auto out = test::runCommand({"journalctl", "--no-pager", "-o", "verbose", "KESTROVA_CATEGORY=" + category});
        if (out.output.find("journal probe") != std::string::npos)
            found = out.output;
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // A missing entry counts as a skip only for a user who cannot read the journal. If the journal
    // is readable, a missing entry is a failure.
    if (found.empty() && !readable)
        GTEST_SKIP() << "this user cannot read the journal";
    ASSERT_FALSE(found.empty()) << "the journal is readable but does not show our entry";
    EXPECT_NE(found.find("KESTROVA_CATEGORY=" + category), std::string::npos);
    EXPECT_NE(found.find("KESTROVA_SUBSYSTEM=com.kestrova.app"), std::string::npos);
    EXPECT_NE(found.find("MESSAGE=journal probe count=5 name=<private>"), std::string::npos);
    // The name went to a plain %s, so its text must not appear in any field.
    EXPECT_EQ(found.find("hidden-name"), std::string::npos);
}

// A connection flood once wrote thousands of identical refusals in seconds. Identical lines
// are held back after the first few in an interval and summed up in one line afterwards;
// other lines, and the same text under another category or level, are never held back.
TEST(LogRouter, IdenticalLinesAreLimitedAndSummedUp)
{
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    // At most three identical lines per ten-second interval go out.
    LogRouter router({.lines = 3, .interval = std::chrono::seconds(10)}, [&now] { return now; });
    auto sink = std::make_shared<MemoryLogSink>();
    router.addSink(sink);
    Logger handoff("com.kestrova.app", "handoff", &router);
    Logger engine("com.kestrova.app", "engine", &router);

    // The thousand lines span 999 milliseconds, all inside one interval, so three go out and 997
    // are held.
    for (int i = 0; i < 1000; ++i) {
        handoff.error("refused a handoff client that failed authentication");
        now += std::chrono::milliseconds(1);
    }
    // The same text goes out at once under another category and then under another level. That
    // gives the five identical messages expected below, followed by the five distinct peer lines.
    engine.error("refused a handoff client that failed authentication");
    handoff.log("refused a handoff client that failed authentication");
    for (int i = 0; i < 5; ++i)
        handoff.error("peer %{public}ld", static_cast<long>(i));
    EXPECT_EQ(sink->messages(), (std::vector<std::string>{
                                    "refused a handoff client that failed authentication",
                                    "refused a handoff client that failed authentication",
                                    "refused a handoff client that failed authentication",
                                    "refused a handoff client that failed authentication",
                                    "refused a handoff client that failed authentication",
                                    "peer 0", "peer 1", "peer 2", "peer 3", "peer 4",
                                }));

    // The interval ends: the count comes with the next line, under the held-back record's
    // category and level, and the text may go out again.
    sink->clear();
    // Ten more seconds end the interval that began with the first line. The held 997 are reported
    // first, and then the line itself goes out.
    now += std::chrono::seconds(10);
    handoff.error("refused a handoff client that failed authentication");
    auto records = sink->records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0], (LogRecord{"com.kestrova.app", "handoff", LogLevel::error,
                                     "refused a handoff client that failed authentication [repeated 997 more times]"}));
    EXPECT_EQ(records[1].message, "refused a handoff client that failed authentication");

    // A count still pending at exit is written by the flush.
    sink->clear();
    // The line just written began a new interval, so two of these three go out and the third is
    // held. The flush writes that count with the singular "time", and a second flush writes
    // nothing more.
    for (int i = 0; i < 3; ++i)
        handoff.error("refused a handoff client that failed authentication");
    EXPECT_EQ(sink->records().size(), 2u);
    router.flushRepeats();
    EXPECT_EQ(sink->messages().back(), "refused a handoff client that failed authentication [repeated 1 more time]");
    router.flushRepeats();
    EXPECT_EQ(sink->records().size(), 3u);

    // A new sink sees the line from its start; the old one gets the count it is owed.
    for (int i = 0; i < 4; ++i)
        handoff.error("refused a handoff client that failed authentication");
    auto late = std::make_shared<MemoryLogSink>();
    router.addSink(late);
    handoff.error("refused a handoff client that failed authentication");
    EXPECT_EQ(sink->messages().at(sink->messages().size() - 2),
              "refused a handoff client that failed authentication [repeated 1 more time]");
    // The late sink gets only the line written after it was added, not the count owed to the first
    // sink.
    EXPECT_EQ(late->messages(), std::vector<std::string>{"refused a handoff client that failed authentication"});
}

// Many different lines never grow the router without bound, and none is lost.
TEST(LogRouter, TracksABoundedNumberOfLines)
{
    auto now = std::chrono::steady_clock::time_point{};
    // With one line per interval and an hour-long interval, each repeat is held and no interval
    // ends during the test.
    LogRouter router({.lines = 1, .interval = std::chrono::hours(1)}, [&now] { return now; });
    auto sink = std::make_shared<MemoryLogSink>();
    router.addSink(sink);
    Logger logger("com.kestrova.app", "handoff", &router);
    // The second "first" is held with a count of 1.
    logger.error("first");
    logger.error("first");
    // With "first" already tracked, these lines exceed the bound by one. "first" is dropped from
    // tracking and its held count is written as the last message, making 1 + kMaxTrackedRecords +
    // 1 messages in all.
    for (std::size_t i = 0; i < LogRouter::kMaxTrackedRecords; ++i) {
        now += std::chrono::milliseconds(1);
        logger.error("line %{public}ld", static_cast<long>(i));
    }
    auto messages = sink->messages();
    ASSERT_EQ(messages.size(), LogRouter::kMaxTrackedRecords + 2);
    EXPECT_EQ(messages.back(), "first [repeated 1 more time]"); // the oldest made room
}

TEST(Logger, CategoryLoggersAreCreatedOnceAcrossThreads)
{
    std::vector<const Logger*> seen(8);
    {
        // The jthreads join when this block ends, so every slot is filled before the checks.
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < seen.size(); ++i)
            threads.emplace_back([&seen, i] { seen[i] = &categoryLogger(LogCategory::engine); });
    }
    // All eight threads got the same address, so the engine logger was created once.
    EXPECT_EQ(std::set<const Logger*>(seen.begin(), seen.end()).size(), 1u);
    EXPECT_EQ(seen[0]->category(), "engine");
    EXPECT_EQ(seen[0]->subsystem(), "com.kestrova.app");
    EXPECT_EQ(categoryLogger(LogCategory::pathtool).category(), "pathtool");
    EXPECT_NE(&categoryLogger(LogCategory::pathtool), seen[0]);
}

TEST(Logger, EveryCategoryHasItsOwnLogger)
{
    const std::pair<LogCategory, const char*> cases[] = {
        {LogCategory::quickactions, "quickactions"}, {LogCategory::migration, "migration"},
        {LogCategory::handoff, "handoff"},           {LogCategory::engine, "engine"},
        {LogCategory::recording, "recording"},       {LogCategory::diagnostics, "diagnostics"},
        {LogCategory::updates, "updates"},           {LogCategory::notifications, "notifications"},
        {LogCategory::pathtool, "pathtool"},         {LogCategory::transcription, "transcription"},
    };
    std::set<const Logger*> distinct;
    for (const auto& [category, name] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(logCategoryName(category), name);
        EXPECT_EQ(categoryLogger(category).category(), name);
        EXPECT_EQ(categoryLogger(category).subsystem(), "com.kestrova.app");
        distinct.insert(&categoryLogger(category));
    }
    // There are as many distinct addresses as categories, so no two categories share a logger.
    EXPECT_EQ(distinct.size(), std::size(cases));
}

} // namespace
} // namespace kestrova::base
