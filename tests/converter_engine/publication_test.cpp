/*
 * Tests how a verified partial output gets published into a destination folder under a name
 * nothing else holds. The two routes are a direct clone or link, and a staged copy that is taken
 * whenever the clone hook reports EXDEV. Fixture builds a temporary tree of destination, work
 * root, staging folder and source, and leftovers() then shows whether any work or staging folder
 * survived. The race and failure cases use the hooks in PublishOptions (clone, renameExclusive,
 * beforeCancelCheck, onStagingFolder, afterStagedFlush) to change the filesystem at exact moments.
 * The rest covers output naming, the 255-byte file name limit, copyFileData,
 * makePublicationNamespace and copyIntoStaging.
 */
#include "converter_engine/publication.h"

#include "converter_engine/engine_texts.h"
#include "converter_engine/output_naming.h"
#include "kestrova_base/files/file_copy.h"
#include "kestrova_base/files/folder_owner.h"
#include "kestrova_base/files/free_name.h"
#include "kestrova_base/files/posix_acl.h"
#include "kestrova_base/files/sys_file.h"
#include "kestrova_base/scope_exit.h"
#include "tests/support/privileged_fixtures.h"
#include "tests/support/temp_dir.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

namespace kestrova::engine {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::runCommand;
using test::TempDir;
using test::writeFile;

// Uses lstat, so a symlink reports on itself and not on its target; the result is not checked, so
// a failed call returns the zeroed struct.
struct stat statOf(const fs::path& path)
{
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st;
}

// Clone hook that always reports EXDEV, which sends publication down the staged-copy route (the
// "staged copy" variant of the durability test is built this way).
int exdevClone(int, int, const std::string&)
{
    return EXDEV;
}

// Writes mib blocks of 1 MiB each; for example, mib 20 gives 20,971,520 bytes, which is enough for
// several copy chunks of at most 8 MiB.
void writeBig(const fs::path& path, std::size_t mib)
{
    std::ofstream out(path, std::ios::binary);
    std::string block(1024 * 1024, 'k');
    for (std::size_t i = 0; i < mib; ++i) {
        // Sets the first byte of each block to its index so that no two blocks are identical.
        block[0] = static_cast<char>(i);
        out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
}

// A destination, a staging folder with a verified partial, and the work root next to them.
struct Fixture {
    TempDir dir;
    fs::path destination = dir / "out";
    fs::path workRoot = dir / "work";
    // The partial lies in its own staging folder, away from the destination, so that publishing it
    // has to move it between folders.
    fs::path partial = dir / "staging" / ".converting-0000ABCD-clip.mp4";
    fs::path source = dir / "in" / "clip.mov";

    Fixture()
    {
        fs::create_directories(destination);
        fs::create_directories(workRoot);
        fs::create_directories(partial.parent_path());
        fs::create_directories(source.parent_path());
        writeFile(partial, "encoded media");
        writeFile(source, "source");
    }

    // options is taken by value, so only this copy gets the fixture's workRoot; the request has an
    // empty suffix and the mp4 extension, which makes the first free name "clip.mp4".
    PublicationRequest request(PublishOptions options = {}) const
    {
        options.workRoot = workRoot;
        return PublicationRequest{partial, source, "", "mp4", destination, {}, nullptr, std::move(options)};
    }

    // Work folders and staging folders left anywhere.
    std::vector<std::string> leftovers() const
    {
        // Lists only the top level of the work root and the destination; a test that expects an
        // empty result proves that publication removed every folder it made there.
        std::vector<std::string> found;
        for (const fs::path& folder : {workRoot, destination})
            for (const auto& entry : fs::directory_iterator(folder)) {
                std::string name = entry.path().filename().string();
                if (name.starts_with("kestrova-work-") || name.starts_with(".kestrova-staging-") || name == "policy"
                    || name == "ready")
                    found.push_back(name);
            }
        return found;
    }
};

// The name a job plans with: the first of the output's names that nothing has.
fs::path candidateOutputURL(const fs::path& source, std::string_view suffix, std::string_view extension,
                            const std::optional<fs::path>& outputFolder)
{
    // With no output folder given, names are looked for next to the source.
    const fs::path folder = outputFolder.value_or(source.parent_path());
    // Tries the candidates from outputFileName in order and keeps the first one for which
    // nameTakenAt reports nothing at that path; as the test below shows, a dangling symlink counts
    // as taken.
    auto name = base::firstUntakenName(outputFileName(source, suffix, extension), [&](const std::string& n) {
        return base::nameTakenAt(AT_FDCWD, (folder / n).string());
    });
    // An empty path means every candidate was taken.
    return name ? folder / *name : fs::path();
}

// Worked case: with clip.mp4 and clip-2.mp4 present the result is clip-3.mp4, and a dangling link
// at clip-3.mp4 moves it on to clip-4.mp4. In a folder that holds nothing, the "-half" suffix and
// webm give clip-half.webm.
TEST(CandidateName, SkipsEveryExistingItemIncludingDanglingLinks)
{
    TempDir dir;
    writeFile(dir / "clip.mp4", "1");
    writeFile(dir / "clip-2.mp4", "2");
    EXPECT_EQ(candidateOutputURL(dir / "clip.mov", "", "mp4", std::nullopt), dir / "clip-3.mp4");
    fs::create_symlink(dir / "nowhere", dir / "clip-3.mp4");
    EXPECT_EQ(candidateOutputURL(dir / "clip.mov", "", "mp4", std::nullopt), dir / "clip-4.mp4");
    EXPECT_EQ(candidateOutputURL(dir / "clip.mov", "-half", "webm", dir / "other"), dir / "other" / "clip-half.webm");
}

TEST(Publication, LinksTheVerifiedFileIntoPlace)
{
    Fixture f;
    // The first publication takes the plain name, consumes the partial and leaves no work folder
    // behind.
    auto published = publishUnderFreeName(f.request());
    ASSERT_TRUE(published) << published.error().stderrTail;
    EXPECT_EQ(*published, f.destination / "clip.mp4");
    EXPECT_EQ(readFile(*published), "encoded media");
    EXPECT_FALSE(fs::exists(f.partial));
    EXPECT_TRUE(f.leftovers().empty());

    // A second run never replaces the first output.
    writeFile(f.partial, "second");
    auto second = publishUnderFreeName(f.request());
    ASSERT_TRUE(second);
    // clip.mp4 is now taken, so the next candidate, clip-2.mp4, is used.
    EXPECT_EQ(*second, f.destination / "clip-2.mp4");
    EXPECT_EQ(readFile(f.destination / "clip.mp4"), "encoded media");
}

TEST(Publication, LinkedDataIsOnDiskBeforeTheNameAppears)
{
    // Data still in the page cache never reached the volume's image; a crash right after the
    // link would leave an empty or garbled file under the final name. The new name itself is
    // on the volume too when publication returns, by either path: a crash right after the job
    // reported its output must not lose the entry.
    for (const bool staged : {false, true}) {
        SCOPED_TRACE(staged ? "staged copy" : "hard link");
        TempDir dir;
        // A small ext4 filesystem in an image file, so the test can read the raw image afterwards
        // and see what actually reached the volume.
        test::LoopMount volume(dir / "volume.img", dir / "volume", 40, {"mkfs.ext4", "-q"});
        KESTROVA_REQUIRE_MOUNT(volume);
        const fs::path destination = dir / "volume" / "out";
        const fs::path partial = dir / "volume" / "staging" / ".converting-0000ABCD-clip.mp4";
        fs::create_directories(destination);
        fs::create_directories(partial.parent_path());
        // The pid and the route go into the marker, so the image search finds only bytes this
        // iteration wrote.
        const std::string marker = "kestrova-durable-" + std::to_string(::getpid()) + (staged ? "-staged-" : "-linked-");
        std::string contents;
        // Builds at least 256 KiB of numbered lines that all start with the marker.
        while (contents.size() < 256 * 1024)
            contents += marker + std::to_string(contents.size()) + "\n";
        writeFile(partial, contents);

        // The output file name carries the marker too, so its directory entry can be found in the
        // image.
        const std::string stem = marker + "name";
        PublicationRequest request{partial, dir / (stem + ".mov"), "", "mp4", destination, {}, nullptr, {}};
        // The work root sits on the loop volume, so staging happens on the destination's device.
        request.options.workRoot = dir / "volume";
        if (staged)
            request.options.clone = exdevClone;
        auto published = publishUnderFreeName(request);
        ASSERT_TRUE(published) << published.error().stderrTail;
        // If the marker shows up in the image file once publication has returned, the data and the
        // new name were written through to the backing file.
        const std::string image = readFile(dir / "volume.img");
        EXPECT_NE(image.find(marker + "0\n"), std::string::npos);
        EXPECT_NE(image.find(stem + ".mp4"), std::string::npos);
    }
}

TEST(Publication, DestinationBindMountedFromTheWorkRootsVolume)
{
    // Same device, another mount: links and renames between the two fail with EXDEV.
    TempDir dir;
    // Without root or a private mount namespace, the case is reported as unavailable and not run.
    if (!test::runningAsRoot() || !test::enterPrivateMountNamespace())
        KESTROVA_ROOT_CASE_UNAVAILABLE("bind mounts need root and a private mount namespace");
    fs::create_directories(dir / "videos");
    fs::create_directories(dir / "bound");
    fs::create_directories(dir / "work");
    if (runCommand({"mount", "--bind", (dir / "videos").string(), (dir / "bound").string()}).exitCode != 0)
        KESTROVA_ROOT_CASE_UNAVAILABLE("bind mount failed");
    // The lazy unmount runs on every way out of the test, including a failed assertion.
    base::ScopeExit unmount([&] { runCommand({"umount", "-l", (dir / "bound").string()}); });

    PublicationNamespaceOptions options;
    options.workRoot = dir / "work";
    // The staging folder is made for the bound path, so the partial lies under the bind mount,
    // like the destination.
    auto staging = makePublicationNamespace(dir / "bound", options);
    ASSERT_TRUE(staging);
    const fs::path partial = staging->path() / ".converting-0000ABCD-clip.mp4";
    writeFile(partial, "encoded media");

    PublicationRequest request{partial, dir / "clip.mov", "", "mp4", dir / "bound", {}, nullptr, {}};
    request.options.workRoot = dir / "work";
    auto published = publishUnderFreeName(request);
    ASSERT_TRUE(published) << published.error().stderrTail;
    // The output is read through the original folder; the bind mount shows the same files.
    EXPECT_EQ(readFile(dir / "videos" / "clip.mp4"), "encoded media");
}

TEST(Publication, StagedCopyTakesTheDestinationsGroupModeAndAcl)
{
    Fixture f;
    // Group nobody and mode 02755 (set-group-ID plus 0755) on the destination.
    ASSERT_EQ(::chown(f.destination.c_str(), 0, test::kNobodyGid), 0);
    ASSERT_EQ(::chmod(f.destination.c_str(), 02755), 0);
    ::chmod(f.partial.c_str(), 0600);
    // The process umask is saved here and restored before the ACL half of the test can skip.
    mode_t previous = ::umask(022);

    PublishOptions options;
    options.clone = exdevClone;
    auto published = publishUnderFreeName(f.request(options));
    ASSERT_TRUE(published) << published.error().stderrTail;
    EXPECT_EQ(readFile(*published), "encoded media");
    auto st = statOf(*published);
    EXPECT_EQ(st.st_gid, test::kNobodyGid) << "a set-group-ID folder passes on its group";
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_FALSE(fs::exists(f.partial));
    EXPECT_TRUE(f.leftovers().empty());

    // Inherited entries of the folder's default ACL reach the published file.
    auto acl = runCommand({"setfacl", "-d", "-m", "u:4242:rw", f.destination.string()});
    ::umask(previous);
    if (acl.exitCode != 0)
        GTEST_SKIP() << "setfacl unavailable: " << acl.output;
    writeFile(f.partial, "with acl");
    auto withAcl = publishUnderFreeName(f.request(options));
    ASSERT_TRUE(withAcl) << withAcl.error().stderrTail;
    auto fd = base::openAt(AT_FDCWD, withAcl->string(), O_RDONLY);
    ASSERT_TRUE(fd);
    auto access = base::readAcl(fd->get(), base::AclKind::access);
    ASSERT_TRUE(access && *access);
    // Looks for the inherited user entry with permission bits 6 (read and write).
    EXPECT_NE(std::find((*access)->begin(), (*access)->end(), base::AclEntry{base::AclTag::user, 6, 4242}),
              (*access)->end());
}

TEST(Publication, ANameTakenBeforeTheClaimGivesAFreshCandidate)
{
    Fixture f;
    int races = 0;
    PublishOptions options;
    // On the first call, the hook creates the chosen name just before the real clone, so the claim
    // finds the name taken and publication has to move on to the next candidate.
    options.clone = [&](int sourceFd, int folderFd, const std::string& name) {
        if (races++ == 0)
            writeFile(f.destination / name, "someone else");
        return cloneIntoDirectory(sourceFd, folderFd, name);
    };
    auto published = publishUnderFreeName(f.request(options));
    ASSERT_TRUE(published);
    EXPECT_EQ(*published, f.destination / "clip-2.mp4");
    // The file the hook put in place is left as it was.
    EXPECT_EQ(readFile(f.destination / "clip.mp4"), "someone else");

    int attempts = 0;
    // Every claim fails with EEXIST, so publication gives up after 64 tries and keeps the partial
    // for another attempt.
    options.clone = [&](int, int, const std::string&) {
        ++attempts;
        return EEXIST;
    };
    writeFile(f.partial, "again");
    auto exhausted = publishUnderFreeName(f.request(options));
    ASSERT_FALSE(exhausted);
    EXPECT_EQ(attempts, 64);
    EXPECT_EQ(exhausted.error(),
              (JobFailure{"publish", std::nullopt, "could not find a free output name (64 tries)", false}));
    EXPECT_TRUE(fs::exists(f.partial));
}

TEST(Publication, DanglingLinkUnderTheNameIsTakenAndLeftAlone)
{
    Fixture f;
    // The link points at a file that does not exist.
    fs::create_symlink(f.dir / "elsewhere.mp4", f.destination / "clip.mp4");
    auto published = publishUnderFreeName(f.request());
    ASSERT_TRUE(published);
    EXPECT_EQ(*published, f.destination / "clip-2.mp4");
    EXPECT_TRUE(fs::is_symlink(f.destination / "clip.mp4"));
    // The link is treated as a taken name and is not followed: nothing was created at its target.
    EXPECT_FALSE(fs::exists(f.dir / "elsewhere.mp4"));
}

TEST(Publication, SwappedDestinationFolderIsStale)
{
    for (bool asLink : {false, true}) {
        SCOPED_TRACE(asLink ? "swapped for a link" : "swapped for a folder");
        Fixture f;
        PublishOptions options;
        // Runs once the destination is already open: the folder moves away and another folder, or
        // a link to one, takes its path.
        options.beforeCancelCheck = [&] {
            fs::rename(f.destination, f.dir / "moved");
            fs::create_directory(f.dir / "other");
            if (asLink)
                fs::create_directory_symlink(f.dir / "other", f.destination);
            else
                fs::rename(f.dir / "other", f.destination);
        };
        options.workRoot = f.workRoot;
        auto attempt = publishOutput(f.partial, f.destination / "clip.mp4", base::CancelToken(), options);
        // Publication notices that the path no longer leads to the folder it opened and fails with
        // ESTALE. The partial stays, and the moved folder holds nothing, so no output or staging
        // folder was left in it.
        EXPECT_EQ(attempt, PublishAttempt::failed(ESTALE));
        EXPECT_TRUE(fs::exists(f.partial));
        EXPECT_TRUE(fs::is_empty(f.dir / "moved"));
    }
}

TEST(Publication, FolderSwappedDuringAStagedCopyKeepsNoStagingFolder)
{
    // With the work root on another volume the staging folder lies inside the destination,
    // so it moves away with the folder that is swapped out.
    Fixture f;
    // The work root goes on /dev/shm, which is only useful if it is on a different device from the
    // test folder; otherwise the case is skipped.
    const fs::path otherVolume = "/dev/shm";
    if (!fs::is_directory(otherVolume) || statOf(otherVolume).st_dev == statOf(f.dir.path()).st_dev)
        GTEST_SKIP() << "no second volume for the work root";
    std::optional<std::string> staging;
    PublishOptions options;
    options.clone = exdevClone;
    options.workRoot = otherVolume;
    // Remembers the staging folder's name only if it was made inside the destination.
    options.onStagingFolder = [&](const base::HeldFolder& folder) {
        if (fs::exists(f.destination / folder.name()))
            staging = folder.name();
    };
    // Runs after the staged copy has been flushed: the destination moves away and a new empty
    // folder takes its path.
    options.afterStagedFlush = [&] {
        fs::rename(f.destination, f.dir / "moved");
        fs::create_directory(f.destination);
    };
    EXPECT_EQ(publishOutput(f.partial, f.destination / "clip.mp4", base::CancelToken(), options), PublishAttempt::failed(ESTALE));
    ASSERT_TRUE(staging) << "made inside the destination";
    // The staging folder was removed from the moved folder too, and nothing appeared in the new
    // folder at the destination path.
    EXPECT_TRUE(fs::is_empty(f.dir / "moved"));
    EXPECT_TRUE(fs::is_empty(f.destination));
    EXPECT_TRUE(fs::exists(f.partial));
}

// The name must still be the copy once the rename is done: a file someone put there in its
// place is not reported as the output.
TEST(Publication, ANameTakenOverRightAfterTheRenameIsNotPublished)
{
    Fixture f;
    PublishOptions options;
    options.clone = exdevClone;
    options.workRoot = f.workRoot;
    // Does the real no-replace rename, then moves the result aside and writes another file under
    // the same name, so the name no longer holds the copy.
    options.renameExclusive = [&](int from, const std::string& fromName, int to, const std::string& toName) {
        auto renamed = base::renameNoReplaceAt(from, fromName, to, toName);
        fs::rename(f.destination / toName, f.destination / "moved away.mp4");
        writeFile(f.destination / toName, "someone else");
        return renamed;
    };
    // The check after the rename sees a different file and reports ESTALE. The other file stays,
    // the partial is kept, and no staging folder is left.
    EXPECT_EQ(publishOutput(f.partial, f.destination / "clip.mp4", base::CancelToken(), options),
              PublishAttempt::failed(ESTALE));
    EXPECT_EQ(readFile(f.destination / "clip.mp4"), "someone else");
    EXPECT_TRUE(fs::exists(f.partial));
    EXPECT_TRUE(f.leftovers().empty());
}

TEST(Publication, CancellingInsideALargeStagedCopyLeavesNothing)
{
    Fixture f;
    // 40 MiB, so the copy needs several chunks and still has work left when cancellation arrives.
    writeBig(f.partial, 40);
    std::optional<fs::path> staging;
    base::CancelToken cancel;
    PublishOptions options;
    options.clone = exdevClone;
    // Cancelled once the copy's folder exists: the copy stops at its first check.
    std::optional<base::FolderOwner> owner;
    options.onStagingFolder = [&](const base::HeldFolder& folder) {
        // The staging folder may be in the destination or in the work root; the hook records
        // whichever one holds it.
        for (const fs::path& place : {f.destination, f.workRoot})
            if (fs::exists(place / folder.name()))
                staging = place / folder.name();
        // A copy of the user's media: a sweep after a crash must know its run is gone.
        owner = base::folderOwner(folder.fd());
        // Cancels as soon as the staging folder exists, so the copy stops at its first check.
        cancel.cancel();
    };
    auto request = f.request(options);
    // The request holds a copy of the token; cancelling the hook's token reaches it, as the
    // expected "cancelled" failure shows.
    request.cancel = cancel;

    auto result = publishUnderFreeName(request);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), (JobFailure{"publish", std::nullopt, "cancelled", true}));
    ASSERT_TRUE(staging);
    // The folder's owner is still reported alive while the run is going on.
    EXPECT_EQ(owner, base::FolderOwner::alive);
    // The staging folder is gone, nothing was published, and the partial is kept for another
    // attempt.
    EXPECT_FALSE(fs::exists(*staging));
    EXPECT_TRUE(f.leftovers().empty());
    EXPECT_FALSE(fs::exists(f.destination / "clip.mp4"));
    EXPECT_TRUE(fs::exists(f.partial));
}

