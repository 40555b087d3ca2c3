/*
 * Exercises ConversionJob::run end to end, with real helper tools and scripted fakes standing in
 * for ffmpeg and ffprobe. Each test builds a job through makeJob, which points the job's work root
 * at a per-test folder, and runs it with a Recorder's callbacks. It then checks the published path
 * or the JobFailure (step, exit code, text, cancelled flag), the order of phase and probe events,
 * the progress values and what is left in the folders. ConversionJobHooks replace the volume,
 * share, capacity, rename and remove checks, and give a point just before publication where tests
 * swap folders, throw, cancel or release held files. Clips are made once per suite; each test's
 * output and work folders live in a fresh TempDir, and TearDown checks that no work, staging or
 * ".converting-" entry survives.
 */
#include "converter_engine/conversion_job.h"

#include "converter_engine/publication_staging.h"

#include "tests/support/child_process_test.h"
#include "tests/support/fake_tool.h"
#include "tests/support/helper_tools.h"
#include "tests/support/wait_until.h"
#include "tests/support/privileged_fixtures.h"
#include "tests/support/temp_dir.h"

#include <atomic>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace kestrova::engine {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::helperTools;

// What a run reported, in order.
struct Recorder {
    // Held for every append from the callbacks and for phasesAndProbes' read. Some tests read
    // events or progress directly once run has returned.
    std::mutex lock;
    // Each entry is "source", "output", a phase name, or "warning: " followed by the warning text,
    // in the order the callbacks fired.
    std::vector<std::string> events;
    std::vector<std::optional<double>> progress;

    // Builds JobCallbacks whose lambdas capture this, so the Recorder must outlive the run.
    // onEvent sees each event after it is stored and after the lock is released. A test hook can
    // therefore cancel the job, mount a folder or read the Recorder from inside a callback without
    // deadlocking on the non-recursive mutex.
    JobCallbacks callbacks(std::function<void(const std::string&)> onEvent = {})
    {
        JobCallbacks c;
        // The closure copies onEvent, so the returned callbacks stay usable after this call's
        // argument is gone.
        auto note = [this, onEvent](std::string event) {
            {
                std::lock_guard guard(lock);
                events.push_back(event);
            }
            if (onEvent)
                onEvent(event);
        };
        c.onSourceProbed = [note](const MediaInfo&) { note("source"); };
        c.onWarning = [note](const std::string& text) { note("warning: " + text); };
        // Any phase other than encoding or copyingToDestination is recorded as "checkingCut", so
        // every other JobPhase value would appear under that name.
        c.onPhase = [note](JobPhase phase) {
            note(phase == JobPhase::encoding              ? "encoding"
                 : phase == JobPhase::copyingToDestination ? "copying"
                                                           : "checkingCut");
        };
        c.onOutputProbed = [note](const MediaInfo&) { note("output"); };
        // Progress goes only to the progress vector: it never reaches onEvent and never appears in
        // events or phasesAndProbes.
        c.onProgress = [this](std::optional<double> value) {
            std::lock_guard guard(lock);
            progress.push_back(value);
        };
        return c;
    }

    // Drops warnings so the expected sequences do not depend on warning text. For example, a fast
    // cut's keyframe warning sits at index 2 of events but is absent here, which leaves
    // {"encoding", "source", "checkingCut", "output"}.
    std::vector<std::string> phasesAndProbes()
    {
        std::lock_guard guard(lock);
        std::vector<std::string> kept;
        for (const std::string& event : events)
            if (!event.starts_with("warning: "))
                kept.push_back(event);
        return kept;
    }
};

// Rebuilds the preset with the same id, display name, suffix and extension, changing only the trim
// in its options. Tests use it to set a trim that a plain preset doesn't carry.
Preset withTrim(const Preset& preset, Trim trim)
{
    ConversionOptions options = preset.options();
    options.trim = std::move(trim);
    return Preset(preset.id(), preset.displayName(), options, preset.filenameSuffix(), preset.fileExtension());
}

// Shared clips live in static members; the per-test folders are instance members, and gtest makes
// a new fixture for each test.
class ConversionRunTest : public test::ChildProcessTest {
protected:
    // Made once for the suite: a one-second clip with audio, one without, a text file and an empty
    // file (both named .mp4, so the extension alone cannot let them through), and an audio-only
    // AAC .m4a made directly with ffmpeg's lavfi sine source.
    static void SetUpTestSuite()
    {
        clips = std::make_unique<test::TempDir>();
        withAudio = test::makeClip(*clips / "clip.mp4", 1.0, true, 10, "160x120");
        silent = test::makeClip(*clips / "silent.mp4", 1.0, false, 10, "160x120");
        notMedia = *clips / "notes.mp4";
        test::writeFile(notMedia, "these are notes, not a movie\n");
        empty = *clips / "empty.mp4";
        test::writeFile(empty, "");
        audioOnly = *clips / "tone.m4a";
        test::runFFmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac", audioOnly.string()});
    }
    // Destroys the TempDir that holds every suite clip, after the suite's last test has run.
    static void TearDownTestSuite() { clips.reset(); }

    // out and work start empty for every test, and makeJob always points the job's work root at
    // work, so TearDown can check it.
    void SetUp() override
    {
        fs::create_directory(out);
        fs::create_directory(work);
    }

    // The test's own checks of what must never survive a run.
    void TearDown() override
    {
        // The work root must be empty after any run, whether it published, failed or was
        // cancelled.
        EXPECT_EQ(test::folderEntries(work), std::vector<std::string>{}) << "a work or staging folder was left behind";
        // Also scans the output folder, the clip folder that holds most sources, and the test's
        // root, because hidden partials or staging folders could be placed beside the source or
        // the destination.
        for (const fs::path& folder : {out, clips->path(), dir.path()})
            for (const std::string& name : test::folderEntries(folder))
                EXPECT_FALSE(name.starts_with(".converting-") || name.starts_with(".kestrova-staging-"))
                    << folder / name;
        // Runs the base teardown last, after this fixture's own checks.
        test::ChildProcessTest::TearDown();
    }

    // The destination is always out, and workRootOverride is overwritten even when the caller's
    // hooks set it. The request's fifth field is left default-constructed. Without a plan, the job
    // plans a fast cut itself, with nothing accepted to compare against.
    std::unique_ptr<ConversionJob> makeJob(const fs::path& source, MediaTask task,
                                           std::optional<FastCut::Plan> plan = std::nullopt,
                                           MediaInputPolicy policy = MediaInputPolicy::unrestricted,
                                           Tools tools = helperTools(), ConversionJobHooks hooks = {})
    {
        hooks.workRootOverride = work;
        return std::make_unique<ConversionJob>(
            ConversionRequest{source, std::move(task), std::move(tools), out, {}, std::move(plan), policy},
            std::move(hooks));
    }

    // Runs planFastCut on a throwaway job for the same source and trim. Tests then hand the result
    // to a fresh job as the accepted plan.
    FastCut::Plan planFor(const fs::path& source, const Trim& trim)
    {
        auto planner = makeJob(source, MediaTask::fastCut(trim));
        auto plan = planner->planFastCut();
        // On failure, records a non-fatal failure and returns a default Plan so the calling test
        // can go on and report its own checks.
        if (!plan) {
            ADD_FAILURE() << "planning failed";
            return {};
        }
        return *plan;
    }

    static inline std::unique_ptr<test::TempDir> clips;
    static inline fs::path withAudio;
    static inline fs::path silent;
    static inline fs::path notMedia;
    static inline fs::path empty;
    static inline fs::path audioOnly;

    // Declared before out and work, whose initialisers read it; members initialise in declaration
    // order.
    test::TempDir dir;
    fs::path out = dir / "out";
    fs::path work = dir / "work";
};

