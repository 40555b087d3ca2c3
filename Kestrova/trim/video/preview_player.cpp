#include "Kestrova/trim/video/preview_player.h"

#include "Kestrova/kit/queued_call.h"
#include "Kestrova/trim/video/video_player.h"
#include "Kestrova/trim/video/video_preview_module.h"

#include <QCoreApplication>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <mutex>
#include <optional>

namespace kestrova::app {

namespace {

qint64 milliseconds(double seconds)
{
    return static_cast<qint64>(std::llround(seconds * 1000));
}

qint64 previewSteadyNow()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// The module's player and everything that must see its live state: readiness, the stop at the
// forward bound, play from the start, frame steps. Lives on the thread its owner keeps for it;
// reports go back through the owner's event loop.
class PreviewPlayer::Engine final : public QObject {
public:
    // How long a seek may take to bring its frame before the moves asked meanwhile go anyway.
    static constexpr int kLandingTimeoutMilliseconds = 1000;

    Engine(PreviewPlayer* owner, const VideoModuleEntry* module, PictureFeed* shown)
        : m_owner(owner)
        , m_module(module)
        , m_sink(shown)
    {
    }

    // On the player thread: GStreamer's bus watch and Qt's position timer attach to the thread
    // that makes the player.
    void setUp()
    {
        m_player = new VideoPlayer(m_module, this);
        m_stopTimer = new QTimer(this);
        m_landTimer = new QTimer(this);
        m_stopTimer->setSingleShot(true);
        m_stopTimer->setTimerType(Qt::PreciseTimer);
        connect(m_stopTimer, &QTimer::timeout, this, [this] { stopAtBound(); });
        m_landTimer->setSingleShot(true);
        m_landTimer->setInterval(kLandingTimeoutMilliseconds);
        connect(m_landTimer, &QTimer::timeout, this, [this] { seekLanded(); });
        // Direct: a frame goes on to the picture from the thread that delivers it.
        connect(m_player->pictures(), &PictureFeed::pictureChanged, this,
                [this](const VideoPicture& picture) { decoded(picture); }, Qt::DirectConnection);
        connect(m_player, &VideoPlayer::mediaStatusChanged, this, [this](VideoMediaStatus status) {
            if (!m_hasItem)
                return;
            if (status == VideoMediaStatus::invalid)
                decide(PreviewStatus::failed);
            else if (status == VideoMediaStatus::loaded && m_status == PreviewStatus::unknown)
                loaded();
        });
        connect(m_player, &VideoPlayer::errorOccurred, this, [this] {
            if (m_hasItem && m_status != PreviewStatus::ready)
                decide(PreviewStatus::failed);
        });
        connect(m_player, &VideoPlayer::positionChanged, this, [this](qint64 ms) {
            reportPosition(ms);
            armStop();
        });
        connect(m_player, &VideoPlayer::playingChanged, this, [this](bool playing) {
            if (!playing)
                m_stopTimer->stop();
            post([generation = m_generation, playing](PreviewPlayer& owner) {
                owner.playingReported(generation, playing);
            });
        });
        connect(m_player, &VideoPlayer::metaDataChanged, this, [this] {
            post([generation = m_generation, seconds = frameSeconds()](PreviewPlayer& owner) {
                owner.frameSecondsReported(generation, seconds);
            });
        });
    }

    // On the player thread, before it ends: the player stops and goes with its timers; this
    // object follows once control is back in the thread's event loop.
    void tearDown()
    {
        m_player->stop();
        // Its decoder threads have ended once it is gone, and the GUI thread waits for this call:
        // nothing posts here any more.
        delete m_player;
        delete m_stopTimer;
        delete m_landTimer;
        // What is still queued here (the landing of a frame that came while the player stopped,
        // say) would reach the player and timers just deleted: it never runs.
        QCoreApplication::removePostedEvents(this, QEvent::MetaCall);
        deleteLater();
    }

    void open(quint64 generation, const QUrl& source, const PreviewItem& item)
    {
        m_generation = generation;
        m_item = item;
        m_hasItem = true;
        m_status = PreviewStatus::unknown;
        m_target.reset();
        landed();
        m_sink->setPicture(nullptr); // no picture of the last item meanwhile
        if (!m_player->isAvailable()) {
            decide(PreviewStatus::failed);
            return;
        }
        m_player->setSource(source);
    }

