/*
 * Builds and wires the running application. The constructor makes the preference store, presets,
 * executor and alerts, then in order the queue, the transcription settings model, the update
 * hooks, the delegate, the quit controller, the support report, the main window and the trim
 * editors; later steps reach objects made earlier. start() shows the window, while the encoder
 * probe, key check, recording session and deferred launch steps wait in m_afterFirstWindow until
 * the first expose. The recording session, Quick Action services and Settings window are made on
 * first use. The destructor releases threads, callbacks and windows before the final preferences
 * flush.
 */
#include "Kestrova/app/kestrova_app.h"

#include "Kestrova/app/app_recording.h"
#include "Kestrova/app/first_expose.h"
#include "Kestrova/kit/ui_string.h"

#include "Kestrova/transcription/pipeline/queue_transcription_values.h"
#include "Kestrova/transcription/settings/pane/transcription_settings_pane.h"
#include "Kestrova/kit/scale_rebuilt.h"

#include "Kestrova/settings/diagnostics/diagnostic_reporter.h"
#include "Kestrova/transcription/pipeline/queue_transcription_wiring.h"
#include "Kestrova/settings/support/support_report_actions.h"

#include "Kestrova/finder/core/file_manager_hosts.h"
#include "Kestrova/finder/quick_action_health_model.h"
#include "Kestrova/finder/core/quick_action_services.h"
#include "Kestrova/finder/quick_actions_settings_pane.h"
#include "Kestrova/kit/default_button_policy.h"
#include "Kestrova/kit/keyboard_focus_policy.h"
#include "Kestrova/kit/file_chooser_portal.h"
#include "Kestrova/kit/folder_chooser.h"
#include "Kestrova/queue/output_destination.h"
#include "Kestrova/queue/output_settings_section.h"
#include "Kestrova/queue/remote/system_remote_services.h"
#include "Kestrova/kit/queued_call.h"
#include "Kestrova/queue/recent_engine_errors.h"
#include "Kestrova/kit/file_revealer.h"
#include "Kestrova/transcription_core/openrouter/keyring/keychain_openrouter_key_store.h"
#include "Kestrova/kit/qt_folder_chooser.h"
#include "Kestrova/shell/general_settings_view.h"
#include "Kestrova/kit/interface_scale.h"
#include "Kestrova/kit/scaled_style.h"
#include "Kestrova/shell/notification_center.h"
#include "Kestrova/shell/queue_row_content.h"
#include "Kestrova/shell/update_feed.h"
#include "Kestrova/shell/update_model.h"
#include "Kestrova/settings/support/quick_action_report_rows.h"
#include "Kestrova/settings/support/support_report_controller.h"
#include "Kestrova/settings/support/support_texts.h"
#include "Kestrova/shell/content_view.h"
#include "Kestrova/trim/fast_cut_review_presenter.h"
#include "Kestrova/trim/logged_trim_diagnostics.h"
#include "Kestrova/trim/qt_file_picker.h"
#include "Kestrova/trim/trim_editor_presenter.h"
#include "Kestrova/trim/trim_editor_request.h"

#include "converter_engine/hardware_encoder_probe.h"
#include "converter_engine/work_folders.h"
#include "intake_handoff/handoff_server.h"
#include "intake_handoff/install_root.h"
#include "intake_handoff/stale_action_processes.h"
#include "kestrova_base/files/user_folders.h"
#include "kestrova_base/log/logger.h"
#include "presets_model/install_context.h"
#include "presets_model/product_identity.h"

#include <QApplication>
#include <QGuiApplication>
#include <QSessionManager>

#include <algorithm>

