// The pane's account group (the service key: save, verify, remove) and its privacy group (the
// upload approvals and their withdrawal).
#include "Kestrova/transcription/settings/pane/transcription_settings_pane.h"

#include "Kestrova/kit/ui_colors.h"
#include "Kestrova/kit/ui_string.h"
#include "Kestrova/transcription/settings/pane/transcription_consent_sheet.h"
#include "Kestrova/transcription/settings/pane/transcription_pane_builders.h"
#include "Kestrova/transcription/settings/pane/transcription_pane_texts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace kestrova::transcription {

using app::uiString;

// Account ------------------------------------------------------------------------------------

QWidget* TranscriptionSettingsPane::buildAccountContent()
{
    // Builds the key status line, the masked key field, the Save, Verify and Remove buttons and
    // the verify result line. The status and result labels start empty and are filled only by
    // refreshAccount.
    const PaneTexts t(m_scale);
    auto* box = new QWidget(this);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    m_keyStatus = t.label({}, 11, box, app::UiColor::secondary);
    m_keyStatus->setObjectName("keyStatusLine");
    layout->addWidget(m_keyStatus);

    auto* fieldRow = new QHBoxLayout;
    auto* fieldTitle = t.label(kKeyFieldTitle, 12, box, app::UiColor::primary, false);
    m_keyField = new QLineEdit(box);
    m_keyField->setObjectName("apiKeyField");
    // Password echo mode masks the key while it is typed or pasted.
    m_keyField->setEchoMode(QLineEdit::Password);
    m_keyField->setPlaceholderText(uiString(kKeyFieldPlaceholder));
    m_keyField->setAccessibleName(uiString(kKeyFieldTitle));
    // Setting the field as the title's buddy lets the title's mnemonic move focus into the field.
    fieldTitle->setBuddy(m_keyField);
    fieldRow->addWidget(fieldTitle);
    fieldRow->addWidget(m_keyField, 1);
    layout->addLayout(fieldRow);

    auto* buttons = new QHBoxLayout;
    m_saveKey = new QPushButton(uiString(kSaveKeyTitle), box);
    m_saveKey->setObjectName("saveKeyButton");
    m_verifyKey = new QPushButton(uiString(kVerifyKeyTitle), box);
    m_verifyKey->setObjectName("verifyKeyButton");
    m_removeKey = new QPushButton(uiString(kRemoveKeyTitle), box);
    m_removeKey->setObjectName("removeKeyButton");
    app::applyTextColor(m_removeKey, app::UiColor::red);
    buttons->addWidget(m_saveKey);
    buttons->addWidget(m_verifyKey);
    buttons->addWidget(m_removeKey);
    buttons->addStretch();
    layout->addLayout(buttons);

    m_verifyResult = t.label({}, 11, box, app::UiColor::secondary);
    m_verifyResult->setObjectName("verifyResultLine");
    layout->addWidget(m_verifyResult);
    layout->addWidget(t.help(kKeyFootnote, box));

    // Pressing Return and clicking Save both go through saveKeyAction, so the field is emptied
    // before the model sees the key on either path.
    connect(m_keyField, &QLineEdit::returnPressed, this, &TranscriptionSettingsPane::saveKeyAction);
    // Each edit re-runs refreshAccount, so Save's enabled state follows the text as it is typed.
    connect(m_keyField, &QLineEdit::textChanged, this, [this] { refreshAccount(); });
    connect(m_saveKey, &QPushButton::clicked, this, &TranscriptionSettingsPane::saveKeyAction);
    // Verification goes straight to the model; its answer comes back through verifyResult and is
    // shown by refreshAccount.
    connect(m_verifyKey, &QPushButton::clicked, this, [this] { m_model.verifyKey(); });
    connect(m_removeKey, &QPushButton::clicked, this, &TranscriptionSettingsPane::removeKeyAction);
    return box;
}

void TranscriptionSettingsPane::saveKeyAction()
{
    // The field is emptied before the save so the key never lingers in the pane.
    const std::string text = m_keyField->text().toStdString();
    // Clearing the field emits textChanged, so refreshAccount runs and disables Save before
    // saveKey is called.
    m_keyField->clear();
    m_model.saveKey(text);
}

void TranscriptionSettingsPane::removeKeyAction()
{
    // The model drops a running check's answer, clears the result, deletes and reads back.
    m_model.removeKey();
}

void TranscriptionSettingsPane::refreshAccount()
{
    // Only the present state counts as having a key. Unknown and unreadable both show the
    // setup-needed word in the header and hide Remove, like absent does.
    const auto presence = m_model.keyPresence();
    const bool present = presence == TranscriptionKeyPresence::present;
    m_accountGroup->trailingLabel()->setText(uiString(present ? kKeySavedLabel : kSetupNeededLabel));
    // The initial value covers any enum value that matches none of the four cases below.
    std::string_view status = kKeyCheckingText;
    switch (presence) {
    case TranscriptionKeyPresence::unknown: status = kKeyCheckingText; break;
    case TranscriptionKeyPresence::present: status = kKeyPresentText; break;
    case TranscriptionKeyPresence::absent: status = kKeyAbsentText; break;
    case TranscriptionKeyPresence::unreadable: status = kKeyUnreadableText; break;
    }
    m_keyStatus->setText(uiString(status));
    // enableOrSayWhy enables the button when given no reason, and otherwise shows the reason. Text
    // of only spaces trims to empty, so "   " keeps Save disabled with kEmptyKeyReason.
    enableOrSayWhy(m_saveKey, trimmed(m_keyField->text().toStdString()).empty() ? std::optional(kEmptyKeyReason)
                                                                                : std::nullopt);
    // The missing key is checked before busy, so with no key and the model busy the reason shown
    // is kNoKeyToVerifyReason.
    enableOrSayWhy(m_verifyKey, !present ? std::optional(kNoKeyToVerifyReason)
                                : busy() ? std::optional(kBusyReason)
                                         : std::nullopt);
    m_removeKey->setVisible(present);
    const auto& result = m_model.verifyResult();
    // With no result the line is hidden and its text emptied, so an old answer cannot show again
    // later.
    m_verifyResult->setVisible(result.has_value());
    m_verifyResult->setText(result ? uiString(*result) : QString());
}

