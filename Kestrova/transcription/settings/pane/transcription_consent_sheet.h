// The sheet that asks before anything is uploaded for transcription. It stores nothing itself:
// Accepted means "Upload and Transcribe", Rejected (the cancel button or Escape) means not.
#pragma once

#include "Kestrova/transcription_core/core/transcription_consent.h"

#include <QDialog>

class QPushButton;

namespace kestrova::transcription {

// GUI thread.
class TranscriptionConsentSheet final : public QDialog {
    Q_OBJECT
public:
    TranscriptionConsentSheet(TranscriptionConsentKind kind, double uiScale, QWidget* parent = nullptr);

    TranscriptionConsentKind kind() const { return m_kind; }
    QPushButton* declineButton() const { return m_decline; }
    QPushButton* approveButton() const { return m_approve; }

private:
    TranscriptionConsentKind m_kind;
    QPushButton* m_decline = nullptr;
    QPushButton* m_approve = nullptr;
};

} // namespace kestrova::transcription
