/*
 * Builds and drives one floating preview window for a recording: a frame view and a hidden
 * unavailable notice above a transport row with play button, slider and time label. show creates
 * the window on first use and replaces the VideoPlayer only when the path differs from m_url, then
 * feeds its pictures to the frame view and rebinds the transport to it. Closing the window calls
 * windowWillClose through PreviewWindow::willClose, which stops and frees the player, detaches the
 * feed and transport, schedules the window for deletion and resets m_url. The transport is found
 * again by its object name, which makeWindow sets and transportOf looks up.
 */
#include "Kestrova/recording/review/recording_preview_controller.h"

#include "Kestrova/recording/review/recording_review_texts.h"
#include "Kestrova/trim/video/frame_view.h"
#include "Kestrova/trim/video/video_player.h"
#include "Kestrova/trim/video/video_preview_module.h"
#include "Kestrova/kit/interface_scale.h"
#include "Kestrova/kit/qt_path_text.h"
#include "Kestrova/kit/scaled_font.h"
#include "Kestrova/kit/screen_info.h"
#include "Kestrova/kit/ui_string.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QStyle>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kestrova::app {

namespace texts = recording_review_texts;

namespace {

// Each side of the window takes 80 % of the visible frame, capped by the maxima below and raised
// to kRecordingPreviewMinimumSize.
constexpr double kShareOfScreen = 0.8;
constexpr int kMaximumWidth = 800;
constexpr int kMaximumHeight = 500;

// The preview's top-level window; tells the controller before it goes.
class PreviewWindow final : public QWidget {
public:
    // Set by makeWindow to the controller's windowWillClose.
    std::function<void()> willClose;

protected:
    void closeEvent(QCloseEvent* event) override
    {
        // The close is accepted before the callback runs, so the window closes whatever the
        // callback does; the callback then schedules this widget's deletion.
        event->accept();
        if (willClose)
            willClose();
    }
    // Escape closes it, as it does the app's other small windows; the transport's controls
    // leave the key to their window.
    void keyPressEvent(QKeyEvent* event) override
    {
        // Only a bare Escape closes; with any modifier the key goes to the base handler.
        if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
            event->accept();
            close();
            return;
        }
        QWidget::keyPressEvent(event);
    }
};

// The transport below the picture: play or pause, the position and the time.
class PreviewTransport final : public QWidget {
public:
    // These margins are unscaled defaults; scaleTransport replaces them when preferences are set.
    PreviewTransport(QWidget* parent) : QWidget(parent)
    {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(8, 4, 8, 8);
        playButton = new QPushButton(this);
        playButton->setObjectName(QStringLiteral("recording.preview.play"));
        row->addWidget(playButton);
        slider = new QSlider(Qt::Horizontal, this);
        slider->setObjectName(QStringLiteral("recording.preview.position"));
        slider->setAccessibleName(uiString(texts::kPreviewPosition));
        row->addWidget(slider, 1);
        time = new QLabel(this);
        time->setObjectName(QStringLiteral("recording.preview.time"));
        time->setAccessibleName(uiString(texts::kPreviewTimeName));
        time->setTextFormat(Qt::PlainText);
        row->addWidget(time);
    }

    // Rebinds the controls to `player`, first dropping every connection to the previous one. A
    // null or unavailable player leaves both controls disabled, with the reason as tooltip and
    // accessible description.
    void follow(VideoPlayer* player)
    {
        // m_connections starts as five default, invalid connections; disconnecting an invalid
        // connection does nothing, so the first call is harmless.
        for (const auto& connection : m_connections)
            QObject::disconnect(connection);
        // Reset to Play at zero so an absent or newly bound player shows no stale state.
        showState(false);
        showPosition(0, 0);
        // Without a player nothing here works; the controls say why.
        const bool available = player && player->isAvailable();
        const QString reason = available ? QString() : uiString(texts::kPreviewUnavailable);
        playButton->setEnabled(available);
        slider->setEnabled(available);
        slider->setToolTip(reason);
        playButton->setAccessibleDescription(reason);
        slider->setAccessibleDescription(reason);
        if (!available) {
            // Only here does the play button get the reason as tooltip; when available, showState
            // sets its tooltip to the Play or Pause name.
            playButton->setToolTip(reason);
            return;
        }
        // Each connection has the player as sender or as context object, so deleting the player
        // ends all five.
        m_connections = {
            connect(player, &VideoPlayer::playingChanged, this, [this](bool playing) { showState(playing); }),
            connect(player, &VideoPlayer::positionChanged, this,
                    [this, player](qint64 position) { showPosition(position, player->duration()); }),
            connect(player, &VideoPlayer::durationChanged, this,
                    [this, player](qint64 duration) { showPosition(player->position(), duration); }),
            connect(playButton, &QPushButton::clicked, player,
                    [player] {
                        if (player->isPlaying())
                            player->pause();
                        else
                            player->play();
                    }),
            connect(slider, &QSlider::sliderMoved, player, [player](int position) { player->setPosition(position); }),
        };
    }

