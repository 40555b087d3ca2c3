// Where the engine finds ffmpeg, ffprobe and gifsicle.
#pragma once

#include "converter_engine/external_software_hevc_toolchain.h"

#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrova::engine {

// A failed lookup, with one entry per place examined.
struct ToolsError {
    std::vector<std::string> checked;

    // "ffmpeg/ffprobe/gifsicle not found. Checked:\n  • <entry>\n  • <entry>"
    std::string description() const;
    bool operator==(const ToolsError&) const = default;
};

// The places a lookup examines; `current()` reads them from the running program and the
// environment, tests build their own.
struct ToolPlaces {
    std::filesystem::path bundleRoot;            // <root>: its libexec/kestrova holds the helpers
    std::optional<std::string> toolsDirVariable; // CONVERTER_TOOLS_DIR, absent when unset or empty

    static ToolPlaces current();
    std::filesystem::path helpersFolder() const;
};

// A plain value handed to every job.
struct Tools {
    static constexpr std::array<std::string_view, 3> kProgramNames{"ffmpeg", "ffprobe", "gifsicle"};

    std::filesystem::path ffmpeg;
    std::filesystem::path ffprobe;
    std::filesystem::path gifsicle;
    // Set only when an external toolchain's programs replace ffmpeg and ffprobe.
    std::optional<ExternalSoftwareHEVCToolchain> externalSoftwareHEVCIdentity;

    bool operator==(const Tools&) const = default;

    // The three programs in the bundle's helpers folder; absent unless all are executable.
    static std::optional<Tools> bundled(const std::filesystem::path& bundleRoot);
    static std::optional<Tools> bundledInMainBundle();
    // The three programs in CONVERTER_TOOLS_DIR; absent when unset or incomplete.
    static std::optional<Tools> fromEnvironment(const ToolPlaces& places = ToolPlaces::current());
    // Only the bundle; on failure the error lists both places' diagnostics.
    [[nodiscard]] static std::expected<Tools, ToolsError> locate(const ToolPlaces& places = ToolPlaces::current());
    // The CONVERTER_TOOLS_DIR line, then the bundled helpers line.
    static std::vector<std::string> diagnosticLines(const ToolPlaces& places = ToolPlaces::current());
    // "<label> (<folder>): ffmpeg missing, ffprobe not executable"; absent when all is well.
    static std::optional<std::string> folderProblems(const std::filesystem::path& folder, std::string_view label);

    // The <root> of the running program: realpath("/proc/self/exe") lies in <root>/bin or
    // <root>/libexec/kestrova (any other folder counts as <root>/<folder>).
    static std::filesystem::path runningBundleRoot();
};

} // namespace kestrova::engine