TEST_F(ConversionRunTest, EveryTaskKindPublishesAVerifiedFile)
{
    // Speech extraction with its own naming, "-speech" and "m4a", which is how the published name
    // below becomes clip-speech.m4a.
    const AudioExtractionOptions speech(AudioExtractionCodec::aac, 48, 16'000, 1, {},
                                        OutputNaming{"-speech", "m4a"});
    // published is the expected name inside out: the source stem "clip" followed by the task's
    // suffix and extension. fastCut marks cases that need an accepted plan; policy is passed to
    // the job as given.
    struct Case {
        const char* name;
        MediaTask task;
        std::string published;
        bool fastCut = false;
        MediaInputPolicy policy = MediaInputPolicy::unrestricted;
    };
    // A join appends "-joined" after the preset's suffix, whether its trims are kept or removed. A
    // fast cut publishes "-cut" in an .mp4.
    const Case cases[] = {
        {"convert", MediaTask::convert(Preset::mp4H264()), "clip-h264_crf33.mp4"},
        {"gif", MediaTask::convert(Preset::gifSmall()), "clip-third_size.gif"},
        {"join kept", MediaTask::join(Preset::mp4H264(), {Trim{"0", "0.3"}, Trim{"0.6", "0.9"}}, false),
         "clip-h264_crf33-joined.mp4"},
        {"join removed", MediaTask::join(Preset::webmVP9(), {Trim{"0.2", "0.5"}}, true), "clip-vp9_crf33-joined.webm"},
        {"audio", MediaTask::extractAudio(AudioExtractionOptions(AudioExtractionCodec::aac, 192, {}, {})),
         "clip-audio.m4a"},
        {"speech", MediaTask::extractAudio(speech), "clip-speech.m4a", false, MediaInputPolicy::transcription},
        {"fast cut", MediaTask::fastCut(Trim{"0.2", "0.7"}), "clip-cut.mp4", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<FastCut::Plan> plan;
        // The plan comes from the same trim the task carries, so a fast-cut job is always run with
        // an accepted plan.
        if (c.fastCut)
            plan = planFor(withAudio, std::get<MediaTask::FastCut>(c.task.value()).trim);
        auto job = makeJob(withAudio, c.task, plan, c.policy);
        Recorder recorder;
        auto published = job->run(recorder.callbacks());
        ASSERT_TRUE(published) << published.error().step << ": " << published.error().stderrTail;
        EXPECT_EQ(*published, out / c.published);
        EXPECT_TRUE(fs::is_regular_file(*published));
        // Every task kind reports "encoding" before the source probe. A fast cut adds
        // "checkingCut" between that probe and the output probe.
        const std::vector<std::string> expected =
            c.fastCut ? std::vector<std::string>{"encoding", "source", "checkingCut", "output"}
                      : std::vector<std::string>{"encoding", "source", "output"};
        EXPECT_EQ(recorder.phasesAndProbes(), expected);
        // Progress must be reported at least once, and the last report must be exactly 1.0.
        ASSERT_FALSE(recorder.progress.empty());
        EXPECT_EQ(recorder.progress.back(), 1.0);
        // Checked after every case, not only at TearDown, so a leftover is blamed on the case that
        // made it.
        EXPECT_EQ(test::folderEntries(work), std::vector<std::string>{});
        // Keeps out empty so each case's expected name is the first free one.
        fs::remove(*published);
    }
}

// What the tools write into the private folders is the owner's alone while the run lasts,
// whatever the umask; the published file gets the mode the umask gives a file the user makes.
TEST_F(ConversionRunTest, WorkFilesAreTheOwnersAloneAndThePublishedFileFollowsTheUmask)
{
    // lstat reports a link's own mode rather than its target's. The mask keeps the permission,
    // setuid, setgid and sticky bits.
    const auto modeOf = [](const fs::path& file) {
        struct stat st {};
        EXPECT_EQ(::lstat(file.c_str(), &st), 0) << file;
        return st.st_mode & 07777;
    };
    // Two masks show that staged files ignore the umask while the published file follows it: 0666
    // & ~022 is 0644, and 0666 & ~027 is 0640.
    for (const mode_t mask : {mode_t(022), mode_t(027)}) {
        SCOPED_TRACE(mask);
        std::vector<std::pair<fs::path, mode_t>> staged; // the work root's files just before publication
        ConversionJobHooks hooks;
        // Runs just before publication and records every regular file under the work root at that
        // moment, with its mode.
        hooks.prePublishHook = [&] {
            for (const auto& entry : fs::recursive_directory_iterator(work))
                if (entry.is_regular_file())
                    staged.emplace_back(entry.path(), modeOf(entry.path()));
        };
        // The umask is process-wide, so it is restored right after the run and before any
        // assertion, where an ASSERT's early return could otherwise leave it changed.
        const mode_t previous = ::umask(mask);
        auto published = makeJob(withAudio, MediaTask::convert(Preset::mp4H264()), std::nullopt,
                                 MediaInputPolicy::unrestricted, helperTools(), hooks)
                             ->run();
        ::umask(previous);
        ASSERT_TRUE(published) << published.error().step << ": " << published.error().stderrTail;
        // Proves the staging walk found the encode's partial file, so the 0600 check below covers
        // it.
        EXPECT_TRUE(std::ranges::any_of(staged, [](const auto& file) {
            return file.first.filename().string().starts_with(".converting-");
        })) << "the encode's partial file lies in the work root";
        // Every staged file must be 0600 under both masks.
        for (const auto& [file, mode] : staged)
            EXPECT_EQ(mode, 0600u) << file;
        EXPECT_EQ(modeOf(*published), 0666u & ~mask);
        fs::remove(*published);
    }
}

TEST_F(ConversionRunTest, FastCutReportsItsKeyframeRangeAsAWarning)
{
    // Planning widens the requested 0.5–0.7 outward to whole keyframe intervals.
    const FastCut::Plan plan = planFor(withAudio, Trim{"0.5", "0.7"});
    EXPECT_EQ(plan.start, 0.4); // keyframes every 0.4 s
    EXPECT_EQ(plan.end, 0.8);
    auto job = makeJob(withAudio, MediaTask::fastCut(Trim{"0.5", "0.7"}), plan);
    Recorder recorder;
    ASSERT_TRUE(job->run(recorder.callbacks()));
    EXPECT_EQ(recorder.events.at(2), "warning: Fast cut: requested 0.5\u20130.7s; keyframe range 0.4\u20130.8s. Audio "
                                     "uses whole packets. First video/audio only; 0 other tracks and 0 chapters "
                                     "omitted.");
}

TEST_F(ConversionRunTest, SecondRunTakesTheNextFreeNameAndLeavesTheFirstUntouched)
{
    auto first = makeJob(withAudio, MediaTask::convert(Preset::mp4H264()))->run();
    ASSERT_TRUE(first);
    // The inode, modification time and bytes of the first output, to prove below that the second
    // run neither replaced nor rewrote it.
    struct stat before {};
    ASSERT_EQ(::stat(first->c_str(), &before), 0);
    const std::string firstBytes = test::readFile(*first);

    auto second = makeJob(withAudio, MediaTask::convert(Preset::mp4H264()))->run();
    ASSERT_TRUE(second);
    // With the first name taken, the next free name inserts "-2" before the extension.
    EXPECT_EQ(*second, out / "clip-h264_crf33-2.mp4");
    struct stat after {};
    ASSERT_EQ(::stat(first->c_str(), &after), 0);
    // The same inode rules out a rename over the first file; the same nanosecond mtime and bytes
    // rule out a rewrite in place.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(test::readFile(*first), firstBytes);
}

TEST_F(ConversionRunTest, RefusesBeforeAnyWork)
{
    // Only the opening of the probe refusal is fixed; the rest of the text is compared through
    // opening.
    const std::string notAVideo = "This file isn't a video Kestrova can read.\n\n";
    const std::string tooLong = "The path is too long for the system to open (";
    // The deep path is never created. The destination case must therefore be refused as too long,
    // not as missing, so the length check comes before the existence check.
    fs::path deep = dir.path();
    for (int i = 0; i < 100; ++i)
        deep /= std::string(200, 'd'); // 20,000 bytes, as deep as nesting can go
    // reported lists the phases and probes seen before the refusal; an empty list means the
    // refusal came before even "encoding".
    struct Case {
        const char* name;
        fs::path source;
        MediaTask task;
        std::optional<fs::path> destination; // absent: the test's output folder
        std::string step;
        std::string text; // empty: not compared
        std::vector<std::string> reported;
        std::string opening = {}; // how the text starts, when the rest is the tool's or a path
    };
    // The HEVC preset and a missing destination are refused before any event. Unreadable sources
    // get "encoding" but no "source". A wrong track kind or a bad trim is caught after the source
    // probe. The 5 s trim start lies beyond the one-second clip, so it can only be judged once the
    // duration is known.
    const Case cases[] = {
        {"hevc preset", withAudio, MediaTask::convert(Preset::mp4H265()), {}, "encoder",
         "H.265/HEVC is unavailable in this build. Choose H.264, AV1, VP9, or GIF.", {}},
        {"missing destination", withAudio, MediaTask::convert(Preset::mp4H264()), dir / "gone", "preflight",
         "Destination folder does not exist: " + (dir / "gone").string(), {}},
        {"not media", notMedia, MediaTask::convert(Preset::mp4H264()), {}, "probe", "", {"encoding"}, notAVideo},
        {"empty file", empty, MediaTask::convert(Preset::mp4H264()), {}, "probe", "", {"encoding"}, notAVideo},
        {"audio only, video preset", audioOnly, MediaTask::convert(Preset::mp4H264()), {}, "preflight",
         "This file has no video track.\n\nIt holds only audio (aac).", {"encoding", "source"}},
        {"source nested beyond the path limit", deep / "clip.mp4", MediaTask::convert(Preset::mp4H264()), deep,
         "preflight", "", {}, tooLong},
        {"destination nested beyond the path limit", withAudio, MediaTask::convert(Preset::mp4H264()), deep,
         "preflight", "", {}, tooLong},
        {"silent audio", silent, MediaTask::extractAudio(AudioExtractionOptions(AudioExtractionCodec::aac, 192, {}, {})),
         {}, "preflight", "This video has no audio track, so there is nothing to extract.", {"encoding", "source"}},
        {"inverted trim", withAudio, MediaTask::convert(withTrim(Preset::mp4H264(), Trim{"0.8", "0.2"})),
         {}, "trim", "", {"encoding", "source"}},
        {"trim beyond the end", withAudio,
         MediaTask::extractAudio(AudioExtractionOptions(AudioExtractionCodec::aac, 192, {}, {}, Trim{"5", std::nullopt})),
         {}, "trim", "", {"encoding", "source"}},
        {"join with a preset trim", withAudio,
         MediaTask::join(withTrim(Preset::mp4H264(), Trim{"0.1", std::nullopt}), {Trim{"0", "0.5"}}, false),
         {}, "join", "A joined task cannot also specify a single preset trim.", {"encoding", "source"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built directly rather than through makeJob so the destination can vary per case; the
        // work root is still the test's.
        auto job = std::make_unique<ConversionJob>(
            ConversionRequest{c.source, c.task, helperTools(), c.destination.value_or(out)},
            ConversionJobHooks{.workRootOverride = work});
        Recorder recorder;
        auto result = job->run(recorder.callbacks());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().step, c.step);
        // Cases whose wording comes from elsewhere leave text empty and rely on opening instead.
        if (!c.text.empty()) {
            EXPECT_EQ(result.error().stderrTail, c.text);
        }
        // Every string starts with the empty string, so cases without an opening pass this check.
        EXPECT_TRUE(result.error().stderrTail.starts_with(c.opening)) << result.error().stderrTail;
        EXPECT_LT(result.error().stderrTail.size(), 1000u) << "a sentence, not a wall of text";
        EXPECT_FALSE(result.error().wasCancelled);
        EXPECT_EQ(recorder.phasesAndProbes(), c.reported);
        // No refusal may report progress, even one made after the source probe.
        EXPECT_TRUE(recorder.progress.empty());
        EXPECT_EQ(test::folderEntries(out), std::vector<std::string>{});
    }
}

TEST_F(ConversionRunTest, RefusesADestinationItCannotWrite)
{
    const fs::path locked = dir / "locked";
    fs::create_directory(locked);
    // Set only when the root path has mounted something, so the unmount below runs only then.
    bool mounted = false;
    if (test::runningAsRoot()) {
        // Root writes through any mode: a read-only mount is what stops it.
        if (!test::enterPrivateMountNamespace())
            KESTROVA_ROOT_CASE_UNAVAILABLE("no private mount namespace for a read-only folder");
        // A read-only tmpfs mounted over the folder, inside a private mount namespace so the mount
        // stays within this process's view.
        mounted = test::runCommand({"mount", "-t", "tmpfs", "-o", "ro,size=1m", "tmpfs", locked.string()}).exitCode == 0;
        if (!mounted)
            KESTROVA_ROOT_CASE_UNAVAILABLE("cannot mount a read-only folder");
    } else {
        // Mode 0500 takes away the owner's write permission, which stops a non-root user.
        fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
    }
    auto job = std::make_unique<ConversionJob>(
        ConversionRequest{withAudio, MediaTask::convert(Preset::mp4H264()), helperTools(), locked},
        ConversionJobHooks{.workRootOverride = work});
    Recorder recorder;
    auto result = job->run(recorder.callbacks());
    // Unmounted before the assertions, so a failed ASSERT cannot leave the mount in place.
    if (mounted)
        test::runCommand({"umount", locked.string()});
    ASSERT_FALSE(result);
    // Refused at preflight: no exit code, a one-line reason naming the folder, and not cancelled.
    EXPECT_EQ(result.error(), (JobFailure{"preflight", std::nullopt,
                                          "Destination folder is not writable: " + locked.string(), false}));
    // Refused before "encoding", so nothing was probed or encoded.
    EXPECT_EQ(recorder.phasesAndProbes(), std::vector<std::string>{});
}

// Locked after the encode, before publishing: the destination failed, not the preflight.
TEST_F(ConversionRunTest, ADestinationLockedDuringTheRunIsReportedAsTheDestination)
{
    const fs::path locked = dir / "locked";
    fs::create_directory(locked);
    // The namespace is entered before the run because the lock must happen inside a callback,
    // where skipping is no longer clean.
    const bool root = test::runningAsRoot();
    if (root && !test::enterPrivateMountNamespace())
        KESTROVA_ROOT_CASE_UNAVAILABLE("no private mount namespace for a read-only folder");
    bool lockedNow = false;
    // Acts only on the "output" event, which comes after the encode and its read-back but before
    // publication. It remembers whether the lock actually took.
    const auto lock = [&](const std::string& event) {
        if (event != "output")
            return;
        // Root writes through any mode: a read-only bind mount over the folder is what stops it.
        lockedNow = root ? test::runCommand({"mount", "--bind", "-o", "ro", locked.string(), locked.string()}).exitCode == 0
                         : ::chmod(locked.c_str(), 0555) == 0;
    };
    auto job = std::make_unique<ConversionJob>(
        ConversionRequest{withAudio, MediaTask::convert(Preset::mp4H264()), helperTools(), locked},
        ConversionJobHooks{.workRootOverride = work});
    Recorder recorder;
    auto result = job->run(recorder.callbacks(lock));
    // The lock is undone before any assertion. When there was no mount, chmod 0755 restores the
    // mode, and it does no harm if the chmod never succeeded.
    if (root && lockedNow)
        test::runCommand({"umount", locked.string()});
    else
        ::chmod(locked.c_str(), 0755);
    // Skips only after restoring the folder, so a root run that could not bind-mount leaves
    // nothing behind.
    if (!lockedNow)
        KESTROVA_ROOT_CASE_UNAVAILABLE("cannot make the folder read-only");
    ASSERT_FALSE(result);
    // The same reason text as the preflight refusal, but the step is "destination" because the
    // folder changed during the run.
    EXPECT_EQ(result.error(), (JobFailure{"destination", std::nullopt,
                                          "Destination folder is not writable: " + locked.string(), false}));
    // Nothing, not even a hidden partial, may appear in the locked folder.
    EXPECT_EQ(test::folderEntries(locked), std::vector<std::string>{});
}

// Where a cancel lands, and what the run must then say.
TEST_F(ConversionRunTest, CancelAnywhereLeavesNothingBehind)
{
    // Marker the fake tools create when they start, so the canceller knows the tool is running.
    const fs::path started = dir / "started";
    // Fake tools that announce themselves and then wait to be stopped.
    const fs::path slowProbe =
        test::installFakeTool(dir / "slow-ffprobe", test::FakeToolMode::hang, {"--ready", started.string()});
    // The fake encoder reports progress before it hangs, so the cancel lands mid-encode rather
    // than before the first report.
    const fs::path slowEncoder = test::installFakeTool(dir / "slow-ffmpeg", test::FakeToolMode::progress,
                                                       {"--ready", started.string(), "--then", "hang"});

    // The cancel points, from before run is called to the hook just before the output is renamed
    // into place.
    enum class Point { beforeRun, probe, encode, afterVerification, beforePublication };
    struct Case {
        const char* name;
        Point point;
        std::string step;
    };
    // A cancel before the run surfaces at the probe, the first step to check for it. The two late
    // points both report "publish".
    const Case cases[] = {
        {"before the run", Point::beforeRun, "probe"},
        {"during the probe", Point::probe, "probe"},
        {"during the encode", Point::encode, "ffmpeg"},
        {"after verification", Point::afterVerification, "publish"},
        {"just before publication", Point::beforePublication, "publish"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removed so waitForFile waits for this case's tool, not a marker left by an earlier case.
        fs::remove(started);
        // The run must end soon after the cancel, however long the work before it took.
        std::atomic<std::chrono::steady_clock::time_point> cancelledAt{std::chrono::steady_clock::time_point::max()};
        // Stores the time before cancelling, so the check below measures from the cancel itself.
        // cancelledAt starts at the time_point maximum, so if no cancel happens, now minus it is
        // negative and the timing check passes; the other checks still fail.
        auto cancelJob = [&cancelledAt](ConversionJob* job) {
            cancelledAt = std::chrono::steady_clock::now();
            job->cancel(5);
        };
        Tools tools = helperTools();
        if (c.point == Point::probe)
            tools.ffprobe = slowProbe;
        if (c.point == Point::encode)
            tools.ffmpeg = slowEncoder;
        // The hooks and callbacks capture raw by reference, so they see the pointer assigned once
        // the job exists.
        ConversionJob* raw = nullptr;
        ConversionJobHooks hooks;
        // The hook is the only way to cancel between the last check and the rename.
        if (c.point == Point::beforePublication)
            hooks.prePublishHook = [&raw, &cancelJob] { cancelJob(raw); };
        auto job = makeJob(withAudio, MediaTask::convert(Preset::mp4H264()), std::nullopt,
                           MediaInputPolicy::unrestricted, tools, std::move(hooks));
        raw = job.get();
        // Cancelled before run is ever called; run must still notice and fail as cancelled.
        if (c.point == Point::beforeRun)
            cancelJob(job.get());
        Recorder recorder;
        // The output probe's event comes after verification, so a cancel here tests the stretch
        // between checking and publishing.
        auto callbacks = recorder.callbacks([&](const std::string& event) {
            if (c.point == Point::afterVerification && event == "output")
                cancelJob(raw);
        });
        // A jthread joins when it is destroyed at the end of each iteration, so a canceller never
        // outlives the job it points at.
        std::jthread canceller;
        if (c.point == Point::probe || c.point == Point::encode)
            canceller = std::jthread([&] {
                test::waitForFile(started);
                cancelJob(raw);
            });
        auto result = job->run(callbacks);
        // The run must return within 10 s of the cancel, though the fake tools would otherwise
        // hang for good.
        EXPECT_LT(std::chrono::steady_clock::now() - cancelledAt.load(), 10s);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().step, c.step);
        EXPECT_TRUE(result.error().wasCancelled);
        // A cancel at any point leaves neither a published file nor a partial in out, and nothing
        // in the work root.
        EXPECT_EQ(test::folderEntries(out), std::vector<std::string>{});
        EXPECT_EQ(test::folderEntries(work), std::vector<std::string>{});
    }
}

TEST_F(ConversionRunTest, NetworkDestinationEncodesLocallyThenCopies)
{
    ConversionJobHooks hooks;
    // Every folder except out counts as local, so out is treated as a network destination: the
    // encode goes to the local work root and is then copied.
    hooks.localVolumeOverride = [this](const fs::path& folder) { return folder != out; };
    auto job = makeJob(withAudio, MediaTask::convert(Preset::mp4H264()), std::nullopt, MediaInputPolicy::unrestricted,
                       helperTools(), std::move(hooks));
    Recorder recorder;
    auto published = job->run(recorder.callbacks());
    ASSERT_TRUE(published) << published.error().step << ": " << published.error().stderrTail;
    EXPECT_EQ(*published, out / "clip-h264_crf33.mp4");
    // "copying" follows the output probe, so the local file is checked before it is copied.
    EXPECT_EQ(recorder.phasesAndProbes(), (std::vector<std::string>{"encoding", "source", "output", "copying"}));

    // 0 to 0.9 while encoding, 0.9 to 1 while copying, 1 at the end.
    std::vector<double> known;
    // nullopt reports carry no fraction and are left out of the ordering checks.
    for (const auto& value : recorder.progress)
        if (value)
            known.push_back(*value);
    ASSERT_GE(known.size(), 3u);
    EXPECT_EQ(known.back(), 1.0);
    // The first value above 0.9 marks the start of the copy; the 1e-9 tolerance keeps a 0.9 that
    // is slightly off in floating point from being counted as copying.
    const auto copyStart = std::find_if(known.begin(), known.end(), [](double v) { return v > 0.9 + 1e-9; });
    ASSERT_NE(copyStart, known.end());
    ASSERT_NE(copyStart, known.begin());
    // The last encoding report is 0.9, within EXPECT_DOUBLE_EQ's few units in the last place, so
    // the encode's share ends exactly where the copy's begins.
    EXPECT_DOUBLE_EQ(*(copyStart - 1), 0.9);
    // Progress never goes backwards across the change from encoding to copying.
    EXPECT_TRUE(std::is_sorted(known.begin(), known.end()));
}

// A network share cannot hold the private staging folder: the encode stays local, is copied
// into a hidden partial on the share, verified there and renamed to a free name, never over an
// existing file. A share whose rename could replace a file is refused before the encode.
TEST_F(ConversionRunTest, NetworkSharePublishesByExclusiveRenameOrRefusesAtStaging)
{
    // A plain renameat, which replaces an existing target. It returns 0 or errno, the contract
    // every shareRenameOverride follows.
    const auto replacing = [](int fromFd, const std::string& from, int toFd, const std::string& to) {
        return ::renameat(fromFd, from.c_str(), toFd, to.c_str()) == 0 ? 0 : errno;
    };
    // A share whose rename is never supported: every call fails with EOPNOTSUPP.
    const auto unsupported = [](int, const std::string&, int, const std::string&) { return EOPNOTSUPP; };
    // The refusal both failing cases must give, telling the user that nothing was converted.
    const std::string refusal =
        "This shared folder can’t save a file without risking one that’s already there: it doesn’t refuse to "
        "create or rename onto an existing name. Nothing was converted. Choose another folder.";
    struct Case {
        const char* name;
        std::function<int(int, const std::string&, int, const std::string&)> rename;
        bool publishes;
    };
    // An empty override leaves the job's own rename in place, which gives the no-replace case.
    const Case cases[] = {
        {"a share with a no-replace rename", {}, true},
        {"a share whose rename replaces", replacing, false},
        {"a share without rename", unsupported, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from a fresh out, so only the other file and this case's output can be
        // there.
        fs::remove_all(out);
        fs::create_directories(out);
        // Someone else's file under the first name: never touched.
        test::writeFile(out / "clip-h264_crf33.mp4", "someone else's file\n");
        ConversionJobHooks hooks;
        // out is both non-local and a network share, which sends the job down the share path with
        // its rename check at staging.
        hooks.localVolumeOverride = [this](const fs::path& folder) { return folder != out; };
        hooks.networkShareOverride = [this](const fs::path& folder) { return folder == out; };
        hooks.shareRenameOverride = c.rename;
        auto job = makeJob(withAudio, MediaTask::convert(Preset::mp4H264()), std::nullopt,
                           MediaInputPolicy::unrestricted, helperTools(), std::move(hooks));
        Recorder recorder;
        auto published = job->run(recorder.callbacks());
        // Checked before the branch, so a case that publishes also leaves the existing file
        // untouched.
        EXPECT_EQ(test::readFile(out / "clip-h264_crf33.mp4"), "someone else's file\n");
        if (!c.publishes) {
            ASSERT_FALSE(published);
            // Both refusing cases report EOPNOTSUPP in the exit-code field, including the one
            // whose rename itself succeeds. The job judges the share's rename; it does not just
            // pass on an error.
            EXPECT_EQ(published.error(), (JobFailure{"destination", EOPNOTSUPP, refusal, false}));
            // Refused at staging, after the source's probe and before any encode.
            EXPECT_EQ(recorder.phasesAndProbes(), (std::vector<std::string>{"encoding", "source"}));
            // Only the other file remains: no hidden partial or check file is left on the share
            // after a refusal.
            EXPECT_EQ(test::folderEntries(out), std::vector<std::string>{"clip-h264_crf33.mp4"});
            continue;
        }
        ASSERT_TRUE(published) << published.error().step << ": " << published.error().stderrTail;
        // The first name is taken, so the rename lands on "-2".
        EXPECT_EQ(*published, out / "clip-h264_crf33-2.mp4");
        EXPECT_EQ(recorder.phasesAndProbes(), (std::vector<std::string>{"encoding", "source", "output", "copying"}));
        EXPECT_EQ(test::folderEntries(out),
                  (std::vector<std::string>{"clip-h264_crf33-2.mp4", "clip-h264_crf33.mp4"}));
        // More than 1000 bytes shows a real encode arrived, not an empty placeholder.
        EXPECT_GT(fs::file_size(*published), 1000u);
    }
}

// The share's folder swapped for a link to another folder of the user's once the copy there was
// checked: the output is never renamed into place in a folder its path no longer names, nothing
// reaches the linked folder, and the destination is no longer available.
TEST_F(ConversionRunTest, AShareSwappedForALinkBeforePublicationIsNeverPublishedInto)
{
    fs::create_directories(out);
    // Where the real share folder is moved, so the test can see that nothing was left in it.
    const fs::path away = dir / "away";
    const fs::path documents = dir / "Documents";
    fs::create_directories(documents);
    test::writeFile(documents / "notes.txt", "mine");
    bool swapped = false;
    int renamesAfterTheSwap = 0;
    ConversionJobHooks hooks;
    hooks.localVolumeOverride = [this](const fs::path& folder) { return folder != out; };
    hooks.networkShareOverride = [this](const fs::path& folder) { return folder == out; };
    // Just before publication, out is moved away and replaced by a link to Documents, so out's
    // path now names a different folder.
    hooks.prePublishHook = [&] {
        fs::rename(out, away);
        fs::create_directory_symlink(documents, out);
        swapped = true;
    };
    // Counts renames made after the swap. It renames with RENAME_NOREPLACE, as a share that
    // refuses to replace would.
    hooks.shareRenameOverride = [&](int fromFd, const std::string& from, int toFd, const std::string& to) {
        renamesAfterTheSwap += swapped ? 1 : 0;
        return ::renameat2(fromFd, from.c_str(), toFd, to.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
    };
    auto job = makeJob(withAudio, MediaTask::convert(Preset::mp4H264()), std::nullopt, MediaInputPolicy::unrestricted,
                       helperTools(), std::move(hooks));
    Recorder recorder;
    auto result = job->run(recorder.callbacks());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), (JobFailure{"destination", std::nullopt,
                                          "The destination is no longer available (was the drive ejected or "
                                          "disconnected?).",
                                          false}));
    // Not one rename was attempted after the swap, so the job caught the change before publishing
    // rather than relying on the rename failing.
    EXPECT_EQ(renamesAfterTheSwap, 0);
    EXPECT_EQ(test::folderEntries(documents), std::vector<std::string>{"notes.txt"});
    // The real share, moved away, is empty: the copy and its hidden files were removed from it
    // even after its path changed.
    EXPECT_EQ(test::folderEntries(away), std::vector<std::string>{});
}

// A share mounted through FUSE lets a file go some time after it was closed and refuses to
// delete it until then. The check's hidden files are gone when the run ends all the same: held
// past the check and removed at the end of a published run, or waited for before a refusal.
TEST_F(ConversionRunTest, TheShareChecksFilesAreGoneWhenTheRunEnds)
{
    const auto replacing = [](int fromFd, const std::string& from, int toFd, const std::string& to) {
        return ::renameat(fromFd, from.c_str(), toFd, to.c_str()) == 0 ? 0 : errno;
    };
    // The same held-file behaviour, once on a share that publishes and once on one refused at
    // staging for its replacing rename.
    for (const bool publishes : {true, false}) {
        SCOPED_TRACE(publishes ? "published" : "refused");
        fs::remove_all(out);
        fs::create_directories(out);
        // Atomic, since the hooks may be called from other threads than the test's.
        std::atomic<bool> letGo = false;
        std::atomic<int> refusals = 0;
        ConversionJobHooks hooks;
        hooks.localVolumeOverride = [this](const fs::path& folder) { return folder != out; };
        hooks.networkShareOverride = [this](const fs::path& folder) { return folder == out; };
        if (!publishes)
            hooks.shareRenameOverride = replacing;
        // Published: held until the output is about to be published, long after the check.
        // Refused: held for the first few tries.
        hooks.prePublishHook = [&] { letGo = true; };
        // Removal of any name containing "-probe-" is refused with EBUSY while letGo is false:
        // every time when publishing, and only three times (refusals 0, 1 and 2) when refused, so
        // the fourth try succeeds. Every other name is unlinked at once.
        hooks.shareRemoveOverride = [&](int folderFd, const std::string& name) {
            const bool probe = name.find("-probe-") != std::string::npos;
            if (probe && !letGo && (publishes || refusals < 3)) {
                ++refusals;
                return EBUSY;
            }
            return ::unlinkat(folderFd, name.c_str(), 0) == 0 ? 0 : errno;
        };
        auto job = makeJob(withAudio, MediaTask::convert(Preset::mp4H264()), std::nullopt,
                           MediaInputPolicy::unrestricted, helperTools(), std::move(hooks));
        Recorder recorder;
        auto result = job->run(recorder.callbacks());
        // At least one EBUSY occurred, so the delayed-removal path was really exercised.
        EXPECT_GT(refusals.load(), 0);
        if (publishes) {
            ASSERT_TRUE(result) << result.error().step << ": " << result.error().stderrTail;
            // The check's files are gone once letGo allowed their removal near publication; only
            // the output remains.
            EXPECT_EQ(test::folderEntries(out), std::vector<std::string>{"clip-h264_crf33.mp4"});
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().step, "destination");
            // After a refusal, the job retried its check files past the three EBUSY answers, so
            // out is empty.
            EXPECT_EQ(test::folderEntries(out), std::vector<std::string>{});
        }
    }
}

// A failed encode is explained by what went away meanwhile: first a full startup disk, then
// a destination that no longer exists; otherwise the tool's own failure stands.
TEST_F(ConversionRunTest, AFailedEncodeIsExplainedByWhatWentAwayMeanwhile)
{
    const std::string outText = out.string();
    // Fails with exit code 1 and a single stderr line, leaving the destination in place.
    const fs::path failing = test::writeScript(dir / "failing-ffmpeg", "echo 'broken pipe' >&2\nexit 1\n");
    // Removes the destination folder and then fails, as if the drive went away mid-encode.
    const fs::path ejecting =
        test::writeScript(dir / "ejecting-ffmpeg", "rm -rf '" + outText + "'\necho 'No such file' >&2\nexit 1\n");
    // Prints several "No space left on device" lines and a final failure line, which the job must
    // turn into one sentence naming the destination.
    const fs::path filling = test::writeScript(
        dir / "filling-ffmpeg", "for i in 1 2 3; do echo \"[mp4] write error: No space left on device\" >&2; done\n"
                                "echo 'Conversion failed!' >&2\nexit 1\n");
    const std::string startupDiskFull = "The startup disk is out of free space. Saving to a network destination "
                                        "encodes to the startup disk first, so it needs room there even when the "
                                        "destination has plenty.";
    struct Case {
        const char* name;
        fs::path ffmpeg;
        bool network;
        JobFailure expected;
    };
    // The tool's own failure keeps exit code 1 and its stderr. Missing destinations and full disks
    // are explained instead, and the explanations have no exit code except the full-disk case,
    // which keeps the tool's 1.
    const Case cases[] = {
        {"the tool's own failure", failing, false, JobFailure{"ffmpeg", 1, "broken pipe", false}},
        {"destination ejected", ejecting, false,
         JobFailure{"destination", std::nullopt,
                    "The destination is no longer available (was the drive ejected or disconnected?).", false}},
        {"network destination, startup disk filled up", ejecting, true,
         JobFailure{"scratch", std::nullopt, startupDiskFull, false}},
        {"full disk", filling, false,
         JobFailure{"ffmpeg", 1, "The disk is full: there is no space left in " + out.string() + ". Nothing was saved.",
                    false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Recreated for each case, since the ejecting cases remove it.
        fs::create_directories(out);
        Tools tools = helperTools();
        tools.ffmpeg = c.ffmpeg;
        ConversionJobHooks hooks;
        if (c.network) {
            // For the network case, out is non-local, so the encode writes to the startup disk's
            // work root.
            hooks.localVolumeOverride = [this](const fs::path& folder) { return folder != out; };
            // Plenty of room everywhere until the encode has begun (and removed the destination).
            hooks.availableCapacityOverride = [this](const fs::path&) -> std::optional<std::int64_t> {
                // Every path reports 10'000'000'000 while out exists and 10'000'000 once the
                // script has removed it. At the failure the startup disk looks full, and that
                // explanation is chosen before the missing destination.
                return fs::exists(out) ? 10'000'000'000 : 10'000'000;
            };
        }
        auto job = makeJob(withAudio, MediaTask::convert(Preset::mp4H264()), std::nullopt,
                           MediaInputPolicy::unrestricted, tools, std::move(hooks));
        Recorder recorder;
        auto result = job->run(recorder.callbacks());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().step, c.expected.step);
        EXPECT_EQ(result.error().exitCode, c.expected.exitCode);
        // A substring match, since the job may add words around the expected text.
        EXPECT_NE(result.error().stderrTail.find(c.expected.stderrTail), std::string::npos)
            << result.error().stderrTail;
        // Even the filling script's four stderr lines must come out as one line.
        EXPECT_EQ(result.error().stderrTail.find('\n'), std::string::npos) << "one line";
        EXPECT_FALSE(result.error().wasCancelled);
    }
    // Leaves out in place for TearDown's scan, whatever the last case did to it.
    fs::create_directories(out);
}

TEST_F(ConversionRunTest, FastCutThatCopiedNoFramesIsRefused)
{
    const Trim trim{"0.2", "0.7"};
    const FastCut::Plan plan = planFor(withAudio, trim);
    Tools tools = helperTools();
    // Claims success with zero frames and an end-of-progress line, but writes no output.
    tools.ffmpeg = test::writeScript(dir / "empty-ffmpeg", "printf 'frame=0\\nout_time_us=0\\nprogress=end\\n'\n");
    Recorder recorder;
    auto result = makeJob(withAudio, MediaTask::fastCut(trim), plan, MediaInputPolicy::unrestricted, tools)
                      ->run(recorder.callbacks());
    ASSERT_FALSE(result);
    // The refusal comes from the encode's reported frame count, under step "encode", before any
    // file is checked.
    EXPECT_EQ(result.error(),
              (JobFailure{"encode", std::nullopt,
                          "The encode produced no frames, so the output would have had no video stream. Check the "
                          "trim range against the source duration.",
                          false}));
    // No "checkingCut" or "output": the cut is refused before its boundaries are decoded.
    EXPECT_EQ(recorder.phasesAndProbes(), (std::vector<std::string>{"encoding", "source"}));
    EXPECT_EQ(test::folderEntries(out), std::vector<std::string>{});
}

// When the last second of a cut will not decode on its own, a decode of the whole file
// decides instead.
TEST_F(ConversionRunTest, FastCutFallsBackToDecodingTheWholeFile)
{
    const Trim trim{"0.2", "0.7"};
    const FastCut::Plan plan = planFor(withAudio, trim);
    // Each whole-file decode appends one "whole" line here.
    const fs::path log = dir / "decodes.log";
    // Fails every last-second decode; a whole-file decode (no "-t") runs for real or fails.
    const auto fakeFFmpeg = [&](const std::string& name, bool wholeFails) {
        // Any -sseof argument fails at once with exit 1. -xerror marks a checking decode and -t a
        // shortened one; a checking decode without -t logs "whole" and, when wholeFails, exits 2.
        // Every other call runs the real helper ffmpeg.
        return test::writeScript(
            dir / name,
            "verify=; short=\nfor a in \"$@\"; do case \"$a\" in -sseof) echo 'last second damaged' >&2; exit 1;; "
            "-xerror) verify=1;; -t) short=1;; esac; done\n"
            "if [ -n \"$verify\" ] && [ -z \"$short\" ]; then echo whole >> '"
                + log.string() + "'; "
                + (wholeFails ? std::string("echo 'whole file damaged' >&2; exit 2; ") : std::string()) + "fi\n"
                + "exec '" + (test::helpersDir() / "ffmpeg").string() + "' \"$@\"\n");
    };
    struct Case {
        const char* name;
        bool wholeFails;
    };
    // The whole-file decode alone decides the cut, in both directions.
    for (const Case& c : {Case{"whole file decodes", false}, Case{"whole file fails too", true}}) {
        SCOPED_TRACE(c.name);
        fs::remove(log);
        Tools tools = helperTools();
        tools.ffmpeg = fakeFFmpeg(c.wholeFails ? "whole-fails-ffmpeg" : "whole-decodes-ffmpeg", c.wholeFails);
        Recorder recorder;
        auto result = makeJob(withAudio, MediaTask::fastCut(trim), plan, MediaInputPolicy::unrestricted, tools)
                          ->run(recorder.callbacks());
        // Exactly one whole-file decode runs in each case, after the last-second decode failed.
        EXPECT_EQ(test::readFile(log), "whole\n");
        if (c.wholeFails) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().step, "verify");
            // The exit code 2 and the text come from the whole-file decode, not from the failed
            // last-second decode's exit code 1.
            EXPECT_EQ(result.error().exitCode, 2);
            EXPECT_NE(result.error().stderrTail.find("whole file damaged"), std::string::npos);
            EXPECT_EQ(test::folderEntries(out), std::vector<std::string>{});
        } else {
            ASSERT_TRUE(result) << result.error().step << ": " << result.error().stderrTail;
            // A cut saved by the whole-file decode still reports "checkingCut" and its output
            // probe.
            EXPECT_EQ(recorder.phasesAndProbes(),
                      (std::vector<std::string>{"encoding", "source", "checkingCut", "output"}));
            fs::remove(*result);
        }
    }
}

