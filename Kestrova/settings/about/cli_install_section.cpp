/*
 * Builds a group box that shows whether the command-line tool is linked and offers the buttons
 * that fit that state. Install, uninstall, repair and configure-shell run their CLIInstaller call
 * at once on the GUI thread through perform. The all-users install runs on an OwnedThread and
 * posts its result back. Every outcome goes through finish, which records a confirmation or an
 * error, logs it, and calls refresh. refresh re-reads the link status and the shell-path flag and
 * hands them to showState, which sets each line's visibility; refresh also runs every time the box
 * is shown.
 */
#include "Kestrova/settings/about/cli_install_section.h"

#include "Kestrova/kit/ui_string.h"
#include "Kestrova/settings/about/cli_install_section_texts.h"
#include "Kestrova/kit/button_text.h"
#include "Kestrova/kit/live_preferences.h"
#include "Kestrova/kit/queued_call.h"
#include "Kestrova/kit/scaled_font.h"
#include "Kestrova/kit/ui_colors.h"
#include "Kestrova/kit/ui_icons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace kestrova::app {

namespace texts = cli_install_section_texts;

namespace {

// These strings double as the action names in the log and select the text in confirmationText; any
// string not matched there gets the installed confirmation.
constexpr std::string_view kInstallAction = "install";
constexpr std::string_view kUninstallAction = "uninstall";
constexpr std::string_view kRepairAction = "repair";
constexpr std::string_view kAllUsersAction = "install-all-users";
constexpr std::string_view kConfigureShellAction = "configure-shell";

// The profile as the user knows it: "~/.profile" inside the home folder.
std::string profileShown(const CLIInstaller& installer)
{
    // lexically_relative does not touch the disk: with home /home/a and profile /home/a/.profile
    // it gives ".profile", so "~/.profile" is shown; /etc/profile gives "../../etc/profile", which
    // starts with "..", so the full path is shown.
    const auto relative = installer.shellProfileURL.lexically_relative(installer.homeDirectory);
    if (!installer.homeDirectory.empty() && !relative.empty() && *relative.begin() != "..")
        return "~/" + relative.string();
    return installer.shellProfileURL.string();
}

QLabel* wrappingLabel(QWidget* parent, const QString& name, const ScaledFontSpec& font, UiColor color,
                      const LivePreferences& preferences)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setWordWrap(true);
    // Plain text, so paths and messages containing < or & are not read as rich text.
    label->setTextFormat(Qt::PlainText);
    applyTextColor(label, color);
    ScaledFontModifier::apply(label, font, preferences);
    return label;
}

} // namespace