    void setBounds(double reverse, double forward)
    {
        m_item.setReverseEnd(reverse);
        m_item.setForwardEnd(forward);
        armStop();
    }

    void play(quint64 serial)
    {
        m_serial = std::max(m_serial, serial); // a move taken before this call ran may be newer
        if (m_status != PreviewStatus::ready)
            return;
        const double now = static_cast<double>(m_player->position()) / 1000;
        if (now >= m_item.stopAt() - frameSeconds() / 2 || now < m_item.startAt())
            seekTo(m_item.startAt());
        m_target.reset(); // the playhead moves on from here
        m_player->play();
        armStop();
    }

    void pause()
    {
        m_stopTimer->stop();
        if (m_hasItem)
            m_player->pause();
    }

    // GUI thread: a seek replaces the move waiting for the player thread, frame steps add to it.
    // While the player is busy with a seek, the moves asked for meanwhile become one.
    void requestSeek(quint64 serial, double seconds)
    {
        requestMove([&](Move& move) {
            move.target = seconds;
            move.frames = 0;
            move.serial = serial;
        });
    }

    void requestStep(quint64 serial, int frames)
    {
        requestMove([&](Move& move) {
            move.frames += frames;
            move.serial = serial;
        });
    }

    // Any thread: when the newest seek started on the player thread and when the player
    // returned from it.
    SeekTiming lastSeekTiming() const { return {m_seekStarted.load(), m_seekReturned.load()}; }

    void release()
    {
        pause();
        m_hasItem = false;
        m_target.reset();
        landed();
        m_player->setSource(QUrl());
        m_sink->setPicture(nullptr);
    }

private:
    // Where the user moved the playhead to since the player thread last looked: an absolute
    // target (latest wins), then a number of frames from it (or from the playhead).
    struct Move {
        std::optional<double> target;
        long long frames = 0;
        quint64 serial = 0;
    };

    template <typename Change>
    void requestMove(Change change)
    {
        bool post = false;
        {
            std::lock_guard lock(m_movesMutex);
            change(m_move);
            m_moveWaiting = true;
            post = !std::exchange(m_drainPosted, true);
        }
        if (post)
            postQueued(this, [this] { takeMove(); });
    }

    // On the player thread: carries out everything asked for since the last call, as one seek.
    // Waits while a seek is in flight: see seekTo().
    void takeMove()
    {
        Move move;
        {
            std::lock_guard lock(m_movesMutex);
            m_drainPosted = false;
            if (m_seekInFlight || !std::exchange(m_moveWaiting, false))
                return;
            move = std::exchange(m_move, Move{});
        }
        // A request that went ahead of this move while it waited is newer still.
        m_serial = std::max(m_serial, move.serial);
        if (!m_hasItem)
            return;
        if (move.frames == 0) {
            if (move.target)
                seekTo(*move.target);
            return;
        }
        if (m_status != PreviewStatus::ready)
            return;
        pause();
        const double frame = frameSeconds();
        const double from = move.target ? m_item.clamped(*move.target) : playhead();
        const double index = std::round(from / frame) + static_cast<double>(move.frames);
        seekTo(std::clamp(index * frame, 0.0, std::max(0.0, m_item.duration() - frame)));
    }

    // Seconds: the last seek's target while the player stays where it put it, since the player
    // reports the position it had before a seek until that seek has finished.
    double playhead() const
    {
        return static_cast<double>(m_target ? *m_target : m_player->position()) / 1000;
    }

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
    // NOTE: QMediaPlayer::setPosition first waits (up to a second) for the pipeline to finish the
    // previous seek, and that seek's frame is handed over on this thread: called before the frame
    // came, it would stall until Qt's hand-over gives up (300 ms) and the frame would be lost.
    // So one seek is in flight at a time; what is asked meanwhile waits in m_move and goes as
    // one seek once the frame has come (or after a timeout, when none comes).
    void seekTo(double seconds)
    {
        const qint64 target = milliseconds(m_item.clamped(seconds));
        // Qt does not seek to where the player already is; no frame would come.
        const bool moves = m_player->position() != target;
        m_seekStarted = previewSteadyNow();
        m_player->setPosition(target);
        m_seekReturned = previewSteadyNow();
        if (moves) {
            m_seekInFlight = true;
            m_landTimer->start();
        }
        m_target = isPlaying() ? std::nullopt : std::optional<qint64>(target);
        reportPosition(target);
        armStop();
    }

