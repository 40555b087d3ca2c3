// What an engine conversion produces: container and encoder, size, rate, quality, trim
// and the GIF options. Plain values, safe to copy and read on any thread.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::engine {

// The order is the listing order; kCodecFacts in the .cpp is indexed by it.
enum class VideoCodec { h264, h265, av1, vp9, h264VT, hevcVT };

inline constexpr std::array<VideoCodec, 6> kAllVideoCodecs = {
    VideoCodec::h264, VideoCodec::h265, VideoCodec::av1,
    VideoCodec::vp9, VideoCodec::h264VT, VideoCodec::hevcVT};

// The ffmpeg encoder name passed after "-c:v" ("libx264", "h264_videotoolbox", ...).
std::string_view rawValue(VideoCodec codec);
// Exact, case-sensitive match of a raw value.
std::optional<VideoCodec> videoCodecFromRawValue(std::string_view text);
// The quality used when the options carry no crf (-crf, or -q:v for hardware encoders).
int defaultQuality(VideoCodec codec);
// h265 and hevcVT, decided by the encoder name.
bool isHEVC(VideoCodec codec);
// Only h265 (encoder "libx265").
bool usesLibx265(VideoCodec codec);

class OutputFormat {
public:
    enum class Kind { mp4, webm, gif };

    static constexpr OutputFormat mp4(VideoCodec codec) { return {Kind::mp4, codec}; }
    static constexpr OutputFormat webm(VideoCodec codec) { return {Kind::webm, codec}; }
    static constexpr OutputFormat gif() { return {Kind::gif, VideoCodec::h264}; }

    constexpr Kind kind() const { return m_kind; }
    constexpr bool isGif() const { return m_kind == Kind::gif; }
    // The encoder of an MP4 or WebM; nullopt for a GIF.
    constexpr std::optional<VideoCodec> videoCodec() const
    {
        return isGif() ? std::nullopt : std::optional<VideoCodec>(m_codec);
    }

    bool operator==(const OutputFormat&) const = default;

private:
    constexpr OutputFormat(Kind kind, VideoCodec codec) : m_kind(kind), m_codec(codec) {}

    Kind m_kind;
    VideoCodec m_codec; // fixed for gif, so memberwise equality is right
};

class Scale {
public:
    enum class Kind { fitWidth, fitHeight, original, half, third };

    static constexpr Scale fitWidth(int width) { return {Kind::fitWidth, width}; }
    static constexpr Scale fitHeight(int height) { return {Kind::fitHeight, height}; }
    static constexpr Scale original() { return {Kind::original, 0}; }
    static constexpr Scale half() { return {Kind::half, 0}; }
    static constexpr Scale third() { return {Kind::third, 0}; }

    constexpr Kind kind() const { return m_kind; }
    // The width of fitWidth or the height of fitHeight; 0 otherwise.
    constexpr int pixels() const { return m_pixels; }

    // The ffmpeg scale filter, or nullopt for original. MP4 and WebM need even
    // dimensions; a GIF takes the exact ones.
    std::optional<std::string> scaleFilter(bool evenDimensions) const;

    bool operator==(const Scale&) const = default;

private:
    constexpr Scale(Kind kind, int pixels) : m_kind(kind), m_pixels(pixels) {}

    Kind m_kind;
    int m_pixels;
};

// Times in the engine's time syntax, read by parseTimecodeSeconds. Compared literally:
// "60" and "1:00" are different trims.
struct Trim {
    std::optional<std::string> start; // absent: the beginning
    std::optional<std::string> end;   // absent: the end of the source

    bool isEmpty() const { return !start && !end; }
    bool operator==(const Trim&) const = default;
};

class GifLossy {
public:
    enum class Kind { level, off, defaultLevel };

    static constexpr GifLossy level(int value) { return {Kind::level, value}; }
    static constexpr GifLossy off() { return {Kind::off, 0}; }
    // gifsicle's lossy mode at its own default level.
    static constexpr GifLossy defaultLevel() { return {Kind::defaultLevel, 0}; }

    constexpr Kind kind() const { return m_kind; }
    // The lossiness of level(); 0 otherwise.
    constexpr int value() const { return m_value; }

    bool operator==(const GifLossy&) const = default;

private:
    constexpr GifLossy(Kind kind, int value) : m_kind(kind), m_value(value) {}

    Kind m_kind;
    int m_value;
};

struct ConversionOptions {
    OutputFormat format = OutputFormat::mp4(VideoCodec::h264);
    Scale scale = Scale::original();
    std::optional<int> fps;   // absent: the source rate (MP4, WebM) or 10 (GIF)
    std::optional<int> crf;   // absent: defaultQuality of the codec
    std::string preset = "medium"; // -preset of libx264/libx265, passed unchecked
    Trim trim;
    std::string dither = "sierra2_4a"; // paletteuse dither, GIF only; a plain name (the builder refuses others)
    GifLossy lossy = GifLossy::off();
    bool optimizeGif = true;

    bool operator==(const ConversionOptions&) const = default;
};

} // namespace kestrova::engine
