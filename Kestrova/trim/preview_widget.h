// The trim preview as the user sees it: the picture, a transport row (play or pause, one
// frame back or forward, the playhead's time) and, while trimming, the trim handles with
// Trim and Cancel. It shows a PreviewPlayer and answers its trimming. GUI thread only.
#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace kestrova::app {

class FrameView;
class PreviewPlayer;
class TrimBar;

class PreviewWidget final : public QWidget {
    Q_OBJECT

public:
    // `player` must outlive the widget.
    explicit PreviewWidget(PreviewPlayer& player, QWidget* parent = nullptr);

    FrameView* frameView() const { return m_frameView; }
    TrimBar* trimBar() const { return m_trimBar; }
    QPushButton* playButton() const { return m_playButton; }
    QPushButton* frameBackButton() const { return m_backButton; }
    QPushButton* frameForwardButton() const { return m_forwardButton; }
    QPushButton* trimButton() const { return m_trimButton; }
    QPushButton* cancelButton() const { return m_cancelButton; }
    QLabel* timeLabel() const { return m_timeLabel; }

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void buildTransport(QWidget* row);
    void buildTrimRow(QWidget* row);
    void connectPlayer();
    void showTime(double seconds);
    void refreshControls();
    void finishTrimming(bool confirmed);

    PreviewPlayer& m_player;
    FrameView* m_frameView = nullptr;
    QPushButton* m_playButton = nullptr;
    QPushButton* m_backButton = nullptr;
    QPushButton* m_forwardButton = nullptr;
    QLabel* m_timeLabel = nullptr;
    QWidget* m_trimRow = nullptr;
    TrimBar* m_trimBar = nullptr;
    QPushButton* m_trimButton = nullptr;
    QPushButton* m_cancelButton = nullptr;
};

} // namespace kestrova::app
