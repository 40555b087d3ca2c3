// The registrar (and its logger) first: Qt defines `emit` as a macro.
#include "Kestrova/finder/core/quick_action_registrar.h"

#include "Kestrova/finder/quick_action_health_model.h"
#include "Kestrova/kit/main_executor.h"

#include <QPointer>


namespace kestrova::app {

QuickActionHealthModel& QuickActionHealthModel::shared()
{
    // Heap-allocated and never deleted, so the reference stays valid for the whole process.
    static QuickActionHealthModel* model = new QuickActionHealthModel; // lives as long as the process
    return *model;
}

void QuickActionHealthModel::publishLaunchResult(const QuickActionHealth& result)
{
    // Only the first call counts. Later results are ignored even when the first was empty and
    // never shown.
    if (m_published)
        return;
    m_published = true;
    // With nothing to show, the model is published but health stays empty and no signal is
    // emitted.
    if (result.needsAttention.empty() && !result.noFileManager)
        return;
    m_health = result;
    emit healthChanged();
}

void QuickActionHealthModel::dismiss()
{
    // Dismissing when nothing is shown emits no signal.
    if (!m_health)
        return;
    m_health.reset();
    emit healthChanged();
}

base::OwnedThread startQuickActionRepairTask(QuickActionRegistrar& registrar, MainExecutor& executor,
                                             QuickActionHealthModel& model)
{
    // The QPointer lets the posted closure see whether the model was destroyed before the closure
    // runs on the GUI thread.
    QPointer<QuickActionHealthModel> target(&model);
    return base::OwnedThread([&registrar, &executor, target] {
        QuickActionHealth health;
        {
            // The gate is released at the end of this block, before the post, so waiting registrar
            // flows do not wait on the GUI thread.
            RegistrarGateHold hold(registrar.gate());
            health = registrar.repairAtLaunch();
        }
        executor.post([target, health] {
            if (target)
                target->publishLaunchResult(health);
        });
    });
}

} // namespace kestrova::app
