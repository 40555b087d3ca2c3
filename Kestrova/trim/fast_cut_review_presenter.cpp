/*
 * Opens a FastCutReviewSheet each time the queue model publishes a review and no sheet is open.
 * The export callback approves the plans against the request the sheet was built from. The
 * conversion callback keeps one file's trim for conversion. Closing the sheet clears the model's
 * review. The planning threads live in this presenter so they outlast every sheet.
 */
#include "Kestrova/trim/fast_cut_review_presenter.h"

#include "Kestrova/kit/modal_presenter.h"
#include "Kestrova/kit/screen_info.h"
#include "Kestrova/queue/queue_model.h"

#include <QWidget>

namespace kestrova::app {

FastCutReviewPresenter::FastCutReviewPresenter(QueueModel& model, ModalPresenter& presenter,
                                               std::function<QWidget*()> window, QObject* parent,
                                               std::function<double()> uiScale)
    : QObject(parent), m_model(model), m_presenter(presenter), m_window(std::move(window)), m_uiScale(std::move(uiScale))
{
    connect(&m_model, &QueueModel::fastCutReviewChanged, this, [this] { show(); });
}

FastCutReviewPresenter::~FastCutReviewPresenter()
{
    // A sheet still open stops its planning now, before the threads are waited for.
    delete m_sheet.data();
}

void FastCutReviewPresenter::show()
{
    const auto& request = m_model.fastCutReview();
    // Does nothing when there is no review or one is already open; m_open stays set until the
    // sheet finishes.
    if (!request || m_open)
        return;
    m_open = true;
    QWidget* window = m_window ? m_window() : nullptr;
    // Holds a copy of the request, so approval checks against exactly what the sheet showed.
    auto onExport = [model = &m_model, reviewed = *request](const std::map<QUuid, engine::FastCut::Plan>& plans) {
        return model->approveFastCutReview(plans, reviewed);
    };
    auto onConversion = [model = &m_model](const QUuid& id, const engine::Trim& trim) {
        (void)model->keepTrimForConversion(id, trim);
    };
    const std::optional<QRect> frame = visibleFrameOf(window ? window->screen() : nullptr);
    m_presenter.present(
        window,
        [this, reviewed = *request, onExport, onConversion, frame,
         scale = m_uiScale ? m_uiScale() : 1.0](QWidget* parent) {
            auto* sheet = new FastCutReviewSheet(reviewed, m_model.tools(), onExport, onConversion, m_planning, frame,
                                                 parent, scale);
            // The QPointer goes null when the sheet is deleted, so sheet() and the destructor
            // never reach a freed dialog.
            m_sheet = sheet;
            return sheet;
        },
        [this](QDialog*, int) {
            m_open = false;
            // Clears the model's review, which emits fastCutReviewChanged again; show() then finds
            // no request.
            m_model.setFastCutReview(std::nullopt);
        });
}

} // namespace kestrova::app