TEST(Publication, ASourceThatGrowsDuringTheCopyPublishesNothing)
{
    Fixture f;
    // 20 MiB partial, so the growth happens before most of the copy runs.
    writeBig(f.partial, 20);
    PublishOptions options;
    options.clone = exdevClone;
    options.workRoot = f.workRoot;
    // After the source was opened and measured, before its data is copied.
    options.onStagingFolder = [&](const base::HeldFolder&) {
        std::ofstream grow(f.partial, std::ios::binary | std::ios::app);
        grow << "late bytes";
    };
    EXPECT_EQ(publishOutput(f.partial, f.destination / "clip.mp4", base::CancelToken(), options),
              PublishAttempt::failed(EIO));
    EXPECT_FALSE(fs::exists(f.destination / "clip.mp4"));
    EXPECT_TRUE(fs::exists(f.partial));
    EXPECT_TRUE(f.leftovers().empty());
}

TEST(Publication, FailureTexts)
{
    const std::string sharing = "This destination cannot atomically publish output with its sharing policy. Choose a "
                                "Linux-formatted (ext4, XFS or Btrfs) local drive with ownership enabled.";
    struct Case {
        int cloneResult;
        JobFailure expected;
    };
    // Each case is a clone result and the failure it should produce. The last JobFailure field is
    // true only for cancellation.
    const Case cases[] = {
        {EINVAL, {"publish", EINVAL, sharing, false}},
        // "D" stands for the destination's path.
        {EACCES, {"publish", EACCES, "Could not save in D (Permission denied). Nothing was saved.", false}},
        {ENOSPC, {"publish", ENOSPC, "The disk is full: there is no space left in D. Nothing was saved.", false}},
        {ECANCELED, {"publish", std::nullopt, "cancelled", true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cloneResult);
        Fixture f;
        PublishOptions options;
        // Every clone attempt returns the case's errno directly.
        options.clone = [&](int, int, const std::string&) { return c.cloneResult; };
        auto result = publishUnderFreeName(f.request(options));
        ASSERT_FALSE(result);
        JobFailure expected = c.expected;
        // Swaps the first " D" for the real destination path; the sharing and cancellation texts
        // have none, so they are compared as written.
        if (auto at = expected.stderrTail.find(" D"); at != std::string::npos)
            expected.stderrTail.replace(at + 1, 1, f.destination.string());
        EXPECT_EQ(result.error(), expected);
    }

    // Given the destination, the sentence names it and, where the user can act on it, the cause.
    const std::string d = "/media/team/out";
    // saveFailedText called directly with a given destination path, one errno for each sentence.
    const std::pair<int, std::string> named[] = {
        {EROFS, "The drive became read-only: nothing can be written in " + d + ". Nothing was saved."},
        {ENOSPC, "The disk is full: there is no space left in " + d + ". Nothing was saved."},
        {ESTALE, "Another program or user took the name the output was being saved under in " + d
                     + ", so it was not saved there."},
        {EPERM, "The system did not permit saving in " + d + ". Nothing was saved."},
        {EIO, "Could not save in " + d + " (Input/output error). Nothing was saved."},
    };
    for (const auto& [code, text] : named)
        EXPECT_EQ(saveFailedText(code, d), text) << code;

    Fixture gone;
    PublishOptions removes;
    // The destination disappears before the cancel check, so the failure is put on the destination
    // step with kNoLongerAvailableText, not on publication.
    removes.beforeCancelCheck = [&] { fs::remove_all(gone.destination); };
    auto vanished = publishUnderFreeName(gone.request(removes));
    ASSERT_FALSE(vanished);
    EXPECT_EQ(vanished.error(), (JobFailure{"destination", std::nullopt, std::string(kNoLongerAvailableText), false}));

    Fixture cancelledEarly;
    auto request = cancelledEarly.request();
    bool hookRan = false;
    // Cancelled before publishing starts: the pre-publish hook still runs first, and then the job
    // reports "cancelled".
    request.prePublishHook = [&] { hookRan = true; };
    request.cancel.cancel();
    auto early = publishUnderFreeName(request);
    ASSERT_FALSE(early);
    EXPECT_TRUE(hookRan);
    EXPECT_EQ(early.error(), (JobFailure{"publish", std::nullopt, "cancelled", true}));
}

TEST(Publication, OutputNamesThatWouldLeaveTheFolderFail)
{
    // Suffixes containing a slash would put the name into another folder. Both fail at the publish
    // step, the partial stays, and the destination stays empty.
    for (const char* suffix : {"/../../escape", "/sub"}) {
        SCOPED_TRACE(suffix);
        Fixture f;
        auto request = f.request();
        request.suffix = suffix;
        auto result = publishUnderFreeName(request);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().step, "publish");
        EXPECT_TRUE(fs::exists(f.partial));
        EXPECT_TRUE(fs::is_empty(f.destination));
    }
    Fixture f;
    auto request = f.request();
    // A source named "." with no extension cannot produce an output file name, so publication
    // fails.
    request.source = f.dir / "in" / ".";
    request.extension = "";
    EXPECT_FALSE(publishUnderFreeName(request));
    // A target named ".." is rejected with EINVAL before anything moves.
    EXPECT_EQ(publishOutput(f.partial, f.destination / "..", base::CancelToken()), PublishAttempt::failed(EINVAL));
    EXPECT_TRUE(fs::exists(f.partial));
}

