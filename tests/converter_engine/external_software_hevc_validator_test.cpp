/*
 * Tests ExternalSoftwareHEVCValidator, which checks that a chosen folder holds a usable ffmpeg and
 * ffprobe pair and records their resolved paths, SHA-256 digests and shared version. The validator
 * first inspects the two files on disk, then runs five commands through a runner it is given, in
 * this order: ffmpeg -version, ffprobe -version, then ffmpeg -encoders, -filters and -muxers.
 * FakeTools supplies a scripted runner and logs each command so tests can check that order, and
 * that nothing runs when inspection fails. Later tests cover the parsers, the ELF header check,
 * identity rechecks, user-facing descriptions, and real child processes under the watchdog, output
 * cap and cancel token.
 */
#include "converter_engine/external_software_hevc_validator.h"

#include "kestrova_base/text/number_text.h"

#include "tests/support/child_process_test.h"
#include "tests/support/temp_dir.h"

#include <fstream>
#include <map>
#include <thread>

namespace kestrova::engine {

using base::ProcessResult;
namespace {

namespace fs = std::filesystem;
using Error = ExternalSoftwareHEVCValidationError;
using Failure = ExternalSoftwareHEVCValidationFailure;
using Clock = std::chrono::steady_clock;

// Runs the system sha256sum, whose output starts with the 64-character hex digest followed by the
// file name, so the first 64 characters are the digest alone.
std::string sha256sum(const fs::path& path)
{
    auto out = test::runCommand({"sha256sum", path.string()});
    return out.output.substr(0, 64);
}

// Small real x86_64 programs under the two names (distinct files).
fs::path makeElfPair(const test::TempDir& dir, const std::string& name = "toolchain")
{
    auto folder = dir / name;
    fs::create_directories(folder);
    // /bin/true and /bin/false hold different bytes, so the two programs get different digests and
    // the duplicate check does not trip on this pair.
    fs::copy_file("/bin/true", folder / "ffmpeg");
    fs::copy_file("/bin/false", folder / "ffprobe");
    return folder;
}

ProcessResult ok(std::string out)
{
    // Exit code 0, the given stdout, empty stderr and all four flags off; in the cases below the
    // first flag marks a watchdog time-out and the third an output overflow.
    return ProcessResult{0, std::move(out), "", false, false, false, false};
}

// Each list has one line with exactly the word the validator looks for: libx265, scale and mp4.
const std::string kEncoders = " V..... libx264 H.264\n V..... libx265 H.265 / HEVC\n";
const std::string kFilters = " ... scale V->V Scale the input video size\n";
const std::string kMuxers = " E mp4 MP4 (MPEG-4)\n";

// Answers by the command's last argument and the program's name.
struct FakeTools {
    // Keyed by the program's file name, a space and the command's last argument; map::at throws
    // std::out_of_range for any command not listed here, so an unexpected command fails the test.
    std::map<std::string, std::expected<ProcessResult, SysError>> answers{
        {"ffmpeg -version", ok("ffmpeg version 7.1.1 Copyright (c) the FFmpeg developers\nbuilt with gcc\n")},
        {"ffprobe -version", ok("ffprobe version 7.1.1 Copyright (c)\n")},
        {"ffmpeg -encoders", ok(kEncoders)},
        {"ffmpeg -filters", ok(kFilters)},
        {"ffmpeg -muxers", ok(kMuxers)},
    };
    // Appended in run order, which lets tests assert both the command sequence and that no command
    // ran at all.
    std::vector<std::string> calls;

