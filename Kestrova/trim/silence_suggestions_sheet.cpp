#include "Kestrova/trim/silence_suggestions_sheet.h"

#include "Kestrova/kit/interface_scale.h"
#include "Kestrova/kit/screen_info.h"
#include "Kestrova/kit/ui_colors.h"
#include "Kestrova/trim/silence_suggestions_texts.h"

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

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>

namespace kestrova::app {

namespace {

namespace TD = presets::TrimDiagnostics;
namespace SS = engine::SilenceSuggestions;

QString qText(std::string_view text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The C library's reader in the C locale, whatever the process's locale is; the whole text
// must be the number, without the white space strtod would skip.
std::optional<double> readCNumber(const std::string& text)
{
    static const locale_t cLocale = newlocale(LC_ALL_MASK, "C", nullptr);
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front())) || !cLocale)
        return std::nullopt;
    char* end = nullptr;
    const double value = strtod_l(text.c_str(), &end, cLocale);
    if (end != text.c_str() + text.size())
        return std::nullopt;
    return value;
}

std::string describe(const SS::AnalyzeError& error)
{
    if (const auto* failure = std::get_if<SS::Failure>(&error))
        return std::string(SS::message(*failure));
    if (const auto* probe = std::get_if<engine::MediaProbeError>(&error))
        return probe->userMessage();
    if (const auto* invalid = std::get_if<engine::ClipSelection::Invalid>(&error))
        return std::string(engine::message(*invalid));
    return std::get<platform::SysError>(error).message();
}

std::optional<TD::Error> logError(const SS::AnalyzeError& error)
{
    const auto* failure = std::get_if<SS::Failure>(&error);
    const auto* probe = std::get_if<engine::MediaProbeError>(&error);
    if ((failure && *failure == SS::Failure::cancelled)
        || (probe && probe->kind == engine::MediaProbeError::Kind::cancelled))
        return TD::Error{TD::Cancellation{}};
    return TD::Error{TD::OtherError{}};
}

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
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const auto value = readCNumber(texts[i]);
        if (!value || !std::isfinite(*value))
            return std::unexpected(std::string(kSuggestionsNumberFailure));
        values[i] = *value;
    }
    const engine::SilenceSettings settings{values[0], values[1], values[2], values[3]};
    if (const auto valid = settings.validate(); !valid)
        return std::unexpected(std::string(SS::message(valid.error())));
    return settings;
}

TrimSuggestions::TrimSuggestions(Inputs inputs, const LivePreferences& preferences, const ScreenInfo& screen,
                                 QWidget* parent)
    : QWidget(parent), m_inputs(std::move(inputs)), m_screen(screen)
{
    auto* column = new QVBoxLayout(this);
    column->setSizeConstraint(QLayout::SetMinimumSize); // the height follows the content
    m_title = new QLabel(qText(kSuggestionsTitle), this);
    column->addWidget(m_title);
    auto* name = new QLabel(QString::fromStdString(m_inputs.source.filename().string()), this);
    name->setWordWrap(true);
    name->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    column->addWidget(name);
    buildFields(column);
    buildStatus(column);
    buildButtons(column);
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
        auto* label = new QLabel(qText(kFields[i].label), this);
        auto* field = new QLineEdit(qText(kFields[i].initial), this);
        field->setPlaceholderText(qText(kFields[i].initial));
        field->setAccessibleName(qText(kFields[i].accessibleName));
        label->setBuddy(field);
        connect(field, &QLineEdit::textChanged, this, [this] { clearResults(); });
        grid->addWidget(label, static_cast<int>(i), 0);
        grid->addWidget(field, static_cast<int>(i), 1);
        m_fields[i] = field;
    }
    column->addLayout(grid);
    m_fieldsProblem = new QLabel(this);
    m_fieldsProblem->setWordWrap(true);
    applyTextColor(m_fieldsProblem, UiColor::red);
    column->addWidget(m_fieldsProblem);
    m_note = new QLabel(qText(kSuggestionsNote), this);
    m_note->setWordWrap(true);
    applyTextColor(m_note, UiColor::secondary);
    column->addWidget(m_note);
}

void TrimSuggestions::buildStatus(QVBoxLayout* column)
{
    m_progressRow = new QWidget(this);
    auto* row = new QHBoxLayout(m_progressRow);
    row->setContentsMargins(0, 0, 0, 0);
    auto* progress = new QProgressBar(m_progressRow);
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setMaximumWidth(60);
    progress->setAccessibleName(qText(kSuggestionsAnalyzingText));
    row->addWidget(progress);
    row->addWidget(new QLabel(qText(kSuggestionsAnalyzingText), m_progressRow));
    row->addStretch();
    m_cancelAnalysis = new QPushButton(qText(kSuggestionsCancelAnalysisText), m_progressRow);
    connect(m_cancelAnalysis, &QPushButton::clicked, this, [this] { stopAnalysis(); });
    row->addWidget(m_cancelAnalysis);
    column->addWidget(m_progressRow);

    m_noClips = new QLabel(qText(kNoKeepClipsText), this);
    m_noClips->setWordWrap(true);
    applyTextColor(m_noClips, UiColor::secondary);
    column->addWidget(m_noClips);
    m_listCaption = new QLabel(qText(kSuggestedClipsCaption), this);
    m_listCaption->setWordWrap(true);
    column->addWidget(m_listCaption);
    m_list = new QScrollArea(this);
    m_list->setWidgetResizable(true);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    column->addWidget(m_list);
    m_failure = new QLabel(this);
    m_failure->setWordWrap(true);
    applyTextColor(m_failure, UiColor::red);
    column->addWidget(m_failure);
}

