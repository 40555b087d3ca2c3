/*
 * Builds the File, Edit and Help menus on a menu bar from a set of optional commands. An item
 * whose command is empty is disabled and carries the not-in-this-version tooltip, while the window
 * content's own actions are inserted as they are. The commands are moved into one shared copy that
 * the refresh lambdas keep alive, so the File and Help item states are recomputed from it before
 * those menus first show and again each time they open. The caller gets every created menu and
 * action back for its own wiring.
 */
#include "Kestrova/app/app_menus.h"

#include "Kestrova/kit/ui_string.h"
#include "Kestrova/shell/update_menu_item.h"
#include "Kestrova/shell/update_texts.h"

#include "presets_model/product_identity.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

#include <memory>
#include <utility>

namespace kestrova::app {

namespace {

QString productText(std::string (*text)(std::string_view))
{
    // text is a builder that is given the product name, such as the Quick Start or About title.
    return QString::fromStdString(text(presets::ProductIdentity::productName));
}

void markUnavailable(QAction* action)
{
    const QString reason = QString::fromUtf8(kNotInThisVersionText);
    action->setToolTip(reason);
    action->setStatusTip(reason);
}

QAction* addCommand(QMenu* menu, const QString& title, const char* name, std::function<void()> run,
                    QKeySequence shortcut = {})
{
    QAction* action = menu->addAction(title);
    action->setObjectName(QString::fromLatin1(name));
    if (!shortcut.isEmpty()) {
        action->setShortcut(shortcut);
        // ApplicationShortcut lets the key work in any window of the application, not only the
        // focused one.
        action->setShortcutContext(Qt::ApplicationShortcut);
    }
    // An empty run disables the item and sets the unavailable reason as both its tooltip and its
    // status tip.
    action->setEnabled(static_cast<bool>(run));
    if (run)
        QObject::connect(action, &QAction::triggered, action, [run = std::move(run)] { run(); });
    else
        markUnavailable(action);
    return action;
}

// The content's action when there is one, else a disabled stand-in with the same title.
QAction* addShared(QMenu* menu, QAction* shared, const QString& title, const char* name)
{
    if (!shared)
        return addCommand(menu, title, name, {});
    // The shared action is listed, not copied, so its state and shortcut stay under the content's
    // control.
    menu->addAction(shared);
    return shared;
}

std::function<void()> pageCommand(const AppMenuCommands& commands, std::function<std::optional<QUrl>()> page)
{
    // The result is empty unless both openPage and page exist, which leaves the item disabled.
    // page() runs at each trigger, and a nullopt result opens nothing.
    if (!commands.openPage || !page)
        return {};
    return [open = commands.openPage, page = std::move(page)] {
        if (auto url = page())
            open(*url);
    };
}

} // namespace

AppMenus installAppMenus(QMenuBar& bar, AppMenuCommands commands)
{
    AppMenus menus;
    // The refresh lambdas outlive this function, so they share ownership of the commands instead
    // of referring to the parameter.
    auto shared = std::make_shared<AppMenuCommands>(std::move(commands));
    const auto& c = *shared;

    menus.file = bar.addMenu(uiString(kFileMenuTitle));
    menus.file->setObjectName(QStringLiteral("fileMenu"));
    menus.file->setToolTipsVisible(true);
    menus.addVideos = addShared(menus.file, c.addVideos, uiString(kAddVideosMenuTitle), "addVideosAction");
    menus.recordScreen = addCommand(menus.file, uiString(kRecordScreenMenuTitle), "recordScreenAction",
                                    c.showRecordingPanel, QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R));
    menus.fileTrim = addCommand(menus.file, uiString(kFileTrimMenuTitle), "fileTrimAction", c.chooseTrimFile,
                                QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_T));
    menus.file->addSeparator();
    menus.quit = addCommand(menus.file, uiString(kQuitMenuTitle), "quitAction", c.quit, QKeySequence(Qt::CTRL | Qt::Key_Q));
    menus.quit->setMenuRole(QAction::QuitRole);
    // Both File commands need the engine's programs; the states are read again each time
    // the menu opens.
    auto refreshFile = [shared, record = menus.recordScreen, trim = menus.fileTrim] {
        const bool tools = shared->toolsPresent && shared->toolsPresent();
        record->setEnabled(tools && static_cast<bool>(shared->showRecordingPanel));
        trim->setEnabled(tools && static_cast<bool>(shared->chooseTrimFile));
        // Missing programs are the reason when the part itself exists.
        for (auto [action, present] : {std::pair{record, static_cast<bool>(shared->showRecordingPanel)},
                                       std::pair{trim, static_cast<bool>(shared->chooseTrimFile)}}) {
            if (present)
                action->setToolTip(tools ? QString() : uiString(kMenuToolsMissingReason));
        }
    };
    // Runs once now so the menu has correct states before it is first opened.
    refreshFile();
    QObject::connect(menus.file, &QMenu::aboutToShow, menus.file, refreshFile);

    menus.edit = bar.addMenu(uiString(kEditMenuTitle));
    menus.edit->setObjectName(QStringLiteral("editMenu"));
    menus.edit->setToolTipsVisible(true);
    // The queue's undo steps, named by the step ("Undo Trim adjustment").
    menus.undo = addShared(menus.edit, c.undo, uiString(kUndoMenuTitle), "undoAction");
    menus.redo = addShared(menus.edit, c.redo, uiString(kRedoMenuTitle), "redoAction");
    menus.edit->addSeparator();
    menus.settings = addCommand(menus.edit, uiString(kSettingsMenuTitle), "settingsAction", c.openSettings,
                                QKeySequence(Qt::CTRL | Qt::Key_Comma));
    menus.settings->setMenuRole(QAction::PreferencesRole);

    menus.help = bar.addMenu(uiString(kHelpMenuTitle));
    menus.help->setObjectName(QStringLiteral("helpMenu"));
    menus.help->setToolTipsVisible(true);
    menus.recordingGuide = addCommand(menus.help, uiString(kRecordingGuideMenuTitle), "recordingGuideAction",
                                      c.showRecordingGuide);
    menus.quickStart = addCommand(menus.help, productText(quickStartMenuTitle), "quickStartAction",
                                  pageCommand(c, c.quickStartPage));
    menus.help->addSeparator();
    // Binds a fixed subject to the contact-page function. The result is empty when there is no
    // contact page, and pageCommand then returns an empty command.
    auto support = [&c](QString subject) -> std::function<std::optional<QUrl>()> {
        if (!c.supportContactPage)
            return {};
        return [page = c.supportContactPage, subject = std::move(subject)] { return page(subject); };
    };
    menus.contactSupport = addCommand(menus.help, uiString(kContactSupportMenuTitle), "contactSupportAction",
                                      pageCommand(c, support(productText(supportSubject))));
    // A dedicated reportProblem command wins. Otherwise the contact page opens with the
    // problem-report subject.
    menus.reportProblem = addCommand(menus.help, uiString(kReportProblemMenuTitle), "reportProblemAction",
                                     c.reportProblem ? c.reportProblem
                                                     : pageCommand(c, support(productText(problemReportSubject))));
    menus.help->addSeparator();
    if (c.updater) {
        menus.checkForUpdates = CheckForUpdatesMenuItem::create(*c.updater, menus.help);
        menus.checkForUpdates->setObjectName(QStringLiteral("checkForUpdatesAction"));
        menus.help->addAction(menus.checkForUpdates);
    } else {
        menus.checkForUpdates = addCommand(menus.help, uiString(kCheckForUpdatesTitle),
                                           "checkForUpdatesAction", {});
    }
    menus.about = addCommand(menus.help, productText(aboutMenuTitle), "aboutAction", c.showAbout);
    menus.about->setMenuRole(QAction::AboutRole);
    auto refreshHelp = [shared, about = menus.about, updates = menus.checkForUpdates] {
        // Enabled when showAbout exists and aboutAvailable is either absent or true, so a missing
        // check counts as available.
        about->setEnabled(shared->showAbout && (!shared->aboutAvailable || shared->aboutAvailable()));
        if (about->isEnabled())
            about->setToolTip(QString());
        else
            markUnavailable(about);
        // Reads the item's current enabled state, whoever set it, and only explains it when the
        // item is disabled.
        updates->setToolTip(updates->isEnabled() ? QString() : QString::fromUtf8(kNoUpdateFeedText));
    };
    refreshHelp();
    QObject::connect(menus.help, &QMenu::aboutToShow, menus.help, refreshHelp);
    return menus;
}

} // namespace kestrova::app
