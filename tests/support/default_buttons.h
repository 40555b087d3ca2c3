// What Return presses in a window: the one button it names as default, and no push button
// that would take Return over just by having the focus.
#pragma once

#include <QPushButton>
#include <QString>
#include <QWidget>

#include <string>

namespace kestrova::test {

// Empty when every push button shown in `window` (its own, not those of windows over it) is
// not auto-default and only the one titled `expectedDefault` (none when empty) is default;
// otherwise one line per button that is not.
inline std::string defaultButtonProblems(QWidget* window, const QString& expectedDefault)
{
    std::string problems;
    int defaults = 0;
    for (QPushButton* button : window->findChildren<QPushButton*>()) {
        if (button->window() != window || !button->isVisibleTo(window))
            continue;
        const std::string name = "\u201C" + button->text().toStdString() + "\u201D";
        if (button->autoDefault())
            problems += name + " is auto-default\n";
        if (button->isDefault()) {
            ++defaults;
            if (expectedDefault.isEmpty() || button->text() != expectedDefault)
                problems += name + " is default\n";
        }
    }
    if (!expectedDefault.isEmpty() && defaults == 0)
        problems += "no default button\n";
    return problems;
}

} // namespace kestrova::test
