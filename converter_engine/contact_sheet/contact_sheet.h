// One JPEG picture showing up to 36 kept stills as labelled thumbnails in a grid.
// Pure functions of their inputs and the frame files; run on the frame export's thread.
#pragma once

#include "converter_engine/frame_export/frame_extraction_options.h"
#include "converter_engine/frame_export/frame_manifest.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace kestrova::engine::ContactSheet {

struct Tile {
    std::filesystem::path image; // absolute path of a JPEG or PNG still
    std::int64_t index = 0;      // 1-based number in the export
    double time = 0;             // seconds, shown in the label
    bool operator==(const Tile&) const = default;
};

// Never shown to the user: any failure drops the sheets and the export goes on.
enum class Failure { unreadableFrame, drawing, encoding };

struct Layout {
    std::int64_t columns = 1;
    std::int64_t rows = 1;
    std::int64_t tileWidth = 1;
    std::int64_t tileHeight = 1;
    std::int64_t sheetWidth = 0;
    std::int64_t sheetHeight = 0;
    bool operator==(const Layout&) const = default;
};

// The grid for `tileCount` ≥ 1 tiles whose largest height ÷ width is `ratio`: at most six
// columns, at most 2576 pixels high, tiles at most 320 pixels wide.
Layout contactSheetLayout(std::int64_t tileCount, double ratio);

// "7 · 1:05.3", "120 · 1:02:05.0": the frame number and its time to the tenth.
std::string contactSheetLabel(std::int64_t index, double time);

// JPEG bytes (quality 80) of one sheet; `tiles` is not empty.
[[nodiscard]] std::expected<std::string, Failure> render(const std::vector<Tile>& tiles, double ratio);

// One sheet of manifest stills that still carry their "%06d" names in `folder`.
[[nodiscard]] std::expected<std::string, Failure> renderFrames(const std::vector<FrameManifest::Frame>& frames,
                                                 const std::filesystem::path& folder, FrameImageFormat format);

} // namespace kestrova::engine::ContactSheet
