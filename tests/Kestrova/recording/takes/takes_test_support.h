// Helpers shared by the take tests: a private take folder ready for use, and reading a
// failure's parts.
#pragma once

#include "Kestrova/recording/storage/take_folders.h"
#include "Kestrova/recording/takes/recording_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

namespace kestrova::app::test_support {

// The code of a RecordingError failure, else nullopt.
inline std::optional<RecordingError::Code> codeOf(const RecordingFailure& failure)
{
    if (const auto* error = std::get_if<RecordingError>(&failure))
        return error->code;
    return std::nullopt;
}

// The errno of a system-error failure, else -1.
inline int errnoOf(const RecordingFailure& failure)
{
    if (const auto* error = std::get_if<base::SysError>(&failure))
        return error->code;
    return -1;
}

// A new private take folder in `base`/root whose recording goes to `base`/out/<name>.
inline RecordingFiles makePrivateTake(const std::filesystem::path& base, const std::string& name = "Recording.mp4")
{
    const auto root = base / "root";
    EXPECT_TRUE(recording_folders::ensurePrivateRoot(root));
    const auto folder = recording_folders::makeTakeFolder(root);
    EXPECT_TRUE(folder);
    std::filesystem::create_directories(base / "out");
    RecordingFiles take;
    take.directory = folder.value_or(root);
    take.destination = base / "out" / name;
    return take;
}

} // namespace kestrova::app::test_support
