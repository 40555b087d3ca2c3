// The contact-sheet step of a frame export: how the kept stills are split into sheets, what
// the sheets are called, and writing them into the frames folder. Drawing is injected, so the
// engine itself links no graphics library.
#pragma once

#include "converter_engine/frame_export/frame_manifest.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kestrova::engine {

inline constexpr std::int64_t kContactSheetMaximumTiles = 36;

// (first, last) frame numbers of each sheet, as even as possible with later sheets taking the
// remainder: 37 frames give 1–18 and 19–37. No frames, no sheets.
std::vector<std::pair<std::int64_t, std::int64_t>> contactSheetPages(std::int64_t keptFrames);

// "contact-sheet.jpg" when there is one sheet, else "contact-sheet-%02d.jpg" from 1.
std::string contactSheetFileName(std::int64_t page, std::int64_t pageCount);

// JPEG bytes of one sheet for the manifest stills it shows; nothing when it cannot be drawn.
using ContactSheetRenderer = std::function<std::optional<std::string>(const std::vector<FrameManifest::Frame>&)>;

struct ContactSheetRun {
    std::vector<FrameManifest::Sheet> written; // what frames.json lists; empty after a failure
    bool skipped = false;                      // a sheet failed: the caller records contactSheetSkipped
};

// Renders and writes every sheet into `folderFd` with the platform's atomic writer (whole or not
// at all, under a name nothing had, 0600 when `ownerOnly` else 0644, flushed). Any failure removes every sheet this run created
// and reports `skipped`; the stills are never touched. Runs on the job's thread.
ContactSheetRun writeContactSheets(const std::vector<FrameManifest::Frame>& frames, int folderFd, bool ownerOnly,
                                   const ContactSheetRenderer& render);

} // namespace kestrova::engine
