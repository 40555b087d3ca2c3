// Reading the trim editor's source: the messages, the stored facts, the preview gate and the
// events of every outcome, on decoded values and on real files; and a hung ffprobe ended
// after the editor closes.
#include "Kestrova/kit/main_executor.h"
#include "Kestrova/trim/preview_texts.h"
#include "Kestrova/trim/source_probe.h"
#include "kestrova_base/threads/owned_thread.h"

#include "tests/support/fake_tool.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <fstream>
#include <limits>

using namespace kestrova;
using namespace kestrova::app;
using Op = TrimDiagnosticsOperation;
using Out = TrimDiagnosticsOutcome;

namespace {

// Keeps every recorded event in order. kinds() reduces them to (operation, outcome) pairs for
// whole-sequence comparisons.
class RecordedEvents final : public TrimDiagnosticsRecorder {
public:
    void record(const TrimDiagnosticsEvent& event) override { events.push_back(event); }
    std::vector<std::pair<Op, Out>> kinds() const
    {
        std::vector<std::pair<Op, Out>> result;
        for (const auto& e : events)
            result.emplace_back(e.operation, e.outcome);
        return result;
    }
    std::vector<TrimDiagnosticsEvent> events;
};

// A baseline that passes the preview gate. Each case changes one fact to see how the message, the
// stored length and the gate respond.
engine::MediaInfo h264Info()
{
    engine::MediaInfo info;
    info.container = "mov,mp4,m4a,3gp,3g2,mj2";
    info.timelineStart = 0;
    info.durationSeconds = 90;
    info.videoCodecs = {"h264"};
    info.hasAudio = true;
    info.chapters = {{"0.000000", "30.000000", "Intro"}};
    return info;
}

// Kept as namespace-scope strings so table rows can point at them; a null pointer in a row means
// the preview may open.
const std::string kUnsuited(kPreviewUnsuitedText);
const std::string kUnavailable(kPreviewUnavailableText);


TEST(SourceProbeResult, LengthTextsAndGateFollowTheProbedFacts)
{
    struct Case {
        const char* name;
        // Each change is a captureless lambda, so it converts to this plain function pointer.
        void (*change)(engine::MediaInfo&);
        std::optional<double> duration;
        const char* probeMessage;
        const std::string* previewMessage; // null: the preview may open
    };
    // Length: positive values are shown, with "1 second" in the singular, while zero, negative,
    // missing or NaN give an unknown length and a rejected preview. Gate: mp4, matroska, flv and
    // avi pass, as does a start of -0.05. HEVC or h265 in any case, even beside h264, an unnamed
    // or empty codec, no video, hls, concat, mpegts, no container, a start of 1.4 or no start are
    // all rejected.
    const Case cases[] = {
        {"h264 mp4", [](engine::MediaInfo&) {}, 90, "Video length: 90 seconds", nullptr},
        {"fractional length", [](engine::MediaInfo& i) { i.durationSeconds = 12.5; }, 12.5, "Video length: 12.5 seconds", nullptr},
        {"one second", [](engine::MediaInfo& i) { i.durationSeconds = 1; }, 1, "Video length: 1 second", nullptr},
        {"matroska", [](engine::MediaInfo& i) { i.container = "matroska,webm"; }, 90, "Video length: 90 seconds", nullptr},
        {"flv", [](engine::MediaInfo& i) { i.container = "flv"; }, 90, "Video length: 90 seconds", nullptr},
        {"avi", [](engine::MediaInfo& i) { i.container = "avi"; }, 90, "Video length: 90 seconds", nullptr},
        {"start within tolerance", [](engine::MediaInfo& i) { i.timelineStart = -0.05; }, 90, "Video length: 90 seconds", nullptr},
        {"HEVC any case", [](engine::MediaInfo& i) { i.videoCodecs = {"HeVc"}; }, 90, "Video length: 90 seconds", &kUnsuited},
        {"h265 name", [](engine::MediaInfo& i) { i.videoCodecs = {"H265"}; }, 90, "Video length: 90 seconds", &kUnsuited},
        {"h264 beside hevc", [](engine::MediaInfo& i) { i.videoCodecs = {"h264", "hevc"}; }, 90, "Video length: 90 seconds", &kUnsuited},
        {"unnamed codec", [](engine::MediaInfo& i) { i.videoCodecs = {std::nullopt}; }, 90, "Video length: 90 seconds", &kUnsuited},
        {"empty codec name", [](engine::MediaInfo& i) { i.videoCodecs = {""}; }, 90, "Video length: 90 seconds", &kUnsuited},
        {"audio only", [](engine::MediaInfo& i) { i.videoCodecs = {}; }, 90, "Video length: 90 seconds", &kUnsuited},
        {"zero length", [](engine::MediaInfo& i) { i.durationSeconds = 0; }, std::nullopt, "Length unknown. The range will be checked during conversion.", &kUnsuited},
        {"negative length", [](engine::MediaInfo& i) { i.durationSeconds = -3; }, std::nullopt, "Length unknown. The range will be checked during conversion.", &kUnsuited},
        {"no length", [](engine::MediaInfo& i) { i.durationSeconds.reset(); }, std::nullopt, "Length unknown. The range will be checked during conversion.", &kUnsuited},
        {"NaN length", [](engine::MediaInfo& i) { i.durationSeconds = std::nan(""); }, std::nullopt, "Length unknown. The range will be checked during conversion.", &kUnsuited},
        {"playlist", [](engine::MediaInfo& i) { i.container = "hls"; }, 90, "Video length: 90 seconds", &kUnsuited},
        {"concat list", [](engine::MediaInfo& i) { i.container = "concat"; }, 90, "Video length: 90 seconds", &kUnsuited},
        {"transport stream", [](engine::MediaInfo& i) { i.container = "mpegts"; }, 90, "Video length: 90 seconds", &kUnsuited},
        {"no container", [](engine::MediaInfo& i) { i.container.reset(); }, 90, "Video length: 90 seconds", &kUnsuited},
        {"late timeline", [](engine::MediaInfo& i) { i.timelineStart = 1.4; }, 90, "Video length: 90 seconds", &kUnsuited},
        {"no timeline start", [](engine::MediaInfo& i) { i.timelineStart.reset(); }, 90, "Video length: 90 seconds", &kUnsuited},
    };
    // One id is shared by all rows, and every event must carry it.
    const QUuid id = QUuid::createUuid();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        engine::MediaInfo info = h264Info();
        c.change(info);
        SourceProbeState state = initialSourceProbeState();
        // Updates state in place and returns exactly one preview event per result.
        auto events = applyProbeResult(state, info, "/media/in.mp4", id);
        EXPECT_EQ(state.duration, c.duration);
        EXPECT_EQ(state.probeMessage, c.probeMessage);
        // hasAudio, chapters and the timeline start are copied whether or not the gate passes.
        EXPECT_EQ(state.hasAudio, info.hasAudio);
        EXPECT_EQ(state.chapters, info.chapters);
        EXPECT_EQ(state.timelineStart, info.timelineStart);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].operation, Op::preview);
        EXPECT_EQ(events[0].id, id);
        if (c.previewMessage) {
            EXPECT_EQ(state.previewMessage, *c.previewMessage);
            EXPECT_FALSE(state.previewSource);
            EXPECT_EQ(events[0].outcome, Out::rejected);
        } else {
            EXPECT_FALSE(state.previewMessage);
            EXPECT_EQ(state.previewSource, std::filesystem::path("/media/in.mp4"));
            EXPECT_EQ(events[0].outcome, Out::succeeded);
        }
    }
}

