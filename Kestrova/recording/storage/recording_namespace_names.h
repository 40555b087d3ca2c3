// The names, modes and result type shared by every operation on recording folders.
#pragma once

#include "Kestrova/recording/recording_error.h"

#include <sys/types.h>

#include <expected>
#include <string_view>

namespace kestrova::app::recording_folders {

// makeTakeFolder appends a random UUID to this prefix.
inline constexpr std::string_view kTakeFolderPrefix = "Unfinished Recording ";
inline constexpr std::string_view kCheckFolderPrefix = ".kestrova-recording-check-";
// The staging folder is made inside the destination with a UUID after this prefix; the leading dot
// hides it.
inline constexpr std::string_view kStagingFolderPrefix = ".kestrova-recording-publish-";
inline constexpr std::string_view kStagedFileName = "ready.mp4";
// finishPublishing renames this marker to kPublishedMarkerName.
inline constexpr std::string_view kPublishingMarkerName = "take.publishing";
inline constexpr std::string_view kPublishedMarkerName = "take.published";
inline constexpr std::string_view kManifestName = "take.json";

inline constexpr mode_t kPrivateFolderMode = 0700;
// The markers' permission bits must equal this exactly.
inline constexpr mode_t kPrivateFileMode = 0600;
// Passed to the staged copy as the new file's mode.
inline constexpr mode_t kPermissionProbeMode = 0666;

// A RecordingError the user can act on, or the failing call's errno.
template <typename T>
using Result = std::expected<T, RecordingFailure>;

// Wraps an operation name and errno in the same failure form that failureOf gives a SysError.
inline std::unexpected<RecordingFailure> posixFailure(std::string op, int code)
{
    return std::unexpected(RecordingFailure(base::SysError{std::move(op), code}));
}

inline std::unexpected<RecordingFailure> recordingFailure(RecordingError::Code code)
{
    return std::unexpected(RecordingFailure(RecordingError::of(code)));
}

inline std::unexpected<RecordingFailure> failureOf(base::SysError error)
{
    return std::unexpected(RecordingFailure(std::move(error)));
}

} // namespace kestrova::app::recording_folders
