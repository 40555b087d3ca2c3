/*
 * Builds the picture, a transport row and a hidden trim row, then lets the player's signals drive
 * them. A position report rewrites the time label, a playing change flips the play button between
 * Play and Pause, and a status change re-enables the controls. trimmingStarted loads the bar with
 * the player's bounds and shows the row; trimmingFinished moves the focus out and hides it. Trim,
 * Cancel and Return all pass through finishTrimming, which hands the bar's two handle values to
 * the player, and the player's own trimmingFinished signal closes the row.
 */
#include "Kestrova/trim/preview_widget.h"

#include "Kestrova/kit/accessible_buttons.h"
#include "Kestrova/kit/ui_string.h"
#include "Kestrova/trim/video/frame_view.h"
#include "Kestrova/trim/video/preview_player.h"
#include "Kestrova/trim/preview_texts.h"
#include "Kestrova/trim/trim_bar.h"
#include "kestrova_base/text/clock_text.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kestrova::app {

namespace {

// Uses the label as the accessible name too, so a screen reader announces the same words that are
// shown.
QPushButton* button(std::string_view label, QWidget* parent)
{
    auto* b = new QPushButton(uiString(label), parent);
    b->setAccessibleName(uiString(label));
    return b;
}

// Every press of a frame step counts, a screen reader's too.
QPushButton* stepButton(std::string_view label, QWidget* parent)
{
    auto* b = new PressCountingButton(uiString(label), parent);
    b->setAccessibleName(uiString(label));
    return b;
}

QString clock(double seconds)
{
    return QString::fromStdString(base::millisecondClockText(seconds));
}

// Counts from the playhead the previous step already set, not from where the player thread
// has got to: steps pressed while a seek is still on its way add up instead of landing on the
// same frame.
void stepFrames(PreviewPlayer& player, int frames)
{
    // currentTime is NaN unless the player is ready, so this check also keeps NaN out of the index
    // below.
    if (player.status() != PreviewStatus::ready)
        return;
    const double frame = player.frameSeconds();
    // Rounds to the nearest whole frame before adding. With 0.04 s frames and the playhead at
    // 1.013 s, the index is round(25.3) + 1 = 26, which seeks to 1.04 s.
    const double index = std::round(player.currentTime() / frame) + frames;
    player.pause();
    // The top limit is one frame short of the end, so a 10 s source with 0.04 s frames stops at
    // 9.96 s; the bottom limit is 0.
    player.seekExact(std::clamp(index * frame, 0.0, std::max(0.0, player.duration() - frame)));
}

} // namespace

PreviewWidget::PreviewWidget(PreviewPlayer& player, QWidget* parent)
    : QWidget(parent)
    , m_player(player)
{
    auto* layout = new QVBoxLayout(this);
    m_frameView = new FrameView(this);
    // The view is fed pictures straight from the player; the widget itself never handles frames.
    m_frameView->setPictureFeed(player.pictures());
    layout->addWidget(m_frameView, 1);
    auto* transport = new QWidget(this);
    buildTransport(transport);
    layout->addWidget(transport);
    m_trimRow = new QWidget(this);
    buildTrimRow(m_trimRow);
    // The row appears only between trimmingStarted and trimmingFinished.
    m_trimRow->hide();
    layout->addWidget(m_trimRow);
    connectPlayer();
    refreshControls();
}

void PreviewWidget::buildTransport(QWidget* row)
{
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    m_backButton = stepButton(kFrameBackText, row);
    m_playButton = button(kPlayText, row);
    m_forwardButton = stepButton(kFrameForwardText, row);
    m_timeLabel = new QLabel(row);
    m_timeLabel->setTextInteractionFlags(Qt::TextSelectableByKeyboard);
    layout->addWidget(m_backButton);
    layout->addWidget(m_playButton);
    layout->addWidget(m_forwardButton);
    layout->addStretch(1);
    layout->addWidget(m_timeLabel);
    connect(m_backButton, &QPushButton::clicked, this, [this] { stepFrames(m_player, -1); });
    connect(m_forwardButton, &QPushButton::clicked, this, [this] { stepFrames(m_player, 1); });
    connect(m_playButton, &QPushButton::clicked, this, [this] {
        // Picks play or pause from the player's live state, so a button whose text lags behind
        // still does the right thing.
        if (m_player.isPlaying())
            m_player.pause();
        else
            m_player.play();
    });
}

