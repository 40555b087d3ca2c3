/*
 * Builds the silence-suggestions sheet, turns its four typed fields into engine settings, and runs
 * one background analysis at a time whose clips the user can hand back through the sheet's inputs.
 * The fields, the running request, the last suggestions or failure message and the settings that
 * produced them are the shared state; updateView reads all of them to decide which of the progress
 * row, empty note, clip list or failure line shows, then refits the height. Any edit to a field
 * clears results, and finishAnalysis accepts a result only if its request id still matches the
 * running one.
 */
#include "Kestrova/trim/silence_suggestions_sheet.h"

#include "Kestrova/kit/interface_scale.h"
#include "Kestrova/kit/scaled_font.h"
#include "Kestrova/kit/screen_info.h"
#include "Kestrova/kit/ui_colors.h"
#include "Kestrova/kit/ui_string.h"
#include "Kestrova/trim/silence_suggestions_texts.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QKeyEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace kestrova::app {

namespace {

namespace TD = presets::TrimDiagnostics;

constexpr int kSpacing = 14;
constexpr int kScreenMargin = 120;
constexpr int kHeightWithoutScreen = 900;
namespace SS = engine::SilenceSuggestions;

// The C library's reader in the C locale, whatever the process's locale is; the whole text
// must be the number, without the white space strtod would skip.
std::optional<double> readCNumber(const std::string& text)
{
    // Made once per process; if it fails the pointer is null and every text is then refused,
    // below.
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    // strtod would skip leading white space itself, so it is refused here: " 1.5" fails while
    // "1.5" reads.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front())) || !cLocale)
        return std::nullopt;
    char* end = nullptr;
    const double value = strtod_l(text.c_str(), &end, cLocale);
    // The parse must consume every character, so "1.5 " or "1,5" (stopping at the comma) give
    // nullopt.
    if (end != text.c_str() + text.size())
        return std::nullopt;
    return value;
}

// Turns each alternative of the analysis error into the sentence shown in the failure line; the
// last branch takes the remaining alternative as a SysError.
std::string describe(const SS::AnalyzeError& error)
{
    if (const auto* failure = std::get_if<SS::Failure>(&error))
        return std::string(SS::message(*failure));
    if (const auto* probe = std::get_if<engine::MediaProbeError>(&error))
        return probe->userMessage();
    if (const auto* invalid = std::get_if<engine::ClipSelection::Invalid>(&error))
        return std::string(engine::message(*invalid));
    return std::get<base::SysError>(error).message();
}

// Cancellation from either the analysis or the media probe is logged as such; every other error,
// including a SysError, becomes OtherError, so this never returns nullopt.
std::optional<TD::Error> logError(const SS::AnalyzeError& error)
{
    const auto* failure = std::get_if<SS::Failure>(&error);
    const auto* probe = std::get_if<engine::MediaProbeError>(&error);
    if ((failure && *failure == SS::Failure::cancelled)
        || (probe && probe->kind == engine::MediaProbeError::Kind::cancelled))
        return TD::Error{TD::Cancellation{}};
    return TD::Error{TD::OtherError{}};
}

// A missing start reads "0" and a missing end "end": a clip named Intro with start 1.2 and no end
// shows "Intro: 1.2 to end seconds".
QString clipLine(const engine::ClipSelection& clip)
{
    return QString::fromStdString(clip.name + ": " + clip.trim.start.value_or("0") + " to "
                                  + clip.trim.end.value_or("end") + " seconds");
}

struct Field {
    std::string_view label;
    std::string_view initial;
    std::string_view accessibleName;
};
// The order here is the order of the texts handed to silenceSettingsFromTexts and so of the
// SilenceSettings members they fill; each initial text is also the field's placeholder.
constexpr std::array<Field, 4> kFields{{
    {kQuietBelowText, "-35", kQuietThresholdName},
    {kMinimumSilenceText, "0.5", kMinimumSilenceName},
    {kPaddingText, "0.15", kPaddingName},
    {kMinimumClipText, "0.5", kMinimumClipName},
}};

} // namespace

