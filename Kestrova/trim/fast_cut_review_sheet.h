// The sheet of a Fast cut review: every staged file with its planned cut, its problem or a
// wait line, the whole-video toggle, and Cancel and Export.
#pragma once

#include "Kestrova/trim/fast_cut_review.h"

#include <QDialog>
#include <QRect>
#include <QSize>

#include <map>
#include <optional>

class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;
class QWidget;

namespace kestrova::app {

// GUI thread. Planning starts once the sheet is on screen; the sheet closing ends the review.
class FastCutReviewSheet final : public QDialog {
    Q_OBJECT
public:
    // `visibleFrame`: the visible area of the screen the sheet opens on; none when there is no
    // screen. `uiScale`: the interface scale its text, spacing and size are shown at.
    FastCutReviewSheet(FastCutReviewRequest request, std::optional<engine::Tools> tools,
                       FastCutReview::ExportCallback onExport, FastCutReview::ConversionCallback onConversion,
                       FastCutPlanningThreads& planning, std::optional<QRect> visibleFrame, QWidget* parent = nullptr,
                       double uiScale = 1.0);
    ~FastCutReviewSheet() override;

    // 100 less than the visible area each way, at most 590 × 600 times the scale; that most
    // without a screen. The list scrolls inside whatever room is left.
    static QSize sheetSize(std::optional<QRect> visibleFrame, double uiScale = 1.0);

    FastCutReview& review() { return *m_review; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    struct Row {
        QVBoxLayout* status = nullptr;
        std::optional<FastCutReview::Condition> shown;
    };

    void refresh();
    void showStatus(const FastCutReviewRequest::Entry& entry, Row& row);

    FastCutReview* m_review = nullptr;
    std::map<QUuid, Row> m_rows;
    QWidget* m_progress = nullptr;
    QCheckBox* m_wholeVideo = nullptr;
    QLabel* m_changedNotice = nullptr;
    QPushButton* m_export = nullptr;
};

} // namespace kestrova::app
