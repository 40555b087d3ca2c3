/*
 * Builds the texts that rows and log lines show for jobs, and reduces a tool's error output to
 * what may be logged. Log-bound text passes two stages in order: redactStderrLine drops paths,
 * file names and metadata values from one line, then sanitizeForLog caps its length and masks
 * control characters. redactedTailLines applies both stages to the last lines of an error tail,
 * and engineErrorSummary joins those lines behind a file label. framesFolderBytes and fileSize
 * stat the file system without following a final link.
 */
#include "Kestrova/queue/job_texts.h"

#include "Kestrova/queue/transcription_job.h"
#include "Kestrova/transcription_core/core/transcription_texts.h"
#include "converter_engine/frame_export/frame_export_texts.h"
#include "kestrova_base/files/sys_file.h"
#include "kestrova_base/files/unique_fd.h"
#include "kestrova_base/text/ascii_text.h"
#include "kestrova_base/text/byte_count_text.h"
#include "kestrova_base/text/number_text.h"
#include "kestrova_base/text/unicode_text.h"

#include <fcntl.h>

#include <array>
#include <cmath>
#include <limits>

namespace kestrova::app {

namespace {

// Any extension outside this list becomes "other" in extensionLabel, and it also stops
// redactStderrLine from trimming a "name.ext: message" line.
constexpr std::array<std::string_view, 20> kLoggedMediaExtensions = {
    "mp4", "mov", "m4v", "mkv", "webm", "avi", "flv", "wmv", "ts",   "m2ts",
    "gif", "mpg", "mpeg", "3gp", "m4a", "mp3", "wav", "aac", "flac", "opus"};
// Counted in code points after lossy decoding, not in bytes, so truncation never cuts a multibyte
// character in half.
constexpr std::size_t kLogScalarLimit = 300;
constexpr std::size_t kLoggedTailLines = 5;

// Case-insensitive: "MP4" matches "mp4".
bool isLoggedExtension(std::string_view extension)
{
    const std::string lower = base::asciiLower(extension);
    for (auto known : kLoggedMediaExtensions) {
        if (lower == known)
            return true;
    }
    return false;
}

// Only the six ASCII white-space characters count, so no byte of a UTF-8 sequence is ever taken as
// blank.
bool isAsciiBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isAsciiBlank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isAsciiBlank(text.back()))
        text.remove_suffix(1);
    return text;
}

} // namespace

std::string extensionLabel(const std::filesystem::path& file)
{
    // The extension keeps its leading dot, which is erased here; a name without an extension gives
    // an empty string and so "other". Example: "Clip.MOV" gives "mov", and "notes.txt" gives
    // "other".
    std::string extension = file.extension().string();
    if (!extension.empty())
        extension.erase(0, 1);
    if (!extension.empty() && isLoggedExtension(extension))
        return base::asciiLower(extension);
    return "other";
}

std::string actionLogLabel(const std::optional<ActionDescriptor>& descriptor)
{
    if (!descriptor)
        return "unknown";
    const ActionID& id = descriptor->id;
    if (const auto* preset = std::get_if<ActionID::Preset>(&id.value))
        return preset->id;
    if (id.is<ActionID::ExtractAudio>())
        return "action.extract-audio";
    if (id.is<ActionID::FastCut>())
        return "action.fast-cut";
    if (id.is<ActionID::Transcribe>())
        return "action.transcribe";
    // Any id not matched above holds Frames, the fifth alternative of the variant.
    return "action.frames";
}

std::string redactStderrLine(std::string_view line)
{
    // A line with a slash is taken to hold a path. Everything up to the last ": " after the last
    // slash is dropped, and a line with no such separator is replaced whole. Example:
    // "/tmp/in.mp4: Invalid data" gives "Invalid data".
    if (const auto slash = line.rfind('/'); slash != std::string_view::npos) {
        const std::string_view after = line.substr(slash + 1);
        const auto separator = after.rfind(": ");
        if (separator == std::string_view::npos)
            return "<redacted>";
        return std::string(after.substr(separator + 2));
    }
    // An indented "key: value" line whose key is one word is treated as a metadata entry and
    // replaced whole, value included. Example: "    title   : My trip" gives "<redacted
    // metadata>".
    if (!line.empty() && isAsciiBlank(line.front())) {
        if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            const std::string_view key = trimmed(line.substr(0, colon));
            if (key.find(' ') == std::string_view::npos && key.find('\t') == std::string_view::npos)
                return "<redacted metadata>";
        }
    }
    // With no slash, the text before the last ": " is dropped only when it ends in a logged media
    // extension. Example: "in.mkv: Invalid argument" gives "Invalid argument"; every other line
    // passes unchanged.
    if (const auto separator = line.rfind(": "); separator != std::string_view::npos) {
        const std::string_view before = line.substr(0, separator);
        if (const auto dot = before.rfind('.'); dot != std::string_view::npos && isLoggedExtension(before.substr(dot + 1)))
            return std::string(line.substr(separator + 2));
    }
    return std::string(line);
}

