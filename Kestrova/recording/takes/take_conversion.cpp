// Turning a take of the older layout (folder beside the recording) into a private take.
#include "Kestrova/recording/takes/recording_files.h"
#include "Kestrova/recording/takes/segment_names.h"
#include "Kestrova/recording/takes/take_segments.h"

#include "Kestrova/recording/storage/destination_check.h"
#include "Kestrova/recording/storage/recording_publish.h"
#include "Kestrova/recording/storage/take_folders.h"

#include "kestrova_base/files/sys_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <map>

namespace kestrova::app {

namespace fs = std::filesystem;
using namespace recording_folders;
using SegmentList = std::vector<std::pair<std::int64_t, std::string>>;

namespace {

// The canonical segment names of the folder, read through a second descriptor of it.
[[nodiscard]] Result<SegmentList> listOlderSegments(int folder)
{
    // fdopendir takes over the descriptor it is given, so a duplicate is used to keep the caller's
    // `folder` open for the copy that follows; close-on-exec keeps the duplicate out of child
    // processes.
    const int second = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    DIR* stream = second >= 0 ? ::fdopendir(second) : nullptr;
    if (!stream) {
        if (second >= 0)
            ::close(second);
        // Only the duplicate is closed here; once fdopendir succeeds, closedir closes it instead.
        return recordingFailure(RecordingError::Code::noVideo);
    }
    ::rewinddir(stream);
    SegmentList segments;
    // Names that are not canonical segment names are skipped; the list comes out in directory
    // order, unsorted.
    while (const dirent* entry = ::readdir(stream))
        if (const auto number = canonicalSegmentNumber(entry->d_name))
            segments.emplace_back(*number, entry->d_name);
    ::closedir(stream);
    return segments;
}

// Copies each segment into the new folder, remembering what it made for a roll-back.
[[nodiscard]] Result<void> copySegments(int oldFolder, const fs::path& newFolder, const SegmentList& segments,
                          std::map<std::string, Identity>& made)
{
    // O_NOFOLLOW refuses a symbolic link standing in place of the new take folder.
    auto target = base::openAt(AT_FDCWD, newFolder.string(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!target)
        return failureOf(target.error());
    for (const auto& [number, name] : segments) {
        auto from = base::openAt(oldFolder, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
        if (!from)
            return recordingFailure(RecordingError::Code::noVideo);
        // O_EXCL makes an existing file of that name a failure instead of overwriting it.
        auto to = base::openAt(target->get(), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, kPrivateFileMode);
        if (!to)
            return failureOf(to.error());
        const auto status = base::fstatFd(to->get());
        if (!status)
            return failureOf(status.error());
        // The identity is recorded before the contents are copied, so a file left half-written by
        // a failing copy is still on the roll-back list.
        made[name] = Identity::of(*status);
        if (auto copied = copyContents(from->get(), to->get()); !copied)
            return copied;
    }
    return {};
}

} // namespace

Result<RecordingFiles> RecordingFiles::privateTake(const fs::path& recoveryRoot) const
{
    // An already private take is only verified again and returned as it is; nothing is copied.
    if (isPrivate) {
        if (auto verified = verifyTakeFolder(directory); !verified)
            return std::unexpected(verified.error());
        return *this;
    }

    auto oldFolder = base::openAt(AT_FDCWD, directory.string(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!oldFolder)
        return failureOf(oldFolder.error());
    auto segments = listOlderSegments(oldFolder->get());
    if (!segments)
        return std::unexpected(segments.error());
    // This call also sorts `segments` by number, so the copy below runs in segment order.
    if (!isCompleteSegmentList(*segments, startedSegments))
        return recordingFailure(RecordingError::Code::missingSegments);

    // The destination's folder is checked before the new take folder is made, so a bad destination
    // fails before any folder is created.
    const auto checked = makeCheckFolder(destination.parent_path());
    if (!checked)
        return std::unexpected(checked.error());
    const auto folder = makeTakeFolder(recoveryRoot);
    if (!folder)
        return std::unexpected(folder.error());

    RecordingFiles converted;
    converted.directory = *folder;
    converted.destination = checked->folder / destination.filename();
    converted.framesPerSecond = framesPerSecond;
    converted.expectedAudioTrackCount = expectedAudioTrackCount;
    // More segment files than were recorded as started raise the count: 5 files with 4 started
    // gives 5.
    converted.startedSegments = std::max<std::int64_t>(static_cast<std::int64_t>(segments->size()), startedSegments);
    converted.legacyDirectory = directory;
    converted.showsStillPicture = showsStillPicture;
    converted.destinationIdentity = checked->identity;
    converted.isPrivate = true;

    // Held only while copying, so no other owner takes the half-built take.
    const auto lease = acquireLease(*folder);
    if (!lease)
        return std::unexpected(lease.error());
    std::map<std::string, Identity> made;
    auto written = copySegments(oldFolder->get(), *folder, *segments, made);
    // The manifest is written only after every segment copied, so a take that gets a manifest here
    // has all its segments.
    if (written)
        written = converted.writeManifest(converted.startedSegments);
    if (!written) {
        // Roll-back is given the files recorded in `made`; this method only reads the old folder,
        // so the older take keeps its segments.
        removeTakeFiles(*folder, **lease, made);
        return std::unexpected(written.error());
    }
    return converted;
}

} // namespace kestrova::app
