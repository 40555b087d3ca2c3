// kestrova-app: the desktop application.
#include "Kestrova/presets/settings/presets_settings_view.h"
#include "Kestrova/shell/shell_application.h"

#include "converter_engine/platform/logger.h"

#include <QApplication>

#include <csignal>

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    kestrova::platform::setLogRole("gui");
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrova"));
    QApplication::setDesktopFileName(QStringLiteral("com.kestrova.app"));
    kestrova::app::ShellApplication shell({});
    shell.addSettingsPane(kestrova::app::presetsSettingsPane(shell.presetStore(), shell.preferences(), shell.screen()));
    shell.start(QApplication::arguments().mid(1));
    return QApplication::exec();
}
