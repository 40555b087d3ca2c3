// The video preview's player as the loadable module brings it (Qt Multimedia over GStreamer,
// with its ten libraries, is loaded only when a preview first plays). The module and the
// programs are built together from this header.
#pragma once

#include "Kestrova/trim/video/video_picture.h"

#include <QUrl>

#include <cstdint>
#include <functional>

namespace kestrova::app {

enum class VideoMediaStatus { none, loading, loaded, stalled, buffering, buffered, ended, invalid };

// Reported on the thread the backend was made on, except `picture`, which comes from the
// decoder's threads (a null picture when the player empties its output).
struct VideoBackendEvents {
    std::function<void(VideoMediaStatus)> mediaStatus;
    std::function<void()> error;
    std::function<void(qint64 milliseconds)> position;
    std::function<void(qint64 milliseconds)> duration;
    std::function<void(bool playing)> playing;
    std::function<void()> metaData;
    std::function<void(const VideoPicture&)> picture;
};

// Made, used and deleted on one thread, whose event loop runs the player.
class VideoPreviewBackend {
public:
    virtual ~VideoPreviewBackend() = default;
    // An empty URL lets the last source go.
    virtual void setSource(const QUrl& source) = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    virtual void stop() = 0;
    virtual void setPosition(qint64 milliseconds) = 0;
    virtual qint64 position() const = 0;
    virtual qint64 duration() const = 0;
    virtual bool hasVideo() const = 0;
    virtual bool isPlaying() const = 0;
    virtual double playbackRate() const = 0;
    virtual VideoMediaStatus mediaStatus() const = 0;
    // Frames per second from the stream's metadata; 0 while unknown.
    virtual double frameRate() const = 0;
};

// Raised whenever the entry table or the types it passes change layout.
inline constexpr std::uint32_t kVideoModuleVersion = 1;
inline constexpr const char* kVideoModuleFileName = "kestrova-video-preview.so";
inline constexpr const char* kVideoModuleEntrySymbol = "kestrova_video_preview_module";

struct VideoModuleEntry {
    std::uint32_t version; // first, so a mismatched module is refused before anything else is read
    // Makes the media back end once per process; called once, on a thread that lives as long.
    void (*prepare)();
    // A player on the calling thread reporting through `events`; null when none can be made.
    VideoPreviewBackend* (*makeBackend)(VideoBackendEvents events);
};

} // namespace kestrova::app
