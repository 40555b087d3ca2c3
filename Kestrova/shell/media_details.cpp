#include "Kestrova/shell/media_details.h"

#include "Kestrova/kit/ui_text_formats.h"
#include "converter_engine/number_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cmath>

namespace kestrova::app::MediaDetails {

namespace {

constexpr double kInt64Limit = 9223372036854775807.0; // 2^63, the first double out of range

bool fitsInt64(double value)
{
    return value >= -kInt64Limit && value < kInt64Limit;
}

// The members the popover reads, each optional; a member of another type fails the decode.
struct Stream {
    std::optional<std::string> codecType, codecName, pixFmt, avgFrameRate, rFrameRate, sampleRate;
    std::optional<std::int64_t> width, height, channels;
};
struct Format {
    std::optional<std::string> formatName, formatLongName, duration, size, bitRate;
};
struct Output {
    std::vector<Stream> streams;
    std::optional<Format> format;
};

struct DecodeError {};

std::optional<std::string> stringMember(const QJsonObject& object, const char* name)
{
    const QJsonValue value = object.value(QLatin1String(name));
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        throw DecodeError{};
    return value.toString().toStdString();
}

std::optional<std::int64_t> integerMember(const QJsonObject& object, const char* name)
{
    const QJsonValue value = object.value(QLatin1String(name));
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    const double number = value.toDouble();
    if (!value.isDouble() || std::trunc(number) != number || !fitsInt64(number))
        throw DecodeError{};
    return static_cast<std::int64_t>(number);
}

Output decode(std::string_view json)
{
    QJsonParseError problem;
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(json.data(), static_cast<qsizetype>(json.size())), &problem);
    if (problem.error != QJsonParseError::NoError || !document.isObject())
        throw DecodeError{};
    const QJsonObject root = document.object();
    Output output;
    if (const QJsonValue streams = root.value(QLatin1String("streams")); !streams.isUndefined() && !streams.isNull()) {
        if (!streams.isArray())
            throw DecodeError{};
        for (const QJsonValue& entry : streams.toArray()) {
            if (!entry.isObject())
                throw DecodeError{};
            const QJsonObject s = entry.toObject();
            output.streams.push_back(Stream{stringMember(s, "codec_type"), stringMember(s, "codec_name"),
                                            stringMember(s, "pix_fmt"), stringMember(s, "avg_frame_rate"),
                                            stringMember(s, "r_frame_rate"), stringMember(s, "sample_rate"),
                                            integerMember(s, "width"), integerMember(s, "height"),
                                            integerMember(s, "channels")});
        }
    }
    if (const QJsonValue format = root.value(QLatin1String("format")); !format.isUndefined() && !format.isNull()) {
        if (!format.isObject())
            throw DecodeError{};
        const QJsonObject f = format.toObject();
        output.format = Format{stringMember(f, "format_name"), stringMember(f, "format_long_name"),
                               stringMember(f, "duration"), stringMember(f, "size"), stringMember(f, "bit_rate")};
    }
    return output;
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

Rows buildRows(const Output& output, const std::filesystem::path& file)
{
    Rows rows{{"File", file.filename().string()}};
    if (const auto& format = output.format) {
        if (format->size) {
            if (auto bytes = strictInteger(*format->size))
                rows.push_back({"Size", fileSizeText(*bytes)});
        }
        if (format->formatLongName)
            rows.push_back({"Container", *format->formatLongName});
        else if (format->formatName)
            rows.push_back({"Container", *format->formatName});
        if (format->duration) {
            if (auto seconds = engine::parseDoubleWhole(*format->duration))
                rows.push_back({"Duration", durationText(*seconds)});
        }
        if (format->bitRate) {
            if (auto bits = engine::parseDoubleWhole(*format->bitRate))
                rows.push_back({"Bitrate", bitrateText(*bits)});
        }
    }
    const Stream* video = nullptr;
    const Stream* audio = nullptr;
    for (const auto& stream : output.streams) {
        if (!video && stream.codecType == "video")
            video = &stream;
        if (!audio && stream.codecType == "audio")
            audio = &stream;
    }
    if (video) {
        std::vector<std::string> parts;
        if (video->codecName)
            parts.push_back(*video->codecName);
        if (video->width && video->height)
            parts.push_back(engine::formatInt(*video->width) + "\u00D7" + engine::formatInt(*video->height));
        auto rate = frameRateText(video->avgFrameRate);
        if (!rate)
            rate = frameRateText(video->rFrameRate);
        if (rate)
            parts.push_back(*rate);
        if (!parts.empty())
            rows.push_back({"Video", joined(parts)});
        if (video->pixFmt)
            rows.push_back({"Pixel format", *video->pixFmt});
    }
    if (!audio) {
        rows.push_back({"Audio", "none"});
        return rows;
    }
    std::vector<std::string> parts{audio->codecName.value_or("unknown")};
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
    try {
        return buildRows(decode(json), file);
    } catch (const DecodeError&) {
        return std::unexpected(engine::MediaProbeError::of(engine::MediaProbeError::Kind::unparseableOutput));
    }
}

std::expected<Rows, LoadError> load(const std::filesystem::path& file, const std::filesystem::path& ffprobe,
                                    platform::ProcessRunner& runner)
{
    using Kind = engine::MediaProbeError::Kind;
    platform::ProcessRunner::CaptureOptions options;
    options.timeoutSeconds = kProbeTimeoutSeconds;
    options.captureOutput = true;
    auto result = runner.runCapturing(
        ffprobe, {"-v", "error", "-print_format", "json", "-show_format", "-show_streams", file.string()},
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