CLIInstallSection::CLIInstallSection(CLIInstallServices services, QWidget* parent)
    : QGroupBox(uiString(texts::kSectionTitle), parent), m_services(std::move(services))
{
    setObjectName(QStringLiteral("cliInstallSection"));
    setAccessibleName(title());
    const LivePreferences& preferences = *m_services.preferences;
    // Title and buttons at the pane's base size; the texts set their own.
    ScaledFontModifier::apply(this, {.size = 13}, preferences);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(6);

    m_statusLine = wrappingLabel(this, QStringLiteral("cliStatus"), {.size = 10}, UiColor::secondary, preferences);
    layout->addWidget(m_statusLine);

    auto* row = new QWidget(this);
    auto* rowLayout = new QHBoxLayout(row);
    rowLayout->setContentsMargins(0, 0, 0, 0);
    rowLayout->setSpacing(6);
    m_install = actionButton(texts::kInstall, "terminal", QStringLiteral("cliInstall"));
    m_uninstall = actionButton(texts::kUninstall, "trash", QStringLiteral("cliUninstall"));
    m_repair = actionButton(texts::kRepair, "wrench.adjustable", QStringLiteral("cliRepair"));
    m_allUsers = actionButton(texts::kInstallForAllUsers, "lock", QStringLiteral("cliInstallForAllUsers"));
    // The tooltip names the system link path, and the accessible description copies it so screen
    // readers get the same detail.
    m_allUsers->setToolTip(uiString(texts::allUsersHelp(m_services.installer.systemLinkPath.string())));
    m_allUsers->setAccessibleDescription(m_allUsers->toolTip());
    for (QPushButton* button : {m_install, m_uninstall, m_repair, m_allUsers})
        rowLayout->addWidget(button, 0, Qt::AlignVCenter);
    rowLayout->addStretch(1);
    layout->addWidget(row);

    m_configureShell = actionButton(texts::kAddToTerminalPath, "terminal", QStringLiteral("cliAddToTerminalPath"));
    layout->addWidget(m_configureShell, 0, Qt::AlignLeft);

    m_confirmationRow = new QWidget(this);
    auto* confirmationLayout = new QHBoxLayout(m_confirmationRow);
    confirmationLayout->setContentsMargins(0, 0, 0, 0);
    auto* checkmark = new QLabel(m_confirmationRow);
    const int iconSize = style()->pixelMetric(QStyle::PM_SmallIconSize);
    checkmark->setPixmap(symbolIcon("checkmark").pixmap(iconSize, iconSize));
    m_confirmationLine = wrappingLabel(m_confirmationRow, QStringLiteral("cliConfirmation"), {.size = 11},
                                       UiColor::secondary, preferences);
    confirmationLayout->addWidget(checkmark);
    confirmationLayout->addWidget(m_confirmationLine, 1);
    layout->addWidget(m_confirmationRow);

    m_errorLine = wrappingLabel(this, QStringLiteral("cliError"), {.size = 11}, UiColor::red, preferences);
    layout->addWidget(m_errorLine);

    m_hint = wrappingLabel(this, QStringLiteral("cliPathHint"), {.size = 9, .design = FontDesign::monospaced},
                           UiColor::secondary, preferences);
    // Selectable so the user can copy the PATH line shown here.
    m_hint->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_hint->setText(uiString(texts::pathHint(profileShown(m_services.installer))));
    m_hint->setAccessibleName(m_hint->text());
    layout->addWidget(m_hint);

    // The lambdas below capture this reference to the member; their connections use this as
    // context, so they stop when the section is destroyed.
    const CLIInstaller& installer = m_services.installer;
    connect(m_install, &QPushButton::clicked, this, [this, &installer] {
        perform(kInstallAction, [&installer]() -> CLIResult {
            // A failed link returns its error at once, and the shell profile is left untouched.
            if (auto linked = installer.install(); !linked)
                return linked;
            return installer.configureShellPath();
        });
    });
    connect(m_uninstall, &QPushButton::clicked, this,
            [this, &installer] { perform(kUninstallAction, [&installer] { return installer.uninstall(); }); });
    connect(m_repair, &QPushButton::clicked, this,
            [this, &installer] { perform(kRepairAction, [&installer] { return installer.install(); }); });
    connect(m_configureShell, &QPushButton::clicked, this, [this, &installer] {
        perform(kConfigureShellAction, [&installer] { return installer.configureShellPath(); });
    });
    connect(m_allUsers, &QPushButton::clicked, this, [this] { installForAllUsers(); });
    // Until the first show calls refresh, the lines reflect the default-constructed m_status.
    showState();
}

CLIInstallSection::~CLIInstallSection()
{
    // A prompt still up is dismissed; its outcome has nowhere to go.
    m_services.administratorRun.cancel.cancel();
    // The cancel comes first, then join waits for the worker thread to return before the members
    // go away.
    m_administratorWait.join();
}

QString CLIInstallSection::statusDescription(const CLILinkStatus& status, const CLIInstaller& installer)
{
    const std::string& command = installer.commandName;
    switch (status.kind) {
    case CLILinkStatus::Kind::notInstalled:
        return uiString(texts::notInstalledSentence(command, profileShown(installer)));
    case CLILinkStatus::Kind::installed:
        return uiString(texts::installedSentence(command));
    case CLILinkStatus::Kind::stale:
        return uiString(texts::staleSentence(command, status.destination));
    case CLILinkStatus::Kind::blocked:
        return uiString(texts::blockedSentence(command));
    }
    // Reached only for a kind value outside the enumerators.
    return {};
}

