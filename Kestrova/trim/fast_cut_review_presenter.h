// Shows the Fast cut review whenever the queue publishes one: the sheet opens window-modal
// over the window, hands its plans to the queue, and closing it clears the queue's review.
#pragma once

#include "Kestrova/trim/fast_cut_review.h"
#include "Kestrova/trim/fast_cut_review_sheet.h"

#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;

namespace kestrova::app {

class ModalPresenter;
class QueueModel;

// GUI thread. Must go before the queue; its end waits for planning threads still stopping.
class FastCutReviewPresenter final : public QObject {
    Q_OBJECT
public:
    // `window`: the window the sheet opens over, asked each time; `uiScale`: the interface scale
    // a sheet opens at, asked each time (1.0 when none).
    FastCutReviewPresenter(QueueModel& model, ModalPresenter& presenter, std::function<QWidget*()> window,
                           QObject* parent = nullptr, std::function<double()> uiScale = {});
    ~FastCutReviewPresenter() override;

    // The open sheet, if any.
    FastCutReviewSheet* sheet() const { return m_sheet.data(); }

private:
    void show();

    QueueModel& m_model;
    ModalPresenter& m_presenter;
    const std::function<QWidget*()> m_window;
    const std::function<double()> m_uiScale;
    FastCutPlanningThreads m_planning;
    QPointer<FastCutReviewSheet> m_sheet;
    bool m_open = false;
};

} // namespace kestrova::app