std::expected<engine::SilenceSettings, std::string> silenceSettingsFromTexts(const std::array<std::string, 4>& texts)
{
    std::array<double, 4> values{};
    // Stops at the first field that fails; "inf" and "nan" parse but fail isfinite, so they get
    // the same sentence as unreadable text.
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const auto value = readCNumber(texts[i]);
        if (!value || !std::isfinite(*value))
            return std::unexpected(std::string(kSuggestionsNumberFailure));
        values[i] = *value;
    }
    const engine::SilenceSettings settings{values[0], values[1], values[2], values[3]};
    // Range checks belong to the engine; its own message for the first broken rule is passed
    // through.
    if (const auto valid = settings.validate(); !valid)
        return std::unexpected(std::string(SS::message(valid.error())));
    return settings;
}

TrimSuggestions::TrimSuggestions(Inputs inputs, const LivePreferences& preferences, const ScreenInfo& screen,
                                 QWidget* parent)
    : QWidget(parent), m_inputs(std::move(inputs)), m_screen(screen)
{
    // Everything above the buttons scrolls when the screen is too short for it, so Cancel,
    // Analyze and Use stay in reach; otherwise the height follows the content.
    auto* outer = new QVBoxLayout(this);
    // Only the body scrolls; its height is set in fitHeight, and the horizontal bar stays off
    // because the fixed width is chosen in applyScale.
    m_body = new QScrollArea(this);
    m_body->setFrameShape(QFrame::NoFrame);
    m_body->setWidgetResizable(true);
    m_body->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_content = new QWidget(m_body);
    auto* column = new QVBoxLayout(m_content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kSpacing);
    m_title = new QLabel(uiString(kSuggestionsTitle), m_content);
    column->addWidget(m_title);
    auto* name = new QLabel(QString::fromStdString(m_inputs.source.filename().string()), m_content);
    name->setWordWrap(true);
    name->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    column->addWidget(name);
    // The fields, status and buttons must all exist before followUIScale and updateView, which
    // touch every one of them.
    buildFields(column);
    buildStatus(column);
    m_body->setWidget(m_content);
    outer->addWidget(m_body);
    outer->setSpacing(kSpacing);
    buildButtons(outer);
    followUIScale(this, preferences, [this](double scale) { applyScale(scale); });
    updateView();
}

TrimSuggestions::~TrimSuggestions() = default;

void TrimSuggestions::buildFields(QVBoxLayout* column)
{
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setVerticalSpacing(8);
    for (std::size_t i = 0; i < kFields.size(); ++i) {
        auto* label = new QLabel(uiString(kFields[i].label), m_content);
        auto* field = new QLineEdit(uiString(kFields[i].initial), m_content);
        field->setPlaceholderText(uiString(kFields[i].initial));
        field->setAccessibleName(uiString(kFields[i].accessibleName));
        label->setBuddy(field);
        // Any edit drops the suggestions and message, so clips analysed with other settings can't
        // be used, and the invalid-field line refreshes as the user types.
        connect(field, &QLineEdit::textChanged, this, [this] { clearResults(); });
        grid->addWidget(label, static_cast<int>(i), 0);
        grid->addWidget(field, static_cast<int>(i), 1);
        m_fields[i] = field;
    }
    column->addLayout(grid);
    m_fieldsProblem = new QLabel(m_content);
    m_fieldsProblem->setWordWrap(true);
    applyTextColor(m_fieldsProblem, UiColor::red);
    column->addWidget(m_fieldsProblem);
    m_note = new QLabel(uiString(kSuggestionsNote), m_content);
    m_note->setWordWrap(true);
    applyTextColor(m_note, UiColor::secondary);
    column->addWidget(m_note);
}

