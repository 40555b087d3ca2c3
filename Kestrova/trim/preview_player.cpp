#include "Kestrova/trim/preview_player.h"

#include "Kestrova/kit/queued_call.h"

#include <QAudioDevice>
#include <QAudioOutput>
#include <QMediaDevices>
#include <QMediaMetaData>
#include <QMediaPlayer>
#include <QTimer>
#include <QUrl>
#include <QVideoSink>

#include <algorithm>
#include <cmath>
#include <future>

namespace kestrova::app {

namespace {

qint64 milliseconds(double seconds)
{
    return static_cast<qint64>(std::llround(seconds * 1000));
}

} // namespace

// The Qt player and everything that must see its live state: readiness, the stop at the
// forward bound, play from the start, frame steps. Lives on the thread its owner keeps for it;
// reports go back through the owner's event loop.
class PreviewPlayer::Engine final : public QObject {
public:
    explicit Engine(PreviewPlayer* owner)
        : m_owner(owner)
    {
    }

    // On the player thread: GStreamer's bus watch and Qt's position timer attach to the thread
    // that makes the player.
    void setUp()
    {
        m_player = new QMediaPlayer(this);
        m_sink = new QVideoSink(this);
        m_audio = new QAudioOutput(this);
        m_stopTimer = new QTimer(this);
        m_player->setVideoSink(m_sink);
        m_player->setAudioOutput(m_audio);
        m_stopTimer->setSingleShot(true);
        m_stopTimer->setTimerType(Qt::PreciseTimer);
        connect(m_stopTimer, &QTimer::timeout, this, [this] { stopAtBound(); });
        connect(m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
            if (!m_hasItem)
                return;
            if (status == QMediaPlayer::InvalidMedia)
                decide(PreviewStatus::failed);
            else if (status == QMediaPlayer::LoadedMedia && m_status == PreviewStatus::unknown)
                loaded();
        });
        connect(m_player, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error, const QString&) {
            if (m_hasItem && error != QMediaPlayer::NoError && m_status != PreviewStatus::ready)
                decide(PreviewStatus::failed);
        });
        connect(m_player, &QMediaPlayer::positionChanged, this, [this](qint64 ms) {
            reportPosition(ms);
            armStop();
        });
        connect(m_player, &QMediaPlayer::playbackStateChanged, this, [this](QMediaPlayer::PlaybackState state) {
            if (state != QMediaPlayer::PlayingState)
                m_stopTimer->stop();
            post([generation = m_generation, playing = state == QMediaPlayer::PlayingState](PreviewPlayer& owner) {
                owner.playingReported(generation, playing);
            });
        });
        connect(m_player, &QMediaPlayer::metaDataChanged, this, [this] {
            post([generation = m_generation, seconds = frameSeconds()](PreviewPlayer& owner) {
                owner.frameSecondsReported(generation, seconds);
            });
        });
    }

    // On the player thread, before it ends: the player stops and goes with its sink, audio output
    // and timer; this object follows once control is back in the thread's event loop.
    void tearDown()
    {
        m_player->stop();
        delete m_player;
        delete m_sink;
        delete m_audio;
        delete m_stopTimer;
        deleteLater();
    }

    QVideoSink* sink() const { return m_sink; }

    void open(quint64 generation, const QUrl& source, const PreviewItem& item)
    {
        m_generation = generation;
        m_item = item;
        m_hasItem = true;
        m_status = PreviewStatus::unknown;
        m_player->setSource(source);
    }

    void setBounds(double reverse, double forward)
    {
        m_item.setReverseEnd(reverse);
        m_item.setForwardEnd(forward);
        armStop();
    }

    void seek(quint64 serial, double seconds)
    {
        m_serial = serial;
        if (m_hasItem)
            seekTo(seconds);
    }

    void play(quint64 serial)
    {
        m_serial = serial;
        if (m_status != PreviewStatus::ready)
            return;
        const double now = static_cast<double>(m_player->position()) / 1000;
        if (now >= m_item.stopAt() - frameSeconds() / 2 || now < m_item.startAt())
            seekTo(m_item.startAt());
        m_player->play();
        armStop();
    }

    void pause()
    {
        m_stopTimer->stop();
        if (m_hasItem)
            m_player->pause();
    }

    void step(quint64 serial, int frames)
    {
        m_serial = serial;
        if (m_status != PreviewStatus::ready)
            return;
        pause();
        const double frame = frameSeconds();
        const double index = std::round(static_cast<double>(m_player->position()) / 1000 / frame) + frames;
        seekTo(std::min(index * frame, std::max(0.0, m_item.duration() - frame)));
    }

    void release()
    {
        pause();
        m_hasItem = false;
        m_player->setSource(QUrl());
    }

