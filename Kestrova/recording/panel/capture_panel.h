// The floating windows of screen recording: the controls panel and the area-selector panel.
// Each takes keyboard input when brought to the front, and tells its owner when it is asked
// to close, resized, moved to another screen, or becomes or stops being the active window.
// GUI thread.
#pragma once

#include <QWidget>

#include <functional>

namespace kestrova::app {

class CapturePanel final : public QWidget {
    Q_OBJECT
public:
    explicit CapturePanel(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::Tool);

    // Answers whether a close request may close the panel; absent: it may.
    std::function<bool()> shouldClose;
    // Dragging the panel's background moves it.
    void setMovableByBackground(bool movable) { m_movableByBackground = movable; }

signals:
    void resized();
    void screenChanged();
    void activationChanged(bool active);

protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void changeEvent(QEvent* event) override;
    bool event(QEvent* event) override;

private:
    bool m_movableByBackground = false;
    bool m_watchingScreen = false;
};

} // namespace kestrova::app
