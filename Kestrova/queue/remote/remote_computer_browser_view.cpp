/*
 * A dialog that lists the computers the view model has discovered; a click or Return on a row asks
 * the model to mount it. While the model holds a sign-in or share question, the matching panel
 * shows and its answer goes back through the model. The model starts when the dialog is shown and
 * stops when it is hidden or destroyed. updateView runs on every changed signal, derives each
 * panel's visibility from the model, and resizes the dialog to fit.
 */
#include "Kestrova/queue/remote/remote_computer_browser_view.h"

#include "Kestrova/kit/accessible_ranges.h"
#include "Kestrova/kit/interface_scale.h"
#include "Kestrova/kit/scaled_font.h"
#include "Kestrova/kit/ui_colors.h"
#include "Kestrova/kit/ui_string.h"
#include "Kestrova/queue/remote/remote_computer_texts.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QIcon>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace kestrova::app {

namespace {

// Sizes before interface scaling; kWholeShareRows is how many share rows the list grows to show
// whole.
constexpr int kSheetWidth = 360;
constexpr int kListHeight = 160;
constexpr int kShareListHeight = 100;
constexpr int kWholeShareRows = 4;

QLabel* makeSmallLabel(QWidget* parent, const char* objectName, std::string_view text, double uiScale,
                       UiColor color)
{
    auto* label = new QLabel(uiString(text), parent);
    label->setObjectName(QString::fromLatin1(objectName));
    // PlainText keeps names that come from the network from being read as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(scaledFont({.size = 10}, uiScale));
    applyTextColor(label, color);
    return label;
}

QProgressBar* makeSpinner(QWidget* parent, std::string_view name, double uiScale)
{
    auto* spinner = new BusyBar(uiString(name), parent);
    // A fixed 60 by 8 bar, scaled with the interface.
    spinner->setFixedSize(scaledMetric(60, uiScale), scaledMetric(8, uiScale));
    return spinner;
}

} // namespace

RemoteComputerBrowserView::RemoteComputerBrowserView(std::unique_ptr<RemoteComputerViewModel> model, double uiScale,
                                           QWidget* parent)
    : QDialog(parent), m_model(std::move(model))
{
    setObjectName(QStringLiteral("remoteComputerSheet"));
    setWindowTitle(uiString(kRemoteSheetTitle));
    // The title, lists, fields and buttons take the text size too.
    setFont(scaledFont({}, uiScale));
    buildLayout(uiScale);
    connect(m_model.get(), &RemoteComputerViewModel::changed, this, &RemoteComputerBrowserView::updateView);
    // Sets the first state itself, before any changed signal arrives.
    updateView();
}

RemoteComputerBrowserView::~RemoteComputerBrowserView()
{
    // Stops the model only when a show started it and no hide has stopped it yet.
    if (m_started)
        m_model->stop();
}

void RemoteComputerBrowserView::buildLayout(double uiScale)
{
    // Wider with the text, so the wrapped notes keep their lines.
    setFixedWidth(scaledMetric(kSheetWidth, uiScale));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);

    auto* title = new QLabel(uiString(kRemoteSheetTitle), this);
    title->setObjectName(QStringLiteral("remoteSheetTitle"));
    QFont headline = font();
    headline.setBold(true);
    title->setFont(headline);
    column->addWidget(title);
    column->addWidget(makeSmallLabel(this, "remoteSheetHint", kRemoteSheetHint, uiScale, UiColor::secondary));
    column->addWidget(makeSmallLabel(this, "remoteSheetShareRule", kRemoteSheetShareRule, uiScale,
                                     UiColor::secondary));

    // Shown only while no computer has been found; it is swapped with the list in updateView.
    m_searching = new QWidget(this);
    auto* searching = new QVBoxLayout(m_searching);
    searching->setContentsMargins(0, 8, 0, 8);
    searching->setSpacing(6);
    searching->addWidget(makeSpinner(m_searching, kSearchingForComputersName, uiScale));
    searching->addWidget(
        makeSmallLabel(m_searching, "remoteSheetSearching", kNoComputersFoundText, uiScale, UiColor::secondary));
    column->addWidget(m_searching);

    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("remoteComputerList"));
    m_list->setAccessibleName(uiString(kRemoteSheetTitle));
    m_list->setFixedHeight(scaledMetric(kListHeight, uiScale));
    column->addWidget(m_list);
    // A click or Return on a row mounts it.
    connect(m_list, &QListWidget::itemClicked, this, [this](QListWidgetItem* item) { pickRow(m_list->row(item)); });
    connect(m_list, &QListWidget::itemActivated, this,
            [this](QListWidgetItem* item) { pickRow(m_list->row(item)); });

    m_connecting = new QWidget(this);
    auto* connecting = new QHBoxLayout(m_connecting);
    connecting->setContentsMargins(0, 0, 0, 0);
    connecting->setSpacing(6);
    connecting->addWidget(makeSpinner(m_connecting, kConnectingText, uiScale));
    connecting->addWidget(
        makeSmallLabel(m_connecting, "remoteSheetConnecting", kConnectingText, uiScale, UiColor::secondary), 1);
    column->addWidget(m_connecting);

    m_signIn = buildSignIn();
    column->addWidget(m_signIn);
    m_shareChoice = buildShareChoice();
    // Kept as the share list's least height; updateView grows it for taller rows but never shrinks
    // it below this.
    m_shareListHeight = scaledMetric(kShareListHeight, uiScale);
    m_shares->setFixedHeight(m_shareListHeight);
    column->addWidget(m_shareChoice);

    // Starts empty; updateView fills it and shows it only while the model has an error.
    m_error = makeSmallLabel(this, "remoteSheetError", std::string_view(), uiScale, UiColor::orange);
    column->addWidget(m_error);

    auto* bottom = new QHBoxLayout();
    bottom->addStretch(1);
    m_cancel = new QPushButton(uiString(kRemoteCancelTitle), this);
    m_cancel->setObjectName(QStringLiteral("remoteSheetCancel"));
    m_cancel->setShortcut(QKeySequence::Cancel);
    // Without autoDefault, Return in a field never triggers Cancel.
    m_cancel->setAutoDefault(false);
    bottom->addWidget(m_cancel);
    column->addLayout(bottom);
    // QDialog's reject is Escape's action too; both stop the model in hideEvent.
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

