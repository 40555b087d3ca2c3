// What the main window's banner shows about the Quick Actions: the launch repair's result,
// published once per process and only when something needs attention.
#pragma once

#include "Kestrova/finder/core/quick_action_status.h"
#include "kestrova_base/threads/owned_thread.h"

#include <QObject>

#include <optional>

namespace kestrova::app {

class MainExecutor;
class QuickActionRegistrar;

// GUI thread only.
class QuickActionHealthModel final : public QObject {
    Q_OBJECT
public:
    static QuickActionHealthModel& shared();
    QuickActionHealthModel() = default;

    const std::optional<QuickActionHealth>& health() const { return m_health; }
    bool published() const { return m_published; }

    // The first launch result marks the model published; it is shown only when it names actions
    // or says that no file manager can show them.
    void publishLaunchResult(const QuickActionHealth& result);
    // The user dismissed the banner.
    void dismiss();

signals:
    void healthChanged();

private:
    std::optional<QuickActionHealth> m_health;
    bool m_published = false;
};

// The launch sequence's Quick Actions task: on its own thread, acquires the registrar's
// gate, runs the launch repair, releases the gate, and posts the result to the model on the
// GUI thread. Launch does not wait for it; the caller keeps the thread and joins it at quit.
// The registrar and executor must outlive the thread.
[[nodiscard]] base::OwnedThread startQuickActionRepairTask(QuickActionRegistrar& registrar,
                                                           MainExecutor& executor, QuickActionHealthModel& model);

} // namespace kestrova::app