namespace kestrova::app {

namespace {

// The engine's age for work folders without an owner record, left by older versions.
constexpr double kStaleWorkFolderSeconds = 21'600;

QString productText()
{
    return uiString(presets::ProductIdentity::productName);
}

// The user's folders as the given environment names them, not as the process's does.
base::EnvironmentMap folderVariables(const presets::PreferencesEnvironment& environment)
{
    base::EnvironmentMap variables{{"HOME", environment.home}};
    if (environment.xdgConfigHome)
        variables["XDG_CONFIG_HOME"] = *environment.xdgConfigHome;
    if (environment.xdgDataHome)
        variables["XDG_DATA_HOME"] = *environment.xdgDataHome;
    return variables;
}

} // namespace

// The preference store comes first: the live preferences, the preset store and the
// recent-engine-error record are all built on it.
KestrovaApp::KestrovaApp(Options options)
    : m_options(std::move(options)),
      m_store(std::make_shared<presets::Preferences>(presets::preferencesFile(m_options.environment))),
      m_preferences(*m_store),
      // No probe has run yet: H.265 is refused and hardware H.264 waits for its answer.
      m_presetStore(*m_store, std::nullopt, m_options.environment),
      m_presetStoreModel(m_presetStore),
      m_executor(std::make_shared<QtMainExecutor>()),
      m_alerts(m_presenter, [this] { return currentUIScale(m_preferences); }),
      m_notifications(m_options.notifications ? *m_options.notifications : NotificationCenter::shared()),
      m_recentEngineErrors(std::make_shared<RecentEngineErrors>(*m_store))
{
    // Closing the last window does not end the process here; lastWindowClosed is routed to the
    // quit controller instead.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    keepReturnForDefaultButtons();
    keepKeyboardFocusInView();
    // Indicators and icons grow with the text in every window, dialogs and panels included.
    ScaledStyle::follow(this, m_preferences);
    // An opener given in the options replaces the desktop one; the default reports failures
    // through m_alerts.
    m_openUrl = m_options.openUrl ? m_options.openUrl : desktopUrlOpener(&m_alerts);
    m_fileChooserPortal =
        std::make_unique<FileChooserPortal>(QDBusConnection::sessionBus(), FileChooserPortal::sessionOptions());
    // Registered for the whole process, while m_fileChooserPortal keeps ownership.
    FileChooserPortal::setApplicationPortal(m_fileChooserPortal.get());
    // The output section's panel opens over the Settings window.
    m_folderChooser = std::make_shared<QtFolderChooser>(m_presenter, [this] { return settingsWindow(); });

    // Must run before the delegate, the quit controller and the main window, whose callbacks
    // dereference m_queue. It also sets the staging and transcript records that the launch sweep
    // reads.
    startQueue();

    auto keyStore = m_options.transcriptionKeyStore ? m_options.transcriptionKeyStore
                                                    : std::make_shared<openrouter::KeychainOpenRouterKeyStore>();
    // Made before the main window, which receives m_transcription.get(), and before any report
    // gathering, which calls addTranscriptionDiagnostics.
    m_transcription = std::make_unique<transcription::TranscriptionSettingsModel>(
        transcription::TranscriptionSettingsModel::Services{
            .keyStore = std::move(keyStore), .client = std::nullopt, .catalog = nullptr, .defaults = m_store.get(),
            .executor = m_executor.get()});

    followUpdates();

    m_delegate = std::make_unique<AppDelegate>(delegateServices());

    startQuitController();

    // Made before startMainWindow and showReportProgress, both of which dereference
    // m_supportReport.
    m_supportReport = std::make_unique<SupportReportController>(supportReportServices());
    // The content is passed on so the trim editors' Apply can go through it.
    QWidget* content = startMainWindow();
    startTrimEditors(content);
    // Reads m_mainWindow's menus, so it has to follow startMainWindow.
    showReportProgress();
}

// The queue and what it reaches the rest of the application through.
void KestrovaApp::startQueue()
{
    auto collaborators = QueueCollaborators::standard();
    collaborators.usePresetStore(m_presetStore);
    collaborators.useOutputPreferences(*m_store);
    collaborators.mainExecutor = m_executor;
    // The centre itself stays silent while the app is the active one.
    collaborators.notify = [center = &m_notifications](const std::string& title, const std::string& body) {
        center->postLocalNotification(QString::fromStdString(title), QString::fromStdString(body));
    };
    collaborators.recentEngineErrors = m_recentEngineErrors;
    const base::EnvironmentMap folders = folderVariables(m_options.environment);
    // Empty record paths are filled from the options' environment, not the process's, and written
    // back into m_options.
    if (m_options.stagingRecordFile.empty())
        m_options.stagingRecordFile = StagingFolderRecord::defaultFile(folders);
    if (m_options.transcriptFolderRecordFile.empty())
        m_options.transcriptFolderRecordFile = transcription::TranscriptFolderRecord::defaultFile(folders);
    m_stagingRecord = std::make_shared<StagingFolderRecord>(m_options.stagingRecordFile);
    m_transcriptFolderRecord = std::make_shared<transcription::TranscriptFolderRecord>(m_options.transcriptFolderRecordFile);
    // A process-wide registration; the destructor clears it with nullptr.
    transcription::useTranscriptFolderRecord(m_transcriptFolderRecord);
    // Both job factories share one staging record, the same one the launch sweep cleans.
    collaborators.conversionJobFactory = std::make_shared<EngineConversionJobFactory>(m_stagingRecord);
    collaborators.framesJobFactory = std::make_shared<EngineFramesJobFactory>(m_stagingRecord);
    collaborators.trimDiagnostics = std::make_shared<LoggedTrimDiagnostics>();
    transcription::connectTranscriptionPipeline(collaborators, m_store,
                                                transcription::TranscriptionJobEnvironment::standard(m_store));
    useTranscriptionCostReader([](const TranscriptionAccounting& accounting) {
        return TranscriptionCostTexts{.summary = accounting.value.summary(),
                                      .details = accounting.value.details(),
                                      .durationWarning = accounting.value.durationMismatchWarning()};
    });
    // The collaborators are moved into the queue and are not touched afterwards.
    m_queue = std::make_unique<QueueModel>(engine::Tools::bundledInMainBundle(), std::move(collaborators));
    // The parent lookup reads m_mainWindow at call time; it is null until startMainWindow has run.
    m_fastCutReviews = std::make_unique<FastCutReviewPresenter>(
        *m_queue, m_presenter, [this]() -> QWidget* { return m_mainWindow.get(); }, nullptr,
        [this] { return currentUIScale(m_preferences); });
}

// The update wrapper keeps its flag in the preferences and asks through the presenter.
void KestrovaApp::followUpdates()
{
    UpdaterModel::useSharedPreferences(m_store.get());
    UpdaterModel::useSharedAlertPresenter([this](const UpdateAvailableAlert& offer) {
        m_alerts.showAlert(nullptr,
                           AlertRequest{.title = offer.message,
                                        .informativeText = {},
                                        .buttons = {offer.openButtonTitle, offer.laterButtonTitle},
                                        .style = AlertStyle::informational},
                           [this, page = offer.page](int response) {
                               // Only the first button opens the download page; the later button
                               // or a dismissal does nothing.
                               if (response == kAlertFirstButtonResponse)
                                   (void)openUpdateDownloadPage(page, &m_alerts);
                           });
    });
}

AppDelegateServices KestrovaApp::delegateServices()
{
    AppDelegateServices services;
    services.addFiles = [this](const std::vector<QUrl>& files, IntakeSource source, std::optional<ActionID> action) {
        return m_queue->addFiles(files, source, std::move(action));
    };
    services.queueHasTools = [this] { return m_queue->tools().has_value(); };
    services.appendIntakeNotice = [this](const std::string& line) { m_queue->appendIntakeNotice(line); };
    // Builds the set afresh on each call, so it follows the presets currently in effect.
    services.knownPresetIDs = [this] {
        std::set<std::string, std::less<>> ids;
        for (const auto& preset : m_presetStore.effectivePresets())
            ids.insert(preset.id());
        return ids;
    };
    services.presetDisplayName = [this](const std::string& id) -> std::optional<std::string> {
        if (auto preset = m_presetStore.lookupPreset(id))
            return preset->displayName();
        return std::nullopt;
    };
    services.alerts = &m_alerts;
    services.alertParent = [this]() -> QWidget* { return m_mainWindow.get(); };
    services.bringToFront = [this] { bringToFront(); };
    services.makeHandoffServer = [this](handoff::IntakeHandoffServer::RejectedPeerHandler rejected,
                                        handoff::IntakeHandoffServer::DeliveryHandler delivery) {
        // Server callbacks are queued onto this object, so they run on the GUI thread.
        auto post = [this](std::function<void()> fn) { postQueued(this, std::move(fn)); };
        const auto root = handoff::currentInstallRoot();
        // Without an install root, default dependencies are used; postToMain is set in either
        // case.
        auto dependencies = root ? handoff::IntakeHandoffServer::forInstall(*root, post)
                                 : handoff::IntakeHandoffServer::Dependencies{};
        dependencies.postToMain = post;
        return std::make_unique<handoff::IntakeHandoffServer>(std::move(rejected), std::move(delivery),
                                                              std::move(dependencies));
    };
    return services;
}

void KestrovaApp::startQuitController()
{
    QuitController::Options quit;
    quit.queue = QuitQueue{
        .hasActiveWork = [this] { return m_queue->hasActiveWork(); },
        .hasUnsavedTranscripts = [this] { return m_queue->hasUnsavedTranscripts(); },
        .hasRunningOrWaitingItems = [this] { return m_queue->hasActiveWork(); },
        .shutdown = [this] { m_queue->shutdown(); },
    };
    quit.alerts = &m_alerts;
    // Alerts attach to the main window only while it is visible; otherwise they have no parent.
    quit.alertParent = [this]() -> QWidget* { return m_mainWindow && m_mainWindow->isVisible() ? m_mainWindow.get()
                                                                                               : nullptr; };
    // exit, not quit: quit first asks every window to close, and the recording panel only hides.
    quit.terminate = m_options.terminate ? m_options.terminate : [] { QCoreApplication::exit(0); };
    quit.showMainWindow = [this] { showMainWindow(); };
    // A running take answers the quit first, on its toolbar.
    quit.recording = QuitRecording{
        .isActive = [this] { return m_recording && m_recording->isTakeRunning(); },
        .requestQuit = [this](std::function<void(bool)> answered) { recording().requestQuit(std::move(answered)); },
        .showPanel = [this] { recording().showPanel(); },
        .settle = [this](std::function<void()> done) {
            // With no session there is nothing to settle, and done runs at once so quitting goes
            // on.
            if (m_recording)
                m_recording->settleForQuit(std::move(done));
            else
                done();
        },
    };
    m_quit = std::make_unique<QuitController>(std::move(quit));

    // A termination request quits without the question.
    connect(&m_signals, &TerminationSignals::terminationRequested, m_quit.get(),
            [this](int) { m_quit->requestQuitWithoutAsking(); });
    connect(qApp, &QGuiApplication::lastWindowClosed, m_quit.get(), [this] { m_quit->lastWindowClosed(); });
    connect(qApp, &QGuiApplication::commitDataRequest, m_quit.get(),
            [this](QSessionManager& manager) { m_quit->commitDataRequest(manager); });
    // Preferences are flushed when quitting is announced; the destructor flushes once more.
    connect(m_quit.get(), &QuitController::quitting, this, [this] { flushPreferences(); });
}

// The menus' commands and the main window around the content; returns the content.
QWidget* KestrovaApp::startMainWindow()
{
    AppMenuCommands commands;
    commands.openPage = m_openUrl;
    commands.quickStartPage = [] { return std::optional<QUrl>(quickStartPageURL()); };
    commands.supportContactPage = [](const QString& subject) { return std::optional<QUrl>(supportContactURL(subject)); };
    commands.reportProblem = [this] {
        // The flag is set only when no collection is running. If a report started elsewhere is
        // already being gathered, the menu click raises no "copied" alert of its own.
        m_reportFromMenu = m_reportFromMenu || !m_supportReport->isCollecting();
        m_supportReport->copyReport(productText() + uiString(support_texts::kProblemReportSubjectSuffix));
    };
    commands.toolsPresent = [this] { return m_queue->tools().has_value(); };
    commands.quit = [this] { m_quit->requestQuit(); };
    commands.openSettings = [this] { openSettings(); };
    commands.updater = &UpdaterModel::shared();
    commands.showAbout = [this] {
        SettingsSelection::shared().setTab(SettingsTab::about);
        openSettings();
    };
    commands.aboutAvailable = [this] {
        // The About item is available only once an extra pane with the about tab has been added.
        return std::any_of(m_extraPanes.begin(), m_extraPanes.end(),
                           [](const SettingsPane& pane) { return pane.tab == SettingsTab::about; });
    };
    m_trimFilePicker = std::make_unique<QtFilePicker>(m_presenter, [this]() -> QWidget* { return m_mainWindow.get(); });
    // One lambda serves both the menu command and the window models.
    auto chooseFileToTrim = [this] { chooseFile(*m_queue, *m_trimFilePicker); };
    commands.chooseTrimFile = chooseFileToTrim;
    commands.showRecordingPanel = [this] { recording().showPanel(); };
    commands.showRecordingGuide = [this] { recording().showGuide(); };
    MainWindowModels models{*m_queue,     m_presetStoreModel, QuickActionHealthModel::shared(), m_preferences,
                            m_presenter, &m_undoGroup,       chooseFileToTrim,                 m_transcription.get(),
                            [this] { recording().showPanel(m_queue.get()); }};
    // Without a content builder, placeholder content is used. It is not a ContentView, so the trim
    // editors get no Apply route.
    QWidget* content = m_options.mainWindowContent ? m_options.mainWindowContent(models, nullptr)
                                                   : placeholderQueueContent(nullptr);
    m_mainWindow = std::make_unique<MainScene>(m_preferences, m_screen, content, std::move(commands));
    return content;
}

// The editor opens for every request the queue publishes (a row's trim control, File trim…,
// a staged recording); Apply reaches the queue through the window's own road, which asks for
// a folder first when the output mode says so.
void KestrovaApp::startTrimEditors(QWidget* content)
{
    TrimEditorPresenter::ApplyRoute apply;
    // qobject_cast returns null for any other content, and then apply stays empty.
    if (auto* view = qobject_cast<ContentView*>(content)) {
        // Held through a QPointer: if the view is gone when Apply arrives, done(false) answers at
        // once.
        apply = [view = QPointer<ContentView>(view)](const TrimEditorRequest& request, std::optional<engine::Trim> trim,
                                                     std::optional<double> duration,
                                                     std::optional<std::vector<engine::ClipSelection>> clips,
                                                     ClipExportMode mode, std::function<void(bool)> done) {
            if (!view) {
                done(false);
                return;
            }
            view->applyFileTrim(request, std::move(trim), duration, std::move(clips), mode, std::move(done));
        };
    }
    m_trimEditors = std::make_unique<TrimEditorPresenter>(
        TrimEditorPresenter::Services{.model = *m_queue,
                                      .presenter = m_presenter,
                                      .alerts = m_alerts,
                                      .preferences = m_preferences,
                                      .screen = m_screen,
                                      .executor = *m_executor,
                                      .undoGroup = &m_undoGroup},
        [this]() -> QWidget* { return m_mainWindow.get(); }, std::move(apply));
}

// The recording session watches the desktop (sleep, microphones, displays) from the moment it
// exists, so it is made when first asked for, or once the first window is up.
AppRecording& KestrovaApp::recording()
{
    // Made on first call only; later calls return the same session.
    if (!m_recording) {
        m_recording = std::make_unique<AppRecording>(AppRecordingServices{
            .store = m_store.get(),
            .preferences = &m_preferences,
            .executor = m_executor,
            .presenter = &m_presenter,
            .alerts = &m_alerts,
            .queue = m_queue.get(),
            .folders = base::UserFolders::from(base::processEnvironment()),
            .tools = m_queue->tools().value_or(engine::Tools{}),
            .openRecordingSettings =
                [this] {
                    SettingsSelection::shared().setTab(SettingsTab::recording);
                    openSettings();
                },
            .showMainWindow = [this] { showMainWindow(); },
            .mainWindow = [this]() -> QWidget* { return m_mainWindow.get(); }});
    }
    return *m_recording;
}

// While a report is gathered its menu item says so and the pointer is busy.
void KestrovaApp::showReportProgress()
{
    // The title is captured once, as the item's text before any collection, and is restored after
    // each one.
    QPointer<QAction> item = m_mainWindow->menus().reportProblem;
    const QString title = item->text();
    // The menu closes at once: the user is told when the report has reached the clipboard.
    connect(m_supportReport.get(), &SupportReportController::reportCopied, this, [this] {
        // The exchange clears the flag, so each menu request shows the alert at most once.
        if (!std::exchange(m_reportFromMenu, false))
            return;
        m_alerts.showAlert(m_mainWindow.get(),
                           AlertRequest{.title = uiString(support_texts::kProblemReportCopiedTitle),
                                        .informativeText = uiString(support_texts::kProblemReportCopiedText),
                                        .buttons = {},
                                        .style = AlertStyle::informational},
                           {});
    });
    // Using the item as the context drops the connection if the menu action is destroyed.
    connect(m_supportReport.get(), &SupportReportController::stateChanged, item, [this, item, title] {
        const bool collecting = m_supportReport->isCollecting();
        item->setText(collecting ? uiString(support_texts::kCollectingDiagnostics) : title);
        item->setEnabled(!collecting);
        // Qt override cursors stack, so each set must be matched by exactly one restore; this
        // holds while stateChanged alternates between collecting and idle.
        if (collecting)
            QGuiApplication::setOverrideCursor(Qt::BusyCursor);
        else
            QGuiApplication::restoreOverrideCursor();
    });
}

std::shared_ptr<SupportActions> KestrovaApp::supportActions()
{
    return std::make_shared<SupportReportActions>(
        *m_supportReport, productText() + uiString(support_texts::kProblemReportSubjectSuffix));
}

SupportReportController::Services KestrovaApp::supportReportServices()
{
    SupportReportController::Services services;
    services.clipboard = std::make_shared<QtClipboard>();
    services.openUrl = m_openUrl;
    services.gather = [this] {
        SupportReportEnvironment environment;
        // An injected environment replaces the whole gathering below, apart from the discovery
        // rule.
        if (m_options.supportReportEnvironment) {
            environment = m_options.supportReportEnvironment();
        } else {
            environment = SupportReportEnvironment::forRunningProgram(m_store, operatingSystemVersionText());
            environment.notificationAnswer = [center = &m_notifications] { return center->notificationAuthorizationGranted(); };
            auto& services = quickActionServices();
            environment.quickActions = [registrar = &services.registrar(), hosts = &services.hosts()] {
                return std::optional(quickActionReportRows(*registrar, *hosts));
            };
            addTranscriptionDiagnostics(environment);
        }
        // The accessory search probes the buses a take is recording through: a take in
        // progress (paused too) defers it, as the Recording pane's copy does.
        environment.discovery = environment.discovery && !(m_recording && m_recording->isTakeRunning());
        return environment;
    };
    return services;
}

// The settings come from the model on this thread; the key's state is read on the report's
// thread, which may wait on the keyring, and handed back to the model.
void KestrovaApp::addTranscriptionDiagnostics(SupportReportEnvironment& environment)
{
    // Runs on the GUI thread with the model's current key presence; only the fresh key read is
    // left to the report thread.
    const auto settings = m_transcription->diagnostics(m_transcription->keyPresence());
    TranscriptionDiagnostics& out = environment.transcription.emplace();
    out.audioConsentVersion = settings.audioConsentVersion;
    // The optional consent times are copied only when set, truncated to whole int64 values.
    if (settings.audioConsentGrantedAt)
        out.audioConsentGrantedAt = static_cast<std::int64_t>(*settings.audioConsentGrantedAt);
    out.videoConsentVersion = settings.videoConsentVersion;
    if (settings.videoConsentGrantedAt)
        out.videoConsentGrantedAt = static_cast<std::int64_t>(*settings.videoConsentGrantedAt);
    out.activeModelID = settings.activeModelID;
    out.activeRoute = settings.activeRoute;
    out.fellBackFrom = settings.fellBackFrom;
    out.rosterCount = settings.rosterCount;
    out.enabledCount = settings.enabledCount;
    out.destinationMode = settings.destinationMode;
    out.promptModeName = settings.promptModeName;
    out.languageCode = settings.languageCode;
    // Converts the catalog's Unix seconds, a double, to a time point; duration_cast drops any
    // fraction finer than the system clock's tick.
    if (settings.catalogFetchedAt)
        out.catalogFetchedAt = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
            std::chrono::duration<double>(transcription::catalogDateUnixSeconds(*settings.catalogFetchedAt))));
    // Captures the key store and executor by shared pointer and the model through a QPointer,
    // because this runs later on the report's thread.
    environment.readTranscriptionKey = [store = m_transcription->keyStore(), executor = m_executor,
                                        model = QPointer<transcription::TranscriptionSettingsModel>(m_transcription.get())](
                                           TranscriptionDiagnostics& snapshot) {
        const auto presence = transcription::TranscriptionSettingsModel::readKeyPresence(*store);
        snapshot.keyPresent = presence == transcription::TranscriptionKeyPresence::present;
        snapshot.keyUnreadable = presence == transcription::TranscriptionKeyPresence::unreadable;
        // The presence is published back on the GUI thread and skipped if the model has gone by
        // then.
        executor->post([model, presence] {
            if (model)
                model->publishKeyPresence(presence);
        });
    };
}

