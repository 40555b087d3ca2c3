// Watches the sound server for audio inputs going away: the sources that are no monitor (the
// microphone list's), named as that list names them. Runs on a libpulse threaded main loop of
// its own and posts each removal to the GUI thread.
#pragma once

#include "Kestrova/recording/monitors/system_event_watch.h"
#include "kestrova_base/log/logger.h"

#include <functional>
#include <memory>
#include <string>

namespace kestrova::app {

// GUI thread only (the loop's callbacks stay inside the watch).
class AudioInputRemovalWatch final : public SystemEventWatch,
                                     public std::enable_shared_from_this<AudioInputRemovalWatch> {
public:
    using Removed = std::function<void(const std::string& uniqueID)>;

    // `server` empty: the session's sound server. Connects without waiting: the GUI thread
    // never blocks on the server. Once the inputs are listed the log says "watching audio
    // inputs"; an unreachable or lost server leaves the watch silent, logged.
    static std::shared_ptr<AudioInputRemovalWatch> start(const std::string& server, Removed removed, QObject* context,
                                                         base::Logger logger);
    AudioInputRemovalWatch(Removed removed, QObject* context, base::Logger logger);
    ~AudioInputRemovalWatch() override;

    void stop() override;
    bool isStopped() const { return m_stopped; }

    struct Loop;

private:
    void begin(const std::string& server);

    Removed m_removed;
    QObject* m_context;
    base::Logger m_logger;
    std::unique_ptr<Loop> m_loop;
    bool m_stopped = false;
};

} // namespace kestrova::app
