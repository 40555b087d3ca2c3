// A dismissible notice of the main window, shown above its action chooser.
#pragma once

#include <QFrame>
#include <QString>

#include <string_view>

class QLabel;
class QPushButton;
class QToolButton;

namespace kestrova::app {

// One dismissible notice: its symbol, the message, an optional action button and "Dismiss".
class NoticeBanner final : public QFrame {
    Q_OBJECT
public:
    NoticeBanner(std::string_view symbol, QWidget* parent = nullptr);
    void setMessage(const QString& text);
    // An empty title hides the action button; a disabled one tells why in its tooltip.
    void setAction(const QString& title, bool enabled, const QString& disabledReason = {});
    QPushButton* actionButton() const { return m_action; }
    QToolButton* dismissButton() const { return m_dismiss; }
    QString message() const;

signals:
    void actionClicked();
    void dismissed();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_message = nullptr;
    QPushButton* m_action = nullptr;
    QToolButton* m_dismiss = nullptr;
};

} // namespace kestrova::app
