/*
 * Builds the options chip and its drop-down of five actions. Each action is wired through addItem
 * to a member function, and an item is disabled, with a reason, when its service callback is
 * empty. The sheet opens through the modal presenter in two steps: a factory creates the sheet and
 * stores it in m_sheet, and a completion clears m_sheetAsked and hands focus back to the chip. The
 * presenter's presented signal, filtered to that sheet, becomes optionsShown. The recovery picker
 * has its own flag and passes only an absolute folder to the session.
 */
#include "Kestrova/recording/options/recording_options_menu.h"

#include "Kestrova/recording/options/recording_options_sheet.h"
#include "Kestrova/recording/options/recording_options_texts.h"
#include "Kestrova/kit/clipboard.h"
#include "Kestrova/kit/focus_return.h"
#include "Kestrova/kit/folder_chooser.h"
#include "Kestrova/kit/scaled_font.h"
#include "Kestrova/kit/modal_presenter.h"
#include "Kestrova/kit/settings_selection.h"
#include "Kestrova/kit/ui_icons.h"
#include "Kestrova/kit/ui_string.h"
#include "Kestrova/recording/panel/recording_panel_texts.h"

#include <QAction>
#include <QMenu>

namespace kestrova::app {

namespace texts = recording_options_texts;

RecordingOptionsMenu::RecordingOptionsMenu(const RecordingOptionsServices& services, QWidget* parent)
    : RecordingMenuChip(*services.preferences, parent), m_services(services)
{
    // The actions below call these four without further checks.
    Q_ASSERT(m_services.session && m_services.folderChooser && m_services.clipboard && m_services.presenter);
    // The presenter can present other dialogs too. Only the sheet this menu created raises
    // optionsShown, and only once it is actually presented, not when the factory builds it.
    connect(m_services.presenter, &ModalPresenter::presented, this, [this](QDialog* dialog) {
        if (m_sheet && dialog == m_sheet)
            emit optionsShown(m_sheet);
    });
    setObjectName(QStringLiteral("recording.options"));
    setAccessibleName(uiString(texts::kOptionsTitle));
    setChip(uiString(texts::kOptionsTitle), symbolIcon("slider.horizontal.3"));

    // The menu is parented to the chip, so it is deleted with it; setMenu at the end attaches it
    // so a click opens it.
    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("recording.options.menu"));
    // A popup takes no font from its chip: its items get the text size themselves.
    ScaledFontModifier::apply(m_menu, {.size = 13}, *m_services.preferences);
    // The open menu is announced by the chip's name.
    m_menu->setTitle(uiString(texts::kOptionsTitle));
    m_menu->setAccessibleName(uiString(texts::kOptionsTitle));
    // Disabled items say why in their tooltip.
    m_menu->setToolTipsVisible(true);
    // Items appear in the order they are added.
    QAction* options = addItem(texts::kRecordingOptionsItem, &RecordingOptionsMenu::showOptions);
    options->setObjectName(QStringLiteral("recording.options.sheet.open"));
    QAction* settings = addItem(texts::kRecordingSettingsItem, &RecordingOptionsMenu::openRecordingSettings);
    settings->setObjectName(QStringLiteral("recording.options.settings"));
    QAction* guide = addItem(texts::kGuideItem, &RecordingOptionsMenu::showGuide);
    guide->setObjectName(QStringLiteral("recording.options.guide"));
    QAction* copy = addItem(texts::kCopyInstructionsItem, &RecordingOptionsMenu::copyRecordingInstructions);
    copy->setObjectName(QStringLiteral("recording.options.copy"));
    QAction* recover = addItem(texts::kRecoverItem, &RecordingOptionsMenu::showRecoveryPicker);
    recover->setObjectName(QStringLiteral("recording.options.recover"));
    // Items are created first and disabled afterwards, so a missing service leaves the item
    // visible with its reason as a tooltip instead of removing it.
    if (!m_services.openSettings)
        disableWithReason(settings, texts::kSettingsUnavailable);
    // The guide and its copy both need the guide text, so one missing callback disables both
    // items.
    if (!m_services.guideText) {
        disableWithReason(guide, recording_panel_texts::kGuideUnavailable);
        disableWithReason(copy, recording_panel_texts::kGuideUnavailable);
    }
    setMenu(m_menu);
}

