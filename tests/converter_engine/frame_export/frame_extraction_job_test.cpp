/*
 * Tests FrameExtractionJob end to end with the helper ffmpeg and ffprobe on small generated clips,
 * and the free functions around it: publishedStem, the extraction command line, verifyFrames,
 * writeFrameManifest, the destination and free-space checks and FrameWarningList. FrameJobTest
 * builds its clips once per suite and gives each test fresh out and work folders. Its TearDown
 * fails any test that leaves a work folder or a hidden ".converting-" staging folder behind.
 * FrameExtractionHooks inject faults or observations at fixed points (between passes, before
 * publishing, per analysis line, on renames and capacity queries), so each failure path can be
 * driven and its JobFailure compared whole. Cases that need a separate drive or another user mount
 * a tmpfs in a private namespace or rerun the binary as nobody.
 */
#include "converter_engine/frame_export/frame_extraction_job.h"

#include "converter_engine/destination_checks.h"
#include "converter_engine/frame_export/analysis_stream.h"
#include "converter_engine/frame_export/frame_export_files.h"
#include "converter_engine/ffmpeg_command_builder.h"
#include "converter_engine/stall_watchdog.h"
#include "converter_engine/work_folders.h"
#include "kestrova_base/scope_exit.h"

#include "tests/support/child_process_test.h"
#include "tests/support/fake_tool.h"
#include "tests/support/helper_tools.h"
#include "tests/support/media_fixtures.h"
#include "tests/support/privileged_fixtures.h"
#include "tests/support/temp_dir.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>

namespace kestrova::engine {
namespace {

namespace fs = std::filesystem;
using test::helperTools;

// Black, white from 1 s, blue from 2 s: two picture changes at known times.
fs::path makeChangingClip(const fs::path& path)
{
    // Three one-second solid colours at 25 fps, joined in order, so the picture changes at 1 s and
    // 2 s; -g 25 makes every 25th frame, one per second, a keyframe.
    test::makeCachedMedia({"-f", "lavfi", "-i", "color=c=black:s=160x90:r=25:d=1", "-f", "lavfi", "-i",
                           "color=c=white:s=160x90:r=25:d=1", "-f", "lavfi", "-i", "color=c=blue:s=160x90:r=25:d=1",
                           "-filter_complex", "[0][1][2]concat=n=3:v=1:a=0,format=yuv420p", "-c:v", "libx264", "-g",
                           "25"},
                          path);
    return path;
}

// Clips are static and shared by the whole suite; dir, out and work are new for each test, so one
// test's leftovers cannot reach the next.
class FrameJobTest : public test::ChildProcessTest {
protected:
    static void SetUpTestSuite()
    {
        // The clips folder lives from the first test of the suite to the last and is dropped in
        // TearDownTestSuite.
        clips = std::make_unique<test::TempDir>();
        changing = makeChangingClip(*clips / "changes.mp4");
        moving = test::makeClip(*clips / "moving.mp4", 1.0, false, 10, "160x120");
    }
    static void TearDownTestSuite() { clips.reset(); }

    void SetUp() override
    {
        fs::create_directory(out);
        fs::create_directory(work);
    }

    // What must never survive a run: work folders, staging folders.
    void TearDown() override
    {
        // Checked after every test, so whichever run leaked a work or staging folder fails its own
        // test.
        EXPECT_EQ(test::folderEntries(work), std::vector<std::string>{}) << "a work or staging folder was left behind";
        // Staging can happen inside a destination, so the destination, the clips folder and the
        // test folder are all scanned for the hidden prefix.
        for (const fs::path& folder : {out, clips->path(), dir.path()})
            for (const std::string& name : test::folderEntries(folder))
                EXPECT_FALSE(name.starts_with(".converting-")) << folder / name;
        // The base class's teardown runs only after these checks.
        test::ChildProcessTest::TearDown();
    }

    // workRootOverride is forced to work whatever hooks the caller passes. A test that wants a
    // different work root has to build the job itself.
    FrameExtractionJob makeJob(const fs::path& source, FrameExtractionOptions options, FrameExtractionHooks hooks = {},
                               Tools tools = helperTools())
    {
        hooks.workRootOverride = work;
        return FrameExtractionJob(source, std::move(options), out, std::move(tools), std::move(hooks));
    }

    // maxSize 64 caps the longest edge: 160x90 comes out 64x36 and 160x120 comes out 64x48, as the
    // tests below expect. The defaults are change detection and 12 frames.
    static FrameExtractionOptions options(FrameSelectionMode mode = FrameSelectionMode::changes,
                                          std::optional<std::int64_t> maxFrames = 12)
    {
        FrameExtractionOptions o;
        o.mode = mode;
        o.maxFrames = maxFrames;
        o.maxSize = 64;
        return o;
    }

    static inline std::unique_ptr<test::TempDir> clips;
    static inline fs::path changing;
    static inline fs::path moving;

