// Settings ▸ Transcription: the OpenRouter key, the models, the transcript options and where
// transcripts go, the language or instructions, and the upload approvals. It keeps no setting
// of its own: every change goes through the settings model or a store write followed by a
// reload, so what it shows is what is stored.
#pragma once

#include "Kestrova/kit/folder_chooser.h"
#include "Kestrova/kit/main_executor.h"
#include "Kestrova/kit/modal_presenter.h"
#include "Kestrova/transcription/settings/consent_prompt.h"
#include "Kestrova/transcription/settings/transcript_destination.h"
#include "Kestrova/transcription/settings/transcription_settings_model.h"
#include "kestrova_base/threads/owned_thread.h"

#include <QWidget>

#include <memory>
#include <optional>
#include <string>

class QAbstractButton;
class QBoxLayout;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QToolButton;
class QVBoxLayout;

namespace kestrova::transcription {

class DisclosureGroup;

// GUI thread. Key save, check and removal run on the model's threads; the folder's existence
// check runs on the pane's own and comes back through the executor.
class TranscriptionSettingsPane final : public QWidget {
    Q_OBJECT
public:
    enum class Availability { checking, present, missing };

    struct Services {
        TranscriptionSettingsModel* model = nullptr; // must outlive the pane
        // The process's standard preferences, where the transcript folder is kept.
        std::shared_ptr<presets::Preferences> destinationDefaults;
        app::MainExecutor* executor = nullptr;
        app::ModalPresenter* presenter = nullptr;
        std::shared_ptr<app::FolderChooser> folderChooser;
        TranscriptDestination::BookmarkMaker makeBookmark; // none: the queue's folder bookmark
        double uiScale = 1.0;
        // Visible height of the main screen in points; none without one.
        std::optional<double> screenHeight;
    };

    explicit TranscriptionSettingsPane(Services services, QWidget* parent = nullptr);
    ~TranscriptionSettingsPane() override;

    // The pane's size for a scale and screen height.
    static QSize frameSize(double uiScale, std::optional<double> screenHeight);
    static std::string displayName(std::string_view modelID);

    // Test and accessibility handles.
    QLineEdit* keyField() const { return m_keyField; }
    QPushButton* saveKeyButton() const { return m_saveKey; }
    QPushButton* verifyKeyButton() const { return m_verifyKey; }
    QPushButton* removeKeyButton() const { return m_removeKey; }
    DisclosureGroup* accountGroup() const { return m_accountGroup; }
    QLabel* accountStateLabel() const;
    QLabel* keyStatusLabel() const { return m_keyStatus; }
    QLabel* verifyResultLabel() const { return m_verifyResult; }
    int accountSlot() const; // 1 or 7
    Availability availability() const { return m_availability; }
    // Ends when the running availability check has come back.
    bool availabilityCheckRunning() const { return m_checksRunning > 0; }

public slots:
    void refresh();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* buildAccountContent();
    QWidget* buildModelSection();
    QWidget* buildOutputSection();
    QWidget* buildDestinationSection();
    QWidget* buildLanguageSection();
    QWidget* buildInstructionsSection();
    QWidget* buildManageModels();
    QWidget* buildPrivacyContent();

    void refreshAccount();
    void refreshModelSection();
    void refreshOutput();
    void refreshDestination();
    void refreshLanguage();
    void refreshInstructions();
    void refreshManageModels();
    void refreshPrivacy();
    void placeSections();
    void orderTabStops();

    void appear();
    void saveKeyAction();
    void removeKeyAction();
    void addModelAction();
    void chooseFolder();
    void checkAvailability();
    void storeOptions(const TranscriptionOptions& options);
    void askConsent(TranscriptionConsentKind kind);
    std::optional<TranscriptionRoute> resolvedRoute() const;
    bool busy() const;

    Services m_services;
    TranscriptionSettingsModel& m_model;
    double m_scale;
    TranscriptionConsentPrompt m_consent;
    std::optional<std::string> m_lastResolvedID;
    bool m_appeared = false;

    QVBoxLayout* m_form = nullptr;
    QWidget* m_accountSection = nullptr;
    DisclosureGroup* m_accountGroup = nullptr;
    QLabel* m_keyStatus = nullptr;
    QLineEdit* m_keyField = nullptr;
    QPushButton* m_saveKey = nullptr;
    QPushButton* m_verifyKey = nullptr;
    QPushButton* m_removeKey = nullptr;
    QLabel* m_verifyResult = nullptr;

