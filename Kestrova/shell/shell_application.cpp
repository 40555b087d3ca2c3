/*
 * Builds the application's objects in member order, starts the main window with the command line's
 * files, and creates the Settings window only when it is first asked for. The preferences store
 * feeds both the live preferences and the preset store. On destruction the windows are torn down
 * first and the store is flushed last. A termination signal and the menu's quit action both end in
 * QCoreApplication::quit.
 */
#include "Kestrova/shell/shell_application.h"

#include "Kestrova/shell/placeholder_main_window.h"

#include <QCoreApplication>
#include <QFile>

namespace kestrova::app {

std::vector<std::filesystem::path> openedPaths(const QStringList& arguments,
                                               const std::filesystem::path& workingDirectory)
{
    // Each argument is converted with QFile::encodeName so the path holds the local file-name
    // bytes; for example "../clip.mp4" with working directory /work/in becomes /work/clip.mp4.
    std::vector<std::filesystem::path> paths;
    for (const QString& argument : arguments) {
        // An empty argument would otherwise resolve to the working directory itself.
        if (argument.isEmpty())
            continue;
        std::filesystem::path path(QFile::encodeName(argument).toStdString());
        paths.push_back(path.is_absolute() ? path.lexically_normal() : (workingDirectory / path).lexically_normal());
    }
    return paths;
}

ShellApplication::ShellApplication(Options options)
    : m_options(std::move(options)),
      m_store(presets::preferencesFile(m_options.environment)),
      m_preferences(m_store),
      // No probe has run yet: H.265 is refused and hardware H.264 waits for its answer.
      m_presetStore(m_store, std::nullopt, m_options.environment),
      m_presetStoreModel(m_presetStore)
{
    // The signal number is dropped; every termination request takes the same quit path as the
    // menu.
    connect(&m_signals, &TerminationSignals::terminationRequested, this, &ShellApplication::quit);
}

ShellApplication::~ShellApplication()
{
    // The window has no parent, so it is deleted here; if it already deleted itself on close, the
    // QPointer is null and this deletes nothing.
    delete m_settings.data();
    // Reset explicitly so the main window is gone before the store is flushed below.
    m_mainWindow.reset();
    (void)m_store.flush();
}

void ShellApplication::start(const QStringList& arguments)
{
    // The actions capture this, which holds because the window is owned by this object and
    // destroyed before it.
    m_mainWindow = std::make_unique<PlaceholderMainWindow>(
        m_preferences, m_screen,
        PlaceholderMainWindow::Actions{.openSettings = [this] { openSettings(); }, .quit = [this] { quit(); }});
    const auto files = openedPaths(arguments, m_options.workingDirectory);
    // The count is shown only when the intake accepts the files; with no files the intake is not
    // called.
    if (!files.empty() && m_openedFiles.openFiles(files))
        m_mainWindow->showOpenedFileCount(m_openedFiles.files().size());
    m_mainWindow->show();
}

void ShellApplication::openSettings()
{
    // Only one Settings window exists at a time; a second request raises the existing one, keeping
    // its current tab.
    if (!m_settings) {
        m_settings = new SettingsView(SettingsSelection::shared(), m_preferences, settingsPanes());
        // Closing destroys the window and clears the QPointer, so the next request builds a new
        // one from the current pane list.
        m_settings->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_settings->show();
    m_settings->raise();
    m_settings->activateWindow();
}

void ShellApplication::quit()
{
    QCoreApplication::quit();
}

QWidget* ShellApplication::mainWindow() const
{
    return m_mainWindow.get();
}

QWidget* ShellApplication::settingsWindow() const
{
    return m_settings.data();
}

void ShellApplication::addSettingsPane(SettingsPane pane)
{
    // Panes are read only when the window is created, so a pane added later appears only after the
    // window is closed and opened again.
    m_extraPanes.push_back(std::move(pane));
}

std::vector<SettingsPane> ShellApplication::settingsPanes()
{
    // The output and command-line tool sections join the pane when their areas provide them.
    std::vector<SettingsPane> panes{{SettingsTab::general, [this](QWidget* parent) -> QWidget* {
                                         // The factory captures this, so a pane it builds must not
                                         // outlive the application object.
                                         return new GeneralSettingsView(m_preferences, m_screen,
                                                                        GeneralPaneSections{}, parent);
                                     }}};
    // General comes first, then the extra panes in the order they were added.
    panes.insert(panes.end(), m_extraPanes.begin(), m_extraPanes.end());
    return panes;
}

} // namespace kestrova::app