// One ffmpeg decodes both boundaries, and its frame count is the first second's: a last second
// without a picture must still fail the cut as its own decode always failed it.
TEST_F(ConversionRunTest, FastCutWhoseLastSecondHoldsNoPictureIsRefused)
{
    // The plan comes from the real clip; the copied file below replaces what the cut produces.
    const Trim trim{"0.2", "0.7"};
    const FastCut::Plan plan = planFor(withAudio, trim);
    // Video for 1 s and audio for 3 s: the second before the file's end has no picture.
    const fs::path shortVideo = dir / "short-video.mp4";
    // A one-second video track beside three seconds of audio.
    test::runFFmpeg({"-f", "lavfi", "-i", "testsrc2=size=160x120:rate=25:duration=1", "-f", "lavfi", "-i",
                     "sine=duration=3", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", shortVideo.string()});
    const fs::path decodes = dir / "decodes.log";
    // Stream copies put the short-video file at the last argument and report 25 frames. Decodes
    // are logged as "both" (the argument " 1:V:0 "), "last" (-sseof) or "first" (anything else),
    // then run for real.
    Tools tools = helperTools();
    // The stream copy "produces" that file; every decode runs for real and is logged.
    tools.ffmpeg = test::writeScript(
        dir / "short-copy-ffmpeg",
        "case \" $* \" in *\" -c copy \"*) for last; do :; done; cp '" + shortVideo.string()
            + "' \"$last\"; printf 'frame=25\\nprogress=end\\n'; exit 0;; "
            + "*\" 1:V:0 \"*) echo both >> '" + decodes.string() + "';; *\" -sseof \"*) echo last >> '"
            + decodes.string() + "';; *) echo first >> '" + decodes.string() + "';; esac\n" + "exec '"
            + (test::helpersDir() / "ffmpeg").string() + "' \"$@\"\n");
    // Decoded apart (a quiet machine), the two seconds' own decodes run at once.
    for (const bool apart : {false, true}) {
        // Together, one decode covers both boundaries, then each second's own decode runs. Apart,
        // only the two own decodes run.
        SCOPED_TRACE(apart ? "apart" : "together");
        fs::remove(decodes);
        ConversionJobHooks hooks;
        // Chooses between one shared boundary decode and two separate ones.
        hooks.decodeBoundariesApart = apart;
        Recorder recorder;
        auto result = makeJob(withAudio, MediaTask::fastCut(trim), plan, MediaInputPolicy::unrestricted, tools,
                              std::move(hooks))
                          ->run(recorder.callbacks());
        // Either way the cut fails on the last second, with no exit code, since the decode ran but
        // found no picture.
        EXPECT_EQ(result, std::unexpected(JobFailure{"verify", std::nullopt,
                                                     "The copied boundary did not decode any video. It was not published.",
                                                     false}));
        std::string log = test::readFile(decodes);
        // Used only for its length: "both\nfirst\nlast\n" is 16 bytes and "first\nlast\n" is 11.
        const std::string expected = apart ? "first\nlast\n" : "both\nfirst\nlast\n";
        EXPECT_EQ(log.starts_with("both\n"), !apart) << log;
        EXPECT_NE(log.find("first\n"), std::string::npos) << log;
        EXPECT_NE(log.find("last\n"), std::string::npos) << log;
        // With "first" and "last" both found, a log of exactly this length leaves no room for an
        // extra whole-file decode.
        EXPECT_EQ(log.size(), expected.size()) << "no decode of the whole file: " << log;
        // The run stops during "checkingCut", with no output probe.
        EXPECT_EQ(recorder.phasesAndProbes(), (std::vector<std::string>{"encoding", "source", "checkingCut"}));
        EXPECT_EQ(test::folderEntries(out), std::vector<std::string>{});
    }
}

TEST_F(ConversionRunTest, FastCutOfASourceChangedAfterReviewIsRefused)
{
    const fs::path source = dir / "own.mp4";
    // A copy, so the source's timestamp can be changed without touching the shared clip.
    fs::copy_file(withAudio, source);
    const Trim trim{"0.2", "0.7"};
    const FastCut::Plan accepted = planFor(source, trim);
    // Moving the modification time forward by two seconds after planning is enough to make the
    // accepted plan stale.
    fs::last_write_time(source, fs::last_write_time(source) + 2s);

    Recorder recorder;
    auto result = makeJob(source, MediaTask::fastCut(trim), accepted)->run(recorder.callbacks());
    ASSERT_FALSE(result);
    // Refused at step "cut" with FastCut's own message for a changed source.
    EXPECT_EQ(result.error(), (JobFailure{"cut", std::nullopt, std::string(FastCut::message(FastCut::Failure::changed)),
                                          false}));

    // Without an accepted plan nothing is compared.
    auto unreviewed = makeJob(source, MediaTask::fastCut(trim))->run();
    // The same changed file converts when no plan was accepted.
    EXPECT_TRUE(unreviewed);
}

TEST_F(ConversionRunTest, FastCutOfAnUnsupportedSourceFailsInPlanning)
{
    // A WebM clip, which fast cut refuses as unsupported.
    const fs::path webm = test::makeClip(dir / "clip.webm", 1.0, true, 10, "160x120");
    const std::string unsupported(FastCut::message(FastCut::Failure::unsupported));

    // Planning fails with a JobFailure holding FastCut's unsupported message under step "cut".
    auto plan = makeJob(webm, MediaTask::fastCut(Trim{"0.2", "0.7"}))->planFastCut();
    ASSERT_FALSE(plan);
    EXPECT_EQ(std::get<JobFailure>(plan.error()), (JobFailure{"cut", std::nullopt, unsupported, false}));

    Recorder recorder;
    // Running without a plan reaches the same refusal after the source probe.
    auto result = makeJob(webm, MediaTask::fastCut(Trim{"0.2", "0.7"}))->run(recorder.callbacks());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), (JobFailure{"cut", std::nullopt, unsupported, false}));
    EXPECT_EQ(recorder.phasesAndProbes(), (std::vector<std::string>{"encoding", "source"}));

    // Planning belongs to Fast cut jobs only.
    auto wrongKind = makeJob(withAudio, MediaTask::convert(Preset::mp4H264()))->planFastCut();
    ASSERT_FALSE(wrongKind);
    // A non-fast-cut job's planFastCut returns the bare FastCut::Failure alternative rather than a
    // JobFailure.
    EXPECT_EQ(std::get<FastCut::Failure>(wrongKind.error()), FastCut::Failure::unsupported);
}

