/*
 * Decides by extension whether a dropped name is a video. The check runs against one fixed table
 * of 23 lower-case extensions, which is also handed out as a span.
 */
#include "presets_model/video_file_types.h"

#include <array>
#include <string>

namespace kestrova::presets {

namespace {

constexpr std::array<std::string_view, 23> kVideoExtensions = {
    "mov", "qt", "mp4", "mpg4", "m4v", "mpg", "mpeg", "mpe", "m1v", "m2v", "avi", "3gp",
    "3gpp", "3g2", "3gp2", "dv", "mts", "m2ts", "ts", "mkv", "webm", "flv", "wmv"};

} // namespace

std::span<const std::string_view> videoFileExtensions()
{
    return kVideoExtensions;
}

bool isVideoFileName(std::string_view fileName)
{
    auto slash = fileName.rfind('/');
    if (slash != std::string_view::npos)
        fileName.remove_prefix(slash + 1);
    auto dot = fileName.rfind('.');
    // Only the last path component is checked. No dot, a leading dot such as ".mov", or a trailing
    // dot gives false, while "clip.TAR.MOV" matches through its last extension, lower-cased to
    // "mov".
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == fileName.size())
        return false;
    std::string ext(fileName.substr(dot + 1));
    for (char& c : ext) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    for (auto known : kVideoExtensions) {
        if (ext == known)
            return true;
    }
    return false;
}

} // namespace kestrova::presets