    QPushButton* playButton = nullptr;
    QSlider* slider = nullptr;
    QLabel* time = nullptr;

private:
    void showState(bool playing)
    {
        playButton->setIcon(style()->standardIcon(playing ? QStyle::SP_MediaPause : QStyle::SP_MediaPlay));
        playButton->setAccessibleName(uiString(playing ? texts::kPreviewPause : texts::kPreviewPlay));
        playButton->setToolTip(playButton->accessibleName());
    }
    void showPosition(qint64 position, qint64 duration)
    {
        // While the slider is held, position updates leave it alone so they don't fight the drag;
        // the time label still updates.
        if (!slider->isSliderDown()) {
            // The slider counts milliseconds; a negative duration gives a range of 0 to 0.
            slider->setRange(0, static_cast<int>(std::max<qint64>(duration, 0)));
            slider->setValue(static_cast<int>(position));
        }
        // Milliseconds become seconds: 90500 ms is passed as 90.5.
        time->setText(QString::fromStdString(texts::previewTime(position / 1000.0, duration / 1000.0)));
    }

    std::vector<QMetaObject::Connection> m_connections{5};
};

// The transport's margins and the play symbol at the interface scale; its text follows the
// window's font.
void scaleTransport(QWidget* transport, QPushButton* play, double scale)
{
    // Margins 8, 4, 8, 8, spacing 6 and a 16-pixel icon, all passed through scaledMetric at the
    // current scale.
    transport->layout()->setContentsMargins(scaledMetric(8, scale), scaledMetric(4, scale), scaledMetric(8, scale),
                                            scaledMetric(8, scale));
    transport->layout()->setSpacing(scaledMetric(6, scale));
    const int icon = scaledMetric(16, scale);
    play->setIconSize(QSize(icon, icon));
}

PreviewTransport* transportOf(QWidget* window)
{
    // The static_cast relies on the child named "recording.preview.transport" being the
    // PreviewTransport that makeWindow creates.
    return window ? static_cast<PreviewTransport*>(window->findChild<QWidget*>(QStringLiteral("recording.preview.transport")))
                  : nullptr;
}

} // namespace

QSize recordingPreviewContentSize(const QRect& visibleFrame)
{
    // Example: a 1920×1080 frame gives floor(1536) capped to 800 and floor(864) capped to 500, so
    // 800×500; a 400×240 frame gives 320×192, raised to 320×200.
    const int width = std::min(static_cast<int>(std::floor(kShareOfScreen * visibleFrame.width())), kMaximumWidth);
    const int height = std::min(static_cast<int>(std::floor(kShareOfScreen * visibleFrame.height())), kMaximumHeight);
    return QSize(width, height).expandedTo(kRecordingPreviewMinimumSize);
}

RecordingPreviewController::RecordingPreviewController(base::Logger logger, QObject* parent)
    : QObject(parent), m_logger(std::move(logger))
{
}

RecordingPreviewController::~RecordingPreviewController()
{
    // The window is created without a parent, so nothing else frees it here; data() is null when
    // the object is already gone, and deleting null does nothing.
    delete m_window.data();
    delete m_player.data();
}

QWidget* RecordingPreviewController::window() const
{
    return m_window.data();
}

VideoPlayer* RecordingPreviewController::player() const
{
    return m_player.data();
}

FrameView* RecordingPreviewController::frameView() const
{
    return m_window ? m_window->findChild<FrameView*>() : nullptr;
}

void RecordingPreviewController::show(const std::filesystem::path& recording, const QScreen* screen)
{
    if (!m_window)
        makeWindow(screen);
    // The same file keeps its player: same item, same position.
    if (recording != m_url) {
        if (m_player)
            m_player->pause();
        // Deleting the old player also ends its transport connections; the frame view's feed is
        // replaced on the next lines.
        delete m_player.data();
        auto* player = new VideoPlayer(videoPreviewModule(), this);
        frameView()->setPictureFeed(player->pictures());
        // Paused shows the first picture; a stopped player shows none. Nothing plays yet.
        connect(player, &VideoPlayer::mediaStatusChanged, player, [player](VideoMediaStatus status) {
            if (status == VideoMediaStatus::loaded && !player->isPlaying())
                player->pause();
        });
        player->setSource(QUrl::fromLocalFile(pathText(recording)));
        m_player = player;
        m_url = recording;
        transportOf(m_window)->follow(player);
        // Shows the notice instead of the picture when this player is unavailable.
        showUnavailable(!player->isAvailable());
    }
    // Clearing only the minimized bit restores a minimized window and keeps a maximized or
    // full-screen state.
    m_window->setWindowState(m_window->windowState() & ~Qt::WindowMinimized);
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    // Logged on every call, including one that only brings the window forward.
    m_logger.log("recording preview opened");
}