// Privacy ------------------------------------------------------------------------------------

QWidget* TranscriptionSettingsPane::buildPrivacyContent()
{
    // The audio row is always built. The video row sits in its own box so refreshPrivacy can hide
    // it as a whole.
    const PaneTexts t(m_scale);
    auto* box = new QWidget(this);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    m_consentStatus = t.label({}, 12, box);
    m_consentStatus->setObjectName("consentStatusLine");
    layout->addWidget(m_consentStatus);
    auto* audioRow = new QHBoxLayout;
    auto* review = new QPushButton(uiString(kReviewUploadNoticeTitle), box);
    review->setObjectName("reviewUploadNoticeButton");
    m_withdraw = new QPushButton(uiString(kWithdrawApprovalTitle), box);
    m_withdraw->setObjectName("withdrawApprovalButton");
    app::applyTextColor(m_withdraw, app::UiColor::red);
    audioRow->addWidget(review);
    audioRow->addWidget(m_withdraw);
    audioRow->addStretch();
    layout->addLayout(audioRow);

    m_videoConsentBox = new QWidget(box);
    auto* video = new QVBoxLayout(m_videoConsentBox);
    video->setContentsMargins(0, 0, 0, 0);
    auto* videoRow = new QHBoxLayout;
    auto* reviewVideo = new QPushButton(uiString(kReviewVideoNoticeTitle), m_videoConsentBox);
    reviewVideo->setObjectName("reviewVideoNoticeButton");
    m_withdrawVideo = new QPushButton(uiString(kWithdrawVideoApprovalTitle), m_videoConsentBox);
    m_withdrawVideo->setObjectName("withdrawVideoApprovalButton");
    app::applyTextColor(m_withdrawVideo, app::UiColor::red);
    videoRow->addWidget(reviewVideo);
    videoRow->addWidget(m_withdrawVideo);
    videoRow->addStretch();
    video->addLayout(videoRow);
    video->addWidget(t.help(kVideoApprovalHelp, m_videoConsentBox));
    layout->addWidget(m_videoConsentBox);
    layout->addWidget(t.help(kWithdrawHelp, box));

    // The review buttons open the consent sheet. The withdraw buttons go straight to m_consent
    // without a dialog.
    connect(review, &QPushButton::clicked, this, [this] { askConsent(TranscriptionConsentKind::audioUpload); });
    connect(reviewVideo, &QPushButton::clicked, this, [this] { askConsent(TranscriptionConsentKind::videoUpload); });
    connect(m_withdraw, &QPushButton::clicked, this,
            [this] { m_consent.withdraw(TranscriptionConsentKind::audioUpload); });
    connect(m_withdrawVideo, &QPushButton::clicked, this,
            [this] { m_consent.withdraw(TranscriptionConsentKind::videoUpload); });
    return box;
}

void TranscriptionSettingsPane::askConsent(TranscriptionConsentKind kind)
{
    // Without a presenter nothing is asked, so m_consent is never left with a pending request.
    if (!m_services.presenter)
        return;
    // The pending kind is recorded before the sheet opens; the completion below checks it against
    // the kind it was opened for.
    m_consent.ask(kind);
    // The guarded pointer lets the completion notice that the pane has been destroyed while the
    // sheet was open.
    QPointer<TranscriptionSettingsPane> self(this);
    m_services.presenter->present(
        window(),
        [kind, scale = m_scale](QWidget* parent) -> QDialog* { return new TranscriptionConsentSheet(kind, scale, parent); },
        [self, kind](QDialog*, int result) {
            // The result is dropped if the pane is gone or the pending request is no longer for
            // this kind, so a stale sheet cannot decide a newer request.
            if (!self || self->m_consent.pending() != kind)
                return;
            // Only Accepted grants. Any other result, including closing the sheet, decides
            // against.
            self->m_consent.decide(result == QDialog::Accepted);
        });
}

void TranscriptionSettingsPane::refreshPrivacy()
{
    // The status text has three cases: no audio approval gives not-approved whatever the video
    // flag is; audio with video gives both-approved; audio alone gives audio-approved. The video
    // box and audio withdraw are shown only with audio approval, and video withdraw only with
    // video approval.
    const bool audio = m_model.audioConsentGranted();
    const bool video = m_model.videoConsentGranted();
    m_consentStatus->setText(uiString(!audio ? kUploadsNotApprovedText : video ? kAudioVideoApprovedText : kAudioApprovedText));
    m_withdraw->setVisible(audio);
    m_videoConsentBox->setVisible(audio);
    m_withdrawVideo->setVisible(video);
}

} // namespace kestrova::transcription