void TrimSuggestions::buildStatus(QVBoxLayout* column)
{
    m_progressRow = new QWidget(m_content);
    auto* row = new QHBoxLayout(m_progressRow);
    row->setContentsMargins(0, 0, 0, 0);
    auto* progress = new QProgressBar(m_progressRow);
    // A range of 0 to 0 makes Qt show a busy indicator, since the analysis gives no progress.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setMaximumWidth(60);
    progress->setAccessibleName(uiString(kSuggestionsAnalyzingText));
    row->addWidget(progress);
    row->addWidget(new QLabel(uiString(kSuggestionsAnalyzingText), m_progressRow));
    row->addStretch();
    m_cancelAnalysis = new QPushButton(uiString(kSuggestionsCancelAnalysisText), m_progressRow);
    connect(m_cancelAnalysis, &QPushButton::clicked, this, [this] { stopAnalysis(); });
    row->addWidget(m_cancelAnalysis);
    column->addWidget(m_progressRow);

    m_noClips = new QLabel(uiString(kNoKeepClipsText), m_content);
    m_noClips->setWordWrap(true);
    applyTextColor(m_noClips, UiColor::secondary);
    column->addWidget(m_noClips);
    m_listCaption = new QLabel(uiString(kSuggestedClipsCaption), m_content);
    m_listCaption->setWordWrap(true);
    column->addWidget(m_listCaption);
    m_list = new QScrollArea(m_content);
    m_list->setWidgetResizable(true);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column->addWidget(m_list);
    m_failure = new QLabel(m_content);
    m_failure->setWordWrap(true);
    applyTextColor(m_failure, UiColor::red);
    column->addWidget(m_failure);
}

void TrimSuggestions::buildButtons(QVBoxLayout* column)
{
    m_buttonRow = new QWidget(this);
    auto* row = new QHBoxLayout(m_buttonRow);
    row->setContentsMargins(0, 0, 0, 0);
    m_cancel = new QPushButton(uiString(kSuggestionsCancelText), m_buttonRow);
    connect(m_cancel, &QPushButton::clicked, this, [this] { cancel(); });
    row->addWidget(m_cancel);
    row->addStretch();
    m_analyze = new QPushButton(uiString(kSuggestionsAnalyzeText), m_buttonRow);
    connect(m_analyze, &QPushButton::clicked, this, [this] { startAnalysis(); });
    row->addWidget(m_analyze);
    m_use = new QPushButton(uiString(kSuggestionsUseClipsText), m_buttonRow);
    // Default button, so Return in the dialog goes to Use as well as through keyPressEvent.
    m_use->setDefault(true);
    connect(m_use, &QPushButton::clicked, this, [this] { useClips(); });
    row->addWidget(m_use);
    column->addWidget(m_buttonRow);
}