    test::TempDir dir;
    fs::path out = dir / "out";
    fs::path work = dir / "work";
};

TEST_F(FrameJobTest, PictureChangesAtKnownTimesArePublishedWithTheirManifest)
{
    auto job = makeJob(changing, options());
    std::vector<FrameExtractionPhase> phases;
    std::vector<double> progress;
    std::optional<MediaInfo> probed;
    FrameExtractionCallbacks callbacks;
    callbacks.onPhase = [&](FrameExtractionPhase phase) { phases.push_back(phase); };
    callbacks.onProgress = [&](std::optional<double> fraction) {
        if (fraction)
            progress.push_back(*fraction);
    };
    callbacks.onSourceProbed = [&](const MediaInfo& info) { probed = info; };
    // Every callback is filled in, so the phase order, the progress values and the probe result
    // can each be checked after the run.
    auto result = job.run(callbacks);
    ASSERT_TRUE(result) << result.error().step << ": " << result.error().stderrTail;

    EXPECT_EQ(result->directory, out / "changes-frames");
    // Phases arrive in this order and each only once, and the last reported progress is exactly
    // 1.0.
    EXPECT_EQ(phases, (std::vector{FrameExtractionPhase::analyzing, FrameExtractionPhase::extracting,
                                   FrameExtractionPhase::publishing}));
    ASSERT_TRUE(probed);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 1.0);

    const FrameManifest& manifest = result->manifest;
    std::vector<double> changes;
    for (const auto& frame : manifest.frames)
        if (frame.reason == FrameManifest::Reason::change)
            changes.push_back(frame.time);
    // A change is kept at (or within a settle time after) the moment the picture changed.
    for (double at : {1.0, 2.0}) {
        SCOPED_TRACE(at);
        EXPECT_TRUE(std::ranges::any_of(changes, [&](double t) { return t >= at - 0.001 && t <= at + 0.5; }))
            << testing::PrintToString(changes);
    }
    // Every candidate the selector saw is counted, and kept equals the stills actually listed.
    EXPECT_EQ(manifest.summary.kept, std::int64_t(manifest.frames.size()));
    EXPECT_GE(manifest.summary.candidates, manifest.summary.kept);
    // The first still is at 0.0, scaled from 160x90 to 64x36.
    EXPECT_EQ(manifest.frames.front().time, 0.0);
    EXPECT_EQ(manifest.frames.front().width, 64);
    EXPECT_EQ(manifest.frames.front().height, 36);
    EXPECT_EQ(manifest.source.name, "changes.mp4");
    EXPECT_EQ(manifest.source.width, 160);
    EXPECT_EQ(manifest.window.start, 0.0);
    // The window runs from 0 to the clip's 3 s, within 0.05 s.
    EXPECT_NEAR(manifest.window.end, 3.0, 0.05);
    ASSERT_TRUE(manifest.contactSheets);
    // One sheet, so it carries no number, matching "contact-sheet.jpg" in the listing below.
    EXPECT_EQ(manifest.contactSheets->size(), 1u);

    // The folder holds exactly the stills, the sheet and frames.json, which reads back as returned.
    std::vector<std::string> expected{"contact-sheet.jpg", "frames.json"};
    for (const auto& frame : manifest.frames)
        expected.push_back(frame.file);
    std::ranges::sort(expected);
    // Exact match: any extra file in the published folder fails the test.
    EXPECT_EQ(test::folderEntries(result->directory), expected);
    EXPECT_EQ(FrameManifest::decode(test::readFile(result->directory / "frames.json")), manifest);
    struct stat st {};
    ASSERT_EQ(::stat((result->directory / manifest.frames.front().file).c_str(), &st), 0);
    // Published stills are owner-only (0600).
    EXPECT_EQ(st.st_mode & 0777, 0600);

    // Kept for viewing.
    const fs::path artifacts = fs::path(KESTROVA_TEST_BINARY_DIR) / "artifacts";
    fs::create_directories(artifacts);
    test::runFFmpeg({"-i", (result->directory / "contact-sheet.jpg").string(),
                     (artifacts / "frame-export-contact-sheet.png").string()});
}

TEST_F(FrameJobTest, IntervalPngTrimmedAndUnderATakenName)
{
    // moving-frames and moving-frames-2 are taken as folders and -3 as a dangling link, so the
    // first free name is moving-frames-4.
    fs::create_directory(out / "moving-frames");
    fs::create_directory(out / "moving-frames-2");
    fs::create_directory_symlink(out / "nowhere", out / "moving-frames-3"); // a dangling link is taken too
    FrameExtractionOptions o = options(FrameSelectionMode::interval, 3);
    o.format = FrameImageFormat::png;
    o.contactSheet = false;
    // Three interval stills over 0.2–0.8 s are expected at 0.2, 0.5 and 0.8: both ends of the
    // window and its middle.
    o.trim = Trim{"0.2", "0.8"};
    auto job = makeJob(moving, o);
    auto result = job.run();
    ASSERT_TRUE(result) << result.error().step << ": " << result.error().stderrTail;
    EXPECT_EQ(result->directory, out / "moving-frames-4");
    const auto& frames = result->manifest.frames;
    ASSERT_EQ(frames.size(), 3u);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(frames[i].reason, FrameManifest::Reason::interval);
        EXPECT_NEAR(frames[i].time, 0.2 + 0.3 * double(i), 0.05);
        EXPECT_TRUE(frames[i].file.ends_with(".png"));
    }
    EXPECT_EQ(frames[0].width, 64);
    // 160x120 scaled to a longest edge of 64 gives 64x48.
    EXPECT_EQ(frames[0].height, 48);
    EXPECT_EQ(result->manifest.contactSheets, std::nullopt);
    EXPECT_EQ(result->manifest.window, FrameManifest::Window::make(0.2, 0.8));
}