TEST(Publication, RefusesWhatIsNotARegularFile)
{
    Fixture f;
    fs::create_symlink(f.partial, f.dir / "link.mp4");
    // A symlink as the partial gives ELOOP because it is not followed, a folder gives EINVAL, and
    // a missing destination folder gives ENOENT. The destination stays empty in all three cases.
    EXPECT_EQ(publishOutput(f.dir / "link.mp4", f.destination / "clip.mp4", base::CancelToken()), PublishAttempt::failed(ELOOP));
    EXPECT_EQ(publishOutput(f.dir / "staging", f.destination / "clip.mp4", base::CancelToken()), PublishAttempt::failed(EINVAL));
    EXPECT_EQ(publishOutput(f.partial, f.dir / "missing" / "clip.mp4", base::CancelToken()), PublishAttempt::failed(ENOENT));
    EXPECT_TRUE(fs::is_empty(f.destination));
}

TEST(FileNameLimit, OnlyTheMiddleIsShortenedAndNeverInsideACharacter)
{
    const std::string e = "\xC3\xA9";
    struct Case {
        std::string prefix, middle, suffix, expected;
    };
    const Case cases[] = {
        {"", "clip", "-audio.m4a", "clip-audio.m4a"},
        {"", std::string(245, 'x'), ".mp4x12", std::string(245, 'x') + ".mp4x12"}, // exactly 255 bytes
        {"", std::string(252, 'x'), ".mp4", std::string(251, 'x') + ".mp4"},
        {".converting-0000ABCD-", "a" + std::string(254, 'b'), "",
         ".converting-0000ABCD-a" + std::string(233, 'b')},
        // 1 + 2 × 127 bytes of middle: the cut falls inside an é and steps back before it.
        {"p", [&] { std::string m = "a"; for (int i = 0; i < 127; ++i) m += e; return m; }(), "s",
         [&] { std::string m = "pa"; for (int i = 0; i < 126; ++i) m += e; return m + "s"; }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected.size());
        // Only the middle part is cut. For example, 252 x's plus ".mp4" is 256 bytes, so one x is
        // dropped; with the 21-byte converting prefix, the middle keeps 234 bytes (an "a" and 233
        // b's) to reach 255.
        const std::string fitted = fitFileName(c.prefix, c.middle, c.suffix);
        EXPECT_EQ(fitted, c.expected);
        EXPECT_LE(fitted.size(), 255u);
    }
    // Internal names keep the extension that ffmpeg reads.
    EXPECT_EQ(prefixedFileName(".converting-0000ABCD-", std::string(240, 'n') + ".mp4"),
              ".converting-0000ABCD-" + std::string(230, 'n') + ".mp4");
    EXPECT_EQ(prefixedFileName(".p-", "clip.mp4"), ".p-clip.mp4");
}

