/*
 * Builds the review's dialog: one row per request entry with its name, its folder, a status area
 * and a conversion button, followed by the progress line, the whole-video toggle, the notes and
 * the footer buttons. The sheet owns a FastCutReview as a child and redraws from it on every
 * stateChanged; the buttons and the toggle call straight into the review. The review's dismiss
 * callback ends the dialog as Accepted only when the review completed. Both finished and the
 * destructor call reviewClosed, and planning starts when the sheet is shown.
 */
#include "Kestrova/trim/fast_cut_review_sheet.h"

#include "Kestrova/kit/interface_scale.h"
#include "Kestrova/kit/scaled_font.h"
#include "Kestrova/kit/ui_colors.h"
#include "Kestrova/kit/ui_icons.h"
#include "Kestrova/kit/ui_string.h"
#include "Kestrova/trim/fast_cut_review_texts.h"

#include <QCheckBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

namespace kestrova::app {

namespace {

// Plain text, so file names and engine errors are never read as rich text. Names, folders, tracks
// and warnings are also selectable.
QLabel* label(const QString& text, QWidget* parent, bool selectable = false)
{
    auto* result = new QLabel(text, parent);
    result->setWordWrap(true);
    result->setTextFormat(Qt::PlainText);
    if (selectable)
        result->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    return result;
}

// The colour is resolved against the label's own palette.
void setColor(QLabel* target, UiColor role)
{
    QPalette palette = target->palette();
    palette.setColor(QPalette::WindowText, uiColor(role, target->palette()));
    target->setPalette(palette);
}

// The factor multiplies the current size; for example 1.15 on a 13 pt font gives 14.95 pt.
void scaleFont(QLabel* target, double factor, QFont::Weight weight = QFont::Normal)
{
    QFont font = target->font();
    font.setPointSizeF(font.pointSizeF() * factor);
    font.setWeight(weight);
    target->setFont(font);
}

// A warning line: the triangle and the text, both orange.
QWidget* warningLine(const QString& text, QWidget* parent)
{
    auto* line = new QWidget(parent);
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    auto* icon = new QLabel(line);
    // The triangle is as tall as one line of text.
    const int side = line->fontMetrics().height();
    icon->setPixmap(symbolIcon("exclamationmark.triangle").pixmap(side, side));
    icon->setAlignment(Qt::AlignTop);
    auto* words = label(text, line, true);
    setColor(words, UiColor::orange);
    layout->addWidget(icon, 0, Qt::AlignTop);
    layout->addWidget(words, 1);
    return line;
}

// Status areas hold only widgets, so deleting each item's widget empties the area fully.
void clear(QLayout* layout)
{
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

} // namespace

QSize FastCutReviewSheet::sheetSize(std::optional<QRect> visibleFrame, double uiScale)
{
    // Examples at scale 1.0: a 1280×800 frame gives min(1180, 590) by min(700, 600), which is
    // 590×600; a 1024×600 frame gives 590×500.
    const QSize most(scaledMetric(590, uiScale), scaledMetric(600, uiScale));
    if (!visibleFrame)
        return most;
    return {std::min(visibleFrame->width() - 100, most.width()), std::min(visibleFrame->height() - 100, most.height())};
}

FastCutReviewSheet::FastCutReviewSheet(FastCutReviewRequest request, std::optional<engine::Tools> tools,
                                       FastCutReview::ExportCallback onExport,
                                       FastCutReview::ConversionCallback onConversion,
                                       FastCutPlanningThreads& planning, std::optional<QRect> visibleFrame,
                                       QWidget* parent, double uiScale)
    : QDialog(parent)
{
    // First: every label below takes its size from the sheet's font.
    setFont(scaledFont({}, uiScale));
    const auto scaled = [uiScale](int metric) { return scaledMetric(metric, uiScale); };
    // The review is a child of the sheet. dismiss reads completed at the moment it is called, so
    // export and conversion end as Accepted and Cancel ends as Rejected.
    m_review = new FastCutReview(
        std::move(request), std::move(tools), std::move(onExport), std::move(onConversion),
        [this] { done(m_review->completed() ? QDialog::Accepted : QDialog::Rejected); }, planning, this);
    setWindowTitle(uiString(kFastCutReviewTitle));
    setWindowModality(Qt::WindowModal);
    // The size is fixed; only the list inside scrolls.
    setFixedSize(sheetSize(visibleFrame, uiScale));

    auto* stack = new QVBoxLayout(this);
    const int margin = scaled(20);
    stack->setContentsMargins(margin, margin, margin, margin);
    stack->setSpacing(scaled(12));

    auto* title = label(uiString(kFastCutReviewTitle), this);
    scaleFont(title, 1.15, QFont::Bold);
    stack->addWidget(title);
    auto* explanation = label(uiString(kFastCutReviewExplanation), this);
    setColor(explanation, UiColor::secondary);
    stack->addWidget(explanation);

    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    // The vertical bar is always on, so the width of the rows does not change when the list starts
    // to scroll.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* list = new QWidget(scroll);
    auto* entries = new QVBoxLayout(list);
    entries->setContentsMargins(0, 0, 0, 0);
    entries->setSpacing(scaled(16));
    for (const auto& entry : m_review->request().entries) {
        auto* block = new QVBoxLayout;
        block->setSpacing(scaled(6));
        auto* name = label(QString::fromStdString(entry.source.filename().string()), list, true);
        scaleFont(name, 1.0, QFont::Medium);
        block->addWidget(name);
        auto* folder = label(QString::fromStdString(entry.source.parent_path().string()), list, true);
        scaleFont(folder, 0.85);
        setColor(folder, UiColor::secondary);
        block->addWidget(folder);
        auto* status = new QVBoxLayout;
        status->setSpacing(scaled(4));
        block->addLayout(status);
        auto* convert = new QPushButton(uiString(kChooseConversionPresetTitle), list);
        convert->setAutoDefault(false);
        // Set once from the entry, because neither the issue nor the clips change during the
        // review.
        convert->setEnabled(FastCutReview::canChooseConversion(entry));
        convert->setAccessibleName(uiString(kChooseConversionPresetTitle) + QStringLiteral(" ")
                                   + QString::fromStdString(entry.source.filename().string()));
        // The review is the connection's context and the lambda captures the id, not the entry.
        connect(convert, &QPushButton::clicked, m_review, [review = m_review, id = entry.id] {
            review->chooseConversion(id);
        });
        block->addWidget(convert, 0, Qt::AlignLeft);
        auto* divider = new QFrame(list);
        divider->setFrameShape(QFrame::HLine);
        divider->setFrameShadow(QFrame::Sunken);
        block->addWidget(divider);
        entries->addLayout(block);
        // Only the status layout is kept; showStatus refills it.
        m_rows[entry.id].status = status;
    }
    // The stretch keeps a short list at the top.
    entries->addStretch(1);
    scroll->setWidget(list);
    stack->addWidget(scroll, 1);

    m_progress = new QWidget(this);
    auto* progressLayout = new QHBoxLayout(m_progress);
    progressLayout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new QProgressBar(m_progress);
    // A range of 0 to 0 makes Qt show a busy bar with no percentage.
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setAccessibleName(uiString(kFastCutPlanningText));
    progressLayout->addWidget(bar, 1);
    progressLayout->addWidget(label(uiString(kFastCutPlanningText), m_progress));
    stack->addWidget(m_progress);

    m_wholeVideo = new QCheckBox(uiString(kFastCutWholeVideoToggle), this);
    // The toggle writes to the review. refresh writes the value back with signals blocked.
    connect(m_wholeVideo, &QCheckBox::toggled, m_review, [review = m_review](bool on) {
        review->setAcceptWholeFile(on);
    });
    stack->addWidget(m_wholeVideo);

    auto* note = label(uiString(kFastCutExportNote), this);
    scaleFont(note, 0.85);
    setColor(note, UiColor::secondary);
    stack->addWidget(note);

    m_changedNotice = label(uiString(kFastCutChangedNotice), this);
    setColor(m_changedNotice, UiColor::red);
    stack->addWidget(m_changedNotice);

    auto* footer = new QHBoxLayout;
    auto* cancel = new QPushButton(uiString(kFastCutCancel), this);
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, m_review, [review = m_review] { review->cancel(); });
    footer->addWidget(cancel);
    footer->addStretch(1);
    m_export = new QPushButton(this);
    // The other buttons are not auto-default, so Return triggers Export, and only while Export is
    // enabled.
    m_export->setDefault(true);
    connect(m_export, &QPushButton::clicked, m_review, [review = m_review] { review->exportPlans(); });
    footer->addWidget(m_export);
    stack->addLayout(footer);

