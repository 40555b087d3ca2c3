// The "Open-source components" notices: what this build runs and links, with the versions
// that change from one system to the next read at run time.
#pragma once

#include "converter_engine/tools.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::app {

// Where the corresponding source of the GPL programs can be downloaded.
inline constexpr std::string_view kSourceDownloadPage = "https://sources.debian.org/src/ffmpeg/";

struct ComponentVersions {
    std::optional<std::string> ffmpeg;        // "5.1.9-0+deb12u1"
    std::optional<std::string> ffmpegLicense; // "GPLv2 or later"
    std::optional<std::string> gifsicle;      // "1.93"
    std::string qt;
    std::string curl;
    bool operator==(const ComponentVersions&) const = default;
};

struct Notice {
    std::string title;
    std::string text;
    bool operator==(const Notice&) const = default;
};

// From `ffmpeg -version`: the word after "ffmpeg version" on the first line.
std::optional<std::string> ffmpegVersionFromOutput(std::string_view output);
// From `ffmpeg -L`: "GPLv2 or later", "LGPLv3", … as the build states its licence.
std::optional<std::string> ffmpegLicenseFromOutput(std::string_view output);
// From `gifsicle --version`: the last word of the first line when it names Gifsicle.
std::optional<std::string> gifsicleVersionFromOutput(std::string_view output);

// "FFmpeg" followed by the version up to its first hyphen; "FFmpeg" alone without one.
std::string ffmpegNoticeTitle(const std::optional<std::string>& version);

std::vector<Notice> openSourceNotices(const ComponentVersions& versions);

// Runs the programs (blocking, a few seconds at most each) and reads the linked libraries'
// own versions. Any thread.
ComponentVersions readComponentVersions(const std::optional<engine::Tools>& tools);

} // namespace kestrova::app
