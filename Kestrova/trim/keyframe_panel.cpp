/*
 * Turns the keyframe menu's actions into one search at a time and applies the result to the clip.
 * beginSearch records a Request with a fresh id, the time to search from and the clip's start and
 * end texts, then runSearch hands the probe call to m_run together with a finish callback and a
 * drop callback. finishSearch applies a keyframe only while that Request is still m_request and
 * the texts are unchanged. settle ends every outcome that reaches the panel. updateView mirrors
 * m_request and m_message into the widgets.
 */
#include "Kestrova/trim/keyframe_panel.h"

#include "Kestrova/kit/accessible_buttons.h"
#include "Kestrova/kit/ui_colors.h"
#include "Kestrova/kit/ui_string.h"
#include "Kestrova/trim/keyframe_panel_texts.h"
#include "Kestrova/queue/trim_time_text.h"
#include "presets_model/trim_diagnostics.h"

#include <QAction>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace kestrova::app {

namespace {

namespace TD = presets::TrimDiagnostics;
namespace KP = engine::KeyframeProbe;

// Only a cancelled Failure counts as a cancellation; any other Failure or error alternative
// becomes OtherError, so the result always holds a value.
std::optional<TD::Error> logError(const KP::SearchError& error)
{
    if (const auto* failure = std::get_if<KP::Failure>(&error); failure && *failure == KP::Failure::cancelled)
        return TD::Error{TD::Cancellation{}};
    return TD::Error{TD::OtherError{}};
}

} // namespace

TrimKeyframes::TrimKeyframes(Inputs inputs, QWidget* parent)
    : QWidget(parent), m_inputs(std::move(inputs)), m_message(kKeyframesFirstMessage)
{
    // Built with this as parent, so it becomes the widget's layout; buildRow reaches it through
    // layout() and must run after this line.
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    buildRow();
    m_caption = new QLabel(this);
    m_caption->setWordWrap(true);
    applyTextColor(m_caption, UiColor::secondary);
    QFont caption = m_caption->font();
    // The caption is drawn smaller than the default font: a 10 point font becomes 8.5 points.
    caption.setPointSizeF(caption.pointSizeF() * 0.85);
    m_caption->setFont(caption);
    column->addWidget(m_caption);
    // With no request yet, this hides the progress bar and cancel button and shows the first
    // message, or the unavailable text when there is no origin.
    updateView();
}

TrimKeyframes::~TrimKeyframes()
{
    // A search still running never reaches settle, so the editor is told here that searching has
    // stopped.
    if (m_request && m_inputs.setSearching)
        m_inputs.setSearching(false);
}

