// The file-level steps around a frame export's ffmpeg passes: the destination check, reading the
// written stills back, their final names with frames.json, the published folder's name stem and
// the warning list. All run on the job's thread.
#pragma once

#include "converter_engine/frame_export/frame_analysis_settings.h"
#include "converter_engine/frame_export/frame_extraction_options.h"
#include "converter_engine/frame_export/frame_manifest.h"
#include "converter_engine/job_failure.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::engine {

using CapacityOverride = std::function<std::optional<std::int64_t>(const std::filesystem::path& folder)>;

inline constexpr std::int64_t kBytesPerFrameEstimate = 614'400;

// checkDestinationFolder, then room for `frames` stills (24 when none was asked for).
[[nodiscard]] std::expected<void, JobFailure> checkFrameDestination(const std::filesystem::path& folder,
                                                      std::optional<std::int64_t> frames,
                                                      const CapacityOverride& capacity);
// max(frames × 600 KiB, 50 MiB) must be free; an unknown capacity passes.
[[nodiscard]] std::expected<void, JobFailure> checkFrameFreeSpace(const std::filesystem::path& folder, std::int64_t frames,
                                                    const CapacityOverride& capacity);

// "%06d.<ext>" for 1 … count.
std::string numberedFrameName(std::int64_t index, FrameImageFormat format);

// The folder holds exactly 000001 … count, each a regular non-empty file with the format's
// signature, flushed to the drive.
[[nodiscard]] std::expected<void, JobFailure> verifyFrames(const std::filesystem::path& folder, std::int64_t count,
                                             FrameImageFormat format);

// Renames every still to its final name and writes frames.json exclusively and durably. A full
// disk is told as the destination's, the folder the user chose.
[[nodiscard]] std::expected<void, JobFailure> writeFrameManifest(const std::filesystem::path& folder, const FrameManifest& manifest,
                                                   FrameImageFormat format, bool ownerOnly,
                                                   const std::filesystem::path& destination);

// The source's name without its extension, shortened by whole characters (an invalid byte
// counts as one) until it and "-frames" with a number still fit a file name.
std::string publishedStem(const std::filesystem::path& source);

// Each warning once, in the order of first occurrence; the callback hears it once.
class FrameWarningList {
public:
    explicit FrameWarningList(std::function<void(FrameWarning)> onWarning) : m_onWarning(std::move(onWarning)) {}
    void record(FrameWarning warning);
    const std::vector<FrameWarning>& warnings() const { return m_warnings; }

private:
    std::function<void(FrameWarning)> m_onWarning;
    std::vector<FrameWarning> m_warnings;
};

} // namespace kestrova::engine