KestrovaApp::~KestrovaApp()
{
    transcription::useTranscriptFolderRecord(nullptr);
    // The watchdog posts its beats to this object.
    DiagnosticReporter::shared().stopWatchingForHangs();
    // Resetting m_alive expires the probe callback's weak pointer, so a late answer leaves the
    // preset store alone.
    m_alive.reset();
    // m_settings reads null if the window already closed itself through WA_DeleteOnClose; deleting
    // null does nothing.
    delete m_settings.data();
    // Its panels go before the main window; the session waits for its threads.
    m_recording.reset();
    m_mainWindow.reset();
    // The repair task is joined before the final flush, so its preference writes are included.
    m_quickActionRepair.join();
    flushPreferences();
}

void KestrovaApp::flushPreferences()
{
    // A failed save is only logged; nothing retries it.
    if (auto saved = m_store->flush(); !saved)
        base::categoryLogger(base::LogCategory::diagnostics)
            .error("preferences not saved: %{public}s", saved.error().message());
}

void KestrovaApp::start(const std::vector<std::string>& openedItems)
{
    // The window is shown before the launch steps run and before opened items reach the delegate.
    showMainWindow();
    if (m_options.runLaunchSequence)
        m_delegate->applicationDidFinishLaunching(launchSteps());
    if (!openedItems.empty())
        m_delegate->openURLs(openedItems);
    // The keyring, the encoder probe's ffmpeg, the recording's desktop watches and the launch's
    // background work would compete with the first window for the CPU and the session bus.
    runAfterFirstExpose(*m_mainWindow, this, [this] { startAfterFirstWindow(); });
}

