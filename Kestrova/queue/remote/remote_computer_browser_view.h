// The "Save to another computer" sheet: the computers found, the sign-in and share choice a
// mount asks for, and Cancel. It starts its model when shown and stops it when it goes.
#pragma once

#include "Kestrova/queue/remote/remote_computer_view_model.h"

#include <QDialog>

#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QWidget;

namespace kestrova::app {

// GUI thread only. Owns its model.
class RemoteComputerBrowserView final : public QDialog {
    Q_OBJECT

public:
    RemoteComputerBrowserView(std::unique_ptr<RemoteComputerViewModel> model, double uiScale, QWidget* parent = nullptr);
    ~RemoteComputerBrowserView() override;

    RemoteComputerViewModel& model() { return *m_model; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void buildLayout(double uiScale);
    QWidget* buildSignIn();
    QWidget* buildShareChoice();
    void updateView();
    void pickRow(int row);
    void submitSignIn();

    std::unique_ptr<RemoteComputerViewModel> m_model;
    bool m_started = false;

    QWidget* m_searching = nullptr;
    QListWidget* m_list = nullptr;
    QWidget* m_connecting = nullptr;
    QLabel* m_error = nullptr;
    QWidget* m_signIn = nullptr;
    QLabel* m_signInTitle = nullptr;
    QLineEdit* m_user = nullptr;
    QLineEdit* m_domain = nullptr;
    QLineEdit* m_password = nullptr;
    QCheckBox* m_remember = nullptr;
    QWidget* m_shareChoice = nullptr;
    QListWidget* m_shares = nullptr;
    int m_shareListHeight = 0; // at the text size, before the rows are measured
    QPushButton* m_cancel = nullptr;
    std::uint64_t m_shownTicket = 0; // the question the form was filled for
};

} // namespace kestrova::app