    connect(m_review, &FastCutReview::stateChanged, this, [this] { refresh(); });
    // Escape, the title bar and the presenter all end here: the review's end is logged once.
    connect(this, &QDialog::finished, m_review, [review = m_review] { review->reviewClosed(); });
    // The first refresh runs before planning: rows show pending or blocked, and Export is off
    // while loading.
    refresh();
}

FastCutReviewSheet::~FastCutReviewSheet()
{
    // Covers a sheet deleted without finishing, as in the presenter's destructor; a second call
    // does nothing.
    m_review->reviewClosed();
}

void FastCutReviewSheet::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // planEntries ignores every show after the first.
    m_review->planEntries();
}

void FastCutReviewSheet::refresh()
{
    // Every entry got its row in the constructor, so operator[] only finds rows that already
    // exist.
    for (const auto& entry : m_review->request().entries)
        showStatus(entry, m_rows[entry.id]);
    m_progress->setVisible(m_review->loading());
    // Once a widened plan is stored it stays, and so does the toggle.
    m_wholeVideo->setVisible(m_review->anyPlanWidened());
    {
        const QSignalBlocker quiet(m_wholeVideo);
        // Blocked so that writing the state back does not emit toggled again.
        m_wholeVideo->setChecked(m_review->acceptWholeFile());
    }
    m_changedNotice->setVisible(m_review->changed());
    // Counts the plans stored so far; for example one plan gives "Fast cut 1 ready file".
    m_export->setText(QString::fromStdString(fastCutExportTitle(static_cast<std::int64_t>(m_review->plans().size()))));
    m_export->setEnabled(m_review->canExport());
}