private:
    template <typename Report>
    void post(Report report)
    {
        PreviewPlayer* owner = m_owner;
        postQueued(owner, [owner, report = std::move(report)] { report(*owner); });
    }

    void decide(PreviewStatus status)
    {
        m_status = status;
        post([generation = m_generation, status, seconds = frameSeconds()](PreviewPlayer& owner) {
            owner.decided(generation, status, seconds);
        });
    }

    void loaded()
    {
        const double probed = m_item.duration();
        const double loadedSeconds = static_cast<double>(m_player->duration()) / 1000;
        const double tolerance = std::max(kLengthToleranceSeconds, probed * kLengthToleranceShare);
        if (!m_player->hasVideo() || !(std::abs(loadedSeconds - probed) <= tolerance)) {
            decide(PreviewStatus::failed);
            return;
        }
        // Paused shows the first picture; a stopped player shows none.
        m_player->pause();
        decide(PreviewStatus::ready);
    }

    void reportPosition(qint64 ms)
    {
        post([generation = m_generation, serial = m_serial, ms](PreviewPlayer& owner) {
            owner.positionReported(generation, serial, ms);
        });
    }

    // Qt reports a seek's position only when it differs from the last one; the owner needs it
    // after every seek.
    void seekTo(double seconds)
    {
        const qint64 target = milliseconds(m_item.clamped(seconds));
        m_player->setPosition(target);
        reportPosition(target);
        armStop();
    }

    double frameSeconds() const
    {
        const QVariant rate = m_player->metaData().value(QMediaMetaData::VideoFrameRate);
        bool ok = false;
        const double fps = rate.toDouble(&ok);
        return ok && std::isfinite(fps) && fps > 0 ? 1.0 / fps : kDefaultFrameSeconds;
    }

    bool isPlaying() const { return m_player->playbackState() == QMediaPlayer::PlayingState; }

    // NOTE: the player reports its position only every so often; a timer aimed at the bound from
    // each report stops playback within a millisecond of it, and the seek then lands on it exactly.
    void armStop()
    {
        if (!isPlaying()) {
            m_stopTimer->stop();
            return;
        }
        const double stop = m_item.stopAt();
        if (stop >= m_item.duration())
            return; // the end of the media stops it
        const double remaining = stop - static_cast<double>(m_player->position()) / 1000;
        const double rate = m_player->playbackRate() > 0 ? m_player->playbackRate() : 1.0;
        m_stopTimer->start(static_cast<int>(std::max(0.0, std::floor(remaining * 1000 / rate))));
    }

    void stopAtBound()
    {
        if (!isPlaying())
            return;
        const double stop = m_item.stopAt();
        if (static_cast<double>(m_player->position()) / 1000 < stop - 0.5) {
            armStop(); // the position moved back meanwhile
            return;
        }
        m_player->pause();
        seekTo(stop);
    }

    PreviewPlayer* m_owner; // lives on the GUI thread and outlives this object
    QMediaPlayer* m_player = nullptr;
    QVideoSink* m_sink = nullptr;
    QAudioOutput* m_audio = nullptr;
    QTimer* m_stopTimer = nullptr;
    PreviewItem m_item;
    PreviewStatus m_status = PreviewStatus::unknown;
    bool m_hasItem = false;
    quint64 m_generation = 0;
    quint64 m_serial = 0;
};

namespace {

// Runs `fn` on `engine`'s thread and waits for it; the player thread never waits for the GUI
// thread, so this cannot deadlock.
template <typename Fn>
void runBlocking(QObject* engine, Fn fn)
{
    std::promise<void> done;
    std::future<void> finished = done.get_future();
    postQueued(engine, [&done, fn = std::move(fn)]() mutable {
        fn();
        done.set_value();
    });
    finished.wait();
}

} // namespace

