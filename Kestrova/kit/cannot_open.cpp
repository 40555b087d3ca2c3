/*
 * Both entry points go through one helper. It shows a warning with the address or path under its
 * text, a copy button and an OK button. On any answer it copies the text only if the first button
 * was chosen, then gives the keyboard back to the widget that had it.
 */
#include "Kestrova/kit/cannot_open.h"

#include "Kestrova/kit/alerts.h"
#include "Kestrova/kit/clipboard.h"
#include "Kestrova/kit/focus_return.h"
#include "Kestrova/kit/kit_texts.h"
#include "Kestrova/kit/qt_path_text.h"
#include "Kestrova/kit/ui_string.h"

#include <QApplication>
#include <QPointer>
#include <QWidget>

namespace kestrova::app {

namespace {

void tell(Alerts& alerts, QWidget* parent, std::string_view title, std::string_view text,
          std::string_view copyTitle, const QString& shown)
{
    AlertRequest request{.title = uiString(title),
                         .informativeText = uiString(text) + QLatin1Char('\n') + shown,
                         .buttons = {uiString(copyTitle), uiString(kOKTitle)},
                         .style = AlertStyle::warning,
                         .defaultButton = 0,
                         // Neither button is titled Cancel; Escape closes the alert as OK does.
                         .cancelButton = 1};
    // The keyboard goes back where it stood when the alert came (the control that asked).
    QPointer<QWidget> opener = QApplication::focusWidget();
    // The lambda holds its own copy of the text and a guarded pointer, so it can run after this
    // function returns. A widget destroyed in the meantime leaves the pointer null.
    alerts.showAlert(parent, request, [shown, opener](int response) {
        if (response == kAlertFirstButtonResponse)
            QtClipboard().setText(shown);
        returnFocusTo(opener);
    });
}

} // namespace

void tellCannotOpenPage(Alerts& alerts, QWidget* parent, const QUrl& page)
{
    // FullyEncoded percent-encodes the address, so the copied text pastes as one URL.
    tell(alerts, parent, kCannotOpenPageTitle, kCannotOpenPageText, kCopyAddressTitle,
         page.toString(QUrl::FullyEncoded));
}

void tellCannotShowInFileManager(Alerts& alerts, QWidget* parent,
                                 const std::filesystem::path& place)
{
    tell(alerts, parent, kCannotShowInFileManagerTitle, kCannotShowInFileManagerText, kCopyPathTitle,
         pathText(place));
}

} // namespace kestrova::app