TEST(SourceProbeResult, FailedProbeKeepsFirstValuesAndAKnownLength)
{
    const auto failure = std::unexpected(engine::MediaProbeError::ffprobeFailed(1, "Invalid data found"));
    SourceProbeState fresh = initialSourceProbeState();
    // The id is empty here; only the state and the event outcome are checked.
    auto events = applyProbeResult(fresh, failure, "/media/in.mp4", {});
    EXPECT_EQ(fresh.probeMessage, "Could not read video length. The range will be checked during conversion.");
    EXPECT_EQ(fresh.previewMessage, kUnavailable);
    EXPECT_TRUE(fresh.chapters.empty());
    EXPECT_FALSE(fresh.hasAudio);
    EXPECT_FALSE(fresh.timelineStart);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].outcome, Out::failed);
    // The probe's error is no job's failure: the log line says reason=other.
    ASSERT_TRUE(events[0].error);
    EXPECT_EQ(presets::TrimDiagnostics::failureReason(*events[0].error), "other");

    // A state that already knows its length keeps both its message and its duration when a later
    // probe fails.
    SourceProbeState known = initialSourceProbeState();
    known.duration = 42;
    known.probeMessage = "Video length: 42 seconds";
    applyProbeResult(known, failure, "/media/in.mp4", {});
    EXPECT_EQ(known.probeMessage, "Video length: 42 seconds");
    EXPECT_EQ(known.duration, 42);
}

