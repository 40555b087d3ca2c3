// The preview window of a saved recording: a floating window titled "Recording Preview" that
// plays the file on the video preview's picture view with a play button and a position slider.
// Without the video player module the window says so in place of the picture.
// Showing the file it already holds only brings it forward, so playback keeps its place; a
// closed window is freed and the next showing builds a new one, sized and centred again.
// GUI thread.
#pragma once

#include "Kestrova/recording/panel/recording_preview_windows.h"

#include "kestrova_base/log/logger.h"

#include <QObject>
#include <QPointer>
#include <QRect>
#include <QSize>

#include <filesystem>
#include <optional>

class QScreen;

namespace kestrova::app {

class FrameView;
class LivePreferences;
class VideoPlayer;

// The content size for a visible frame: 80 % of it, at most 800 × 500.
QSize recordingPreviewContentSize(const QRect& visibleFrame);
inline constexpr QSize kRecordingPreviewMinimumSize{320, 200};
// Without any screen the window is centred on this.
inline constexpr QRect kRecordingPreviewFallbackFrame{0, 0, 1024, 768};

class RecordingPreviewController final : public QObject, public RecordingPreviewWindows {
    Q_OBJECT
public:
    explicit RecordingPreviewController(base::Logger logger = base::categoryLogger(base::LogCategory::recording),
                                        QObject* parent = nullptr);
    ~RecordingPreviewController() override;

    // The preferences whose interface scale the transport's text and controls follow; without
    // them the window keeps the system's sizes. Set before the first showing.
    void setPreferences(const LivePreferences* preferences) { m_preferences = preferences; }

    // Shows `recording` on `screen` (the primary screen when null). Playback does not start.
    void show(const std::filesystem::path& recording, const QScreen* screen);

    // RecordingPreviewWindows
    QWidget* window() const override;
    void close() override;
    void closeIfStale(const std::optional<std::filesystem::path>& savedURL, bool takeActive) override;

    const std::optional<std::filesystem::path>& url() const { return m_url; }
    VideoPlayer* player() const;
    FrameView* frameView() const;

private:
    void makeWindow(const QScreen* screen);
    void windowWillClose();
    // The reason in place of the picture, or the picture.
    void showUnavailable(bool unavailable);

    base::Logger m_logger;
    const LivePreferences* m_preferences = nullptr;
    QPointer<QWidget> m_window;
    QPointer<VideoPlayer> m_player;
    std::optional<std::filesystem::path> m_url;
};

} // namespace kestrova::app