// Binds the member-function pointer to this in a lambda; because this is the connection's context,
// the connection ends when the menu is destroyed.
QAction* RecordingOptionsMenu::addItem(std::string_view title, void (RecordingOptionsMenu::*action)())
{
    QAction* item = m_menu->addAction(uiString(title));
    connect(item, &QAction::triggered, this, [this, action] { (this->*action)(); });
    return item;
}

void RecordingOptionsMenu::disableWithReason(QAction* action, std::string_view reason)
{
    action->setEnabled(false);
    action->setToolTip(uiString(reason));
}

// There are three cases: if the sheet exists, it is brought forward; if it was requested but is
// not built yet, the call is ignored; otherwise a new sheet is requested.
void RecordingOptionsMenu::showOptions()
{
    if (m_sheet) {
        m_sheet->raise();
        m_sheet->activateWindow();
        return;
    }
    if (m_sheetAsked)
        return;
    // A sheet to the presenter: its folder picker, which goes through it too, opens on top.
    m_sheetAsked = true;
    // The presenter may call back after the chip is gone, so both callbacks check the guarded
    // pointer first, and the factory then returns null.
    QPointer<RecordingOptionsMenu> self(this);
    m_services.presenter->presentSheet(
        window(),
        [self](QWidget* parent) -> QDialog* {
            if (!self)
                return nullptr;
            // The sheet's parent is whatever the presenter passes. m_sheet is a QPointer, so it
            // turns null when the sheet is deleted.
            self->m_sheet = new RecordingOptionsSheet(self->m_services, parent);
            return self->m_sheet;
        },
        [self](QDialog*, int) {
            if (!self)
                return;
            // Clearing the flag once the sheet has finished lets the next request ask the
            // presenter again.
            self->m_sheetAsked = false;
            returnFocusTo(self);
        });
}

void RecordingOptionsMenu::openRecordingSettings()
{
    // The method is public and can be called directly, so it checks the same callback that
    // disables its item.
    if (!m_services.openSettings)
        return;
    // The tab first, so a window already open on another pane switches to Recording.
    SettingsSelection::shared().setTab(SettingsTab::recording);
    m_services.openSettings();
}

void RecordingOptionsMenu::showGuide()
{
    if (!m_services.guideText)
        return;
    // This only sets the session's flag; showing the guide is left to whoever observes the
    // session.
    m_services.session->setShowingGuide(true);
}

void RecordingOptionsMenu::copyRecordingInstructions()
{
    if (!m_services.guideText)
        return;
    // guideText is called on every copy, so the clipboard gets the text as it is at that moment.
    m_services.clipboard->setText(QString::fromStdString(m_services.guideText()));
}

void RecordingOptionsMenu::showRecoveryPicker()
{
    // A second request while the chooser is open is ignored.
    if (m_showingRecoveryPicker)
        return;
    m_showingRecoveryPicker = true;
    QPointer<RecordingOptionsMenu> self(this);
    // The session pointer is captured by value because the services' pointers outlive the views,
    // so a folder picked after the chip is gone still reaches the session.
    RecordingSessionControlling* session = m_services.session;
    m_services.folderChooser->chooseFolder(std::string(texts::kRecoverPanelMessage), std::nullopt,
                                           [self, session](std::optional<std::filesystem::path> folder) {
                                               if (self)
                                                   self->m_showingRecoveryPicker = false;
                                               // A cancelled pick (nullopt) or a relative path does
                                               // nothing.
                                               if (folder && folder->is_absolute())
                                                   session->recover(std::move(*folder));
                                           });
}

} // namespace kestrova::app
