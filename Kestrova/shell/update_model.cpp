/*
 * Keeps a Qt-facing copy of an update backend's two flags and forwards user actions to it. The
 * constructor builds the backend through a factory with the model's own log delegate, copies each
 * flag once, then follows the backend's change signals; the mirror slots emit only on a real
 * change. shared() lazily builds one process-wide model around a FeedUpdateBackend from file-scope
 * preferences and presenter, so useSharedPreferences matters only before the first shared().
 */
#include "kestrova_base/log/logger.h"

#include "Kestrova/shell/update_model.h"


#include "Kestrova/shell/feed_update_backend.h"
#include "Kestrova/shell/update_log_delegate.h"


#include "Kestrova/kit/main_executor.h"

#include <QCoreApplication>
#include <QThread>

namespace kestrova::app {

namespace {

// Read only when shared() first builds its backend; a later call does not reach the existing
// instance.
presets::Preferences* g_sharedPreferences = nullptr;
UpdaterModel::AlertPresenter g_sharedAlertPresenter;
// Set when shared() creates the instance, so useSharedAlertPresenter can reach it afterwards.
UpdaterModel* g_sharedInstance = nullptr;

void assertModelOnGuiThread()
{
    Q_ASSERT(QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread());
}

} // namespace

UpdaterModel::UpdaterModel(const BackendFactory& makeController, QObject* parent)
    : QObject(parent), m_logDelegate(std::make_unique<UpdaterLogDelegate>())
{
    assertModelOnGuiThread();
    // m_logDelegate is already built by the initialiser list, so the backend receives a live
    // delegate.
    m_controller = makeController(*m_logDelegate);
    Q_ASSERT(m_controller);
    // Initial values first, then every change, in the order the flags are listed.
    mirrorCanCheckForUpdates(m_controller->canCheckForUpdates());
    connect(m_controller.get(), &UpdateBackend::canCheckForUpdatesChanged, this,
            &UpdaterModel::mirrorCanCheckForUpdates);
    mirrorAutomaticallyChecksForUpdates(m_controller->automaticallyChecksForUpdates());
    connect(m_controller.get(), &UpdateBackend::automaticallyChecksForUpdatesChanged, this,
            &UpdaterModel::mirrorAutomaticallyChecksForUpdates);
}

UpdaterModel::~UpdaterModel() = default;

UpdaterModel& UpdaterModel::shared()
{
    assertModelOnGuiThread();
    // NOTE: intentionally leaked; it lives until the process ends, like the updater it owns.
    static UpdaterModel* instance = g_sharedInstance = new UpdaterModel([](UpdaterDelegate& delegate) {
        static QtMainExecutor executor;
        auto backend = std::make_unique<FeedUpdateBackend>(FeedUpdateBackend::settingsForMainBundle(), delegate,
                                                           g_sharedPreferences, executor);
        backend->setAlertPresenter(g_sharedAlertPresenter);
        return backend;
    });
    return *instance;
}

void UpdaterModel::useSharedPreferences(presets::Preferences* preferences)
{
    assertModelOnGuiThread();
    g_sharedPreferences = preferences;
}

void UpdaterModel::useSharedAlertPresenter(AlertPresenter presenter)
{
    assertModelOnGuiThread();
    g_sharedAlertPresenter = presenter;
    if (g_sharedInstance) {
        // qobject_cast yields null when the controller is not a FeedUpdateBackend; then only the
        // stored presenter changes.
        if (auto* feed = qobject_cast<FeedUpdateBackend*>(&g_sharedInstance->controller()))
            feed->setAlertPresenter(std::move(presenter));
    }
}

void UpdaterModel::setAutomaticallyChecksForUpdates(bool enabled)
{
    assertModelOnGuiThread();
    // The mirror changes and notifies first, then the backend is written only if it differs; when
    // the backend reports the same value back, the mirror slot sees no change and emits nothing.
    if (m_automaticallyChecksForUpdates != enabled) {
        m_automaticallyChecksForUpdates = enabled;
        emit automaticallyChecksForUpdatesChanged(enabled);
    }
    if (m_controller->automaticallyChecksForUpdates() != enabled)
        m_controller->setAutomaticallyChecksForUpdates(enabled);
}

void UpdaterModel::checkForUpdates()
{
    assertModelOnGuiThread();
    base::categoryLogger(base::LogCategory::updates).log("update check initiated by user");
    m_controller->checkForUpdates();
}

void UpdaterModel::mirrorCanCheckForUpdates(bool value)
{
    if (m_canCheckForUpdates == value)
        return;
    m_canCheckForUpdates = value;
    emit canCheckForUpdatesChanged(value);
}

void UpdaterModel::mirrorAutomaticallyChecksForUpdates(bool value)
{
    if (m_automaticallyChecksForUpdates == value)
        return;
    m_automaticallyChecksForUpdates = value;
    emit automaticallyChecksForUpdatesChanged(value);
}

} // namespace kestrova::app