void PreviewWidget::buildTrimRow(QWidget* row)
{
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    m_trimBar = new TrimBar(row);
    m_cancelButton = button(kCancelTrimText, row);
    m_trimButton = button(kTrimText, row);
    layout->addWidget(m_trimBar, 1);
    layout->addWidget(m_cancelButton);
    layout->addWidget(m_trimButton);
    // Both buttons and Return call finishTrimming, so they share one path to the player.
    connect(m_trimButton, &QPushButton::clicked, this, [this] { finishTrimming(true); });
    connect(m_cancelButton, &QPushButton::clicked, this, [this] { finishTrimming(false); });
    // The picture follows the handle being moved, so the cut is chosen on the frame itself.
    connect(m_trimBar, &TrimBar::handlesMoved, this, [this](double, double, double moved) { m_player.seekExact(moved); });
}

void PreviewWidget::connectPlayer()
{
    connect(&m_player, &PreviewPlayer::positionChanged, this, [this](double seconds) { showTime(seconds); });
    connect(&m_player, &PreviewPlayer::playingChanged, this, [this](bool playing) {
        m_playButton->setText(uiString(playing ? kPauseText : kPlayText));
        m_playButton->setAccessibleName(m_playButton->text());
    });
    connect(&m_player, &PreviewPlayer::statusChanged, this, [this](PreviewStatus) { refreshControls(); });
    connect(&m_player, &PreviewPlayer::trimmingStarted, this, [this](double lower, double upper) {
        // Sets the timeline before the handles, so the handles are placed on a bar with the right
        // length and frame step.
        m_trimBar->setTimeline(m_player.duration(), m_player.frameSeconds());
        m_trimBar->setHandles(lower, upper);
        m_trimRow->show();
        refreshControls();
        // Puts the keyboard on the start handle, so the bounds can be moved without the mouse
        // right away.
        m_trimBar->startHandle()->setFocus(Qt::OtherFocusReason);
    });
    connect(&m_player, &PreviewPlayer::trimmingFinished, this, [this] {
        refreshControls();
        // The keyboard stays on the picture, as it came there when trimming started; hiding the
        // row with the focus inside would pass it on to some control further down.
        if (m_trimRow->isAncestorOf(QApplication::focusWidget()) && m_playButton->isEnabled())
            m_playButton->setFocus(Qt::OtherFocusReason);
        m_trimRow->hide();
    });
}

void PreviewWidget::showTime(double seconds)
{
    // Shows the playhead against the full source length, not against the trim bounds.
    m_timeLabel->setText(clock(seconds) + QStringLiteral(" / ") + clock(m_player.duration()));
}

void PreviewWidget::refreshControls()
{
    const bool ready = m_player.status() == PreviewStatus::ready;
    for (QPushButton* b : {m_playButton, m_backButton, m_forwardButton}) {
        // Only Play is blocked while trimming; the frame steps stay enabled, so they can fine-tune
        // the picture under a handle.
        const bool trimming = b == m_playButton && m_player.isTrimming();
        b->setEnabled(ready && !trimming);
        // The not-ready reason wins over the trimming one; an enabled button gets an empty
        // tooltip.
        b->setToolTip(!ready ? uiString(kTransportDisabledReason) : trimming ? uiString(kPlayWhileTrimmingReason) : QString());
    }
    // When not ready it shows 0 rather than the player's NaN time.
    showTime(ready ? m_player.currentTime() : 0);
}

void PreviewWidget::finishTrimming(bool confirmed)
{
    m_player.finishTrimming(confirmed, m_trimBar->lower(), m_trimBar->upper());
}

void PreviewWidget::keyPressEvent(QKeyEvent* event)
{
    // Return confirms the handles; Escape is left to the window around (the editor's Cancel).
    if (m_player.isTrimming() && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)) {
        // Accepts the event so Return goes no further, for example to a default button in the
        // window.
        finishTrimming(true);
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

} // namespace kestrova::app
