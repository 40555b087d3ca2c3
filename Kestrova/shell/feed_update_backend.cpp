/*
 * Checks a release feed, either on request or on a timer, fetching on a worker thread and handling
 * the result back on the executor's thread. Automatic checks need both `startNow` from the
 * settings and the stored preference. `armSchedule` starts a single-shot timer for the first
 * delay, and each firing re-arms it for a day. `startCheck` marks a check in progress and launches
 * the fetch. `finishCheck` then reports to the delegate, and a weak `Alive` handle drops results
 * that arrive after destruction.
 */
#include "Kestrova/shell/feed_update_backend.h"

#include "Kestrova/kit/main_executor.h"

#include "update_feed_url.h"

#include "presets_model/bundle_info.h"
#include "presets_model/install_context.h"
#include "presets_model/preferences.h"
#include "presets_model/product_identity.h"

#include <chrono>

namespace kestrova::app {

namespace {

using namespace std::chrono_literals;

// The first automatic check waits until launch has settled; then one a day.
constexpr auto kFirstAutomaticCheckDelay = 60s;
constexpr auto kAutomaticCheckInterval = 24h;

} // namespace

FeedUpdateBackend::FeedUpdateBackend(Settings settings, UpdaterDelegate& delegate, presets::Preferences* preferences,
                                     MainExecutor& executor, QObject* parent)
    : FeedUpdateBackend(std::move(settings), delegate, preferences, executor, std::nullopt, parent)
{
}

FeedUpdateBackend::FeedUpdateBackend(Settings settings, UpdaterDelegate& delegate, presets::Preferences* preferences,
                                     MainExecutor& executor, UpdateFeedTestTransport transport, QObject* parent)
    : FeedUpdateBackend(std::move(settings), delegate, preferences, executor,
                        std::optional<UpdateFeedTestTransport>(std::move(transport)), parent)
{
}

FeedUpdateBackend::FeedUpdateBackend(Settings settings, UpdaterDelegate& delegate, presets::Preferences* preferences,
                                     MainExecutor& executor, std::optional<UpdateFeedTestTransport> transport,
                                     QObject* parent)
    : UpdateBackend(parent),
      m_settings(std::move(settings)),
      m_delegate(delegate),
      m_preferences(preferences),
      m_executor(executor),
      m_transport(std::move(transport))
{
    // A missing stored value means automatic checks are off. Without preferences, `m_automatic`
    // keeps its initial value.
    if (m_preferences)
        m_automatic = m_preferences->boolValue(kAutomaticUpdateChecksKey).value_or(false);
    m_schedule.setSingleShot(true);
    m_schedule.setTimerType(Qt::VeryCoarseTimer);
    // The timer is single-shot, so each automatic firing re-arms it for another day, but only
    // while both conditions still hold.
    connect(&m_schedule, &QTimer::timeout, this, [this] {
        startCheck();
        if (m_settings.startNow && m_automatic)
            m_schedule.start(kAutomaticCheckInterval);
    });
    armSchedule();
}

FeedUpdateBackend::~FeedUpdateBackend()
{
    // A result posted after this point finds no Alive and is dropped.
    m_alive.reset();
    // The stop is requested and then joined, so the fetch thread has ended before the members it
    // uses are destroyed.
    m_fetch.requestStop();
    m_fetch.join();
}

FeedUpdateBackend::Settings FeedUpdateBackend::settingsForMainBundle()
{
    const std::optional<presets::BundleInfo> bundle = presets::BundleInfo::main();
    const bool hasIdentifier = bundle && bundle->hasProductIdentifier();
    const auto location = presets::InstallContext::classify(presets::InstallContext::selfExecutablePath());
    Settings settings;
    settings.feedUrl = KESTROVA_UPDATE_FEED_URL;
    settings.startNow = updateFeedShouldStart(settings.feedUrl, hasIdentifier, location);
    // Without a bundle version, the built-in product version is used.
    settings.currentVersion = bundle && bundle->version ? *bundle->version
                                                        : std::string(presets::ProductIdentity::version());
    return settings;
}

void FeedUpdateBackend::setAutomaticallyChecksForUpdates(bool enabled)
{
    // An unchanged value writes nothing, leaves the timer alone and emits nothing.
    if (m_automatic == enabled)
        return;
    m_automatic = enabled;
    if (m_preferences)
        m_preferences->set(std::string(kAutomaticUpdateChecksKey), presets::PreferenceValue(enabled));
    armSchedule();
    emit automaticallyChecksForUpdatesChanged(enabled);
}

void FeedUpdateBackend::checkForUpdates()
{
    startCheck();
}

void FeedUpdateBackend::armSchedule()
{
    if (m_settings.startNow && m_automatic) {
        // A timer that is already running is not restarted, so a pending check keeps its due time.
        if (!m_schedule.isActive())
            m_schedule.start(kFirstAutomaticCheckDelay);
    } else {
        m_schedule.stop();
    }
}

void FeedUpdateBackend::startCheck()
{
    // Requests made while checks are not allowed, such as during a check in progress, are dropped
    // without a report.
    if (!canCheckForUpdates())
        return;
    m_fetch.join(); // the previous fetch has already posted its result
    m_checking = true;
    emit canCheckForUpdatesChanged(false);

    UpdateFeedRequest request;
    request.url = m_settings.feedUrl;
    // For example, the product name, a slash and the current version.
    request.userAgent = std::string(presets::ProductIdentity::productName) + "/" + m_settings.currentVersion;
    m_fetch = base::OwnedThread([this, request = std::move(request), transport = m_transport,
                                 alive = std::weak_ptr<Alive>(m_alive)](std::stop_token stop) {
        auto fetched = fetchUpdateFeed(request, transport, stop);
        // A fetch stopped by the destructor posts nothing.
        if (stop.stop_requested())
            return;
        m_executor.post([this, alive, fetched = std::move(fetched)] {
            // The lambda captures `this`, but only touches it after `alive` proves the backend
            // still exists.
            if (alive.lock())
                finishCheck(fetched);
        });
    });
}

void FeedUpdateBackend::finishCheck(const std::expected<std::string, UpdateError>& fetched)
{
    // Checking is cleared before any delegate call, so the delegate can start another check.
    m_checking = false;
    emit canCheckForUpdatesChanged(canCheckForUpdates());
    if (!fetched) {
        m_delegate.didAbortWithError(fetched.error());
        return;
    }
    auto item = parseUpdateFeed(*fetched);
    if (!item) {
        m_delegate.didAbortWithError(item.error());
        return;
    }
    // The outcomes, in order: fetch error, parse error, no newer release, found. The alert is
    // offered only when a presenter is set.
    if (!isNewerRelease(*item, m_settings.currentVersion)) {
        m_delegate.didNotFindUpdate();
        return;
    }
    m_delegate.didFindValidUpdate(*item);
    if (m_presenter)
        m_presenter(updateAvailableAlert(*item, m_settings.currentVersion));
}

} // namespace kestrova::app
