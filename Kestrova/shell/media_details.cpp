#include "Kestrova/shell/media_details.h"

#include "Kestrova/kit/ui_text_formats.h"
#include "converter_engine/number_text.h"

#include <cmath>

namespace kestrova::app::MediaDetails {

namespace {

constexpr double kInt64Limit = 9223372036854775807.0; // 2^63, the first double out of range

bool fitsInt64(double value)
{
    return value >= -kInt64Limit && value < kInt64Limit;
}

// A signed decimal integer, the whole text, with an optional leading "+".
std::optional<std::int64_t> strictInteger(std::string_view text)
{
    if (!text.empty() && text.front() == '+') {
        text.remove_prefix(1);
        if (!text.empty() && text.front() == '-')
            return std::nullopt;
    }
    return engine::parseIntWhole(text);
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
    Rows rows{{"File", file.filename().string()}};
    if (description.sizeText) {
        if (auto bytes = strictInteger(*description.sizeText))
            rows.push_back({"Size", fileSizeText(*bytes)});
    }
    if (description.containerLongName)
        rows.push_back({"Container", *description.containerLongName});
    else if (info.container)
        rows.push_back({"Container", *info.container});
    if (description.durationText) {
        if (auto seconds = engine::parseDoubleWhole(*description.durationText))
            rows.push_back({"Duration", durationText(*seconds)});
    }
    if (description.bitRateText) {
        if (auto bits = engine::parseDoubleWhole(*description.bitRateText))
            rows.push_back({"Bitrate", bitrateText(*bits)});
    }
    if (const auto& video = description.firstVideo) {
        std::vector<std::string> parts;
        if (video->codec)
            parts.push_back(*video->codec);
        if (video->width && video->height)
            parts.push_back(engine::formatInt(*video->width) + "\u00D7" + engine::formatInt(*video->height));
        auto rate = frameRateText(video->averageFrameRate);
        if (!rate)
            rate = frameRateText(video->baseFrameRate);
        if (rate)
            parts.push_back(*rate);
        if (!parts.empty())
            rows.push_back({"Video", joined(parts)});
        if (video->pixelFormat)
            rows.push_back({"Pixel format", *video->pixelFormat});
    }
    const auto& audio = description.firstAudio;
    if (!audio) {
        rows.push_back({"Audio", "none"});
        return rows;
    }
    std::vector<std::string> parts{audio->codec.value_or("unknown")};
    if (audio->sampleRate) {
        if (auto hertz = engine::parseDoubleWhole(*audio->sampleRate); hertz && std::isfinite(*hertz) && *hertz >= 0) {
            const double k = *hertz / 1000;
            if (std::trunc(k) == k && fitsInt64(k))
                parts.push_back(engine::formatInt(static_cast<std::int64_t>(k)) + " kHz");
            else
                parts.push_back(engine::formatFixed(k, 1) + " kHz");
        }
    }
    if (audio->channels) {
        const std::int64_t n = *audio->channels;
        parts.push_back(n == 1 ? std::string("mono") : n == 2 ? std::string("stereo") : engine::formatInt(n) + " ch");
    }
    rows.push_back({"Audio", joined(parts)});
    return rows;
}

} // namespace

std::expected<Rows, engine::MediaProbeError> rowsFromJSON(std::string_view json, const std::filesystem::path& file)
{
    auto info = engine::MediaProbe::decode(json);
    if (!info)
        return std::unexpected(info.error());
    return buildRows(*info, file);
}

std::expected<Rows, LoadError> load(const std::filesystem::path& file, const std::filesystem::path& ffprobe,
                                    platform::ProcessRunner& runner)
{
    using Kind = engine::MediaProbeError::Kind;
    platform::ProcessRunner::CaptureOptions options;
    options.timeoutSeconds = kProbeTimeoutSeconds;
    options.captureOutput = true;
    auto result = runner.runCapturing(
        ffprobe, engine::MediaProbe::arguments(file, false, engine::MediaInputPolicy::unrestricted),
        std::move(options));
    if (!result)
        return std::unexpected(LoadError{result.error()});
    if (result->timedOut)
        return std::unexpected(LoadError{engine::MediaProbeError::of(Kind::timedOut)});
    if (result->wasCancelled)
        return std::unexpected(LoadError{engine::MediaProbeError::of(Kind::cancelled)});
    if (result->stdoutOverflowed)
        return std::unexpected(LoadError{engine::MediaProbeError::of(Kind::outputTooLarge)});
    if (result->exitCode != 0 || !result->stdoutData || result->stdoutData->empty())
        return std::unexpected(LoadError{engine::MediaProbeError::ffprobeFailed(result->exitCode, result->stderrTail)});
    auto rows = rowsFromJSON(*result->stdoutData, file);
    if (!rows)
        return std::unexpected(LoadError{rows.error()});
    return *rows;
}

std::string errorText(const LoadError& error)
{
    using Kind = engine::MediaProbeError::Kind;
    if (const auto* launch = std::get_if<platform::SysError>(&error))
        return launch->message();
    const auto& probe = std::get<engine::MediaProbeError>(error);
    switch (probe.kind) {
    case Kind::timedOut: return "ffprobe timed out";
    case Kind::unparseableOutput: return "ffprobe output couldn\u2019t be read";
    case Kind::outputTooLarge: return "ffprobe reported more metadata than this popover can read";
    case Kind::ffprobeFailed: return probe.stderrText.empty() ? "ffprobe failed" : "ffprobe failed: " + probe.stderrText;
    case Kind::cancelled: return {};
    case Kind::notRegularFile: return probe.userMessage();
    }
    return probe.userMessage();
}

std::string durationText(double seconds)
{
    if (std::isnan(seconds) || seconds < 0)
        return "duration unknown";
    const double rounded = std::round(seconds);
    if (!fitsInt64(rounded))
        return "duration unknown";
    const auto total = static_cast<std::int64_t>(rounded);
    auto twoDigits = [](std::int64_t value) {
        return (value < 10 ? "0" : "") + engine::formatInt(value);
    };
    if (total < 3600)
        return engine::formatInt(total / 60) + ":" + twoDigits(total % 60);
    return engine::formatInt(total / 3600) + ":" + twoDigits(total % 3600 / 60) + ":" + twoDigits(total % 60);
}

std::string bitrateText(double bitsPerSecond)
{
    if (bitsPerSecond >= 1000000)
        return engine::formatFixed(bitsPerSecond / 1000000, 1) + " Mb/s";
    return engine::formatFixed(bitsPerSecond / 1000, 0) + " kb/s";
}

std::optional<std::string> frameRateText(const std::optional<std::string>& rational)
{
    if (!rational)
        return std::nullopt;
    std::vector<double> numbers;
    std::string_view rest = *rational;
    while (true) {
        const std::size_t slash = rest.find('/');
        const std::string_view piece = rest.substr(0, slash);
        if (!piece.empty()) {
            if (auto number = engine::parseDoubleWhole(piece))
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
    if (!std::isfinite(rate) || !(rate > 0))
        return std::nullopt;
    if (std::trunc(rate) == rate && fitsInt64(rate))
        return engine::formatInt(static_cast<std::int64_t>(rate)) + " fps";
    return engine::formatFixed(rate, 2) + " fps";
}

std::string accessibilityLabel(std::string_view title, std::optional<std::int64_t> bytes,
                               std::optional<double> durationSeconds)
{
    std::string text(title);
    if (durationSeconds)
        text += ", " + durationText(*durationSeconds);
    text += ", " + (bytes ? fileSizeText(*bytes) : std::string("size unknown"));
    return text;
}

SizeChange sizeChange(std::optional<std::int64_t> source, std::optional<std::int64_t> output)
{
    if (!source || !output || *source < 1 || *output < 0)
        return {};
    if (*source == *output)
        return {SizeChange::Kind::same};
    const double percent = std::round(std::fabs(static_cast<double>(*output) - static_cast<double>(*source)) /
                                      static_cast<double>(*source) * 100);
    if (!fitsInt64(percent))
        return {};
    return {*output > *source ? SizeChange::Kind::larger : SizeChange::Kind::smaller,
            static_cast<std::int64_t>(percent)};
}

std::string sizeChangeText(const SizeChange& change)
{
    switch (change.kind) {
    case SizeChange::Kind::smaller: return engine::formatInt(change.percent) + "% smaller";
    case SizeChange::Kind::larger: return engine::formatInt(change.percent) + "% larger";
    case SizeChange::Kind::same: return "same size";
    case SizeChange::Kind::unknown: return "size change unknown";
    }
    return "size change unknown";
}

} // namespace kestrova::app::MediaDetails