std::string sanitizeForLog(std::string_view text)
{
    auto points = base::unicode::decodeLossy(text);
    if (points.size() > kLogScalarLimit)
        points.resize(kLogScalarLimit);
    // Tab, newline and carriage return fall in the masked range too, so no logged value can start
    // a new log line.
    for (char32_t& c : points) {
        // Cc only: format characters such as joiners are text, not control.
        if (c < 0x20 || (c >= 0x7F && c < 0xA0))
            c = U'?';
    }
    return base::unicode::encode(points);
}

// Splits on "\n" only, so a "\r" left at a line end becomes "?" in sanitizeForLog. Empty pieces
// are skipped before counting, so blank lines never take one of the five places.
std::vector<std::string> redactedTailLines(std::string_view stderrTail)
{
    std::vector<std::string_view> pieces;
    while (!stderrTail.empty()) {
        const auto newline = stderrTail.find('\n');
        const std::string_view piece = stderrTail.substr(0, newline);
        if (!piece.empty())
            pieces.push_back(piece);
        if (newline == std::string_view::npos)
            break;
        stderrTail.remove_prefix(newline + 1);
    }
    // Example: eight non-empty lines give first = 3, which keeps pieces 3 to 7.
    const std::size_t first = pieces.size() > kLoggedTailLines ? pieces.size() - kLoggedTailLines : 0;
    std::vector<std::string> lines;
    for (std::size_t i = first; i < pieces.size(); ++i)
        lines.push_back(sanitizeForLog(redactStderrLine(pieces[i])));
    return lines;
}

std::string engineErrorSummary(std::string_view fileLabel, std::string_view step, std::optional<std::int32_t> exitCode,
                               const std::vector<std::string>& lines)
{
    // Only the file label is sanitised here; `step` and `lines` are appended as given, which is
    // why lines come already redacted from redactedTailLines. Without an exit code the text reads
    // "exit n/a".
    std::string summary = sanitizeForLog(fileLabel) + " \u2014 " + std::string(step) + " exit "
        + (exitCode ? base::formatInt(*exitCode) : std::string("n/a")) + ": ";
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0)
            summary += "\n  ";
        summary += lines[i];
    }
    return summary;
}

// Unlike redactedTailLines, this keeps every line, empty ones included, and neither caps the
// length nor masks control characters. A text without "\n" comes back as one redacted line.
std::string redactedWarning(std::string_view text)
{
    std::string result;
    bool first = true;
    while (true) {
        const auto newline = text.find('\n');
        if (!first)
            result += '\n';
        result += redactStderrLine(text.substr(0, newline));
        first = false;
        if (newline == std::string_view::npos)
            return result;
        text.remove_prefix(newline + 1);
    }
}

std::optional<std::string> jobPhaseLabel(engine::JobPhase phase)
{
    // Encoding has no label, so the row shows its ordinary progress; the return after the switch
    // covers a value outside the enumerators.
    switch (phase) {
    case engine::JobPhase::encoding:
        return std::nullopt;
    case engine::JobPhase::copyingToDestination:
        return "Copying to destination\u2026";
    case engine::JobPhase::checkingCut:
        return "Checking cut\u2026";
    }
    return std::nullopt;
}

std::string framesPhaseLabel(FrameExtractionPhase phase)
{
    switch (phase) {
    case FrameExtractionPhase::analyzing:
        return "Finding screen changes\u2026";
    case FrameExtractionPhase::extracting:
        return "Saving frames\u2026";
    case FrameExtractionPhase::publishing:
        return "Finishing\u2026";
    }
    return {};
}

