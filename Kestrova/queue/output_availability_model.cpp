/*
 * Tracks whether the output folder in use exists, using a generation counter. refresh and
 * showChecking each start a new generation, and an asynchronous answer to refresh applies only
 * while its captured generation is still current and the model still exists, which QPointer
 * checks. A custom-folder check runs in two steps: first the refreshed path, then the existence
 * test on that path, showing checking until the final present or missing. The two static factories
 * supply these steps, one refreshing the bookmark on a background thread before reading the stored
 * path, the other stat'ing the path on its own thread, and both post their answers through the
 * main executor.
 */
#include "Kestrova/queue/output_availability_model.h"

#include "Kestrova/queue/output_destination.h"

#include "kestrova_base/files/sys_file.h"

#include <QPointer>

#include <fcntl.h>

#include <thread>

namespace kestrova::app {

OutputAvailabilityModel::OutputAvailabilityModel(QObject* parent) : QObject(parent) {}

void OutputAvailabilityModel::setState(Availability availability, std::optional<std::string> path)
{
    // changed is emitted only on a real change, so repeated checking states for one path stay
    // quiet.
    if (availability == m_availability && path == m_displayedPath)
        return;
    m_availability = availability;
    m_displayedPath = std::move(path);
    emit changed();
}

void OutputAvailabilityModel::showChecking(std::optional<std::string> path)
{
    ++m_generation;
    setState(Availability::checking, std::move(path));
}

void OutputAvailabilityModel::refresh(OutputMode mode, std::optional<std::string> storedPath,
                                      PathFunction refreshedPath, ExistsFunction exists)
{
    const std::uint64_t generation = ++m_generation;
    // Other modes, or no stored path, settle at once with no asynchronous step. The generation was
    // still advanced, so answers of any older pending check are dropped.
    if (mode != OutputMode::customFolder || !storedPath) {
        setState(Availability::present, std::move(storedPath));
        return;
    }
    setState(Availability::checking, storedPath);

    QPointer<OutputAvailabilityModel> self(this);
    refreshedPath([self, generation, storedPath, exists = std::move(exists)](std::optional<std::string> path) {
        if (!self || self->m_generation != generation)
            return;
        // Without a refreshed path the stored one is checked. The state is set again because the
        // checked path may differ from storedPath.
        std::string checked = path.value_or(*storedPath);
        self->setState(Availability::checking, checked);
        exists(checked, [self, generation, checked](bool found) {
            if (!self || self->m_generation != generation)
                return;
            self->setState(found ? Availability::present : Availability::missing, checked);
        });
    });
}

OutputAvailabilityModel::PathFunction
OutputAvailabilityModel::refreshedStoredPath(std::shared_ptr<presets::Preferences> preferences,
                                             std::shared_ptr<MainExecutor> executor, base::OwnedThreads& threads)
{
    return [preferences = std::move(preferences), executor = std::move(executor), &threads](PathAnswer answer) {
        // Runs on the refresh thread when the task finishes, or at once when no bookmark is
        // stored. Either way the stored path is read and answered on the GUI thread through post.
        auto deliver = [preferences, executor, answer = std::move(answer)] {
            executor->post([preferences, answer] { answer(OutputDestination::storedFolderPath(*preferences)); });
        };
        std::optional<BookmarkRefreshTask> task =
            OutputDestination::refreshBookmark(preferences, &OutputDestination::defaultBookmarkData, threads);
        if (task)
            task->whenFinished(std::move(deliver));
        else
            deliver();
    };
}

OutputAvailabilityModel::ExistsFunction OutputAvailabilityModel::pathExists(std::shared_ptr<MainExecutor> executor,
                                                                                base::OwnedThreads& threads)
{
    return [executor = std::move(executor), &threads](const std::string& path, ExistsAnswer answer) {
        // A thread of its own: a folder on a stalled network mount must not hold the GUI.
        threads.start([executor, path, answer = std::move(answer)]() mutable {
            // Flag 0 follows links, so a link to a folder counts as present; a failed stat counts
            // as missing.
            base::SysResult<struct stat> st = base::statAt(AT_FDCWD, path, 0);
            const bool isFolder = st && S_ISDIR(st->st_mode);
            executor->post([answer = std::move(answer), isFolder] { answer(isFolder); });
        });
    };
}

} // namespace kestrova::app
