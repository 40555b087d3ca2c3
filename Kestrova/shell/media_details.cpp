/*
 * Turns one media file's ffprobe description into labelled rows for the info popover, and holds
 * small formatters the queue row shares. Both load, which runs ffprobe through the engine's probe
 * with a timeout, and rowsFromJSON, which decodes text already in hand, end in buildRows, so both
 * give the same rows. Numeric fields arrive as text and are parsed strictly. A field that fails to
 * parse drops its row or part instead of showing raw text. Each double-to-int64 cast is first
 * checked by fitsInt64.
 */
#include "Kestrova/shell/media_details.h"

#include "Kestrova/kit/ui_text_formats.h"
#include "Kestrova/shell/media_details_texts.h"
#include "converter_engine/media_probe_document.h"
#include "kestrova_base/text/clock_text.h"
#include "kestrova_base/text/number_text.h"

#include <cmath>

namespace kestrova::app::MediaDetails {

namespace {

constexpr double kInt64Limit = 9223372036854775807.0; // 2^63, the first double out of range

// Half-open: -2^63 is a valid int64 and passes, while 2^63 itself is one past the largest int64
// and fails.
bool fitsInt64(double value)
{
    return value >= -kInt64Limit && value < kInt64Limit;
}

// A signed decimal integer, the whole text, with an optional leading "+".
std::optional<std::int64_t> strictInteger(std::string_view text)
{
    // Without this check "+-5" would reach parseIntWhole as "-5", letting a text carry two signs.
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-')
            return std::nullopt;
    }
    return base::parseIntWhole(text);
}

std::string joined(const std::vector<std::string>& parts)
{
    std::string text;
    for (const auto& part : parts) {
        if (!text.empty())
            text += " \u00B7 ";
        text += part;
    }
    return text;
}

std::string fileSizeText(std::int64_t bytes)
{
    return byteCountText(bytes).toStdString();
}

Rows buildRows(const engine::MediaInfo& info, const std::filesystem::path& file)
{
    const engine::MediaDescription& description = info.description;
    // The file name row comes first in every result, so the rows are never empty.
    Rows rows{{std::string(kFileRowLabel), file.filename().string()}};
    if (description.sizeText) {
        // A size text that is not a whole integer, such as "12.5", drops the Size row.
        if (auto bytes = strictInteger(*description.sizeText))
            rows.push_back({std::string(kSizeRowLabel), fileSizeText(*bytes)});
    }
    // The container's long name wins; the short container name from info is the fallback.
    if (description.containerLongName)
        rows.push_back({std::string(kContainerRowLabel), *description.containerLongName});
    else if (info.container)
        rows.push_back({std::string(kContainerRowLabel), *info.container});
    if (description.durationText) {
        // Only unparseable text drops the row; a parsed negative or huge value still shows, as
        // durationText's unknown text.
        if (auto seconds = base::parseDoubleWhole(*description.durationText))
            rows.push_back({std::string(kDurationRowLabel), durationText(*seconds)});
    }
    if (description.bitRateText) {
        if (auto bits = base::parseDoubleWhole(*description.bitRateText))
            rows.push_back({std::string(kBitrateRowLabel), bitrateText(*bits)});
    }
    if (const auto& video = description.firstVideo) {
        std::vector<std::string> parts;
        if (video->codec)
            parts.push_back(*video->codec);
        // Resolution needs both dimensions, as in "1920×1080".
        if (video->width && video->height)
            parts.push_back(base::formatInt(*video->width) + "\u00D7" + base::formatInt(*video->height));
        // The average rate wins; when it gives no positive rate, as ffprobe's "0/0" does, the base
        // rate is tried.
        auto rate = frameRateText(video->averageFrameRate);
        if (!rate)
            rate = frameRateText(video->baseFrameRate);
        if (rate)
            parts.push_back(*rate);
        // The Video row needs at least one part, while the Pixel format row stands on its own.
        if (!parts.empty())
            rows.push_back({std::string(kVideoRowLabel), joined(parts)});
        if (video->pixelFormat)
            rows.push_back({std::string(kPixelFormatRowLabel), *video->pixelFormat});
    }
    const auto& audio = description.firstAudio;
    // A file without an audio stream still gets an Audio row reading "none"; audio is the last
    // row, so this returns early.
    if (!audio) {
        rows.push_back({std::string(kAudioRowLabel), std::string(kNoAudioText)});
        return rows;
    }
    // The codec part is always present ("unknown" when missing), so the Audio row is never empty.
    std::vector<std::string> parts{audio->codec.value_or(std::string(kUnknownCodecText))};
    if (audio->sampleRate) {
        if (auto hertz = base::parseDoubleWhole(*audio->sampleRate); hertz && std::isfinite(*hertz) && *hertz >= 0) {
            // Example: "48000" gives exactly 48, shown as "48 kHz"; "44100" gives 44.1, shown with
            // one decimal as "44.1 kHz".
            const double k = *hertz / 1000;
            if (std::trunc(k) == k && fitsInt64(k))
                parts.push_back(kilohertzText(base::formatInt(static_cast<std::int64_t>(k))));
            else
                parts.push_back(kilohertzText(base::formatFixed(k, 1)));
        }
    }
    if (audio->channels) {
        // Only 1 and 2 have names; any other count, 0 or 6 alike, reads "N ch".
        const std::int64_t n = *audio->channels;
        parts.push_back(n == 1   ? std::string(kMonoText)
                        : n == 2 ? std::string(kStereoText)
                                 : channelCountText(base::formatInt(n)));
    }
    rows.push_back({std::string(kAudioRowLabel), joined(parts)});
    return rows;
}

} // namespace

