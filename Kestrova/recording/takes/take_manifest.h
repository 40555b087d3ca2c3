// take.json, the small document that says where a take's recording goes and how many
// segments were started: its decoded form, the compact writer form and the tolerant reader.
// Pure; any thread.
#pragma once

#include "Kestrova/recording/storage/recording_identity.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kestrova::app {

struct TakeManifest {
    std::int64_t version = 2;
    std::optional<std::string> destinationPath;
    std::optional<recording_folders::DestinationIdentity> destinationIdentity;
    std::optional<std::string> legacyDirectory;
    std::string filename;
    std::optional<std::int64_t> framesPerSecond;
    std::optional<std::int64_t> startedSegments;
    std::optional<std::int64_t> expectedAudioTrackCount;
    // A part showed one picture for more than a second: what a recovered take must say.
    std::optional<bool> showsStillPicture;
};

// Why the bytes are no manifest: not JSON, not an object, a required key missing or a key of
// the wrong type.
struct ManifestDecodeError {
    std::string reason;
    bool operator==(const ManifestDecodeError&) const = default;
};

// Compact JSON, absent fields left out, every "/" written as "\/".
std::string encodeManifest(const TakeManifest& manifest);

// Any object with the keys in any order; unknown keys ignored, null counts as absent.
// Values are not range-checked here: opening the take does that.
[[nodiscard]] std::expected<TakeManifest, ManifestDecodeError> decodeManifest(std::string_view bytes);

} // namespace kestrova::app