std::string framesWarningText(FrameWarning warning)
{
    return std::string(engine::frameWarningText(warning));
}

std::string transcriptionStageLabel(const TranscriptionStage& stage)
{
    switch (stage.kind) {
    case TranscriptionStage::Kind::preparing:
        return std::string(transcription::texts::kStagePreparing);
    case TranscriptionStage::Kind::transcribing:
        // A total below 2 reads as sending the whole file. Otherwise the part number and the total
        // are placed between the three text pieces.
        if (stage.total < 2)
            return std::string(transcription::texts::kStageSendingWhole);
        return std::string(transcription::texts::kStageSendingPartPrefix) + base::formatInt(stage.part)
            + std::string(transcription::texts::kStageSendingPartOf) + base::formatInt(stage.total)
            + std::string(transcription::texts::kStageSendingPartSuffix);
    case TranscriptionStage::Kind::writing:
        return std::string(transcription::texts::kStageWriting);
    }
    return {};
}

std::string appendedWarningNote(const std::optional<std::string>& note, const std::string& text)
{
    // With no note, the text alone is the result. Otherwise each line of the note is compared
    // exactly with `text`, and a match returns the note unchanged, so adding the same warning
    // twice shows it once.
    if (!note)
        return text;
    std::string_view rest = *note;
    while (true) {
        const auto newline = rest.find('\n');
        if (rest.substr(0, newline) == text)
            return *note;
        if (newline == std::string_view::npos)
            break;
        rest.remove_prefix(newline + 1);
    }
    return *note + "\n" + text;
}

std::string framesSummaryText(const engine::FrameManifest& manifest, std::optional<std::int64_t> folderBytes)
{
    const auto count = static_cast<std::int64_t>(manifest.frames.size());
    // "1 frame" only for exactly one; zero reads "0 frames". The size part is left out for an
    // empty manifest and when any frame differs in width or height from the first.
    std::string summary = count == 1 ? std::string("1 frame") : base::formatInt(count) + " frames";
    if (!manifest.frames.empty()) {
        const auto& first = manifest.frames.front();
        bool sameSize = true;
        for (const auto& frame : manifest.frames)
            sameSize = sameSize && frame.width == first.width && frame.height == first.height;
        if (sameSize)
            summary += " \u00B7 " + base::formatInt(first.width) + "\u00D7" + base::formatInt(first.height);
    }
    // Any format other than PNG is labelled JPEG.
    summary += manifest.settings.format == FrameImageFormat::png ? " \u00B7 PNG" : " \u00B7 JPEG";
    if (folderBytes)
        summary += " \u00B7 " + base::formatFileByteCount(*folderBytes);
    return summary;
}

std::optional<std::int64_t> framesFolderBytes(const std::filesystem::path& folder)
{
    // The directory is listed through one descriptor, and each name is stat'ed relative to it
    // without following links. Links and subfolders therefore add nothing, a name that fails to
    // stat is skipped, and only one level is counted.
    auto fd = base::openAt(AT_FDCWD, folder.string(), O_RDONLY | O_DIRECTORY);
    if (!fd)
        return std::nullopt;
    auto names = base::listDirectory(fd->get());
    if (!names)
        return std::nullopt;
    std::int64_t total = 0;
    for (const auto& name : *names) {
        auto info = base::statAt(fd->get(), name, AT_SYMLINK_NOFOLLOW);
        if (info && S_ISREG(info->st_mode))
            total += static_cast<std::int64_t>(info->st_size);
    }
    return total;
}

std::optional<std::int64_t> fileSize(const std::filesystem::path& file)
{
    auto info = base::statAt(AT_FDCWD, file.string(), AT_SYMLINK_NOFOLLOW);
    if (!info)
        return std::nullopt;
    return static_cast<std::int64_t>(info->st_size);
}

std::int64_t roundedProbeSeconds(std::optional<double> seconds)
{
    if (!seconds || !std::isfinite(*seconds))
        return -1;
    const double rounded = std::round(*seconds);
    // The bound keeps the cast defined, since ±9.2e18 lies just inside the int64 range. Example:
    // 12.5 rounds to 13, -0.4 to 0, and NaN or infinity gives -1.
    if (rounded < -9.2e18 || rounded > 9.2e18)
        return -1;
    return static_cast<std::int64_t>(rounded);
}

} // namespace kestrova::app
