// The main window's drop zone: the framed area that takes dragged files and folders.
#pragma once

#include <QFrame>
#include <QUrl>

#include <functional>
#include <vector>

class QLabel;

namespace kestrova::app {

class LivePreferences;

// The framed area that takes dragged files and folders. `onDrop` decides the drop's
// acceptance; `targetedChanged` follows a drag hovering over the zone.
class DropZone final : public QFrame {
    Q_OBJECT
public:
    DropZone(const LivePreferences& preferences, QWidget* parent = nullptr);
    void setSummary(const QString& sentence);
    bool isDropTargeted() const { return m_targeted; }
    std::function<bool(const std::vector<QUrl>& urls)> onDrop;

signals:
    void targetedChanged(bool targeted);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void setTargeted(bool targeted);
    bool m_targeted = false;
    QLabel* m_summary = nullptr;
};

} // namespace kestrova::app
