/*
 * Builds the modal consent dialog for one kind from consentSheetContent. It shows a bold title,
 * each paragraph as a wrapped plain-text label, a flat link button that opens the privacy policy
 * address with the desktop's handler, and a decline/approve button row. The dialog only finishes
 * as rejected or accepted; the caller reads kind() and passes the answer on.
 */
#include "Kestrova/transcription/settings/pane/transcription_consent_sheet.h"

#include "Kestrova/kit/scaled_font.h"
#include "Kestrova/kit/ui_string.h"
#include "Kestrova/transcription/settings/consent_prompt.h"

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace kestrova::transcription {

namespace {

using app::uiString;

// Plain text format makes any markup characters in the texts show literally. The font size is
// scaled by the interface scale like the rest of the sheet.
QLabel* wrappedLabel(std::string_view text, double size, double scale, QWidget* parent,
                     QFont::Weight weight = QFont::Normal)
{
    auto* label = new QLabel(uiString(text), parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(app::scaledFont({.size = size, .weight = weight}, scale));
    return label;
}

} // namespace

TranscriptionConsentSheet::TranscriptionConsentSheet(TranscriptionConsentKind kind, double uiScale, QWidget* parent)
    : QDialog(parent), m_kind(kind)
{
    setObjectName("transcriptionConsentSheet");
    const auto content = consentSheetContent(kind);
    setWindowTitle(uiString(content.title));
    setFont(app::scaledFont({.size = 12}, uiScale));
    // The width is fixed so that wrapped labels have a known width to break at; for example, a
    // scale of 1.5 gives 690 pixels.
    setFixedWidth(static_cast<int>(460 * uiScale));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(14);

    auto* title = wrappedLabel(content.title, 15, uiScale, this, QFont::DemiBold);
    title->setObjectName("consentTitle");
    layout->addWidget(title);
    for (auto paragraph : content.paragraphs)
        layout->addWidget(wrappedLabel(paragraph, 12, uiScale, this));

    auto* link = new QPushButton(uiString(content.privacyLinkText), this);
    link->setObjectName("consentPrivacyLink");
    link->setFlat(true);
    link->setFont(app::scaledFont({.size = 12}, uiScale));
    link->setCursor(Qt::PointingHandCursor);
    link->setStyleSheet("QPushButton { color: palette(link); text-align: left; border: none; }");
    // The lambda captures the address view itself, because content is a local that is gone when
    // the constructor returns.
    connect(link, &QPushButton::clicked, this, [address = content.privacyPolicyAddress] {
        QDesktopServices::openUrl(QUrl(uiString(address)));
    });
    layout->addWidget(link, 0, Qt::AlignLeft);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_decline = new QPushButton(uiString(content.declineButton), this);
    m_decline->setObjectName("consentDeclineButton");
    // Both buttons drop auto-default, so Return presses neither button.
    m_decline->setAutoDefault(false);
    m_approve = new QPushButton(uiString(content.approveButton), this);
    m_approve->setObjectName("consentApproveButton");
    // Return must not approve an upload by accident: neither button is the default.
    m_approve->setAutoDefault(false);
    buttons->addWidget(m_decline);
    buttons->addWidget(m_approve);
    layout->addLayout(buttons);
    // Wrapped paragraphs otherwise share out a taller default height as gaps.
    setFixedHeight(layout->totalHeightForWidth(width()));
    // QDialog turns Escape into reject as well, so Escape and the decline button end the same way.
    connect(m_decline, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_approve, &QPushButton::clicked, this, &QDialog::accept);
}

} // namespace kestrova::transcription
