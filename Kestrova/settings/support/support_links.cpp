#include "Kestrova/settings/support/support_links.h"

#include "Kestrova/kit/cannot_open.h"
#include "Kestrova/kit/desktop_open.h"

namespace kestrova::app {

namespace {

constexpr const char* kSupportSite = "https://kestrova.app";

} // namespace

const QUrl& supportContactPageURL()
{
    static const QUrl page(QString::fromLatin1(kSupportSite) + QStringLiteral("/contact/support"));
    return page;
}

const QUrl& quickStartPageURL()
{
    static const QUrl page(QString::fromLatin1(kSupportSite) + QStringLiteral("/quickstart"));
    return page;
}

QUrl supportContactURL(const QString& subject)
{
    const QString trimmed = subject.trimmed();
    if (trimmed.isEmpty())
        return supportContactPageURL();
    QUrl url = supportContactPageURL();
    // Every reserved character encoded ("&", "=", "#" included), so a subject can never add a
    // query item or a fragment of its own; this replaces any query the page had.
    url.setQuery(QStringLiteral("subject=") + QString::fromLatin1(QUrl::toPercentEncoding(trimmed)),
                 QUrl::StrictMode);
    return url.isValid() ? url : supportContactPageURL();
}

UrlOpener desktopUrlOpener(Alerts* alerts)
{
    return [alerts](const QUrl& page) {
        openWithDesktop(page, [alerts, page](bool opened) {
            if (!opened && alerts)
                tellCannotOpenPage(*alerts, nullptr, page);
        });
    };
}

} // namespace kestrova::app