TEST_F(ConversionRunTest, WhatTheSourceBecomesDuringTheEncodeDecidesThePublication)
{
    const fs::path source = dir / "three.mp4";
    // A three-second clip, copied into the test's folder so the first case can append to it.
    fs::copy_file(test::makeClip(*clips / "three.mp4", 3.0, true, 10, "160x120"), source);
    const std::string realFFmpeg = (test::helpersDir() / "ffmpeg").string();
    struct Case {
        const char* name;
        std::string script;
        std::optional<JobFailure> failure;
        std::vector<std::string> warnings;
    };
    // Rewritten runs the real encode, then appends one byte to the source and keeps ffmpeg's exit
    // status. Much shorter gives ffmpeg an input time limit of one second, so the encode succeeds
    // with a shorter output.
    const Case cases[] = {
        {"rewritten in place", "'" + realFFmpeg + "' \"$@\"; status=$?; printf x >> '" + source.string() + "'; exit $status",
         JobFailure{"verify", std::nullopt, "The source changed while it was being converted. Nothing was published.",
                    false},
         {}},
        // An input time limit: the encode reads only the first second of the three.
        {"output much shorter", "exec '" + realFFmpeg + "' -t 1 \"$@\"", std::nullopt,
         {"The output is 1.0 seconds long, shorter than the expected 3.0 seconds."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tools tools = helperTools();
        // Both cases write the same script path; each case overwrites the previous script.
        tools.ffmpeg = test::writeScript(dir / "ffmpeg", c.script);
        Recorder recorder;
        auto result = makeJob(source, MediaTask::convert(Preset::mp4H264()), std::nullopt,
                              MediaInputPolicy::unrestricted, tools)
                          ->run(recorder.callbacks());
        std::vector<std::string> warnings;
        // "warning: " is 9 characters, so substr(9) leaves the warning's own text.
        for (const std::string& event : recorder.events)
            if (event.starts_with("warning: "))
                warnings.push_back(event.substr(9));
        // The rewritten case expects no warning at all, and the short case exactly one.
        EXPECT_EQ(warnings, c.warnings);
        if (c.failure) {
            // A changed source fails at verify and publishes nothing, though the encode itself
            // succeeded.
            EXPECT_EQ(result, std::unexpected(*c.failure));
            EXPECT_EQ(test::folderEntries(out), std::vector<std::string>{});
        } else {
            ASSERT_TRUE(result) << result.error().stderrTail;
            fs::remove(*result);
        }
    }
}

// Whoever rewrites a file in place can put its size, inode and modification time back; the
// change time still tells.
TEST_F(ConversionRunTest, ASourceRewrittenInPlaceWithItsDatesPutBackIsNotPublished)
{
    const fs::path source = dir / "rewritten.mp4";
    fs::copy_file(withAudio, source);
    const std::string bytes = test::readFile(source);
    struct stat before {};
    ASSERT_EQ(::stat(source.c_str(), &before), 0);
    // Ensures the rewrite happens once, on the first "source" event.
    bool rewritten = false;
    // Runs when the source probe reports, after the job has taken its view of the file and before
    // it has finished converting.
    const auto rewrite = [&](const std::string& event) {
        if (event != "source" || rewritten)
            return;
        rewritten = true;
        // Writes the same bytes back at offset 0, so content, size and inode are unchanged.
        const int fd = ::open(source.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
        // Restores the access and modification times from before; only the change time, which no
        // caller can set, moves.
        const struct timespec times[2] = {before.st_atim, before.st_mtim};
        EXPECT_EQ(::futimens(fd, times), 0);
        ::close(fd);
        struct stat after {};
        ASSERT_EQ(::stat(source.c_str(), &after), 0);
        // Confirms that every field except the change time looks as before the rewrite.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_size, before.st_size);
        EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
        EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    };
    Recorder recorder;
    auto result = makeJob(source, MediaTask::convert(Preset::mp4H264()))->run(recorder.callbacks(rewrite));
    EXPECT_TRUE(rewritten);
    // The changed change time alone is enough for verify to refuse publication.
    EXPECT_EQ(result, std::unexpected(JobFailure{"verify", std::nullopt,
                                                 "The source changed while it was being converted. Nothing was "
                                                 "published.",
                                                 false}));
    EXPECT_EQ(test::folderEntries(out), std::vector<std::string>{});
}

TEST_F(ConversionRunTest, AFifoSourceIsRefusedAtOnce)
{
    const fs::path fifo = dir / "x.mp4";
    // Opening a FIFO for reading blocks until a writer appears, so a job that opened it plainly
    // would hang.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto started = std::chrono::steady_clock::now();
    // The run must come back within 5 s with a refusal at the probe.
    auto result = makeJob(fifo, MediaTask::convert(Preset::mp4H264()))->run();
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
    EXPECT_EQ(result, std::unexpected(JobFailure{"probe", std::nullopt,
                                                 "This is not a regular file, so it cannot be read as media.", false}));
    // Planning a fast cut on the FIFO is refused too, as a failure and not as a cancel.
    auto plan = makeJob(fifo, MediaTask::fastCut(Trim{"0", "1"}))->planFastCut();
    ASSERT_FALSE(plan);
    EXPECT_FALSE(std::get<JobFailure>(plan.error()).wasCancelled);
    // Both calls finish within 5 s of the start.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);
}

TEST_F(ConversionRunTest, LongSourceNamesGiveOutputNamesWithinTheLimit)
{
    // 124 two-byte characters make 248 bytes.
    std::string accented;
    for (int i = 0; i < 124; ++i)
        accented += "\xC3\xA9"; // é, two bytes
    struct Case {
        const char* name;
        std::string stem;
        std::string published;
    };
    // "a" plus 248 bytes plus "-h264_crf33.mp4" (15 bytes) is 264. Keeping 238 bytes, 119 whole
    // characters, gives 1 + 238 + 15 = 254. One more character would reach 256, over 255.
    const Case cases[] = {
        // 245 bytes with the preset's suffix: fits as it is, whatever the internal names add.
        {"245-byte output name", std::string(230, 'a'), std::string(230, 'a') + "-h264_crf33.mp4"},
        // 264 bytes: the source's part is cut back to a whole character, ours stays.
        {"over the limit", "a" + accented, "a" + accented.substr(0, 238) + "-h264_crf33.mp4"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path source = dir / (c.stem + ".mp4");
        fs::copy_file(withAudio, source);
        auto published = makeJob(source, MediaTask::convert(Preset::mp4H264()))->run();
        ASSERT_TRUE(published) << published.error().step << ": " << published.error().stderrTail;
        // Only the source's part is shortened; the preset's suffix and extension stay whole.
        EXPECT_EQ(published->filename().string(), c.published);
        // Every output name stays within 255 bytes.
        EXPECT_LE(published->filename().string().size(), 255u);
        fs::remove(*published);
        fs::remove(source);
    }
}

TEST_F(ConversionRunTest, AnythingUnexpectedBecomesAFailureAndLeavesNothing)
{
    ConversionJobHooks hooks;
    // An exception thrown from within the run, just before publication.
    hooks.prePublishHook = [] { throw std::runtime_error("boom"); };
    auto job = makeJob(withAudio, MediaTask::convert(Preset::mp4H264()), std::nullopt, MediaInputPolicy::unrestricted,
                       helperTools(), std::move(hooks));
    auto result = job->run();
    // The exception's message is wrapped as "Unexpected error: " plus its text, under step
    // "internal", with no exit code.
    EXPECT_EQ(result, std::unexpected(JobFailure{"internal", std::nullopt, "Unexpected error: boom", false}));
    EXPECT_EQ(test::folderEntries(out), std::vector<std::string>{});
}

// The read-back's probe of a cut runs beside its boundary decodes, yet only a cut whose
// boundaries decoded is judged by it: a failed decode is the failure, whatever the probe found.
TEST_F(ConversionRunTest, FastCutReadsItsOutputBackBesideTheBoundaryDecodes)
{
    const Trim trim{"0.2", "0.7"};
    const FastCut::Plan plan = planFor(withAudio, trim);
    const fs::path decoding = dir / "decoding";
    const fs::path probing = dir / "probing";
    // Markers for each side's arrival and for a side that waited in vain. awaitOther polls for
    // $other every 0.1 s, up to 200 tries, before writing alone and exiting 9.
    const fs::path alone = dir / "alone";
    // Each side announces itself and waits (20 s at most) for the other before it goes on; a
    // side that waited in vain says so.
    const std::string awaitOther = "i=0; until [ -e \"$other\" ]; do i=$((i+1)); [ $i -gt 200 ] && { : > '"
                                   + alone.string() + "'; exit 9; }; sleep 0.1; done\n";
    struct Case {
        const char* name;
        bool decodeFails;
        bool probeFails;
        std::optional<JobFailure> expected; // absent: published
        std::vector<std::string> events;
    };
    // When decodes fail, the expected failure is checked in the decodeFails branch rather than
    // through expected, so those cases leave it absent.
    const Case cases[] = {
        {"both pass", false, false, std::nullopt, {"encoding", "source", "checkingCut", "output"}},
        {"the read-back fails", false, true,
         JobFailure{"verify", 3,
                    "ffprobe could not read the finished encode; the container may be corrupt. It was not published.",
                    false},
         {"encoding", "source", "checkingCut"}},
        {"the first second fails", true, false, std::nullopt, {"encoding", "source", "checkingCut"}},
        {"both fail", true, true, std::nullopt, {"encoding", "source", "checkingCut"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const fs::path& marker : {decoding, probing, alone})
            fs::remove(marker);
        // ffmpeg: any -sseof decode marks decoding and waits for the read-back. When decodeFails,
        // the decode of both boundaries (" 1:V:0 ") exits 5 and the first second's own -xerror
        // decode exits 7; other calls run the real ffmpeg.
        Tools tools = helperTools();
        // A decode of the last second (alone or with the first) meets the read-back. When the
        // first second fails, the run of both fails with words of its own; the cut must fail
        // with the first second's own decode's.
        tools.ffmpeg = test::writeScript(
            dir / "meeting-ffmpeg",
            "case \" $* \" in *\" -sseof \"*) : > '" + decoding.string() + "'; other='" + probing.string() + "'\n"
                + awaitOther + ";; esac\n" + "case \" $* \" in *\" 1:V:0 \"*) "
                + (c.decodeFails ? "echo 'a boundary damaged' >&2; exit 5;; " : ";; ") + "*\" -sseof \"*) ;; "
                + "*\" -xerror \"*) " + (c.decodeFails ? "echo 'first second damaged' >&2; exit 7;; " : ";; ")
                + "esac\n" + "exec '" + (test::helpersDir() / "ffmpeg").string() + "' \"$@\"\n");
        // ffprobe calls without -show_chapters or -show_packets mark probing, wait for a decode,
        // and exit 3 when probeFails; other calls run the real ffprobe.
        tools.ffprobe = test::writeScript(
            dir / "meeting-ffprobe",
            "case \"$*\" in *-show_chapters*|*-show_packets*) ;; *) : > '" + probing.string() + "'; other='"
                + decoding.string() + "'\n" + awaitOther
                + (c.probeFails ? "echo 'unreadable' >&2; exit 3;; " : ";; ") + "esac\n"
                + "exec '" + (test::helpersDir() / "ffprobe").string() + "' \"$@\"\n");
        Recorder recorder;
        auto result = makeJob(withAudio, MediaTask::fastCut(trim), plan, MediaInputPolicy::unrestricted, tools)
                          ->run(recorder.callbacks());
        // Neither side waited in vain, so the read-back and the boundary decodes ran at the same
        // time.
        EXPECT_FALSE(fs::exists(alone)) << "the read-back waited for the decodes";
        EXPECT_EQ(recorder.phasesAndProbes(), c.events);
        // A failed decode wins even when the read-back also failed: "both fail" expects the
        // decode's failure, not ffprobe's.
        if (c.decodeFails) {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().step, "verify");
            // 7, not 5: the failure reported is the first second's own decode, not the shared
            // decode of both boundaries.
            EXPECT_EQ(result.error().exitCode, 7);
            EXPECT_NE(result.error().stderrTail.find("first second damaged"), std::string::npos);
        } else if (c.expected) {
            // With the decodes passing, the read-back's exit code 3 comes with the job's own
            // sentence about a corrupt container.
            EXPECT_EQ(result, std::unexpected(*c.expected));
        } else {
            ASSERT_TRUE(result) << result.error().step << ": " << result.error().stderrTail;
            fs::remove(*result);
        }
        // Every case leaves out empty, the published one because its file was removed above.
        EXPECT_EQ(test::folderEntries(out), std::vector<std::string>{});
    }
}

} // namespace
} // namespace kestrova::engine