void TrimSuggestions::keyPressEvent(QKeyEvent* event)
{
    // Fields and buttons leave these keys to the sheet: Escape cancels, Return uses the clips.
    switch (event->key()) {
    case Qt::Key_Escape:
        cancel();
        return;
    // useClips checks useEnabled itself, so Return does nothing while analysing or with no clips.
    case Qt::Key_Return:
    case Qt::Key_Enter:
        useClips();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void TrimSuggestions::applyScale(double scale)
{
    m_scale = scale;
    setFont(scaledFont({.size = 13}, scale));
    m_title->setFont(scaledFont({.size = 15, .weight = QFont::DemiBold}, scale));
    const QFont small = scaledFont({.size = 11}, scale);
    m_fieldsProblem->setFont(small);
    m_note->setFont(small);
    const int margin = scaledMetric(20, scale);
    layout()->setContentsMargins(margin, margin, margin, margin);
    m_list->setFixedHeight(scaledMetric(180, scale));
    // At scale 1 the wanted width is 520; on a 600-wide visible frame it shrinks to 440, and with
    // no screen information it is capped at 1040.
    const int wanted = scaledMetric(520, scale);
    const auto frame = m_screen.mainScreenVisibleFrame();
    setFixedWidth(frame ? std::min(wanted, frame->width() - 160) : std::min(wanted, 1040));
    fitHeight();
}

void TrimSuggestions::fitHeight()
{
    const QMargins margins = layout()->contentsMargins();
    const int inner = width() - margins.left() - margins.right();
    // The layout is activated first so the content's size hints reflect widgets just shown or
    // hidden by updateView.
    m_content->layout()->activate();
    const int content = m_content->hasHeightForWidth() ? m_content->heightForWidth(inner)
                                                         : m_content->sizeHint().height();
    // Everything besides the body: margins, the gap between body and buttons, and the button row.
    const int rest = margins.top() + margins.bottom() + layout()->spacing() + m_buttonRow->sizeHint().height();
    const auto frame = m_screen.mainScreenVisibleFrame();
    const int most = (frame ? frame->height() : kHeightWithoutScreen) - kScreenMargin;
    // For example with no screen, most is 900 - 120 = 780; with 20 margins, 14 spacing and a
    // 30-high button row rest is 84, so 1000 of content gets a 696 body that scrolls, never below
    // 80 scaled.
    m_body->setFixedHeight(std::max(std::min(content, most - rest), scaledMetric(80, m_scale)));
    setFixedHeight(m_body->height() + rest);
    keepOnScreen();
}

// A sheet that grew after it was placed (a list of results came in) moves up rather than
// leave the screen.
void TrimSuggestions::keepOnScreen()
{
    QWidget* top = window();
    const auto frame = m_screen.mainScreenVisibleFrame();
    if (!top->isVisible() || !frame)
        return;
    // When the sheet sits inside another window, that window's layout is activated so its frame
    // geometry already includes the new height.
    if (top != this && top->layout())
        top->layout()->activate();
    const QRect placed = top->frameGeometry();
    const int below = placed.bottom() - frame->bottom();
    // Example: a frame bottom at 800 and a sheet bottom at 850 move the window up 50, but never
    // above the frame's top.
    if (below > 0)
        top->move(top->x(), std::max(frame->top(), top->y() - below));
}

std::expected<engine::SilenceSettings, std::string> TrimSuggestions::currentSettings() const
{
    std::array<std::string, 4> texts;
    for (std::size_t i = 0; i < texts.size(); ++i)
        texts[i] = m_fields[i]->text().toStdString();
    return silenceSettingsFromTexts(texts);
}

void TrimSuggestions::startAnalysis()
{
    const auto settings = currentSettings();
    // Does nothing with invalid fields or while a request is running; the Analyze button is
    // disabled in both cases too.
    if (!settings || m_request)
        return;
    m_suggestions.reset();
    m_message.reset();
    // A fresh id for each run lets finishAnalysis tell this run's result from one of a stopped
    // run.
    m_request = Request{QUuid::createUuid(), *settings};
    updateView();
    analyze(*m_request);
}

void TrimSuggestions::stopAnalysis()
{
    // The request is cleared before the run is cancelled so any result still delivered fails the
    // id check in finishAnalysis.
    m_request.reset();
    m_run.cancel();
    updateView();
}

void TrimSuggestions::clearResults()
{
    m_suggestions.reset();
    m_message.reset();
    updateView();
}

bool TrimSuggestions::useEnabled() const
{
    if (m_request || !m_suggestions || m_suggestions->empty())
        return false;
    const auto settings = currentSettings();
    // Use also needs the fields to equal the settings the clips came from.
    return settings && m_analyzedSettings && *settings == *m_analyzedSettings;
}

void TrimSuggestions::useClips()
{
    if (!useEnabled())
        return;
    // The handler gets its own copy, untouched by whatever onUse or dismiss does to the sheet.
    const auto clips = *m_suggestions;
    if (m_inputs.onUse)
        m_inputs.onUse(clips);
    if (m_inputs.dismiss)
        m_inputs.dismiss();
}

void TrimSuggestions::cancel()
{
    stopAnalysis();
    if (m_inputs.dismiss)
        m_inputs.dismiss();
}

void TrimSuggestions::analyze(const Request& request)
{
    const TrimToolEvents events(TD::Operation::suggestions, request.id);
    events.record(TD::Outcome::started);
    // The work lambda captures the source, tools and settings by value, so it reads nothing from
    // the sheet off the GUI thread; the third callback logs a result that arrives after
    // cancellation.
    m_run.start(
        [source = m_inputs.source, tools = m_inputs.tools, settings = request.settings](
            const base::CancelToken& token) { return SS::analyze(source, tools, token, settings); },
        [this, request, events](AnalysisResult result) { finishAnalysis(request, events, std::move(result)); },
        [events](const AnalysisResult& result) {
            events.record(TD::Outcome::cancelled, 0, result ? std::nullopt : logError(result.error()));
        });
}

void TrimSuggestions::finishAnalysis(const Request& request, const TrimToolEvents& events, AnalysisResult result)
{
    // The run is marked finished before any check, so a stale result still frees it.
    m_run.finished();
    // No request, or one with another id, means the run was stopped or replaced; the result is
    // logged as cancelled and shown nowhere.
    if (!m_request || m_request->id != request.id) {
        events.record(TD::Outcome::cancelled, 0, result ? std::nullopt : logError(result.error()));
        return;
    }
    if (result) {
        const auto count = static_cast<std::int64_t>(result->size());
        m_suggestions = std::move(*result);
        // Kept so useEnabled can compare the fields with the settings these clips came from.
        m_analyzedSettings = request.settings;
        m_request.reset();
        updateView();
        events.record(TD::Outcome::succeeded, count);
        return;
    }
    m_suggestions.reset();
    m_message = describe(result.error());
    m_request.reset();
    updateView();
    events.record(TD::Outcome::failed, 0, logError(result.error()));
}

void TrimSuggestions::updateView()
{
    const auto settings = currentSettings();
    const bool analysing = m_request.has_value();
    for (auto* field : m_fields)
        field->setEnabled(!analysing);
    m_fieldsProblem->setVisible(!settings);
    m_fieldsProblem->setText(settings ? QString() : QString::fromStdString(settings.error()));

    // Exactly one of progress row, empty note, clip list and failure line shows, chosen from the
    // request, the suggestions and the message; with none of them, none shows.
    const bool listed = !analysing && m_suggestions && !m_suggestions->empty();
    m_progressRow->setVisible(analysing);
    m_noClips->setVisible(!analysing && m_suggestions && m_suggestions->empty());
    m_listCaption->setVisible(listed);
    m_list->setVisible(listed);
    m_failure->setVisible(!analysing && !m_suggestions && m_message);
    m_failure->setText(m_message ? QString::fromStdString(*m_message) : QString());
    if (listed) {
        // A fresh list is built on every update that shows clips, with fonts at the current scale.
        auto* lines = new QWidget;
        auto* stack = new QVBoxLayout(lines);
        stack->setSpacing(6);
        for (const auto& clip : *m_suggestions) {
            auto* line = new QLabel(clipLine(clip), lines);
            line->setFont(scaledFont({.size = 13, .monospacedDigit = true}, m_scale));
            stack->addWidget(line);
        }
        stack->addStretch();
        m_list->setWidget(lines); // the list before it goes with it
    }

    m_analyze->setEnabled(!analysing && settings.has_value());
    if (!m_suggestions) {
        m_use->setText(uiString(kSuggestionsUseClipsText));
    } else {
        // With suggestions the button counts them, e.g. three clips read "Use 3 clips".
        m_use->setText(QString::fromStdString(suggestionsUseCountText(m_suggestions->size())));
    }
    m_use->setEnabled(useEnabled());
    fitHeight();
}

} // namespace kestrova::app