class SourceProbeRun : public ::testing::Test {
protected:
    // Probes `file` with `tools` and returns the state once the result came back.
    SourceProbeState probe(const std::filesystem::path& file, std::optional<engine::Tools> tools)
    {
        // Results come back through the ManualExecutor, so nothing reaches the callback until the
        // test drains it.
        SourceProbe probe(QUuid::createUuid(), file, std::move(tools), recorder, executor, threads);
        int changes = 0;
        probe.probeSource([&](const SourceProbeState&) { ++changes; });
        // Each poll drains the executor, which runs the queued callback. A probe that never
        // reports makes this EXPECT fail, but the helper still returns.
        EXPECT_TRUE(test::waitUntil([&] { executor.drain(); return changes > 0; }));
        // tearDown records the editor-closed event before the state is read.
        probe.tearDown();
        return probe.state();
    }
    engine::Tools realTools() const
    {
        return engine::Tools{test::helpersDir() / "ffmpeg", test::helpersDir() / "ffprobe", test::helpersDir() / "gifsicle", {}};
    }

    test::TempDir dir;
    RecordedEvents recorder;
    ManualExecutor executor;
    base::OwnedThreads threads;
};

TEST_F(SourceProbeRun, RealFilesGiveTheirMessages)
{
    const auto longClip = dir.path() / "long.mp4";
    // A 90 s clip with both video and audio; -shortest ends it with the shorter stream.
    test::runFFmpeg({"-f", "lavfi", "-i", "color=c=blue:s=64x48:r=5:d=90", "-f", "lavfi", "-i", "sine=d=90",
                     "-c:v", "libx264", "-c:a", "aac", "-shortest", longClip.string()});
    const auto hevc = dir.path() / "hevc.mp4";
    // A 2 s HEVC clip without audio; x265 logging is silenced.
    test::runFFmpeg({"-f", "lavfi", "-i", "color=c=red:s=64x48:r=5:d=2", "-c:v", "libx265", "-x265-params",
                     "log-level=none", hevc.string()});
    const auto audioOnly = dir.path() / "audio.m4a";
    // Audio only: it has a length, but the gate rejects it.
    test::runFFmpeg({"-f", "lavfi", "-i", "sine=d=3", "-c:a", "aac", audioOnly.string()});
    const auto broken = dir.path() / "broken.mp4";
    // A file of filler bytes that ffprobe cannot read, so the probe fails.
    std::ofstream(broken) << std::string(4096, '\x7f');

    struct Case {
        std::filesystem::path file;
        const char* probeMessage;
        std::optional<std::string> previewMessage;
        bool hasAudio;
        Out outcome;
    };
    const Case cases[] = {
        {longClip, "Video length: 90 seconds", std::nullopt, true, Out::succeeded},
        {hevc, "Video length: 2 seconds", kUnsuited, false, Out::rejected},
        {audioOnly, nullptr, kUnsuited, true, Out::rejected},
        {broken, "Could not read video length. The range will be checked during conversion.", kUnavailable, false, Out::failed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.filename().string());
        // Each case starts from an empty event list.
        recorder.events.clear();
        auto state = probe(c.file, realTools());
        if (c.probeMessage) {
            EXPECT_EQ(state.probeMessage, c.probeMessage);
        } else { // AAC's priming makes the length a little over the generated one
            EXPECT_TRUE(state.probeMessage.starts_with("Video length: 3")) << state.probeMessage;
            EXPECT_TRUE(state.duration);
        }
        EXPECT_EQ(state.hasAudio, c.hasAudio);
        // A preview source and a preview message never appear together.
        EXPECT_FALSE(state.previewSource && c.previewMessage);
        EXPECT_EQ(state.previewMessage, c.previewMessage);
        // Every real file logs the editor start, one preview outcome and the editor close, in that
        // order.
        EXPECT_EQ(recorder.kinds(), (std::vector<std::pair<Op, Out>>{{Op::editor, Out::started}, {Op::preview, c.outcome},
                                                                     {Op::editor, Out::closed}}));
    }
}

