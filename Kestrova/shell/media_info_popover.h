// The queue row's media info: one ffprobe run per row and file, off the GUI thread, kept
// for as long as the row exists, and the popover that shows it.
#pragma once

#include "Kestrova/shell/media_details.h"
#include "Kestrova/shell/media_details_texts.h"
#include "kestrova_base/threads/owned_thread.h"

#include <QFrame>
#include <QHash>
#include <QPointer>
#include <QUuid>

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>

class QGridLayout;
class QLabel;
class QProgressBar;

namespace kestrova::app {

class LivePreferences;
class QueueModel;

// GUI thread. Each load runs on a thread of its own with its own ProcessRunner; closing
// cancels it (SIGTERM, SIGKILL after 5 seconds) and leaves nothing stored, so the next
// opening loads again. A result or an error is final for the row's life.
class MediaInfoLoader final : public QObject {
    Q_OBJECT
public:
    struct Key {
        QUuid id;
        bool output = false;
        bool operator==(const Key&) const = default;
    };
    struct State {
        std::optional<MediaDetails::Rows> rows;
        std::optional<std::string> errorText;
        bool loading = false;
    };

    explicit MediaInfoLoader(QueueModel& model, QObject* parent = nullptr);
    ~MediaInfoLoader() override;

    // Starts the load unless one runs or its outcome is kept.
    void open(const Key& key);
    // Cancels a running load.
    void close(const Key& key);
    State state(const Key& key) const;

signals:
    void changed(const QUuid& id, bool output);

private:
    struct Load;
    struct Entry {
        std::optional<MediaDetails::Rows> rows;
        std::optional<std::string> errorText;
        std::shared_ptr<Load> running;
    };
    void finished(const Key& key, const std::shared_ptr<Load>& load,
                  std::expected<MediaDetails::Rows, MediaDetails::LoadError> result);
    void forgetRemovedItems();

    QueueModel& m_model;
    std::map<std::pair<QUuid, bool>, Entry> m_entries;
    base::OwnedThreads m_loads;
};

// The popover above a row's info button: the rows in two columns, the error, or a busy bar. It
// takes the focus as it opens; screen readers find it under its button (queue_list_accessible),
// and its description reads its rows.
class MediaInfoPopover final : public QFrame {
    Q_OBJECT
public:
    MediaInfoPopover(MediaInfoLoader& loader, const LivePreferences& preferences, QWidget* parent = nullptr);

    // Shows the popover for the file above `button` (global coordinates) and starts its load.
    void showFor(const MediaInfoLoader::Key& key, const QRect& button);
    std::optional<MediaInfoLoader::Key> key() const { return m_key; }

protected:
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();
    void place();

    // A popover still shown while its list is torn down may outlive the loader.
    QPointer<MediaInfoLoader> m_loader;
    const LivePreferences& m_preferences;
    std::optional<MediaInfoLoader::Key> m_key;
    QWidget* m_content = nullptr;
    QRect m_button;
};

} // namespace kestrova::app
