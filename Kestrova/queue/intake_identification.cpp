/*
 * Classifies dropped paths for intake from their lstat and stat results. `statIntakeFile` is the
 * shared base: it records a path's own identity and, for a link, its target's.
 * `identifyIntakePath` and `intakeSkipReason` both judge the path by that resolved status, so a
 * link is classified by what it points to. `dropDuplicates` filters a batch against the queue's
 * known identities and against earlier files in the same batch.
 */
#include "Kestrova/queue/intake_identification.h"

#include "kestrova_base/files/sys_file.h"
#include "presets_model/video_file_types.h"

#include <fcntl.h>

namespace kestrova::app {

bool isVideoFile(const std::filesystem::path& path)
{
    return presets::isVideoFileName(path.filename().native());
}

const std::vector<std::string>& acceptedContentTypes()
{
    // Built only on the first call, so later calls return the same vector by reference.
    static const std::vector<std::string> patterns = [] {
        std::vector<std::string> result;
        for (std::string_view extension : presets::videoFileExtensions())
            result.push_back("*." + std::string(extension));
        return result;
    }();
    return patterns;
}

std::optional<IntakeFileStatus> statIntakeFile(const std::filesystem::path& path)
{
    // Relative paths are refused before any stat, so a result never depends on the working
    // directory that AT_FDCWD would resolve against.
    if (!path.is_absolute())
        return std::nullopt;
    auto linkStatus = base::statAt(AT_FDCWD, path.native(), AT_SYMLINK_NOFOLLOW);
    if (!linkStatus)
        return std::nullopt;
    IntakeFileStatus result;
    result.id.raw = MediaFileIdentity::of(*linkStatus);
    // When the path is not a link, the lstat result already describes the final file, so the
    // target identity equals the raw one and no second stat is made.
    if (!S_ISLNK(linkStatus->st_mode)) {
        result.resolved = *linkStatus;
        result.id.target = result.id.raw;
        return result;
    }
    // For a dangling link this stat fails, which leaves `resolved` empty and `target` unset while
    // the raw identity is kept.
    if (auto resolved = base::statAt(AT_FDCWD, path.native(), 0)) {
        result.resolved = *resolved;
        result.id.target = MediaFileIdentity::of(*resolved);
    }
    return result;
}

IdentifiedPath identifyIntakePath(const std::filesystem::path& path)
{
    // The result starts as neither with no identity. Each early return keeps what has been learnt
    // so far, so a dangling link has an identity but is still neither.
    IdentifiedPath result{path, std::nullopt, IntakePathKind::neither};
    auto status = statIntakeFile(path);
    if (!status)
        return result;
    result.id = status->id;
    if (!status->resolved)
        return result;
    // The kind comes from the resolved status, but the video test uses the name of the given path.
    // A link named x.mov that points to a regular file therefore counts as a video.
    if (S_ISDIR(status->resolved->st_mode))
        result.kind = IntakePathKind::folder;
    else if (S_ISREG(status->resolved->st_mode) && isVideoFile(path))
        result.kind = IntakePathKind::video;
    return result;
}

IntakeSkipReason intakeSkipReason(const std::filesystem::path& path)
{
    const auto status = statIntakeFile(path);
    // A missing path or a dangling link is reported as notFound. Directories and regular files
    // both fall through to notVideo.
    if (!status || !status->resolved)
        return IntakeSkipReason::notFound;
    if (!S_ISREG(status->resolved->st_mode) && !S_ISDIR(status->resolved->st_mode))
        return IntakeSkipReason::notRegularFile;
    return IntakeSkipReason::notVideo;
}

std::optional<std::int64_t> fileSizeFollowingLinks(const std::filesystem::path& path)
{
    // A flag of 0 makes the stat follow links. Unlike `statIntakeFile`, relative paths are not
    // refused here.
    auto status = base::statAt(AT_FDCWD, path.native(), 0);
    if (!status || !S_ISREG(status->st_mode))
        return std::nullopt;
    return static_cast<std::int64_t>(status->st_size);
}

DuplicateFilterResult dropDuplicates(const std::vector<IdentifiedFile>& files,
                                     const std::unordered_set<IntakeFileID>& known)
{
    // Copies the batch and delegates to the moving overload.
    return dropDuplicates(std::vector<IdentifiedFile>(files), known);
}

DuplicateFilterResult dropDuplicates(std::vector<IdentifiedFile>&& files,
                                     const std::unordered_set<IntakeFileID>& known)
{
    // The queue's identities are looked up, not copied: a batch is usually far smaller.
    std::unordered_set<IntakeFileID> seen;
    seen.reserve(files.size());
    DuplicateFilterResult result;
    result.kept.reserve(files.size());
    for (auto& file : files) {
        // A file with no identity is always kept. Otherwise `known` is checked first, so only
        // files that pass it are recorded in `seen`. With identities [A, B, A] and known {B}, only
        // the first A is kept and skipped is 2.
        if (!file.id || (!known.contains(*file.id) && seen.insert(*file.id).second))
            result.kept.push_back(std::move(file));
    }
    // Each dropped file counts once, whichever test dropped it.
    result.skipped = static_cast<std::int64_t>(files.size() - result.kept.size());
    return result;
}

} // namespace kestrova::app
