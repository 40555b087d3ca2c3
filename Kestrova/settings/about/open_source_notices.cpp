/*
 * Reads the versions of the external ffmpeg and gifsicle programs and of the linked Qt and
 * libcurl, and turns them into a list of title-and-text notices. readComponentVersions runs each
 * program through ProcessRunner with a time-out and passes the captured output to the parsers,
 * which fill ComponentVersions. openSourceNotices formats those fields and falls back to bare
 * titles or generic wording for any version it could not learn. The parsers are pure functions of
 * the output text.
 */
#include "Kestrova/settings/about/open_source_notices.h"

#include "kestrova_base/processes/process_runner.h"

#include <curl/curl.h>

#include <QtGlobal>

#include <regex>

namespace kestrova::app {

namespace {

// This limit applies to each program run. readComponentVersions makes up to three runs, so the
// worst case is about fifteen seconds in all.
constexpr double kVersionTimeoutSeconds = 5;

std::string_view firstLine(std::string_view text)
{
    // find returns npos when there is no newline, and substr clamps the count, so text without a
    // newline comes back whole.
    return text.substr(0, text.find('\n'));
}

std::optional<std::string> runForText(const std::filesystem::path& program, const std::vector<std::string>& arguments)
{
    base::ProcessRunner runner;
    base::ProcessRunner::CaptureOptions options;
    options.timeoutSeconds = kVersionTimeoutSeconds;
    options.captureOutput = true;
    // Standard error is merged into the captured output, so a tool that prints its version there
    // is still parsed.
    options.mergeStderr = true;
    auto result = runner.runCapturing(program, arguments, std::move(options));
    // A failed start, a time-out, overflowed output or no captured data each yield nullopt. The
    // exit status is not checked, so output from a nonzero exit is still parsed.
    if (!result || result->timedOut || result->stdoutOverflowed || !result->stdoutData)
        return std::nullopt;
    return result->stdoutData;
}

} // namespace

std::optional<std::string> ffmpegVersionFromOutput(std::string_view output)
{
    // The pattern is anchored at the start of the first line. \S+ takes the whole version word,
    // including any suffix after a hyphen.
    static const std::regex pattern(R"(^ffmpeg version (\S+))");
    const std::string line(firstLine(output));
    std::smatch match;
    if (!std::regex_search(line, match, pattern))
        return std::nullopt;
    return match[1].str();
}

std::optional<std::string> ffmpegLicenseFromOutput(std::string_view output)
{
    // Group 1 is "Lesser" or "Library", group 2 the version number and group 5 the "any later
    // version" clause. The lazy [\s\S]*? lets the match span lines and stop at the nearest
    // "version".
    static const std::regex pattern(
        R"(GNU\s+(Lesser\s+|Library\s+)?General\s+Public\s+License[\s\S]*?version\s+(\d+(\.\d+)?)(\s+of\s+the\s+License)?(,\s+or\s+\(at\s+your\s+option\)\s+any\s+later\s+version)?)");
    const std::string text(output);
    std::smatch match;
    if (!std::regex_search(text, match, pattern))
        return std::nullopt;
    // "GNU Lesser General Public License … version 2.1 of the License, or (at your option) any
    // later version" gives "LGPLv2.1 or later". Without "Lesser"/"Library" and without the clause,
    // "version 3" gives "GPLv3".
    std::string name = match[1].matched ? "LGPLv" : "GPLv";
    name += match[2].str();
    if (match[5].matched)
        name += " or later";
    return name;
}

std::optional<std::string> gifsicleVersionFromOutput(std::string_view output)
{
    // The version must start with a digit and end the first line, with trailing spaces allowed. A
    // first line ending in "Gifsicle 1.93" gives "1.93".
    static const std::regex pattern(R"(Gifsicle (\d[\w.]*)\s*$)");
    const std::string line(firstLine(output));
    std::smatch match;
    if (!std::regex_search(line, match, pattern))
        return std::nullopt;
    return match[1].str();
}

std::string ffmpegNoticeTitle(const std::optional<std::string>& version)
{
    if (!version)
        return "FFmpeg";
    std::string_view text = *version;
    // Leading hyphens are dropped before the cut at the next hyphen, so "5.1.9-0+deb12u1" gives
    // "FFmpeg 5.1.9". A version made only of hyphens gives plain "FFmpeg".
    while (!text.empty() && text.front() == '-')
        text.remove_prefix(1);
    const std::string_view first = text.substr(0, text.find('-'));
    return first.empty() ? "FFmpeg" : "FFmpeg " + std::string(first);
}

std::vector<Notice> openSourceNotices(const ComponentVersions& versions)
{
    // An empty version leaves the bare name, with no trailing space.
    const auto titled = [](std::string name, const std::string& version) {
        return version.empty() ? name : name + " " + version;
    };
    std::vector<Notice> notices;
    // When the licence could not be parsed, the sentence points the reader at `ffmpeg -L` instead.
    notices.push_back({ffmpegNoticeTitle(versions.ffmpeg),
                       "This software uses FFmpeg, licensed under " +
                           (versions.ffmpegLicense ? "the " + *versions.ffmpegLicense
                                                   : std::string("the license its build states (ffmpeg -L)")) +
                           ", run as the system's ffmpeg and ffprobe programs; its source can be downloaded at " +
                           std::string(kSourceDownloadPage)});
    notices.push_back({"Video encoders used through FFmpeg",
                       "x264 (VideoLAN, GPL); SVT-AV1 (Alliance for Open Media \u2014 BSD-3-Clause-Clear, legacy BSD "
                       "2-Clause code, and the AOM Patent License 1.0); libvpx (WebM Project, BSD 3-Clause plus "
                       "Google's additional patent grant); and Opus (Xiph.Org and contributors, BSD 3-Clause)."});
    // value_or("") sends a missing gifsicle version to the bare-name case of `titled`.
    notices.push_back({titled("Gifsicle", versions.gifsicle.value_or("")),
                       "\u00a9 Eddie Kohler, licensed under the GPLv2."});
    notices.push_back({titled("Qt", versions.qt),
                       "\u00a9 The Qt Company Ltd. and other contributors, used under the GNU LGPL v3 as the "
                       "system's shared libraries."});
    notices.push_back({titled("libcurl", versions.curl),
                       "\u00a9 Daniel Stenberg and many contributors, licensed under the curl license (an MIT/X "
                       "derivative)."});
    notices.push_back({"Other libraries",
                       "nlohmann/json and utf8proc (MIT license); OpenSSL's libcrypto (Apache License 2.0); "
                       "libsystemd (GNU LGPL v2.1); and, for contact sheets, cairo and Pango (GNU LGPL v2.1) and "
                       "libjpeg-turbo (BSD-style and IJG licenses)."});
    return notices;
}

ComponentVersions readComponentVersions(const std::optional<engine::Tools>& tools)
{
    ComponentVersions versions;
    versions.qt = qVersion();
    // Both the returned pointer and its version string are checked for null. In either case `curl`
    // stays empty.
    if (const curl_version_info_data* curl = curl_version_info(CURLVERSION_NOW); curl && curl->version)
        versions.curl = curl->version;
    // Without tools, only the linked libraries are filled, and the three optional fields stay
    // nullopt.
    if (!tools)
        return versions;
    // -hide_banner keeps ffmpeg's build banner out of the output. Each field stays nullopt when
    // its run or its parse fails.
    if (auto output = runForText(tools->ffmpeg, {"-hide_banner", "-version"}))
        versions.ffmpeg = ffmpegVersionFromOutput(*output);
    if (auto output = runForText(tools->ffmpeg, {"-hide_banner", "-L"}))
        versions.ffmpegLicense = ffmpegLicenseFromOutput(*output);
    if (auto output = runForText(tools->gifsicle, {"--version"}))
        versions.gifsicle = gifsicleVersionFromOutput(*output);
    return versions;
}

} // namespace kestrova::app
