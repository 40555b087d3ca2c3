/*
 * Builds a QMessageBox from an AlertRequest and hands the presenter two lambdas: one builds the
 * box for a given window, the other turns the finished dialog into a response. Each button carries
 * its response number as a property, so the answer comes from the clicked button, not the dialog's
 * result code.
 */
#include "Kestrova/kit/alerts.h"

#include "Kestrova/kit/button_text.h"
#include "Kestrova/kit/kit_texts.h"
#include "Kestrova/kit/modal_presenter.h"
#include "Kestrova/kit/scaled_font.h"
#include "Kestrova/kit/ui_string.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPushButton>

namespace kestrova::app {

namespace {

QMessageBox::Icon iconOf(AlertStyle style)
{
    switch (style) {
    case AlertStyle::informational:
        return QMessageBox::Information;
    case AlertStyle::warning:
        return QMessageBox::Warning;
    case AlertStyle::critical:
        return QMessageBox::Critical;
    }
    return QMessageBox::Information;
}

QMessageBox* makeAlert(QWidget* parent, const AlertRequest& request)
{
    auto* box = new QMessageBox(parent);
    box->setObjectName(QStringLiteral("alert"));
    box->setTextFormat(Qt::PlainText);
    box->setIcon(iconOf(request.style));
    box->setText(request.title);
    box->setInformativeText(request.informativeText);
    // An empty list still gets one OK button, and being the only button it also answers Escape.
    const QStringList buttons = request.buttons.isEmpty() ? QStringList{uiString(kOKTitle)} : request.buttons;
    QPushButton* escape = nullptr;
    for (qsizetype i = 0; i < buttons.size(); ++i) {
        QPushButton* button = box->addButton(buttonText(buttons[i]), QMessageBox::ActionRole);
        // For example, the third button (i = 2) answers 1002.
        button->setProperty("alertResponse", kAlertFirstButtonResponse + static_cast<int>(i));
        // A defaultButton outside the list sets no default.
        if (i == request.defaultButton)
            box->setDefaultButton(button);
        // With no cancelButton given, a button titled Cancel or a lone button answers Escape. If
        // several are titled Cancel, the last one wins.
        const bool cancels = request.cancelButton ? i == *request.cancelButton
                                                  : buttons[i] == uiString(kCancelTitle) || buttons.size() == 1;
        if (cancels)
            escape = button;
    }
    if (escape)
        box->setEscapeButton(escape);
    return box;
}

} // namespace

void QtAlerts::showAlert(QWidget* parent, const AlertRequest& request, Response onResponse)
{
    m_presenter.present(
        parent,
        [request, scale = m_scale](QWidget* window) {
            QMessageBox* box = makeAlert(window, request);
            if (scale)
                box->setFont(scaledFont({}, scale()));
            return box;
        },
        [onResponse = std::move(onResponse)](QDialog* dialog, int) {
            int response = kAlertNoResponse;
            // When no button was clicked, the response stays kAlertNoResponse; the dialog's int
            // result is not used.
            if (auto* box = qobject_cast<QMessageBox*>(dialog); box && box->clickedButton())
                response = box->clickedButton()->property("alertResponse").toInt();
            if (onResponse)
                onResponse(response);
        });
}

} // namespace kestrova::app