void KestrovaApp::startAfterFirstWindow()
{
    startHardwareEncoderProbe();
    m_transcription->refreshKeyPresence();
    (void)recording();
    // The list is swapped out before the loop, so each deferred step runs once.
    for (auto& step : std::exchange(m_afterFirstWindow, {}))
        step();
}

// Hardware H.264 stays refused until this process's one probe finds a working VA-API encoder;
// the probe runs on its own thread and the preset list is rebuilt on the GUI thread.
void KestrovaApp::startHardwareEncoderProbe()
{
    const auto& tools = m_queue->tools();
    // Without engine tools no probe runs, and hardware H.264 stays refused.
    if (!tools)
        return;
    auto& probe = engine::HardwareEncoderProbe::shared(tools->ffmpeg);
    std::weak_ptr<bool> alive = m_alive;
    // The answer may arrive on the probe's thread; it is reposted to the executor, and alive
    // guards this.
    probe.start([this, alive, executor = m_executor, &probe](bool) {
        executor->post([this, alive, &probe] {
            if (alive.lock())
                m_presetStore.setHardwareH264(probe);
        });
    });
}

LaunchSteps KestrovaApp::launchSteps()
{
    LaunchSteps steps;
    // Steps that start work of their own keep their place in the order but start it once the
    // first window is up; what the window shows (the Quick Actions notice) is decided at once.
    auto later = [this](std::function<void()> work) { m_afterFirstWindow.push_back(std::move(work)); };
    steps.requestStaleHelperScan = [later] { later([] { handoff::StaleActionProcesses::requestScan(); }); };
    steps.writeLaunchLine = [this] {
        using presets::InstallContext;
        const auto context = InstallContext::current(InstallContext::Role::gui, InstallContext::selfExecutablePath());
        const auto& log = base::categoryLogger(base::LogCategory::diagnostics);
        writeLaunchLine(log, presets::ProductIdentity::version(), presets::ProductIdentity::build(),
                        presets::installLocationText(context.location), operatingSystemVersionText());
        // Support reads from the same place whether conversions can run at all.
        if (const auto& tools = m_queue->tools())
            log.log("engine tools found in %{public}s", tools->ffmpeg.parent_path().string());
        else
            log.error("engine tools unavailable: no complete helpers folder beside the app");
    };
    steps.migrateLegacyPreferences = [this] {
        (void)presets::PresetStore::migrateLegacyDefaults(*m_store, m_options.environment);
    };
    steps.requestNotificationAuthorization = [this, later] {
        later([this] {
            if (m_notifications.notificationsSupported())
                m_notifications.requestAuthorization();
        });
    };
    steps.startQuickActionRepair = [this, later] {
        auto& services = quickActionServices();
        // With no file manager installed, the result is published and no repair task starts.
        if (installedHosts(services.hosts().environment()).empty()) {
            // Nothing the user switches can help: say so once, not at every launch.
            QuickActionHealthModel::shared().publishLaunchResult(noFileManagerLaunchResult(*m_store));
            return;
        }
        // services refers into m_quickActions, which lives as long as the app.
        later([this, &services] {
            m_quickActionRepair =
                startQuickActionRepairTask(services.registrar(), *m_executor, QuickActionHealthModel::shared());
        });
    };
    steps.refreshOutputBookmark = [this, later] {
        later([this] {
            (void)OutputDestination::refreshBookmark(m_store, OutputDestination::defaultBookmarkData, m_launchThreads);
        });
    };
    // Off the GUI thread: a noted folder may sit on a slow drive. A killed run's work folder
    // holds a private copy of the user's media: its dead owner lets it go at once.
    steps.sweepRunLeftovers = [this, later] {
        later([this] {
            // Captures the two records by shared pointer rather than through this.
            m_leftoversSweep = base::OwnedThread([staging = m_stagingRecord, transcripts = m_transcriptFolderRecord] {
                const auto now = std::chrono::system_clock::now();
                (void)engine::removeStaleWorkDirectories(engine::resolveWorkRoot(), now, kStaleWorkFolderSeconds);
                (void)staging->sweep(now);
                (void)transcripts->sweep();
            });
        });
    };
    steps.registerCrashDiagnostics = [this] {
        auto& reporter = DiagnosticReporter::shared();
        // The hang watchdog posts its beats through this object. pthread_self names the GUI
        // thread, on which this step runs.
        reporter.watchForHangs([context = this](std::function<void()> call) { postQueued(context, std::move(call)); },
                               ::pthread_self());
        // A missing consent value counts as no consent.
        registerCrashDiagnosticsAtLaunch(reporter, m_store->boolValue(kDiagnosticsConsentKey).value_or(false));
    };
    return steps;
}