TEST_F(FrameJobTest, ATrimEndPastTheVideoEndsTheWindowAtItsLength)
{
    FrameExtractionOptions o = options(FrameSelectionMode::changes, 4);
    // A trim end of 5 s on a 1 s clip is cut back to the source duration, and no still's
    // holdsUntil may run past it.
    o.trim = Trim{std::nullopt, "5"};
    auto job = makeJob(moving, o);
    auto result = job.run();
    ASSERT_TRUE(result) << result.error().stderrTail;
    EXPECT_EQ(result->manifest.window, FrameManifest::Window::make(0, result->manifest.source.durationSeconds));
    EXPECT_NEAR(result->manifest.window.end, 1.0, 0.05);
    for (const auto& frame : result->manifest.frames)
        EXPECT_LE(frame.holdsUntil, result->manifest.window.end);
}

TEST_F(FrameJobTest, ASheetThatCannotBeDrawnIsSkippedAndRecorded)
{
    FrameExtractionHooks hooks;
    // The drawing override always fails. The export still succeeds, the warning is heard once and
    // recorded in the manifest, and no contact-sheet file remains.
    hooks.contactSheetOverride = [] { return std::optional<std::string>(); };
    auto job = makeJob(moving, options(), hooks);
    std::vector<FrameWarning> heard;
    FrameExtractionCallbacks callbacks;
    callbacks.onWarning = [&](FrameWarning warning) { heard.push_back(warning); };
    auto result = job.run(callbacks);
    ASSERT_TRUE(result) << result.error().stderrTail;
    EXPECT_EQ(result->manifest.contactSheets, std::nullopt);
    EXPECT_EQ(heard, std::vector{FrameWarning::contactSheetSkipped});
    EXPECT_EQ(result->manifest.warnings, std::vector{FrameWarning::contactSheetSkipped});
    for (const std::string& name : test::folderEntries(result->directory))
        EXPECT_FALSE(name.starts_with("contact-sheet")) << name;
}

TEST_F(FrameJobTest, NamesWithInvalidUtf8AndLongStemsExport)
{
    // \xff\xfe is not valid UTF-8. The folder keeps the raw bytes, while the manifest's name shows
    // each one as U+FFFD.
    const fs::path odd = dir / "clip-\xff\xfe.mp4";
    fs::copy_file(moving, odd);
    auto job = makeJob(odd, options(FrameSelectionMode::changes, 4));
    auto result = job.run();
    ASSERT_TRUE(result) << result.error().stderrTail;
    EXPECT_EQ(result->directory, out / "clip-\xff\xfe-frames");
    EXPECT_EQ(result->manifest.source.name, "clip-\uFFFD\uFFFD.mp4");

    struct Case {
        std::string name;
        std::string stem;
    };
    const std::string a300(300, 'a');
    const std::string a243(243, 'a');
    // Stems are cut to at most 244 bytes without splitting a UTF-8 character. 243 a's plus a
    // 2-byte é is 245, so neither é fits; 242 b's plus é is exactly 244 and stays whole.
    const Case cases[] = {
        {a300 + ".mp4", std::string(244, 'a')},
        {a243 + "\u00e9\u00e9.mov", a243}, // 247 bytes: the second é would split, both go whole
        {std::string(242, 'b') + "\u00e9.mov", std::string(242, 'b') + "\u00e9"},
        {std::string(244, 'c') + "\xff\xff.mov", std::string(244, 'c')}, // stray bytes go one at a time
        {"clip.mov", "clip"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.size());
        EXPECT_EQ(publishedStem("/videos/" + c.name), c.stem);
    }
}

// A tool that ran out of room is blamed on the destination's drive, where the frames go, unless
// that has room and the home drive, where the work folder lies, has none.
TEST_F(FrameJobTest, AToolOutOfRoomNamesTheDriveThatIsFull)
{
    Tools tools = helperTools();
    // Any invocation whose arguments mention image2, the still-writing pass, prints ffmpeg's
    // out-of-space line and exits 1; every other invocation runs the real ffmpeg.
    tools.ffmpeg = test::writeScript(dir / "full-ffmpeg", "case \"$*\" in *image2*) echo 'av_interleaved_write_frame(): "
                                                          "No space left on device' >&2; exit 1;; esac\nexec '"
                                                              + helperTools().ffmpeg.string() + "' \"$@\"\n");
    struct Case {
        const char* name;
        std::int64_t workRoom;
        fs::path named;
    };
    // With no room on the work drive and 1 TiB on the destination, the work folder is named. With
    // 1 TiB on both, the destination is named.
    const Case cases[] = {{"full home drive", 0, work}, {"both with room", std::int64_t(1) << 40, out}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameExtractionHooks hooks;
        hooks.seekingExtraction = false;
        // Only the work folder gets the case's capacity; every other folder reports 1 TiB (1 <<
        // 40).
        hooks.availableCapacityOverride = [&](const fs::path& folder) -> std::optional<std::int64_t> {
            return folder == work ? c.workRoom : std::int64_t(1) << 40;
        };
        auto job = makeJob(moving, options(), hooks, tools);
        auto result = job.run();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().stderrTail,
                  "The disk is full: there is no space left in " + c.named.string() + ". Nothing was saved.");
        // Either way nothing is published.
        EXPECT_EQ(test::folderEntries(out), std::vector<std::string>{});
    }
}

