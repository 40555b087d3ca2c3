// Identity of a user-chosen ffmpeg/ffprobe pair and its stored JSON form.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrova::engine {

struct Tools;

struct ExternalSoftwareHEVCToolchain {
    struct Executable {
        std::string resolvedPath;
        std::string sha256; // 64 lower-case hex digits
        std::string version;
        bool operator==(const Executable&) const = default;
    };

    std::string selectedDirectoryPath;
    Executable ffmpeg;
    Executable ffprobe;

    bool operator==(const ExternalSoftwareHEVCToolchain&) const = default;

    // The stored form: {"selectedDirectoryPath", "ffmpeg": {...}, "ffprobe": {...}}.
    std::string encode() const;
    // All six strings are required; other keys are ignored. Anything else: nullopt.
    static std::optional<ExternalSoftwareHEVCToolchain> decode(std::string_view json);

    // `base` with ffmpeg and ffprobe replaced by this toolchain's programs and this
    // record as its identity.
    Tools tools(const Tools& base) const;
};

} // namespace kestrova::engine
