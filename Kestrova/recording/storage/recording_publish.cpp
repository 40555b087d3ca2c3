#include "Kestrova/recording/storage/recording_publish.h"

#include "Kestrova/recording/storage/destination_check.h"

#include "kestrova_base/files/file_copy.h"
#include "kestrova_base/files/random_id.h"
#include "kestrova_base/files/staged_publish.h"
#include "kestrova_base/files/sys_file.h"
#include "kestrova_base/threads/cancel_token.h"

namespace kestrova::app::RecordingFolders {

namespace {

// The publisher's failures in the words the recording's user reads.
std::unexpected<RecordingFailure> failureOf(const platform::PublishError& error, const std::string& name)
{
    switch (error.kind) {
    case platform::PublishFailure::nameTaken:
        return std::unexpected(RecordingFailure(RecordingError::outputExists(name)));
    case platform::PublishFailure::folderChanged:
        return recordingFailure(RecordingError::Code::destinationUnavailable);
    case platform::PublishFailure::unsuitable:
        return recordingFailure(RecordingError::Code::unsupportedRecordingStorage);
    default:
        return RecordingFolders::failureOf(error.error);
    }
}

} // namespace

Result<void> copyContents(int source, int target)
{
    if (auto copied = platform::copyUnchangedFile(source, target, platform::CancelToken()); !copied)
        return failureOf(copied.error());
    return {};
}

Result<void> publish(const std::filesystem::path& source, const std::filesystem::path& destination,
                     const std::optional<DestinationIdentity>& expected)
{
    const std::string name = destination.filename().string();
    auto opened = platform::openPublication(source, destination, platform::FolderLink::refuse);
    if (!opened)
        return failureOf(opened.error(), name);
    const platform::OpenedPublication& publication = *opened;
    if (expected) {
        auto current = destinationIdentity(publication.folderPath, publication.folder.get());
        if (!current)
            return std::unexpected(current.error());
        if (!expected->matches(*current, publication.recordedFolder))
            return recordingFailure(RecordingError::Code::destinationUnavailable);
    }

    platform::StagedCopyOptions options;
    options.makeStagingFolder = [&]() -> platform::SysResult<std::filesystem::path> {
        const std::string stagingName = std::string(kStagingFolderPrefix) + platform::makeUuidV4();
        if (auto made = platform::mkdirAt(publication.folder.get(), stagingName, kPrivateFolderMode); !made)
            return std::unexpected(made.error());
        return publication.folderPath / stagingName;
    };
    options.stagedName = std::string(kStagedFileName);
    options.newFileMode = kPermissionProbeMode;
    // The new name is on disk when this returns, before the caller marks the take published and
    // deletes its segments: a power loss cannot keep the deletions and lose the only copy.
    if (auto published = platform::publishByStagedCopy(publication, options); !published)
        return failureOf(published.error(), name);
    return {};
}

} // namespace kestrova::app::RecordingFolders
