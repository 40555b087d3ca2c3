// Which paths an intake takes: videos by name, identities that see through links, regular
// files only, and duplicates dropped by identity. Stateless; any thread.
#pragma once

#include "Kestrova/queue/media_file_identity.h"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace kestrova::app {

// By name only: the extension, in any case, is one of the known movie extensions. Never
// opens or stats the file.
bool isVideoFile(const std::filesystem::path& path);

// What the window's file importer and the trim editor's open panel offer: one name pattern
// per video extension ("*.mov", "*.mp4", …), in lower case.
const std::vector<std::string>& acceptedContentTypes();

struct IntakeFileStatus {
    // The status of what the path finally names; absent for a link whose target is gone.
    std::optional<struct stat> resolved;
    IntakeFileID id;
};

// The identity of a path: lstat for `raw`, stat for a link's target. None for a path that is
// not absolute (not a file URL) or that does not exist.
std::optional<IntakeFileStatus> statIntakeFile(const std::filesystem::path& path);

enum class IntakePathKind { folder, video, neither };

// A path as intake classifies it: a folder when it resolves to a directory; a video when it
// resolves to a regular file with a video name; anything else (devices, FIFOs, sockets,
// dangling links, other files, unidentifiable paths) is neither.
struct IdentifiedPath {
    std::filesystem::path url;
    std::optional<IntakeFileID> id;
    IntakePathKind kind = IntakePathKind::neither;
    bool operator==(const IdentifiedPath&) const = default;
};

IdentifiedPath identifyIntakePath(const std::filesystem::path& path);

// Why a dropped item is neither a folder nor a video, so the user can be told.
enum class IntakeSkipReason { notVideo, notRegularFile, notFound, notLocal };

struct SkippedIntakeItem {
    std::filesystem::path path; // for a URL that is no local file, its text
    IntakeSkipReason reason = IntakeSkipReason::notVideo;
    bool operator==(const SkippedIntakeItem&) const = default;
};

// The reason for a path identifyIntakePath() found to be neither: gone or unreadable, a
// device, FIFO or socket (or a link to one), or another kind of file.
IntakeSkipReason intakeSkipReason(const std::filesystem::path& path);

// The size of a file with links followed (a symbolic link's own size is never meant). None
// when the path cannot be stat'ed or is not a regular file.
std::optional<std::int64_t> fileSizeFollowingLinks(const std::filesystem::path& path);

// A video with its identity, as a batch holds it.
struct IdentifiedFile {
    std::filesystem::path url;
    std::optional<IntakeFileID> id;
    bool operator==(const IdentifiedFile&) const = default;
};

struct DuplicateFilterResult {
    std::vector<IdentifiedFile> kept;
    std::int64_t skipped = 0;
};

// Drops each file whose identity is among `known` or appeared earlier in `files`; files
// without an identity are always kept. Order is preserved. Pure.
DuplicateFilterResult dropDuplicates(const std::vector<IdentifiedFile>& files,
                                     const std::unordered_set<IntakeFileID>& known);
// The same, moving the kept files out of `files` (a scan's delivery on the GUI thread).
DuplicateFilterResult dropDuplicates(std::vector<IdentifiedFile>&& files,
                                     const std::unordered_set<IntakeFileID>& known);

} // namespace kestrova::app