QWidget* RemoteComputerBrowserView::buildSignIn()
{
    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("remoteSignIn"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    m_signInTitle = new QLabel(box);
    m_signInTitle->setObjectName(QStringLiteral("remoteSignInTitle"));
    m_signInTitle->setTextFormat(Qt::PlainText);
    m_signInTitle->setWordWrap(true);
    column->addWidget(m_signInTitle);
    auto* form = new QFormLayout();
    m_user = new QLineEdit(box);
    m_user->setObjectName(QStringLiteral("remoteSignInUser"));
    m_user->setAccessibleName(uiString(kSignInUserLabel));
    m_domain = new QLineEdit(box);
    m_domain->setObjectName(QStringLiteral("remoteSignInDomain"));
    m_domain->setAccessibleName(uiString(kSignInDomainLabel));
    m_password = new QLineEdit(box);
    m_password->setObjectName(QStringLiteral("remoteSignInPassword"));
    m_password->setAccessibleName(uiString(kSignInPasswordLabel));
    m_password->setEchoMode(QLineEdit::Password);
    form->addRow(uiString(kSignInUserLabel), m_user);
    form->addRow(uiString(kSignInDomainLabel), m_domain);
    form->addRow(uiString(kSignInPasswordLabel), m_password);
    column->addLayout(form);
    m_remember = new QCheckBox(uiString(kRememberInKeyringTitle), box);
    m_remember->setObjectName(QStringLiteral("remoteSignInRemember"));
    column->addWidget(m_remember);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* signIn = new QPushButton(uiString(kSignInButtonTitle), box);
    signIn->setObjectName(QStringLiteral("remoteSignInButton"));
    // As the default button, Sign In takes Return from the user and domain fields.
    signIn->setDefault(true);
    buttons->addWidget(signIn);
    column->addLayout(buttons);
    connect(signIn, &QPushButton::clicked, this, &RemoteComputerBrowserView::submitSignIn);
    connect(m_password, &QLineEdit::returnPressed, this, &RemoteComputerBrowserView::submitSignIn);
    return box;
}

QWidget* RemoteComputerBrowserView::buildShareChoice()
{
    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("remoteShareChoice"));
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(uiString(kChooseShareText), box);
    column->addWidget(label);
    m_shares = new QListWidget(box);
    m_shares->setObjectName(QStringLiteral("remoteShareList"));
    m_shares->setAccessibleName(uiString(kChooseShareText));
    column->addWidget(m_shares);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* use = new QPushButton(uiString(kUseShareButtonTitle), box);
    use->setObjectName(QStringLiteral("remoteUseShareButton"));
    buttons->addWidget(use);
    column->addLayout(buttons);
    // Does nothing when no share is current.
    auto choose = [this] {
        if (QListWidgetItem* item = m_shares->currentItem())
            m_model->answerShare(item->text().toStdString());
    };
    connect(use, &QPushButton::clicked, this, choose);
    connect(m_shares, &QListWidget::itemActivated, this, choose);
    return box;
}

