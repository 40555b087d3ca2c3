// One take in memory: its folder, where its recording goes, how it was recorded and how many
// segments were started; with the operations that write, read, list, check and join it.
// A plain value, copied freely (copies share the lease). Every operation blocks: any thread
// but the GUI thread.
#pragma once

#include "Kestrova/recording/storage/recording_identity.h"
#include "Kestrova/recording/storage/recording_lease.h"
#include "Kestrova/recording/storage/recording_namespace_names.h"

#include "converter_engine/tools.h"
#include "kestrova_base/threads/cancel_token.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrova::app {

// Where a joined take's recording now is, and a folder that still holds files of the take
// for the caller to remove later (absent when everything was removed).
struct JoinResult {
    std::filesystem::path url;
    std::optional<std::filesystem::path> cleanupDirectory;
    bool operator==(const JoinResult&) const = default;
};

struct RecordingFiles {
    std::filesystem::path directory;
    std::filesystem::path destination; // destination folder + file name
    std::int64_t framesPerSecond = 30;
    std::optional<std::int64_t> expectedAudioTrackCount;
    std::optional<std::filesystem::path> legacyDirectory;
    bool isPrivate = true;
    std::optional<recording_folders::DestinationIdentity> destinationIdentity;
    recording_folders::LeaseRef ownership; // never written; null in every value read from disk
    std::int64_t startedSegments = 0;
    // A part showed one picture for more than a second (the computer could not keep up).
    bool showsStillPicture = false;

    // Replaces take.json with one that counts `count` started segments; the old manifest
    // stays whole on failure. The caller stores the count after success.
    [[nodiscard]] recording_folders::Result<void> writeManifest(std::int64_t count) const;

    // Reads and checks an existing take; noVideo for a linked, oversized or unusable manifest,
    // incompatibleSegments for impossible values, ENOENT without take.json. Changes nothing.
    [[nodiscard]] static recording_folders::Result<RecordingFiles> open(const std::filesystem::path& takeFolder);

    // take.json's bytes, read without following links from a folder that really is one.
    [[nodiscard]] static recording_folders::Result<std::string> readManifestData(const std::filesystem::path& takeFolder);

    // The segment files in order; missingSegments for a gap or too few, noVideo for a segment
    // name on anything but a regular file.
    [[nodiscard]] recording_folders::Result<std::vector<std::filesystem::path>> segmentURLs() const;

    // The same take as a private take: an older take is copied into a new take folder in
    // `recoveryRoot` and left as it was.
    [[nodiscard]] recording_folders::Result<RecordingFiles> privateTake(const std::filesystem::path& recoveryRoot) const;

    // Checks one MPEG-4 file with ffprobe and returns its first video track's length in seconds:
    // noVideo without usable H.264 video, incompatibleSegments when the audio tracks or the
    // length do not fit. A probe that cannot run is a service error.
    [[nodiscard]] static recording_folders::Result<double> validateSegment(const std::filesystem::path& url,
                                                              std::optional<double> expectedDuration,
                                                              double tolerance,
                                                              std::optional<std::int64_t> expectedAudioTrackCount,
                                                              const engine::Tools& tools,
                                                              const base::CancelToken& cancel);

    // Publishes the take's recording at `destination` without replacing anything, then removes
    // the take's files. Empty segment files hold nothing recorded and are left out of it;
    // noVideo when nothing was recorded. No failure touches a segment or take.json.
    [[nodiscard]] recording_folders::Result<JoinResult> joinSegments(const std::filesystem::path& recoveryRoot,
                                                        const engine::Tools& tools,
                                                        const base::CancelToken& cancel) const;

    // Composes the checked segments into one "joined-<UUID>.mp4" in the take folder and checks
    // it; on failure the file is removed again (a full drive reads as ENOSPC). `segments` are
    // this take's segment files in order.
    [[nodiscard]] recording_folders::Result<std::filesystem::path> exportSegments(const std::vector<std::filesystem::path>& segments,
                                                                     const engine::Tools& tools,
                                                                     const base::CancelToken& cancel) const;
};

} // namespace kestrova::app
