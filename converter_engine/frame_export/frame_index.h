// A compact one-line JSON listing of a published frames folder, derived from its manifest.
#pragma once

#include "converter_engine/frame_export/frame_manifest.h"

#include <array>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::engine {

struct FrameIndex {
    using Size = std::array<std::int64_t, 2>; // width, height

    struct Entry {
        std::string file;
        double time = 0;
        FrameManifest::Reason reason = FrameManifest::Reason::first;
        double holdsUntil = 0;
        std::optional<bool> followingSpanPruned; // only ever true; absent for false
        std::optional<Size> size;                // only when the stills differ in size
        bool operator==(const Entry&) const = default;
    };

    std::string directory;
    std::int64_t version = 0;
    std::optional<std::vector<FrameManifest::Sheet>> contactSheets;
    std::optional<Size> frameSize; // when every still has this size
    FrameManifest::Summary summary;
    std::vector<FrameWarning> warnings;
    std::vector<Entry> frames;

    bool operator==(const FrameIndex&) const = default;

    static FrameIndex make(const FrameManifest& manifest, const std::filesystem::path& directory);

    // One line, sorted keys, plain slashes. Fails when a time is not finite.
    [[nodiscard]] std::expected<std::string, FrameManifest::EncodeError> jsonData() const;
};

} // namespace kestrova::engine
