#include "Kestrova/recording/storage/recording_publish.h"

#include "Kestrova/recording/storage/destination_check.h"

#include "kestrova_base/files/file_copy.h"
#include "kestrova_base/files/random_id.h"
#include "kestrova_base/files/staged_publish.h"
#include "kestrova_base/files/sys_file.h"
#include "kestrova_base/threads/cancel_token.h"

namespace kestrova::app::recording_folders {

namespace {

// The publisher's failures in the words the recording's user reads.
std::unexpected<RecordingFailure> failureOf(const base::PublishError& error, const std::string& name)
{
    switch (error.kind) {
    case base::PublishFailure::nameTaken:
        return std::unexpected(RecordingFailure(RecordingError::outputExists(name)));
    case base::PublishFailure::folderChanged:
        return recordingFailure(RecordingError::Code::destinationUnavailable);
    case base::PublishFailure::unsuitable:
        return recordingFailure(RecordingError::Code::unsupportedRecordingStorage);
    default:
        return recording_folders::failureOf(error.error);
    }
}

} // namespace

Result<void> copyContents(int source, int target)
{
    if (auto copied = base::copyUnchangedFile(source, target, base::CancelToken()); !copied)
        return failureOf(copied.error());
    return {};
}

Result<void> publish(const std::filesystem::path& source, const std::filesystem::path& destination,
                     const std::optional<DestinationIdentity>& expected)
{
    const std::string name = destination.filename().string();
    auto opened = base::openPublication(source, destination, base::FolderLink::refuse);
    if (!opened)
        return failureOf(opened.error(), name);
    const base::OpenedPublication& publication = *opened;
    if (expected) {
        auto current = destinationIdentity(publication.folderPath, publication.folder.get());
        if (!current)
            return std::unexpected(current.error());
        if (!expected->matches(*current, publication.recordedFolder))
            return recordingFailure(RecordingError::Code::destinationUnavailable);
    }

    base::StagedCopyOptions options;
    // Held by its descriptor from the moment it is made: others who may write in the folder
    // can swap its name, never what the copy reaches.
    options.makeStagingFolder = [&] {
        return base::HeldFolder::make(publication.folder.get(),
                                      std::string(kStagingFolderPrefix) + base::makeUuidV4());
    };
    options.stagedName = std::string(kStagedFileName);
    options.newFileMode = kPermissionProbeMode;
    // The new name is on disk when this returns, before the caller marks the take published and
    // deletes its segments: a power loss cannot keep the deletions and lose the only copy.
    if (auto published = base::publishByStagedCopy(publication, options); !published)
        return failureOf(published.error(), name);
    return {};
}

} // namespace kestrova::app::recording_folders
