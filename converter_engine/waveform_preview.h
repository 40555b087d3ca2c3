// A picture of up to 30 seconds of a source's first audio track, drawn by ffmpeg as a PNG.
#pragma once

#include "kestrova_base/log/sys_error.h"
#include "kestrova_base/threads/cancel_token.h"
#include "converter_engine/tools.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kestrova::engine::WaveformPreview {

enum class Failure { range, cancelled, unavailable };

// The user's sentence for a failure; failureFromMessage accepts exactly these texts.
std::string_view message(Failure failure);
std::optional<Failure> failureFromMessage(std::string_view text);

inline constexpr double maximumWindow = 30;
inline constexpr double kTimeoutSeconds = 20;
inline constexpr int kWidth = 1200;
inline constexpr int kHeight = 120;

// A finite start not below zero and a finite length in (0, 30].
bool isValidWindow(double start, double length);

// ffmpeg's arguments (without the program) for drawing the window; only for a valid window.
std::vector<std::string> arguments(const std::filesystem::path& source, double start, double length);

using Error = std::variant<Failure, base::SysError>;

// The PNG bytes of the window, padded with silence where the audio ends inside it. Blocks
// while ffmpeg runs; the caller cancels `cancel` from any thread to stop it.
// Fails with range before starting anything, or passes ffmpeg's launch failure on unchanged.
[[nodiscard]] std::expected<std::string, Error> render(const std::filesystem::path& source, const Tools& tools,
                                         const base::CancelToken& cancel, double start, double length);

} // namespace kestrova::engine::WaveformPreview
