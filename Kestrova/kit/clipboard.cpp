/*
 * Writes to the system clipboard by clearing it first, so only the new plain text remains.
 */
#include "Kestrova/kit/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace kestrova::app {

void QtClipboard::setText(const QString& text)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(text);
}

QString QtClipboard::text() const
{
    return QGuiApplication::clipboard()->text();
}

} // namespace kestrova::app
