// Writing, reading and listing a take's files.
#include "Kestrova/recording/takes/recording_files.h"

#include "Kestrova/recording/storage/take_folders.h"
#include "Kestrova/recording/takes/segment_names.h"
#include "Kestrova/recording/takes/take_manifest.h"
#include "Kestrova/recording/takes/take_segments.h"

#include "kestrova_base/files/atomic_file.h"
#include "kestrova_base/files/sys_file.h"

#include <fcntl.h>

#include <algorithm>

namespace kestrova::app {

namespace fs = std::filesystem;
using namespace recording_folders;

namespace {

// take.json is refused as noVideo above 65536 bytes, both by its fstat size and by how many bytes
// a read actually returns.
constexpr std::size_t kManifestLimit = 65536;

// A path that is a single component: no folder part, no "/" and not "." or "..".
bool isSingleComponent(const std::string& name)
{
    // An empty name is refused first, and any '/' means a folder part; the filename comparison
    // then requires the whole path to be its own last component.
    return !name.empty() && name.find('/') == std::string::npos && fs::path(name).filename() == fs::path(name);
}

bool isAcceptableFilename(const std::string& name)
{
    // Adds two rules to the single-component test: the name must end in ".mp4" and must not start
    // with '.'. For example "take.mp4" passes, while ".take.mp4", "take.mov" and ".." do not.
    return isSingleComponent(name) && name.ends_with(".mp4") && !name.starts_with('.');
}

std::unexpected<RecordingFailure> decodeFailure(const ManifestDecodeError& error)
{
    // NOTE: a decoding error is neither a media nor a system fault; it travels as EBADMSG
    // with the reason in the operation text so logs still say what was wrong.
    return posixFailure("decode take.json: " + error.reason, EBADMSG);
}

} // namespace

// Builds a version 2 manifest from this value's fields, with `count` in place of startedSegments.
// legacyDirectory and showsStillPicture are written only when set or true, so otherwise they stay
// absent and open reads them back as absent or false.
Result<void> RecordingFiles::writeManifest(std::int64_t count) const
{
    TakeManifest manifest;
    manifest.version = 2;
    manifest.destinationPath = destination.string();
    manifest.destinationIdentity = destinationIdentity;
    if (legacyDirectory)
        manifest.legacyDirectory = legacyDirectory->string();
    // The file name is stored apart from the path, and open requires destinationPath's last
    // component to match it.
    manifest.filename = destination.filename().string();
    manifest.framesPerSecond = framesPerSecond;
    manifest.startedSegments = count;
    manifest.expectedAudioTrackCount = expectedAudioTrackCount;
    if (showsStillPicture)
        manifest.showsStillPicture = true;

    // O_NOFOLLOW refuses a take folder that is itself a symbolic link, and the write then goes
    // through this descriptor rather than the path.
    auto folder = base::openAt(AT_FDCWD, directory.string(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!folder)
        return failureOf(folder.error());
    // A crash must never leave an empty or partial manifest behind: a new exclusive 0600 file is
    // synced, renamed over the old one, and the folder synced.
    base::AtomicWriteOptions options;
    options.mode = kPrivateFileMode;
    options.exactMode = true;
    if (auto written = base::writeFileAtomically(folder->get(), std::string(kManifestName),
                                                     encodeManifest(manifest), options);
        !written)
        return failureOf(written.error());
    return {};
}

// The take folder and take.json are both opened without following links, each descriptor is
// checked with fstat, and only then is anything read.
Result<std::string> RecordingFiles::readManifestData(const fs::path& takeFolder)
{
    auto folder = base::openAt(AT_FDCWD, takeFolder.string(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (!folder) {
        // A linked folder (ELOOP) or a path that is no folder (ENOTDIR) reads as noVideo; any
        // other error, ENOENT included, is passed on as a system failure.
        if (folder.error().code == ELOOP || folder.error().code == ENOTDIR)
            return recordingFailure(RecordingError::Code::noVideo);
        return failureOf(folder.error());
    }
    const auto folderStatus = base::fstatFd(folder->get());
    if (!folderStatus || !S_ISDIR(folderStatus->st_mode))
        return recordingFailure(RecordingError::Code::noVideo);

    // O_NONBLOCK keeps the open from waiting when take.json is a FIFO with no writer; the S_ISREG
    // test below then refuses it.
    auto file = base::openAt(folder->get(), std::string(kManifestName), O_RDONLY | O_NONBLOCK | O_NOFOLLOW);
    if (!file) {
        if (file.error().code == ELOOP)
            return recordingFailure(RecordingError::Code::noVideo);
        return failureOf(file.error());
    }
    const auto status = base::fstatFd(file->get());
    if (!status || !S_ISREG(status->st_mode) || status->st_size > static_cast<off_t>(kManifestLimit))
        return recordingFailure(RecordingError::Code::noVideo);

    // One byte more than allowed shows a file that grew after the size check.
    std::string bytes(kManifestLimit + 1, '\0');
    std::size_t filled = 0;
    // Reads until end of file or until all 65537 bytes are filled, so short reads simply continue.
    while (filled < bytes.size()) {
        const auto got = base::readFd(file->get(), bytes.data() + filled, bytes.size() - filled);
        if (!got)
            return failureOf(got.error());
        if (*got == 0)
            break;
        filled += *got;
    }
    // A full 65537 bytes means the file grew past the limit after the size check.
    if (filled > kManifestLimit)
        return recordingFailure(RecordingError::Code::noVideo);
    bytes.resize(filled);
    return bytes;
}

Result<RecordingFiles> RecordingFiles::open(const fs::path& takeFolder)
{
    const auto bytes = readManifestData(takeFolder);
    if (!bytes)
        return std::unexpected(bytes.error());
    const auto manifest = decodeManifest(*bytes);
    if (!manifest)
        return decodeFailure(manifest.error());

    // Only versions 1 and 2 are understood; any other version, like every unusable field below, is
    // refused before a value is built.
    if (manifest->version != 1 && manifest->version != 2)
        return recordingFailure(RecordingError::Code::noVideo);
    if (!isAcceptableFilename(manifest->filename))
        return recordingFailure(RecordingError::Code::noVideo);
    // A missing frame rate counts as 30, and only 30 or 60 is accepted, so 25 gives
    // incompatibleSegments.
    const std::int64_t fps = manifest->framesPerSecond.value_or(30);
    if (fps != 30 && fps != 60)
        return recordingFailure(RecordingError::Code::incompatibleSegments);
    const std::int64_t count = manifest->startedSegments.value_or(0);
    if (count < 0)
        return recordingFailure(RecordingError::Code::incompatibleSegments);
    // When present, the expected audio track count must lie in 0..2; when absent it stays unset.
    if (manifest->expectedAudioTrackCount
        && (*manifest->expectedAudioTrackCount < 0 || *manifest->expectedAudioTrackCount > 2))
        return recordingFailure(RecordingError::Code::incompatibleSegments);

    RecordingFiles take;
    take.directory = takeFolder;
    take.framesPerSecond = fps;
    take.startedSegments = count;
    take.expectedAudioTrackCount = manifest->expectedAudioTrackCount;
    // Only version 2 is a private take, and joinSegments copies any other take into a private one
    // first.
    take.isPrivate = manifest->version == 2;
    take.destinationIdentity = manifest->destinationIdentity;
    take.showsStillPicture = manifest->showsStillPicture.value_or(false);

    // A version 1 destination lies beside the take folder: /rec/t1 with "a.mp4" gives /rec/a.mp4.
    // Version 1 skips folder verification and ignores any destinationPath.
    if (manifest->version == 1) {
        take.destination = takeFolder.parent_path() / manifest->filename;
        return take;
    }
    if (auto verified = verifyTakeFolder(takeFolder); !verified)
        return std::unexpected(verified.error());
    const auto& path = manifest->destinationPath;
    // destinationPath must be absolute, must not end in '/', and must name the same file, so
    // "/videos/a.mp4" with "a.mp4" passes and "/videos/" fails.
    if (!path || !path->starts_with('/') || path->ends_with('/')
        || fs::path(*path).filename().string() != manifest->filename)
        return recordingFailure(RecordingError::Code::noVideo);
    take.destination = *path;
    if (manifest->legacyDirectory)
        take.legacyDirectory = fs::path(*manifest->legacyDirectory);
    return take;
}

Result<std::vector<fs::path>> RecordingFiles::segmentURLs() const
{
    auto folder = base::openAt(AT_FDCWD, directory.string(), O_RDONLY | O_DIRECTORY);
    if (!folder)
        return failureOf(folder.error());
    const auto names = base::listDirectory(folder->get());
    if (!names)
        return failureOf(names.error());

    std::vector<std::pair<std::int64_t, std::string>> segments;
    for (const auto& name : *names) {
        // Names that are not canonical segment names, such as take.json or a joined file, are
        // skipped without being checked.
        const auto number = canonicalSegmentNumber(name);
        if (!number)
            continue;
        // AT_SYMLINK_NOFOLLOW examines the entry itself, so a link bearing a segment name fails
        // the S_ISREG test and gives noVideo.
        const auto status = base::statAt(folder->get(), name, AT_SYMLINK_NOFOLLOW);
        if (!status)
            return failureOf(status.error());
        if (!S_ISREG(status->st_mode))
            return recordingFailure(RecordingError::Code::noVideo);
        segments.emplace_back(*number, name);
    }
    // The segments found must match startedSegments, and a gap or too few yields missingSegments.
    if (!isCompleteSegmentList(segments, startedSegments))
        return recordingFailure(RecordingError::Code::missingSegments);

    std::vector<fs::path> urls;
    urls.reserve(segments.size());
    for (const auto& [number, name] : segments)
        urls.push_back(directory / name);
    return urls;
}

} // namespace kestrova::app
