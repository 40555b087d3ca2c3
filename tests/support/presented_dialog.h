// Waiting for the dialog a test means, not the first one the presenter shows: when an action
// returns, the dialog before it may still hold the line, or the stand-in that does while the
// desktop's file chooser is still being looked for.
#pragma once

#include "Kestrova/kit/modal_presenter.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QString>
#include <QTest>
#include <QWindow>

#include <functional>
#include <string>

namespace kestrova::test {

// The presenter's dialog once it is a `T` on screen for which `meant` holds; null after 20 s (a
// busy machine maps a window late), with a failure naming what was showing instead.
template <typename T = QDialog>
T* presentedDialog(const app::ModalPresenter& presenter, const std::function<bool(const T&)>& meant)
{
    T* found = nullptr;
    const bool shown = QTest::qWaitFor(
        [&] {
            auto* dialog = qobject_cast<T*>(presenter.currentDialog());
            const bool onScreen = dialog && dialog->isVisible() && dialog->windowHandle() &&
                                  dialog->windowHandle()->isExposed();
            found = onScreen && meant(*dialog) ? dialog : nullptr;
            return found != nullptr;
        },
        20000);
    if (!shown) {
        const QDialog* current = presenter.currentDialog();
        ADD_FAILURE() << "waited for a " << T::staticMetaObject.className() << "; showing: "
                      << (current ? std::string(current->metaObject()->className()) + " \"" +
                                        current->objectName().toStdString() + "\""
                                  : std::string("nothing"));
    }
    return found;
}

// The same for the `T` named `objectName`; any `T` when it is empty.
template <typename T = QDialog>
T* presentedDialog(const app::ModalPresenter& presenter, const QString& objectName = {})
{
    return presentedDialog<T>(presenter, std::function<bool(const T&)>([&objectName](const T& dialog) {
                                  return objectName.isEmpty() || dialog.objectName() == objectName;
                              }));
}

} // namespace kestrova::test