    QWidget* m_modelSection = nullptr;
    QLabel* m_modelName = nullptr;
    QPushButton* m_changeModel = nullptr;
    QLabel* m_unavailableMessage = nullptr;
    QPushButton* m_useThisModel = nullptr;
    QWidget* m_noUsableBox = nullptr;
    QLabel* m_noUsableText = nullptr;
    QPushButton* m_sectionRefresh = nullptr;
    QLabel* m_priceLine = nullptr;
    QLabel* m_sectionCatalogResult = nullptr;

    QWidget* m_outputSection = nullptr;
    QLabel* m_selectModelFirst = nullptr;
    QLabel* m_otherModelHelp = nullptr;
    QLabel* m_optionsKept = nullptr;
    QWidget* m_fullOptions = nullptr;
    QComboBox* m_format = nullptr;
    QLabel* m_formatHelp = nullptr;
    QCheckBox* m_speakers = nullptr;
    QLabel* m_speakerHelp = nullptr;
    DisclosureGroup* m_namesGroup = nullptr;
    QLabel* m_termCount = nullptr;
    QPlainTextEdit* m_vocabulary = nullptr;
    QPushButton* m_clearList = nullptr;
    QLabel* m_vocabularyProblem = nullptr;

    QWidget* m_destinationSection = nullptr;
    QComboBox* m_saveTo = nullptr;
    QWidget* m_folderControls = nullptr;
    QLabel* m_noFolder = nullptr;
    QLabel* m_folderPathLabel = nullptr;
    QLabel* m_availabilityLine = nullptr;
    QLabel* m_bookmarkError = nullptr;
    std::optional<std::string> m_folderPath;
    std::optional<std::string> m_bookmarkErrorText;
    Availability m_availability = Availability::checking;
    int m_checksRunning = 0;
    std::uint64_t m_checkGeneration = 0;

    QWidget* m_languageSection = nullptr;
    QWidget* m_languageFixedRow = nullptr;
    QWidget* m_languagePickerRow = nullptr;
    QComboBox* m_languagePicker = nullptr;
    QLabel* m_languageHelp = nullptr;

    QWidget* m_instructionsSection = nullptr;
    QRadioButton* m_builtInMode = nullptr;
    QRadioButton* m_customMode = nullptr;
    QPlainTextEdit* m_prompt = nullptr;
    QPushButton* m_savePrompt = nullptr;
    QPushButton* m_resetPrompt = nullptr;

    QWidget* m_manageSection = nullptr;
    DisclosureGroup* m_modelsGroup = nullptr;
    QVBoxLayout* m_rosterRows = nullptr;
    QLineEdit* m_addField = nullptr;
    QPushButton* m_addButton = nullptr;
    QLabel* m_addRejection = nullptr;
    QPushButton* m_groupRefresh = nullptr;
    QWidget* m_busyIndicator = nullptr;
    QLabel* m_groupCatalogResult = nullptr;
    QLabel* m_footnote = nullptr;

    QWidget* m_privacySection = nullptr;
    DisclosureGroup* m_privacyGroup = nullptr;
    QLabel* m_consentStatus = nullptr;
    QPushButton* m_withdraw = nullptr;
    QWidget* m_videoConsentBox = nullptr;
    QPushButton* m_withdrawVideo = nullptr;

    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    base::OwnedThreads m_threads; // last: joined before the rest goes
};

// A titled header with an arrow that shows or hides its content.
class DisclosureGroup final : public QWidget {
    Q_OBJECT
public:
    DisclosureGroup(const QString& title, QWidget* content, QWidget* parent = nullptr);
    void setExpanded(bool expanded);
    bool isExpanded() const;
    QToolButton* header() const { return m_header; }
    // Texts shown after the title, right-aligned (a state word, a term count).
    QLabel* trailingLabel() const { return m_trailing; }
    QWidget* content() const { return m_content; }

private:
    QToolButton* m_header = nullptr;
    QLabel* m_trailing = nullptr;
    QWidget* m_content = nullptr;
};

} // namespace kestrova::transcription
