// Silence suggestions: the quiet stretches of a video's first audio track, found by ffmpeg's
// silence detector, turned into the clips between them.
#pragma once

#include "converter_engine/clip_selection.h"
#include "converter_engine/media_probe.h"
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

namespace kestrova::engine {

namespace SilenceSuggestions {

enum class Failure { settings, source, incomplete, changed, cancelled };

// The user's sentence for a failure; failureFromMessage accepts exactly these texts.
std::string_view message(Failure failure);
std::optional<Failure> failureFromMessage(std::string_view text);

} // namespace SilenceSuggestions

// What the user chose for one analysis.
struct SilenceSettings {
    double noiseDB = 0;        // dB, -80 to -10
    double minimumSilence = 0; // seconds, 0.1 to 60
    double padding = 0;        // seconds kept on each side of a cut silence, 0 to 2
    double minimumClip = 0;    // seconds, 0.1 to 60

    bool operator==(const SilenceSettings&) const = default;

    // Every field finite and within its inclusive range; else Failure::settings.
    [[nodiscard]] std::expected<void, SilenceSuggestions::Failure> validate() const;
};

namespace SilenceSuggestions {

inline constexpr double maximumDuration = 21'600;
inline constexpr double kProbeTimeoutSeconds = 30;
inline constexpr double kScanTimeoutSeconds = 120;

// The filter graph that scans the first audio track of a source of `duration` seconds; for
// validated settings.
std::string scanGraph(double duration, const SilenceSettings& settings);
// ffmpeg's arguments (without the program) for that scan; ffmpeg reads the graph from its
// standard input.
std::vector<std::string> scanArguments(const std::filesystem::path& source);

using KeepError = std::variant<Failure, ClipSelection::Invalid>;

// The clips between the silences of a scan: `output` is the detector's metadata lines, `progress`
// the last lines of ffmpeg's progress report. Fails with incomplete when the scan did not provably
// finish or its report is inconsistent, and with ClipSelection::Invalid::count past 500 clips.
// Pure apart from the fresh ids.
[[nodiscard]] std::expected<std::vector<ClipSelection>, KeepError> keepClips(std::string_view output, std::string_view progress,
                                                              double duration, const SilenceSettings& settings);

using AnalyzeError = std::variant<Failure, MediaProbeError, ClipSelection::Invalid, base::SysError>;

// Probes the source, scans it and returns the suggested clips, possibly none. Blocks until
// both children have ended; cancel `cancel` from another thread to stop them. The source's attribute reads and ffmpeg's launch failure
// pass on as platform errors, a failed probe as its MediaProbeError.
[[nodiscard]] std::expected<std::vector<ClipSelection>, AnalyzeError> analyze(const std::filesystem::path& source,
                                                                const Tools& tools,
                                                                const base::CancelToken& cancel,
                                                                const SilenceSettings& settings);

} // namespace SilenceSuggestions

} // namespace kestrova::engine
