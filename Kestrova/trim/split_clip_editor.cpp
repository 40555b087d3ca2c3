/*
 * Builds the split sheet and the pure parsing behind it. The mode radio buttons switch between a
 * seconds field and a count field. Every text change or mode switch calls recompute, which re-runs
 * splitWholeFile and rebuilds the clip list, summary, error text and Use button from scratch. The
 * latest result is kept in m_result. acceptClips hands that result to the apply handler and
 * accepts the dialog, but while it holds an error the Use button is disabled and acceptClips
 * returns without doing anything.
 */
#include "Kestrova/trim/split_clip_editor.h"

#include "Kestrova/kit/interface_scale.h"
#include "Kestrova/kit/scaled_font.h"
#include "Kestrova/kit/ui_colors.h"
#include "Kestrova/kit/ui_string.h"
#include "Kestrova/trim/trim_editor_sheet_texts.h"

#include "converter_engine/media_probe.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <algorithm>
#include <charconv>

namespace kestrova::app {

namespace {

using Invalid = engine::ClipSelection::Invalid;

// Unscaled sheet width; sheetWidth scales it and then caps it by the room on screen.
constexpr double kSplitWidth = 480;
// Width left free beside the sheet, taken off the visible screen width.
constexpr int kSplitScreenMargin = 160;
// Available width used when no visible frame is known.
constexpr int kSplitNoScreenWidth = 1040;

// Reads the whole text as a base-10 int64. It returns nullopt for empty text, surrounding blanks,
// trailing characters, a lone or doubled sign, or a value out of int64 range. For example, "+12"
// gives 12, "-3" gives -3, while "+-3", " 12" and "12 " all fail.
std::optional<std::int64_t> readCount(const std::string& text)
{
    std::string_view digits = text;
    // from_chars takes a minus but no plus; a plus is allowed once, before a digit.
    if (!digits.empty() && digits.front() == '+') {
        digits.remove_prefix(1);
        // Without this check, "+-5" would get past the plus and from_chars would read it as -5.
        if (digits.empty() || digits.front() < '0' || digits.front() > '9')
            return std::nullopt;
    }
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 10);
    // Requiring end to reach the last character rejects text such as "12abc", which from_chars
    // alone would read as 12.
    if (error != std::errc{} || end != digits.data() + digits.size() || digits.empty())
        return std::nullopt;
    return value;
}

} // namespace

// Only the field the mode selects is parsed, so text left in the other field never affects the
// result. A parse failure becomes Invalid::interval or Invalid::count before the duration is used.
// Whatever split returns, clips or an Invalid, is passed back unchanged.
SplitResult splitWholeFile(bool byCount, const std::string& seconds, const std::string& count,
                           std::optional<double> duration)
{
    if (!byCount) {
        const auto value = engine::MediaProbe::readNumberText(seconds);
        if (!value)
            return std::unexpected(Invalid::interval);
        return engine::ClipSelection::split(duration, *value, std::nullopt);
    }
    const auto value = readCount(count);
    if (!value)
        return std::unexpected(Invalid::count);
    return engine::ClipSelection::split(duration, std::nullopt, *value);
}

int SplitClipEditor::sheetWidth(double uiScale, std::optional<QRect> visibleFrame)
{
    // Example: a 1280-wide visible frame caps the width at 1120, so scaledMetric(480, scale) wins
    // unless the scale is large; without a frame the cap is 1040.
    const int available = visibleFrame ? visibleFrame->width() - kSplitScreenMargin : kSplitNoScreenWidth;
    return std::min(scaledMetric(kSplitWidth, uiScale), available);
}