    // Any thread: a frame from the decoder. Empty ones (Qt sends one when the pipeline flushes)
    // are not passed on; the picture is emptied on purpose when the item goes.
    void decoded(const VideoPicture& picture)
    {
        if (!picture)
            return;
        m_sink->setPicture(picture);
        // After Qt's hand-over has returned: the next seek must not wait for it.
        postQueued(this, [this] { seekLanded(); });
    }

    void seekLanded()
    {
        if (!m_seekInFlight)
            return;
        landed();
        takeMove();
    }

    void landed()
    {
        m_seekInFlight = false;
        m_landTimer->stop();
    }

    double frameSeconds() const
    {
        const double fps = m_player->frameRate();
        return std::isfinite(fps) && fps > 0 ? 1.0 / fps : kDefaultFrameSeconds;
    }

    bool isPlaying() const { return m_player->isPlaying(); }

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
    const VideoModuleEntry* m_module;
    PictureFeed* m_sink; // what the picture shows: the decoded frames, empty ones left out; the owner's
    VideoPlayer* m_player = nullptr;
    QTimer* m_stopTimer = nullptr;
    QTimer* m_landTimer = nullptr; // gives up waiting for a seek's frame
    bool m_seekInFlight = false;
    PreviewItem m_item;
    PreviewStatus m_status = PreviewStatus::unknown;
    bool m_hasItem = false;
    quint64 m_generation = 0;
    quint64 m_serial = 0;
    std::optional<qint64> m_target; // milliseconds; see playhead()
    std::atomic<qint64> m_seekStarted = 0;
    std::atomic<qint64> m_seekReturned = 0;
    std::mutex m_movesMutex; // guards the three below, shared with the GUI thread
    Move m_move;
    bool m_moveWaiting = false;
    bool m_drainPosted = false;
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
    , m_pictures(new PictureFeed(this))
{
    // Loaded here, on the GUI thread: the module makes Qt's media back end (with its device
    // monitor) on the thread that opens it, and that must live as long as the process.
    const VideoModuleEntry* module = videoPreviewModule();
    if (!module)
        return;
    m_thread.setObjectName(QStringLiteral("preview player"));
    m_engine = new Engine(this, module, m_pictures);
    m_engine->moveToThread(&m_thread);
    m_thread.start();
    // Not waited for: making Qt's player loads GStreamer's elements, which the GUI need not sit
    // through. Whatever this thread posts to the engine later runs after it.
    postQueued(m_engine, [engine = m_engine] { engine->setUp(); });
}

PreviewPlayer::~PreviewPlayer()
{
    m_observer = nullptr;
    if (!m_engine)
        return;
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
    if (!m_engine) {
        setStatus(PreviewStatus::failed);
        return;
    }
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
    if (!m_hasItem || !m_engine)
        return;
    const double target = m_item.clamped(seconds);
    m_positionMilliseconds = milliseconds(target);
    m_engine->requestSeek(++m_serial, target);
    emit positionChanged(static_cast<double>(m_positionMilliseconds) / 1000);
}

void PreviewPlayer::sendBounds()
{
    if (!m_engine)
        return;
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
    if (!m_engine)
        return;
    postQueued(m_engine, [engine = m_engine] { engine->pause(); });
}

void PreviewPlayer::step(int frames)
{
    if (m_status != PreviewStatus::ready || frames == 0)
        return;
    m_engine->requestStep(++m_serial, frames);
}

PreviewPlayer::SeekTiming PreviewPlayer::lastSeekTiming() const
{
    return m_engine ? m_engine->lastSeekTiming() : SeekTiming{};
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
    if (m_engine)
        postQueued(m_engine, [engine = m_engine] { engine->release(); });
}

} // namespace kestrova::app
