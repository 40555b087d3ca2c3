// A control's actions as a screen reader gets them through Qt's AT-SPI bridge: the names its
// action interface gives, and Increase and Decrease for anything with a value, which the bridge
// carries out by the value interface's step, or by a tenth of the range when it names none.
#pragma once

#include <QAccessible>
#include <QStringList>

#include <cmath>

namespace kestrova::test {

inline QStringList screenReaderActions(QAccessibleInterface* face)
{
    QStringList names;
    if (QAccessibleActionInterface* actions = face->actionInterface())
        names = actions->actionNames();
    if (face->valueInterface()) {
        for (const QString& name :
             {QAccessibleActionInterface::increaseAction(), QAccessibleActionInterface::decreaseAction()}) {
            if (!names.contains(name))
                names << name;
        }
    }
    return names;
}

// False when the control offers no such action.
inline bool doScreenReaderAction(QAccessibleInterface* face, const QString& name)
{
    if (QAccessibleActionInterface* actions = face->actionInterface(); actions && actions->actionNames().contains(name)) {
        actions->doAction(name);
        return true;
    }
    const bool increase = name == QAccessibleActionInterface::increaseAction();
    QAccessibleValueInterface* value = face->valueInterface();
    if (!value || (!increase && name != QAccessibleActionInterface::decreaseAction()))
        return false;
    bool known = false;
    double step = value->minimumStepSize().toDouble(&known);
    if (!known || step == 0) {
        step = (value->maximumValue().toDouble() - value->minimumValue().toDouble()) / 10;
        if (value->currentValue().typeId() == QMetaType::Int)
            step = std::ceil(step);
    }
    value->setCurrentValue(value->currentValue().toDouble() + (increase ? step : -step));
    return true;
}

} // namespace kestrova::test