    ExternalSoftwareHEVCValidator validator()
    {
        // The lambda captures this, so the FakeTools must outlive every validator it returns; each
        // test calls validate while its fake is still in scope.
        return ExternalSoftwareHEVCValidator([this](const fs::path& program, const std::vector<std::string>& args) {
            // Every validation command has exactly two arguments: -hide_banner first and the query
            // second.
            EXPECT_EQ(args.size(), 2u);
            EXPECT_EQ(args.front(), "-hide_banner");
            std::string key = program.filename().string() + " " + args.back();
            calls.push_back(key);
            // Returns a copy of the stored answer, so a test can replace one entry through
            // answers.at before validating.
            return answers.at(key);
        });
    }
};

TEST(ExternalToolchainValidator, AcceptsDebiansFfmpegThroughLinks)
{
    // The build tree's helpers folder links to /usr/bin's programs.
    ExternalSoftwareHEVCValidator validator;
    // Uses the default runner on the real programs; the trailing "." and empty part check that the
    // recorded folder is normalised back to helpersDir's own string.
    auto record = validator.validate(test::helpersDir() / "." / "");
    ASSERT_TRUE(record) << (std::holds_alternative<Error>(record.error())
                                ? std::get<Error>(record.error()).description()
                                : std::get<SysError>(record.error()).message());
    EXPECT_EQ(record->selectedDirectoryPath, test::helpersDir().string());
    EXPECT_EQ(record->ffmpeg.resolvedPath, fs::canonical("/usr/bin/ffmpeg").string());
    EXPECT_EQ(record->ffprobe.resolvedPath, fs::canonical("/usr/bin/ffprobe").string());
    EXPECT_EQ(record->ffmpeg.sha256, sha256sum("/usr/bin/ffmpeg"));
    EXPECT_EQ(record->ffmpeg.version, record->ffprobe.version);
    // Expects the installed ffmpeg's version to start with 5.1.
    EXPECT_TRUE(record->ffmpeg.version.starts_with("5.1")) << record->ffmpeg.version;
    EXPECT_TRUE(validator.recheckIdentity(*record));
    // The validation must not leave any child process behind.
    EXPECT_EQ(test::childProcesses(), std::vector<int>{});
}

TEST(ExternalToolchainValidator, InspectionRefusesWhatIsNotAProgramPair)
{
    test::TempDir dir;
    struct Case {
        const char* name;
        std::function<fs::path()> make;
        Error error;
    };
    const Case cases[] = {
        {"folder missing", [&] { return dir / "nothing"; }, Error::missingExecutable("ffmpeg")},
        {"no ffprobe", [&] { auto f = makeElfPair(dir, "a"); fs::remove(f / "ffprobe"); return f; },
         Error::missingExecutable("ffprobe")},
        {"dangling link", [&] { auto f = makeElfPair(dir, "b"); fs::remove(f / "ffmpeg");
             // A symlink to a missing target is reported the same way as an absent file.
             fs::create_symlink(dir / "gone", f / "ffmpeg"); return f; }, Error::missingExecutable("ffmpeg")},
        {"a folder", [&] { auto f = makeElfPair(dir, "c"); fs::remove(f / "ffprobe");
             // A directory named ffprobe exists but fails the regular-file check.
             fs::create_directory(f / "ffprobe"); return f; }, Error::notRegularFile("ffprobe")},
        {"no execute permission", [&] { auto f = makeElfPair(dir, "d");
             // Owner read permission only, so the file is found and regular but cannot be run.
             fs::permissions(f / "ffmpeg", fs::perms::owner_read); return f; }, Error::notExecutable("ffmpeg")},
        {"a script", [&] { auto f = makeElfPair(dir, "e"); fs::remove(f / "ffprobe");
             test::writeFile(f / "ffprobe", "#!/bin/sh\necho ffprobe version 1\n");
             // An executable shell script passes the permission check but is rejected because it
             // is not a native ELF program.
             fs::permissions(f / "ffprobe", fs::perms::owner_all); return f; }, Error::unsupportedExecutable("ffprobe")},
        {"shorter than a header", [&] { auto f = makeElfPair(dir, "f"); fs::remove(f / "ffmpeg");
             // The literal is split so the hex escape ends after 7F and E is not read as another
             // hex digit; the file holds only four bytes, too short for a full header.
             test::writeFile(f / "ffmpeg", "\x7F" "ELF");
             fs::permissions(f / "ffmpeg", fs::perms::owner_all); return f; }, Error::unsupportedExecutable("ffmpeg")},
        {"two links to one file", [&] { auto f = makeElfPair(dir, "g"); fs::remove(f / "ffmpeg");
             fs::remove(f / "ffprobe"); fs::create_symlink("/bin/true", f / "ffmpeg");
             // Both names resolve to the same file, which is rejected even though each file passes
             // on its own.
             fs::create_symlink("/bin/true", f / "ffprobe"); return f; }, Error::duplicateExecutables()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTools fake;
        auto result = fake.validator().validate(c.make());
        ASSERT_FALSE(result);
        // Failure holds either an Error or a SysError, so the expected Error is wrapped before
        // comparing.
        EXPECT_EQ(result.error(), Failure(c.error)) << std::get<Error>(result.error()).description();
        // Inspection failures must stop validation before the runner is ever called.
        EXPECT_TRUE(fake.calls.empty()) << "no program runs before inspection passes";
    }
}

TEST(ExternalToolchainValidator, RecordsResolvedFilesAndTheStandardisedFolder)
{
    test::TempDir dir;
    auto elsewhere = makeElfPair(dir, "real");
    auto chosen = dir / "chosen";
    fs::create_directory(chosen);
    fs::create_symlink(elsewhere / "ffmpeg", chosen / "ffmpeg");
    // The symlink records its target's path, but the hard link is a name of its own, so
    // chosen/ffprobe is recorded.
    fs::create_hard_link(elsewhere / "ffprobe", chosen / "ffprobe"); // a hard link keeps its own path
    FakeTools fake;
    // The "real/../chosen/" spelling must be recorded as plain chosen.
    auto record = fake.validator().validate(dir / "real" / ".." / "chosen" / "");
    ASSERT_TRUE(record);
    EXPECT_EQ(*record, (ExternalSoftwareHEVCToolchain{chosen.string(),
                                                      {(elsewhere / "ffmpeg").string(), sha256sum("/bin/true"), "7.1.1"},
                                                      {(chosen / "ffprobe").string(), sha256sum("/bin/false"), "7.1.1"}}));
    // The exact order in which the validator runs its five commands.
    EXPECT_EQ(fake.calls, (std::vector<std::string>{"ffmpeg -version", "ffprobe -version", "ffmpeg -encoders",
                                                    "ffmpeg -filters", "ffmpeg -muxers"}));
}

TEST(ExternalToolchainValidator, CommandOutcomesBecomeTheirErrors)
{
    test::TempDir dir;
    const auto folder = makeElfPair(dir);
    // A non-zero exit with empty stdout and the given stderr as its diagnostic tail.
    auto failing = [](int code, std::string tail) { return ProcessResult{code, "", std::move(tail), false, false, false, false}; };
    struct Case {
        const char* name;
        std::string command;
        std::expected<ProcessResult, SysError> answer;
        Failure failure;
    };
    // Each case swaps one command's answer and leaves the other four answering well, so validation
    // fails only at that command.
    const Case cases[] = {
        {"versions differ", "ffprobe -version", ok("ffprobe version 7.0 x\n"), Error::incompatibleVersions("7.1.1", "7.0")},
        {"trailing space only", "ffmpeg -version", ok("ffmpeg version \n"),
         Error::commandFailed("ffmpeg -version", 0, "missing version number")},
        {"no space after version", "ffmpeg -version", ok("ffmpeg version\n"),
         Error::commandFailed("ffmpeg -version", 0, "unrecognized version output")},
        {"empty output", "ffprobe -version", ok(""), Error::commandFailed("ffprobe -version", 0, "unrecognized version output")},
        {"invalid UTF-8 reads as empty", "ffmpeg -version", ok("ffmpeg version 7.1.1 \xFF\n"),
         Error::commandFailed("ffmpeg -version", 0, "unrecognized version output")},
        {"exit 1, silent", "ffmpeg -version", failing(1, ""), Error::commandFailed("ffmpeg", 1, "no diagnostic output")},
        {"exit 2 with a reason", "ffmpeg -filters", failing(2, "\n  bad build \n"), Error::commandFailed("ffmpeg -filters", 2, "bad build")},
        {"encoder only inside a word", "ffmpeg -encoders", ok(" V libx265rc\nlibx265-ish\n"),
         Error::missingCapability("the exact libx265 encoder")},
        {"no scale", "ffmpeg -filters", ok(" ... scale2ref\n"), Error::missingCapability("the scale filter")},
        {"no mp4", "ffmpeg -muxers", ok(" E mov\n E MP4\n"), Error::missingCapability("the MP4 muxer")},
        {"overflow with exit 0", "ffmpeg -encoders", ProcessResult{0, kEncoders, "", false, false, true, false},
         Error::commandFailed("ffmpeg -encoders", 0, "output exceeded the validation limit")},
        {"watchdog fired", "ffmpeg -filters", ProcessResult{15, "", "", true, false, false, false},
         Error::commandTimedOut("ffmpeg -filters", ExternalSoftwareHEVCValidator::kCommandTimeLimitSeconds)},
        {"launch error passes on", "ffprobe -version", std::unexpected(SysError{"posix_spawn /x", ENOEXEC}),
         SysError{"posix_spawn /x", ENOEXEC}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeTools fake;
        fake.answers.at(c.command) = c.answer;
        auto result = fake.validator().validate(folder);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.failure);
    }
}

TEST(ExternalToolchainValidator, VersionsAndListsAreReadByLinesAndWords)
{
    // Empty lines, including ones holding only a carriage return or a form feed, are skipped
    // before the version line is read.
    EXPECT_EQ(ExternalSoftwareHEVCValidator::parseVersion("\n\r\n\x0C\nffmpeg version 7.1.1 more\n", "ffmpeg"), "7.1.1");
    // Spaces after "version" are skipped, and the version runs up to the next whitespace, here a
    // tab.
    EXPECT_EQ(ExternalSoftwareHEVCValidator::parseVersion("ffmpeg version  n7.0-12\tx\r\n", "ffmpeg"), "n7.0-12");
    // Only a space may follow "version"; a tab there is refused.
    EXPECT_FALSE(ExternalSoftwareHEVCValidator::parseVersion("ffmpeg version\t7.0\n", "ffmpeg"));
    EXPECT_FALSE(ExternalSoftwareHEVCValidator::parseVersion("  \nffmpeg version 7.0\n", "ffmpeg"))
        << "a line of spaces is not empty";
    EXPECT_FALSE(ExternalSoftwareHEVCValidator::parseVersion("ffprobe version 7", "ffmpeg"));
    // Words are also split at Unicode whitespace such as U+2028 and the no-break space, not only
    // at ASCII spaces.
    EXPECT_TRUE(ExternalSoftwareHEVCValidator::listContains("mp4", "a\xE2\x80\xA8 E\xC2\xA0mp4 x"));
    EXPECT_TRUE(ExternalSoftwareHEVCValidator::listContains("mp4", "x\x0B" "mp4"));
    // A word that only starts with mp4 does not match.
    EXPECT_FALSE(ExternalSoftwareHEVCValidator::listContains("mp4", "mp4v ipod"));
    EXPECT_FALSE(ExternalSoftwareHEVCValidator::listContains("mp4", ""));
}

TEST(ExternalToolchainValidator, NativeExecutableCheckReadsTheElfHeader)
{
    test::TempDir dir;
    // Copies /bin/true and overwrites the one byte at offset with value, changing a single ELF
    // header field.
    auto patched = [&](const char* name, std::size_t offset, char value) {
        auto path = dir / name;
        fs::copy_file("/bin/true", path);
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(static_cast<std::streamoff>(offset));
        file.put(value);
        return path;
    };
    // Longer than an ELF header, so the script is refused for its content, not its size.
    test::writeFile(dir / "script", "#!/bin/sh\n" + std::string(100, '#'));
    struct Case {
        fs::path path;
        bool native;
    };
    const Case cases[] = {
        {"/bin/true", true},
        {test::helpersDir() / "ffmpeg", true},
        {dir / "script", false},
        {patched("arm64", 18, static_cast<char>(183)), false},
        {patched("32-bit", 4, 1), false},
        {patched("big-endian", 5, 2), false},
        {patched("relocatable", 16, 1), false},
        {patched("other abi", 7, 9), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(ExternalSoftwareHEVCValidator::isNativeExecutable(c.path), c.native);
    }
    // A file that cannot be opened gives an error carrying errno, not false.
    auto missing = ExternalSoftwareHEVCValidator::isNativeExecutable(dir / "missing");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code, ENOENT);
}

TEST(ExternalToolchainValidator, IdentityCheckNoticesReplacedPrograms)
{
    test::TempDir dir;
    const auto folder = makeElfPair(dir);
    FakeTools fake;
    auto validator = fake.validator();
    auto record = validator.validate(folder);
    ASSERT_TRUE(record);
    ASSERT_TRUE(validator.recheckIdentity(*record));

    fs::remove(folder / "ffprobe");
    fs::copy_file("/bin/true", folder / "ffprobe"); // same path, other bytes
    // Same path but different bytes, so the digest no longer matches the record.
    EXPECT_EQ(validator.recheckIdentity(*record).error(), Failure(Error::identityChanged()));
    EXPECT_EQ(Error::identityChanged().description(), "The selected FFmpeg or FFprobe changed. Revalidate it before use.");

    fs::remove(folder / "ffprobe");
    fs::create_symlink("/bin/false", folder / "ffprobe"); // same bytes behind a new link
    // The bytes match /bin/false's digest, but the resolved path moves from folder/ffprobe to
    // /bin/false, which is also reported as a change.
    EXPECT_EQ(validator.recheckIdentity(*record).error(), Failure(Error::identityChanged()));

    fs::remove(folder / "ffprobe");
    // A file that is gone gives the inspection error, not identityChanged.
    EXPECT_EQ(validator.recheckIdentity(*record).error(), Failure(Error::missingExecutable("ffprobe")));
}

TEST(ExternalToolchainValidator, DescriptionsAreTheUsersSentences)
{
    struct Case {
        Error error;
        const char* text;
    };
    const Case cases[] = {
        {Error::missingExecutable("ffprobe"), "The selected folder does not contain ffprobe."},
        {Error::notRegularFile("ffmpeg"), "ffmpeg does not resolve to a regular file."},
        {Error::notExecutable("ffmpeg"), "ffmpeg is not executable."},
        {Error::unsupportedExecutable("ffprobe"), "ffprobe is not a native x86_64 Linux executable."},
        {Error::commandFailed("ffmpeg -encoders", -1, "why"), "ffmpeg -encoders validation failed (exit -1): why"},
        {Error::commandTimedOut("ffmpeg -filters", 15), "ffmpeg -filters did not finish validation within 15 seconds."},
        {Error::commandTimedOut("ffmpeg -filters", 1), "ffmpeg -filters did not finish validation within 1 second."},
        {Error::commandTimedOut("ffmpeg -version", 2.5), "ffmpeg -version did not finish validation within 2.5 seconds."},
        {Error::incompatibleVersions("7.1", "7.0"), "ffmpeg 7.1 and ffprobe 7.0 are not from the same version."},
        {Error::missingCapability("the MP4 muxer"), "The selected FFmpeg is missing required capability: the MP4 muxer."},
        {Error::duplicateExecutables(), "ffmpeg and ffprobe resolve to the same file."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.error.description(), c.text);
}

class ExternalToolchainCommands : public test::ChildProcessTest {};

// The watchdog is short only for a program that hangs, so a loaded or sanitized machine
// cannot turn a slow answer (or a 5 MB flood) into a time-out; the hang must still end
// long before it would on its own.
TEST_F(ExternalToolchainCommands, ScriptedProgramsHitTheWatchdogAndTheOutputCap)
{
    test::TempDir dir;
    const auto folder = makeElfPair(dir);
    // Every script that finishes does so long before kPatient, so only the hang case can time out.
    constexpr double kPatient = 120; // never reached by a script that finishes
    constexpr double kShort = 0.3;
    constexpr double kHangSeconds = 60;
    struct Case {
        const char* name;
        std::map<std::string, std::string> scripts; // "program -argument" -> shell script
        double limitSeconds;
        Error error;
    };
    const std::map<std::string, std::string> good{
        {"ffmpeg -version", "echo 'ffmpeg version 6.0 x'"},
        {"ffprobe -version", "echo 'ffprobe version 6.0 x'"},
        {"ffmpeg -encoders", "echo ' V libx265'"},
        {"ffmpeg -filters", "echo ' scale'"},
        {"ffmpeg -muxers", "echo ' mp4'"},
    };
    auto with = [&](std::string key, std::string script) {
        auto scripts = good;
        scripts[key] = std::move(script);
        return scripts;
    };
    // The shell ignores SIGTERM and waits on a background sleep, so the run ends before
    // kHangSeconds only if the watchdog stops it.
    const std::string hang = "trap '' TERM; sleep " + base::formatShortest(kHangSeconds) + " & wait";
    const Case cases[] = {
        {"version mismatch", with("ffprobe -version", "echo 'ffprobe version 6.1 x'"), kPatient,
         Error::incompatibleVersions("6.0", "6.1")},
        {"hang", with("ffmpeg -filters", hang), kShort, Error::commandTimedOut("ffmpeg -filters", kShort)},
        {"oversized", with("ffmpeg -encoders", "head -c 5000000 /dev/zero | tr '\\0' x; exit 0"), kPatient,
         Error::commandFailed("ffmpeg -encoders", 0, "output exceeded the validation limit")},
        {"error tail", with("ffmpeg -muxers", "echo first >&2; echo 'last words' >&2; exit 4"), kPatient,
         Error::commandFailed("ffmpeg -muxers", 4, "first\nlast words")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto patient = ExternalSoftwareHEVCValidator::watchedRunCommand(kPatient);
        // Only the hanging script gets the short limit; the others run under kPatient, so a slow
        // machine cannot turn them into time-outs.
        auto watched = ExternalSoftwareHEVCValidator::watchedRunCommand(c.limitSeconds);
        ExternalSoftwareHEVCValidator validator(
            [&](const fs::path& program, const std::vector<std::string>& args) {
                const std::string& script = c.scripts.at(program.filename().string() + " " + args.back());
                // Runs the case's script through /bin/sh in place of the named program.
                return (script == hang ? watched : patient)("/bin/sh", {"-c", script});
            },
            c.limitSeconds);
        auto start = Clock::now();
        auto result = validator.validate(folder);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), Failure(c.error)) << std::get<Error>(result.error()).description();
        // The hang must end well before the script would finish on its own.
        EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), kHangSeconds / 2);
    }
}

// The caller's token stops a validation command at once, whether it is cancelled before the
// launch or while the program runs.
TEST_F(ExternalToolchainCommands, TheCallersTokenStopsACommand)
{
    constexpr double kHangSeconds = 60;
    base::CancelToken cancel;
    // The watchdog limit is twice the hang, so only the cancel can end the run quickly.
    auto run = ExternalSoftwareHEVCValidator::watchedRunCommand(2 * kHangSeconds, cancel);
    auto start = Clock::now();
    std::jthread canceller([&] { cancel.cancel(0.2); });
    // The same SIGTERM-ignoring hang as above.
    auto result = run("/bin/sh", {"-c", "trap '' TERM; sleep " + base::formatShortest(kHangSeconds) + " & wait"});
    canceller.join();
    // A cancelled run still returns a result, with wasCancelled set, rather than an error.
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->wasCancelled);
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), kHangSeconds / 2);
}

TEST_F(ExternalToolchainCommands, DefaultRunnerCapturesWithoutATimeOut)
{
    auto result = ExternalSoftwareHEVCValidator::defaultRunCommand("/bin/sh", {"-c", "echo out; echo err >&2; exit 2"});
    ASSERT_TRUE(result);
    // Stdout keeps its trailing newline, while the stderr tail is trimmed to "err".
    EXPECT_EQ(*result, (ProcessResult{2, "out\n", "err", false, false, false, false}));
    auto missing = ExternalSoftwareHEVCValidator::defaultRunCommand("/nonexistent/ffmpeg", {});
    ASSERT_FALSE(missing);
    // A program that does not exist gives an error carrying ENOENT rather than a result.
    EXPECT_EQ(missing.error().code, ENOENT);
}

} // namespace
} // namespace kestrova::engine
