/*
 * Opens the trim editor whenever the queue model publishes a request, one sheet per request id,
 * shown through the modal presenter. show() keeps at most one sheet waiting in the presenter's
 * line and rejects an open sheet that belongs to another request. makeSheet builds the sheet only
 * when its turn comes, copying the request standing at that moment and wrapping the Apply route so
 * that this request goes with each Apply. The sheets share the presenter's log and thread owner. A
 * closed sheet, or one whose window went before it was made, clears the model's request, but only
 * while that request is still the one it showed.
 */
#include "Kestrova/trim/trim_editor_presenter.h"

#include "Kestrova/kit/modal_presenter.h"
#include "Kestrova/queue/queue_model.h"
#include "Kestrova/trim/trim_editor_sheet.h"

#include <memory>

namespace kestrova::app {

TrimEditorPresenter::TrimEditorPresenter(Services services, std::function<QWidget*()> window, ApplyRoute apply,
                                         QObject* parent)
    : QObject(parent), m_services(services), m_window(std::move(window)), m_apply(std::move(apply))
{
    // Every change of the model's request goes through show(), including the change to none after
    // a close.
    connect(&m_services.model, &QueueModel::trimEditorRequestChanged, this, [this] { show(); });
    connect(&m_services.presenter, &ModalPresenter::presented, this, [this](QDialog* dialog) {
        // The presenter announces every dialog; only this presenter's current sheet raises
        // sheetOpened.
        if (m_sheet && dialog == m_sheet)
            emit sheetOpened(m_sheet);
    });
}

TrimEditorPresenter::~TrimEditorPresenter()
{
    // An open sheet ends its probe now, before the threads are waited for.
    delete m_sheet.data();
}

TrimEditorSheet* TrimEditorPresenter::sheet() const
{
    return m_sheet.data();
}

void TrimEditorPresenter::show()
{
    const auto& request = m_services.model.trimEditorRequest();
    // While a sheet waits in line, a newer request is not queued again; the waiting sheet reads
    // the request that stands when it is built.
    if (!request || m_waiting)
        return;
    if (m_sheet) {
        // The same request id keeps the open sheet and its state.
        if (m_sheet->request().id == request->id)
            return;
        // A new request is a new editor with fresh state.
        m_sheet->reject();
    }
    // The sheet is made when its turn comes, for the request standing then.
    m_waiting = true;
    QPointer<TrimEditorPresenter> self(this);
    // Shared between the two callbacks so the end callback can tell whether the sheet was ever
    // built.
    auto made = std::make_shared<bool>(false);
    m_services.presenter.presentSheet(
        m_window ? m_window() : nullptr,
        [self, made](QWidget* parent) -> QDialog* {
            *made = true;
            // The presenter is gone: no sheet is made.
            if (!self)
                return nullptr;
            self->m_waiting = false;
            return self->makeSheet(parent);
        },
        [self, made](QDialog*, int) {
            // Its window went before its turn: the request is cleared as a closed sheet's is.
            if (!self || *made)
                return;
            self->m_waiting = false;
            self->m_services.model.setTrimEditorRequest(std::nullopt);
        });
}

TrimEditorSheet* TrimEditorPresenter::makeSheet(QWidget* parent)
{
    const auto& request = m_services.model.trimEditorRequest();
    if (!request)
        return nullptr;
    TrimEditorRequest shown = *request;
    // The request is captured by copy, so each Apply names the request this sheet showed even
    // after the model moves on; with no route the edit is refused.
    auto onApply = [route = m_apply, shown](std::optional<engine::Trim> trim, std::optional<double> duration,
                                            std::optional<std::vector<engine::ClipSelection>> clips,
                                            ClipExportMode mode, std::function<void(bool)> done) {
        if (!route) {
            done(false);
            return;
        }
        route(shown, std::move(trim), duration, std::move(clips), mode, std::move(done));
    };
    auto* sheet = new TrimEditorSheet(shown, m_services.model.tools(), std::move(onApply),
                                      TrimEditorSheet::Services{.presenter = m_services.presenter,
                                                                .alerts = m_services.alerts,
                                                                .preferences = m_services.preferences,
                                                                .screen = m_services.screen,
                                                                .executor = m_services.executor,
                                                                .threads = m_threads,
                                                                .diagnostics = m_log,
                                                                .recorder = m_log,
                                                                .undoGroup = m_services.undoGroup,
                                                                .filePicker = m_services.filePicker},
                                      parent);
    m_sheet = sheet;
    // The id is captured so a close compares against this sheet's request rather than whatever is
    // current.
    connect(sheet, &TrimEditorSheet::closed, this, [this, id = shown.id] {
        // A later request may already stand in the model; only this sheet's own is cleared.
        const auto& current = m_services.model.trimEditorRequest();
        if (current && current->id == id)
            m_services.model.setTrimEditorRequest(std::nullopt);
    });
    return sheet;
}

} // namespace kestrova::app
