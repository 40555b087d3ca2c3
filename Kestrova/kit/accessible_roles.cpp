/*
 * Keeps a table from exact class name to role, and installs a factory once. For every widget of a
 * listed class, the factory returns a plain QAccessibleWidget with that role.
 */
#include "Kestrova/kit/accessible_roles.h"

#include <QAccessibleWidget>
#include <QHash>
#include <QWidget>

namespace kestrova::app {

namespace {

QHash<QString, QAccessible::Role>& roles()
{
    static QHash<QString, QAccessible::Role> byClass;
    return byClass;
}

QAccessibleInterface* roleInterface(const QString& className, QObject* object)
{
    const auto found = roles().constFind(className);
    if (found == roles().constEnd() || !object || !object->isWidgetType())
        return nullptr;
    return new QAccessibleWidget(static_cast<QWidget*>(object), *found);
}

} // namespace

void setAccessibleRole(const QMetaObject& type, QAccessible::Role role)
{
    static const bool installed = [] {
        QAccessible::installFactory(&roleInterface);
        return true;
    }();
    (void)installed;
    // A second call for the same class replaces its role.
    roles().insert(QString::fromLatin1(type.className()), role);
}

} // namespace kestrova::app
