// Small facts about the run's prepared files: a video's MIME type, a file's size, and a fresh
// modification date.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

namespace kestrova::transcription {

// By the extension, any case: "video/quicktime" (mov), "video/webm", "video/x-matroska" (mkv),
// "video/mp4" for anything else or none. Pure.
std::string_view transcriptVideoMIMEType(const std::filesystem::path& file);

// The size of the item at `file` (a final link not followed); none when it cannot be read.
std::optional<std::int64_t> preparedFileSize(const std::filesystem::path& file);

// Sets the item's modification date to now (a final link not followed); failures are ignored.
void touchModificationDate(const std::filesystem::path& file);

} // namespace kestrova::transcription
