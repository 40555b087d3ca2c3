// A prepared media file read whole as base64 text, as request bodies carry it, under a size
// limit and a cancellation check, in bounded pieces.
#pragma once

#include "Kestrova/transcription_core/core/cancellation_check.h"
#include "Kestrova/transcription_core/core/transcription_error.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace kestrova::transcription {

// The most read at once: a multiple of 3, so a piece leaves at most 2 bytes for the next.
inline constexpr std::size_t kBase64PieceBytes = 49'152;
// One chunk's extracted audio, and the whole video of the video route.
inline constexpr std::int64_t kChunkAudioLimitBytes = 26'214'400;
inline constexpr std::int64_t kVideoLimitBytes = 104'857'600;

// Standard base64 (padded, no line breaks) of the whole regular file at `file` (a link there is
// refused, not followed). A size above
// `limit` (equal passes) and growth while reading give `overLimit` (growth without a limit gives
// `failure`); anything else that goes wrong, shrinking included, gives `failure`; whatever
// `check` throws ends the read with that error. Never a partial text. Blocks.
[[nodiscard]] std::expected<std::string, TranscriptionError> readBase64Payload(const std::filesystem::path& file,
                                                                 std::optional<std::int64_t> limit,
                                                                 TranscriptionError overLimit,
                                                                 TranscriptionError failure,
                                                                 const CancellationCheck& check);

} // namespace kestrova::transcription