SplitClipEditor::SplitClipEditor(std::optional<double> duration, ApplyHandler onApply, double uiScale,
                                 std::optional<QRect> visibleFrame, QWidget* parent)
    : QDialog(parent), m_duration(duration), m_onApply(std::move(onApply)), m_scale(uiScale),
      m_result(std::unexpected(Invalid::interval))
{
    setWindowTitle(uiString(kSplitSheetTitle));
    setFont(scaledFont({.size = 13}, m_scale));
    setFixedWidth(sheetWidth(m_scale, visibleFrame));
    const int margin = scaledMetric(20, m_scale);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(margin, margin, margin, margin);
    stack->setSpacing(14);

    auto* title = new QLabel(uiString(kSplitSheetTitle), this);
    title->setFont(scaledFont({.size = 15, .weight = QFont::DemiBold}, m_scale));
    stack->addWidget(title);

    auto* modeRow = new QHBoxLayout;
    auto* modeLabel = new QLabel(uiString(kSplitByLabel), this);
    modeRow->addWidget(modeLabel);
    m_mode = new QButtonGroup(this);
    auto* bySeconds = new QRadioButton(uiString(kSplitByDurationTitle), this);
    auto* byNumber = new QRadioButton(uiString(kSplitByCountTitle), this);
    // Seconds mode starts checked, matching m_byCount's false default; button ids 0 and 1 are what
    // setByCount and the idToggled handler treat as seconds and count.
    bySeconds->setChecked(true);
    m_mode->addButton(bySeconds, 0);
    m_mode->addButton(byNumber, 1);
    modeRow->addWidget(bySeconds);
    modeRow->addWidget(byNumber);
    modeRow->addStretch(1);
    stack->addLayout(modeRow);
    connect(m_mode, &QButtonGroup::idToggled, this, [this](int id, bool on) {
        // idToggled fires for the button turning off as well as the one turning on; acting only on
        // the latter runs setByCount once per switch.
        if (on)
            setByCount(id == 1);
    });

    // Hiding a field keeps its text, so switching modes back brings back what was typed.
    m_seconds = new QLineEdit(QStringLiteral("30"), this);
    m_seconds->setPlaceholderText(uiString(kSplitSecondsPlaceholder));
    m_seconds->setAccessibleName(uiString(kSplitSecondsFieldName));
    m_count = new QLineEdit(QStringLiteral("2"), this);
    m_count->setPlaceholderText(uiString(kSplitCountPlaceholder));
    m_count->setAccessibleName(uiString(kSplitCountFieldName));
    m_count->hide();
    for (QLineEdit* field : {m_seconds, m_count}) {
        stack->addWidget(field);
        // The hidden field is connected too; splitWholeFile simply ignores the field the mode does
        // not select.
        connect(field, &QLineEdit::textChanged, this, &SplitClipEditor::recompute);
    }

    m_summary = new QLabel(this);
    m_summary->setWordWrap(true);
    stack->addWidget(m_summary);
    m_list = new QScrollArea(this);
    m_list->setWidgetResizable(true);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setFixedHeight(scaledMetric(180, m_scale));
    // Holds one label per listed clip; recompute empties and refills m_lines each time.
    auto* lines = new QWidget(m_list);
    m_lines = new QVBoxLayout(lines);
    m_lines->setSpacing(6);
    m_lines->setAlignment(Qt::AlignTop);
    m_list->setWidget(lines);
    stack->addWidget(m_list);
    m_error = new QLabel(this);
    m_error->setWordWrap(true);
    applyTextColor(m_error, UiColor::red);
    stack->addWidget(m_error);

    auto* buttons = new QHBoxLayout;
    auto* cancel = new QPushButton(uiString(kSplitCancelTitle), this);
    // Keeps Cancel from turning into the default button when it has focus, so Enter still goes to
    // Use.
    cancel->setAutoDefault(false);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    m_use = new QPushButton(this);
    // Enter in either field triggers Use; acceptClips ignores the press while the result is an
    // error.
    m_use->setDefault(true);
    connect(m_use, &QPushButton::clicked, this, &SplitClipEditor::acceptClips);
    buttons->addWidget(cancel);
    buttons->addStretch(1);
    buttons->addWidget(m_use);
    stack->addLayout(buttons);
    recompute();
}

void SplitClipEditor::setByCount(bool on)
{
    m_byCount = on;
    // Called directly, this checks the matching radio button. Called from the idToggled handler,
    // the button is already checked, so no second toggle and no loop occurs.
    if (QAbstractButton* button = m_mode->button(on ? 1 : 0); button && !button->isChecked())
        button->setChecked(true);
    m_seconds->setVisible(!on);
    m_count->setVisible(on);
    recompute();
}

void SplitClipEditor::recompute()
{
    // Nothing from the previous result survives; each call starts again from the current texts.
    m_result = splitWholeFile(m_byCount, m_seconds->text().toStdString(), m_count->text().toStdString(), m_duration);
    // takeAt(0) returns null once the layout is empty; deleting the label as well as its layout
    // item keeps old rows from piling up.
    while (QLayoutItem* item = m_lines->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const bool ok = m_result.has_value();
    m_summary->setVisible(ok);
    m_list->setVisible(ok);
    m_error->setVisible(!ok);
    if (ok) {
        const auto n = static_cast<std::int64_t>(m_result->size());
        m_summary->setText(QString::fromStdString(splitSummary(n)));
        const QFont digits = scaledFont({.size = 13, .monospacedDigit = true}, m_scale);
        for (const auto& clip : *m_result) {
            // A clip side without a time is shown as empty text.
            auto* line = new QLabel(QString::fromStdString(splitClipLine(clip.name, clip.trim.start.value_or(""),
                                                                         clip.trim.end.value_or(""))));
            line->setFont(digits);
            line->setTextInteractionFlags(Qt::TextSelectableByMouse);
            m_lines->addWidget(line);
        }
        m_use->setText(QString::fromStdString(splitUseTitle(n)));
        // Clears the disabled reason left over from an earlier invalid input.
        m_use->setToolTip({});
    } else {
        m_error->setText(uiString(engine::message(m_result.error())));
        m_use->setText(uiString(kSplitUseClipsTitle));
        m_use->setToolTip(uiString(kSplitUseDisabledReason));
    }
    // Set after both branches so the accessible name always matches the visible title.
    m_use->setAccessibleName(m_use->text());
    m_use->setEnabled(ok);
}

void SplitClipEditor::acceptClips()
{
    // acceptClips is public, so callers can reach it with an error result; nothing is handed on
    // and the sheet stays open.
    if (!m_result)
        return;
    // With no handler the sheet still closes as accepted.
    if (m_onApply)
        m_onApply(*m_result);
    accept();
}

} // namespace kestrova::app
