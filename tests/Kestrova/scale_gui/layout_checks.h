// Geometry checks over a whole window: it fits the screen's free area, no control laid out by
// a layout covers a sibling or is cut short by its parent, and buttons and labels get the
// size their text asks for.
#pragma once

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

#include <string>
#include <vector>

namespace kestrova::test {

inline bool laidOutBy(const QLayout* layout, const QWidget* widget)
{
    if (!layout)
        return false;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (item->widget() == widget)
            return true;
        if (item->layout() && laidOutBy(item->layout(), widget))
            return true;
    }
    return false;
}

inline std::string describe(const QWidget* widget)
{
    std::string text = widget->metaObject()->className();
    if (!widget->objectName().isEmpty())
        text += " #" + widget->objectName().toStdString();
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
        text += " \"" + button->text().toStdString() + "\"";
    else if (const auto* label = qobject_cast<const QLabel*>(widget))
        text += " \"" + label->text().left(40).toStdString() + "\"";
    const QRect g = widget->geometry();
    return text + " at " + std::to_string(g.x()) + "," + std::to_string(g.y()) + " " + std::to_string(g.width()) + "x"
           + std::to_string(g.height());
}

// What a widget needs to show its text whole; labels that elide or wrap on purpose are
// measured by their height for the width they have.
inline std::vector<std::string> sizeProblems(const QWidget* w)
{
    std::vector<std::string> problems;
    const QSize hint = w->sizeHint();
    if (const auto* label = qobject_cast<const QLabel*>(w)) {
        if (label->text().isEmpty() && !label->pixmap().isNull())
            return problems;
        if (label->wordWrap()) {
            if (w->height() < label->heightForWidth(w->width()))
                problems.push_back("wrapped text cut short: " + describe(w) + " needs "
                                   + std::to_string(label->heightForWidth(w->width())));
            return problems;
        }
        if (w->sizePolicy().horizontalPolicy() != QSizePolicy::Ignored && w->width() < hint.width())
            problems.push_back("text cut short: " + describe(w) + " needs " + std::to_string(hint.width()));
        if (w->height() < w->minimumSizeHint().height())
            problems.push_back("too short: " + describe(w));
        return problems;
    }
    if (qobject_cast<const QAbstractButton*>(w)) {
        // A button whose text wraps (a card) asks for the height its text needs at its width.
        if (w->hasHeightForWidth()) {
            if (w->width() < w->minimumSizeHint().width() || w->height() < w->heightForWidth(w->width()))
                problems.push_back("wrapping button smaller than its text: " + describe(w) + " needs "
                                   + std::to_string(w->heightForWidth(w->width())));
            return problems;
        }
        if (w->width() < hint.width() || w->height() < hint.height())
            problems.push_back("button smaller than its text: " + describe(w) + " needs " + std::to_string(hint.width())
                               + "x" + std::to_string(hint.height()));
        return problems;
    }
    if (qobject_cast<const QLineEdit*>(w) || qobject_cast<const QComboBox*>(w)) {
        if (w->height() < w->minimumSizeHint().height())
            problems.push_back("field too short: " + describe(w));
    }
    return problems;
}

// Every problem found in `window`, whose free area on screen is `available`.
inline std::vector<std::string> layoutProblems(const QWidget* window, const QRect& available)
{
    std::vector<std::string> problems;
    if (!available.contains(window->frameGeometry()))
        problems.push_back("window " + describe(window) + " leaves the free area");
    QList<const QWidget*> parents = window->findChildren<const QWidget*>();
    parents.push_back(window);
    for (const QWidget* parent : parents) {
        if (!parent->isVisible() || (parent != window && parent->isWindow()) || parent->window() != window)
            continue;
        // A scroll area that cannot scroll sideways must not be narrower than its content.
        if (const auto* scroll = qobject_cast<const QScrollArea*>(parent); scroll && scroll->widget()
            && scroll->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff
            && scroll->widget()->width() > scroll->viewport()->width())
            problems.push_back("content wider than its scroll area: " + describe(scroll));
        std::vector<const QWidget*> managed;
        for (const QWidget* child : parent->findChildren<const QWidget*>(Qt::FindDirectChildrenOnly)) {
            if (!child->isVisible() || child->isWindow() || !laidOutBy(parent->layout(), child))
                continue;
            if (child->width() <= 0 || child->height() <= 0)
                continue;
            managed.push_back(child);
            if (!parent->rect().contains(child->geometry()))
                problems.push_back("cut off by its parent " + describe(parent) + ": " + describe(child));
            for (auto& problem : sizeProblems(child))
                problems.push_back(problem);
        }
        for (std::size_t i = 0; i < managed.size(); ++i)
            for (std::size_t j = i + 1; j < managed.size(); ++j)
                if (managed[i]->geometry().intersects(managed[j]->geometry()))
                    problems.push_back("overlap: " + describe(managed[i]) + " and " + describe(managed[j]));
    }
    return problems;
}

} // namespace kestrova::test