PreviewPlayer::PreviewPlayer(QObject* parent)
    : QObject(parent)
{
    // Qt's media back end (with its device monitor) is made once per process, on the thread that
    // first asks; that must be one that lives as long as the process.
    (void)QMediaDevices::defaultAudioOutput();
    m_thread.setObjectName(QStringLiteral("preview player"));
    m_engine = new Engine(this);
    m_engine->moveToThread(&m_thread);
    m_thread.start();
    runBlocking(m_engine, [engine = m_engine] { engine->setUp(); });
    m_sink = m_engine->sink();
}

PreviewPlayer::~PreviewPlayer()
{
    m_observer = nullptr;
    // Stopped and deleted on its own thread, where its timers and the bus watch live.
    runBlocking(m_engine, [engine = m_engine] { engine->tearDown(); });
    m_engine = nullptr;
    m_thread.quit();
    m_thread.wait();
}

void PreviewPlayer::open(const std::filesystem::path& source, double durationSeconds)
{
    m_item = PreviewItem(durationSeconds);
    m_hasItem = true;
    ++m_generation;
    m_positionMilliseconds = 0;
    m_playing = false;
    m_frameSeconds = kDefaultFrameSeconds;
    setStatus(PreviewStatus::unknown);
    const QUrl url = QUrl::fromLocalFile(QString::fromStdString(std::filesystem::absolute(source).string()));
    postQueued(m_engine, [engine = m_engine, generation = m_generation, url, item = m_item] {
        engine->open(generation, url, item);
    });
}

void PreviewPlayer::decided(quint64 generation, PreviewStatus status, double frameSeconds)
{
    if (generation != m_generation || !m_hasItem)
        return;
    m_frameSeconds = frameSeconds;
    setStatus(status);
}

void PreviewPlayer::positionReported(quint64 generation, quint64 serial, qint64 ms)
{
    if (generation != m_generation || serial < m_serial)
        return; // the player thread has not taken the newest request yet
    m_positionMilliseconds = ms;
    emit positionChanged(static_cast<double>(ms) / 1000);
}

void PreviewPlayer::playingReported(quint64 generation, bool playing)
{
    if (generation != m_generation || playing == m_playing)
        return;
    m_playing = playing;
    emit playingChanged(playing);
}

void PreviewPlayer::frameSecondsReported(quint64 generation, double seconds)
{
    if (generation == m_generation)
        m_frameSeconds = seconds;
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
    // Ready means the player found a picture.
    return m_hasItem && m_status == PreviewStatus::ready && !isTrimming();
}

double PreviewPlayer::currentTime() const
{
    if (!m_hasItem || m_status != PreviewStatus::ready)
        return std::nan("");
    return static_cast<double>(m_positionMilliseconds) / 1000;
}

void PreviewPlayer::seekExact(double seconds)
{
    if (!m_hasItem)
        return;
    const double target = m_item.clamped(seconds);
    m_positionMilliseconds = milliseconds(target);
    postQueued(m_engine, [engine = m_engine, serial = ++m_serial, target] { engine->seek(serial, target); });
    emit positionChanged(static_cast<double>(m_positionMilliseconds) / 1000);
}

void PreviewPlayer::sendBounds()
{
    postQueued(m_engine, [engine = m_engine, reverse = m_item.reverseEnd(), forward = m_item.forwardEnd()] {
        engine->setBounds(reverse, forward);
    });
}

void PreviewPlayer::setReverseEnd(double seconds)
{
    m_item.setReverseEnd(seconds);
    sendBounds();
}

void PreviewPlayer::setForwardEnd(double seconds)
{
    m_item.setForwardEnd(seconds);
    sendBounds();
}

void PreviewPlayer::play()
{
    if (m_status != PreviewStatus::ready || isTrimming())
        return;
    postQueued(m_engine, [engine = m_engine, serial = ++m_serial] { engine->play(serial); });
}

void PreviewPlayer::pause()
{
    postQueued(m_engine, [engine = m_engine] { engine->pause(); });
}

void PreviewPlayer::step(int frames)
{
    if (m_status != PreviewStatus::ready)
        return;
    postQueued(m_engine, [engine = m_engine, serial = ++m_serial, frames] { engine->step(serial, frames); });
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
        sendBounds();
    }
    auto done = std::move(m_trimmingDone);
    m_trimmingDone = nullptr;
    emit trimmingFinished();
    done(confirmed);
}

void PreviewPlayer::release()
{
    m_trimmingDone = nullptr;
    m_hasItem = false;
    postQueued(m_engine, [engine = m_engine] { engine->release(); });
}

} // namespace kestrova::app
