// Where recordings go by default and where unfinished takes are kept: the user's videos
// folder from the XDG user-dirs file, and the recovery root in the XDG data folder. Nothing
// is created here. Any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace kestrova::base {
struct UserFolders;
}

namespace kestrova::app {

inline constexpr std::string_view kRecordingsFolderName = "Kestrova Recordings";
inline constexpr std::string_view kRecordingRecoveryFolderName = "Recording Recovery";

// XDG_VIDEOS_DIR of <config>/user-dirs.dirs, else ~/Videos.
std::filesystem::path userVideosFolder(const base::UserFolders& folders);
// "Kestrova Recordings" in the videos folder.
std::filesystem::path defaultRecordingsFolder(const base::UserFolders& folders);
// <data>/kestrova/Recording Recovery.
std::filesystem::path recordingRecoveryRoot(const base::UserFolders& folders);

// The XDG_VIDEOS_DIR value of a user-dirs.dirs text, "$HOME" expanded; nullopt when the file
// does not set it to "$HOME…" or an absolute path.
std::optional<std::filesystem::path> parseVideosFolder(std::string_view userDirsText, const std::filesystem::path& home);

} // namespace kestrova::app