std::expected<Rows, engine::MediaProbeError> rowsFromJSON(std::string_view json, const std::filesystem::path& file)
{
    // A decode failure passes through as the probe's own error.
    auto info = engine::MediaProbe::decode(json);
    if (!info)
        return std::unexpected(info.error());
    return buildRows(*info, file);
}

std::expected<Rows, LoadError> load(const std::filesystem::path& file, const std::filesystem::path& ffprobe,
                                    base::ProcessRunner& runner)
{
    // The runner is the caller's, so another thread can cancel the probe while this call blocks.
    auto document = engine::MediaProbe::runDocument(
        {.source = file,
         .ffprobe = ffprobe,
         .arguments = engine::MediaProbe::arguments(file, false, engine::MediaInputPolicy::unrestricted),
         .timeoutSeconds = kProbeTimeoutSeconds},
        runner);
    if (!document) {
        // A launch failure is worded by the system's own message.
        if (const auto& launch = document.error().launchError)
            return std::unexpected(LoadError{*launch});
        // Every other failure keeps the whole probe error, so errorText can word it by kind.
        return std::unexpected(LoadError{document.error()});
    }
    return buildRows(engine::MediaProbe::mediaInfo(*document), file);
}

std::string errorText(const LoadError& error)
{
    using Kind = engine::MediaProbeError::Kind;
    if (const auto* launch = std::get_if<base::SysError>(&error))
        return launch->message();
    const auto& probe = std::get<engine::MediaProbeError>(error);
    switch (probe.kind) {
    case Kind::timedOut: return std::string(kProbeTimedOutText);
    case Kind::unparseableOutput: return std::string(kProbeUnreadableText);
    case Kind::outputTooLarge: return std::string(kProbeTooLargeText);
    case Kind::ffprobeFailed: return probeFailedText(probe.stderrText);
    // Empty text: the caller treats a cancellation as nothing to show.
    case Kind::cancelled: return {};
    case Kind::notRegularFile: return probe.userMessage();
    }
    // Reached only by a kind value outside the listed cases.
    return probe.userMessage();
}

std::string durationText(double seconds)
{
    // NaN and negatives read as unknown; infinity and anything from 2^63 seconds up fail fitsInt64
    // after truncation.
    if (std::isnan(seconds) || seconds < 0 || !fitsInt64(std::trunc(seconds)))
        return std::string(kDurationUnknownText);
    return base::clockText(seconds, base::ClockLayout::minutes);
}

