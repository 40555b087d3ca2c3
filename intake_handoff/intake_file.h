// What the intake knows of a file before it is queued: its status and its identity, so the
// same file reached twice (directly and through a link) is taken once. Any thread.
#pragma once

#include "kestrova_base/files/file_identity.h"

#include <sys/stat.h>

#include <optional>
#include <string>

namespace kestrova::handoff {

using MediaFileIdentity = base::FileIdentity;

struct IntakeFileID {
    MediaFileIdentity raw;
    std::optional<MediaFileIdentity> target; // of a symbolic link's target
    bool operator==(const IntakeFileID&) const = default;
    auto operator<=>(const IntakeFileID&) const = default;
};

struct IntakeFileStatus {
    std::optional<struct stat> status; // the path's own, or a link's target's; absent when that cannot be examined
    IntakeFileID id;
};

// Nothing when `lstat` of the path fails.
std::optional<IntakeFileStatus> statIntakeFile(const std::string& path);

} // namespace kestrova::handoff
