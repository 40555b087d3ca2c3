// The clip editor's waveform panel: a picture of up to 30 seconds of the source's first audio
// track, paged or typed, with a position to hand to the editor as a clip's start or end.
#pragma once

#include "Kestrova/trim/trim_tool_run.h"
#include "converter_engine/tools.h"
#include "converter_engine/waveform_preview.h"

#include <QImage>
#include <QWidget>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

namespace kestrova::app {

// GUI thread. One render at a time, keyed by the revision every window move raises: a move,
// or the panel going away, stops the render of the window before.
class TrimWaveform final : public QWidget {
    Q_OBJECT
public:
    static constexpr double kWindowSeconds = 30;

    struct Inputs {
        std::filesystem::path source;
        engine::Tools tools;
        double duration = 0;     // known, finite, not negative
        double initialTime = 0;  // the clip's start; not a number or negative counts as 0
        std::function<void(double)> onStart;
        std::function<void(double)> onEnd;
        std::function<void(double)> onSeek;
    };

    explicit TrimWaveform(Inputs inputs, QWidget* parent = nullptr);
    ~TrimWaveform() override;

    // Moves the window to start at `requested` (clamped into the source) and renders it again,
    // even when it did not move.
    void moveWindow(double requested);

    double windowStart() const { return m_windowStart; }
    double windowEnd() const;
    double position() const { return m_position; }
    const std::optional<QImage>& picture() const { return m_picture; }
    int revision() const { return m_revision; }
    const std::string& message() const { return m_message; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    using RenderResult = std::expected<std::string, engine::WaveformPreview::Error>;

    void buildHeader();
    void buildPicture();
    void render();
    void setPositionFromSlider(int value);
    void updateView();

    Inputs m_inputs;
    double m_windowStart = 0;
    double m_position = 0;
    std::optional<QImage> m_picture;
    int m_revision = 0;
    std::optional<int> m_renderedRevision;
    std::string m_message;

    QLineEdit* m_windowText = nullptr;
    QPushButton* m_show = nullptr;
    QPushButton* m_earlier = nullptr;
    QPushButton* m_later = nullptr;
    QLabel* m_pictureLabel = nullptr;
    QSlider* m_slider = nullptr;
    QLabel* m_positionText = nullptr;
    QPushButton* m_useAsStart = nullptr;
    QPushButton* m_useAsEnd = nullptr;
    QWidget* m_pictureArea = nullptr;
    QLabel* m_messageLabel = nullptr;
    QLabel* m_caption = nullptr;
    TrimToolRun<RenderResult> m_run{this}; // last: cancelled and joined first
};

} // namespace kestrova::app
