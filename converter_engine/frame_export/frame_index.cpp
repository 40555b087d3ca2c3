/*
 * Builds the compact frame index from a manifest and writes it as one JSON line. make copies the
 * manifest's summary, warnings and sheets, and turns each frame into a slimmer entry. jsonData
 * then serialises those entries, leaving out every optional key that is empty.
 */
#include "converter_engine/frame_export/frame_index.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <set>

namespace kestrova::engine {

FrameIndex FrameIndex::make(const FrameManifest& manifest, const std::filesystem::path& directory)
{
    std::set<Size> sizes;
    for (const auto& frame : manifest.frames)
        sizes.insert(Size{frame.width, frame.height});

    FrameIndex index;
    index.directory = directory.native();
    index.version = manifest.version;
    index.contactSheets = manifest.contactSheets;
    // The size is stored once only when every still shares it. With zero frames or mixed sizes,
    // frameSize stays empty and each entry carries its own size; for example, 1280×720 and
    // 720×1280 stills give per-entry sizes.
    if (sizes.size() == 1)
        index.frameSize = *sizes.begin();
    index.summary = manifest.summary;
    index.warnings = manifest.warnings;
    for (const auto& frame : manifest.frames) {
        Entry entry{frame.file, frame.time, frame.reason, frame.holdsUntil, std::nullopt, std::nullopt};
        // Set only when true, so a false flag writes no key.
        if (frame.followingSpanPruned)
            entry.followingSpanPruned = true;
        if (!index.frameSize)
            entry.size = Size{frame.width, frame.height};
        index.frames.push_back(std::move(entry));
    }
    return index;
}

std::expected<std::string, FrameManifest::EncodeError> FrameIndex::jsonData() const
{
    using Json = nlohmann::json;
    Json frameList = Json::array();
    for (const Entry& entry : frames) {
        // Only the two doubles need checking; the first non-finite one aborts the whole encoding.
        if (!std::isfinite(entry.time) || !std::isfinite(entry.holdsUntil))
            return std::unexpected(FrameManifest::EncodeError::nonFiniteNumber);
        Json json{{"file", entry.file},
                  {"time", entry.time},
                  {"reason", rawValue(entry.reason)},
                  {"holdsUntil", entry.holdsUntil}};
        if (entry.followingSpanPruned)
            json["followingSpanPruned"] = *entry.followingSpanPruned;
        if (entry.size)
            json["size"] = *entry.size;
        frameList.push_back(std::move(json));
    }
    Json json{{"directory", directory},
              {"version", version},
              {"summary", toJson(summary)},
              {"warnings", toJson(warnings)},
              {"frames", std::move(frameList)}};
    if (contactSheets) {
        Json sheets = Json::array();
        for (const auto& sheet : *contactSheets)
            sheets.push_back(toJson(sheet));
        json["contactSheets"] = std::move(sheets);
    }
    if (frameSize)
        json["frameSize"] = *frameSize;
    // An indent of -1 gives the single-line form.
    return dumpFrameJson(json, -1);
}

} // namespace kestrova::engine
