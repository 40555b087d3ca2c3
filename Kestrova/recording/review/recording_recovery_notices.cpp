/*
 * Builds the recording toolbar's widgets for work left on disk on top of a
 * RecordingSessionControlling session: two menu buttons rebuilt from session state on each
 * observer notification, and a row of buttons for the take whose save failed. Each menu subscribes
 * in its constructor and unsubscribes in its destructor, so the session must outlive it. Menu
 * actions that change session state are queued, because the session's answer calls refresh, which
 * clears the menu that holds the triggering action.
 */
#include "Kestrova/recording/review/recording_recovery_notices.h"

#include "Kestrova/recording/panel/recording_confirmation_block.h"
#include "Kestrova/recording/recording_session_controlling.h"
#include "Kestrova/recording/review/destructive_button.h"
#include "Kestrova/recording/review/recording_review_texts.h"
#include "Kestrova/kit/file_revealer.h"
#include "Kestrova/kit/qt_path_text.h"
#include "Kestrova/kit/scaled_font.h"
#include "Kestrova/kit/ui_string.h"

#include <QHBoxLayout>
#include <QMenu>
#include <QPushButton>

namespace kestrova::app {

namespace texts = recording_review_texts;

namespace {

// A menu button whose label is its text; the style's arrow stands for the chevron and is not
// announced.
void setUpMenuButton(QToolButton* button, const LivePreferences& preferences)
{
    // Text only, so the button's label is the count title.
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    // The menu is parented to the button and goes with it.
    button->setMenu(new QMenu(button));
    button->menu()->setToolTipsVisible(true);
    ScaledFontModifier::apply(button, {.size = 11}, preferences);
}

} // namespace

void recoverTake(RecordingSessionControlling& session, const std::filesystem::path& folder)
{
    session.recover(folder);
}

void revealFolder(FileRevealer& revealer, const std::filesystem::path& folder)
{
    // A folder that is gone, or a link put in its place, opens nothing.
    (void)revealer.openFolder(folder);
}

RecordingUnfinishedTakesMenu::RecordingUnfinishedTakesMenu(RecordingSessionControlling& session,
                                                           const LivePreferences& preferences, QWidget* parent)
    : InstantMenuButton(parent), m_session(session)
{
    setObjectName(QStringLiteral("recording.recovery.menu"));
    setUpMenuButton(this, preferences);
    // Subscribed before the first refresh; the returned id is what the destructor removes.
    m_observer = m_session.addObserver([this] { refresh(); });
    refresh();
}

RecordingUnfinishedTakesMenu::~RecordingUnfinishedTakesMenu()
{
    m_session.removeObserver(m_observer);
}

void RecordingUnfinishedTakesMenu::refresh()
{
    const auto& takes = m_session.state().unfinishedTakes;
    // Example: three remembered takes give "Unfinished recordings (3)"; none gives "(0)".
    const QString title = QString::fromStdString(texts::unfinishedTakesTitle(takes.size()));
    setText(title);
    setAccessibleName(title);
    // The previous items go before the list is rebuilt from the session's current state.
    menu()->clear();
    for (const auto& folder : takes) {
        // Each item captures its folder by value, so it keeps its path after the session's list
        // changes.
        QAction* item = menu()->addAction(pathText(folder));
        // NOTE: queued, like every item here: the session's answer rebuilds this menu.
        connect(item, &QAction::triggered, this, [this, folder] { recoverTake(m_session, folder); },
                Qt::QueuedConnection);
    }
}

RecordingCleanupMenu::RecordingCleanupMenu(RecordingSessionControlling& session, FileRevealer& revealer,
                                           const LivePreferences& preferences, QWidget* parent)
    : InstantMenuButton(parent), m_session(session), m_revealer(revealer)
{
    setObjectName(QStringLiteral("recording.cleanup.menu"));
    setUpMenuButton(this, preferences);
    m_observer = m_session.addObserver([this] { refresh(); });
    refresh();
}

RecordingCleanupMenu::~RecordingCleanupMenu()
{
    m_session.removeObserver(m_observer);
}

void RecordingCleanupMenu::refresh()
{
    const auto& folders = m_session.state().cleanupDirectories;
    const QString title = QString::fromStdString(texts::cleanupTitle(folders.size()));
    setText(title);
    setAccessibleName(title);
    menu()->clear();
    for (const auto& folder : folders) {
        // Titled with the folder's last component only, so two folders with the same name show the
        // same title.
        QMenu* entry = menu()->addMenu(pathText(folder.filename()));
        entry->setToolTipsVisible(true);
        QAction* reveal = entry->addAction(uiString(texts::kRevealTemporaryFiles));
        // Direct, not queued: revealing only calls the revealer.
        connect(reveal, &QAction::triggered, this, [this, folder] { revealFolder(m_revealer, folder); });
        QAction* remove = entry->addAction(uiString(texts::kRemoveReminder));
        remove->setToolTip(uiString(texts::kRemoveReminderHelp));
        // Queued for the same reason as the unfinished-takes items: dismissing changes the list
        // this menu is built from.
        connect(remove, &QAction::triggered, this, [this, folder] { m_session.dismissCleanupNotice(folder); },
                Qt::QueuedConnection);
    }
}

RecordingRecoveryActions::RecordingRecoveryActions(RecordingSessionControlling& session, FileRevealer& revealer,
                                                   const LivePreferences& preferences, QWidget* parent)
    : QWidget(parent), m_session(session)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    // autoDefault is off so none of these buttons becomes a dialog's default button.
    auto makeButton = [this, row](std::string_view title, const char* name) {
        auto* button = new QPushButton(uiString(title), this);
        button->setObjectName(QString::fromLatin1(name));
        button->setAutoDefault(false);
        row->addWidget(button);
        return button;
    };
    // The recovery folder is read at click time, not at construction; with none set, a click does
    // nothing.
    auto withFolder = [this](std::function<void(const std::filesystem::path&)> act) {
        return [this, act = std::move(act)] {
            if (const auto& folder = m_session.state().recoveryDirectory)
                act(*folder);
        };
    };
    m_reveal = makeButton(texts::kRevealRecoveryFiles, "recording.recovery.reveal");
    connect(m_reveal, &QPushButton::clicked, this,
            withFolder([&revealer](const auto& folder) { revealFolder(revealer, folder); }));
    m_retry = makeButton(texts::kRetrySaving, "recording.recovery.retry");
    connect(m_retry, &QPushButton::clicked, this, withFolder([this](const auto& folder) { recoverTake(m_session, folder); }));
    // The stretch pushes the discard button to the row's far end.
    row->addStretch(1);
    m_discard = makeButton(texts::kDiscardTake, "recording.discard");
    markDestructive(m_discard);
    connect(m_discard, &QPushButton::clicked, this,
            [this] { requestConfirmation(m_session, RecordingConfirmation::discard); });
    // Applied after the buttons exist so the scaled font reaches them.
    ScaledFontModifier::apply(this, {.size = 11}, preferences);
}

} // namespace kestrova::app