void TrimKeyframes::buildRow()
{
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    m_menuButton = new InstantMenuButton(this);
    m_menuButton->setText(uiString(kKeyframesMenuTitle));
    // Parented to the button, so the menu is destroyed with it.
    m_menu = new QMenu(m_menuButton);
    m_menuButton->setMenu(m_menu);
    m_previous = m_menu->addAction(uiString(kPreviousKeyframeText));
    m_next = m_menu->addAction(uiString(kNextKeyframeText));
    m_useAsStart = m_menu->addAction(uiString(kUseKeyframeAsStartText));
    m_useAsEnd = m_menu->addAction(uiString(kUseKeyframeAsEndText));
    m_menu->addSeparator();
    m_snapStart = m_menu->addAction(uiString(kSnapStartText));
    m_snapEnd = m_menu->addAction(uiString(kSnapEndText));
    // The enabled and visible states are recomputed each time the menu opens, so they match the
    // clip's texts at that moment.
    connect(m_menu, &QMenu::aboutToShow, this, [this] { refreshControls(); });
    // Previous and next pass no endpoint, so their result only moves the preview.
    connect(m_previous, &QAction::triggered, this, [this] { beginSearch(KP::Direction::previous, std::nullopt); });
    connect(m_next, &QAction::triggered, this, [this] { beginSearch(KP::Direction::next, std::nullopt); });
    connect(m_useAsStart, &QAction::triggered, this, [this] {
        if (m_position && m_inputs.onStart)
            m_inputs.onStart(*m_position);
    });
    connect(m_useAsEnd, &QAction::triggered, this, [this] {
        // An end at 0 would leave nothing to keep; refreshControls disables this action in the
        // same case.
        if (m_position && *m_position > 0 && m_inputs.onEnd)
            m_inputs.onEnd(*m_position);
    });
    // Snapping the start searches at or before the start time (endpoint true); snapping the end
    // searches at or after the end (endpoint false).
    connect(m_snapStart, &QAction::triggered, this, [this] { beginSearch(KP::Direction::atOrBefore, true); });
    connect(m_snapEnd, &QAction::triggered, this, [this] { beginSearch(KP::Direction::atOrAfter, false); });
    row->addWidget(m_menuButton);

    m_progress = new QProgressBar(this);
    // A range of 0 to 0 makes the bar an indeterminate busy indicator.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setMaximumWidth(80);
    m_progress->setAccessibleName(uiString(kKeyframesMenuTitle));
    row->addWidget(m_progress);
    m_cancel = new QPushButton(uiString(kCancelSearchText), this);
    connect(m_cancel, &QPushButton::clicked, this, [this] { cancelSearch(); });
    row->addWidget(m_cancel);
    row->addStretch();
    static_cast<QVBoxLayout*>(layout())->addLayout(row);
}

double TrimKeyframes::searchTime(std::optional<bool> endpoint) const
{
    // Where the search starts. The start endpoint reads the start text (empty or unreadable: 0);
    // the end endpoint reads the end text, or else the clip's duration, so an empty end with
    // duration 90 searches from 90. With no endpoint it tries the player's time when it is finite
    // and not negative, then the last keyframe found, then the start text, then 0.
    const std::string startText = m_inputs.start ? m_inputs.start() : std::string();
    if (endpoint == true)
        return parseTrimTime(startText).value_or(0);
    if (endpoint == false)
        return parseTrimTime(m_inputs.end ? m_inputs.end() : std::string()).value_or(m_inputs.duration);
    if (m_inputs.currentTime) {
        if (const auto now = m_inputs.currentTime(); now && std::isfinite(*now) && *now >= 0)
            return *now;
    }
    if (m_position)
        return *m_position;
    return parseTrimTime(startText).value_or(0);
}

void TrimKeyframes::beginSearch(KP::Direction direction, std::optional<bool> endpoint)
{
    // Does nothing without keyframe timing or while a search is pending, so at most one Request
    // exists.
    if (!m_inputs.origin || m_request)
        return;
    const double time = searchTime(endpoint);
    if (m_inputs.setSearching)
        m_inputs.setSearching(true);
    // The texts are captured now so finishSearch can reject a result whose range changed
    // meanwhile.
    m_request = Request{QUuid::createUuid(),
                        time,
                        direction,
                        endpoint,
                        m_inputs.start ? m_inputs.start() : std::string(),
                        m_inputs.end ? m_inputs.end() : std::string()};
    // Runs before the search starts, so the menu is already disabled and the busy row shown.
    updateView();
    runSearch(*m_request);
}

void TrimKeyframes::cancelSearch()
{
    // The request is cleared before the run is cancelled, so a finish that still arrives finds no
    // current request and is logged as cancelled; unlike settle, this keeps the previous message.
    m_request.reset();
    if (m_inputs.setSearching)
        m_inputs.setSearching(false);
    m_run.cancel();
    updateView();
}

void TrimKeyframes::runSearch(const Request& request)
{
    const TrimToolEvents events(TD::Operation::keyframes, request.id);
    events.record(TD::Outcome::started);
    const KP::SearchRequest search{m_inputs.source, m_inputs.tools.ffprobe, m_inputs.origin, request.direction,
                                   std::nullopt, request.time};
    // The finish callback captures its Request by value, so the id compared later is this search's
    // own; the drop callback logs a cancellation, with the error when the search had failed.
    m_run.start([search](const base::CancelToken& token) { return KP::search(search, token); },
                [this, request, events](SearchResult result) { finishSearch(request, events, std::move(result)); },
                [events](const SearchResult& result) {
                    events.record(TD::Outcome::cancelled, 0, result ? std::nullopt : logError(result.error()));
                });
}

