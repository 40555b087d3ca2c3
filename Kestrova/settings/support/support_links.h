// The support site's pages: the contact form, with a subject filled in, and the Quick Start.
#pragma once

#include <QString>
#include <QUrl>

#include <functional>

namespace kestrova::app {

// Any thread; built once.
const QUrl& supportContactPageURL();
const QUrl& quickStartPageURL();

// The contact page with one query item "subject" holding the subject trimmed of white space
// and line breaks (percent-encoded); the plain page when nothing is left.
QUrl supportContactURL(const QString& subject);

// Opens a web page in the user's browser, without waiting or checking.
using UrlOpener = std::function<void(const QUrl& page)>;

class Alerts;

// The desktop's URL opener (openWithDesktop). When no browser opened the page, `alerts` (if
// given; it outlives the opener and its pending opens) tells the user and shows the address to copy.
UrlOpener desktopUrlOpener(Alerts* alerts = nullptr);

} // namespace kestrova::app