void TrimSuggestions::buildButtons(QVBoxLayout* column)
{
    auto* row = new QHBoxLayout;
    m_cancel = new QPushButton(qText(kSuggestionsCancelText), this);
    connect(m_cancel, &QPushButton::clicked, this, [this] { cancel(); });
    row->addWidget(m_cancel);
    row->addStretch();
    m_analyze = new QPushButton(qText(kSuggestionsAnalyzeText), this);
    connect(m_analyze, &QPushButton::clicked, this, [this] { startAnalysis(); });
    row->addWidget(m_analyze);
    m_use = new QPushButton(qText(kSuggestionsUseClipsText), this);
    m_use->setDefault(true);
    connect(m_use, &QPushButton::clicked, this, [this] { useClips(); });
    row->addWidget(m_use);
    column->addLayout(row);
}

void TrimSuggestions::keyPressEvent(QKeyEvent* event)
{
    // Fields and buttons leave these keys to the sheet: Escape cancels, Return uses the clips.
    switch (event->key()) {
    case Qt::Key_Escape:
        cancel();
        return;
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
    QFont body = font();
    body.setPointSizeF(13 * scale);
    setFont(body);
    QFont title = body;
    title.setPointSizeF(15 * scale);
    title.setWeight(QFont::DemiBold);
    m_title->setFont(title);
    QFont small = body;
    small.setPointSizeF(11 * scale);
    m_fieldsProblem->setFont(small);
    m_note->setFont(small);
    const int margin = scaledMetric(20, scale);
    layout()->setContentsMargins(margin, margin, margin, margin);
    static_cast<QVBoxLayout*>(layout())->setSpacing(14);
    m_list->setFixedHeight(scaledMetric(180, scale));
    const int wanted = scaledMetric(520, scale);
    const auto frame = m_screen.mainScreenVisibleFrame();
    setFixedWidth(frame ? std::min(wanted, frame->width() - 160) : std::min(wanted, 1040));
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
    if (!settings || m_request)
        return;
    m_suggestions.reset();
    m_message.reset();
    m_request = Request{QUuid::createUuid(), *settings};
    updateView();
    analyze(*m_request);
}

void TrimSuggestions::stopAnalysis()
{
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
    return settings && m_analyzedSettings && *settings == *m_analyzedSettings;
}

void TrimSuggestions::useClips()
{
    if (!useEnabled())
        return;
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
    m_run.start(
        [source = m_inputs.source, tools = m_inputs.tools, settings = request.settings](
            const platform::CancelToken& token) { return SS::analyze(source, tools, token, settings); },
        [this, request, events](AnalysisResult result) { finishAnalysis(request, events, std::move(result)); },
        [events](const AnalysisResult& result) {
            events.record(TD::Outcome::cancelled, 0, result ? std::nullopt : logError(result.error()));
        });
}

void TrimSuggestions::finishAnalysis(const Request& request, const TrimToolEvents& events, AnalysisResult result)
{
    m_run.finished();
    if (!m_request || m_request->id != request.id) {
        events.record(TD::Outcome::cancelled, 0, result ? std::nullopt : logError(result.error()));
        return;
    }
    if (result) {
        const auto count = static_cast<std::int64_t>(result->size());
        m_suggestions = std::move(*result);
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

    const bool listed = !analysing && m_suggestions && !m_suggestions->empty();
    m_progressRow->setVisible(analysing);
    m_noClips->setVisible(!analysing && m_suggestions && m_suggestions->empty());
    m_listCaption->setVisible(listed);
    m_list->setVisible(listed);
    m_failure->setVisible(!analysing && !m_suggestions && m_message);
    m_failure->setText(m_message ? QString::fromStdString(*m_message) : QString());
    if (listed) {
        auto* lines = new QWidget;
        auto* stack = new QVBoxLayout(lines);
        stack->setSpacing(6);
        for (const auto& clip : *m_suggestions) {
            auto* line = new QLabel(clipLine(clip), lines);
            stack->addWidget(line);
        }
        stack->addStretch();
        m_list->setWidget(lines); // the list before it goes with it
    }

    m_analyze->setEnabled(!analysing && settings.has_value());
    if (!m_suggestions) {
        m_use->setText(qText(kSuggestionsUseClipsText));
    } else {
        m_use->setText(QString::fromStdString(suggestionsUseCountText(m_suggestions->size())));
    }
    m_use->setEnabled(useEnabled());
    if (isWindow()) { // wrapped labels need the height for the fixed width; a host sheet sizes its own
        layout()->activate();
        resize(width(), heightForWidth(width()));
    }
}

} // namespace kestrova::app