void TrimKeyframes::finishSearch(const Request& request, const TrimToolEvents& events, SearchResult result)
{
    // The run is marked finished before any check, so it counts as ended even when the result is
    // discarded.
    m_run.finished();
    if (!m_request || m_request->id != request.id) {
        events.record(TD::Outcome::cancelled, 0, result ? std::nullopt : logError(result.error()));
        return;
    }
    if (result) {
        const std::string start = m_inputs.start ? m_inputs.start() : std::string();
        const std::string end = m_inputs.end ? m_inputs.end() : std::string();
        if (start != request.startText || end != request.endText) {
            settle(std::string(kKeyframeRangeChangedText));
            events.record(TD::Outcome::rejected);
            return;
        }
        // A keyframe at or past the end is no place to cut; NaN fails the comparison too.
        if (!(*result < m_inputs.duration))
            result = std::unexpected(KP::SearchError{KP::Failure::missing});
    }
    if (!result) {
        const auto* failure = std::get_if<KP::Failure>(&result.error());
        // An error that is not a Failure is reported with the timing failure's message.
        settle(std::string(KP::message(failure ? *failure : KP::Failure::timing)));
        events.record(TD::Outcome::failed, 0, logError(result.error()));
        return;
    }
    const double keyframe = *result;
    // Any applied keyframe becomes the viewed position, which enables the use-as-start and
    // use-as-end actions.
    m_position = keyframe;
    if (request.endpoint == true && m_inputs.onStart)
        m_inputs.onStart(keyframe);
    if (request.endpoint == false && m_inputs.onEnd)
        m_inputs.onEnd(keyframe);
    // Every applied keyframe also moves the preview, whether or not an endpoint was set.
    if (m_inputs.onSeek)
        m_inputs.onSeek(keyframe);
    // Shows both the requested time and the keyframe found, so the user sees how far the snap
    // moved.
    settle("Requested " + trimTimeText(request.time) + "s \u2192 keyframe " + trimTimeText(keyframe) + "s");
    events.record(TD::Outcome::succeeded, 1);
}

void TrimKeyframes::settle(std::string message)
{
    m_message = std::move(message);
    // Clearing the request here lets a new search begin and hides the busy row through updateView.
    m_request.reset();
    if (m_inputs.setSearching)
        m_inputs.setSearching(false);
    updateView();
}

void TrimKeyframes::refreshControls()
{
    const bool hasPosition = m_position.has_value();
    m_useAsStart->setVisible(hasPosition);
    m_useAsEnd->setVisible(hasPosition);
    m_useAsEnd->setEnabled(hasPosition && *m_position > 0);
    const std::string start = m_inputs.start ? m_inputs.start() : std::string();
    const std::string end = m_inputs.end ? m_inputs.end() : std::string();
    // Each snap is enabled only when its own text, checked alone against the duration, gets no
    // report from validateTrimRange.
    m_snapStart->setEnabled(!validateTrimRange(start, "", m_inputs.duration));
    m_snapEnd->setEnabled(!validateTrimRange("", end, m_inputs.duration));
}

void TrimKeyframes::updateView()
{
    const bool pending = m_request.has_value();
    // The menu is disabled when keyframe timing is unavailable and during a search.
    m_menuButton->setEnabled(m_inputs.origin.has_value() && !pending);
    m_progress->setVisible(pending);
    m_cancel->setVisible(pending);
    // Without an origin, the unavailable text replaces any message.
    m_caption->setText(uiString(m_inputs.origin ? std::string_view(m_message) : kKeyframeTimingUnavailableText));
    refreshControls();
}

} // namespace kestrova::app
