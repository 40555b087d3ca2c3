// kestrova-app: the desktop application.
#include "Kestrova/settings/about/about_pane.h"
#include "Kestrova/app/app_recording.h"
#include "Kestrova/app/app_texts.h"
#include "Kestrova/app/kestrova_app.h"
#include "Kestrova/recording/capture/recording_diagnostics.h"
#include "Kestrova/app/queue_window_content.h"
#include "Kestrova/app/single_instance.h"
#include "Kestrova/app/x11_display_check.h"
#include "Kestrova/presets/settings/presets_settings_view.h"
#include "Kestrova/recording/guide/recording_settings_view.h"
#include "Kestrova/kit/main_executor.h"

#include "kestrova_base/log/logger.h"

#include <QApplication>
#include <QDBusConnection>
#include <QLibraryInfo>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    kestrova::base::setLogRole("gui");
    // The trim preview is built and tested on GStreamer; no other media backend is used.
    qputenv("QT_MEDIA_BACKEND", "gstreamer");
    // Qt would abort with a text about plugins; say what is missing instead.
    if (kestrova::app::lacksX11Display(std::vector<std::string>(argv + 1, argv + argc),
                                       kestrova::base::processEnvironment(),
                                       QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString() + "/platforms")) {
        std::fprintf(stderr, "%s\n", std::string(kestrova::app::kNeedsX11DisplayMessage).c_str());
        return 1;
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Kestrova"));
    QApplication::setDesktopFileName(QStringLiteral("com.kestrova.app"));

    std::error_code error;
    auto workingDirectory = std::filesystem::current_path(error);
    // argv as left by QApplication (its own options taken out), byte for byte: a file name that
    // is not UTF-8 would not survive a trip through QString.
    const auto items = kestrova::app::forwardedArgumentItems(std::vector<std::string>(argv + 1, argv + argc),
                                                             workingDirectory);

    // What the queue window uses besides the app's models; it outlives the app and its window.
    kestrova::app::QueueWindowParts parts;

    // Calls from a later launch are served by the event loop, after the app below exists.
    std::unique_ptr<kestrova::app::KestrovaApp> app;
    kestrova::app::SingleInstance instance(QDBusConnection::sessionBus());
    const auto role = instance.claim(
        items, {.open = [&app](const std::vector<std::string>& opened) {
                    if (app)
                        app->delegate().openURLs(opened);
                },
                .activate = [&app] {
                    if (app)
                        app->delegate().openURLs({});
                }});
    if (role == kestrova::app::SingleInstance::Role::forwarded)
        return 0;

    kestrova::app::KestrovaApp::Options options;
    options.mainWindowContent = kestrova::app::queueWindowContent(parts, [&app] { app->openSettings(); });
    app = std::make_unique<kestrova::app::KestrovaApp>(std::move(options));
    app->addSettingsPane(kestrova::app::presetsSettingsPane(app->presetStore(), app->preferences(), app->screen()));
    // The pane drives the app's one recording session and shows its controls panel.
    auto executor = std::make_shared<kestrova::app::QtMainExecutor>();
    app->addSettingsPane(kestrova::app::recordingSettingsPane([&app, executor] {
        auto& recording = app->recording();
        return kestrova::app::RecordingSettingsServices{.session = &recording.session(),
                                                        .showControls = [&recording] { recording.showPanel(); },
                                                        .preferences = &app->preferences(),
                                                        .executor = executor,
                                                        .diagnostics = {
                                                            .displaysReport = [] { return kestrova::app::recordingDisplaysReport(); },
                                                            .appendAccessories =
                                                                [](std::string text, bool discover) {
                                                                    return kestrova::app::appendThunderboltReport(
                                                                        std::move(text), discover);
                                                                },
                                                        }};
    }));
    app->addSettingsPane(
        kestrova::app::aboutSettingsPane(app->preferences(), app->screen(), app->alerts(), app->supportActions()));
    app->start(items);
    const int status = QApplication::exec();
    app.reset();
    return status;
}
