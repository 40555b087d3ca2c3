#include "Kestrova/trim/preview_player.h"

#include <QAudioOutput>
#include <QMediaMetaData>
#include <QMediaPlayer>
#include <QUrl>
#include <QVideoSink>

#include <algorithm>
#include <cmath>

namespace kestrova::app {

namespace {

constexpr double kDefaultFrameSeconds = 1.0 / 25;

qint64 milliseconds(double seconds)
{
    return static_cast<qint64>(std::llround(seconds * 1000));
}

} // namespace

PreviewPlayer::PreviewPlayer(QObject* parent)
    : QObject(parent)
    , m_player(new QMediaPlayer(this))
    , m_sink(new QVideoSink(this))
    , m_audio(new QAudioOutput(this))
{
    m_player->setVideoSink(m_sink);
    m_player->setAudioOutput(m_audio);
    m_stopTimer.setSingleShot(true);
    m_stopTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_stopTimer, &QTimer::timeout, this, [this] { stopAtBound(); });
    connect(m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        if (!m_hasItem)
            return;
        if (status == QMediaPlayer::InvalidMedia)
            setStatus(PreviewStatus::failed);
        else if (status == QMediaPlayer::LoadedMedia && m_status == PreviewStatus::unknown)
            loaded();
    });
    connect(m_player, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error, const QString&) {
        if (m_hasItem && error != QMediaPlayer::NoError && m_status != PreviewStatus::ready)
            setStatus(PreviewStatus::failed);
    });
    connect(m_player, &QMediaPlayer::positionChanged, this, [this](qint64 ms) {
        emit positionChanged(static_cast<double>(ms) / 1000);
        armStop();
    });
    connect(m_player, &QMediaPlayer::playbackStateChanged, this, [this](QMediaPlayer::PlaybackState state) {
        if (state != QMediaPlayer::PlayingState)
            m_stopTimer.stop();
        emit playingChanged(state == QMediaPlayer::PlayingState);
    });
}

PreviewPlayer::~PreviewPlayer()
{
    m_observer = nullptr;
    m_player->stop();
}

void PreviewPlayer::open(const std::filesystem::path& source, double durationSeconds)
{
    m_item = PreviewItem(durationSeconds);
    m_hasItem = true;
    setStatus(PreviewStatus::unknown);
    m_player->setSource(QUrl::fromLocalFile(QString::fromStdString(std::filesystem::absolute(source).string())));
}

void PreviewPlayer::loaded()
{
    const double probed = m_item.duration();
    const double loadedSeconds = static_cast<double>(m_player->duration()) / 1000;
    const double tolerance = std::max(kLengthToleranceSeconds, probed * kLengthToleranceShare);
    if (!m_player->hasVideo() || !(std::abs(loadedSeconds - probed) <= tolerance)) {
        setStatus(PreviewStatus::failed);
        return;
    }
    // Paused shows the first picture; a stopped player shows none.
    m_player->pause();
    setStatus(PreviewStatus::ready);
}

void PreviewPlayer::setStatus(PreviewStatus status)
{
    if (status == m_status)
        return;
    m_status = status;
    if (m_observer) {
        auto observer = m_observer;
        observer(status);
    }
    emit statusChanged(status);
}

void PreviewPlayer::observeStatus(StatusHandler handler)
{
    m_observer = std::move(handler);
    if (m_observer) {
        auto observer = m_observer;
        observer(m_status);
    }
}

bool PreviewPlayer::canBeginTrimming() const
{
    return m_hasItem && m_status == PreviewStatus::ready && m_player->hasVideo() && !isTrimming();
}

bool PreviewPlayer::isPlaying() const
{
    return m_player->playbackState() == QMediaPlayer::PlayingState;
}

double PreviewPlayer::frameSeconds() const
{
    const QVariant rate = m_player->metaData().value(QMediaMetaData::VideoFrameRate);
    bool ok = false;
    const double fps = rate.toDouble(&ok);
    return ok && std::isfinite(fps) && fps > 0 ? 1.0 / fps : kDefaultFrameSeconds;
}

double PreviewPlayer::currentTime() const
{
    if (!m_hasItem || m_status != PreviewStatus::ready)
        return std::nan("");
    return static_cast<double>(m_player->position()) / 1000;
}

void PreviewPlayer::seekExact(double seconds)
{
    if (!m_hasItem)
        return;
    m_player->setPosition(milliseconds(m_item.clamped(seconds)));
    armStop();
}

void PreviewPlayer::setForwardEnd(double seconds)
{
    m_item.setForwardEnd(seconds);
    armStop();
}

void PreviewPlayer::play()
{
    if (m_status != PreviewStatus::ready || isTrimming())
        return;
    const double now = static_cast<double>(m_player->position()) / 1000;
    if (now >= m_item.stopAt() - frameSeconds() / 2 || now < m_item.startAt())
        seekExact(m_item.startAt());
    m_player->play();
    armStop();
}

void PreviewPlayer::pause()
{
    m_stopTimer.stop();
    if (m_hasItem)
        m_player->pause();
}

void PreviewPlayer::step(int frames)
{
    if (m_status != PreviewStatus::ready)
        return;
    pause();
    const double frame = frameSeconds();
    const double index = std::round(static_cast<double>(m_player->position()) / 1000 / frame) + frames;
    seekExact(std::min(index * frame, std::max(0.0, m_item.duration() - frame)));
}

// NOTE: the player reports its position only every so often; a timer aimed at the bound from
// each report stops playback within a millisecond of it, and the seek then lands on it exactly.
void PreviewPlayer::armStop()
{
    if (!isPlaying()) {
        m_stopTimer.stop();
        return;
    }
    const double stop = m_item.stopAt();
    if (stop >= m_item.duration())
        return; // the end of the media stops it
    const double remaining = stop - static_cast<double>(m_player->position()) / 1000;
    const double rate = m_player->playbackRate() > 0 ? m_player->playbackRate() : 1.0;
    m_stopTimer.start(static_cast<int>(std::max(0.0, std::floor(remaining * 1000 / rate))));
}

void PreviewPlayer::stopAtBound()
{
    if (!isPlaying())
        return;
    const double stop = m_item.stopAt();
    if (static_cast<double>(m_player->position()) / 1000 < stop - 0.5) {
        armStop(); // the position moved back meanwhile
        return;
    }
    m_player->pause();
    m_player->setPosition(milliseconds(stop));
}

void PreviewPlayer::beginTrimming(TrimmingDone done)
{
    m_trimmingDone = std::move(done);
    const double lower = std::isnan(m_item.reverseEnd()) ? 0 : m_item.clamped(m_item.reverseEnd());
    const double upper = std::isnan(m_item.forwardEnd()) ? m_item.duration() : m_item.clamped(m_item.forwardEnd());
    emit trimmingStarted(lower, upper);
}

void PreviewPlayer::finishTrimming(bool confirmed, double lower, double upper)
{
    if (!m_trimmingDone)
        return;
    if (confirmed) {
        m_item.setReverseEnd(lower);
        m_item.setForwardEnd(upper);
    }
    auto done = std::move(m_trimmingDone);
    m_trimmingDone = nullptr;
    emit trimmingFinished();
    done(confirmed);
}

void PreviewPlayer::release()
{
    pause();
    m_trimmingDone = nullptr;
    m_hasItem = false;
    m_player->setSource(QUrl());
}

} // namespace kestrova::app
