/*
 * Unit tests for the Quick Action helper's building blocks, mostly driven by tables of rows. They
 * cover the error cases with their exit statuses and user sentences, and how an action is resolved
 * from a property-list kind and preset or from descriptor files on disk. They also cover how
 * selection items become in-place paths, the filter that keeps regular video files, and the
 * watchdog around loading. The last group checks the transport choice, the handoff URL, and the
 * client's retry and deadline rules, the final test using an injected clock that moves only when
 * the client sleeps.
 */
#include "KestrovaAction/action_descriptor.h"
#include "KestrovaAction/handoff_client.h"
#include "KestrovaAction/handoff_error.h"
#include "KestrovaAction/selection_loader.h"
#include "KestrovaAction/transport_decision.h"
#include "intake_handoff/intake_url.h"
#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <memory>
#include <mutex>

namespace kestrova::handoff {
namespace {

namespace fs = std::filesystem;
using Case = HandoffError::Case;

// Each case maps to its own exit status from 10 to 19, and notVideoFiles takes 20. The two
// notVideoFiles rows share 20 and differ only in wording: "is not one" for 1 of 1 and "are not"
// for 2 of 3.
TEST(HandoffError, CodesAndSentences)
{
    struct Row {
        HandoffError error;
        int exitStatus;
        const char* text;
    };
    const Row rows[] = {
        {HandoffError::providerFailure(1, 2), 10,
         "Kestrova could read only 1 of 2 selected items. No files were added; please try again."},
        {HandoffError::selectionTooLarge(501), 11, "Kestrova Quick Actions accept at most 500 items; 501 were selected."},
        {HandoffError::openFailed("posix_spawn /x: No such file or directory"), 12,
         "Kestrova could not open to receive the files: posix_spawn /x: No such file or directory"},
        {HandoffError::of(Case::timedOut), 13,
         "Kestrova could not receive the file-manager selection before the Quick Action timed out. Please try again."},
        {HandoffError::of(Case::emptySelection), 14,
         "Kestrova could not read any in-place files from this file-manager selection."},
        {HandoffError::of(Case::missingAction), 15,
         "This Kestrova Quick Action does not name a valid action. Reinstall Kestrova and try again."},
        {HandoffError::of(Case::transportUnavailable), 16,
         "Kestrova could not securely hand off this selection. Reopen Kestrova and try the Quick Action again."},
        {HandoffError::of(Case::deliveryUncertain), 17,
         "Kestrova may have received this selection, but could not confirm it. Check the Kestrova queue before trying again."},
        {HandoffError::of(Case::invalidURL), 18, "Kestrova could not create the Quick Action handoff."},
        {HandoffError::of(Case::updatedWhileRunning), 19, "Kestrova has just been updated. Choose the Quick Action again."},
        {HandoffError::notVideoFiles(1, 1), 20,
         "Kestrova Quick Actions accept only video files, and 1 of the 1 selected items is not one. No files were added."},
        {HandoffError::notVideoFiles(2, 3), 20,
         "Kestrova Quick Actions accept only video files, and 2 of the 3 selected items are not. No files were added."},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.error.exitStatus(), row.exitStatus);
        EXPECT_EQ(row.error.errorText(), row.text);
    }
    // caseText is the log form, naming the case and its counts. errorText is the sentence shown to
    // the user.
    EXPECT_EQ(HandoffError::providerFailure(1, 2).caseText(), "providerFailure(loaded: 1, total: 2)");
}

TEST(ActionDescriptor, ResolvesTheActionLikeThePropertyList)
{
    using Opt = std::optional<std::string>;
    struct Row {
        Opt kind, preset;
        std::optional<IntakeAction> action;
    };
    // An absent or empty kind means convert. Convert needs a non-empty preset, while transcribe
    // must have no preset, with empty counting as none. The kind is matched case-sensitively, so
    // "Convert" resolves to nothing.
    const Row rows[] = {
        {std::nullopt, "gif", IntakeAction::convert("gif")},
        {"", "gif", IntakeAction::convert("gif")},
        {"convert", "gif", IntakeAction::convert("gif")},
        {"convert", std::nullopt, std::nullopt},
        {"convert", "", std::nullopt},
        {"transcribe", std::nullopt, IntakeAction::transcribe()},
        {"transcribe", "", IntakeAction::transcribe()},
        {"transcribe", "gif", std::nullopt},
        {"Convert", "gif", std::nullopt},
    };
    for (const auto& row : rows)
        EXPECT_EQ(intakeActionFromPropertyList(row.kind, row.preset), row.action);
    // These labels are what the helper's log lines show as action=..., for example action=gif or
    // action=action.transcribe.
    EXPECT_EQ(actionLabel(IntakeAction::convert("gif")), "gif");
    EXPECT_EQ(actionLabel(IntakeAction::transcribe()), "action.transcribe");
    EXPECT_EQ(actionLabel(std::nullopt), "none");

    kestrova::test::TempDir dir;
    fs::create_directories(dir / "share/kestrova/actions");
    // Descriptors sit under share/kestrova/actions below the install root. The rows below show
    // that the id's part after the com.kestrova.app.action. prefix picks the file name, and that
    // an id lacking the prefix is refused.
    kestrova::test::writeFile(dir / "share/kestrova/actions/gif.json",
                              R"({"id":"com.kestrova.app.action.gif","displayName":"GIF","actionKind":"convert","presetID":"gif"})");
    // This file is found by the name other, but its own id names gif. A descriptor is accepted
    // only when its id equals the requested one.
    kestrova::test::writeFile(dir / "share/kestrova/actions/other.json", R"({"id":"com.kestrova.app.action.gif"})");
    auto gif = readActionDescriptor(dir.path(), "com.kestrova.app.action.gif");
    ASSERT_TRUE(gif);
    EXPECT_EQ(gif->presetID, "gif");
    EXPECT_FALSE(readActionDescriptor(dir.path(), "com.kestrova.app.action.other")); // its id names another action
    EXPECT_FALSE(readActionDescriptor(dir.path(), "com.kestrova.app.action.missing"));
    // A suffix carrying parent-directory steps is refused rather than resolved outside the actions
    // folder.
    EXPECT_FALSE(readActionDescriptor(dir.path(), "com.kestrova.app.action.../../x"));
    EXPECT_FALSE(readActionDescriptor(dir.path(), "gif"));
    // A FIFO in a descriptor's place used to hang the helper in open(); it is refused at once.
    ASSERT_EQ(::mkfifo((dir / "share/kestrova/actions/fifo.json").c_str(), 0600), 0);
    EXPECT_FALSE(readActionDescriptor(dir.path(), "com.kestrova.app.action.fifo"));
}

TEST(SelectionLoader, TakesOnlyFilesInPlace)
{
    kestrova::test::TempDir dir;
    // The expected paths are compared as strings, so the base is canonicalized first. If the
    // temporary folder is reached through a link, the loader's resolved paths would otherwise not
    // match.
    fs::path base = fs::canonical(dir.path());
    kestrova::test::writeFile(base / "a b.mov", "");
    kestrova::test::writeFile(base / "plain.mp4", "");
    // The link's target gone.mov is never created. The link itself exists, so loadInPlaceItem
    // keeps it, unlike isHandoffVideoFile below.
    fs::create_symlink(base / "gone.mov", base / "dangling.mov");
    std::string cwd = base.string();
    struct Row {
        std::string item;
        std::optional<std::string> path;
    };
    // Accepted items are file URLs with an empty or localhost host, percent-decoded, and plain
    // paths resolved against cwd and normalized. Refused are other hosts, a truncated escape, an
    // escape decoding to NUL, non-file schemes, a name that is not valid UTF-8, a missing file and
    // the empty item.
    const Row rows[] = {
        {"file://" + cwd + "/a%20b.mov", cwd + "/a b.mov"},
        {"file://localhost" + cwd + "/plain.mp4", cwd + "/plain.mp4"},
        {"file://server" + cwd + "/plain.mp4", std::nullopt},
        {"file://" + cwd + "/a%2", std::nullopt},
        {"file://" + cwd + "/a%00b", std::nullopt},
        {cwd + "/a b.mov", cwd + "/a b.mov"},
        {"plain.mp4", cwd + "/plain.mp4"},
        {"./sub/../plain.mp4", cwd + "/plain.mp4"},
        {"dangling.mov", cwd + "/dangling.mov"}, // the link itself is in place
        {"missing.mov", std::nullopt},
        {"sftp://host/plain.mp4", std::nullopt},
        {"trash:///plain.mp4", std::nullopt},
        {cwd + "/\xff.mov", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.item);
        EXPECT_EQ(loadInPlaceItem(row.item, cwd), row.path);
    }
}

// The application drops all but regular video files after the server has answered, so the
// helper must refuse the same things: judged after links, by the resolved name.
TEST(SelectionLoader, OnlyRegularVideoFilesAreHandedOff)
{
    kestrova::test::TempDir dir;
    fs::path base = fs::canonical(dir.path());
    kestrova::test::writeFile(base / "clip.MOV", "");
    kestrova::test::writeFile(base / "notes.txt", "");
    // A folder with a video name is refused: the entry must be a regular file, not just carry the
    // right suffix.
    fs::create_directories(base / "folder.mp4");
    ASSERT_EQ(::mkfifo((base / "pipe.mov").c_str(), 0600), 0);
    // link-to-clip has no suffix but is accepted, because the check follows the link and judges
    // the target's name. The target clip.MOV also shows the suffix match ignores case.
    fs::create_symlink(base / "clip.MOV", base / "link-to-clip");
    // The reverse case is refused: a video-named link whose target is a text file.
    fs::create_symlink(base / "notes.txt", base / "notes.mov");
    fs::create_symlink(base / "gone.mov", base / "dangling.mov");
    struct Row {
        const char* name;
        bool accepted;
    };
    const Row rows[] = {
        {"clip.MOV", true},      {"link-to-clip", true},  {"notes.txt", false}, {"folder.mp4", false},
        {"pipe.mov", false},     {"notes.mov", false},    {"dangling.mov", false}, {"missing.mov", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(isHandoffVideoFile((base / row.name).string()), row.accepted);
    }
}

TEST(SelectionLoader, TheWatchdogReportsWhatHadLoaded)
{
    // Shared with the loading thread, which may finish after the test has returned.
    auto gate = std::make_shared<std::mutex>();
    // While the test holds the gate, the lock_guard in the loader blocks on "/b".
    gate->lock(); // the second item's load never ends while the test holds this
    // Items load one after another. After 2 s the call returns with timedOut set and only "/a"
    // loaded, without waiting for "/b" or reaching "/c".
    auto selection = loadSelection({"/a", "/b", "/c"},
                                   [gate](const std::string& item) -> std::optional<std::string> {
                                       if (item == "/b") {
                                           std::lock_guard wait(*gate);
                                       }
                                       return item;
                                   },
                                   // Long enough for "/a" to load on a loaded machine; "/b" never does.
                                   std::chrono::seconds(2));
    EXPECT_TRUE(selection.timedOut);
    EXPECT_EQ(selection.paths, std::vector<std::string>{"/a"});
    // Releasing the gate lets the abandoned loading thread finish.
    gate->unlock();
    // An item the loader maps to nullopt is counted in dropped, not treated as a timeout.
    auto quick = loadSelection({"/a", "/x"}, [](const std::string& item) -> std::optional<std::string> {
        return item == "/a" ? std::optional(item) : std::nullopt;
    }, std::chrono::seconds(15));
    EXPECT_FALSE(quick.timedOut);
    EXPECT_EQ(quick.dropped, 1);
}

TEST(TransportDecision, ChoosesTheRouteByTokenCountAndSize)
{
    struct Row {
        bool token;
        std::int64_t files;
        std::size_t bytes;
        TransportDecision decision;
    };
    // With a token, up to 500 files go by shared token whatever the size, and 501 are rejected.
    // Without a token, an inline URL is allowed only for 1 to 64 files within 16384 bytes, so 0
    // files, 65 files or 16385 bytes are rejected.
    const Row rows[] = {
        {true, 500, 1'000'000, TransportDecision::sharedToken},
        {true, 501, 10, TransportDecision::reject},
        {false, 0, 10, TransportDecision::reject},
        {false, 64, 16384, TransportDecision::inlineURL},
        {false, 65, 100, TransportDecision::reject},
        {false, 1, 16385, TransportDecision::reject},
    };
    for (const auto& row : rows)
        EXPECT_EQ(transportDecision(row.token, row.files, row.bytes), row.decision);

    // With a token, the URL carries the preset and token and no file paths.
    EXPECT_EQ(handoffURL(IntakeAction::convert("gif"), "TOKEN", {"/a"}), "kestrova://convert?preset=gif&token=TOKEN");
    // Transcribe is written as action=transcribe instead of a preset. Paths are percent-encoded
    // (space to %20, plus to %2B) with slashes kept.
    EXPECT_EQ(handoffURL(IntakeAction::transcribe(), std::nullopt, {"/v/a b+c.mov"}),
              "kestrova://convert?action=transcribe&file=/v/a%20b%2Bc.mov");
    // Splitting the URL recovers the non-ASCII character, the '#' and the space. It also yields
    // the preset first and the files in their given order.
    auto parts = splitIntakeURL(handoffURL(IntakeAction::convert("mp4-h264"), std::nullopt, {"/v/é #1.mov", "/v/x"}));
    ASSERT_TRUE(parts && parts->query);
    EXPECT_EQ(*parts->query, (std::vector<IntakeURLQueryItem>{{"preset", "mp4-h264"}, {"file", "/v/é #1.mov"}, {"file", "/v/x"}}));
}

TEST(HandoffClient, RetryDecisionKeepsTheWorstAndTheLast)
{
    using Phase = IntakeHandoffFailurePhase;
    // record returns a registration only when an attempt delivered one. Until then,
    // finalRegistration reports fallbackToken while only unavailable attempts were seen. After any
    // uncertain delivery it reports uncertainDelivery, and a later unavailable attempt does not
    // lower that.
    IntakeHandoffRetryDecision decision;
    EXPECT_FALSE(decision.record({IntakeHandoffAttempt::Case::unavailable, {}, Phase::connect}));
    EXPECT_EQ(decision.finalRegistration(), IntakeHandoffRegistration::fallbackToken(std::nullopt));
    EXPECT_FALSE(decision.record({IntakeHandoffAttempt::Case::uncertainDelivery, {}, Phase::socketAddress}));
    EXPECT_FALSE(decision.record({IntakeHandoffAttempt::Case::unavailable, {}, Phase::peerAuthentication}));
    EXPECT_EQ(decision.lastUnavailablePhase, Phase::peerAuthentication);
    EXPECT_EQ(decision.finalRegistration(), IntakeHandoffRegistration::uncertainDelivery());
    EXPECT_EQ(decision.record({IntakeHandoffAttempt::Case::registration, IntakeHandoffRegistration::delivered(), {}}),
              IntakeHandoffRegistration::delivered());

    // The deadline is now plus seconds in nanoseconds: 1'000 + 10 * 1e9 = 10'000'001'000. At
    // 5'000'001'000 there are 5.0 s left, past the deadline the result clamps to 0, and a negative
    // span leaves the deadline at now.
    auto deadline = IntakeHandoffDeadline::after(1'000, 10);
    EXPECT_EQ(deadline.uptimeNanoseconds, 10'000'001'000u);
    EXPECT_DOUBLE_EQ(deadline.remainingSeconds(5'000'001'000), 5.0);
    EXPECT_EQ(deadline.remainingSeconds(20'000'000'000), 0.0);
    EXPECT_EQ(IntakeHandoffDeadline::after(7, -3).uptimeNanoseconds, 7u);
}

// Attempts that never reach an application, on a clock that only moves when the client sleeps.
TEST(HandoffClient, GivesUpAtTheDeadlineAfterLaunchingOnce)
{
    std::uint64_t now = 1'000'000'000;
    int launches = 0, attempts = 0;
    base::LogRouter router;
    auto sink = std::make_shared<base::MemoryLogSink>();
    router.addSink(sink);
    IntakeHandoffClient::Environment environment;
    // Each attempt calls socketLocation first, so counting calls counts attempts. Returning
    // nullopt makes every attempt fail in the socketAddress phase.
    environment.socketLocation = [&]() -> std::optional<fs::path> {
        ++attempts;
        return std::nullopt;
    };
    environment.launchContainingApp = [&] { ++launches; };
    environment.uptime = [&] { return now; };
    // Sleeping is the only thing that advances the fake clock, so the 10 s deadline passes without
    // real waiting.
    environment.sleep = [&](double seconds) { now += static_cast<std::uint64_t>(seconds * 1e9); };
    environment.makeRequestID = [] { return std::string("6F9619FF-8B86-4011-B42D-00C04FC964FF"); };
    environment.logger = base::Logger("com.kestrova.app", "handoff", &router);
    auto registration = IntakeHandoffClient::registerSelection("gif", 1, {"/a.mov"}, IntakeActionKind::convert, environment);
    // fallbackToken without a token is the result that makes the caller degrade to an inline URL.
    EXPECT_EQ(registration, IntakeHandoffRegistration::fallbackToken(std::nullopt));
    EXPECT_EQ(launches, 1);
    EXPECT_EQ(attempts, 201); // the first, then one every 0.05 s for 10 s
    // The 201 failed attempts produce a single log line, naming the phase.
    EXPECT_EQ(sink->messages(), std::vector<std::string>{"authenticated IPC unavailable phase=socketAddress"});
}

} // namespace
} // namespace kestrova::handoff