void RemoteComputerBrowserView::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Spontaneous shows come from the window system, such as a restore, and would start the model
    // again.
    if (event->spontaneous())
        return;
    // Cancel would otherwise take the focus, being the one control shown while the search runs:
    // the sheet keeps it instead, so no key but Escape or Tab starts anything. The list and
    // Cancel are a Tab away.
    if (!focusWidget() || focusWidget() == m_cancel)
        setFocus(Qt::OtherFocusReason);
    m_started = true;
    m_model->start();
}

void RemoteComputerBrowserView::hideEvent(QHideEvent* event)
{
    QDialog::hideEvent(event);
    // The m_started check keeps stop from running twice, once here and again in the destructor.
    if (event->spontaneous() || !m_started)
        return;
    m_started = false;
    m_model->stop();
}

void RemoteComputerBrowserView::pickRow(int row)
{
    const auto& computers = m_model->computers();
    // Out-of-range rows, including -1 from row() for an item not in the list, are ignored.
    if (row < 0 || row >= static_cast<int>(computers.size()))
        return;
    m_model->pick(computers[static_cast<std::size_t>(row)]);
}

void RemoteComputerBrowserView::submitSignIn()
{
    // Ignored when the model has no sign-in question pending.
    if (!m_model->signIn())
        return;
    SignInAnswer answer;
    answer.user = m_user->text().toStdString();
    answer.domain = m_domain->text().toStdString();
    answer.password = m_password->text().toStdString();
    answer.remember = m_remember->isChecked();
    // The field is emptied once read, so the password stays on screen no longer than needed.
    m_password->clear();
    m_model->answerSignIn(std::move(answer));
}

void RemoteComputerBrowserView::updateView()
{
    const RemoteComputerViewModel& model = *m_model;
    const bool empty = model.computers().empty();
    m_searching->setVisible(empty);
    m_list->setVisible(!empty);

    // Rebuilt only when the list changed, so a selection survives other updates.
    bool same = m_list->count() == static_cast<int>(model.computers().size());
    for (int row = 0; same && row < m_list->count(); ++row)
        same = m_list->item(row)->data(Qt::UserRole).toByteArray().toStdString() == model.computers()[row].id();
    if (!same) {
        m_list->clear();
        for (const DiscoveredComputer& computer : model.computers()) {
            auto* item = new QListWidgetItem(QIcon::fromTheme(QStringLiteral("computer")),
                                             QString::fromStdString(computer.name), m_list);
            item->setData(Qt::UserRole, QByteArray::fromStdString(computer.id()));
        }
    }
    m_list->setEnabled(!model.mounting());
    // The connecting note is shown only while a mount runs with no question pending, since a
    // question panel takes its place.
    m_connecting->setVisible(model.mounting() && !model.signIn() && !model.shareChoice());

    const auto& signIn = model.signIn();
    m_signIn->setVisible(signIn.has_value());
    // Fields reset only for a new ticket, so text being typed survives later updates. A user
    // already typed is kept, and an empty domain falls back to the default text.
    if (signIn && signIn->ticket != m_shownTicket) {
        m_shownTicket = signIn->ticket;
        m_signInTitle->setText(QString::fromStdString(signInTitleText(signIn->request.server)));
        if (m_user->text().isEmpty())
            m_user->setText(QString::fromStdString(signIn->request.user));
        m_domain->setText(signIn->request.domain.empty() ? uiString(kSignInDefaultDomain)
                                                         : QString::fromStdString(signIn->request.domain));
        m_password->clear();
        m_password->setFocus();
    }

    const auto& choice = model.shareChoice();
    m_shareChoice->setVisible(choice.has_value());
    // Shares the ticket check with the sign-in, so a share question resets the list only once.
    if (choice && choice->ticket != m_shownTicket) {
        m_shownTicket = choice->ticket;
        m_shares->clear();
        for (const std::string& share : choice->shares)
            new QListWidgetItem(QIcon::fromTheme(QStringLiteral("folder-remote")), QString::fromStdString(share),
                                m_shares);
        m_shares->setCurrentRow(0);
        m_shares->setFocus();
        // Four rows show whole, however tall the desktop's theme draws them (GNOME's are taller).
        int rows = 2 * m_shares->frameWidth();
        for (int row = 0; row < std::min(m_shares->count(), kWholeShareRows); ++row)
            rows += m_shares->sizeHintForRow(row);
        m_shares->setFixedHeight(std::max(m_shareListHeight, rows));
    }

    m_error->setText(model.error() ? QString::fromStdString(*model.error()) : QString());
    m_error->setVisible(model.error().has_value());
    // heightForWidth reports the height the wrapped labels need at this width.
    adjustSize(); // the height follows what is shown
    // adjustSize() stops a window at two thirds of the screen; at a large text size the rows
    // shown need more.
    if (hasHeightForWidth() && height() < heightForWidth(width()))
        resize(width(), heightForWidth(width()));
}

} // namespace kestrova::app
