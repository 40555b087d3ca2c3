// What the recording toolbar offers for work left on disk: the menu of unfinished takes to
// recover, the menu of folders whose temporary files stayed after a save (reveal one, or drop
// its reminder without touching a file), and the failed take's recovery row. The lists are
// the session's; nothing here keeps a copy. GUI thread.
#pragma once

#include "Kestrova/kit/accessible_buttons.h"
#include <QWidget>

#include <filesystem>

class QMenu;
class QPushButton;

namespace kestrova::app {

class FileRevealer;
class LivePreferences;
class RecordingSessionControlling;

// Recovery runs in the session; this only asks and returns at once.
void recoverTake(RecordingSessionControlling& session, const std::filesystem::path& folder);
// Opens the folder in the file manager only when it is a directory itself (not a link).
void revealFolder(FileRevealer& revealer, const std::filesystem::path& folder);

// "Unfinished recordings (n)": one item per remembered take folder, titled with its full path.
class RecordingUnfinishedTakesMenu final : public InstantMenuButton {
    Q_OBJECT
public:
    RecordingUnfinishedTakesMenu(RecordingSessionControlling& session, const LivePreferences& preferences,
                                 QWidget* parent = nullptr);
    ~RecordingUnfinishedTakesMenu() override;

private:
    void refresh();

    RecordingSessionControlling& m_session;
    std::uint64_t m_observer = 0;
};

// "Saved recording files (n)": a submenu per folder, titled with its name.
class RecordingCleanupMenu final : public InstantMenuButton {
    Q_OBJECT
public:
    RecordingCleanupMenu(RecordingSessionControlling& session, FileRevealer& revealer,
                         const LivePreferences& preferences, QWidget* parent = nullptr);
    ~RecordingCleanupMenu() override;

private:
    void refresh();

    RecordingSessionControlling& m_session;
    FileRevealer& m_revealer;
    std::uint64_t m_observer = 0;
};

// The failed take's row: reveal its folder, retry saving it, or ask to discard it.
class RecordingRecoveryActions final : public QWidget {
    Q_OBJECT
public:
    RecordingRecoveryActions(RecordingSessionControlling& session, FileRevealer& revealer,
                             const LivePreferences& preferences, QWidget* parent = nullptr);

    QPushButton* revealButton() const { return m_reveal; }
    QPushButton* retryButton() const { return m_retry; }
    QPushButton* discardButton() const { return m_discard; }

private:
    RecordingSessionControlling& m_session;
    QPushButton* m_reveal = nullptr;
    QPushButton* m_retry = nullptr;
    QPushButton* m_discard = nullptr;
};

} // namespace kestrova::app
