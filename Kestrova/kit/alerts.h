// Alerts with buttons; the chosen button arrives later in a callback.
#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

namespace kestrova::app {

class ModalPresenter;

enum class AlertStyle { informational, warning, critical };

struct AlertRequest {
    QString title;           // the alert's bold first line
    QString informativeText; // the line below it
    QStringList buttons;     // left to right as read
    AlertStyle style = AlertStyle::informational;
    qsizetype defaultButton = 0; // the button Return presses
    // The button Escape answers; none: the one titled "Cancel", or the only button.
    std::optional<qsizetype> cancelButton;
};

// The first button answers 1000, the second 1001 and so on; an alert that went away with
// its window without a choice answers kAlertNoResponse.
inline constexpr int kAlertFirstButtonResponse = 1000;
inline constexpr int kAlertNoResponse = 0;

// GUI thread.
class Alerts {
public:
    using Response = std::function<void(int response)>;
    virtual ~Alerts() = default;
    // `parent` null: not tied to a window.
    virtual void showAlert(QWidget* parent, const AlertRequest& request, Response onResponse) = 0;
};

// QMessageBox through the presenter. Texts are shown as plain text; Escape answers the
// request's cancel button.
class QtAlerts final : public Alerts {
public:
    // `scale`: the interface scale each alert's text is shown at; none keeps the system font.
    explicit QtAlerts(ModalPresenter& presenter, std::function<double()> scale = {})
        : m_presenter(presenter), m_scale(std::move(scale))
    {
    }
    void showAlert(QWidget* parent, const AlertRequest& request, Response onResponse) override;

private:
    ModalPresenter& m_presenter;
    std::function<double()> m_scale;
};

} // namespace kestrova::app
