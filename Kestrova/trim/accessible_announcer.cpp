#include "Kestrova/trim/accessible_announcer.h"

#include <QAccessible>
#include <QLabel>

namespace kestrova::app {

AccessibleAnnouncer::AccessibleAnnouncer(QWidget* host) : m_label(new QLabel(host))
{
    m_label->setObjectName(QStringLiteral("announcement"));
    // Zero-sized rather than hidden: a hidden widget leaves the accessible tree.
    m_label->setFixedSize(0, 0);
    m_label->show();
}

void AccessibleAnnouncer::announce(const std::string& text)
{
    if (!m_label)
        return;
    m_label->setAccessibleName(QString::fromStdString(text));
    // setAccessibleName reports the change only while an accessibility client is active; the
    // event is posted here so the same text twice in a row is still spoken.
    QAccessibleEvent event(m_label.data(), QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

} // namespace kestrova::app
