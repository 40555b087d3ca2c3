// What a queue row's buttons do: every change goes through QueueModel; reveals, the
// clipboard, folder choices and the remove alert go through the shell's services.
#pragma once

#include "Kestrova/queue/queue_item.h"
#include "Kestrova/shell/queue_row_texts.h"

#include <QObject>
#include <QPointer>
#include <QUuid>

class QWidget;

namespace kestrova::app {

class Alerts;
class Clipboard;
class FileRevealer;
class FolderChooser;
class QueueModel;

enum class RowAction {
    fileTrim,
    cancel,
    remove,
    removeFromList,
    showInFileManager,
    copyFramesPath,
    copyCostDetails,
    saveHeldTranscript,
    revealPartialTranscript,
    revealExportedTranscript,
    chooseConversionPreset,
};

// The "Save transcript as…" menu's items, in this order.
struct TranscriptFormatTitle {
    TranscriptFormat format;
    std::string_view title;
};
inline constexpr TranscriptFormatTitle kTranscriptFormatTitles[] = {
    {TranscriptFormat::text, kPlainTextFormatTitle},
    {TranscriptFormat::srt, kSubtitlesFormatTitle},
    {TranscriptFormat::vtt, kWebSubtitlesFormatTitle},
};

struct RowServices {
    QueueModel& model;
    Alerts* alerts = nullptr;          // null: an item holding a transcript is never removed
    FolderChooser* folderChooser = nullptr;
    Clipboard* clipboard = nullptr;
    FileRevealer* revealer = nullptr;  // null: nothing is revealed
    QPointer<QWidget> window;          // the alerts' window
    bool trimEditor = false;           // false: "File trim…" stays disabled, nothing would open
};

// GUI thread.
class QueueRowActions {
public:
    explicit QueueRowActions(RowServices services) : m_services(std::move(services)) {}

    // Whether the action has what it needs (a service, a file) for the item.
    bool available(const QueueItem& item, RowAction action) const;
    // Runs the action for the item with that id; nothing when the item is gone.
    void run(const QUuid& id, RowAction action);
    // "Save transcript as…": another format of the kept transcript, after a folder choice.
    bool canExportTranscript(const QueueItem& item) const;
    void exportTranscript(const QUuid& id, TranscriptFormat format);

private:
    const QueueItem* find(const QUuid& id) const;

    RowServices m_services;
};

} // namespace kestrova::app
