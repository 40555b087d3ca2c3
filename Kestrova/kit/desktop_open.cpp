/*
 * Opens a URL by running an opener helper as a child process and reporting, through `done`,
 * whether the helper itself succeeded. The helper is found on the search path, spawned so it
 * outlives us, and turned into a pidfd; a HelperWatch then waits on that pidfd through a socket
 * notifier on the GUI event loop, reaps the exit status, logs a failure and reports the result.
 * Every failure that happens before a watch exists goes through later() instead, so `done` runs on
 * a later event-loop turn in every case, and only while the given context still exists.
 */
#include "Kestrova/kit/desktop_open.h"

#include "kestrova_base/log/logger.h"
#include "kestrova_base/processes/program_lookup.h"
#include "kestrova_base/processes/quiet_spawn.h"
#include "kestrova_base/processes/sys_process.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <memory>
#include <optional>

namespace kestrova::app {

namespace {

struct Helper {
    std::filesystem::path program;
    std::vector<std::string> arguments;
};

// xdg-open is tried before gio, which needs "open" ahead of the URL. The URL goes out fully
// encoded as a single argument.
std::optional<Helper> findHelper(const std::vector<std::filesystem::path>& searchPath, const QUrl& url)
{
    const std::string target = url.toString(QUrl::FullyEncoded).toStdString();
    if (auto program = base::findProgram("xdg-open", searchPath))
        return Helper{*program, {target}};
    if (auto program = base::findProgram("gio", searchPath))
        return Helper{*program, {"open", target}};
    return std::nullopt;
}

const base::Logger& log()
{
    return base::categoryLogger(base::LogCategory::diagnostics);
}

// Lives until the helper ends; its notifier wakes the GUI thread when the pidfd turns readable.
class HelperWatch final : public QObject {
public:
    // Parented to the application object rather than the caller, so it lives on after the caller
    // returns until ended() deletes it. m_hasContext tells a null context apart from one that has
    // since been destroyed.
    HelperWatch(base::UniqueFd pidfd, std::string name, QUrl url, std::function<void(bool)> done,
                QObject* context)
        : QObject(QCoreApplication::instance()), m_pidfd(std::move(pidfd)), m_name(std::move(name)),
          m_url(std::move(url)), m_done(std::move(done)), m_context(context), m_hasContext(context != nullptr)
    {
        m_running.start();
        m_notifier = new QSocketNotifier(m_pidfd.get(), QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, [this] { ended(); });
    }

private:
    void ended()
    {
        // Switched off first so a pidfd that stays readable does not fire again before deleteLater
        // takes effect.
        m_notifier->setEnabled(false);
        auto exit = base::reapPidfd(m_pidfd.get());
        // For example, a helper that exits with status 1 after 2 s gives done(false), while the
        // same exit after 40 s gives done(true).
        const bool judged = m_running.elapsed() < kOpenerJudgingMilliseconds;
        // A reap that fails counts as a failed open too.
        const bool failed = !exit || exit->signalled || exit->status != 0;
        if (failed && judged)
            log().error("%{public}s could not open %{public}s: %{public}s", m_name,
                        m_url.toString(QUrl::FullyEncoded).toStdString(),
                        !exit ? exit.error().message()
                              : (exit->signalled ? "signal " : "exit status ") + std::to_string(exit->status));
        if (!m_hasContext || m_context)
            m_done(!(failed && judged));
        deleteLater();
    }

    base::UniqueFd m_pidfd;
    std::string m_name;
    QUrl m_url;
    std::function<void(bool)> m_done;
    QPointer<QObject> m_context;
    bool m_hasContext;
    QElapsedTimer m_running;
    QSocketNotifier* m_notifier = nullptr;
};

// A zero-delay timer on the application object runs `done` on the next event-loop turn, so it
// never runs inside openWithDesktop.
void later(std::function<void(bool)> done, QObject* context, bool opened)
{
    QPointer<QObject> guard(context);
    const bool hasContext = context != nullptr;
    QTimer::singleShot(0, QCoreApplication::instance(), [done = std::move(done), guard, hasContext, opened] {
        if (!hasContext || guard)
            done(opened);
    });
}

} // namespace

void openWithDesktop(const QUrl& url, std::function<void(bool opened)> done, QObject* context,
                     const std::vector<std::filesystem::path>& searchPath)
{
    const auto helper = findHelper(searchPath.empty() ? base::processSearchPath() : searchPath, url);
    if (!helper)
        return later(std::move(done), context, false);
    // A browser that generic xdg-open runs in its place must not end with us.
    auto spawned = base::spawnQuietly(
        {.program = helper->program, .arguments = helper->arguments, .tie = base::QuietSpawn::Tie::survivesUs});
    // A spawn error is carried into the pidfd result, so the single check below logs either
    // failure.
    base::SysResult<base::UniqueFd> pidfd =
        spawned ? base::pidfdOpen(*spawned) : base::SysResult<base::UniqueFd>(std::unexpected(spawned.error()));
    if (!pidfd) {
        log().error("%{public}s could not be started: %{public}s", helper->program.string(), pidfd.error().message());
        return later(std::move(done), context, false);
    }
    // Not leaked: the watch belongs to the application object and deletes itself in ended().
    new HelperWatch(std::move(*pidfd), helper->program.filename().string(), url, std::move(done), context);
}

} // namespace kestrova::app
