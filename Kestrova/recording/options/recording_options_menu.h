// The toolbar's options menu: the options sheet, Settings ▸ Recording, the recording guide,
// a copy of the recording instructions, and the folder picker that recovers an unfinished
// take. Each item sets one flag or calls one service; what follows lives elsewhere. It also
// owns what the toolbar would hold for these: whether the sheet and the recovery picker are
// showing. GUI thread.
#pragma once

#include "Kestrova/recording/options/recording_menu_chip.h"
#include "Kestrova/recording/options/recording_options_services.h"

#include "Kestrova/recording/options/recording_options_sheet.h"

#include <QPointer>

class QAction;
class QMenu;

namespace kestrova::app {


class RecordingOptionsMenu final : public RecordingMenuChip {
    Q_OBJECT
public:
    RecordingOptionsMenu(const RecordingOptionsServices& services, QWidget* parent = nullptr);

    // The menu's actions, in order.
    void showOptions();
    void openRecordingSettings();
    void showGuide();
    void copyRecordingInstructions();
    void showRecoveryPicker();

    // The open options sheet, else null.
    RecordingOptionsSheet* optionsSheet() const { return m_sheet; }
    bool showingRecoveryPicker() const { return m_showingRecoveryPicker; }
    QMenu* itemsMenu() const { return m_menu; }

signals:
    // The options sheet was opened.
    void optionsShown(RecordingOptionsSheet* sheet);

private:
    QAction* addItem(std::string_view title, void (RecordingOptionsMenu::*action)());
    void disableWithReason(QAction* action, std::string_view reason);

    RecordingOptionsServices m_services;
    QMenu* m_menu = nullptr;
    QPointer<RecordingOptionsSheet> m_sheet;
    bool m_sheetAsked = false; // the sheet waits for or holds its turn at the presenter
    bool m_showingRecoveryPicker = false;
};

} // namespace kestrova::app