void FastCutReviewSheet::showStatus(const FastCutReviewRequest::Entry& entry, Row& row)
{
    const auto condition = m_review->condition(entry);
    // A row is redrawn only when its condition changes. A stored plan or failure is never
    // replaced, so the same condition means the same content.
    if (row.shown == condition)
        return;
    row.shown = condition;
    clear(row.status);
    // The list widget, which holds the row's labels.
    QWidget* parent = row.status->parentWidget();
    switch (condition) {
    case FastCutReview::Condition::planned: {
        // Planned means a plan is stored, so at cannot throw here.
        const auto& plan = m_review->plans().at(entry.id);
        row.status->addWidget(label(QString::fromStdString(fastCutSelectedText(plan)), parent));
        auto* planned = label(QString::fromStdString(fastCutPlannedText(plan)), parent);
        setColor(planned, UiColor::orange);
        row.status->addWidget(planned);
        row.status->addWidget(label(QString::fromStdString(fastCutAddsText(plan)), parent));
        if (plan.widenedToWholeFile())
            row.status->addWidget(warningLine(uiString(kFastCutWholeVideoText), parent));
        auto* tracks = label(QString::fromStdString(plan.trackSummary()), parent, true);
        scaleFont(tracks, 0.85);
        row.status->addWidget(tracks);
        break;
    }
    case FastCutReview::Condition::failed:
        row.status->addWidget(warningLine(QString::fromStdString(m_review->failures().at(entry.id)), parent));
        break;
    case FastCutReview::Condition::blocked:
        // Blocked means the entry has an issue, so dereferencing it is valid.
        row.status->addWidget(warningLine(QString::fromStdString(*entry.issue), parent));
        break;
    case FastCutReview::Condition::pending: {
        auto* waiting = label(uiString(kFastCutCheckingText), parent);
        // This row also stays for ready files when no tools were given.
        setColor(waiting, UiColor::secondary);
        row.status->addWidget(waiting);
        break;
    }
    }
}

} // namespace kestrova::app
