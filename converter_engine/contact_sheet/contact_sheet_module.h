// The contact-sheet drawing is a module loaded on first use, so programs that never draw a
// sheet (every conversion of the command-line tool) don't load cairo, pango and their ~40
// libraries at start-up. The module and the programs are built together from this header.
#pragma once

#include "converter_engine/frame_export/frame_extraction_options.h"
#include "converter_engine/frame_export/frame_manifest.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kestrova::engine::ContactSheet {

// Raised whenever ModuleEntry or the types it passes change layout.
inline constexpr std::uint32_t kModuleVersion = 1;
inline constexpr const char* kModuleFileName = "kestrova-contact-sheet.so";
inline constexpr const char* kModuleEntrySymbol = "kestrova_contact_sheet_module";

struct ModuleEntry {
    std::uint32_t version; // first, so a mismatched module is refused before anything else is read
    // ContactSheet::renderFrames: true with the JPEG bytes in `jpeg`, false for any failure.
    bool (*renderFrames)(const std::vector<FrameManifest::Frame>& frames, const std::filesystem::path& folder,
                         FrameImageFormat format, std::string& jpeg);
};

} // namespace kestrova::engine::ContactSheet