TEST_F(FrameJobTest, EveryFailureLeavesNothingBehind)
{
    struct Case {
        const char* name;
        fs::path source;
        FrameExtractionOptions options;
        // setUp receives a reference to the job pointer, which is set at 590 once the job exists,
        // so a hook that cancels can reach it.
        std::function<void(FrameExtractionHooks&, FrameExtractionJob*&)> setUp;
        JobFailure failure;
    };
    const std::string changed = "The video changed while frames were being taken. Try again.";
    const fs::path touched = dir / "touched.mp4";
    fs::copy_file(moving, touched);
    FrameExtractionOptions trimmedPast = options();
    trimmedPast.trim = Trim{"5", std::nullopt};
    // 1001 frames is outside the 2–1000 range the preflight message names.
    FrameExtractionOptions tooMany = options(FrameSelectionMode::changes, 1001);
    const auto none = [](FrameExtractionHooks&, FrameExtractionJob*&) {};
    const Case cases[] = {
        {"invalid options", moving, tooMany, none,
         {"preflight", std::nullopt, "Choose between 2 and 1000 frames.", false}},
        {"missing source", dir / "missing.mp4", options(), none,
         {"probe", std::nullopt, "The video can't be read: it is missing or not a regular file.", false}},
        {"trim start past the end", moving, trimmedPast, none,
         {"trim", std::nullopt, "Trim start (5) is at or past the source duration (1s) — the range selects no frames.",
          false}},
        {"selector out of memory", moving, options(),
         [](FrameExtractionHooks& h, FrameExtractionJob*&) { h.analysisMemoryLimitBytes = 4096; },
         {"analysis", std::nullopt, std::string(kAnalysisMemoryText), false}},
        {"full destination", moving, options(),
         [](FrameExtractionHooks& h, FrameExtractionJob*&) {
             // Every folder reports 1000 bytes free. The case's empty text switches the comparison
             // at 593 to a step check plus the too-full prefix for 12 frames.
             h.availableCapacityOverride = [](const fs::path&) { return std::optional<std::int64_t>(1000); };
         },
         {"preflight", std::nullopt, "", false}},
        {"destination cannot protect unfinished media", moving, options(),
         [](FrameExtractionHooks& h, FrameExtractionJob*&) {
             h.privacyUnenforceableOverride = [](const fs::path&) { return true; };
         },
         {"destination", EOPNOTSUPP,
          "This destination cannot protect unfinished media. Choose a Linux-formatted (ext4, XFS or Btrfs) local "
          "drive with ownership enabled.",
          false}},
        {"source touched during the extraction", touched, options(),
         [&](FrameExtractionHooks& h, FrameExtractionJob*&) {
             h.betweenPassesHook = [&] {
                 // UTIME_OMIT keeps the access time, and the modification time is set to 1,000,000
                 // s after the epoch. The copy then looks changed between the two passes.
                 const struct timespec times[2] = {{0, UTIME_OMIT}, {1'000'000, 0}};
                 ASSERT_EQ(::utimensat(AT_FDCWD, touched.c_str(), times, 0), 0);
             };
         },
         {"extraction", std::nullopt, changed, false}},
        {"cancelled before publishing", moving, options(),
         [](FrameExtractionHooks& h, FrameExtractionJob*& job) {
             // The pointer is read only when the hook fires, after 590 has pointed it at the job;
             // the failure must say it was cancelled.
             h.prePublishHook = [&job] { job->cancel(5); };
         },
         {"publish", std::nullopt, "cancelled", true}},
        {"destination gone", moving, options(),
         [&](FrameExtractionHooks& h, FrameExtractionJob*&) {
             // Moving out away just before publishing leaves the job without its destination.
             h.prePublishHook = [&] { fs::rename(out, dir / "elsewhere"); };
         },
         {"destination", std::nullopt, "The destination is no longer available (was the drive ejected or disconnected?).",
          false}},
        {"every name taken", moving, options(),
         [](FrameExtractionHooks& h, FrameExtractionJob*&) {
             // Every exclusive rename reports EEXIST, so the job runs through its 64 name tries
             // and gives up.
             h.renameExclOverride = [](int, const std::string&, int, const std::string&) -> base::SysResult<void> {
                return base::sysFailure("renameat2", EEXIST);
            };
         },
         {"publish", std::nullopt, "could not find a free folder name (64 tries)", false}},
        {"rename refused", moving, options(),
         [](FrameExtractionHooks& h, FrameExtractionJob*&) {
             // EACCES is reported with its errno and the destination path.
             h.renameExclOverride = [](int, const std::string&, int, const std::string&) -> base::SysResult<void> {
                return base::sysFailure("renameat2", EACCES);
            };
         },
         {"publish", EACCES, "Could not save in " + out.string() + " (Permission denied). Nothing was saved.", false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The "destination gone" case moves out to elsewhere, so each iteration clears that and
        // recreates out before running.
        fs::remove_all(dir / "elsewhere");
        fs::create_directories(out);
        FrameExtractionHooks hooks;
        FrameExtractionJob* self = nullptr;
        c.setUp(hooks, self);
        auto job = makeJob(c.source, c.options, hooks);
        self = &job;
        auto result = job.run();
        ASSERT_FALSE(result);
        if (c.failure.stderrTail.empty()) {
            EXPECT_EQ(result.error().step, c.failure.step);
            EXPECT_TRUE(result.error().stderrTail.starts_with("The destination drive is too full to save 12 frames: "))
                << result.error().stderrTail;
        } else {
            EXPECT_EQ(result.error(), c.failure);
        }
        // Whatever step failed, neither the destination nor the work root keeps anything.
        EXPECT_EQ(test::folderEntries(out), std::vector<std::string>{});
        EXPECT_EQ(test::folderEntries(work), std::vector<std::string>{});
    }
}

// A destination on another mount than the work root: the staging folder is a hidden
// ".converting-XXXXXXXX-frames" inside it, and it goes with a failure.
TEST_F(FrameJobTest, StagingInsideTheDestinationIsPublishedOrRemoved)
{
    // Mounting needs root, and a private namespace keeps the tmpfs from being seen outside this
    // test.
    if (!test::runningAsRoot() || !test::enterPrivateMountNamespace())
        KESTROVA_ROOT_CASE_UNAVAILABLE("a drive of its own needs root and a private mount namespace");
    const fs::path volume = dir / "volume";
    fs::create_directory(volume);
    // A tmpfs puts the destination on a different mount from work, which makes the job stage
    // inside the destination.
    if (test::runCommand({"mount", "-t", "tmpfs", "-o", "size=64m,mode=0755", "tmpfs", volume.string()}).exitCode != 0)
        KESTROVA_ROOT_CASE_UNAVAILABLE("cannot mount a tmpfs");
    for (const bool refused : {true, false}) {
        SCOPED_TRACE(refused ? "rename refused" : "published");
        std::vector<std::string> staged;
        FrameExtractionHooks hooks;
        hooks.workRootOverride = work;
        // Snapshots the volume while the staging folder exists, just before the rename that would
        // publish it.
        hooks.prePublishHook = [&] { staged = test::folderEntries(volume); };
        if (refused)
            hooks.renameExclOverride = [](int, const std::string&, int, const std::string&) -> base::SysResult<void> {
                return base::sysFailure("renameat2", EACCES);
            };
        FrameExtractionJob job(moving, options(), volume, helperTools(), hooks);
        auto result = job.run();
        ASSERT_EQ(staged.size(), 1u) << (result ? "" : result.error().step + ": " + result.error().stderrTail);
        // The length check pins eight characters between the hidden prefix and the "-frames"
        // suffix.
        EXPECT_TRUE(staged[0].starts_with(".converting-") && staged[0].ends_with("-frames")
                    && staged[0].size() == std::string(".converting-12345678-frames").size())
            << staged[0];
        EXPECT_EQ(result.has_value(), !refused);
        // A refused rename leaves the volume empty; a successful one leaves only moving-frames.
        EXPECT_EQ(test::folderEntries(volume),
                  refused ? std::vector<std::string>{} : std::vector<std::string>{"moving-frames"});
    }
    test::runCommand({"umount", volume.string()});
}

// The frames folder staged on the work root's volume is covered by its run's owner record: a
// sweep leaves it to a live run however old it looks, and takes it at once when the run is
// killed, rather than hours later.
TEST_F(FrameJobTest, StagedFramesGoWithTheirRunsOwner)
{
    {
        SCOPED_TRACE("live run");
        FrameExtractionHooks hooks;
        // While the run is alive, a sweep that treats every folder as stale (age 0) must still
        // remove nothing.
        hooks.betweenPassesHook = [&] {
            EXPECT_EQ(removeStaleWorkDirectories(work, std::chrono::system_clock::now(), 0), 0);
        };
        auto job = makeJob(moving, options(), hooks);
        auto result = job.run();
        ASSERT_TRUE(result) << result.error().step << ": " << result.error().stderrTail;
        fs::remove_all(result->directory);
    }
    SCOPED_TRACE("killed run");
    // The child kills itself with SIGKILL between passes, so none of its own cleanup runs; only
    // the sweep can remove what it staged.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        FrameExtractionHooks hooks;
        hooks.betweenPassesHook = [] { ::raise(SIGKILL); }; // once the frames folder exists
        auto job = makeJob(moving, options(), hooks);
        (void)job.run();
        ::_exit(1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // Death by SIGKILL shows the hook was reached, meaning the frames folder was made before the
    // kill.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the run never staged its frames";
    ASSERT_NE(test::folderEntries(work), std::vector<std::string>{});
    // 21,600 s is six hours, yet the dead run's folders are swept at once.
    EXPECT_GE(removeStaleWorkDirectories(work, std::chrono::system_clock::now(), 21'600), 1);
    EXPECT_EQ(test::folderEntries(work), std::vector<std::string>{});
    EXPECT_EQ(test::folderEntries(out), std::vector<std::string>{});
}

TEST_F(FrameJobTest, CancelDuringTheAnalysisLeavesNoFfmpeg)
{
    FrameExtractionJob* self = nullptr;
    FrameExtractionHooks hooks;
    // Cancels on the first analysis line. The failure must be marked cancelled at the analysis
    // step, and the job must report itself cancelled.
    hooks.analysisLineHook = [&self] { self->cancel(1); };
    auto job = makeJob(moving, options(), hooks);
    self = &job;
    auto result = job.run();
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().step, "analysis");
    EXPECT_TRUE(result.error().wasCancelled);
    EXPECT_TRUE(result.error().stderrTail.starts_with("cancelled")) << result.error().stderrTail;
    EXPECT_TRUE(job.isCancelled());
}

// An ffmpeg that hangs, fails, or decodes nothing. (Bytes without a frame log depend on which
// pipe ends first; the stream's own tests cover them.)
TEST_F(FrameJobTest, AnalysisFailuresOfFfmpegItself)
{
    struct Case {
        const char* name;
        std::string script;
        JobFailure failure;
    };
    // A hanging tool hits the stall limit. An HEVC decoder error gets the explanation followed by
    // ffmpeg's own line and exit code 1. A clean exit with no output means no frames were decoded.
    const Case cases[] = {
        {"silent on both pipes", test::fakeToolCommand(test::FakeToolMode::hang), {"analysis", std::nullopt, std::string(kStalledText), false}},
        {"no decoder", "echo 'No decoder found for: hevc' >&2; exit 1",
         {"analysis", 1,
          "H.265 (HEVC) video can't be read by this edition's built-in tools. Export an H.264 copy first (with a "
          "video editor's Export command), then extract frames from that copy.\n\nNo decoder found for: hevc",
          false}},
        {"nothing decoded", "exit 0", {"analysis", std::nullopt, std::string(kNoFramesDecodedText), false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Tools tools = helperTools();
        tools.ffmpeg = test::writeScript(dir / "ffmpeg", c.script);
        FrameExtractionHooks hooks;
        // A half-second stall limit keeps the hanging case short; 715 checks each case ends within
        // 10 s.
        hooks.stallSeconds = 0.5;
        auto job = makeJob(moving, options(), hooks, tools);
        const auto started = std::chrono::steady_clock::now();
        auto result = job.run();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
        EXPECT_EQ(result, std::unexpected(c.failure));
        // Removed so the next case writes its own script under the same name.
        fs::remove(dir / "ffmpeg");
    }
}

// The packet listing runs beside the probe; a probe that fails ends the export at once, and the
// listing's ffprobe with it, however long that would have taken.
TEST_F(FrameJobTest, AFailedProbeStopsTheListingBesideIt)
{
    Tools tools = helperTools();
    // The packet listing hangs while every other ffprobe call fails at once with an invalid-data
    // message.
    tools.ffprobe = test::writeScript(dir / "ffprobe", "case \"$*\" in *packet*) " + test::fakeToolCommand(test::FakeToolMode::hang)
                                                           + ";; *) echo 'Invalid data found when processing input' >&2; exit 1;; esac");
    FrameExtractionHooks hooks;
    hooks.rangedAnalysis = true;
    auto job = makeJob(moving, options(), hooks, tools);
    const auto started = std::chrono::steady_clock::now();
    auto result = job.run();
    // Returning within 10 s shows the hanging listing was stopped along with the failed probe.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().step, "probe");
}

TEST(FrameExportCommandLines, A120FrameSelectionIsThreeGroups)
{
    std::vector<std::int64_t> pts;
    for (std::int64_t i = 0; i < 120; ++i)
        pts.push_back(i * 1000);
    // 120 timestamps 1000 apart; the selection must be split into groups of 50, 50 and 20 eq
    // terms.
    const auto list = FFmpegCommandBuilder::frameExtractionArguments(
        {.input = "/w/input", .startSeconds = 12.5, .endSeconds = 4.0, .timestamps = pts, .longestEdge = 1280,
         .png = false, .outputFolder = "/w/out", .sourceVideoCodec = "h264"});
    // The filter graph is the argument right after -filter_complex.
    const auto graph = std::ranges::find(list, "-filter_complex")[1];
    std::vector<std::size_t> groups;
    // Walks the select expression: each group opens with '(' and groups are joined by '+'.
    std::size_t at = graph.find("select='") + 8;
    while (graph[at] == '(') {
        // The group ends at the second ')' of the first "))" after it, where its last eq(...) and
        // the group close together; the eq( terms are counted up to that point.
        const std::size_t close = graph.find(')', graph.find("))", at) + 1);
        std::size_t terms = 0;
        for (std::size_t p = graph.find("eq(", at); p != std::string::npos && p < close; p = graph.find("eq(", p + 1))
            ++terms;
        groups.push_back(terms);
        at = close + 1;
        if (graph[at] == '+')
            ++at;
    }
    EXPECT_EQ(groups, (std::vector<std::size_t>{50, 50, 20}));
    // The start time is written with six decimals, and no -hwaccel is added for this h264 source.
    EXPECT_NE(std::ranges::find(list, "12.500000"), list.end());
    EXPECT_EQ(std::ranges::find(list, "-hwaccel"), list.end());
}

TEST(FrameExportFiles, VerificationAndNaming)
{
    struct Case {
        const char* name;
        FrameImageFormat format;
        std::vector<std::pair<std::string, std::string>> files;
        std::int64_t expected;
        std::optional<std::string> failure;
    };
    // Each string holds a format's leading signature bytes followed by filler.
    const std::string jpeg = "\xFF\xD8\xFF\xE0 rest";
    const std::string png = "\x89PNG\r\n\x1a\n rest";
    // Covered: a hidden stray file raises the count to 2 against the 1 expected; an empty still;
    // JPEG bytes under a .png name; and two passing sets.
    const Case cases[] = {
        {"three good stills", FrameImageFormat::jpeg,
         {{"000001.jpg", jpeg}, {"000002.jpg", jpeg}, {"000003.jpg", jpeg}}, 3, std::nullopt},
        {"a hidden stray file", FrameImageFormat::jpeg, {{"000001.jpg", jpeg}, {".DS_Store", ""}}, 1,
         "ffmpeg wrote 2 files where 1 were expected."},
        {"an empty still", FrameImageFormat::jpeg, {{"000001.jpg", jpeg}, {"000002.jpg", ""}}, 2,
         "A frame is empty or not a valid JPEG image."},
        {"a JPEG named png", FrameImageFormat::png, {{"000001.png", jpeg}}, 1,
         "A frame is empty or not a valid PNG image."},
        {"a good PNG", FrameImageFormat::png, {{"000001.png", png}}, 1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir folder;
        for (const auto& [name, bytes] : c.files)
            test::writeFile(folder / name, bytes);
        // Every verification failure carries the step "verify".
        auto verified = verifyFrames(folder.path(), c.expected, c.format);
        if (c.failure)
            EXPECT_EQ(verified, std::unexpected(JobFailure{"verify", std::nullopt, *c.failure, false}));
        else
            EXPECT_TRUE(verified) << verified.error().stderrTail;
    }

    // A frames.json already there is never replaced.
    test::TempDir folder;
    test::writeFile(folder / "000001.jpg", jpeg);
    test::writeFile(folder / "frames.json", "{}");
    FrameManifest manifest;
    manifest.frames.push_back(FrameManifest::Frame::make({.index = 1,
                                                          .file = "frame-001-0.000s.jpg",
                                                          .time = 0,
                                                          .pts = 0,
                                                          .timeBase = "1/25",
                                                          .width = 64,
                                                          .height = 36,
                                                          .reason = FrameManifest::Reason::first,
                                                          .changedCells = std::nullopt,
                                                          .holdsUntil = 1,
                                                          .followingSpanPruned = false}));
    // An existing frames.json is kept as it was and the write fails with EEXIST. The still is
    // still renamed to the manifest's file name, as the listing at 817 shows.
    EXPECT_EQ(writeFrameManifest(folder.path(), manifest, FrameImageFormat::jpeg, true, "/media/out"),
              std::unexpected(JobFailure{"verify", std::nullopt, "Could not write the frame list (File exists).", false}));
    EXPECT_EQ(test::readFile(folder / "frames.json"), "{}");
    EXPECT_EQ(test::folderEntries(folder.path()), (std::vector<std::string>{"frame-001-0.000s.jpg", "frames.json"}));

    // A frame list that does not fit is the disk-full sentence about the destination.
    if (!test::runningAsRoot() || !test::enterPrivateMountNamespace())
        KESTROVA_ROOT_CASE_UNAVAILABLE("a small volume needs root and a private mount namespace");
    test::TempDir volume;
    ASSERT_EQ(test::runCommand({"mount", "-t", "tmpfs", "-o", "size=1m,mode=0755", "tmpfs", volume.path().string()})
                  .exitCode,
              0);
    // A lazy unmount when the scope ends, however the test leaves it.
    base::ScopeExit unmount([&] { test::runCommand({"umount", "-l", volume.path().string()}); });
    fs::create_directory(volume / "staging");
    test::writeFile(volume / "staging" / "000001.jpg", jpeg);
    // The volume is filled to zero bytes free after the still is written. The error then names the
    // given "/media/out", not the staging folder.
    test::fillVolumeLeaving(volume.path(), 0);
    EXPECT_EQ(writeFrameManifest(volume / "staging", manifest, FrameImageFormat::jpeg, true, "/media/out"),
              std::unexpected(JobFailure{"verify", std::nullopt,
                                         "The disk is full: there is no space left in /media/out. Nothing was saved.",
                                         false}));
}

// Frame export refuses a destination exactly as a conversion does, writability judged by the
// effective ids its writes will use rather than the real ones.
TEST(FrameExportFiles, DestinationRefusedAsAConversionsIs)
{
    test::TempDir dir(test::TempDir::Reach::otherUsers);
    test::writeFile(dir / "file.mp4", "x");
    // Unlimited room, so only the folder checks decide the outcome.
    const CapacityOverride plenty = [](const fs::path&) { return std::optional<std::int64_t>(1'000'000'000'000); };
    const auto outcome = [](const std::expected<void, JobFailure>& checked) {
        if (checked)
            return std::string("accepted");
        const JobFailure& failure = checked.error();
        // Reduces a check to step, an exit-code marker and text, so the frame check and the
        // conversion check can be compared as strings.
        return failure.step + (failure.exitCode ? " (code)" : "") + ": " + failure.stderrTail;
    };
    const auto checked = [&](const fs::path& folder) {
        std::string frames = outcome(checkFrameDestination(folder, std::nullopt, plenty));
        // Every destination is put to both checks, and the two outcomes must match.
        EXPECT_EQ(frames, outcome(checkDestination(folder, false))) << "as a conversion's destination";
        return frames;
    };
    const std::string missing = "preflight: Destination folder does not exist: ";
    EXPECT_EQ(checked(dir.path()), "accepted");
    EXPECT_EQ(checked(dir / "missing"), missing + (dir / "missing").string());
    // A regular file in place of the folder is reported as a missing folder.
    EXPECT_EQ(checked(dir / "file.mp4"), missing + (dir / "file.mp4").string());

    if (!test::runningAsRoot())
        GTEST_SKIP() << "needs root to act with another effective user";
    fs::create_directory(dir / "roots");
    ASSERT_EQ(::chmod((dir / "roots").c_str(), 0755), 0); // root's: not writable for nobody
    // The real id stays root's, which access() would have asked about.
    ASSERT_EQ(::seteuid(test::kNobodyUid), 0);
    // The root-owned 0755 folder is checked with nobody as the effective user, and the effective
    // id goes back to root before anything else runs.
    const auto asNobody = checked(dir / "roots");
    ASSERT_EQ(::seteuid(0), 0);
    EXPECT_EQ(asNobody, "preflight: Destination folder is not writable: " + (dir / "roots").string());
}

TEST(FrameExportFiles, FreeSpaceAndWarnings)
{
    struct Case {
        std::int64_t frames;
        std::optional<std::int64_t> available;
        bool passes;
    };
    // 73,728,000 is 120 × 614,400 and 52,428,800 is 50 × 1,048,576. Each threshold passes and one
    // byte less fails. 200 frames fail at 100,000,000, and an unknown capacity passes.
    const Case cases[] = {
        {24, 52'428'800, true},          {24, 52'428'799, false},     {120, 73'728'000, true},
        {120, 73'727'999, false},        {200, 100'000'000, false},   {200, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frames << " frames");
        auto checked = checkFrameFreeSpace("/videos", c.frames, [&](const fs::path&) { return c.available; });
        if (c.passes)
            EXPECT_TRUE(checked);
        else
            EXPECT_EQ(checked, std::unexpected(JobFailure{"preflight", std::nullopt,
                                                          "The destination drive is too full to save "
                                                              + std::to_string(c.frames) + " frames: /videos",
                                                          false}));
    }

    std::vector<FrameWarning> heard;
    // Each warning reaches the callback once, in first-seen order; repeats are dropped both there
    // and from warnings().
    FrameWarningList list([&](FrameWarning warning) { heard.push_back(warning); });
    for (FrameWarning warning : {FrameWarning::hdrNotToneMapped, FrameWarning::budgetPruned,
                                 FrameWarning::hdrNotToneMapped, FrameWarning::budgetPruned})
        list.record(warning);
    EXPECT_EQ(heard, (std::vector{FrameWarning::hdrNotToneMapped, FrameWarning::budgetPruned}));
    EXPECT_EQ(list.warnings(), heard);
}

// Run again as uid 65534, where access rules hold.
TEST(FrameExportAccess, UnwritableDestinationsAndUnreadableSourcesAreRefused)
{
    // Set only in the child that 938 starts, which runs as nobody.
    if (auto base = test::childVariable("KESTROVA_FRAMES_NOBODY_BASE")) {
        const fs::path locked = fs::path(*base) / "locked";
        FrameExtractionHooks hooks;
        hooks.workRootOverride = fs::path(*base) / "work";
        // locked belongs to root with mode 0755, so nobody cannot write to it.
        FrameExtractionJob refused(fs::path(*base) / "clip.mp4", FrameExtractionOptions{}, locked, helperTools(),
                                   hooks);
        EXPECT_EQ(refused.run(), std::unexpected(JobFailure{"preflight", std::nullopt,
                                                            "Destination folder is not writable: " + locked.string(),
                                                            false}));
        // A source only root may read: ffprobe's refusal, and nothing left in the work root.
        FrameExtractionJob unreadable(fs::path(*base) / "secret.mp4", FrameExtractionOptions{}, fs::path(*base) / "work",
                                      helperTools(), hooks);
        auto result = unreadable.run();
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().step, "probe");
        EXPECT_NE(result.error().stderrTail.find("Permission denied"), std::string::npos) << result.error().stderrTail;
        // The user's file, never the link in the work folder through which the tools read it.
        EXPECT_NE(result.error().stderrTail.find((fs::path(*base) / "secret.mp4").string()), std::string::npos)
            << result.error().stderrTail;
        // The message must not mention the work folder's link names.
        EXPECT_EQ(result.error().stderrTail.find("kestrova-work-"), std::string::npos) << result.error().stderrTail;
        EXPECT_EQ(test::folderEntries(fs::path(*base) / "work"), std::vector<std::string>{});
        return;
    }
    if (!test::runningAsRoot())
        GTEST_SKIP() << "needs root to run a child as another user";
    test::TempDir dir(test::TempDir::Reach::otherUsers);
    // The base must be traversable by nobody, and work is given to nobody so the child can stage
    // in it.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    fs::create_directory(dir / "locked");
    fs::create_directory(dir / "work");
    ASSERT_EQ(::chown((dir / "work").c_str(), test::kNobodyUid, test::kNobodyGid), 0);
    ASSERT_EQ(::chmod((dir / "locked").c_str(), 0755), 0); // root's: not writable for nobody
    test::makeClip(dir / "secret.mp4", 0.5, false, 10, "64x48");
    ASSERT_EQ(::chmod((dir / "secret.mp4").c_str(), 0600), 0);
    // Reruns just this suite as nobody, with the base path in the environment; exactly one test
    // must pass there.
    auto child = test::runTestAsNobody("FrameExportAccess.*", {{"KESTROVA_FRAMES_NOBODY_BASE", dir.path().string()}});
    EXPECT_EQ(child.exitCode, 0) << child.output;
    EXPECT_NE(child.output.find("[  PASSED  ] 1 test"), std::string::npos) << child.output;
    // The refused run wrote nothing into locked.
    EXPECT_EQ(test::folderEntries(dir / "locked"), std::vector<std::string>{});
}

} // namespace
} // namespace kestrova::engine