std::string bitrateText(double bitsPerSecond)
{
    // Example: 1,234,567 b/s gives "1.2 Mb/s"; 800,000 b/s gives 800 and "800 kb/s".
    if (bitsPerSecond >= 1000000)
        return megabitsPerSecondText(base::formatFixed(bitsPerSecond / 1000000, 1));
    return kilobitsPerSecondText(base::formatFixed(bitsPerSecond / 1000, 0));
}

std::optional<std::string> frameRateText(const std::optional<std::string>& rational)
{
    if (!rational)
        return std::nullopt;
    // Splits on every slash and skips empty or non-numeric pieces, so "30000/1001" gives two
    // numbers, "25" one, and "1/2/3" three, which is rejected below.
    std::vector<double> numbers;
    std::string_view rest = *rational;
    while (true) {
        const std::size_t slash = rest.find('/');
        const std::string_view piece = rest.substr(0, slash);
        if (!piece.empty()) {
            if (auto number = base::parseDoubleWhole(piece))
                numbers.push_back(*number);
        }
        if (slash == std::string_view::npos)
            break;
        rest.remove_prefix(slash + 1);
    }
    double rate = 0;
    if (numbers.size() == 1)
        rate = numbers[0];
    else if (numbers.size() == 2 && numbers[1] > 0)
        rate = numbers[0] / numbers[1];
    else
        return std::nullopt;
    // Rejects zero and negative rates, and an infinite one from a huge numerator.
    if (!std::isfinite(rate) || !(rate > 0))
        return std::nullopt;
    // Example: "50/2" is exactly 25, giving "25 fps"; "30000/1001" is about 29.97, giving "29.97
    // fps".
    if (std::trunc(rate) == rate && fitsInt64(rate))
        return framesPerSecondText(base::formatInt(static_cast<std::int64_t>(rate)));
    return framesPerSecondText(base::formatFixed(rate, 2));
}

std::string accessibilityLabel(std::string_view title, std::optional<std::int64_t> bytes,
                               std::optional<double> durationSeconds)
{
    std::string text(title);
    if (durationSeconds)
        text += ", " + durationText(*durationSeconds);
    // The size part is always there and the duration only when given: "title, duration, size".
    text += ", " + (bytes ? fileSizeText(*bytes) : std::string(kSizeUnknownText));
    return text;
}

SizeChange sizeChange(std::optional<std::int64_t> source, std::optional<std::int64_t> output)
{
    // A source of at least one byte keeps the division below off zero; an empty output is allowed
    // and reads 100% smaller.
    if (!source || !output || *source < 1 || *output < 0)
        return {};
    if (*source == *output)
        return {SizeChange::Kind::same};
    // Example: 1000 to 370 bytes is |370 − 1000| / 1000 × 100 = 63, smaller; 1000 to 2500 is 150,
    // larger. A change under half a percent rounds to 0 but keeps its direction.
    const double percent = std::round(std::fabs(static_cast<double>(*output) - static_cast<double>(*source)) /
                                      static_cast<double>(*source) * 100);
    // Only a huge ratio fails here, and it then reads as unknown.
    if (!fitsInt64(percent))
        return {};
    return {*output > *source ? SizeChange::Kind::larger : SizeChange::Kind::smaller,
            static_cast<std::int64_t>(percent)};
}

std::string sizeChangeText(const SizeChange& change)
{
    switch (change.kind) {
    case SizeChange::Kind::smaller: return percentSmallerText(change.percent);
    case SizeChange::Kind::larger: return percentLargerText(change.percent);
    case SizeChange::Kind::same: return std::string(kSameSizeText);
    case SizeChange::Kind::unknown: return std::string(kSizeChangeUnknownText);
    }
    // Reached only by a kind value outside the enum.
    return std::string(kSizeChangeUnknownText);
}

} // namespace kestrova::app::MediaDetails