void KestrovaApp::showMainWindow()
{
    // An alert closed by the window's teardown may answer while the window goes.
    if (!m_mainWindow)
        return;
    m_mainWindow->show();
    m_mainWindow->raise();
    m_mainWindow->activateWindow();
}

void KestrovaApp::bringToFront()
{
    // Settings is raised only when it is the active window; otherwise the main window comes
    // forward.
    if (m_settings && m_settings->isActiveWindow())
        m_settings->raise();
    else
        showMainWindow();
}

void KestrovaApp::openSettings()
{
    // m_settings reads null once the window has deleted itself on close, so the next open builds a
    // new one with the current panes.
    if (!m_settings) {
        m_settings = new SettingsView(SettingsSelection::shared(), m_preferences, settingsPanes());
        m_settings->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_settings->openCentredOn(m_mainWindow.get());
}

void KestrovaApp::addSettingsPane(SettingsPane pane)
{
    // A pane added after the Settings window exists appears only when that window is built again.
    if (pane.tab == SettingsTab::about)
        m_mainWindow->menus().about->setEnabled(true);
    m_extraPanes.push_back(std::move(pane));
}

std::vector<SettingsPane> KestrovaApp::settingsPanes()
{
    GeneralPaneSections sections;
    sections.output = [this](QWidget* parent) -> QWidget* {
        return new OutputSettingsSection({.preferences = m_store,
                                          .executor = m_executor,
                                          .folderChooser = m_folderChooser,
                                          .uiScale = currentUIScale(m_preferences),
                                          .presenter = &m_presenter,
                                          .remoteServices =
                                              [executor = m_executor](std::shared_ptr<base::OwnedThreads> threads) {
                                                  return systemRemoteServices(executor, std::move(threads));
                                              },
                                          .livePreferences = &m_preferences},
                                         parent);
    };
    // The three fixed panes come first, then the extra panes in the order they were added.
    std::vector<SettingsPane> panes{{SettingsTab::general, [this, sections](QWidget* parent) -> QWidget* {
                                         return new GeneralSettingsView(m_preferences, m_screen, sections, parent);
                                     }},
                                    {SettingsTab::quickActions, [this](QWidget* parent) -> QWidget* {
                                         return makeQuickActionsPane(parent);
                                     }},
                                    {SettingsTab::transcription, [this](QWidget* parent) -> QWidget* {
                                         return makeTranscriptionPane(parent);
                                     }}};
    panes.insert(panes.end(), m_extraPanes.begin(), m_extraPanes.end());
    return panes;
}

QuickActionServices& KestrovaApp::quickActionServices()
{
    if (!m_quickActions) {
        // The policy is read from the preset store on each call, so it follows a later probe
        // result.
        auto policy = [this] { return m_presetStore.encoderPolicy(); };
        m_quickActions = m_options.quickActionServices ? m_options.quickActionServices(*m_store, policy)
                                                       : QuickActionServices::forRunningApp(*m_store, policy);
    }
    return *m_quickActions;
}

QWidget* KestrovaApp::makeTranscriptionPane(QWidget* parent)
{
    // The pane lays itself out for one scale; a live change builds it again.
    return rebuiltAtEachScale(
        m_preferences,
        [this](QWidget* holder, double scale) -> QWidget* {
            // Read at each rebuild; a missing frame leaves the screen height unset.
            const auto frame = m_screen.mainScreenVisibleFrame();
            return new transcription::TranscriptionSettingsPane(
                {.model = m_transcription.get(),
                 .destinationDefaults = m_store,
                 .executor = m_executor.get(),
                 .presenter = &m_presenter,
                 .folderChooser = m_folderChooser,
                 .makeBookmark = {},
                 .uiScale = scale,
                 .screenHeight = frame ? std::optional<double>(frame->height()) : std::nullopt},
                holder);
        },
        parent);
}

QWidget* KestrovaApp::makeQuickActionsPane(QWidget* parent)
{
    auto& services = quickActionServices();
    const HostEnvironment& environment = services.hosts().environment();
    const auto host = primaryHost(environment);
    QuickActionsSettingsPane::Services pane;
    pane.operations = std::make_shared<RegistrarOperations>(services.registrar(), services.root());
    pane.executor = m_executor;
    pane.presentAlert = [this](PaneAlert alert, std::function<void(int)> answer) {
        AlertRequest request{.title = QString::fromStdString(alert.title),
                             .informativeText = QString::fromStdString(alert.message),
                             .buttons = {},
                             .style = AlertStyle::informational};
        for (const auto& button : alert.buttons)
            request.buttons.push_back(QString::fromStdString(button));
        m_alerts.showAlert(settingsWindow(), request, [answer = std::move(answer)](int response) {
            // An alert gone without a choice answers no button.
            if (answer)
                answer(response >= kAlertFirstButtonResponse ? response - kAlertFirstButtonResponse : -1);
        });
    };
    // Without a primary host, the pane gets no action for opening the actions folder.
    if (host) {
        pane.openActionsFolder = [this, folder = hostActionsFolder(environment, *host)] {
            // The revealer is made on first use and kept for later opens.
            if (!m_revealer)
                m_revealer = std::make_unique<DesktopFileRevealer>(QDBusConnection::sessionBus(),
                                                                   DesktopFileRevealer::Options{.alerts = &m_alerts});
            (void)m_revealer->openFolder(folder);
        };
    }
    pane.hostPlace = std::string(hostPlaceText(host));
    // True exactly when no file manager host is installed.
    pane.noFileManager = installedHosts(environment).empty();
    pane.uiScale = currentUIScale(m_preferences);
    return new QuickActionsSettingsPane(std::move(pane), parent);
}

} // namespace kestrova::app
