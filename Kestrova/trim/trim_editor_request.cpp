/*
 * Builds trim editor requests from a chosen file. If the queue holds that file as an item still
 * waiting for a preset, the request edits that item with its pending trim, clips and mode;
 * otherwise it opens the file with the batch trim as its starting trim. Either way the batch trim
 * and its texts go along. The file panel's patterns are gathered once, and the chooser turns a
 * picked file into the model's current request.
 */
#include "Kestrova/trim/trim_editor_request.h"

#include "Kestrova/queue/intake_identification.h"
#include "Kestrova/queue/queue_model.h"
#include "Kestrova/trim/trim_texts.h"

#include <QMimeDatabase>
#include <QPointer>

#include <algorithm>
#include <system_error>

namespace kestrova::app {

namespace {

constexpr const char* kExtraVideoPatterns[] = {"*.mkv", "*.webm", "*.flv", "*.wmv", "*.ts", "*.m2ts"};

// If the absolute path cannot be formed, the path is used as given.
std::filesystem::path absolutePath(const std::filesystem::path& path)
{
    std::error_code error;
    auto absolute = std::filesystem::absolute(path, error);
    return error ? path : absolute;
}

// The file a path finally names, links followed; none when it cannot be reached.
std::optional<MediaFileIdentity> identityOf(const std::filesystem::path& path)
{
    // Both the queued path and the picked path go through the same stat, so they are compared as
    // the files they finally reach.
    const auto status = statIntakeFile(absolutePath(path));
    if (!status)
        return std::nullopt;
    return status->id.target;
}

bool isSameFile(const std::optional<MediaFileIdentity>& file, const std::filesystem::path& candidate,
                const std::filesystem::path& fileAsNamed)
{
    // Identity is compared first, so a link and its target match.
    if (file) {
        if (const auto other = identityOf(candidate))
            return *other == *file;
    }
    // Where one side cannot be reached, only the same spelled-out path is the same file.
    return absolutePath(candidate).lexically_normal() == absolutePath(fileAsNamed).lexically_normal();
}

const QueueItem* stagedItemFor(const std::filesystem::path& file, const QueueModel& model)
{
    // The picked file's identity is looked up once, then compared with every queued item.
    const auto identity = identityOf(file);
    for (const auto& item : model.items()) {
        // Only items waiting for a preset are candidates, and the first match wins.
        if (item.state.is<QueueItem::State::NeedsPreset>() && isSameFile(identity, item.source, file))
            return &item;
    }
    return nullptr;
}

} // namespace

TrimEditorRequest forQueueItem(const std::filesystem::path& file, const QueueModel& model)
{
    TrimEditorRequest request;
    // Each call gets a fresh id, so choosing the same file again still makes the presenter open a
    // new sheet.
    request.id = newQueueID();
    if (const QueueItem* item = stagedItemFor(file, model)) {
        request.source = item->source;
        request.itemID = item->id;
        request.initialTrim = item->pendingTrim;
        request.initialClips = item->pendingClips;
        request.initialMode = item->pendingClipMode;
    } else {
        request.source = file;
        // An unqueued file starts from the batch trim, or from an empty trim when there is none.
        request.initialTrim = model.batchTrim().value_or(engine::Trim{});
        request.initialMode = ClipExportMode::separate;
    }
    request.batchTrim = model.batchTrim();
    request.batchStartText = model.trimStart();
    request.batchEndText = model.trimEnd();
    return request;
}

const std::vector<std::string>& trimFilePatterns()
{
    // Built once on the first call: video MIME globs first, then the accepted content types, then
    // the extra patterns, with duplicates dropped where they first appear.
    static const std::vector<std::string> patterns = [] {
        std::vector<std::string> result;
        auto add = [&result](std::string pattern) {
            if (std::find(result.begin(), result.end(), pattern) == result.end())
                result.push_back(std::move(pattern));
        };
        for (const QMimeType& type : QMimeDatabase().allMimeTypes()) {
            if (!type.name().startsWith(QLatin1String("video/")))
                continue;
            for (const QString& glob : type.globPatterns())
                add(glob.toStdString());
        }
        for (const auto& pattern : acceptedContentTypes())
            add(pattern);
        for (const char* pattern : kExtraVideoPatterns)
            add(pattern);
        return result;
    }();
    return patterns;
}

void chooseFile(QueueModel& model, FilePicker& picker)
{
    FilePickerRequest request{std::string(kFileTrimPanelTitle), std::string(kVideoFilesFilterName),
                              trimFilePatterns()};
    QPointer<QueueModel> guard(&model);
    // The model may be gone by the time the panel answers; a cancelled panel does nothing.
    picker.chooseFile(request, [guard](std::optional<std::filesystem::path> file) {
        if (!guard || !file)
            return;
        guard->setTrimEditorRequest(forQueueItem(*file, *guard));
    });
}

} // namespace kestrova::app