TEST_F(SourceProbeRun, NoToolsSaysSoAndLogsOnlyStartAndClose)
{
    // With no tools there is no probe: the state only says so, and no preview event is logged.
    auto state = probe(dir.path() / "any.mp4", std::nullopt);
    EXPECT_EQ(state.probeMessage, "Video tools unavailable.");
    EXPECT_FALSE(state.previewMessage);
    EXPECT_FALSE(state.previewSource);
    EXPECT_EQ(recorder.kinds(), (std::vector<std::pair<Op, Out>>{{Op::editor, Out::started}, {Op::editor, Out::closed}}));
}

TEST_F(SourceProbeRun, ClosingEndsAProbeThatIgnoresTerminationWithinTheGrace)
{
    const auto clip = test::makeClip(dir.path() / "in.mp4");
    const auto ready = dir.path() / "ready";
    auto tools = realTools();
    // The fake ffprobe ignores SIGTERM and creates the ready file once it is running.
    tools.ffprobe = test::installFakeTool(dir.path() / "ffprobe", test::FakeToolMode::ignoreTerm, {"--ready", ready.string()});
    {
        // Scoped so that the probe is destroyed before the final event check.
        SourceProbe probe(QUuid::createUuid(), clip, tools, recorder, executor, threads);
        bool changed = false;
        probe.probeSource([&](const SourceProbeState&) { changed = true; });
        ASSERT_TRUE(test::waitForFile(ready));
        ASSERT_FALSE(test::childProcesses().empty());
        // tearDown is called while the child still runs. The wait allows the grace period plus 1.5
        // s, so the child must be killed once the grace runs out.
        probe.tearDown();
        EXPECT_TRUE(test::waitUntil([] { return test::childProcesses().empty(); },
                                    std::chrono::milliseconds(static_cast<int>(SourceProbe::kCancelGraceSeconds * 1000) + 1500)));
        // After the worker joins and the executor drains, the callback must not have fired, and
        // the state must still be the initial one.
        threads.joinAll();
        executor.drain();
        EXPECT_FALSE(changed);
        EXPECT_EQ(probe.state(), initialSourceProbeState());
    }
    // An abandoned probe logs no preview event, only start and close.
    EXPECT_EQ(recorder.kinds(), (std::vector<std::pair<Op, Out>>{{Op::editor, Out::started}, {Op::editor, Out::closed}}));
}

TEST_F(SourceProbeRun, APlaylistNamedLikeAVideoReachesNothingElse)
{
    // A local listener stands in for the place the playlist points to.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // The zeroed address leaves port 0, so bind takes a free port; getsockname then reads it back
    // for the URL.
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/segment.ts";

    // Named as a playlist, ffprobe reads it as one; renamed, it must not reach the player either.
    for (const char* name : {"playlist.m3u8", "playlist.mp4"}) {
        SCOPED_TRACE(name);
        const auto playlist = dir.path() / name;
        // A minimal HLS playlist whose only segment points at the local listener.
        std::ofstream(playlist) << "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:2\n#EXTINF:2.0,\n" << url
                                << "\n#EXT-X-ENDLIST\n";
        auto state = probe(playlist, realTools());
        EXPECT_FALSE(state.previewSource);
        EXPECT_TRUE(state.previewMessage);
        // With a zero timeout, poll reports POLLIN on a listening socket only if a connection is
        // waiting; 0 means no one connected.
        pollfd ready{listener, POLLIN, 0};
        EXPECT_EQ(::poll(&ready, 1, 0), 0) << "ffprobe connected to what the playlist names";
    }
    ::close(listener);
}

TEST_F(SourceProbeRun, FfprobeMayOpenOnlyLocalFilesAndPipes)
{
    const auto clip = test::makeClip(dir.path() / "in.mp4");
    const auto argsFile = dir.path() / "args";
    auto tools = realTools();
    // The script writes each argument on its own line and exits 1, so the probe fails but its
    // command line is kept in argsFile.
    tools.ffprobe = test::writeScript(dir.path() / "ffprobe", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + argsFile.string()
                                                              + "'\nexit 1\n");
    probe(clip, tools);
    std::ifstream in(argsFile);
    std::vector<std::string> args;
    for (std::string line; std::getline(in, line);)
        args.push_back(line);
    // The whitelist and its value must come just before the input path, the last argument.
    ASSERT_GE(args.size(), 3u);
    EXPECT_EQ(args.back(), clip.string());
    EXPECT_EQ(args[args.size() - 3], "-protocol_whitelist");
    EXPECT_EQ(args[args.size() - 2], "file,pipe");
}

} // namespace
