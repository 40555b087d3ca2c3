// The words of job runs: what rows show for phases, stages and warnings, how files and
// actions are named in log lines, and how a tool's error lines are made safe to log. Pure;
// any thread.
#pragma once

#include "Kestrova/queue/frames_job.h"
#include "Kestrova/queue/job_kind.h"
#include "converter_engine/job_failure.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::app {

struct TranscriptionStage;

// The lower-case extension when it is one of the media extensions logs may name, else "other".
std::string extensionLabel(const std::filesystem::path& file);
// The name of an item's action in log lines: the preset id, "action.…", or "unknown".
std::string actionLogLabel(const std::optional<ActionDescriptor>& descriptor);

// Keeps a tool error line's diagnostic words; drops paths, file names and metadata values.
std::string redactStderrLine(std::string_view line);
// The first 300 code points, each control character replaced by "?".
std::string sanitizeForLog(std::string_view text);
// The last five non-empty lines of an error tail, redacted and sanitised.
std::vector<std::string> redactedTailLines(std::string_view stderrTail);
// "<file label> — <step> exit <code|n/a>: <lines joined by a line break and two blanks>".
std::string engineErrorSummary(std::string_view fileLabel, std::string_view step, std::optional<std::int32_t> exitCode,
                               const std::vector<std::string>& lines);
// A warning text as it may reach the log and the recent errors: every line redacted.
std::string redactedWarning(std::string_view text);

// Row texts.
std::optional<std::string> jobPhaseLabel(engine::JobPhase phase);
std::string framesPhaseLabel(FrameExtractionPhase phase);
std::string framesWarningText(FrameWarning warning);
std::string transcriptionStageLabel(const TranscriptionStage& stage);
// The note with the text added on its own line, unless a line of it already says exactly that.
std::string appendedWarningNote(const std::optional<std::string>& note, const std::string& text);

// "12 frames · 1280×720 · JPEG · 3.4 MB"; the size part only when every frame has one size.
std::string framesSummaryText(const engine::FrameManifest& manifest, std::optional<std::int64_t> folderBytes);
// The bytes of the regular files directly in the folder; nullopt when it cannot be listed.
std::optional<std::int64_t> framesFolderBytes(const std::filesystem::path& folder);
// The size of a file (links not followed), or nullopt.
std::optional<std::int64_t> fileSize(const std::filesystem::path& file);

// The job-probe duration: whole seconds, halves away from zero; -1 when unknown or out of range.
std::int64_t roundedProbeSeconds(std::optional<double> seconds);

} // namespace kestrova::app
