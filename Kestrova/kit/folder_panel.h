// Choosing one folder: a panel that selects exactly one folder and can create folders.
#pragma once

#include <QString>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>

namespace kestrova::app {

class ModalPresenter;

// GUI thread.
class FolderPanel {
public:
    // The chosen folder, or nullopt when the user cancelled.
    using Choice = std::function<void(std::optional<std::filesystem::path> folder)>;
    virtual ~FolderPanel() = default;
    virtual void chooseFolder(QWidget* parent, const QString& message, Choice onChoice) = 0;
};

// Qt's own folder panel (never the platform's native one, which would run its own loop)
// through the presenter; the button reads "Choose" and the message sits under the list.
class QtFolderPanel final : public FolderPanel {
public:
    explicit QtFolderPanel(ModalPresenter& presenter) : m_presenter(presenter) {}
    void chooseFolder(QWidget* parent, const QString& message, Choice onChoice) override;

private:
    ModalPresenter& m_presenter;
};

} // namespace kestrova::app