TEST(CopyFileData, CopiesEverythingAndStopsWhenCancelled)
{
    TempDir dir;
    writeBig(dir / "source", 20);
    auto in = base::openAt(AT_FDCWD, (dir / "source").string(), O_RDONLY);
    auto out = base::openAt(AT_FDCWD, (dir / "copy").string(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    ASSERT_TRUE(in && out);
    int chunks = 0;
    // The callback gets the size of each chunk, which must be at most 8 MiB.
    ASSERT_TRUE(base::copyFileData(in->get(), out->get(), base::CancelToken(), [&](std::uint64_t bytes) {
        ++chunks;
        EXPECT_LE(bytes, 8u * 1024 * 1024);
    }));
    EXPECT_EQ(readFile(dir / "copy"), readFile(dir / "source"));
    // 20 MiB in chunks of at most 8 MiB takes at least three chunks (8 + 8 + 4).
    EXPECT_GE(chunks, 3) << "chunks of at most 8 MiB";

    auto again = base::openAt(AT_FDCWD, (dir / "source").string(), O_RDONLY);
    auto out2 = base::openAt(AT_FDCWD, (dir / "copy2").string(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    base::CancelToken cancel;
    auto cancelled =
        base::copyFileData(again->get(), out2->get(), cancel, [&](std::uint64_t) { cancel.cancel(); });
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error().code, ECANCELED);
    EXPECT_LE(fs::file_size(dir / "copy2"), 8u * 1024 * 1024);
}

TEST(PublicationNamespace, PrivateFolderOnTheDestinationsDevice)
{
    TempDir dir;
    fs::create_directories(dir / "out");
    // Gives the destination an inheritable ACL entry; its result is not checked, and the later
    // check only expects the staging folder to have no default ACL.
    auto acl = runCommand({"setfacl", "-d", "-m", "u:4242:rwx", (dir / "out").string()});

    PublicationNamespaceOptions sameDevice;
    sameDevice.workRoot = dir.path();
    // With the work root on the destination's device, the private folder is made in the work root
    // with the kestrova-work- prefix.
    auto inWorkRoot = makePublicationNamespace(dir / "out", sameDevice);
    ASSERT_TRUE(inWorkRoot);
    EXPECT_TRUE(fs::is_directory(dir / inWorkRoot->name()));
    EXPECT_TRUE(inWorkRoot->name().starts_with("kestrova-work-"));

    // A work root on another device (tmpfs) puts the folder inside the destination.
    PublicationNamespaceOptions otherDevice;
    otherDevice.workRoot = "/dev/shm";
    if (statOf("/dev/shm").st_dev == statOf(dir.path()).st_dev)
        GTEST_SKIP() << "no second device to put a work root on";
    for (StagingKind kind : {StagingKind::conversion, StagingKind::frames}) {
        otherDevice.kind = kind;
        auto inside = makePublicationNamespace(dir / "out", otherDevice);
        ASSERT_TRUE(inside);
        const std::string name = inside->name();
        EXPECT_TRUE(fs::is_directory(dir / "out" / name));
        if (kind == StagingKind::conversion)
            EXPECT_TRUE(name.starts_with(".kestrova-staging-") && name.size() == 26) << name;
        else
            EXPECT_TRUE(name.starts_with(".converting-") && name.ends_with("-frames")) << name;
        auto st = statOf(dir / "out" / name);
        // Only the owner can reach the folder.
        EXPECT_EQ(st.st_mode & 07777, 0700u);
        auto defaults = base::readAcl(inside->fd(), base::AclKind::defaults);
        ASSERT_TRUE(defaults);
        // An empty optional means the folder has no default ACL.
        EXPECT_FALSE(*defaults) << "the destination's inheritable entries are cleared";
    }
    (void)acl;

    // The first option is a predicate; one that returns true for every path makes the call refuse
    // with EOPNOTSUPP.
    auto refused = makePublicationNamespace(dir / "out", {[](const fs::path&) { return true; }, dir.path(),
                                                           StagingKind::conversion});
    ASSERT_FALSE(refused);
    EXPECT_EQ(std::get<JobFailure>(refused.error()).exitCode, EOPNOTSUPP);

    auto missing = makePublicationNamespace(dir / "missing", sameDevice);
    ASSERT_FALSE(missing);
    // A missing destination is mapped to the destination step, with the same text the publication
    // tests use.
    EXPECT_EQ(stagingStepFailure(missing.error(), dir / "missing"),
              (JobFailure{"destination", std::nullopt, std::string(kNoLongerAvailableText), false}));
    // Other system errors become a scratch-step failure that names the error and the folder.
    EXPECT_EQ(stagingStepFailure(base::SysError{"mkdirat", EACCES}, dir / "out"),
              (JobFailure{"scratch", std::nullopt,
                          "Could not create the private work folder (Permission denied (in " + (dir / "out").string()
                              + ")).",
                          false}));
    // The folder and the reason, so that the user knows where to look.
    EXPECT_EQ(workFolderFailure(WorkFolderPurpose::gifPasses, base::SysError{"mkdirat", ENOSPC}, "/cache/work")
                  .stderrTail,
              "could not create the private GIF work folder: No space left on device (in /cache/work)");
}

// Held folders are reached and locked down through /proc's descriptor paths. Without /proc
// nothing is made, whichever drive the folder was to lie on, and the job names that cause
// rather than a permission the user has.
TEST(PublicationNamespace, WithoutProcNothingIsMadeAndTheCauseIsNamed)
{
    if (!test::runningAsRoot() || !test::enterPrivateMountNamespace())
        KESTROVA_ROOT_CASE_UNAVAILABLE("hiding /proc needs root and a private mount namespace");
    TempDir dir;
    const fs::path out = dir / "out";
    fs::create_directories(out);
    fs::create_directories(dir / "work");
    const bool otherDevice = statOf("/dev/shm").st_dev != statOf(dir.path()).st_dev;
    // Covers /proc with an empty tmpfs, so no descriptor paths exist under it.
    ASSERT_EQ(::mount("tmpfs", "/proc", "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
    // A detached unmount brings /proc back when the test ends, even after a failed assertion.
    base::ScopeExit showProc([] { ::umount2("/proc", MNT_DETACH); });
    const std::string noProc = "scratch: Could not create the private work folder in " + out.string()
        + ": /proc is not mounted, and the job reaches that folder only through /proc. Nothing was saved.";
    // In the work root on the destination's drive; inside the destination from another one.
    for (const fs::path& workRoot : {dir / "work", fs::path("/dev/shm")}) {
        // /dev/shm is tried only when it is on another device; otherwise it would repeat the
        // same-device case.
        if (workRoot == "/dev/shm" && !otherDevice)
            continue;
        SCOPED_TRACE(workRoot);
        PublicationNamespaceOptions options;
        options.workRoot = workRoot;
        auto made = makePublicationNamespace(out, options);
        ASSERT_FALSE(made);
        const JobFailure failure = stagingStepFailure(made.error(), out);
        EXPECT_EQ(failure.step + ": " + failure.stderrTail, noProc);
        // Nothing was created in the destination or the work root on either route.
        EXPECT_EQ(test::folderEntries(out), std::vector<std::string>{});
        EXPECT_EQ(test::folderEntries(dir / "work"), std::vector<std::string>{});
    }
}

TEST(CopyStep, CopiesIntoStagingWithProgressRoomAndCancellation)
{
    TempDir dir;
    fs::create_directories(dir / "out");
    fs::create_directories(dir / "staging");
    writeBig(dir / "encoded.mp4", 10);

    std::vector<std::optional<double>> progress;
    int phases = 0;
    CopyStepOptions options;
    // Each value is the job's overall progress. The copy fills the last tenth, from 0.9 up to 1.0.
    options.onProgress = [&](std::optional<double> p) { progress.push_back(p); };
    options.onCopyingPhase = [&] { ++phases; };
    auto copied = copyIntoStaging(dir / "encoded.mp4", dir / "staging", "clip.mp4", dir / "out", options);
    ASSERT_TRUE(copied) << copied.error().stderrTail;
    EXPECT_TRUE(copied->filename().string().starts_with(".converting-"));
    EXPECT_TRUE(copied->filename().string().ends_with("-clip.mp4"));
    EXPECT_EQ(readFile(*copied), readFile(dir / "encoded.mp4"));
    EXPECT_EQ(phases, 1);
    // After each chunk of at most 8 MiB, from the encode's share up to the whole.
    ASSERT_GE(progress.size(), 2u);
    for (std::size_t i = 0; i < progress.size(); ++i) {
        ASSERT_TRUE(progress[i].has_value());
        EXPECT_GT(*progress[i], i == 0 ? 0.9 : *progress[i - 1]);
    }
    // The 10 MiB file's first chunk is at most 8 MiB, which is 0.8 of the copy's tenth, so the
    // first value is at most 0.98.
    EXPECT_LE(*progress.front(), 0.9 + 0.1 * 0.8 + 1e-9);
    EXPECT_DOUBLE_EQ(progress.back().value_or(0), 1.0);

    // Reports 5,000,000 bytes free. The 10,485,760-byte file shows up in the text as 10.5 MB, in
    // decimal megabytes.
    options.overrides.availableCapacity = [](const fs::path&) { return std::optional<std::int64_t>(5'000'000); };
    auto noRoom = copyIntoStaging(dir / "encoded.mp4", dir / "staging", "clip.mp4", dir / "out", options);
    ASSERT_FALSE(noRoom);
    EXPECT_EQ(noRoom.error(), (JobFailure{"destination", std::nullopt,
                                          "The destination doesn't have room for this file: it needs 10.5 MB but "
                                          "only 5 MB is available.",
                                          false}));
    writeFile(dir / "empty.mp4", "");
    // An empty encoded file gives no size to state, so the sentence gives only the available
    // space.
    auto unknownSize = copyIntoStaging(dir / "empty.mp4", dir / "staging", "clip.mp4", dir / "out", options);
    ASSERT_FALSE(unknownSize);
    EXPECT_EQ(unknownSize.error().stderrTail, "The destination doesn't have room for this file: only 5 MB is available.");

    options.overrides = {};
    // Cancels from the first progress report, so the second copy stops after its first chunk and
    // its staging file is removed.
    options.onProgress = [&](std::optional<double>) { options.cancel.cancel(); }; // after the first chunk
    auto cancelled = copyIntoStaging(dir / "encoded.mp4", dir / "staging", "clip.mp4", dir / "out", options);
    ASSERT_FALSE(cancelled);
    EXPECT_EQ(cancelled.error(), (JobFailure{"copy", std::nullopt, "cancelled", true}));
    // Only the complete copy from the start of the test is left in staging.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "staging"), fs::directory_iterator()), 1)
        << "only the first copy remains";

    // A fresh token, so the cases below are not cancelled.
    options.cancel = {};
    auto unreadable = copyIntoStaging(dir / "missing.mp4", dir / "staging", "clip.mp4", dir / "out", options);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error(), (JobFailure{"copy", std::nullopt, "could not open the encoded file", false}));
    // A missing output folder counts as the destination no longer being available, even though the
    // encoded file is missing too.
    auto vanished = copyIntoStaging(dir / "missing.mp4", dir / "staging", "clip.mp4", dir / "gone", options);
    ASSERT_FALSE(vanished);
    EXPECT_EQ(vanished.error().stderrTail, kNoLongerAvailableText);
}

} // namespace
} // namespace kestrova::engine