void RecordingPreviewController::makeWindow(const QScreen* screen)
{
    // Parentless, so top-level; it is freed by windowWillClose through deleteLater or by the
    // destructor.
    auto* window = new PreviewWindow();
    window->setObjectName(QStringLiteral("recording.preview"));
    window->setWindowTitle(uiString(texts::kPreviewTitle));
    window->setWindowFlags(Qt::Window | Qt::WindowStaysOnTopHint | Qt::WindowCloseButtonHint |
                           Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    // The window calls back into this controller while closing.
    window->willClose = [this] { windowWillClose(); };
    auto* column = new QVBoxLayout(window);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* picture = new FrameView(window);
    picture->setObjectName(QStringLiteral("recording.preview.picture"));
    picture->setAccessibleName(uiString(texts::kPreviewPicture));
    // A 1×1 minimum keeps the picture and the notice from raising the window's minimum above
    // kRecordingPreviewMinimumSize.
    picture->setMinimumSize(1, 1);
    column->addWidget(picture, 1);
    auto* unavailable = new QLabel(uiString(texts::kPreviewUnavailable), window);
    unavailable->setObjectName(QStringLiteral("recording.preview.unavailable"));
    unavailable->setTextFormat(Qt::PlainText);
    unavailable->setWordWrap(true);
    unavailable->setAlignment(Qt::AlignCenter);
    unavailable->setMinimumSize(1, 1);
    // Hidden until showUnavailable(true) swaps it in for the picture.
    unavailable->hide();
    column->addWidget(unavailable, 1);
    auto* transport = new PreviewTransport(window);
    transport->setObjectName(QStringLiteral("recording.preview.transport"));
    column->addWidget(transport);
    // Preferences are read only when a window is built, so a change made after that applies from
    // the next window on.
    if (m_preferences) {
        ScaledFontModifier::apply(window, {.size = 13}, *m_preferences);
        followUIScale(transport, *m_preferences, [transport](double scale) {
            scaleTransport(transport, transport->playButton, scale);
        });
    }
    window->setMinimumSize(kRecordingPreviewMinimumSize);

    // A screen with no visible frame falls back to 1024×768 at the origin.
    const QRect visible = visibleFrameOf(screen).value_or(kRecordingPreviewFallbackFrame);
    window->resize(recordingPreviewContentSize(visible));
    // Centred with its whole frame, title bar included.
    const QSize frame = window->frameGeometry().size();
    window->move(visible.x() + (visible.width() - frame.width()) / 2,
                 visible.y() + (visible.height() - frame.height()) / 2);
    m_window = window;
}

void RecordingPreviewController::showUnavailable(bool unavailable)
{
    // Found by the object name makeWindow gives it; needs a window to exist.
    auto* reason = m_window->findChild<QLabel*>(QStringLiteral("recording.preview.unavailable"));
    reason->setVisible(unavailable);
    frameView()->setVisible(!unavailable);
}

void RecordingPreviewController::close()
{
    // Goes through PreviewWindow::closeEvent, so the teardown runs in windowWillClose.
    if (m_window)
        m_window->close();
}

void RecordingPreviewController::closeIfStale(const std::optional<std::filesystem::path>& savedURL, bool takeActive)
{
    // Closes when a take is active, or when the saved path differs from the one shown, which
    // includes a saved path of nullopt.
    if (m_window && (takeActive || savedURL != m_url))
        close();
}

void RecordingPreviewController::windowWillClose()
{
    // Paused and emptied of its source before it is deleted.
    if (m_player) {
        m_player->pause();
        m_player->setSource(QUrl());
    }
    if (FrameView* view = frameView())
        view->setPictureFeed(nullptr);
    // The transport is unbound while m_window still points at the window.
    transportOf(m_window)->follow(nullptr);
    delete m_player.data();
    // Freed, not reused: the next showing builds a fresh window.
    if (m_window)
        m_window->deleteLater();
    // Cleared at once while the deletion waits for the event loop, so a show before then builds a
    // new window instead of reusing this one.
    m_window.clear();
    // With no path held, the next show always loads a new player.
    m_url.reset();
    m_logger.log("recording preview closed");
}

} // namespace kestrova::app