QString CLIInstallSection::confirmationText(std::string_view action)
{
    if (action == kUninstallAction)
        return uiString(texts::kUninstalledConfirmation);
    if (action == kRepairAction)
        return uiString(texts::kRepairedConfirmation);
    if (action == kAllUsersAction)
        return uiString(texts::kInstalledForAllUsersConfirmation);
    if (action == kConfigureShellAction)
        return uiString(texts::kShellConfiguredConfirmation);
    return uiString(texts::kInstalledConfirmation);
}

QPushButton* CLIInstallSection::actionButton(std::string_view title, const char* symbol, const QString& name)
{
    auto* button = new QPushButton(symbolIcon(symbol), buttonText(title), this);
    button->setObjectName(name);
    button->setAccessibleName(button->text());
    return button;
}

void CLIInstallSection::showEvent(QShowEvent* event)
{
    QGroupBox::showEvent(event);
    refresh();
}

void CLIInstallSection::refresh()
{
    m_status = m_services.installer.status();
    m_shellPathConfigured = m_services.installer.isShellPathConfigured();
    showState();
}

void CLIInstallSection::perform(std::string_view action, const Operation& operation)
{
    // The operation runs synchronously on the GUI thread, so the window does not respond until it
    // returns.
    finish(action, operation());
}

void CLIInstallSection::installForAllUsers()
{
    // One administrator prompt at a time; showState also disables every button while m_waiting is
    // set.
    if (m_waiting)
        return;
    m_waiting = true;
    showState();
    // The QPointer lets the posted callback find out whether the section was destroyed, and the
    // installer and run are copied so the worker touches no members.
    QPointer<CLIInstallSection> self(this);
    m_administratorWait = base::OwnedThread([self, context = this, installer = m_services.installer,
                                             run = m_services.administratorRun] {
        CLIResult result = installer.installForAllUsers(run);
        postQueued(context, [self, result = std::move(result)] {
            if (!self)
                return;
            // Cleared before finish, so the showState reached through refresh enables the buttons
            // again.
            self->m_waiting = false;
            self->finish(kAllUsersAction, result);
        });
    });
}

void CLIInstallSection::finish(std::string_view action, const CLIResult& result)
{
    const std::string name(action);
    if (result) {
        m_errorMessage.reset();
        m_confirmation = confirmationText(action);
        m_services.log.log("CLI %{public}s: ok", name);
    } else {
        m_confirmation.reset();
        // The user sees errorDescription, while the log records only logCode.
        m_errorMessage = QString::fromStdString(errorDescription(result.error()));
        m_services.log.error("CLI %{public}s failed: %{public}s", name, logCode(result.error()));
    }
    // After every action, status is read back from the installer, so the buttons follow the real
    // link state rather than the action's outcome.
    refresh();
}

void CLIInstallSection::showState()
{
    using Kind = CLILinkStatus::Kind;
    m_statusLine->setText(statusDescription(m_status, m_services.installer));
    m_statusLine->setAccessibleName(m_statusLine->text());
    // At most one of install, uninstall and repair shows for a kind, and none for blocked; the
    // all-users button is never hidden.
    m_install->setVisible(m_status.kind == Kind::notInstalled);
    m_uninstall->setVisible(m_status.kind == Kind::installed);
    m_repair->setVisible(m_status.kind == Kind::stale);
    // Offered only once linked, and only while the shell profile does not yet put the tool on
    // PATH.
    m_configureShell->setVisible(m_status.kind == Kind::installed && !m_shellPathConfigured);
    for (QPushButton* button : {m_install, m_uninstall, m_repair, m_allUsers, m_configureShell})
        button->setEnabled(!m_waiting);

    // finish clears one of m_confirmation and m_errorMessage whenever it sets the other, so at
    // most one of these lines shows.
    m_confirmationRow->setVisible(m_confirmation.has_value());
    m_confirmationLine->setText(m_confirmation.value_or(QString()));
    m_confirmationLine->setAccessibleName(m_confirmationLine->text());
    m_errorLine->setVisible(m_errorMessage.has_value());
    m_errorLine->setText(m_errorMessage.value_or(QString()));
    m_errorLine->setAccessibleName(m_errorLine->text());
    // The PATH hint shows only while the link is installed.
    m_hint->setVisible(m_status.kind == Kind::installed);
}

} // namespace kestrova::app
